#include "app/CKavelUtilityDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "app/ScanDisplay.h"
#include "app/StatusLine.h"
#include "common/Log.h"
#include "common/Settings.h"
#include "common/TextFormat.h"
#include "common/Version.h"
#include "discovery/DiscoveryWorker.h"
#include "platform/LocalAddresses.h"
#include "power/ZvbsdkPowerCall.h"
#include "res/DialogTemplate.h"
#include "res/ResourceIds.h"
#include "res/StringTable.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/CSymbolEdit.h"
#include "ui/widgets/ControlIds.h"
#include "ui/widgets/DesignFonts.h"
#include "ui/widgets/DialogUnits.h"
#include "ui/widgets/PictureButton.h"
#include "ui/widgets/PngImage.h"
#include "ui/widgets/TemplateControlFactory.h"

namespace zelvar {

using namespace Qt::StringLiterals;

namespace {

constexpr char16_t kVersionText[] = u"v" ZELVAR_DISPLAY_VERSION;

std::u16string_view View(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}
constexpr char16_t kCaptionSuffix[] = u" - %s";
// The columns of the device list: string id and width in pixels.
constexpr struct {
    int heading;
    int width;
} kDeviceColumns[] = {
    {IDS_SERIAL_NUMBER, 280},
    {IDS_TAGS, 280},
    {IDS_IP, 110},
    {IDS_LAST_ACTIVITY_TIME, 130},
};

QString Res(int id) { return QString::fromStdU16String(LoadResString(id)); }

// The main window's own kinds: picture buttons and the search box.
QWidget* MakeOwnControl(const ControlTemplate& control, QWidget* parent) {
    if (control.kind == ControlKind::PushButton) {
        auto* button = new PictureButton(parent);
        button->setText(QString::fromUtf16(control.text.data(), control.text.size()));
        button->setAutoDefault(false);
        return button;
    }
    if (control.kind == ControlKind::Edit) return new CSymbolEdit(parent);
    return nullptr;
}

}  // namespace

CKavelUtilityDlg::CKavelUtilityDlg(QWidget* parent)
    : CKavelUtilityDlg(ZvbsdkPowerCall(Settings::FromEnvironment()), parent) {}

CKavelUtilityDlg::CKavelUtilityDlg(PowerLibraryCall sendPowerCommand, QWidget* parent)
    : CKavelUtilityDlg(std::move(sendPowerCommand), Settings::FromEnvironment(), parent) {}

namespace {

// cache.db in the working folder, keeping as much history as the settings say.
DeviceCache WindowCache(const Settings& settings) {
    DeviceCache cache;
    cache.SetHistoryRetention({settings.historyDays, settings.historyMax});
    return cache;
}

}  // namespace

CKavelUtilityDlg::CKavelUtilityDlg(PowerLibraryCall sendPowerCommand, Settings settings,
                                   QWidget* parent)
    : CKavelUtilityDlg(std::move(sendPowerCommand), std::move(settings), SettingsProblems{},
                       parent) {}

CKavelUtilityDlg::CKavelUtilityDlg(PowerLibraryCall sendPowerCommand, Settings settings,
                                   SettingsProblems settingsProblems, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_icon(PictureResourcePath(IDI_MAIN, u"ico")),
      m_gate(this),
      m_cache(WindowCache(settings)),
      m_settings(std::move(settings)),
      m_settingsProblems(std::move(settingsProblems)),
      m_powerRunner(m_devices, m_cacheWrites, m_powerHost, std::move(sendPowerCommand),
                    m_settings) {
    // Before the first font of the window is made (the program installs them at start too).
    InstallDesignFontSubstitutes();
    const DialogTemplate& dialog = MainWindowTemplate();
    setWindowTitle(QString::fromUtf16(dialog.caption.data(), dialog.caption.size()));
    setFont(TemplateControlFactory::Font(dialog));
    setFixedSize(DialogClientSize(dialog));
    setAttribute(Qt::WA_QuitOnClose);

    CreateControls();
    FindControls();
    m_statusLine = new StatusLine(*this);
    m_scanDisplay = new ScanDisplay(*this);
    ConnectHandlers();
    WatchCacheWrites();
    m_cacheWrites.SetAuthor(HistoryAuthor::ThisProcess("zelvar-utility", ZELVAR_DISPLAY_VERSION));
}

CKavelUtilityDlg::~CKavelUtilityDlg() {
    {
        std::lock_guard lock(m_cacheNews->mutex);
        m_cacheNews->window = nullptr;
    }
    StopWorkers();
    // The controls go while the members they report to still exist.
    const QList<QWidget*> controls = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* control : controls) delete control;
}

void CKavelUtilityDlg::WatchCacheWrites() {
    m_cacheNews->window = this;
    // Each event is carried to the UI thread while the window is sure to exist.
    const auto post = [news = m_cacheNews](auto&& call) {
        std::lock_guard lock(news->mutex);
        if (news->window != nullptr) {
            QMetaObject::invokeMethod(news->window, std::forward<decltype(call)>(call),
                                      Qt::QueuedConnection);
        }
    };
    CacheWriter::Events events;
    events.rowGone = [post, news = m_cacheNews](const std::u16string& sn) {
        post([window = news.get(), sn] {
            if (window->window != nullptr) window->window->OnCacheRowGone(sn);
        });
    };
    events.failed = [post, news = m_cacheNews](const std::string& reason) {
        post([window = news.get(), text = QString::fromStdString(reason)] {
            if (window->window != nullptr) window->window->OnCacheFailed(text);
        });
    };
    events.recovered = [post, news = m_cacheNews] {
        post([window = news.get()] {
            if (window->window != nullptr) window->window->OnCacheRecovered();
        });
    };
    events.changedElsewhere = [post, news = m_cacheNews] {
        post([window = news.get()] {
            if (window->window != nullptr) window->window->OnCacheChangedElsewhere();
        });
    };
    m_cacheWrites.SetEvents(std::move(events));
}

void CKavelUtilityDlg::OnCacheRowGone(const std::u16string& sn) {
    // Another program deleted the device: the window follows the file rather than bring it back.
    const bool erased = m_devices.With([&](DeviceMap& devices) { return devices.Erase(sn); });
    // Not in the map: the window deleted it itself, or a reload dropped it just before this news
    // of a write of the window's that found the row gone.
    if (!erased && m_droppedByReload.count(sn) == 0) return;
    if (erased) ShowMapKeepingView();
    SetStatusIcon(IDB_STATUS_INFO);
    SetStatusLinksVisible(false);
    ShowStatusMessage(
        QStringLiteral("#") + QString::fromStdU16String(sn) +
        QStringLiteral(" is no longer in the device cache: another program deleted it"));
}

namespace {

// The reason's first words ("busy", "permission denied"): the whole of it goes to the tooltip.
QString ShortReason(const QString& reason) {
    if (reason.startsWith(u"no space left"_s)) return u"disk full"_s;
    qsizetype end = reason.size();
    for (const QString& mark : {u":"_s, u" ("_s}) {
        const qsizetype at = reason.indexOf(mark);
        if (at > 0) end = std::min(end, at);
    }
    return reason.left(end);
}

}  // namespace

void CKavelUtilityDlg::ShowCacheNews(int pngId, const QString& happened, const QString& reason,
                                     const QString& then) {
    const QString because = reason.isEmpty() ? QString() : u" ("_s + ShortReason(reason) + u")"_s;
    const QString wholeBecause = reason.isEmpty() ? QString() : u" ("_s + reason + u")"_s;
    const QString name = QFileInfo(QString::fromStdString(m_cache.Path())).fileName();
    const QString path = QFileInfo(QString::fromStdString(m_cache.Path())).absoluteFilePath();
    const QString whole = u"The device cache "_s + path + happened + wholeBecause + then;
    SetStatusIcon(pngId);
    SetStatusLinksVisible(false);
    // Shorter forms for narrower lines (larger fonts): the tooltip has the whole text.
    m_statusLine->ShowFirstThatFits({u"The device cache "_s + name + happened + because + then,
                                     name + happened + because + then, name + happened + because},
                                    whole);
    if (LogEnabled(LogCategory::Cache)) {
        WriteLog(LogCategory::Cache, "window: " + whole.toStdString());
    }
}

void CKavelUtilityDlg::OnCacheFailed(const QString& reason) {
    ShowCacheNews(IDB_STATUS_FAILURE, u" did not take the changes"_s, reason,
                  u"; they are kept and tried again"_s);
    m_cacheFailureShown = true;
}

void CKavelUtilityDlg::OnCacheRecovered() {
    // Only in place of the failure it ends: a message shown since (a run's result) stays.
    if (!std::exchange(m_cacheFailureShown, false)) return;
    ShowCacheNews(IDB_STATUS_SUCCESS, u" took the changes that waited"_s, {}, {});
}

void CKavelUtilityDlg::OnCacheLoadFailed(const CacheResult& result) {
    m_cacheLoadFailure = QString::fromStdString(result.Reason());
    // A file that refuses every write as well (not a cache, damaged, newer) cannot lose rows to
    // a scan from the empty copy: the window then works without its cache, as it always did.
    m_cacheLoadBlocksWrites = result.problem != CacheProblem::NotADatabase &&
                              result.problem != CacheProblem::Damaged &&
                              result.problem != CacheProblem::TooNew;
    ShowCacheNews(IDB_STATUS_FAILURE, u" could not be read"_s, m_cacheLoadFailure,
                  u"; it is read again until it can be"_s);
    QTimer::singleShot(kLoadRetry, this, &CKavelUtilityDlg::LoadCacheAgain);
}

void CKavelUtilityDlg::ReadCacheInBackground(void (CKavelUtilityDlg::*done)(const CacheResult&,
                                                                            DeviceMap)) {
    // The writer's thread waits for the file, the window does not.
    m_cacheWrites.LoadInBackground(
        [news = m_cacheNews, done](CacheResult result, DeviceMap devices) {
            std::lock_guard lock(news->mutex);
            if (news->window == nullptr) return;
            QMetaObject::invokeMethod(
                news->window,
                [window = news.get(), done, result = std::move(result),
                 devices = std::move(devices)]() mutable {
                    if (window->window != nullptr)
                        (window->window->*done)(result, std::move(devices));
                },
                Qt::QueuedConnection);
        });
}

void CKavelUtilityDlg::LoadCacheAgain() {
    ReadCacheInBackground(&CKavelUtilityDlg::OnCacheLoadDone);
}

void CKavelUtilityDlg::OnCacheLoadDone(const CacheResult& result, DeviceMap devices) {
    if (m_cacheLoaded) return;
    if (!result) {
        OnCacheLoadFailed(result);
        return;
    }
    // What the window scanned or added meanwhile (only where the file took no write) is in the
    // file by now: the writer reads once everything queued is written.
    TakeLoadedMap(std::move(devices));
    OnCacheLoadedLate();
}

void CKavelUtilityDlg::OnCacheLoadedLate() {
    m_cacheLoaded = true;
    m_cacheLoadFailure.clear();
    const std::size_t count = m_devices.With([](const DeviceMap& map) { return map.Count(); });
    ShowCacheNews(IDB_STATUS_SUCCESS, u" is read: "_s + QString::number(count) + u" devices"_s, {},
                  {});
}

bool CKavelUtilityDlg::SayCacheNotLoaded(const QString& command) {
    if (m_cacheLoaded || !m_cacheLoadBlocksWrites) return false;
    ShowCacheNews(IDB_STATUS_FAILURE, u" cannot be read yet"_s, m_cacheLoadFailure,
                  u"; "_s + command + u" waits until it can"_s);
    return true;
}

void CKavelUtilityDlg::OnCacheChangedElsewhere() {
    // Already set, a look at the window's idleness is already due.
    if (std::exchange(m_cacheChanged, true)) return;
    ReloadChangedCacheWhenIdle();
}

void CKavelUtilityDlg::ShowMapKeepingView() {
    const QStringList checkedKeys = m_deviceList->GetCheckedKeys();
    const QSet<QString> checked(checkedKeys.begin(), checkedKeys.end());
    const QString selected = QString::fromStdU16String(GetSelectedSerial());
    const int vertical = m_deviceList->verticalScrollBar()->value();
    const int horizontal = m_deviceList->horizontalScrollBar()->value();
    BuildAllRows();
    ApplySearchFilter();
    for (int row = 0; row < m_deviceList->GetItemCount(); ++row) {
        const QString key = m_deviceList->GetItemKey(row);
        if (checked.contains(key)) m_deviceList->SetCheck(row, true);
        if (!selected.isEmpty() && key == selected) m_deviceList->SelectRow(row);
    }
    m_deviceList->verticalScrollBar()->setValue(vertical);
    m_deviceList->horizontalScrollBar()->setValue(horizontal);
}

bool CKavelUtilityDlg::IsIdle() const {
    const QWidget* modal = QApplication::activeModalWidget();
    return !m_scanning && !m_powerRunning && (modal == nullptr || modal == this) &&
           QApplication::activePopupWidget() == nullptr &&
           m_cacheWrites.WaitIdleFor(std::chrono::milliseconds(0));
}

void CKavelUtilityDlg::ReloadChangedCacheWhenIdle() {
    if (!m_cacheChanged || m_reloading) return;
    if (!IsIdle()) {
        // Looked at again shortly: a run, a dialog or the window's own writes end first.
        QTimer::singleShot(kReloadRetry, this, &CKavelUtilityDlg::ReloadChangedCacheWhenIdle);
        return;
    }
    m_cacheChanged = false;
    m_reloading = true;
    ReadCacheInBackground(&CKavelUtilityDlg::OnReloadDone);
}

void CKavelUtilityDlg::OnReloadDone(const CacheResult& result, DeviceMap loaded) {
    m_reloading = false;
    if (!result) {
        // Said once, and tried again until it works: the list stays as it was meanwhile.
        if (!std::exchange(m_reloadFailureShown, true)) {
            ShowCacheNews(IDB_STATUS_FAILURE, u" could not be read"_s,
                          QString::fromStdString(result.Reason()),
                          u"; the list shows what it held before"_s);
        }
        m_cacheChanged = true;
        QTimer::singleShot(kLoadRetry, this, &CKavelUtilityDlg::ReloadChangedCacheWhenIdle);
        return;
    }
    m_reloadFailureShown = false;
    if (!IsIdle()) {
        // A scan or a run began while the file was read: its map is not to be replaced now.
        m_cacheChanged = true;
        QTimer::singleShot(kReloadRetry, this, &CKavelUtilityDlg::ReloadChangedCacheWhenIdle);
        return;
    }
    TakeLoadedMap(std::move(loaded));
    if (!m_cacheLoaded) OnCacheLoadedLate();
}

void CKavelUtilityDlg::TakeLoadedMap(DeviceMap loaded) {
    m_devices.With([&](DeviceMap& devices) {
        for (const auto& [sn, device] : devices) {
            if (!loaded.Contains(sn)) m_droppedByReload.insert(sn);
        }
        devices = std::move(loaded);
    });
    // News of the window's own writes posted before the reload comes before this.
    QMetaObject::invokeMethod(
        this, [this] { m_droppedByReload.clear(); }, Qt::QueuedConnection);
    ShowMapKeepingView();
}

void CKavelUtilityDlg::CreateControls() {
    TemplateControlFactory::CreateAll(MainWindowTemplate(), *this, MakeOwnControl);
}

void CKavelUtilityDlg::FindControls() {
    m_scanButton = FindControl<PictureButton>(this, IDC_SCAN_DEVICE);
    m_addButton = FindControl<PictureButton>(this, IDC_ADD_DEVICE);
    m_groupAction = FindControl<QComboBox>(this, IDC_GROUP_ACTION);
    m_search = FindControl<CSymbolEdit>(this, IDC_SEARCH);
    m_deviceList = FindControl<CCheckListCtrl>(this, IDC_DEVICE_LIST);
}

// Commands of the device list (context menu, power commands, Group Action, the two links, Add
// Device, Add Tags, Delete, View Details) are connected with the device commands.
void CKavelUtilityDlg::ConnectHandlers() {
    connect(m_scanButton, &QPushButton::clicked, this, &CKavelUtilityDlg::OnScanDevice);
    connect(m_search, &CSymbolEdit::FocusEntered, this, &CKavelUtilityDlg::OnSearchSetFocus);
    connect(m_search, &CSymbolEdit::FocusLeft, this, &CKavelUtilityDlg::OnSearchKillFocus);
    connect(m_search, &QLineEdit::textChanged, this, &CKavelUtilityDlg::ApplySearchFilter);
    m_commands.Connect();
}

bool CKavelUtilityDlg::OnInitDialog() {
    if (m_initialised) return true;
    m_initialised = true;
    setWindowIcon(m_icon);
    showMinimized();
    // The discovery wake-up belongs to the worker, made with it by the first scan.
    m_localAddresses = EnumerateLocalAddresses();
    SetUpControls();
    const CacheResult loaded =
        m_devices.With([this](DeviceMap& devices) { return m_cacheWrites.Load(devices); });
    m_cacheLoaded = static_cast<bool>(loaded);
    RefillDeviceList();
    m_statusLine->Start();
    if (!loaded) OnCacheLoadFailed(loaded);
    setWindowTitle(windowTitle() +
                   QString::fromStdU16String(FormatText(kCaptionSuffix, {Arg(kVersionText)})));
    ReadDebugSwitch();
    ShowSettingsErrors();
    return true;
}

int CKavelUtilityDlg::DoModal() {
    OnInitDialog();
    return exec();
}

void CKavelUtilityDlg::SetUpControls() {
    // Buttons (pictures first, then captions), in the order 1000, 1001, 1005.
    SetPngImage(*m_scanButton, IDB_SCAN_GLYPH);
    m_scanButton->setText(Res(IDS_SCAN_DEVICE));
    m_scanButton->SetFlatStyle(false);
    SetPngImage(*m_addButton, IDB_ADD_GLYPH);
    m_addButton->setText(Res(IDS_ADD_DEVICE));
    m_addButton->SetFlatStyle(false);
    m_statusLine->SetUp();  // the close button's picture, among the rest

    // Group Action: entries sorted, as the box lists them; the cue text while none is chosen.
    QStringList actions{Res(IDS_POWER_RESET), Res(IDS_POWER_OFF), Res(IDS_POWER_SWITCH)};
    actions.sort(Qt::CaseInsensitive);
    m_groupAction->addItems(actions);
    m_groupAction->setCurrentIndex(-1);
    if (QLineEdit* edit = m_groupAction->lineEdit())
        edit->setPlaceholderText(Res(IDS_GROUP_ACTION));

    // Search box.
    m_search->SetPromptColour(QColor(127, 127, 127));
    QFont promptFont(kPromptFace);
    promptFont.setStyleHint(QFont::SansSerif);
    promptFont.setPixelSize(13);
    promptFont.setItalic(true);
    promptFont.setWeight(QFont::Normal);
    m_search->SetPromptFont(promptFont);
    m_search->SetPromptText(Res(IDS_SEARCH_PROMPT));
    m_search->LoadSymbolIcon();

    // Device list.
    for (const auto& column : kDeviceColumns)
        m_deviceList->InsertColumn(Res(column.heading), column.width);
    m_deviceList->InitCheckHeader();

    m_scanDisplay->SetUp();
}

void CKavelUtilityDlg::ReadDebugSwitch() {
    if (!IsDebugValue(qEnvironmentVariable(kDebugVariable).toStdU16String())) return;
    m_answerLimit = kDebugAnswerLimit;
    // No parent: the box must show on its own while the window is still minimised.
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), QString::fromUtf16(kDebugWarning),
                    QMessageBox::Ok);
    box.setWindowIcon(m_icon);
    box.exec();
}

void CKavelUtilityDlg::ShowSettingsErrors() {
    if (!m_settingsProblems.HasErrors()) return;
    // A file full of bad lines would make a box taller than the screen.
    constexpr std::size_t kShown = 20;
    const std::vector<std::string>& errors = m_settingsProblems.errors;
    QString text = QStringLiteral(
        "The settings have errors. Scan Device and the power commands are off until they are "
        "fixed and the program is started again; the device list works as usual.\n");
    for (std::size_t i = 0; i < errors.size() && i < kShown; ++i) {
        text += u'\n' + QString::fromStdString(errors[i]);
    }
    if (errors.size() > kShown) {
        text += QStringLiteral("\n... and %1 more (zelvar config lists them all)")
                    .arg(errors.size() - kShown);
    }
    // No parent: the box must show on its own while the window is still minimised.
    QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowIcon(m_icon);
    box.exec();
}

bool CKavelUtilityDlg::RefusedBySettings(const QString& refusal) {
    if (!m_settingsProblems.HasErrors()) return false;
    QStringList places;
    for (const std::string& file : m_settingsProblems.errorFiles) {
        places.append(QString::fromStdString(file));
    }
    for (const std::string& variable : m_settingsProblems.errorVariables) {
        places.append(QString::fromStdString(variable));
    }
    QString where;
    if (places.size() == 1 && !m_settingsProblems.errorFiles.empty()) {
        where =
            QStringLiteral("the settings file ") + places.front() + QStringLiteral(" has errors");
    } else if (places.size() == 1) {
        where = QStringLiteral("the environment variable ") + places.front() +
                QStringLiteral(" has an error");
    } else {
        where = QStringLiteral("the settings have errors in ") + places.join(QStringLiteral(", "));
    }
    SetStatusIcon(IDB_STATUS_FAILURE);
    SetStatusLinksVisible(false);
    ShowStatusMessage(refusal + QStringLiteral(": ") + where +
                      QStringLiteral(" (see the start-up message)"));
    return true;
}

void CKavelUtilityDlg::RefillDeviceList() {
    BuildAllRows();
    CountShownRows();
}

void CKavelUtilityDlg::BuildAllRows() {
    std::vector<CCheckListCtrl::RowData> rows;
    m_searchText.Clear();
    m_devices.With([this, &rows](const DeviceMap& devices) {
        rows.reserve(devices.Count());
        m_searchText.Reserve(devices.Count(), devices.Count() * 32);
        for (const auto& [sn, device] : devices) {
            m_searchText.Add(sn, device.tags);
            // The row's key is the serial number itself; the "#" is only how the cell shows it.
            const QString serial = QString::fromStdU16String(sn);
            rows.push_back({serial,
                            {QLatin1Char('#') + serial, QString::fromStdU16String(device.tags),
                             QString::fromStdU16String(device.ip),
                             QString::fromStdU16String(device.lastActivity)}});
        }
    });
    m_deviceList->SetRows(std::move(rows));
    m_shownSearch = QString();
}

void CKavelUtilityDlg::ApplySearchFilter() {
    const QString text = m_search->text();
    if (text.isEmpty()) {
        m_deviceList->ShowAllStoredRows();
    } else {
        const std::u16string_view wanted = View(text);
        std::vector<int> matches;
        const auto consider = [&](int stored) {
            if (m_searchText.Matches(stored, wanted)) matches.push_back(stored);
        };
        // Only a row that holds the shorter text can hold a longer one that contains it.
        if (m_shownSearch && text.contains(*m_shownSearch)) {
            const std::vector<int>& shown = m_deviceList->ShownStoredRows();
            matches.reserve(shown.size());
            for (const int stored : shown) consider(stored);
        } else {
            matches.reserve(static_cast<size_t>(m_searchText.Rows()));
            for (int stored = 0; stored < m_searchText.Rows(); ++stored) consider(stored);
        }
        m_deviceList->ShowStoredRows(std::move(matches));
    }
    m_shownSearch = text;
    CountShownRows();
}

void CKavelUtilityDlg::CountShownRows() {
    // Every row is unchecked after a refill, so the box is too.
    m_deviceList->SetHeaderCheck(false);
    m_scanDisplay->SetTotal(m_deviceList->GetItemCount());
}

std::u16string CKavelUtilityDlg::GetSelectedSerial() const {
    const int row = m_deviceList->GetSelectedRow();
    if (row < 0) return {};
    return m_deviceList->GetItemKey(row).toStdU16String();
}

void CKavelUtilityDlg::SetDeviceCell(const std::u16string& sn, int column, const QString& text) {
    // The stored rows are in the map's order (code units), so a serial is found by halving.
    int low = 0;
    int high = m_deviceList->StoredRowCount();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (View(m_deviceList->StoredKey(middle)) < std::u16string_view(sn))
            low = middle + 1;
        else
            high = middle;
    }
    if (low == m_deviceList->StoredRowCount() || View(m_deviceList->StoredKey(low)) != sn) return;
    m_deviceList->SetStoredText(low, column, text);
    if (column == kTagsColumn) {
        m_searchText.SetTags(low, View(text));
        // A hidden row may match the search with its new tags: the next keystroke looks at all.
        m_shownSearch.reset();
    }
}

void CKavelUtilityDlg::SetStatusIcon(int pngId) { m_statusLine->SetStatusIcon(pngId); }

void CKavelUtilityDlg::ShowStatusMessage(const QString& text) {
    m_cacheFailureShown = false;
    m_statusLine->ShowStatusMessage(text);
}

void CKavelUtilityDlg::SetStatusCloseEnabled(bool enabled) {
    m_statusLine->SetStatusCloseEnabled(enabled);
}

void CKavelUtilityDlg::SetStatusLinksVisible(bool visible) {
    m_statusLine->SetStatusLinksVisible(visible);
}

void CKavelUtilityDlg::HideStatusLine() { m_statusLine->HideStatusLine(); }

void CKavelUtilityDlg::OnScanDevice() {
    if (RefusedBySettings(QStringLiteral("Scan Device is off"))) return;
    // Scanning from an empty copy would write every device back without its tags.
    if (SayCacheNotLoaded(Res(IDS_SCAN_DEVICE))) return;
    if (!m_discoveryWorker) {
        m_discoveryWorker = std::make_unique<DiscoveryWorker>(
            m_devices, m_cacheWrites, m_discoveryHost,
            DiscoveryOptions::FromSettings(m_settings, m_localAddresses, m_answerLimit));
    }
    ShowScanProgress(true);
    DeviceMap previous = m_devices.TakeAndClear(m_cacheWrites);
    const bool queued = m_discoveryWorker->RequestScan(std::move(previous));
    EnableRunControls(false);
    Q_EMIT ScanStateChanged(true);
    // No worker will end this scan; end it here rather than leave the window disabled.
    if (!queued) EndScan();
}

void CKavelUtilityDlg::EndScan() {
    ShowScanProgress(false);
    RefillDeviceList();
    Q_EMIT ScanStateChanged(false);
}

void CKavelUtilityDlg::ShowScanProgress(bool begin) {
    m_scanning = begin;
    if (begin) {
        m_scanDisplay->Begin();
        return;
    }
    m_scanDisplay->End(m_devices.With(
        [](const DeviceMap& devices) { return static_cast<qsizetype>(devices.Count()); }));
    if (!m_powerRunning) EnableRunControls(true);
}

void CKavelUtilityDlg::SetPowerRunning(bool running) {
    m_powerRunning = running;
    if (running) {
        EnableRunControls(false);
    } else if (!m_scanning) {
        EnableRunControls(true);
    }
}

void CKavelUtilityDlg::EnableRunControls(bool enabled) {
    const std::array<QWidget*, 5> controls{m_scanButton, m_addButton, m_groupAction, m_search,
                                           m_deviceList};
    if (!enabled) {
        // Qt hands the focus of a disabled widget on to the next one; a window keeps it there.
        // The control is remembered and the focus cleared, so keys reach the window itself.
        QWidget* focused = focusWidget();
        for (QWidget* control : controls) {
            if (focused != nullptr && (focused == control || control->isAncestorOf(focused))) {
                m_heldFocus = control;
                focused->clearFocus();
            }
        }
    }
    for (QWidget* control : controls) control->setEnabled(enabled);
    if (enabled && m_heldFocus) {
        if (focusWidget() == nullptr) m_heldFocus->setFocus(Qt::OtherFocusReason);
        m_heldFocus = nullptr;
    }
}

void CKavelUtilityDlg::OnSearchSetFocus() { m_search->DropSymbolIcon(); }

void CKavelUtilityDlg::OnSearchKillFocus() {
    if (m_search->text().isEmpty()) m_search->LoadSymbolIcon();
}

void CKavelUtilityDlg::StopWorkers() {
    const auto deadline = std::chrono::steady_clock::now() + kPowerStopWait;
    // Asked before the gate opens, so a run released from a waiting call sends nothing more.
    m_powerRunner.RequestStop();
    m_gate.Close();
    m_scanDisplay->Stop();
    if (m_discoveryWorker) m_discoveryWorker->Stop();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    m_powerRunner.StopWithin(std::max(left, std::chrono::milliseconds(0)));
}

void CKavelUtilityDlg::paintEvent(QPaintEvent* event) {
    if (!isMinimized()) {
        QDialog::paintEvent(event);
        return;
    }
    // Where the platform paints a minimised window at all, it shows the main icon centred.
    const int iconSize = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const QPoint at((width() - iconSize + 1) / 2, (height() - iconSize + 1) / 2);
    m_icon.paint(&painter, QRect(at, QSize(iconSize, iconSize)));
}

void CKavelUtilityDlg::keyPressEvent(QKeyEvent* event) {
    // Enter away from a push button closes the window, as OK does. While no widget has the
    // focus, the disabled run control that kept it counts as focused.
    if (!TemplateControlFactory::HandleEnter(
            *this, *event, [this] { accept(); }, m_heldFocus))
        QDialog::keyPressEvent(event);
}

void CKavelUtilityDlg::done(int result) {
    if (!MayClose()) return;
    QDialog::done(result);
    StopWorkers();
}

bool CKavelUtilityDlg::MayClose() {
    for (;;) {
        std::string why;
        const std::vector<std::string> unwritten = m_cacheWrites.Unwritten(&why);
        if (unwritten.empty()) return true;
        // Changes the file refused would be lost without a word to the person who made them.
        constexpr std::size_t kListed = 15;
        QString text = u"The device cache "_s +
                       QFileInfo(QString::fromStdString(m_cache.Path())).absoluteFilePath() +
                       u" did not take these changes ("_s + QString::fromStdString(why) + u"):\n"_s;
        for (std::size_t i = 0; i < unwritten.size() && i < kListed; ++i) {
            text += u"\n  "_s + QString::fromStdString(unwritten[i]);
        }
        if (unwritten.size() > kListed) {
            text += u"\n  and "_s + QString::number(unwritten.size() - kListed) + u" more"_s;
        }
        QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::NoButton, this);
        box.setTextFormat(Qt::PlainText);
        QPushButton* again = box.addButton(u"Try again"_s, QMessageBox::AcceptRole);
        QPushButton* without = box.addButton(u"Close without them"_s, QMessageBox::DestructiveRole);
        box.setDefaultButton(again);
        box.setEscapeButton(again);  // Esc and the close box too
        box.exec();
        if (box.clickedButton() == without) return true;
        // One attempt may wait for a lock as long as the busy timeout.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const bool written = m_cacheWrites.WaitIdleFor(m_cache.BusyTimeout() + kLoadRetry);
        QApplication::restoreOverrideCursor();
        if (written) return true;
    }
}

}  // namespace zelvar
