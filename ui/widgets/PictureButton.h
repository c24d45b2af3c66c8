#pragma once

#include <QPixmap>
#include <QPushButton>

namespace zelvar {

// A push button with a picture to the left of its caption. Raised buttons always draw their
// border; flat ones draw only the picture and caption until the mouse is over them. The style
// draws the disabled look (greyed picture and caption). UI thread only.
class PictureButton : public QPushButton {
    Q_OBJECT
public:
    explicit PictureButton(QWidget* parent = nullptr);

    // The button keeps its own copy; a null pixmap removes the picture.
    void SetPicture(const QPixmap& picture);
    bool HasPicture() const { return !icon().isNull(); }
    void SetFlatStyle(bool flat);
    bool IsFlatStyle() const { return m_flat; }
    // Whether the border is drawn right now (always for raised buttons).
    bool DrawsBorder() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_flat = false;
    bool m_hover = false;
};

}  // namespace zelvar
