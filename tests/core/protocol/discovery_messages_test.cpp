/*
 * Checks both directions of discovery: the request text built from a clock reading, and the
 * reading of a device's answer into up to two records, one wired and one wireless. Requests are
 * compared as exact text. Answers run through one table in which each row gives the text, the two
 * expected records and the sender's address; an absent record means that this side was dropped. A
 * last test feeds broken input and expects no wired record. The texts are plain JSON throughout,
 * and sealing is touched only to fix the length of a sealed request.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/DiscoveryMessages.h"
#include "protocol/MessageSeal.h"
#include "tests/support/DeviceRecords.h"

namespace zelvar::test {
namespace {

// The text is fixed to the byte: epoch before action, no blanks, and the number written as a
// string. With a ten-digit epoch that makes 44 bytes, so an added blank or a changed order would
// fail.
TEST(DiscoveryRequest, IsTheUnformattedEpochThenAction) {
    const std::string request = BuildDiscoveryRequest(1700000000);
    EXPECT_EQ(request, R"({"epoch":"1700000000","action":"get-config"})");
    EXPECT_EQ(request.size(), 44u);
    std::string sealed;
    // A return of 0 means success. The sealed length depends on the length of the request, so it
    // is checked for this known text.
    ASSERT_EQ(SealMessage("K7PX2MWQ9RTL4VHN", request, sealed, "Z3CJ8YFE5UGB1SDQ"), 0);
    EXPECT_EQ(sealed.size(), 64u);

    EXPECT_EQ(BuildDiscoveryRequest(0), R"({"epoch":"0","action":"get-config"})");
    // Already beyond the largest signed 32-bit number, 2147483647. The larger value below exceeds
    // the unsigned range too: cut to 32 bits and read as signed, it would become -10.
    EXPECT_EQ(BuildDiscoveryRequest(4102444800), R"({"epoch":"4102444800","action":"get-config"})");
    // The clock reading is a plain 64-bit count, not one cut to 32 bits.
    EXPECT_EQ(BuildDiscoveryRequest(21474836470),
              R"({"epoch":"21474836470","action":"get-config"})");
}

TEST(DiscoveryRequest, NowCarriesTheCurrentTimeAsText) {
    const std::string request = BuildDiscoveryRequest();
    ASSERT_EQ(request.rfind(R"({"epoch":")", 0), 0u);
    // The opening part is 10 characters long, so the digits start at index 10 and the next quote
    // ends them.
    const std::size_t close = request.find('"', 10);
    const std::string digits = request.substr(10, close - 10);
    // The clock cannot be fixed here, so a lower bound shows that a real time was put in and not 0
    // or a cut number.
    EXPECT_GE(std::stoll(digits), 1700000000);
    EXPECT_EQ(request.substr(close), R"(","action":"get-config"})");
}

// A well-formed answer with the given action, detail member and Network body.
std::string Answer(const std::string& action, const std::string& detail,
                   const std::string& network) {
    // The network text is placed between the braces as it stands, so callers write quotes and
    // commas themselves, and an empty text gives an empty Network object. Nothing is escaped.
    return R"({"action":")" + action +
           R"(","oobSN":"SN1","manufacturer":"Zel","model":"M1","agentversion":"2.0",")" + detail +
           R"(":{"agentMode":"oob","Network":{)" + network + "}}}";
}

// What every Answer tells besides the serial number and the addresses.
const DeviceInfo kAnswered{.agentVersion = u"2.0", .model = u"M1", .manufacturer = u"Zel"};

// The two addresses differ, so a mix-up of wired and wireless would show.
const std::string kBoth = R"("IPaddress":"10.0.0.5","WirelessIPaddress":"10.0.0.7")";

// No value in wired or wireless means that no such record may come out, which is not the same as a
// record with empty fields.
struct AnswerCase {
    const char* name;
    std::string text;
    std::optional<DeviceInfo> wired;
    std::optional<DeviceInfo> wireless;
    // Used by the rows that do not name a sender. No answer text contains this address, so when it
    // turns up in a record it can only have come from the sender.
    std::u16string source = u"127.0.0.9";
};

// The action and the member with the details must fit together: oob-config goes with config and
// network-config with status. The agentMode must be a string, though it may be empty, and Network
// must be an object, or both records are dropped. Other fields of a wrong type merely become
// empty. The wireless record repeats the device's fields under the serial with _WIFI added.
TEST(DiscoveryAnswer, ReadsEveryRule) {
    const std::u16string src = u"127.0.0.9";
    // A missing IPaddress, or one that is no string, is replaced by the sender's address, but an
    // empty string is kept. One particular address suppresses the wired record, even when it comes
    // from the sender, and leaves the wireless one alone. Names match regardless of case and the
    // first match counts even if its type is wrong: with oobSN as 1 and then "LATER", the serial
    // ends up empty.
    const AnswerCase cases[] = {
        {"oob wired only", Answer("oob-config", "config", R"("IPaddress":"10.0.0.5")"),
         Complete({.sn = u"SN1", .ip = u"10.0.0.5"}, kAnswered), std::nullopt},
        {"network-config both", Answer("network-config", "status", kBoth),
         Complete({.sn = u"SN1", .ip = u"10.0.0.5"}, kAnswered),
         Complete({.sn = u"SN1_WIFI", .ip = u"10.0.0.7"}, kAnswered)},
        {"no IPaddress: source address", Answer("oob-config", "config", ""),
         Complete({.sn = u"SN1", .ip = src}, kAnswered), std::nullopt},
        {"IPaddress not a string: source address",
         Answer("oob-config", "config", R"("IPaddress":17)"),
         Complete({.sn = u"SN1", .ip = src}, kAnswered), std::nullopt},
        {"empty IPaddress stays empty", Answer("oob-config", "config", R"("IPaddress":"")"),
         Complete({.sn = u"SN1"}, kAnswered), std::nullopt},
        {"192.168.0.100 alone gives nothing",
         Answer("oob-config", "config", R"("IPaddress":"192.168.0.100")"), std::nullopt,
         std::nullopt},
        {"192.168.0.100 with wireless gives only wireless",
         Answer("oob-config", "config",
                R"("IPaddress":"192.168.0.100","WirelessIPaddress":"10.0.0.7")"),
         std::nullopt, Complete({.sn = u"SN1_WIFI", .ip = u"10.0.0.7"}, kAnswered)},
        {"192.168.0.100 as source address counts too", Answer("oob-config", "config", ""),
         std::nullopt, std::nullopt, u"192.168.0.100"},
        {"wireless of any value, even empty",
         Answer("oob-config", "config", R"("IPaddress":"10.0.0.5","WirelessIPaddress":"")"),
         Complete({.sn = u"SN1", .ip = u"10.0.0.5"}, kAnswered),
         Complete({.sn = u"SN1_WIFI"}, kAnswered)},
        {"wireless not a string is no record",
         Answer("oob-config", "config", R"("IPaddress":"10.0.0.5","WirelessIPaddress":[1])"),
         Complete({.sn = u"SN1", .ip = u"10.0.0.5"}, kAnswered), std::nullopt},
        {"names ignore case, values do not",
         R"({"ACTION":"oob-config","OOBSN":"SN1","Manufacturer":"Zel","MODEL":"M1",)"
         R"("AgentVersion":"2.0","CONFIG":{"agentmode":"x","network":{"ipaddress":"10.0.0.5",)"
         R"("wirelessipaddress":"10.0.0.7"}}})",
         Complete({.sn = u"SN1", .ip = u"10.0.0.5"}, kAnswered),
         Complete({.sn = u"SN1_WIFI", .ip = u"10.0.0.7"}, kAnswered)},
        {"action value in capitals is dropped", Answer("OOB-CONFIG", "config", kBoth), std::nullopt,
         std::nullopt},
        {"unknown action is dropped", Answer("get-config", "config", kBoth), std::nullopt,
         std::nullopt},
        {"action not a string is dropped", R"({"action":1,"config":{}})", std::nullopt,
         std::nullopt},
        {"oob-config under status is dropped", Answer("oob-config", "status", kBoth), std::nullopt,
         std::nullopt},
        {"network-config under config is dropped", Answer("network-config", "config", kBoth),
         std::nullopt, std::nullopt},
        {"agentMode a number is dropped",
         R"({"action":"oob-config","oobSN":"S","config":{"agentMode":1,"Network":{}}})",
         std::nullopt, std::nullopt},
        {"agentMode missing is dropped",
         R"({"action":"oob-config","oobSN":"S","config":{"Network":{}}})", std::nullopt,
         std::nullopt},
        {"Network a string is dropped",
         R"({"action":"oob-config","oobSN":"S","config":{"agentMode":"a","Network":"x"}})",
         std::nullopt, std::nullopt},
        {"detail not an object is dropped", R"({"action":"oob-config","config":"x"})", std::nullopt,
         std::nullopt},
        {"first occurrence wins",
         R"({"action":"oob-config","Action":"bad","oobSN":"FIRST","OOBSN":"SECOND",)"
         R"("config":{"agentMode":"a","Network":{"IPaddress":"1.1.1.1","IPADDRESS":"2.2.2.2"}},)"
         R"("CONFIG":"not an object"})",
         DeviceInfo{.sn = u"FIRST", .ip = u"1.1.1.1"}, std::nullopt},
        {"first occurrence wins even when it has the wrong type",
         R"({"action":"oob-config","oobSN":1,"oobSN":"LATER",)"
         R"("config":{"agentMode":"a","Network":{}}})",
         DeviceInfo{.ip = src}, std::nullopt},
        {"missing serial gives empty and _WIFI",
         R"({"action":"oob-config","config":{"agentMode":"a","Network":{"IPaddress":"1.2.3.4",)"
         R"("WirelessIPaddress":"5.6.7.8"}}})",
         DeviceInfo{.ip = u"1.2.3.4"}, DeviceInfo{.sn = u"_WIFI", .ip = u"5.6.7.8"}},
        {"fields of other types are empty",
         R"({"action":"oob-config","oobSN":"S","manufacturer":null,"model":{},)"
         R"("agentversion":2,"config":{"agentMode":"","Network":{"IPaddress":"1.2.3.4"}}})",
         DeviceInfo{.sn = u"S", .ip = u"1.2.3.4"}, std::nullopt},
        {"leading blanks and control bytes are skipped",
         "\x01\x02\t\r\n " + Answer("oob-config", "config", R"("IPaddress":"10.0.0.5")"),
         Complete({.sn = u"SN1", .ip = u"10.0.0.5"}, kAnswered), std::nullopt},
        {"text after the first value is ignored",
         Answer("oob-config", "config", R"("IPaddress":"10.0.0.5")") + "}}garbage{",
         Complete({.sn = u"SN1", .ip = u"10.0.0.5"}, kAnswered), std::nullopt},
        {"PKCS#7 pad bytes after the value are ignored",
         Answer("oob-config", "config", R"("IPaddress":"10.0.0.5")") + std::string(7, '\x07'),
         Complete({.sn = u"SN1", .ip = u"10.0.0.5"}, kAnswered), std::nullopt},
        {"escapes are UTF-8",
         R"({"action":"oob-config","oobSN":"\u00e9\u4e2d","manufacturer":"Z\u00fcrich",)"
         R"("config":{"agentMode":"a","Network":{"IPaddress":"1.2.3.4"}}})",
         DeviceInfo{.sn = u"\u00e9\u4e2d", .ip = u"1.2.3.4", .manufacturer = u"Z\u00fcrich"},
         std::nullopt},
        {"raw UTF-8 bytes",
         "{\"action\":\"oob-config\",\"oobSN\":\"\xc3\xa9\","
         "\"config\":{\"agentMode\":\"a\",\"Network\":{\"IPaddress\":\"x\"}}}",
         DeviceInfo{.sn = u"\u00e9", .ip = u"x"}, std::nullopt},
        {"not JSON", "hello", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt, std::nullopt},
        {"only blanks", "  \n", std::nullopt, std::nullopt},
        {"truncated", Answer("oob-config", "config", kBoth).substr(0, 60), std::nullopt,
         std::nullopt},
        {"an array", "[1,2]", std::nullopt, std::nullopt},
        {"a bare string", R"("oob-config")", std::nullopt, std::nullopt},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DiscoveryAnswer answer = ReadDiscoveryAnswer(c.text, c.source);
        // Comparing the optionals checks in one step whether a record exists and whether all its
        // fields agree, including those that should be empty.
        EXPECT_EQ(answer.wired, c.wired);
        EXPECT_EQ(answer.wireless, c.wireless);
    }
}

// What matters here is that each call returns. A parser that went one call deeper for each bracket
// without a limit could use up the stack on such input.
TEST(DiscoveryAnswer, SurvivesHostileInput) {
    // Deep nesting, huge member counts and stray bytes: dropped, never a crash.
    std::string deep(5000, '[');
    EXPECT_FALSE(ReadDiscoveryAnswer(deep, u"1.2.3.4").wired);
    // The start looks like a proper answer, so the nesting is met inside the config member and not
    // at the first character.
    std::string nested = R"({"action":"oob-config","config":)" + std::string(2000, '{');
    EXPECT_FALSE(ReadDiscoveryAnswer(nested, u"1.2.3.4").wired);
    std::string bytes;
    // Begins at 1 to leave out the zero byte. The control bytes and the blank in front are
    // skipped, so the first character that counts is '!', which starts no JSON value.
    for (int i = 1; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    EXPECT_FALSE(ReadDiscoveryAnswer(bytes, u"1.2.3.4").wired);
    // A value cut off without its terminating zero: the length bounds the parse.
    const std::string full = Answer("oob-config", "config", R"("IPaddress":"10.0.0.5")");
    // The view leaves out the final brace, which still lies in memory right behind it. A parser
    // that ignored the length would find the object complete and return a record.
    EXPECT_FALSE(
        ReadDiscoveryAnswer(std::string_view(full).substr(0, full.size() - 1), u"x").wired);
}

}  // namespace
}  // namespace zelvar::test
