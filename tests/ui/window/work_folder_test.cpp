// The folder fixture of the QtTest objects (tests/support/WorkFolderTest.h): QtTest runs the
// inherited init() and cleanup(), so each test function works in fresh folders of its own, and
// they are gone after it.
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include "tests/support/WorkFolderTest.h"

namespace zelvar::test {

class InheritedFoldersTest : public WorkFolderTest {
    Q_OBJECT

public:
    InheritedFoldersTest() : WorkFolderTest(AgentFolder::Own) {}

private:
    QString m_start;        // the working folder before any test function
    QStringList m_earlier;  // the folders of the rows so far

private Q_SLOTS:
    void initTestCase() { m_start = QDir::currentPath(); }

    void eachFunctionHasFreshFolders_data() {
        QTest::addColumn<int>("row");
        QTest::newRow("first") << 0;
        QTest::newRow("second") << 1;
    }

    void eachFunctionHasFreshFolders() {
        QFETCH(int, row);
        QCOMPARE(m_earlier.size(), qsizetype{2 * row});
        QVERIFY(m_folder && m_agentFolder);
        QCOMPARE(QFileInfo(QDir::currentPath()).canonicalFilePath(),
                 QFileInfo(m_folder->Path()).canonicalFilePath());
        QVERIFY(m_agentFolder->path() != m_folder->Path());
        QVERIFY(QDir(m_agentFolder->path()).isEmpty());
        m_earlier << m_folder->Path() << m_agentFolder->path();
    }

    // After the last cleanup() no folder is left, and the working folder is the one of before.
    void cleanupTestCase() {
        QCOMPARE(m_earlier.size(), qsizetype{4});
        for (const QString& earlier : m_earlier)
            QVERIFY2(!QFileInfo::exists(earlier), qPrintable(earlier));
        QCOMPARE(QDir::currentPath(), m_start);
    }
};

}  // namespace zelvar::test

QTEST_MAIN(zelvar::test::InheritedFoldersTest)

#include "work_folder_test.moc"
