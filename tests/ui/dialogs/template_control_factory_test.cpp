// The one factory behind the main window and every dialog: where controls go, which font they
// get and what Enter does.
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include "res/DialogTemplate.h"
#include "res/dialogs/DialogTemplates.h"
#include "ui/widgets/ControlIds.h"
#include "ui/widgets/DialogUnits.h"
#include "ui/widgets/TemplateControlFactory.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

class TemplateControlFactoryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyControlAtItsPlaceWithItsId_data() {
        // An index into the test's array of templates, so the rows here and the entries there have
        // to keep the same order: 4 is "Delete Device" in both.
        QTest::addColumn<int>("which");
        QTest::newRow("main window") << 0;
        QTest::newRow("Add Device") << 1;
        QTest::newRow("Device Information") << 2;
        QTest::newRow("failed devices") << 3;
        QTest::newRow("Delete Device") << 4;
        QTest::newRow("Add Tags") << 5;
    }

    void everyControlAtItsPlaceWithItsId() {
        QFETCH(int, which);
        const DialogTemplate* const templates[] = {
            &MainWindowTemplate(),     &AddDeviceTemplate(),    &DeviceInfoTemplate(),
            &FailDeviceListTemplate(), &DeleteDeviceTemplate(), &AddTagsTemplate()};
        const DialogTemplate* dialogTemplate = templates[which];
        QWidget window;
        // The controls become children of the window, which is how they are found below and why
        // nothing here deletes them. The returned list holds the tab stops alone.
        const std::vector<QWidget*> tabStops =
            TemplateControlFactory::CreateAll(*dialogTemplate, window);
        size_t expectedTabStops = 0;
        QSet<QString> names;
        for (const ControlTemplate& control : dialogTemplate->controls) {
            // Counted before controls without an id are skipped, because such a control can be a
            // tab stop too.
            if (control.style & kTabStop) ++expectedTabStops;
            if (control.id == -1) continue;
            QWidget* widget = FindControl(&window, control.id);
            QVERIFY2(widget, qPrintable(QString::number(control.id)));
            // Every control with an id has a readable name of its own in its window.
            QVERIFY2(!widget->objectName().isEmpty(), qPrintable(QString::number(control.id)));
            QVERIFY2(!names.contains(widget->objectName()), qPrintable(widget->objectName()));
            names.insert(widget->objectName());
            // findChild returns the first match among all descendants, so this also catches a name
            // shared with a control without an id, which the set of names never sees.
            QCOMPARE(window.findChild<QWidget*>(widget->objectName()), widget);
            QCOMPARE(widget->pos(), ControlRect(control).topLeft());
            // A combo box is checked for its position only; its height or width may differ from
            // the template's rectangle.
            if (control.kind != ControlKind::ComboBox)
                QCOMPARE(widget->size(), ControlRect(control).size());
        }
        QCOMPARE(tabStops.size(), expectedTabStops);
    }

    // One font rule for all windows: the template's size, its face only where installed.
    void oneFontRule() {
        for (const DialogTemplate* dialogTemplate : {&MainWindowTemplate(), &AddDeviceTemplate()}) {
            const QFont font = TemplateControlFactory::Font(*dialogTemplate);
            QCOMPARE(font.pointSize(), dialogTemplate->fontPoints);
        }
        // Each font has its own template's size, so this equality also requires both templates to
        // ask for the same number of points.
        QCOMPARE(TemplateControlFactory::Font(MainWindowTemplate()),
                 TemplateControlFactory::Font(AddDeviceTemplate()));
    }

    // `handled` is what HandleEnter returns; `clicks` and `oks` tell which way the key went. The
    // disabled button is the case to watch: Enter is used up (true) with 0 clicks and 0 oks, so it
    // must not fall through to the OK action.
    void enterKeyRule_data() {
        QTest::addColumn<QString>("focus");  // "button", "disabled button" or "edit"
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<int>("oks");
        QTest::newRow("enabled button")
            << u"button"_s << int(Qt::Key_Return) << 0 << true << 1 << 0;
        // Qt reports the keypad's Enter with KeypadModifier set, so the rule can't simply ask for
        // no modifiers, although Shift does make it decline the key.
        QTest::newRow("keypad Enter on button")
            << u"button"_s << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true << 1 << 0;
        QTest::newRow("disabled button")
            << u"disabled button"_s << int(Qt::Key_Return) << 0 << true << 0 << 0;
        QTest::newRow("edit") << u"edit"_s << int(Qt::Key_Return) << 0 << true << 0 << 1;
        QTest::newRow("shift+Enter")
            << u"edit"_s << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false << 0 << 0;
        QTest::newRow("another key") << u"button"_s << int(Qt::Key_Space) << 0 << false << 0 << 0;
    }

    void enterKeyRule() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, handled);
        QFETCH(int, clicks);
        QFETCH(int, oks);
        QWidget window;
        auto* button = new QPushButton(u"Yes"_s, &window);
        auto* edit = new QLineEdit(&window);
        edit->move(0, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget* target = focus == u"edit"_s ? static_cast<QWidget*>(edit) : button;
        // The button is still enabled here, since a disabled widget does not take the focus. The
        // attribute is set directly afterwards because setEnabled(false) would also move the focus
        // away.
        target->setFocus();
        // Asks the window for its focus widget, not the application, so the test does not depend
        // on the window being the active one.
        QTRY_COMPARE(window.focusWidget(), target);
        // A disabled control can hold the focus only for a moment; the rule must hold then too.
        if (focus == u"disabled button"_s) button->setAttribute(Qt::WA_Disabled, true);
        QSignalSpy clicked(button, &QPushButton::clicked);
        int okCount = 0;
        // The event goes straight to HandleEnter and is never sent to a widget, so the counts come
        // from the rule alone and not from the button's or the edit's own key handling.
        QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(TemplateControlFactory::HandleEnter(window, event, [&okCount] { ++okCount; }),
                 handled);
        QCOMPARE(clicked.count(), clicks);
        QCOMPARE(okCount, oks);
    }
};

}  // namespace zelvar::test

QTEST_MAIN(zelvar::test::TemplateControlFactoryTest)
#include "template_control_factory_test.moc"
