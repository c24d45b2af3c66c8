#pragma once

#include <QDialog>
#include <QIcon>
#include <QRect>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/DeviceCommands.h"
#include "app/UiCallGate.h"
#include "app/WindowDiscoveryHost.h"
#include "app/WindowPowerHost.h"
#include "devices/CacheWriter.h"
#include "devices/DeviceCache.h"
#include "devices/SharedDeviceMap.h"
#include "power/PowerLibrary.h"
#include "power/PowerRunner.h"

class QComboBox;
class QLabel;
class QProgressBar;

namespace zelvar {

class CCheckListCtrl;
class CPictureButton;
class CSymbolEdit;
class DiscoveryWorker;

// The main window (template 102). It owns every piece of shared state: the device map, the cache,
// the discovery worker, the power runner with its job, and the controls. Workers reach it only
// through hosts that run their calls on the UI thread via Gate(); closing the window closes the
// gate and joins the workers (or leaves behind a power run stuck in a library call, which then
// touches nothing of the window) before any member goes away.
//
// Thread contract: every member function runs on the UI thread.
class CKavelUtilityDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kScanTimerId = 1000;
    static constexpr int kNormalAnswerLimit = 10;
    static constexpr int kDebugAnswerLimit = 999;
    // Client positions of the device list while the status area is hidden and shown.
    static constexpr QPoint kListHiddenStatusPos{14, 65};
    static constexpr QPoint kListShownStatusPos{14, 125};
    static constexpr int kStatusAreaHeight = 60;
    // How long a close waits for the power run's device in hand. A device answers within
    // milliseconds; a call still waiting after this is left to the library's own limit (3 s), so
    // that the program ends within two seconds of the close.
    static constexpr std::chrono::milliseconds kPowerStopWait{1000};

    // Power commands go through zvb_power_control_send_command_detailed of libzvbsdk.
    explicit CKavelUtilityDlg(QWidget* parent = nullptr);
    // Power commands go through `sendPowerCommand` instead (tests).
    explicit CKavelUtilityDlg(PowerLibraryCall sendPowerCommand, QWidget* parent = nullptr);
    ~CKavelUtilityDlg() override;

    // Start-up steps, in order; shows the window minimised. Once only.
    bool OnInitDialog();
    // OnInitDialog, then runs the window until it closes; returns its result.
    int DoModal();

    // Device list and search.
    void RefillDeviceList();  // the whole device map
    void RefillDeviceList(const DeviceMap& devices);
    void ApplySearchFilter();
    // The serial number of the first selected row ("#" removed), or empty.
    std::u16string GetSelectedSerial() const;
    // Sets the cell in `column` of every row that shows the serial number.
    void SetDeviceCell(const std::u16string& sn, int column, const QString& text);

    // Status line.
    void SetStatusIcon(int pngId);
    void ShowStatusMessage(const QString& text);
    void SetStatusCloseEnabled(bool enabled);
    void SetStatusLinksVisible(bool visible);
    void HideStatusLine();

    // Scan and runs.
    void OnScanDevice();
    void ShowScanProgress(bool begin);
    void OnTimer(int timerId);
    // Scan Device, Add Device, Group Action, the search box and the device list.
    void EnableRunControls(bool enabled);

    // Shared state, for the commands and the hosts of the workers.
    SharedDeviceMap& Devices() { return m_devices; }
    const DeviceCache& Cache() const { return m_cache; }
    CacheWriter& CacheWrites() { return m_cacheWrites; }
    UiCallGate& Gate() { return m_gate; }
    PowerRunner& Power() { return m_powerRunner; }
    DeviceCommands& Commands() { return m_commands; }
    int AnswerLimit() const { return m_answerLimit; }
    int ScanPercent() const { return m_scanPercent; }
    const std::vector<std::u16string>& LocalAddresses() const { return m_localAddresses; }
    // Width and height of the list as the template gives it (the status area shown).
    QRect SavedListRect() const { return m_savedListRect; }
    bool IsScanTimerActive() const { return m_scanTimer.isActive(); }

    // The controls, bound by id.
    CPictureButton* ScanButton() const { return m_scanButton; }
    CPictureButton* AddButton() const { return m_addButton; }
    QComboBox* GroupActionBox() const { return m_groupAction; }
    CSymbolEdit* SearchBox() const { return m_search; }
    CPictureButton* StatusCloseButton() const { return m_statusClose; }
    QLabel* StatusIcon() const { return m_statusIcon; }
    QLabel* StatusText() const { return m_statusText; }
    CCheckListCtrl* DeviceList() const { return m_deviceList; }
    QProgressBar* ScanProgress() const { return m_scanProgress; }
    QLabel* ScanProgressLabel() const { return m_scanProgressLabel; }
    QLabel* TotalLabel() const { return m_totalLabel; }
    // Rich-text links; a click emits QLabel::linkActivated.
    QLabel* ViewDetailLink() const { return m_viewDetailLink; }
    QLabel* TryAgainLink() const { return m_tryAgainLink; }

    // Closes the gate, then stops and joins the workers; a power run still inside its library
    // call after kPowerStopWait is given up on instead. Safe to call more than once.
    void StopWorkers();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    void CreateControls();
    void DoDataExchange();
    void ConnectHandlers();
    void SetUpControls();
    void ReadDebugSwitch();
    void MoveDeviceList(bool statusShown);
    void SetTotalLabel(qsizetype count);
    void OnSearchSetFocus();
    void OnSearchKillFocus();

    QIcon m_icon;
    UiCallGate m_gate;

    CPictureButton* m_scanButton = nullptr;
    CPictureButton* m_addButton = nullptr;
    QComboBox* m_groupAction = nullptr;
    CSymbolEdit* m_search = nullptr;
    CPictureButton* m_statusClose = nullptr;
    QLabel* m_statusIcon = nullptr;
    QLabel* m_statusText = nullptr;
    CCheckListCtrl* m_deviceList = nullptr;
    QProgressBar* m_scanProgress = nullptr;
    QLabel* m_scanProgressLabel = nullptr;
    QLabel* m_totalLabel = nullptr;
    QLabel* m_viewDetailLink = nullptr;
    QLabel* m_tryAgainLink = nullptr;

    std::vector<std::u16string> m_localAddresses;
    SharedDeviceMap m_devices;
    DeviceCache m_cache;
    // Every write of the cache; it outlives the workers and drains when the program ends.
    CacheWriter m_cacheWrites{m_cache};
    int m_scanPercent = 0;
    int m_answerLimit = kNormalAnswerLimit;
    QRect m_savedListRect;
    QTimer m_scanTimer;
    bool m_initialised = false;

    // Workers last: they are stopped in the destructor's body and destroyed first.
    WindowDiscoveryHost m_discoveryHost{*this, m_gate};
    std::unique_ptr<DiscoveryWorker> m_discoveryWorker;
    WindowPowerHost m_powerHost{*this, m_gate};
    PowerRunner m_powerRunner;
    DeviceCommands m_commands{*this, m_powerRunner};
};

}  // namespace zelvar
