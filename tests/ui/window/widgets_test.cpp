/*
 * Checks the picture resources and the two custom widgets, CSymbolEdit and PictureButton, mostly
 * by looking at pixels. The picture tests load a resource by its number and examine size,
 * transparency and colour. The widget tests show a real widget, drive it with focus changes,
 * clicks or hand-made events, and compare its state and its grabbed image before and after. The
 * test functions share no state, since each builds its own objects, so they can run in any order
 * or alone.
 */
#include <QIcon>
#include <QImageReader>
#include <QSignalSpy>
#include <QTest>

#include "ui/widgets/CSymbolEdit.h"
#include "ui/widgets/PictureButton.h"
#include "ui/widgets/PngImage.h"

using namespace zelvar;
using namespace Qt::StringLiterals;

// QtTest runs the private slots as test functions. A slot whose name ends in _data fills the rows
// for the function it is named after.
class WidgetsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pngPictures_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("blackGlyph");
        QTest::newRow("145 info") << 145 << false;
        QTest::newRow("146 close") << 146 << false;
        QTest::newRow("155 success") << 155 << false;
        QTest::newRow("156 failure") << 156 << false;
        QTest::newRow("164 scan glyph") << 164 << true;
        QTest::newRow("165 add glyph") << 165 << true;
    }
    void pngPictures() {
        QFETCH(int, id);
        QFETCH(bool, blackGlyph);
        QImage image;
        QVERIFY(LoadPngBitmap(id, image));
        QCOMPARE(image.size(), QSize(24, 24));
        QVERIFY(image.hasAlphaChannel());
        QCOMPARE(image.format(), QImage::Format_ARGB32);
        // The two counts together rule out a blank picture and a fully covered one: both must be
        // above zero after the loop.
        int transparent = 0;
        int opaque = 0;
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < 24; ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) == 0) {
                    ++transparent;
                    // A fully transparent pixel must have zero colour channels as well. A leftover
                    // such as 0x00FFFFFF, invisible on screen, fails here.
                    QCOMPARE(pixel, QRgb(0));
                } else {
                    ++opaque;
                    // The mask drops the alpha byte, so a half-transparent edge pixel passes as
                    // long as its colour is black: 0x80000000 & 0xFFFFFF is 0.
                    if (blackGlyph) QCOMPARE(pixel & 0xFFFFFFu, QRgb(0));
                }
            }
        }
        QVERIFY(transparent > 0);
        QVERIFY(opaque > 0);
    }

    // A failed load must not touch the caller's image. The size and the fill colour differ from
    // those of a real 24 x 24 picture, so a reset or a partial write to the checked values would
    // show.
    void missingPngLeavesBitmapUntouched() {
        QImage image(3, 3, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(!LoadPngBitmap(999, image));
        QCOMPARE(image.size(), QSize(3, 3));
        QCOMPARE(image.pixel(1, 1), QColor(Qt::red).rgb());
    }

    void headerBitmapAndIcons() {
        const QImage strip(PictureResourcePath(147, u"bmp"));
        // The strip holds three 16 x 16 images side by side, starting at x = 0, 16 and 32.
        QCOMPARE(strip.size(), QSize(48, 16));
        const QRgb magenta = qRgb(255, 0, 255);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) QCOMPARE(strip.pixel(x, y), magenta);  // image 0: empty
        QVERIFY(strip.pixel(16 + 8, 8) != magenta);                             // the box
        QVERIFY(strip.copy(16, 0, 16, 16) != strip.copy(32, 0, 16, 16));        // the tick

        QImageReader mainIcon(PictureResourcePath(128, u"ico"));
        QVERIFY2(mainIcon.canRead(), qPrintable(mainIcon.errorString()));
        QVERIFY(mainIcon.imageCount() >= 3);
        const QImage search(PictureResourcePath(170, u"ico"));
        QCOMPARE(search.size(), QSize(16, 16));
        // The bottom left corner must be transparent, so the icon has a working mask and is not
        // drawn as a filled square.
        QVERIFY(qAlpha(search.pixel(0, 15)) == 0);
    }

    // A raised button draws its border whether hovered or not; a flat one draws it only while the
    // pointer is over it.
    void pictureButtonBorders_data() {
        QTest::addColumn<bool>("flat");
        QTest::addColumn<bool>("borderOutside");
        QTest::addColumn<bool>("borderHovered");
        QTest::newRow("raised") << false << true << true;
        QTest::newRow("flat") << true << false << true;
    }
    void pictureButtonBorders() {
        QFETCH(bool, flat);
        QFETCH(bool, borderOutside);
        QFETCH(bool, borderHovered);
        QWidget window;
        window.resize(200, 80);
        // Declared after its parent, so it is destroyed first and has left the window's children
        // before the window deletes those that remain.
        PictureButton button(&window);
        button.setGeometry(10, 10, 124, 28);
        button.setText(u"Scan Device"_s);
        SetPngImage(button, 164);
        QVERIFY(button.HasPicture());
        button.SetFlatStyle(flat);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(button.DrawsBorder(), borderOutside);
        const QImage outside = button.grab().toImage();
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(15, 15));
        // sendEvent delivers the event before it returns, so the border can be checked on the next
        // line without waiting and without moving the real pointer.
        QApplication::sendEvent(&button, &enter);
        QCOMPARE(button.DrawsBorder(), borderHovered);
        // A flat button's look changes with the border; a raised one's only by the style's hover.
        if (flat) QVERIFY(button.grab().toImage() != outside);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&button, &leave);
        QCOMPARE(button.DrawsBorder(), borderOutside);
    }

    void disabledPictureButtonSendsNoClick() {
        PictureButton button;
        button.resize(124, 28);
        SetPngImage(button, 164);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        const QImage enabledLook = button.grab().toImage();
        QSignalSpy clicks(&button, &QPushButton::clicked);
        button.setEnabled(false);
        // The look must change too, so that the user can see the button is off.
        QVERIFY(button.grab().toImage() != enabledLook);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks.count(), 0);
        button.setEnabled(true);
        // The same click on the enabled button must count. This proves that the zero above came
        // from the disabled state and not from a click that missed the button.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);
    }

    void missingPictureLeavesButtonWithout() {
        PictureButton button;
        SetPngImage(button, 164);
        // The second load fails, and the button must then drop picture 164 instead of keeping the
        // earlier one.
        SetPngImage(button, 999);
        QVERIFY(!button.HasPicture());
    }

    void symbolEditStates() {
        QWidget window;
        CSymbolEdit edit(&window);
        edit.setGeometry(10, 10, 274, 26);
        auto* other = new QLineEdit(&window);
        other->setGeometry(10, 50, 100, 26);
        edit.SetPromptText(u"Search device serial number"_s);
        edit.LoadSymbolIcon();
        // The window drops and restores the symbol on these signals; do the same here.
        connect(&edit, &CSymbolEdit::FocusEntered, &edit, [&edit] { edit.DropSymbolIcon(); });
        connect(&edit, &CSymbolEdit::FocusLeft, &edit, [&edit] {
            if (edit.text().isEmpty()) edit.LoadSymbolIcon();
        });
        window.resize(300, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Moves the focus away from the edit first, because showing the window may have given it
        // the focus, and the symbol and prompt are expected only without it.
        other->setFocus();
        QVERIFY(edit.HasSymbol());
        QVERIFY(edit.ShowsPrompt());
        // The reference for the unfocused, empty look; after a focus round trip the edit must
        // match it pixel for pixel.
        const QImage idle = edit.grab().toImage();

        edit.setFocus();
        QVERIFY(edit.hasFocus());
        QVERIFY(!edit.HasSymbol());
        QVERIFY(!edit.ShowsPrompt());

        other->setFocus();  // left empty: both come back
        QVERIFY(edit.HasSymbol());
        QVERIFY(edit.ShowsPrompt());
        QCOMPARE(edit.grab().toImage(), idle);

        edit.setFocus();
        QTest::keyClicks(&edit, u"ab"_s);
        other->setFocus();  // left with text: no symbol, no prompt
        QVERIFY(!edit.HasSymbol());
        QVERIFY(!edit.ShowsPrompt());
    }
};

QTEST_MAIN(WidgetsTest)
#include "widgets_test.moc"
