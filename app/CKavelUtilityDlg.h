#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QRect>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/DeviceCommands.h"
#include "app/DeviceSearchText.h"
#include "app/UiCallGate.h"
#include "app/WindowDiscoveryHost.h"
#include "app/WindowPowerHost.h"
#include "common/Settings.h"
#include "devices/CacheWriter.h"
#include "devices/DeviceCache.h"
#include "devices/SharedDeviceMap.h"
#include "discovery/DebugMode.h"
#include "power/PowerLibrary.h"
#include "power/PowerRunner.h"
#include "ui/widgets/CCheckListCtrl.h"

class QComboBox;

namespace zelvar {

class PictureButton;
class CSymbolEdit;
class DiscoveryWorker;
class ScanDisplay;
class StatusLine;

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
    static constexpr int kNormalAnswerLimit = ::zelvar::kNormalAnswerLimit;
    static constexpr int kDebugAnswerLimit = ::zelvar::kDebugAnswerLimit;
    // How long a close waits for the power run's device in hand. A device answers within
    // milliseconds; a call still waiting after this is left to the library's own limit (3 s), so
    // that the program ends within two seconds of the close.
    static constexpr std::chrono::milliseconds kPowerStopWait{1000};

    // Power commands go through libzvbsdk with the settings in force (ZvbsdkPowerCall).
    explicit CKavelUtilityDlg(QWidget* parent = nullptr);
    // Power commands go through `sendPowerCommand` instead (tests).
    explicit CKavelUtilityDlg(PowerLibraryCall sendPowerCommand, QWidget* parent = nullptr);
    // With the settings files read (the program); the two above take the environment only.
    CKavelUtilityDlg(PowerLibraryCall sendPowerCommand, Settings settings,
                     QWidget* parent = nullptr);
    // With the problems reading them found: with errors, the window says so at start and works
    // with its cache only (RefusedBySettings).
    CKavelUtilityDlg(PowerLibraryCall sendPowerCommand, Settings settings,
                     SettingsProblems settingsProblems, QWidget* parent = nullptr);
    ~CKavelUtilityDlg() override;

    // Start-up steps, in order; shows the window minimised. Once only.
    bool OnInitDialog();
    // OnInitDialog, then runs the window until it closes; returns its result.
    int DoModal();

    // Device list and search. The list's columns: serial, tags, address, last activity.
    static constexpr int kTagsColumn = 1;
    static constexpr int kLastActivityColumn = 3;
    // Rebuilds the rows from the whole device map and shows them all.
    void RefillDeviceList();
    // Shows the rows of the devices that match the search text, from the rows last built.
    void ApplySearchFilter();
    // The serial number of the first selected row, or empty.
    std::u16string GetSelectedSerial() const;
    // Sets the cell in `column` of every row that shows the serial number.
    void SetDeviceCell(const std::u16string& sn, int column, const QString& text);

    // Status line (forwards to Status(), for the power host).
    void SetStatusIcon(int pngId);
    void ShowStatusMessage(const QString& text);
    void SetStatusCloseEnabled(bool enabled);
    void SetStatusLinksVisible(bool visible);
    void HideStatusLine();

    // With settings errors, Scan Device and the power commands must not run with those values:
    // then true, and the status line shows `refusal` ("Scan Device is off") and which settings
    // to fix.
    bool RefusedBySettings(const QString& refusal);

    // Scan and runs.
    void OnScanDevice();
    // Begins or ends the scan display, and with it the scanning state; the end enables the run
    // controls again.
    void ShowScanProgress(bool begin);
    // The end of a scan: the display ends, the whole map is shown and the controls come back.
    void EndScan();
    // From the start of a scan until its worker reports it finished.
    bool IsScanning() const { return m_scanning; }
    // The power run's start (true) and the end of its result (false); the run controls come
    // back only once neither a scan nor a power run is in progress.
    void SetPowerRunning(bool running);
    // Scan Device, Add Device, Group Action, the search box and the device list. The one of
    // them that has the focus keeps it while disabled (so Enter on a disabled Scan Device does
    // nothing) and gets it back when they are enabled again, unless the user moved it.
    void EnableRunControls(bool enabled);

    // False from a start whose reading of the cache failed until a later reading succeeds;
    // meanwhile the map is no copy of the file, so nothing may be written from it.
    bool CacheLoaded() const { return m_cacheLoaded; }
    // When the cache is not loaded yet: says on the status line that `command` waits for it
    // and gives true; false (and nothing shown) otherwise.
    bool SayCacheNotLoaded(const QString& command);

    // Shared state, for the commands and the hosts of the workers.
    SharedDeviceMap& Devices() { return m_devices; }
    const DeviceCache& Cache() const { return m_cache; }
    CacheWriter& CacheWrites() { return m_cacheWrites; }
    UiCallGate& Gate() { return m_gate; }
    PowerRunner& Power() { return m_powerRunner; }
    DeviceCommands& Commands() { return m_commands; }
    int AnswerLimit() const { return m_answerLimit; }
    const std::vector<std::u16string>& LocalAddresses() const { return m_localAddresses; }
    StatusLine& Status() { return *m_statusLine; }
    ScanDisplay& Scan() { return *m_scanDisplay; }

    // The controls the device commands work with.
    PictureButton* AddButton() const { return m_addButton; }
    QComboBox* GroupActionBox() const { return m_groupAction; }
    CCheckListCtrl* DeviceList() const { return m_deviceList; }

    // Closes the gate, then stops and joins the workers; a power run still inside its library
    // call after kPowerStopWait is given up on instead. Safe to call more than once.
    void StopWorkers();

Q_SIGNALS:
    // A scan began (true) or its end has been shown, list refilled and controls enabled (false).
    void ScanStateChanged(bool scanning);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    // The header box and the total label after the shown rows changed.
    void CountShownRows();
    // Closing asks only when the cache refused changes: the user may try again or close
    // without them. True once nothing waits or the user chose to close.
    bool MayClose();
    void CreateControls();
    void FindControls();
    void ConnectHandlers();
    // The cache writer's news on the status line: a write the file did not take, the file
    // taking writes again, a device another program deleted.
    void WatchCacheWrites();
    void OnCacheRowGone(const std::u16string& sn);
    void OnCacheFailed(const QString& reason);
    void OnCacheRecovered();
    // A message about the cache on the status line: the file's name and the reason's first
    // words there, the whole path and reason in its tooltip and in the log.
    void ShowCacheNews(int pngId, const QString& happened, const QString& reason,
                       const QString& then);
    // The start-up reading of the cache failed: said on the status line and tried again, on
    // the writer's thread, until it succeeds.
    void OnCacheLoadFailed(const CacheResult& result);
    void LoadCacheAgain();
    void OnCacheLoadDone(const CacheResult& result, DeviceMap devices);
    // A reading after a failed start succeeded: the commands that wait for it may go on.
    void OnCacheLoadedLate();
    // Reads every row on the cache writer's thread; `done` gets them on the UI thread.
    void ReadCacheInBackground(void (CKavelUtilityDlg::*done)(const CacheResult&, DeviceMap));
    void OnReloadDone(const CacheResult& result, DeviceMap loaded);
    // The map becomes `loaded`, the list follows, keeping the view (see ShowMapKeepingView).
    void TakeLoadedMap(DeviceMap loaded);
    // Another program changed the cache: the map and list follow the file once the window is
    // idle (no scan, no power run, no dialog or menu open, none of its own writes waiting),
    // keeping the search text, the check marks, the selection and the scroll position. The
    // file is read on the writer's thread, so the window never waits for it.
    void OnCacheChangedElsewhere();
    void ReloadChangedCacheWhenIdle();
    bool IsIdle() const;
    // Stores the rows of every device in the map in the list and shows them all.
    void BuildAllRows();
    // Shows the map again after a change the window follows, keeping the search text's filter,
    // the check marks and the selection of the rows still there, and the scroll position.
    void ShowMapKeepingView();
    void SetUpControls();
    void ReadDebugSwitch();
    void ShowSettingsErrors();
    void OnSearchSetFocus();
    void OnSearchKillFocus();

    QIcon m_icon;
    UiCallGate m_gate;

    PictureButton* m_scanButton = nullptr;
    PictureButton* m_addButton = nullptr;
    QComboBox* m_groupAction = nullptr;
    CSymbolEdit* m_search = nullptr;
    CCheckListCtrl* m_deviceList = nullptr;
    // The list stores the rows of every device in the map, in its order, and a search shows a
    // part of them: no texts are copied or formatted again on a keystroke. This is the search
    // text the shown rows were picked with (empty after a refill: all of them), or none when a
    // cell that the search reads changed since.
    std::optional<QString> m_shownSearch;
    // The serial numbers and tags of the stored rows, where a keystroke reads them.
    DeviceSearchText m_searchText;

    std::vector<std::u16string> m_localAddresses;
    SharedDeviceMap m_devices;
    DeviceCache m_cache;
    // Every write of the cache; it outlives the workers and drains when the program ends.
    CacheWriter m_cacheWrites{m_cache};
    // The window the cache writer's events go to; cleared (under its lock) when the window goes.
    struct CacheNews {
        std::mutex mutex;
        CKavelUtilityDlg* window = nullptr;
    };
    std::shared_ptr<CacheNews> m_cacheNews = std::make_shared<CacheNews>();
    bool m_scanning = false;
    bool m_powerRunning = false;
    bool m_cacheLoaded = false;
    // Why the last reading of the cache failed, while it is not loaded, and whether the file
    // might take a write meanwhile (then Scan Device and Add Device wait).
    QString m_cacheLoadFailure;
    bool m_cacheLoadBlocksWrites = true;
    // A reading after another program's change is on its way; its failure was shown.
    bool m_reloading = false;
    bool m_reloadFailureShown = false;
    static constexpr std::chrono::milliseconds kLoadRetry{1000};
    // Another program changed the cache, and the window has not followed yet.
    bool m_cacheChanged = false;
    // The status line shows that the cache did not take the window's writes.
    bool m_cacheFailureShown = false;
    // The devices the last reload dropped, until the news posted before it has been handled.
    std::set<std::u16string> m_droppedByReload;
    static constexpr std::chrono::milliseconds kReloadRetry{250};
    // The run control that had the focus when the run controls were disabled.
    QPointer<QWidget> m_heldFocus;
    int m_answerLimit = kNormalAnswerLimit;
    StatusLine* m_statusLine = nullptr;
    ScanDisplay* m_scanDisplay = nullptr;
    bool m_initialised = false;

    // Workers last: they are stopped in the destructor's body and destroyed first.
    WindowDiscoveryHost m_discoveryHost{*this, m_gate};
    std::unique_ptr<DiscoveryWorker> m_discoveryWorker;
    WindowPowerHost m_powerHost{*this, m_gate};
    const Settings m_settings;
    const SettingsProblems m_settingsProblems;
    PowerRunner m_powerRunner;
    DeviceCommands m_commands{*this, m_powerRunner};
};

}  // namespace zelvar
