/*
 * Gives each test function new folders and removes them afterwards, so no files carry over.
 */
#include "tests/support/WorkFolderTest.h"

#include <QTest>

namespace zelvar::test {

WorkFolderTest::WorkFolderTest(AgentFolder agentFolder)
    : m_withAgentFolder(agentFolder == AgentFolder::Own) {}

bool WorkFolderTest::MakeFolders() {
    m_folder.emplace();
    if (m_withAgentFolder) m_agentFolder.emplace();
    return m_folder->IsValid() && (!m_agentFolder || m_agentFolder->isValid());
}

void WorkFolderTest::RemoveFolders() {
    m_agentFolder.reset();
    // Ending the WorkFolder also restores the previous working folder.
    m_folder.reset();
}

// When this check fails, QtTest does not run the test function.
void WorkFolderTest::init() { QVERIFY(MakeFolders()); }

void WorkFolderTest::cleanup() { RemoveFolders(); }

}  // namespace zelvar::test
