#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <optional>

#include "app/CKavelUtilityDlg.h"
#include "devices/DeviceCache.h"
#include "res/ResourceIds.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/FakePowerLibrary.h"
#include "tests/support/PopupMenuDriver.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/ControlIds.h"
#include "ui/widgets/PngImage.h"

namespace zelvar::test {

// As the file holds it once the open windows' queued cache writes have landed.
inline std::optional<DeviceInfo> CachedRecord(const std::u16string& sn) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<CKavelUtilityDlg*>(widget))
            window->CacheWrites().WaitIdle();
    }
    DeviceMap cached;
    DeviceCache().Load(cached);
    const DeviceInfo* found = cached.Find(sn);
    return found ? std::optional<DeviceInfo>(*found) : std::nullopt;
}

inline std::optional<DeviceInfo> MapRecord(CKavelUtilityDlg& window, const std::u16string& sn) {
    return window.Devices().With([&](const DeviceMap& devices) -> std::optional<DeviceInfo> {
        const DeviceInfo* found = devices.Find(sn);
        return found ? std::optional<DeviceInfo>(*found) : std::nullopt;
    });
}

inline QStringList Column(const CCheckListCtrl& list, int column) {
    QStringList texts;
    for (int row = 0; row < list.GetItemCount(); ++row) {
        texts.append(list.GetItemText(row, column));
    }
    return texts;
}

inline bool StatusIconIs(const CKavelUtilityDlg& window, int pngId) {
    QImage expected;
    if (!LoadPngBitmap(pngId, expected)) {
        return false;
    }
    return FindControl<QLabel>(&window, IDC_STATUS_ICON)
               ->pixmap()
               .toImage()
               .convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
           expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The middle of a row's Tags cell, away from the check box.
inline QPoint RowPoint(const CCheckListCtrl& list, int row) {
    return list.visualRect(list.model()->index(row, 1)).center();
}

// Right-clicks a row (which selects it) and chooses a command of the menu that comes up.
inline PopupMenuSeen RightClickRow(CKavelUtilityDlg& window, int row, int commandId) {
    CCheckListCtrl* list = window.DeviceList();
    const QPoint at = RowPoint(*list, row);
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
    return RequestContextMenu(list->viewport(), at, commandId);
}

// Opens the Group Action box's drop-down and clicks an entry, as the user chooses one.
inline void ChooseGroupAction(CKavelUtilityDlg& window, int index) {
    QComboBox* box = window.GroupActionBox();
    box->showPopup();
    QAbstractItemView* view = box->view();
    const QPoint at = view->visualRect(view->model()->index(index, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
}

// Clicks a status link on its text; true when the link reported the click.
inline bool ClickLink(QLabel* link) {
    QSignalSpy activated(link, &QLabel::linkActivated);
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(6, link->height() / 2));
    return activated.count() == 1;
}

}  // namespace zelvar::test
