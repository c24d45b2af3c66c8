#pragma once

#include <QHeaderView>
#include <QPixmap>
#include <array>

namespace zelvar {

// The header of a CCheckListCtrl. Once it has its images it shows a check box in front of the
// first column's title; a click on that column toggles the box and announces the new state.
// UI thread only.
class CCheckHeadCtrl : public QHeaderView {
    Q_OBJECT
public:
    // Header image indexes (bitmap 147): nothing, the empty box, the ticked box.
    static constexpr int kImageNone = 0;
    static constexpr int kImageUnchecked = 1;
    static constexpr int kImageChecked = 2;

    explicit CCheckHeadCtrl(QWidget* parent = nullptr);

    // Cuts bitmap 147 into its three 16 x 16 images (magenta is transparent). False when the
    // bitmap cannot be read; the header then shows no box.
    bool LoadImages();
    // The image in front of the first column's title; -1 shows none.
    int Image() const { return m_image; }
    void SetImage(int image);
    bool IsChecked() const { return m_image == kImageChecked; }

Q_SIGNALS:
    // The user clicked the first column's header; `checked` is the box's new state.
    void CheckAllClicked(bool checked);

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override;

private:
    void OnItemClick(int logicalIndex);

    std::array<QPixmap, 3> m_images;
    int m_image = -1;
};

}  // namespace zelvar
