// Power runs through the real libzvbsdk against zelvar-agent processes. Runs only inside
// scripts/netns-run.sh: loopback is the whole network, and every peer is an agent started here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Utf.h"
#include "power/ZvbsdkPowerCall.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/PowerRig.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {
namespace {

using test::AgentProcess;
using Strings = std::vector<std::string>;

// The agents read the credentials from the same environment.
std::unique_ptr<PowerRig> RealRig() {
    // The environment is read twice, once for the power call and once for the rig, so both start
    // from equal settings as long as nothing changes a variable in between.
    return std::make_unique<PowerRig>(ZvbsdkPowerCall(Settings::FromEnvironment()),
                                      Settings::FromEnvironment());
}

// A failed start is recorded with EXPECT_TRUE, which does not stop the test, and the agent is
// returned anyway. The caller must hold the pointer for as long as it needs the device to answer
// or its log to be read.
std::unique_ptr<AgentProcess> StartAgent(const std::string& serial, const std::string& address,
                                         std::vector<std::string> options = {}) {
    std::vector<std::string> arguments{"--serial", serial, "--address", address, "--verbose"};
    // Extra options go after the standard ones, so a test can add a port or a status without
    // repeating the serial and address.
    arguments.insert(arguments.end(), options.begin(), options.end());
    auto agent = std::make_unique<AgentProcess>(std::move(arguments));
    EXPECT_TRUE(agent->Start()) << serial;
    return agent;
}

// The commands the agent carried out for the device, from its log (retransmissions left out).
Strings CommandsReceived(const AgentProcess& agent, const std::string& serial) {
    Strings commands;
    // The log is held in a local string because the views taken below point into it.
    const std::string log = agent.ErrorOutput();
    for (size_t begin = 0; begin < log.size();) {
        size_t end = log.find('\n', begin);
        // A last line without a newline is still read, up to the end of the log.
        if (end == std::string::npos) end = log.size();
        const std::string_view line(log.data() + begin, end - begin);
        for (const char* command : {"switch", "off", "reset"}) {
            // The text around the serial keeps similar names apart: "power off for S1 at " does
            // not match a line about S10.
            const std::string pattern = std::string("power ") + command + " for " + serial + " at ";
            if (line.find(pattern) != std::string_view::npos) commands.push_back(command);
        }
        // After an unterminated last line this gives size + 1, which still ends the loop.
        begin = end + 1;
    }
    return commands;
}

TEST(PowerEndToEnd, OneDeviceThroughTheRealLibrary) {
    auto agent = StartAgent("A1", "127.0.1.1");
    auto rig = RealRig();
    // The old activity time is a known value, so the check below can tell that the run replaced
    // it.
    rig->AddDevice(u"A1", u"127.0.1.1", u"2.0.1", u"2020-01-02 03:04:05");
    ASSERT_TRUE(rig->RunCommand(PowerAction::Reset, {u"A1"}));

    EXPECT_EQ(rig->m_host.Messages(),
              (Strings{"Power-resetting A1.", "Power-resetting A1.", "A1 have been power-reset."}));
    const DeviceInfo record = rig->Record(u"A1");
    EXPECT_NE(record.lastActivity, u"2020-01-02 03:04:05");
    EXPECT_EQ(rig->CachedRecord(u"A1"), record);
    const Strings calls = rig->m_host.Calls();
    // The host must be told the same time that was stored in the record, not a second reading of
    // the clock.
    EXPECT_NE(
        std::find(calls.begin(), calls.end(), "DeviceSucceeded A1 " + ToUtf8(record.lastActivity)),
        calls.end());
    EXPECT_EQ(calls.back(), "RunFinished 0 A1 have been power-reset.");
    EXPECT_EQ(CommandsReceived(*agent, "A1"), Strings{"reset"});
}

// The window's power run with a key, IV, port and credential given by the settings file alone:
// the library must take them from the settings, as nothing is left in the environment.
TEST(PowerEndToEnd, SettingsFromTheFileAloneReachTheDevice) {
    const std::pair<const char*, const char*> site[] = {
        {"ZELVAR_DISCOVERY_KEY", "SiteKey-16-bytes"},
        {"ZELVAR_DISCOVERY_IV", "Site-IV-16-bytes"},
        {"ZELVAR_POWER_CREDENTIAL_V2", "site-credential"},
    };
    // The agent inherits its environment when it starts, so the values must be set before that and
    // removed before the settings are loaded. Otherwise the environment could supply what the file
    // is meant to prove.
    for (const auto& [name, value] : site) setenv(name, value, 1);
    auto agent = StartAgent("S1", "127.0.5.1", {"--port", "17555"});
    for (const auto& [name, value] : site) unsetenv(name);

    TempFolder folder;
    const SettingsFiles files{folder.File("user.conf").string(), ""};
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is loaded.
    std::ofstream(files.user) << "[discovery]\nkey = SiteKey-16-bytes\niv = Site-IV-16-bytes\n"
                                 "port = 17555\n[power]\ncredential-v2 = site-credential\n";
    std::filesystem::permissions(
        files.user, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    SettingsProblems problems;
    const Settings settings = Settings::Load(files, problems);
    EXPECT_EQ(problems.errors, std::vector<std::string>{});
    EXPECT_EQ(problems.warnings, std::vector<std::string>{});

    PowerRig rig(ZvbsdkPowerCall(settings), settings);
    rig.AddDevice(u"S1", u"127.0.5.1", u"2.0.1");
    ASSERT_TRUE(rig.RunCommand(PowerAction::Off, {u"S1"}));
    EXPECT_EQ(rig.m_host.Messages().back(), "S1 have been power OFF.");
    EXPECT_EQ(CommandsReceived(*agent, "S1"), Strings{"off"});
}

TEST(PowerEndToEnd, StatusesAndCredentialsDecideEachDeviceOfAMixedRun) {
    struct Case {
        const char* serial;
        std::vector<std::string> agentOptions;
        const char16_t* recordAgentVersion;
        bool done;
    };
    // IMG1 and IMG2 succeed because record and agent agree on the version. Four rows expect
    // failure: ST1, ST3, WRONG1 and WRONG2, which gives the "4 of the 8" in the final message.
    const Case cases[] = {
        {"IMG1", {"--agent-version", ""}, u"", true},
        {"IMG2", {}, u"2.0.1", true},
        {"ST1", {"--power-status", "1"}, u"2.0.1", false},
        {"ST2", {"--power-status", "2"}, u"2.0.1", true},
        {"ST3", {"--power-status", "3"}, u"2.0.1", false},
        {"ST4", {"--power-status", "4"}, u"2.0.1", true},
        // The record's image version picks the credential; the agent's own decides.
        {"WRONG1", {}, u"", false},
        {"WRONG2", {"--agent-version", ""}, u" ", false},
    };
    std::vector<std::unique_ptr<AgentProcess>> agents;
    auto rig = RealRig();
    std::vector<std::u16string> serials;
    int host = 1;
    for (const auto& c : cases) {
        const std::string address = "127.0.2." + std::to_string(host++);
        // Agents are stored in case order, so agents[i] belongs to cases[i] in the checks below.
        // The vector also keeps them running during the power run.
        agents.push_back(StartAgent(c.serial, address, c.agentOptions));
        rig->AddDevice(FromUtf8(c.serial), FromUtf8(address), c.recordAgentVersion);
        serials.push_back(FromUtf8(c.serial));
    }
    ASSERT_TRUE(rig->RunCommand(PowerAction::Off, serials));

    EXPECT_EQ(rig->m_host.Messages().back(), "Failed to power OFF 4 of the 8 selected devices.");
    const PowerJob job = rig->m_runner->Job();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.serial);
        const std::u16string sn = FromUtf8(c.serial);
        EXPECT_EQ(job.at(sn).done, c.done);
        // The records were added without an activity time, so a filled one marks a success and a
        // failed device must keep it empty.
        EXPECT_EQ(rig->Record(sn).lastActivity.empty(), !c.done);
        EXPECT_EQ(rig->CachedRecord(sn), rig->Record(sn));
        // Failed devices also log the command once: their failure comes from the status or
        // credential, not from a command that never arrived.
        EXPECT_EQ(CommandsReceived(*agents[i], c.serial), Strings{"off"});
    }
}

TEST(PowerEndToEnd, SilentAndAbsentAgentsFailAndTryAgainSendsOnlyTheFailures) {
    auto up = StartAgent("UP", "127.0.3.1");
    auto mute = StartAgent("MUTE", "127.0.3.2", {"--power-silent"});
    // Nothing listens at 127.0.3.3; "GONE" is not a known device at all.
    auto rig = RealRig();
    rig->AddDevice(u"UP", u"127.0.3.1", u"2.0.1");
    rig->AddDevice(u"MUTE", u"127.0.3.2", u"2.0.1");
    rig->AddDevice(u"NONE", u"127.0.3.3", u"2.0.1");
    ASSERT_TRUE(rig->RunCommand(PowerAction::Switch, {u"UP", u"MUTE", u"NONE", u"GONE"}));
    EXPECT_EQ(rig->m_host.Messages().back(), "Failed to power-switch 3 of the 4 selected devices.");
    // The expected serials are in sorted order, not in the order they were requested.
    EXPECT_EQ(NotDoneSerials(rig->m_runner->Job()),
              (std::vector<std::u16string>{u"GONE", u"MUTE", u"NONE"}));
    // The mute agent logs the command but does not reply, so a device counted as failed may still
    // have acted on it.
    EXPECT_EQ(CommandsReceived(*mute, "MUTE"), Strings{"switch"});

    // The silent device wakes up and the absent one appears; the retry leaves UP alone.
    mute.reset();
    // The old process is dropped first to free the address. The new one starts with an empty log,
    // so the single "switch" expected below can only come from the retry.
    mute = StartAgent("MUTE", "127.0.3.2");
    auto none = StartAgent("NONE", "127.0.3.3");
    // Clearing the host leaves just the retry's messages for the exact comparison.
    rig->m_host.Clear();
    ASSERT_TRUE(rig->RunTryAgain());
    // The unknown device GONE counts towards progress too: the counter reaches 3/3 although one of
    // the three fails.
    EXPECT_EQ(rig->m_host.Messages(),
              (Strings{"Power-switching the 3 selected devices(0/3)...",
                       "Power-switching the 3 selected devices(1/3)...",
                       "Power-switching the 3 selected devices(2/3)...",
                       "Power-switching the 3 selected devices(3/3)...",
                       "Failed to power-switch 1 of the 3 selected devices."}));
    EXPECT_EQ(NotDoneSerials(rig->m_runner->Job()), (std::vector<std::u16string>{u"GONE"}));
    // This agent has run since the start, so its log covers both runs; a resend would show up as a
    // second "switch".
    EXPECT_EQ(CommandsReceived(*up, "UP"), Strings{"switch"});
    EXPECT_EQ(CommandsReceived(*mute, "MUTE"), Strings{"switch"});
    EXPECT_EQ(CommandsReceived(*none, "NONE"), Strings{"switch"});
}

}  // namespace
}  // namespace zelvar::test
