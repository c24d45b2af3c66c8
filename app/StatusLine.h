#pragma once

#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>

class QLabel;
class QWidget;

namespace zelvar {

class CCheckListCtrl;
class PictureButton;

// The one-line message area between the command row and the device list: icon, text, close
// button and the two links, over controls the main window created from its template. While it is
// hidden the device list moves up over its place and grows by the same amount. Its texts come
// from its callers. UI thread only.
class StatusLine : public QObject {
    Q_OBJECT
public:
    // Client positions of the device list while the area is hidden and shown.
    static constexpr QPoint kListHiddenPos{14, 65};
    static constexpr QPoint kListShownPos{14, 125};
    static constexpr int kAreaHeight = 60;

    // Finds its controls in `window` by id.
    explicit StatusLine(QWidget& window);

    // Control set-up: close button picture, the start icon, link texts, links hidden.
    void SetUp();
    // Takes the list's current size as its shown-state size and hides the area.
    void Start();

    void SetStatusIcon(int pngId);
    // Shows the text, cut after its last whole word that fits (with "…") when it is wider than
    // the line; the tooltip then holds it whole, or `whole` when given (a longer form).
    void ShowStatusMessage(const QString& text, const QString& whole = {});
    // The first of the forms (longest first) that fits the line whole, else the last one cut as
    // above; the tooltip holds `whole`.
    void ShowFirstThatFits(const QStringList& forms, const QString& whole);
    void SetStatusCloseEnabled(bool enabled);
    void SetStatusLinksVisible(bool visible);
    void HideStatusLine();

    // The list's size with the area shown.
    QSize ListSize() const { return m_listSize; }

Q_SIGNALS:
    void TryAgainClicked();
    void ViewDetailClicked();

private:
    void MoveDeviceList(bool shown);

    QLabel* m_icon;
    QLabel* m_text;
    PictureButton* m_close;
    QLabel* m_viewDetail;
    QLabel* m_tryAgain;
    CCheckListCtrl* m_list;
    QSize m_listSize;
};

}  // namespace zelvar
