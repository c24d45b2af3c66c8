/*
 * Checks how a text is broken into lines that fit a label, measured in the label's own font.
 * Labels are sized from sample text and not from fixed pixel numbers, so the expected breaks hold
 * for whatever font is installed. WrapTextToWidth returns a single string with LF CR between the
 * lines, and SetWrappedText then puts that string on the label. Texts with blanks are compared
 * with written-out results, while a long run without blanks is checked line by line against the
 * font metrics.
 */
#include <QFontMetrics>
#include <QLabel>
#include <QTest>

#include "ui/dialogs/WrapTextToWidth.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

namespace {

// A label as wide as `widthText` measures in its font, plus `extra` pixels.
std::unique_ptr<QLabel> LabelFitting(const QString& widthText, int extra, int pointSize = 0) {
    auto label = std::make_unique<QLabel>();
    // 0 keeps the default font. A given size has to be set before the text is measured, or the
    // width would belong to another font.
    if (pointSize > 0) {
        QFont font = label->font();
        font.setPointSize(pointSize);
        label->setFont(font);
    }
    const int width = QFontMetrics(label->font()).horizontalAdvance(widthText) + extra;
    // An empty sample with no extra pixels would give a width of 0; the label is kept at least one
    // pixel wide.
    label->resize(std::max(width, 1), 40);
    return label;
}

}  // namespace

class WrapTextToWidthTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void examples_data();
    void examples();
    void runWithoutBlanksBreaksWhereTheNextCharacterWouldNotFit_data();
    void runWithoutBlanksBreaksWhereTheNextCharacterWouldNotFit();
    void labelShowsTheLinesWithoutCarriageReturns();
};

// The label is as wide as `widthText` plus `extra` pixels; "|" in `expected` stands for LF CR.
void WrapTextToWidthTest::examples_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("widthText");
    QTest::addColumn<int>("extra");
    QTest::addColumn<QString>("expected");
    QTest::newRow("fits exactly: one line, no separator")
        << u"alpha beta gamma"_s << u"alpha beta gamma"_s << 0 << u"alpha beta gamma"_s;
    QTest::newRow("empty text") << QString() << u"abc"_s << 0 << QString();
    QTest::newRow("breaks at the last blank that fits, dropping it")
        << u"alpha beta gamma"_s << u"alpha beta ga"_s << 0 << u"alpha beta|gamma"_s;
    QTest::newRow("a line that ends in a blank keeps it")
        << u"alpha beta gamma"_s << u"alpha beta "_s << 0 << u"alpha beta |gamma"_s;
    // The line is cut where the next character (here the blank) no longer fits; it does not
    // end in a blank, so it is shortened to its last blank.
    QTest::newRow("a fitting line that ends a word still breaks at its last blank")
        << u"aaaa aaaa aaaa"_s << u"aaaa aaaa"_s << 0 << u"aaaa|aaaa aaaa"_s;
    // The first 11 characters "aaaa aaaa a" fit, and the line goes back to its last blank, giving
    // "aaaa aaaa". The remaining 14 characters break the same way, and the last "aaaa" fits whole.
    QTest::newRow("several lines")
        << u"aaaa aaaa aaaa aaaa aaaa"_s << u"aaaa aaaa a"_s << 0 << u"aaaa aaaa|aaaa aaaa|aaaa"_s;
    // The label is 1 pixel wide, so nothing fits, yet a line still takes one character; otherwise
    // the text would never be used up.
    QTest::newRow("first character wider than the control: one character per line")
        << u"abc"_s << QString() << 1 << u"a|b|c"_s;
    // The emoji is two UTF-16 units, so "one character" has to mean two units here.
    QTest::newRow("a surrogate pair is never split")
        << u"a\U0001F600b"_s << QString() << 1 << u"a|\U0001F600|b"_s;
}

void WrapTextToWidthTest::examples() {
    QFETCH(QString, text);
    QFETCH(QString, widthText);
    QFETCH(int, extra);
    QFETCH(QString, expected);
    const auto label = LabelFitting(widthText, extra);
    // replace() changes the string in place, so it works on a copy.
    QCOMPARE(WrapTextToWidth(text, label.get()), QString(expected).replace(u'|', u"\n\r"_s));
}

void WrapTextToWidthTest::runWithoutBlanksBreaksWhereTheNextCharacterWouldNotFit_data() {
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<int>("fittingCharacters");  // the label is as wide as this many characters
    QTest::addColumn<int>("extra");              // plus this many pixels
    QTest::newRow("default font") << 0 << 10 << 0;
    QTest::newRow("large font") << 24 << 10 << 0;
    // One pixel is too little for another character, so the first line still has 10.
    QTest::newRow("one pixel more") << 0 << 10 << 1;
    QTest::newRow("narrow") << 0 << 3 << 0;
}

void WrapTextToWidthTest::runWithoutBlanksBreaksWhereTheNextCharacterWouldNotFit() {
    QFETCH(int, pointSize);
    QFETCH(int, fittingCharacters);
    QFETCH(int, extra);
    QString tags;
    for (int i = 0; i < 12; ++i) {
        // arg() fills both places, giving "lab0;rack0;lab1;rack1;" and so on with no blank to
        // break at. The first 10 characters are "lab0;rack0".
        tags += u"lab%1;rack%1;"_s.arg(i);
    }
    const auto label = LabelFitting(tags.left(fittingCharacters), extra, pointSize);
    const QFontMetrics metrics(label->font());
    const QStringList lines = WrapTextToWidth(tags, label.get()).split(u"\n\r"_s);
    QVERIFY(lines.size() > 1);
    QCOMPARE(lines.first(), tags.left(fittingCharacters));
    // Without blanks nothing may be dropped at a break, so the joined lines give back the whole
    // text.
    QCOMPARE(lines.join(QString()), tags);
    qsizetype consumed = 0;
    for (const QString& line : lines) {
        consumed += line.size();
        QVERIFY2(metrics.horizontalAdvance(line) <= label->width(), qPrintable(line));
        // `consumed` is now the index of the next line's first character. Adding that character
        // has to overflow the label, which shows that the line was not broken too early; the last
        // line has no next character.
        if (consumed < tags.size()) {
            QVERIFY2(metrics.horizontalAdvance(line + tags.at(consumed)) > label->width(),
                     qPrintable(line));
        }
    }
}

void WrapTextToWidthTest::labelShowsTheLinesWithoutCarriageReturns() {
    const auto label = LabelFitting(u"aaaa aaaa a"_s, 0);
    const QString wrapped = WrapTextToWidth(u"aaaa aaaa aaaa"_s, label.get());
    QCOMPARE(wrapped, u"aaaa aaaa\n\raaaa"_s);
    SetWrappedText(label.get(), wrapped);
    QCOMPARE(label->text(), u"aaaa aaaa\naaaa"_s);
}

}  // namespace zelvar::test

QTEST_MAIN(zelvar::test::WrapTextToWidthTest)
#include "wrap_text_to_width_test.moc"
