#pragma once

#include <QContextMenuEvent>
#include <QList>
#include <QPoint>
#include <QStringList>

class QWidget;

namespace zelvar::test {

// What a context menu request brought up.
struct PopupMenuSeen {
    bool shown = false;
    QStringList texts;           // item texts in order, a separator as an empty text
    QList<int> enabledCommands;  // command ids of the enabled items
};

// Sends a context menu request to `target` at `pos` (in the target's coordinates), as the
// platform does after a right click (or the menu key), and acts on the popup menu that comes up
// meanwhile: chooses the item with `commandId`, or closes the menu with Esc when it is 0. Returns
// once the request has been handled, with whatever the chosen command did.
PopupMenuSeen RequestContextMenu(QWidget* target, QPoint pos, int commandId = 0,
                                 QContextMenuEvent::Reason reason = QContextMenuEvent::Mouse);

}  // namespace zelvar::test
