/*
 * Shows and hides the message area by moving the device list, which is raised above the status
 * controls. Start must run before a message is shown or hidden, since each move of the list is
 * worked out from the size it stores. ShowFirstThatFits only picks a text and leaves the cutting
 * and showing to ShowStatusMessage. The two links pass their clicks on as signals.
 */
#include "app/StatusLine.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>
#include <QTextDocument>

#include "res/ResourceIds.h"
#include "res/StringTable.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/ControlIds.h"
#include "ui/widgets/PictureButton.h"
#include "ui/widgets/PngImage.h"

namespace zelvar {

namespace {

// "<a>text</a>" of the string table as a link QLabel can click: the anchor needs a target.
QString LinkText(int stringId, int controlId) {
    // The id in the target is not read back: the click signals take no argument, so Qt drops it.
    QString text = QString::fromStdU16String(LoadResString(stringId));
    text.replace(QStringLiteral("<a>"), QStringLiteral("<a href=\"%1\">").arg(controlId));
    return text;
}

}  // namespace

StatusLine::StatusLine(QWidget& window)
    : QObject(&window),
      m_icon(FindControl<QLabel>(&window, IDC_STATUS_ICON)),
      m_text(FindControl<QLabel>(&window, IDC_STATUS_TEXT)),
      m_close(FindControl<PictureButton>(&window, IDC_STATUS_CLOSE)),
      m_viewDetail(FindControl<QLabel>(&window, IDC_VIEW_DETAIL_LINK)),
      m_tryAgain(FindControl<QLabel>(&window, IDC_TRY_AGAIN_LINK)),
      m_list(FindControl<CCheckListCtrl>(&window, IDC_DEVICE_LIST)) {
    connect(m_close, &PictureButton::clicked, this, &StatusLine::HideStatusLine);
    connect(m_tryAgain, &QLabel::linkActivated, this, &StatusLine::TryAgainClicked);
    connect(m_viewDetail, &QLabel::linkActivated, this, &StatusLine::ViewDetailClicked);
    // The list lies above the status controls, so it covers them while the area is hidden.
    m_list->raise();
}

void StatusLine::SetUp() {
    SetPngImage(*m_close, IDB_STATUS_CLOSE);
    m_close->setText(QString());
    m_close->SetFlatStyle(true);
    m_icon->setText(QString());
    SetStatusIcon(IDB_STATUS_INFO);
    m_text->setText(QString());
    m_viewDetail->setText(LinkText(IDS_VIEW_DETAIL_LINK, IDC_VIEW_DETAIL_LINK));
    m_tryAgain->setText(LinkText(IDS_TRY_AGAIN_LINK, IDC_TRY_AGAIN_LINK));
    SetStatusLinksVisible(false);
}

void StatusLine::Start() {
    // The list must have its shown size here. A second call while the area is hidden would store
    // the enlarged size, and the list would grow by another 60.
    m_listSize = m_list->size();
    HideStatusLine();
}

void StatusLine::SetStatusIcon(int pngId) {
    QImage image;
    // A picture that fails to load leaves the earlier icon in place.
    if (!LoadPngBitmap(pngId, image)) return;
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setPixmap(QPixmap::fromImage(image));
}

void StatusLine::ShowStatusMessage(const QString& text, const QString& whole) {
    const QFontMetrics metrics(m_text->font());
    const int room = m_text->contentsRect().width();
    QString shown = text;
    if (metrics.horizontalAdvance(shown) > room) {
        const QString more = QStringLiteral("\u2026");
        qsizetype cut = shown.size();
        // Each turn goes back to the space before: "Power off failed" is tried at 16, 9 and 5
        // characters. Inside the loop cut is above 0, so the search never starts at -1, which Qt
        // takes as the last character.
        while (cut > 0 && metrics.horizontalAdvance(shown.left(cut) + more) > room) {
            cut = shown.lastIndexOf(QLatin1Char(' '), cut - 1);
        }
        // With no usable space left, cut is 0 or -1 and the text is cut inside a word instead.
        shown = cut > 0 ? shown.left(cut) + more : metrics.elidedText(text, Qt::ElideRight, room);
    }
    m_text->setText(shown);
    // Device text may look like markup: the tooltip shows it as plain text.
    const QString tip = !whole.isEmpty() ? whole : (shown != text ? text : QString());
    // An empty tip removes the one left by the message before.
    m_text->setToolTip(tip.isEmpty() ? tip : Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal));
    m_icon->show();
    m_text->show();
    m_close->show();
    MoveDeviceList(true);
}

void StatusLine::ShowFirstThatFits(const QStringList& forms, const QString& whole) {
    const QFontMetrics metrics(m_text->font());
    const int room = m_text->contentsRect().width();
    for (const QString& form : forms) {
        if (metrics.horizontalAdvance(form) <= room) {
            ShowStatusMessage(form, whole);
            return;
        }
    }
    // Without any forms, the whole text itself is shown, cut if needed.
    ShowStatusMessage(forms.isEmpty() ? whole : forms.last(), whole);
}

void StatusLine::SetStatusCloseEnabled(bool enabled) { m_close->setEnabled(enabled); }

void StatusLine::SetStatusLinksVisible(bool visible) {
    m_viewDetail->setVisible(visible);
    m_tryAgain->setVisible(visible);
}

void StatusLine::HideStatusLine() {
    m_icon->hide();
    m_text->hide();
    m_close->hide();
    MoveDeviceList(false);
}

// The bottom edge stays put: a list 300 high when shown ends at 125 + 300 = 425, and when hidden
// at 65 + 360 = 425.
void StatusLine::MoveDeviceList(bool shown) {
    m_list->setGeometry(shown ? QRect(kListShownPos, m_listSize)
                              : QRect(kListHiddenPos, m_listSize + QSize(0, kAreaHeight)));
}

}  // namespace zelvar
