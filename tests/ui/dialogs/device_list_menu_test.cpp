/*
 * Builds the device list's menu and compares it, entry by entry, with a table of command ids and
 * texts. An id of 0 marks the separator, both in the table and in what MenuCommandId returns.
 */
#include <QAction>
#include <QMenu>
#include <QTest>

#include "ui/dialogs/DeviceListMenu.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

class DeviceListMenuTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void itemsInOrderWithTheirCommands();
};

void DeviceListMenuTest::itemsInOrderWithTheirCommands() {
    const auto menu = CreateDeviceListMenu();
    const QList<QAction*> actions = menu->actions();
    const QList<std::pair<int, QString>> expected{
        {32779, u"&Power Switch"_s}, {32775, u"Power &Off"_s},
        {32776, u"Power &Reset"_s},  {0, QString()},
        {32777, u"&View Details"_s}, {32780, u"&Add Tags"_s},
        {32778, u"&Delete"_s},
    };
    // Compared first because a failed QCOMPARE leaves the test, so at(i) below cannot run past the
    // shorter list.
    QCOMPARE(actions.size(), expected.size());
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const QAction* action = actions.at(i);
        const auto& [command, text] = expected.at(i);
        QCOMPARE(action->isSeparator(), command == 0);
        QCOMPARE(MenuCommandId(action), command);
        if (command != 0) {
            QCOMPARE(action->text(), text);
            QVERIFY(action->isEnabled());
            QVERIFY(!action->isCheckable());
            QCOMPARE(action->objectName(), QString::number(command));
        }
    }
    // QMenu::exec returns null when the user picks nothing, and that must read as "no command".
    QCOMPARE(MenuCommandId(nullptr), 0);
}

}  // namespace zelvar::test

QTEST_MAIN(zelvar::test::DeviceListMenuTest)
#include "device_list_menu_test.moc"
