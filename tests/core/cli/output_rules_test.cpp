// The command line's rules for outside text: what a terminal gets, what a spreadsheet gets, and
// which device fields are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/FormulaGuard.h"
#include "cli/InputRules.h"
#include "cli/TerminalText.h"
#include "common/Utf.h"

namespace zelvar::test {
namespace {

using cli::CutToWidth;
using cli::DisplayWidth;
using cli::GuardFormula;
using cli::InertText;
using cli::UnguardFormula;

TEST(TerminalText, ControlsAndReorderingMarksBecomeVisibleEscapes) {
    // Some literals are split because a hex escape takes every hex digit that follows: "\x9b31m"
    // in one piece would swallow the 31. The text with a NUL needs its explicit length of 3, or it
    // would end at "a".
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"SN0042", "SN0042"},
        {"a\\b", "a\\b"},  // a backslash stays, so serials can be copied
        {"\x1b[2J", "\\x1B[2J"},
        {"\x1b]0;t\x07", "\\x1B]0;t\\x07"},
        {"a\nzelvar: x", "a\\x0Azelvar: x"},
        {"\r\t\x7f", "\\x0D\\x09\\x7F"},
        {"\xc2\x9b"
         "31m",
         "\\x9B31m"},  // C1 CSI
        {"M\xe2\x80\xae"
         "gnp",
         "M\\u202Egnp"},                                   // right-to-left override
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},  // isolates
        {"\xe2\x80\x8f", "\\u200F"},
        {"\xff\xc3", "\\xFF\\xC3"},  // not UTF-8
        {"B\xc3\xbcro \xe6\xbc\xa2 \xe2\x80\xa6", "B\xc3\xbcro \xe6\xbc\xa2 \xe2\x80\xa6"},
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InertText(std::string_view(c.in)), c.out) << c.in;
        // This holds only because backslashes pass through unchanged; doubling them would make a
        // second pass alter the first one's escapes.
        EXPECT_EQ(InertText(c.out), c.out) << "escapes are inert themselves";
    }
}

// A limit of 0 means no limit. The ellipsis counts towards the limit, so "abcdef" cut to 5 keeps
// four characters, and "ab" cut to 1 is the ellipsis alone.
TEST(TerminalText, CuttingCountsCharactersAndMarksTheCut) {
    const struct {
        std::string in;
        std::size_t limit;
        std::string out;
    } cases[] = {
        {"abcdef", 0, "abcdef"},
        {"abcdef", 6, "abcdef"},
        {"abcdef", 5, "abcd\xe2\x80\xa6"},
        {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xe2\x80\xa6"},  // never inside a character
        {"ab", 1, "\xe2\x80\xa6"},
    };
    for (const auto& c : cases) {
        const std::string cut = CutToWidth(c.in, c.limit);
        EXPECT_EQ(cut, c.out) << c.in << " " << c.limit;
        // A limit of 0 returns the text whole, so its width may exceed the limit.
        if (c.limit > 0) {
            EXPECT_LE(DisplayWidth(cut), c.limit);
        }
    }
}

// A quote is added when a formula character comes first or follows only leading quotes. That
// second half is what makes the round trip exact: "'=x" has to go out as "''=x", since left alone
// it would come back as "=x". "'x" needs no guard, because removal also looks for a formula
// character after the quotes.
TEST(FormulaGuard, GuardsWhatASpreadsheetRunsAndComesBackExactly) {
    const struct {
        std::u16string value;
        std::u16string exported;
    } cases[] = {
        {u"=1+1", u"'=1+1"}, {u"+1", u"'+1"},   {u"-1", u"'-1"},        {u"@A1", u"'@A1"},
        {u"\tx", u"'\tx"},   {u"\rx", u"'\rx"}, {u"'=x", u"''=x"},      {u"''-x", u"'''-x"},
        {u"x=1", u"x=1"},    {u"'x", u"'x"},    {u"'", u"'"},           {u"", u""},
        {u" =1", u" =1"},    {u"''", u"''"},    {u"\u00b1", u"\u00b1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GuardFormula(c.value), c.exported) << ToUtf8(c.value);
        EXPECT_EQ(UnguardFormula(GuardFormula(c.value)), c.value) << ToUtf8(c.value);
    }
    // A file from elsewhere: one "'" before a formula character goes, nothing else changes.
    EXPECT_EQ(UnguardFormula(u"'=x"), u"=x");
    EXPECT_EQ(UnguardFormula(u"=x"), u"=x");
    EXPECT_EQ(UnguardFormula(u"'x"), u"'x");
}

TEST(InputRules, RefuseWhatNoDeviceHasAndNameTheField) {
    EXPECT_EQ(cli::SerialProblem(u"SN0042"), "");
    EXPECT_EQ(cli::SerialProblem(std::u16string(cli::kSerialLengthLimit, u's')), "");
    for (const std::u16string& sn :
         {std::u16string(), std::u16string(u"a\0b", 3), std::u16string(u" a"),
          std::u16string(u"a\t"), std::u16string(u"\u00a0a"), std::u16string(u"a\n"),
          std::u16string(cli::kSerialLengthLimit + 1, u's')}) {
        EXPECT_NE(cli::SerialProblem(sn).find("serial"), std::string::npos) << ToUtf8(sn);
    }
    // Addresses from 240 up are accepted, except the broadcast address; the refused block in the
    // second list is multicast, 224 to 239, tried at both ends and inside.
    for (const char16_t* ip : {u"10.0.0.1", u"223.255.255.255", u"240.0.0.1", u"127.0.0.1"}) {
        EXPECT_EQ(cli::DeviceAddressProblem(ip), "") << ToUtf8(ip);
    }
    for (const char16_t* ip : {u"0.0.0.0", u"255.255.255.255", u"224.0.0.0", u"239.255.255.255",
                               u"230.1.2.3", u"10.0.0.300", u"", u"10.0.0.1 "}) {
        EXPECT_NE(cli::DeviceAddressProblem(ip).find("address"), std::string::npos) << ToUtf8(ip);
    }
    // The limit of 150 leaves out a closing ";": 150 letters and a ";" make 151 characters and
    // pass, while 151 letters do not.
    EXPECT_EQ(cli::TagTextProblem(std::u16string(150, u't')), "");
    EXPECT_EQ(cli::TagTextProblem(std::u16string(150, u't') + u";"), "");
    EXPECT_NE(cli::TagTextProblem(std::u16string(151, u't')).find("tag"), std::string::npos);
    EXPECT_NE(cli::TagTextProblem(std::u16string(u"a\0;", 3)).find("tag"), std::string::npos);
}

}  // namespace
}  // namespace zelvar::test
