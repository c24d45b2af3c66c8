// zelvar-agent against get-config requests, read with the program's own discovery reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/Settings.h"
#include "common/Utf.h"
#include "protocol/DiscoveryMessages.h"
#include "protocol/MessageSeal.h"
#include "protocol/PowerMessages.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/UdpSocket.h"

namespace zelvar::test {
namespace {

using std::chrono::milliseconds;

// Long enough for a stray extra answer from a local process to show up.
constexpr milliseconds kQuiet{300};

// The environment is read once, on first use, so the port, key and IV stay the same for the whole
// run.
const Settings& TestSettings() {
    static const Settings settings = Settings::FromEnvironment();
    return settings;
}

sockaddr_in BroadcastEndpoint() {
    return Endpoint("255.255.255.255", TestSettings().discoveryPort);
}

std::string SealedRequest() {
    std::string sealed;
    SealMessage(TestSettings().discoveryKey, BuildDiscoveryRequest(), sealed,
                TestSettings().discoveryIv);
    return sealed;
}

// The return value is not checked, because the wrong-key and garbage cases bring datagrams here
// that hold no readable message. The callers judge the text instead.
std::string Open(const Datagram& datagram) {
    std::string opened;
    OpenMessage(TestSettings().discoveryKey, datagram.payload, opened, TestSettings().discoveryIv);
    return opened;
}

// Equality compares all five members, while the order looks at the serial number alone. That is
// enough to sort records into a fixed order, but two records with the same serial number may
// differ and still count as equivalent in a sort.
struct Record {
    std::string sn, ip, manufacturer, model, agentVersion;
    bool operator==(const Record&) const = default;
    bool operator<(const Record& other) const { return sn < other.sn; }
};

// GoogleTest uses this operator to print records when a comparison fails; without it the message
// would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Record& r) {
    return out << "{" << r.sn << ", " << r.ip << ", " << r.manufacturer << ", " << r.model << ", "
               << r.agentVersion << "}";
}

Record ToRecord(const DeviceInfo& device) {
    return {ToUtf8(device.sn), ToUtf8(device.ip), ToUtf8(device.manufacturer), ToUtf8(device.model),
            ToUtf8(device.agentVersion)};
}

// Every record the datagrams give, read the way the discovery worker reads them.
std::vector<Record> ReadRecords(const std::vector<Datagram>& datagrams) {
    std::vector<Record> records;
    for (const Datagram& datagram : datagrams) {
        // The sender's address goes in as well, since the reader falls back on it when the answer
        // names no wired address.
        const DiscoveryAnswer answer =
            ReadDiscoveryAnswer(Open(datagram), FromUtf8(AddressOf(datagram.source)));
        // One datagram can give no record, one or two: a device with a wireless address adds a
        // second, whose serial number ends in "_WIFI".
        if (answer.wired) records.push_back(ToRecord(*answer.wired));
        if (answer.wireless) records.push_back(ToRecord(*answer.wireless));
    }
    // Answers may arrive in any order, so the records are sorted before they are compared. "W1"
    // comes before "W1_WIFI" because a prefix sorts first.
    std::sort(records.begin(), records.end());
    return records;
}

// Runs one agent for one broadcast and returns what came back. The agent must be started before
// the request goes out, since a broadcast is not kept for a late listener. The checks are EXPECT
// and not ASSERT because the fatal kind works only in functions that return void.
std::vector<Datagram> Scan(const std::vector<std::string>& agentArguments,
                           std::size_t expectedDatagrams) {
    AgentProcess agent(agentArguments);
    EXPECT_TRUE(agent.Start());
    // The third argument is set on the sockets that send to the broadcast address; those that
    // write to a single device leave it out.
    UdpSocket scanner("127.0.0.1", 0, true);
    EXPECT_TRUE(scanner.SendTo(BroadcastEndpoint(), SealedRequest()));
    std::vector<Datagram> datagrams = scanner.Collect(expectedDatagrams, kQuiet);
    // An exit status of 0 shows that the agent was still in order after answering, also in the
    // cases where it sends garbage or nothing.
    EXPECT_EQ(agent.Stop(), 0);
    return datagrams;
}

// The expected records must be listed in order of serial number, because ReadRecords returns them
// sorted.
struct ScanCase {
    const char* name;
    std::vector<std::string> arguments;
    std::size_t datagrams;
    const char* action;  // of every datagram that opens; nullptr when none should open
    std::vector<Record> records;
};

// What an agent started without options reports. The cases that change only padding, timing or
// repetition must still give exactly this record.
const Record kDefault{"ZVSIM0001", "127.0.0.1", "Zelvar", "ZV-100", "2.0.1"};

TEST(AgentDiscovery, AnswersAsTheOptionsSay) {
    const ScanCase cases[] = {
        {"defaults", {}, 1, "oob-config", {kDefault}},
        {"network kind, wired and wireless",
         {"--kind", "network", "--serial", "W1", "--address", "127.0.2.1", "--wireless",
          "10.0.0.7"},
         1,
         "network-config",
         {{"W1", "127.0.2.1", "Zelvar", "ZV-100", "2.0.1"},
          {"W1_WIFI", "10.0.0.7", "Zelvar", "ZV-100", "2.0.1"}}},
        // Without IPaddress the reader takes the sender's address: the device's own.
        {"no wired address",
         {"--wired", "none", "--serial", "S3", "--address", "127.0.3.3"},
         1,
         "oob-config",
         {{"S3", "127.0.3.3", "Zelvar", "ZV-100", "2.0.1"}}},
        {"wired 192.168.0.100 gives only the wireless record",
         {"--wired", "192.168.0.100", "--wireless", "10.0.0.7", "--serial", "S4"},
         1,
         "oob-config",
         {{"S4_WIFI", "10.0.0.7", "Zelvar", "ZV-100", "2.0.1"}}},
        {"three devices, addresses counting up",
         {"--prefix", "N", "--count", "3", "--address", "127.0.4.1", "--wireless", "10.1.0.1",
          "--manufacturer", "Mk", "--model", "M-2", "--agent-version", "3.1"},
         3,
         "oob-config",
         {{"N0001", "127.0.4.1", "Mk", "M-2", "3.1"},
          {"N0001_WIFI", "10.1.0.1", "Mk", "M-2", "3.1"},
          {"N0002", "127.0.4.2", "Mk", "M-2", "3.1"},
          {"N0002_WIFI", "10.1.0.2", "Mk", "M-2", "3.1"},
          {"N0003", "127.0.4.3", "Mk", "M-2", "3.1"},
          {"N0003_WIFI", "10.1.0.3", "Mk", "M-2", "3.1"}}},
        {"image v1 without a serial number",
         {"--agent-version", "", "--omit", "oobSN"},
         1,
         "oob-config",
         {{"", "127.0.0.1", "Zelvar", "ZV-100", ""}}},
        {"PKCS#7 padding", {"--pkcs7"}, 1, "oob-config", {kDefault}},
        {"twice", {"--twice"}, 2, "oob-config", {kDefault, kDefault}},
        {"delayed", {"--delay", "200"}, 1, "oob-config", {kDefault}},
        {"wrong key", {"--wrong-key"}, 1, nullptr, {}},
        {"garbage", {"--garbage"}, 1, nullptr, {}},
        {"silent", {"--silent"}, 0, nullptr, {}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Datagram> datagrams = Scan(c.arguments, c.datagrams);
        // Fatal, so a wrong number of datagrams ends the whole test and the remaining cases do not
        // run.
        ASSERT_EQ(datagrams.size(), c.datagrams);
        for (const Datagram& datagram : datagrams) {
            // The answer has to leave from the discovery port, not from a port picked by the
            // system.
            EXPECT_EQ(ntohs(datagram.source.sin_port), TestSettings().discoveryPort);
            // A null action stands for a datagram that must not open; ReadMessageAction then gives
            // an empty text.
            EXPECT_EQ(ReadMessageAction(Open(datagram)), c.action ? c.action : "");
        }
        EXPECT_EQ(ReadRecords(datagrams), c.records);
    }
}

TEST(AgentDiscovery, Pkcs7PaddingFillsTheLastBlockWithItsLength) {
    const std::vector<Datagram> datagrams = Scan({"--pkcs7"}, 1);
    ASSERT_EQ(datagrams.size(), 1u);
    // Open cuts only at a zero byte, and PKCS#7 pad bytes lie between 1 and 16, so the padding is
    // still there to be examined.
    const std::string opened = Open(datagrams[0]);
    ASSERT_FALSE(opened.empty());
    ASSERT_EQ(opened.size() % 16, 0u);
    const auto pad = static_cast<unsigned char>(opened.back());
    // The range has to hold before the loop: the last byte is used to count back from the end, and
    // a value larger than the text would wrap the unsigned index.
    ASSERT_GE(pad, 1);
    ASSERT_LE(pad, 16);
    for (std::size_t i = opened.size() - pad; i < opened.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char>(opened[i]), pad);
    }
    // The byte before the padding must close the JSON object, which shows that the pad length is
    // exact and not merely a run of equal bytes.
    EXPECT_EQ(opened[opened.size() - pad - 1], '}');
}

TEST(AgentDiscovery, AgentsSharingThePortAllAnswerOneBroadcastFromASecondAddress) {
    // The three agents are separate processes bound to one port. All must be up before the
    // broadcast, or a late one would miss it and the list of sources would be short.
    AgentProcess first({"--serial", "A1", "--address", "127.0.5.1"});
    AgentProcess second({"--serial", "A2", "--address", "127.0.5.2"});
    AgentProcess third({"--serial", "A3", "--address", "127.0.5.3", "--kind", "network"});
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(third.Start());

    // 127.0.0.2 is the second local interface that netns-run.sh --addr made.
    UdpSocket scanner("127.0.0.2", 0, true);
    ASSERT_TRUE(scanner.IsOpen());
    ASSERT_TRUE(scanner.SendTo(BroadcastEndpoint(), SealedRequest()));
    const std::vector<Datagram> datagrams = scanner.Collect(3, kQuiet);
    std::vector<std::string> sources;
    for (const Datagram& d : datagrams) sources.push_back(AddressOf(d.source));
    // The order in which the processes answer is not fixed, so the addresses are sorted before the
    // comparison.
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources, (std::vector<std::string>{"127.0.5.1", "127.0.5.2", "127.0.5.3"}));
    const std::vector<Record> records = ReadRecords(datagrams);
    // Fatal, because the lines below index into the vector.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].sn, "A1");
    EXPECT_EQ(records[2].sn, "A3");
}

TEST(AgentDiscovery, ARequestSentToOneDeviceIsAnsweredByThatDeviceAlone) {
    AgentProcess agent({"--prefix", "U", "--count", "4", "--address", "127.0.6.1"});
    ASSERT_TRUE(agent.Start());
    UdpSocket client("127.0.0.1");
    ASSERT_TRUE(
        client.SendTo(Endpoint("127.0.6.3", TestSettings().discoveryPort), SealedRequest()));
    const std::vector<Datagram> datagrams = client.Collect(1, kQuiet);
    const std::vector<Record> records = ReadRecords(datagrams);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sn, "U0003");
    EXPECT_EQ(records[0].ip, "127.0.6.3");
}

TEST(AgentDiscovery, SendToDeliversEachDevicesAnswerBeforeReady) {
    // The socket has to exist before the agent is set up, because its port goes into the --send-to
    // argument. No request is sent in this test: the answers come from the option alone.
    UdpSocket late("127.0.0.1");
    ASSERT_TRUE(late.IsOpen());
    AgentProcess agent({"--prefix", "L", "--count", "2", "--address", "127.0.7.1", "--send-to",
                        "127.0.0.1:" + std::to_string(late.Port())});
    ASSERT_TRUE(agent.Start());
    // Start has returned by now, so both answers should already be waiting in the socket.
    const std::vector<Record> records = ReadRecords(late.Collect(2, kQuiet));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].sn, "L0001");
    EXPECT_EQ(records[1].sn, "L0002");
}

TEST(AgentDiscovery, BadDatagramsAreDroppedAndTheAgentGoesOn) {
    AgentProcess agent({"--verbose"});
    ASSERT_TRUE(agent.Start());
    UdpSocket client("127.0.0.1", 0, true);
    const sockaddr_in agentEndpoint = BroadcastEndpoint();

    auto seal = [](const std::string& json) {
        std::string sealed;
        SealMessage(TestSettings().discoveryKey, json, sealed, TestSettings().discoveryIv);
        return sealed;
    };
    // The list goes from the outside in: an empty datagram, long ones, broken base64, sealed texts
    // that are no JSON object, then objects with an unfit action. "GET-CONFIG" shows that the
    // action is matched by case. The power commands lack an id or carry one of 200 characters. The
    // last entry starts with a valid request, which must not be answered because of the 1100
    // characters after it.
    const std::string bad[] = {
        std::string(),
        std::string(1500, 'A'),
        std::string(60000, '\xff'),
        "****not base64****",
        std::string("\x00\x01\x02\x03", 4),
        seal("not json at all"),
        seal("[1,2,3]"),
        seal(R"({"action":5})"),
        seal(R"({"action":"GET-CONFIG"})"),
        seal(R"({"action":"power-control","command":1})"),
        seal(R"({"action":"power-control","id":")" + std::string(200, 'x') + R"(","command":1})"),
        SealedRequest() + std::string(1100, '='),
    };
    for (const std::string& payload : bad) ASSERT_TRUE(client.SendTo(agentEndpoint, payload));
    // The valid request goes last and through the same socket. Its answer shows that the agent
    // outlived the bad datagrams, and the single record that none of them drew a discovery answer.
    ASSERT_TRUE(client.SendTo(agentEndpoint, SealedRequest()));

    const std::vector<Datagram> datagrams = client.Collect(1, kQuiet);
    EXPECT_EQ(ReadRecords(datagrams), std::vector<Record>{kDefault});
    EXPECT_EQ(agent.Stop(), 0);
}

TEST(AgentDiscovery, LogsNothingSecret) {
    const Settings& settings = TestSettings();
    AgentProcess agent({"--verbose", "--prefix", "Q", "--count", "2", "--address", "127.0.8.1"});
    ASSERT_TRUE(agent.Start());
    UdpSocket client("127.0.0.1", 0, true);
    ASSERT_TRUE(client.SendTo(BroadcastEndpoint(), SealedRequest()));
    ASSERT_EQ(client.Collect(2, kQuiet).size(), 2u);
    // The agent is stopped before its output is read, so that lines written at the end are
    // searched too.
    ASSERT_EQ(agent.Stop(), 0);

    const std::string log = agent.ErrorOutput();
    // This comes first because an empty log would pass the checks below without proving anything:
    // the request must have been logged.
    EXPECT_NE(log.find("get-config"), std::string::npos) << log;
    for (const std::string* secret : {&settings.discoveryKey, &settings.discoveryIv,
                                      &settings.powerCredentialV1, &settings.powerCredentialV2}) {
        EXPECT_EQ(log.find(*secret), std::string::npos);
    }
}

TEST(AgentDiscovery, RefusesBadOptions) {
    // Some rows fail on a value, some on a missing one, and one on a combination: a single serial
    // number cannot serve two devices. "--send-to" is refused here for an address without a port.
    const std::vector<std::vector<std::string>> cases = {
        {"--count", "0"},
        {"--count", "x"},
        {"--serial", "A", "--count", "2"},
        {"--address", "300.1.1.1"},
        {"--wired", "nowhere"},
        {"--kind", "other"},
        {"--delay"},
        {"--no-such-option"},
        {"--send-to", "127.0.0.1"},
        {"--omit", "config"},
    };
    for (const auto& arguments : cases) {
        // Only the first argument is shown, so the two --count cases look alike in a failure
        // message.
        SCOPED_TRACE(arguments.front());
        AgentProcess agent(arguments);
        EXPECT_FALSE(agent.Start());
        // The agent ends by itself before it is ready, and Stop then reports its exit status: 2
        // for refused options, against 0 after a normal run.
        EXPECT_EQ(agent.Stop(), 2);
    }
}

}  // namespace
}  // namespace zelvar::test
