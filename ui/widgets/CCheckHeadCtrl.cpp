/*
 * Draws a check box picture in the first header section and turns clicks there into a check-all
 * signal. The current image index is the whole state: SetImage changes it and repaints,
 * initStyleOptionForIndex reads it while painting, and OnItemClick flips it.
 */
#include "ui/widgets/CCheckHeadCtrl.h"

#include <QBitmap>
#include <QImage>
#include <QStyleOptionHeader>

#include "ui/widgets/PngImage.h"

namespace zelvar {

CCheckHeadCtrl::CCheckHeadCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    // A plain QHeaderView is not clickable by default and would not emit sectionClicked.
    setSectionsClickable(true);
    setHighlightSections(false);
    connect(this, &QHeaderView::sectionClicked, this, &CCheckHeadCtrl::OnItemClick);
}

bool CCheckHeadCtrl::LoadImages() {
    const QImage strip(PictureResourcePath(kHeaderBitmapId, u"bmp"));
    // Three 16-pixel images side by side need 48 x 16; they are cut at x = 0, 16 and 32.
    if (strip.isNull() || strip.width() < 48 || strip.height() < 16) return false;
    for (int i = 0; i < 3; ++i) {
        QPixmap image = QPixmap::fromImage(strip.copy(i * 16, 0, 16, 16));
        image.setMask(image.createMaskFromColor(QColor(255, 0, 255), Qt::MaskInColor));
        m_images[static_cast<size_t>(i)] = image;
    }
    return true;
}

void CCheckHeadCtrl::SetImage(int image) {
    if (image == m_image) return;
    m_image = image;
    updateSection(0);
}

void CCheckHeadCtrl::initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const {
    QHeaderView::initStyleOptionForIndex(option, logicalIndex);
    // The index test covers -1, and the null test below covers images that were not loaded; both
    // leave the title without a picture.
    if (logicalIndex == 0 && m_image >= 0 && m_image < static_cast<int>(m_images.size())) {
        const QPixmap& image = m_images[static_cast<size_t>(m_image)];
        if (!image.isNull()) {
            option->icon = QIcon(image);
            option->iconAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        }
    }
}

void CCheckHeadCtrl::OnItemClick(int logicalIndex) {
    if (logicalIndex != 0 || m_image < 0) return;
    // Only the empty box turns ticked: 1 gives 2, while 2 and also 0 give 1.
    const int next = m_image == kImageUnchecked ? kImageChecked : kImageUnchecked;
    // The state changes before the signal, so a receiver that calls IsChecked sees the new value.
    // SetImage itself emits nothing, so setting the box from code does not check all rows.
    SetImage(next);
    Q_EMIT CheckAllClicked(next == kImageChecked);
}

}  // namespace zelvar
