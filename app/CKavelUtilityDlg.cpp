#include "app/CKavelUtilityDlg.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <chrono>
#include <utility>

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
#include "ui/widgets/CPictureButton.h"
#include "ui/widgets/CSymbolEdit.h"
#include "ui/widgets/ControlIds.h"
#include "ui/widgets/DialogUnits.h"
#include "ui/widgets/PngImage.h"

namespace zelvar {

namespace {

constexpr char16_t kVersionText[] = u"v" ZELVAR_DISPLAY_VERSION;
constexpr char16_t kCaptionSuffix[] = u" - %s";
constexpr char kDebugVariable[] = "ZELVAR_DEBUG";
// The value is looked at only when it has 1 to 255 characters.
constexpr qsizetype kDebugValueMaxLength = 255;
constexpr char16_t kDebugWarning[] = u"Debug mode is enabled. Please disable it in production!";
constexpr int kGroupActionHeight = 26;  // one line, like the search box beside it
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

QString Format(int id, std::initializer_list<FormatArg> args) {
    return QString::fromStdU16String(FormatText(LoadResString(id), args));
}

// "<a>text</a>" of the string table as a link QLabel can click: the anchor needs a target.
QString LinkText(int stringId, int controlId) {
    QString text = Res(stringId);
    text.replace(QStringLiteral("<a>"), QStringLiteral("<a href=\"%1\">").arg(controlId));
    return text;
}

QString SerialOfRowText(QString text) { return text.remove(QLatin1Char('#')); }

QWidget* MakeControl(const ControlTemplate& control, QWidget* parent) {
    const QString text = QString::fromUtf16(control.text.data(), control.text.size());
    switch (control.kind) {
        case ControlKind::GroupBox:
            return new QGroupBox(text, parent);
        case ControlKind::PushButton: {
            auto* button = new CPictureButton(parent);
            button->setText(text);
            // Enter goes to the window (see keyPressEvent), never to a default button.
            button->setAutoDefault(false);
            if (!(control.style & kTabStop)) button->setFocusPolicy(Qt::ClickFocus);
            return button;
        }
        case ControlKind::ComboBox: {
            auto* combo = new QComboBox(parent);
            combo->setEditable((control.style & kDropDown) != 0);
            // A typed text never becomes an entry and is not completed.
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setCompleter(nullptr);
            return combo;
        }
        case ControlKind::Edit:
            return new CSymbolEdit(parent);
        case ControlKind::Static: {
            auto* label = new QLabel(text, parent);
            label->setTextFormat(Qt::PlainText);
            Qt::Alignment align = Qt::AlignVCenter;
            if (control.style & kCenterImage)
                align |= Qt::AlignHCenter;
            else if (control.style & kAlignRight)
                align |= Qt::AlignRight;
            else
                align |= Qt::AlignLeft;
            label->setAlignment(align);
            return label;
        }
        case ControlKind::ListView:
            return new CCheckListCtrl(parent);
        case ControlKind::ProgressBar: {
            auto* bar = new QProgressBar(parent);
            bar->setTextVisible(false);
            return bar;
        }
        case ControlKind::Link: {
            auto* link = new QLabel(parent);
            link->setTextFormat(Qt::RichText);
            link->setOpenExternalLinks(false);
            link->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                          Qt::LinksAccessibleByKeyboard);
            link->setText(text);
            return link;
        }
    }
    return nullptr;
}

}  // namespace

CKavelUtilityDlg::CKavelUtilityDlg(QWidget* parent) : CKavelUtilityDlg(ZvbsdkPowerCall(), parent) {}

CKavelUtilityDlg::CKavelUtilityDlg(PowerLibraryCall sendPowerCommand, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_icon(PictureResourcePath(IDI_MAIN, u"ico")),
      m_gate(this),
      m_powerRunner(m_devices, m_cacheWrites, m_powerHost, std::move(sendPowerCommand),
                    Settings::FromEnvironment()) {
    const DialogTemplate& dialog = MainWindowTemplate();
    setWindowTitle(QString::fromUtf16(dialog.caption.data(), dialog.caption.size()));
    // The template's typeface when the machine has it; otherwise the system font as it is, whose
    // size suits its own width better than the template's point size would.
    const QString face = QString::fromUtf16(dialog.fontFace.data(), dialog.fontFace.size());
    if (QFontDatabase::hasFamily(face)) setFont(QFont(face, dialog.fontPoints));
    setFixedSize(DialogClientSize(dialog));
    setAttribute(Qt::WA_QuitOnClose);

    CreateControls();
    DoDataExchange();
    ConnectHandlers();
}

CKavelUtilityDlg::~CKavelUtilityDlg() {
    StopWorkers();
    // The controls go while the members they report to still exist.
    const QList<QWidget*> controls = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* control : controls) delete control;
}

void CKavelUtilityDlg::CreateControls() {
    for (const ControlTemplate& control : MainWindowTemplate().controls) {
        QWidget* widget = MakeControl(control, this);
        QRect rect = ControlRect(control);
        // A combo box's template height is its drop-down's; the box itself is one line high.
        if (control.kind == ControlKind::ComboBox) rect.setHeight(kGroupActionHeight);
        widget->setGeometry(rect);
        SetControlId(*widget, control.id);
    }
}

void CKavelUtilityDlg::DoDataExchange() {
    m_scanButton = FindControl<CPictureButton>(this, IDC_SCAN_DEVICE);
    m_addButton = FindControl<CPictureButton>(this, IDC_ADD_DEVICE);
    m_groupAction = FindControl<QComboBox>(this, IDC_GROUP_ACTION);
    m_search = FindControl<CSymbolEdit>(this, IDC_SEARCH);
    m_statusClose = FindControl<CPictureButton>(this, IDC_STATUS_CLOSE);
    m_statusIcon = FindControl<QLabel>(this, IDC_STATUS_ICON);
    m_statusText = FindControl<QLabel>(this, IDC_STATUS_TEXT);
    m_deviceList = FindControl<CCheckListCtrl>(this, IDC_DEVICE_LIST);
    m_scanProgress = FindControl<QProgressBar>(this, IDC_SCAN_PROGRESS);
    m_scanProgressLabel = FindControl<QLabel>(this, IDC_SCAN_PROGRESS_LABEL);
    m_totalLabel = FindControl<QLabel>(this, IDC_TOTAL_LABEL);
    m_viewDetailLink = FindControl<QLabel>(this, IDC_VIEW_DETAIL_LINK);
    m_tryAgainLink = FindControl<QLabel>(this, IDC_TRY_AGAIN_LINK);
    // The list lies above the status controls, so it covers them while the area is hidden.
    m_deviceList->raise();
}

// Commands of the device list (context menu, power commands, Group Action, the two links, Add
// Device, Add Tags, Delete, View Details) are connected with the device commands.
void CKavelUtilityDlg::ConnectHandlers() {
    connect(m_scanButton, &QPushButton::clicked, this, &CKavelUtilityDlg::OnScanDevice);
    connect(&m_scanTimer, &QTimer::timeout, this, [this] { OnTimer(kScanTimerId); });
    connect(m_statusClose, &QPushButton::clicked, this, &CKavelUtilityDlg::HideStatusLine);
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
    m_devices.With([this](DeviceMap& devices) { m_cache.Load(devices); });
    RefillDeviceList();
    m_savedListRect = m_deviceList->geometry();
    m_statusIcon->hide();
    m_statusText->hide();
    m_statusClose->hide();
    MoveDeviceList(false);
    setWindowTitle(windowTitle() +
                   QString::fromStdU16String(FormatText(kCaptionSuffix, {Arg(kVersionText)})));
    ReadDebugSwitch();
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
    m_scanButton->SetFlat(false);
    SetPngImage(*m_addButton, IDB_ADD_GLYPH);
    m_addButton->setText(Res(IDS_ADD_DEVICE));
    m_addButton->SetFlat(false);
    SetPngImage(*m_statusClose, IDB_STATUS_CLOSE);
    m_statusClose->setText(QString());
    m_statusClose->SetFlat(true);

    // Group Action: entries sorted, as the box lists them; the cue text while none is chosen.
    QStringList actions{Res(IDS_POWER_RESET), Res(IDS_POWER_OFF), Res(IDS_POWER_SWITCH)};
    actions.sort(Qt::CaseInsensitive);
    m_groupAction->addItems(actions);
    m_groupAction->setCurrentIndex(-1);
    if (QLineEdit* edit = m_groupAction->lineEdit())
        edit->setPlaceholderText(Res(IDS_GROUP_ACTION));

    // Search box.
    m_search->SetPromptColour(QColor(127, 127, 127));
    QFont promptFont(QStringLiteral("Calibri"));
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

    // Status area.
    m_statusIcon->setText(QString());
    SetStatusIcon(IDB_STATUS_INFO);
    m_statusText->setText(QString());
    m_viewDetailLink->setText(LinkText(IDS_VIEW_DETAIL_LINK, IDC_VIEW_DETAIL_LINK));
    m_tryAgainLink->setText(LinkText(IDS_TRY_AGAIN_LINK, IDC_TRY_AGAIN_LINK));
    SetStatusLinksVisible(false);

    // Scan progress and total.
    m_scanProgress->setRange(0, 100);
    m_scanProgress->setValue(0);
    m_scanProgress->hide();
    m_scanProgressLabel->hide();
    SetTotalLabel(0);
}

void CKavelUtilityDlg::ReadDebugSwitch() {
    const QString value = qEnvironmentVariable(kDebugVariable);
    if (value.isEmpty() || value.size() > kDebugValueMaxLength) return;
    if (value.compare(u"1", Qt::CaseInsensitive) != 0) return;
    m_answerLimit = kDebugAnswerLimit;
    // No parent: the box must show on its own while the window is still minimised.
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), QString::fromUtf16(kDebugWarning),
                    QMessageBox::Ok);
    box.setWindowIcon(m_icon);
    box.exec();
}

void CKavelUtilityDlg::RefillDeviceList() {
    m_devices.With([this](const DeviceMap& devices) { RefillDeviceList(devices); });
}

void CKavelUtilityDlg::RefillDeviceList(const DeviceMap& devices) {
    std::vector<QStringList> rows;
    rows.reserve(devices.Count());
    for (const auto& [sn, device] : devices) {
        rows.push_back({QLatin1Char('#') + QString::fromStdU16String(sn),
                        QString::fromStdU16String(device.tags),
                        QString::fromStdU16String(device.ip),
                        QString::fromStdU16String(device.lastActivity)});
    }
    m_deviceList->SetRows(std::move(rows));
    // Every row is unchecked after a refill, so the box is too.
    m_deviceList->SetHeaderCheck(false);
    SetTotalLabel(static_cast<qsizetype>(devices.Count()));
}

void CKavelUtilityDlg::ApplySearchFilter() {
    const std::u16string text = m_search->text().toStdU16String();
    const DeviceMap matches =
        m_devices.With([&text](const DeviceMap& devices) { return SearchFilter(devices, text); });
    RefillDeviceList(matches);
}

std::u16string CKavelUtilityDlg::GetSelectedSerial() const {
    const int row = m_deviceList->GetSelectedRow();
    if (row < 0) return {};
    return SerialOfRowText(m_deviceList->GetItemText(row, 0)).toStdU16String();
}

void CKavelUtilityDlg::SetDeviceCell(const std::u16string& sn, int column, const QString& text) {
    const QString serial = QString::fromStdU16String(sn);
    const int rows = m_deviceList->GetItemCount();
    for (int row = 0; row < rows; ++row) {
        if (SerialOfRowText(m_deviceList->GetItemText(row, 0)) == serial)
            m_deviceList->SetItemText(row, column, text);
    }
}

void CKavelUtilityDlg::SetStatusIcon(int pngId) {
    QImage image;
    if (!LoadPngBitmap(pngId, image)) return;
    m_statusIcon->setAlignment(Qt::AlignCenter);
    m_statusIcon->setPixmap(QPixmap::fromImage(image));
}

void CKavelUtilityDlg::ShowStatusMessage(const QString& text) {
    m_statusText->setText(text);
    m_statusIcon->show();
    m_statusText->show();
    m_statusClose->show();
    MoveDeviceList(true);
}

void CKavelUtilityDlg::SetStatusCloseEnabled(bool enabled) { m_statusClose->setEnabled(enabled); }

void CKavelUtilityDlg::SetStatusLinksVisible(bool visible) {
    m_viewDetailLink->setVisible(visible);
    m_tryAgainLink->setVisible(visible);
}

void CKavelUtilityDlg::HideStatusLine() {
    m_statusIcon->hide();
    m_statusText->hide();
    m_statusClose->hide();
    MoveDeviceList(false);
}

void CKavelUtilityDlg::MoveDeviceList(bool statusShown) {
    const QSize size = m_savedListRect.size();
    m_deviceList->setGeometry(
        statusShown ? QRect(kListShownStatusPos, size)
                    : QRect(kListHiddenStatusPos, size + QSize(0, kStatusAreaHeight)));
}

void CKavelUtilityDlg::SetTotalLabel(qsizetype count) {
    m_totalLabel->setText(Format(IDS_TOTAL_DEVICES, {Arg(static_cast<int64_t>(count))}));
}

void CKavelUtilityDlg::OnScanDevice() {
    if (!m_discoveryWorker) {
        const Settings settings = Settings::FromEnvironment();
        DiscoveryOptions options;
        options.localAddresses = m_localAddresses;
        options.key = settings.discoveryKey;
        options.iv = settings.discoveryIv;
        options.port = settings.discoveryPort;
        options.answerLimit = m_answerLimit;
        m_discoveryWorker = std::make_unique<DiscoveryWorker>(m_devices, m_cacheWrites,
                                                              m_discoveryHost, std::move(options));
    }
    ShowScanProgress(true);
    DeviceMap previous = m_devices.TakeAndClear(m_cacheWrites);
    const bool queued = m_discoveryWorker->RequestScan(std::move(previous));
    EnableRunControls(false);
    if (!queued) {
        // No worker will end this scan; end it here rather than leave the window disabled.
        ShowScanProgress(false);
        RefillDeviceList();
    }
}

void CKavelUtilityDlg::ShowScanProgress(bool begin) {
    if (begin) {
        m_scanPercent = 0;
        m_scanProgress->setRange(0, 100);
        m_scanProgress->setValue(0);
        m_scanProgress->show();
        m_scanTimer.start(1000);
        m_scanProgressLabel->setText(Format(IDS_SEARCHING_DEVICES, {Arg(0)}));
        m_scanProgressLabel->show();
        m_totalLabel->hide();
        return;
    }
    m_scanProgress->setValue(100);
    m_scanProgress->hide();
    m_scanTimer.stop();
    m_scanProgressLabel->hide();
    SetTotalLabel(m_devices.With(
        [](const DeviceMap& devices) { return static_cast<qsizetype>(devices.Count()); }));
    m_totalLabel->show();
    EnableRunControls(true);
}

void CKavelUtilityDlg::OnTimer(int timerId) {
    if (timerId != kScanTimerId) return;
    m_scanPercent += 10;
    m_scanProgress->setValue(m_scanPercent);
    m_scanProgressLabel->setText(Format(IDS_SEARCHING_DEVICES, {Arg(m_scanPercent)}));
    if (m_scanPercent >= 100) m_scanTimer.stop();
}

void CKavelUtilityDlg::EnableRunControls(bool enabled) {
    m_scanButton->setEnabled(enabled);
    m_addButton->setEnabled(enabled);
    m_groupAction->setEnabled(enabled);
    m_search->setEnabled(enabled);
    m_deviceList->setEnabled(enabled);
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
    m_scanTimer.stop();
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
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier)) {
        QDialog::keyPressEvent(event);
        return;
    }
    // As in a dialog without a default button: Enter on a push button presses it, anywhere
    // else it closes the window.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled()) {
        button->click();
        return;
    }
    accept();
}

void CKavelUtilityDlg::done(int result) {
    QDialog::done(result);
    StopWorkers();
}

}  // namespace zelvar
