// The rules for hand-entered devices that the window and the command line share.
#include <gtest/gtest.h>

#include <string>

#include "common/Utf.h"
#include "devices/DeviceEditRules.h"

namespace zelvar::test {
namespace {

// Blanks around the address are refused, not trimmed. The case with the NUL passes its length of
// 10 explicitly, as the string would otherwise end at the NUL, after the 8 characters of a valid
// address; a check that stops there would accept it.
TEST(DeviceEditRules, AcceptsOnlyStrictDottedDecimalAddresses) {
    const struct {
        std::u16string text;
        bool valid;
    } cases[] = {
        {u"10.0.0.1", true},      {u"255.255.255.255", true},
        {u"0.0.0.0", true},       {u"192.168.1.300", false},
        {u"192.168.1", false},    {u"1.2.3.4.5", false},
        {u"10.0.0.1 ", false},    {u" 10.0.0.1", false},
        {u"localhost", false},    {u"", false},
        {u"::1", false},          {std::u16string(u"10.0.0.1\0x", 10), false},
        {u"\uff11.0.0.1", false},  // a full-width digit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidIpAddress(c.text), c.valid) << ToUtf8(c.text);
    }
}

// The choice is matched without regard to case but otherwise exactly: "V2" gives the blank, while
// "v2 " and the unknown "v3" give an empty agent version, the same as "v1".
TEST(DeviceEditRules, HandAddedDeviceMarksV2WithOneBlank) {
    const struct {
        std::u16string choice;
        std::u16string agentVersion;
    } cases[] = {
        {u"v2", u" "}, {u"V2", u" "}, {u"v1", u""}, {u"v3", u""}, {u"", u""}, {u"v2 ", u""},
    };
    for (const auto& c : cases) {
        const DeviceInfo device = MakeHandAddedDevice(u"SN1", u"10.0.0.1", u"lab;", c.choice);
        EXPECT_EQ(device.agentVersion, c.agentVersion) << ToUtf8(c.choice);
        EXPECT_EQ(device.sn, u"SN1");
        EXPECT_EQ(device.ip, u"10.0.0.1");
        EXPECT_EQ(device.tags, u"lab;");
        // These have no source in a hand entry and must stay empty.
        EXPECT_TRUE(device.manufacturer.empty() && device.model.empty() &&
                    device.lastActivity.empty());
    }
}

// Completing is idempotent: "lab;" stays as it is, so text that has been completed can be passed
// again. Empty text stays empty instead of becoming a lone semicolon.
TEST(DeviceEditRules, TagTextsEndWithTheClosingSemicolon) {
    const struct {
        std::u16string tags;
        std::u16string completed;
    } cases[] = {
        {u"", u""},   {u"lab", u"lab;"}, {u"lab;", u"lab;"}, {u"lab;rack3", u"lab;rack3;"},
        {u";", u";"}, {u"a b", u"a b;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompleteTagText(c.tags), c.completed) << ToUtf8(c.tags);
    }
}

// Both sides are completed, so neither has to end with a semicolon: "lab" and "rack3" give
// "lab;rack3;", and so do "lab;" and "rack3;". With no tags yet, no semicolon is put in front.
TEST(DeviceEditRules, AppendedTagFollowsTheExistingOnes) {
    const struct {
        std::u16string tags;
        std::u16string tag;
        std::u16string result;
    } cases[] = {
        {u"", u"lab", u"lab;"},
        {u"lab;", u"rack3", u"lab;rack3;"},
        {u"lab", u"rack3", u"lab;rack3;"},
        {u"lab;", u"rack3;", u"lab;rack3;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppendTag(c.tags, c.tag), c.result) << ToUtf8(c.tags) << " + " << ToUtf8(c.tag);
    }
}

}  // namespace
}  // namespace zelvar::test
