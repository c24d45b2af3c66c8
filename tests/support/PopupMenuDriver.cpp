/*
 * Sends a context menu event and answers the menu from a timer, because the menu's own event loop
 * keeps sendEvent from returning until the menu closes. While it is up, the timer notes its
 * entries and then picks one or dismisses it by key.
 */
#include "tests/support/PopupMenuDriver.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "ui/dialogs/DeviceListMenu.h"

namespace zelvar::test {

PopupMenuSeen RequestContextMenu(QWidget* target, QPoint pos, int commandId,
                                 QContextMenuEvent::Reason reason) {
    PopupMenuSeen seen;
    QTimer timer;
    timer.setInterval(0);
    // Capturing locals by reference works because the timer is itself a local and dies with them.
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr || !menu->isVisible()) {
            return;
        }
        timer.stop();
        seen.shown = true;
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            // A separator is noted as an empty string, so positions in texts match those in the
            // menu.
            seen.texts.append(action->isSeparator() ? QString() : action->text());
            if (action->isEnabled() && !action->isSeparator()) {
                seen.enabledCommands.append(MenuCommandId(action));
            }
            // A commandId of 0 means look only; that, or an id the menu lacks, leaves nothing
            // chosen and leads to Escape.
            if (commandId != 0 && MenuCommandId(action) == commandId) {
                chosen = action;
            }
        }
        if (chosen != nullptr) {
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            QTest::keyClick(menu, Qt::Key_Escape);
        }
        // Never leave the test waiting on a menu that did not close.
        if (menu != nullptr && menu->isVisible()) {
            menu->close();
        }
    });
    timer.start();
    QContextMenuEvent event(reason, pos, target->mapToGlobal(pos));
    QApplication::sendEvent(target, &event);
    // If the handler opened no menu, the timer has recorded nothing and seen is returned as it was
    // created.
    return seen;
}

}  // namespace zelvar::test
