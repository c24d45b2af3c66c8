/*
 * Carries out what the user asks of devices through the list's context menu, the group action box,
 * Add Device and the status line's links. Connect routes those controls to the handlers. Power
 * commands pass the settings and running checks and go to the PowerRunner, whose job the two links
 * work from later. Adding, tagging and deleting ask in a dialog first, then change the device map
 * and hand the cache writer the change with a history entry, and last update the list. A dialog
 * keeps handling events while open, so what was read from the map before it may be out of date
 * afterwards.
 */
#include "app/DeviceCommands.h"

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <memory>
#include <optional>
#include <vector>

#include "app/CKavelUtilityDlg.h"
#include "app/StatusLine.h"
#include "common/TextFormat.h"
#include "common/Utf.h"
#include "devices/DeviceHistory.h"
#include "power/PowerRetry.h"
#include "power/PowerRunner.h"
#include "res/ResourceIds.h"
#include "res/StringTable.h"
#include "res/dialogs/MenuTemplate.h"
#include "ui/dialogs/CAddDeviceDlg.h"
#include "ui/dialogs/CAddTagsDlg.h"
#include "ui/dialogs/CDeleteDeviceDlg.h"
#include "ui/dialogs/CDeviceInfoDlg.h"
#include "ui/dialogs/CFailDeviceListDlg.h"
#include "ui/dialogs/DeviceListMenu.h"
#include "ui/dialogs/DialogResult.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/PictureButton.h"

namespace zelvar {

namespace {

bool IsPowerCommand(int commandId) {
    return commandId == ID_POWER_OFF || commandId == ID_POWER_RESET || commandId == ID_POWER_SWITCH;
}

// Gives a copy, because the pointer from Find leads into the map, which may change once With has
// returned.
std::optional<DeviceInfo> FindDevice(SharedDeviceMap& devices, const std::u16string& sn) {
    return devices.With([&](const DeviceMap& map) -> std::optional<DeviceInfo> {
        const DeviceInfo* found = map.Find(sn);
        return found ? std::optional<DeviceInfo>(*found) : std::nullopt;
    });
}

}  // namespace

DeviceCommands::DeviceCommands(CKavelUtilityDlg& window, PowerRunner& power)
    : m_window(window), m_power(power) {}

// Call once, when the window's controls and status line exist: a second call would connect the
// signals again and run each handler twice per click.
void DeviceCommands::Connect() {
    // activated, not currentIndexChanged: choosing the entry the box already shows runs it again.
    connect(m_window.GroupActionBox(), &QComboBox::activated, this, &DeviceCommands::OnGroupAction);
    connect(&m_window.Status(), &StatusLine::TryAgainClicked, this,
            &DeviceCommands::OnTryAgainLink);
    connect(&m_window.Status(), &StatusLine::ViewDetailClicked, this,
            &DeviceCommands::OnViewDetailLink);
    connect(m_window.AddButton(), &QPushButton::clicked, this, &DeviceCommands::OnAddDevice);
    // Context menu requests of the list and its header are not taken by them and reach the
    // window, also while the list is disabled.
    m_window.installEventFilter(this);
}

bool DeviceCommands::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_window && event->type() == QEvent::ContextMenu) {
        OnContextMenu(*static_cast<QContextMenuEvent*>(event));
        // Taken even when OnContextMenu shows no menu, so the request goes no further.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool DeviceCommands::PowerCommandsBlocked() const { return m_power.IsRunning(); }

void DeviceCommands::OnContextMenu(const QContextMenuEvent& event) {
    // A request from the keyboard has no click position, so it never lies inside the list.
    if (event.reason() != QContextMenuEvent::Mouse) {
        return;
    }
    const CCheckListCtrl* list = m_window.DeviceList();
    // The event's position is in screen coordinates, so the list's rectangle is brought there
    // before the two are compared.
    const QRect listOnScreen(list->mapToGlobal(QPoint(0, 0)), list->size());
    if (!listOnScreen.contains(event.globalPos()) || list->GetSelectedRow() < 0) {
        return;
    }
    std::unique_ptr<QMenu> menu = CreateDeviceListMenu(&m_window);
    // Read once as the menu opens. A run may start or end while it is open, so
    // StartSelectedCommand checks again. The other entries stay usable during a run.
    const bool powerBlocked = PowerCommandsBlocked();
    for (QAction* action : menu->actions()) {
        if (IsPowerCommand(MenuCommandId(action))) {
            action->setEnabled(!powerBlocked);
        }
    }
    // The id is read while the menu, and with it the chosen action, still exists. The menu goes
    // before the command runs, as that may open a dialog.
    const int commandId = MenuCommandId(menu->exec(event.globalPos()));
    menu.reset();
    OnMenuCommand(commandId);
}

void DeviceCommands::OnMenuCommand(int commandId) {
    switch (commandId) {
        case ID_POWER_OFF:
            OnPowerOff();
            break;
        case ID_POWER_RESET:
            OnPowerReset();
            break;
        case ID_POWER_SWITCH:
            OnPowerSwitch();
            break;
        case ID_VIEW_DETAILS:
            OnViewDetails();
            break;
        case ID_ADD_TAGS:
            OnAddTags();
            break;
        case ID_DELETE_DEVICE:
            OnDeleteDevice();
            break;
        default:
            break;
    }
}

void DeviceCommands::OnPowerOff() { StartSelectedCommand(PowerAction::Off); }

void DeviceCommands::OnPowerReset() { StartSelectedCommand(PowerAction::Reset); }

void DeviceCommands::OnPowerSwitch() { StartSelectedCommand(PowerAction::Switch); }

bool DeviceCommands::RefusedBySettings() {
    return m_window.RefusedBySettings(QStringLiteral("Power commands are off"));
}

void DeviceCommands::StartSelectedCommand(PowerAction action) {
    // The settings check comes first because it also puts the refusal on the status line; a run in
    // progress ends the command without a message.
    if (RefusedBySettings() || PowerCommandsBlocked()) {
        return;
    }
    const std::u16string sn = m_window.GetSelectedSerial();
    if (sn.empty()) {
        return;
    }
    // A serial number the map no longer holds fails in the run without reaching the library.
    m_power.StartCommand(action, {sn});
}

void DeviceCommands::OnGroupAction(int index) {
    const std::optional<PowerAction> action = GroupActionAt(index);
    // The action is tested first, so choosing an entry that stands for no command shows no
    // refusal.
    if (!action || RefusedBySettings() || PowerCommandsBlocked()) {
        return;
    }
    std::vector<std::u16string> serials;
    // Group actions work on the check marks, while the context menu works on the selected row. The
    // list's keys are the serial numbers.
    for (const QString& sn : m_window.DeviceList()->GetCheckedKeys()) {
        serials.push_back(sn.toStdU16String());
    }
    // No checked row: the job is emptied and nothing is shown.
    m_power.StartCommand(*action, serials);
}

void DeviceCommands::OnTryAgainLink() {
    if (RefusedBySettings() || PowerCommandsBlocked()) {
        return;
    }
    // The devices come from the runner's job, not from what is selected or checked in the list
    // now.
    m_power.TryAgain();
}

void DeviceCommands::OnViewDetailLink() {
    // The settings are not checked yet: with errors in them the failed devices can still be looked
    // at, and only a retry is refused.
    if (PowerCommandsBlocked()) {
        return;
    }
    // A copy, so the caption, the list and the tips below all describe the same state of the job.
    const PowerJob job = m_power.Job();
    const std::optional<PowerAction> action = FirstEntryAction(job);
    std::vector<std::u16string> failed = NotDoneSerials(job);
    // An emptied job, or one without failures, leaves nothing to choose from.
    if (!action || failed.empty()) {
        return;
    }
    CFailDeviceListDlg dialog(&m_window);
    dialog.actionCaption = WordsOf(*action).caption;
    dialog.deviceList = std::move(failed);
    for (const auto& [sn, entry] : job) {
        // A device that is not done but has no result yet is listed without a tip.
        if (!entry.done && entry.last) {
            dialog.deviceTips[sn] = PowerResultSummary(*entry.last);
        }
    }
    // deviceList goes in as all failed devices and is read back as those to retry, so OK with none
    // left does nothing. The settings check stands last, so the refusal appears only when a retry
    // was really asked for.
    if (dialog.DoModal() != IDOK || dialog.deviceList.empty() || RefusedBySettings()) {
        return;
    }
    m_power.RetryChosen(dialog.deviceList);
}

void DeviceCommands::OnAddDevice() {
    // Whether the serial number is known comes from the map, which the cache has not filled yet.
    if (m_window.SayCacheNotLoaded(m_window.AddButton()->text())) return;
    CAddDeviceDlg dialog(&m_window);
    if (dialog.DoModal() != IDOK) {
        return;
    }
    const DeviceInfo device = dialog.GetDeviceInfo();
    // Asked after the dialog closes, since the serial number is only known then. A known device
    // needs a second confirmation, and cancelling it leaves both map and cache as they were.
    const bool known =
        m_window.Devices().With([&](const DeviceMap& map) { return map.Contains(device.sn); });
    if (known) {
        CDeleteDeviceDlg confirm(device.sn, CDeleteDeviceDlg::kModeUpdate, &m_window);
        if (confirm.DoModal() != IDOK) {
            return;
        }
    }
    CacheWriter& writes = m_window.CacheWrites();
    HistoryEntry entry = writes.Entry(HistoryAction::kAdd);
    // The map holds UTF-16 text and the history entry UTF-8, hence the conversions here and in the
    // other commands.
    entry.sn = ToUtf8(device.sn);
    entry.ip = ToUtf8(device.ip);
    entry.outcome = "ok";
    entry.detail = known ? "replaced" : "";
    m_window.Devices().AssignAndStore(device, writes, {std::move(entry)});
    // The refill shows every device again, so the new one is visible even if the search text does
    // not match it.
    m_window.RefillDeviceList();
    ShowDeviceMessage(IDS_DEVICE_ADDED, device.sn);
}

void DeviceCommands::OnAddTags() {
    const std::u16string sn = m_window.GetSelectedSerial();
    CAddTagsDlg dialog(&m_window);
    // If the map does not hold the device, the dialog opens with its own initial tags.
    if (const std::optional<DeviceInfo> device = FindDevice(m_window.Devices(), sn)) {
        dialog.tags = device->tags;
    }
    if (dialog.DoModal() != IDOK) {
        return;
    }
    // Looked up again: a scan may have emptied the map while the dialog was open.
    const std::optional<DeviceInfo> updated =
        m_window.Devices().With([&](DeviceMap& map) -> std::optional<DeviceInfo> {
            DeviceInfo* found = map.Find(sn);
            if (found == nullptr) {
                return std::nullopt;
            }
            CacheWriter& writes = m_window.CacheWrites();
            HistoryEntry entry = writes.Entry(HistoryAction::kTag);
            entry.sn = ToUtf8(sn);
            entry.ip = ToUtf8(found->ip);
            entry.outcome = "ok";
            // Must come before the assignment below: afterwards the old tags are gone and the
            // detail would compare the new ones with themselves.
            entry.detail = TagChangeDetail(found->tags, dialog.tags);
            found->tags = dialog.tags;
            // Only the tags: what another program wrote to the row meanwhile stays.
            writes.StoreTags(sn, found->tags, {std::move(entry)});
            return *found;
        });
    // The device went away meanwhile: nothing was stored, and the cell is left alone.
    if (!updated) {
        return;
    }
    // One cell is enough here; no row comes or goes, so the list is not refilled.
    m_window.SetDeviceCell(sn, CKavelUtilityDlg::kTagsColumn,
                           QString::fromStdU16String(updated->tags));
}

void DeviceCommands::OnDeleteDevice() {
    const std::u16string sn = m_window.GetSelectedSerial();
    CDeleteDeviceDlg confirm(sn, CDeleteDeviceDlg::kModeDelete, &m_window);
    if (confirm.DoModal() != IDOK) {
        return;
    }
    CacheWriter& writes = m_window.CacheWrites();
    HistoryEntry entry = writes.Entry(HistoryAction::kDelete);
    entry.sn = ToUtf8(sn);
    // The address has to be read before the erase, which takes it out of the map. For a device not
    // found there the entry goes without one.
    if (const std::optional<DeviceInfo> device = FindDevice(m_window.Devices(), sn)) {
        entry.ip = ToUtf8(device->ip);
    }
    entry.outcome = "ok";
    const bool erased = m_window.Devices().EraseAndRemove(sn, writes, {std::move(entry)});
    if (erased) {
        ShowDeviceMessage(IDS_DEVICE_DELETED, sn);
    }
    // Also done when nothing was erased, so that a row whose device had already left the map
    // disappears.
    m_window.RefillDeviceList();
}

void DeviceCommands::OnViewDetails() {
    // A device the map no longer holds shows empty values; it is not put back into the map.
    const DeviceInfo device =
        FindDevice(m_window.Devices(), m_window.GetSelectedSerial()).value_or(DeviceInfo{});
    CDeviceInfoDlg dialog(&m_window);
    dialog.SetDevice(device);
    dialog.DoModal();
}

void DeviceCommands::ShowDeviceMessage(int stringId, const std::u16string& sn) {
    m_window.SetStatusIcon(IDB_STATUS_SUCCESS);
    // Both links act on the power job, which has nothing to do with a message about adding or
    // deleting a device.
    m_window.SetStatusLinksVisible(false);
    m_window.ShowStatusMessage(
        QString::fromStdU16String(FormatText(LoadResString(stringId), {Arg(sn)})));
}

}  // namespace zelvar
