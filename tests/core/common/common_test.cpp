/*
 * Checks the shared helpers that the rest of the program builds on: text formatting and the string
 * table, UTF conversion, local time, the reset event, settings and the log. Most tests run a table
 * of inputs with their exact expected results. Two of them change state that belongs to the whole
 * process, the environment variables and the installed log sink, and put it back before they end,
 * because later tests in the same run would see it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/LocalTime.h"
#include "common/Log.h"
#include "common/ManualResetEvent.h"
#include "common/Settings.h"
#include "common/TextFormat.h"
#include "common/Utf.h"
#include "res/StringTable.h"

namespace zelvar::test {
namespace {

// The last row passes a text that itself holds "%d": inserted arguments are not scanned again for
// placeholders, so a serial with a percent sign comes out as it is.
TEST(TextFormat, FormatsTableTexts) {
    struct Case {
        int id;
        std::initializer_list<FormatArg> args;
        std::u16string expected;
    };
    // Each row's initializer_list only refers to an array that lives as long as this local table.
    // Copying the rows into a std::vector would leave the lists dangling.
    const Case cases[] = {
        {IDS_SEARCHING_DEVICES, {int64_t{40}}, u"Searching Devices(40%)"},
        {IDS_TOTAL_DEVICES, {int64_t{0}}, u"Total 0 Devices"},
        {IDS_PROGRESS_MANY,
         {u"Powering OFF", int64_t{3}, int64_t{1}, int64_t{3}},
         u"Powering OFF the 3 selected devices(1/3)..."},
        {IDS_RESULT_ONE_OK, {u"A1", u" OFF"}, u"A1 have been power OFF."},
        {IDS_DEVICE_ADDED, {u"SN'%d"}, u"SN'%d has been added."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatText(LoadResString(c.id), c.args), c.expected) << c.id;
    }
}

// A placeholder without an argument yields nothing, and an argument is written by its own type
// whichever of %s and %d asks for it. Whatever is not exactly one of these two, such as %5d or a
// final percent sign, is copied through.
TEST(TextFormat, OddInputsAreHarmless) {
    EXPECT_EQ(FormatText(u"%s and %d", {}), u" and ");
    EXPECT_EQ(FormatText(u"%d", {u"text"}), u"text");
    EXPECT_EQ(FormatText(u"%s", {int64_t{-7}}), u"-7");
    EXPECT_EQ(FormatText(u"100%", {}), u"100%");
    EXPECT_EQ(FormatText(u"%x %5d", {int64_t{1}}), u"%x %5d");
}

// The texts must match the table letter for letter, spelling included. An id without a text gives
// an empty string rather than an error.
TEST(StringTable, HoldsTheGivenTextsOnly) {
    EXPECT_EQ(LoadResString(IDS_DELETE_QUESTION), u"Are you sure you want to delete the deivces?");
    EXPECT_EQ(LoadResString(IDS_UPDATE_QUESTION), u"Are you sure you want to update the deivce?");
    EXPECT_TRUE(LoadResString(130).empty());
    EXPECT_TRUE(LoadResString(179).empty());
}

TEST(Utf, RoundTripsAndReplacesBadInput) {
    const std::u16string text = u"Zürich 本機 \U0001F600 O'Brien";
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    EXPECT_EQ(ToUtf8(u"plain ASCII"), "plain ASCII");
    EXPECT_EQ(FromUtf8("a\xff"
                       "b"),
              u"a\uFFFDb");
    EXPECT_EQ(FromUtf8("\xe2\x82"), u"\uFFFD");        // one per broken sequence
    EXPECT_EQ(FromUtf8("\xc0\xaf"), u"\uFFFD\uFFFD");  // overlong
    // A lone surrogate has no UTF-8 form, so it is encoded as U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

// The three functions are held to the same borders of UTF-8. The length concerns only the first
// sequence, so "ok\xFF" gives 1 although the whole is not well formed. The decoder writes one
// U+FFFD for a possible lead byte together with the continuation bytes after it, as in ED A0 80,
// but a byte that can never lead, such as C1 or F5, is replaced alone and the byte after it again.
TEST(Utf, ValidatorAndDecoderAgreeAtTheEdges) {
    struct Case {
        std::string bytes;
        std::size_t firstLength;  // of the well-formed sequence it starts with, 0 for none
        bool wellFormed;
        std::u16string decoded;
    };
    // Two rows guard against shortcuts: the empty text is well formed although its length is 0,
    // and a U+FFFD in the decoded text does not prove bad input, as it may have been written so.
    const std::vector<Case> cases = {
        {"", 0, true, u""},
        {"A", 1, true, u"A"},
        {"\xC2\x80", 2, true, u"\u0080"},
        {"\xEF\xBF\xBD", 3, true, u"\uFFFD"},  // a replacement character that was written so
        {"\xF4\x8F\xBF\xBF", 4, true, u"\U0010FFFF"},
        {"ok\xFF", 1, false, u"ok\uFFFD"},
        {"\x80", 0, false, u"\uFFFD"},
        {"\xC1\xBF", 0, false, u"\uFFFD\uFFFD"},    // overlong, bad lead byte
        {"\xE0\x9F\xBF", 0, false, u"\uFFFD"},      // overlong U+07FF
        {"\xED\xA0\x80", 0, false, u"\uFFFD"},      // surrogate
        {"\xF4\x90\x80\x80", 0, false, u"\uFFFD"},  // above U+10FFFF
        {"\xF5\x80", 0, false, u"\uFFFD\uFFFD"},
        {"\xE2\x82", 0, false, u"\uFFFD"},          // cut off
        {"\xE2(\xA1", 0, false, u"\uFFFD(\uFFFD"},  // bad continuation
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8SequenceLength(c.bytes), c.firstLength) << testing::PrintToString(c.bytes);
        EXPECT_EQ(IsUtf8(c.bytes), c.wellFormed) << testing::PrintToString(c.bytes);
        EXPECT_EQ(FromUtf8(c.bytes), c.decoded) << testing::PrintToString(c.bytes);
        // Well-formed is exactly what decodes and encodes back to the same bytes.
        EXPECT_EQ(IsUtf8(c.bytes), ToUtf8(FromUtf8(c.bytes)) == c.bytes)
            << testing::PrintToString(c.bytes);
    }
}

TEST(LocalTime, FormatsAndParsesBothWays) {
    // The tests run with TZ=UTC.
    EXPECT_EQ(FormatLocalTime(0), u"1970-01-01 00:00:00");
    EXPECT_EQ(FormatLocalTime(1700000000), u"2023-11-14 22:13:20");
    EXPECT_EQ(ParseLocalTime(u"2023-11-14 22:13:20"), 1700000000);
    // Past 2038 the value stays whole.
    EXPECT_EQ(ParseLocalTime(u"2040-01-01 00:00:00"), 2208988800);
    // 2208988800 is above 2147483647, the largest signed 32-bit value, so narrowing in either
    // direction would show here.
    EXPECT_EQ(FormatLocalTime(2208988800), u"2040-01-01 00:00:00");
    // Parsing wants the complete form and nothing after it; a date alone is not taken as midnight.
    EXPECT_EQ(ParseLocalTime(u"2023-11-14"), std::nullopt);
    EXPECT_EQ(ParseLocalTime(u"2023-11-14 22:13:20x"), std::nullopt);
    EXPECT_EQ(ParseLocalTime(u""), std::nullopt);
}

TEST(ManualResetEvent, StaysSetUntilReset) {
    ManualResetEvent event;
    EXPECT_FALSE(event.WaitFor(std::chrono::milliseconds(1)));
    // Wait must return whether Set runs before or after it, so the test needs no particular timing
    // between the threads.
    std::thread setter([&] { event.Set(); });
    event.Wait();
    setter.join();
    // The Wait above did not use the event up: it is still set, and a zero timeout only polls it.
    EXPECT_TRUE(event.WaitFor(std::chrono::milliseconds(0)));
    event.Reset();
    EXPECT_FALSE(event.IsSet());
}

TEST(Settings, DefaultsAndEnvironment) {
    // Variables from the caller's shell would otherwise hide the defaults.
    unsetenv("ZELVAR_DISCOVERY_KEY");
    unsetenv("ZELVAR_DISCOVERY_PORT");
    Settings defaults = Settings::FromEnvironment();
    EXPECT_EQ(defaults.discoveryKey, "K7PX2MWQ9RTL4VHN");
    EXPECT_EQ(defaults.discoveryIv, "Z3CJ8YFE5UGB1SDQ");
    EXPECT_EQ(defaults.discoveryPort, 16888);
    setenv("ZELVAR_DISCOVERY_KEY", "other", 1);
    setenv("ZELVAR_DISCOVERY_PORT", "17000", 1);
    EXPECT_EQ(Settings::FromEnvironment().discoveryKey, "other");
    EXPECT_EQ(Settings::FromEnvironment().discoveryPort, 17000);
    // An unusable port falls back to the default and is not clamped: 65536 is one past the highest
    // port and gives 16888, not 65535.
    for (const char* bad : {"0", "65536", "12x", ""}) {
        setenv("ZELVAR_DISCOVERY_PORT", bad, 1);
        EXPECT_EQ(Settings::FromEnvironment().discoveryPort, 16888) << bad;
    }
    unsetenv("ZELVAR_DISCOVERY_KEY");
    unsetenv("ZELVAR_DISCOVERY_PORT");
}

// Unlike the terminal's escaping, the log doubles a backslash, so a value that already contains
// the characters \x0A cannot be mistaken for an escaped newline.
TEST(Log, FieldsEscapeControlsAndInvalidBytesAndAreCapped) {
    struct Case {
        std::string in;
        std::string expected;
    };
    const Case cases[] = {
        {"G0001", "G0001"},
        {"a\nforged line", "a\\x0Aforged line"},
        {"a\nb\r\x1b[31m", "a\\x0Ab\\x0D\\x1B[31m"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"caf\xC9", "caf\\xC9"},
        {"\xC2\x85", "\\x85"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogField(c.in), c.expected) << c.in;
    }
    // The dots come on top of the limit, so a capped field is three characters longer than
    // kLogFieldLimit.
    const std::string longText(kLogFieldLimit + 50, 'x');
    EXPECT_EQ(LogField(longText), std::string(kLogFieldLimit, 'x') + "...");
    EXPECT_EQ(LogField(std::u16string(u"B\u00FCro")), "B\xC3\xBCro");
}

TEST(Log, WritesOnlyEnabledCategoriesOfTheInstalledSink) {
    struct RecordingSink : LogSink {
        bool Enabled(LogCategory c) const override { return c != LogCategory::Cache; }
        void Write(LogCategory c, std::string_view line) override {
            lines.emplace_back(c, std::string(line));
        }
        std::vector<std::pair<LogCategory, std::string>> lines;
    } sink;
    EXPECT_FALSE(LogEnabled(LogCategory::Power));
    WriteLog(LogCategory::Power, "dropped: no sink");
    InstallLogSink(&sink);
    EXPECT_TRUE(LogEnabled(LogCategory::Power));
    EXPECT_FALSE(LogEnabled(LogCategory::Cache));
    WriteLog(LogCategory::Power, "kept");
    WriteLog(LogCategory::Cache, "dropped: off");
    // The sink is a local object, so it must be removed before the test returns. Doing it ahead of
    // the ASSERT below matters, as a failing ASSERT leaves the function at once.
    InstallLogSink(nullptr);
    WriteLog(LogCategory::Discovery, "dropped: removed");
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].first, LogCategory::Power);
    EXPECT_EQ(sink.lines[0].second, "kept");
}

}  // namespace
}  // namespace zelvar::test
