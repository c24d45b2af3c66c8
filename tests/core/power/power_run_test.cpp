/*
 * Drives whole power runs through a rig that joins the runner, a scripted library, the device map,
 * the cache and a recording host. A test adds devices, scripts an answer per address, starts a
 * command or a retry, and then compares what the host was told, what the library was sent and what
 * the job, the records and the cache hold. Job state carries over from a command to its retries,
 * so the steps within such a test depend on their order. Tests about overlap and stopping hold the
 * run inside a library call, because only then is its progress known.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/LocalTime.h"
#include "common/Log.h"
#include "common/ManualResetEvent.h"
#include "common/Utf.h"
#include "tests/support/PowerRig.h"

namespace zelvar::test {
namespace {

using Answer = FakePowerLibrary::Answer;
using Strings = std::vector<std::string>;

// Pairs of result and status. The failures reach the rule in three ways: a refusing status, a
// result other than 0, and the device's own error status. The successes use three different
// passing statuses.
const Answer kFailures[] = {{0, 1}, {7, 0}, {0, 3}};
const Answer kSuccesses[] = {{0, 0}, {0, 2}, {0, 4}};

// With one digit, ordinal order equals counting order, so the tests may expect A1 to be sent
// before A2. From 10 on this would break, because A10 sorts before A2.
std::u16string Serial(int i) { return u"A" + FromUtf8(std::to_string(i)); }
std::string Address(int i) { return "10.0.0." + std::to_string(i); }

// Devices A1..An; the first `failing` of them refuse the command, each in another way.
void AddDevices(PowerRig& rig, int count, int failing) {
    // The answers repeat after three devices. With 3 devices and 2 failing, A1 gets {0, 1}, A2
    // gets {7, 0} and A3, which is past the failing ones, gets {0, 4}.
    for (int i = 1; i <= count; ++i) {
        rig.AddDevice(Serial(i), FromUtf8(Address(i)));
        rig.m_library.Script(Address(i),
                             i <= failing ? kFailures[(i - 1) % 3] : kSuccesses[(i - 1) % 3]);
    }
}

// Holds each library call of the rig until Release(). Start() starts a command and returns once
// its first call has come in; false when no run started.
class HeldRun {
public:
    // The hook keeps a pointer to this object and runs on the run's thread, so the run must be
    // over before this object is destroyed.
    explicit HeldRun(PowerRig& rig) : m_rig(rig) {
        m_rig.m_library.SetHook([this](const FakePowerLibrary::Call&) {
            m_entered.Set();
            m_release.Wait();
        });
    }
    bool Start(PowerAction action, const std::vector<std::u16string>& serials) {
        // Waiting after a refused start would block for good, since no call would come in. The
        // same holds for a run that makes no library call, so at least one serial must belong to a
        // known device.
        if (!m_rig.m_runner->StartCommand(action, serials)) return false;
        m_entered.Wait();
        return true;
    }
    // One release lets the held call and all later calls through, because the event stays set.
    void Release() { m_release.Set(); }

private:
    PowerRig& m_rig;
    ManualResetEvent m_entered;
    ManualResetEvent m_release;
};

std::vector<std::u16string> Serials(int count) {
    std::vector<std::u16string> serials;
    for (int i = 1; i <= count; ++i) {
        serials.push_back(Serial(i));
    }
    return serials;
}

// The texts are compared character for character, and they differ in small ways: a lone failure
// says "power reset" without a hyphen, while the text for several devices says "power-reset".
// Changing a wording means changing its row here.
TEST(PowerRun, StatusTextsOfEveryOutcome) {
    // Which message of the run a row looks at: the first, the one after the first device, or the
    // last.
    enum class Pick { Start, AfterFirstDevice, Result };
    struct Case {
        PowerAction action;
        int devices;
        int failing;
        Pick pick;
        const char* text;
    };
    constexpr auto Off = PowerAction::Off;
    constexpr auto Reset = PowerAction::Reset;
    constexpr auto Switch = PowerAction::Switch;
    const Case cases[] = {
        {Off, 1, 0, Pick::Start, "Powering OFF A1."},
        {Reset, 1, 0, Pick::Start, "Power-resetting A1."},
        {Switch, 1, 0, Pick::Start, "Power-switching A1."},
        {Off, 3, 0, Pick::AfterFirstDevice, "Powering OFF the 3 selected devices(1/3)..."},
        {Reset, 3, 0, Pick::AfterFirstDevice, "Power-resetting the 3 selected devices(1/3)..."},
        {Switch, 3, 0, Pick::AfterFirstDevice, "Power-switching the 3 selected devices(1/3)..."},
        {Off, 1, 0, Pick::Result, "A1 have been power OFF."},
        {Reset, 1, 0, Pick::Result, "A1 have been power-reset."},
        {Switch, 1, 0, Pick::Result, "A1 have been power switched."},
        {Off, 1, 1, Pick::Result, "Failed to power OFF A1."},
        {Reset, 1, 1, Pick::Result, "Failed to power reset A1."},
        {Switch, 1, 1, Pick::Result, "Failed to power switch A1."},
        {Off, 3, 0, Pick::Result, "The 3 selected devices have been power OFF."},
        {Reset, 3, 0, Pick::Result, "The 3 selected devices have been power-reset."},
        {Switch, 3, 0, Pick::Result,
         "The power states has been switched on the 3 selected devices."},
        {Off, 3, 2, Pick::Result, "Failed to power OFF 2 of the 3 selected devices."},
        {Reset, 3, 2, Pick::Result, "Failed to power-reset 2 of the 3 selected devices."},
        {Switch, 3, 2, Pick::Result, "Failed to power-switch 2 of the 3 selected devices."},
        {Off, 3, 3, Pick::Result, "Failed to power OFF the 3 selected devices."},
        {Reset, 3, 3, Pick::Result, "Failed to power-reset the 3 selected devices."},
        {Switch, 3, 3, Pick::Result, "Failed to power-switch the 3 selected devices."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new rig for each row keeps the messages and the job of the row before out of the count
        // below.
        PowerRig rig;
        AddDevices(rig, c.devices, c.failing);
        ASSERT_TRUE(rig.RunCommand(c.action, Serials(c.devices)));
        const Strings messages = rig.m_host.Messages();
        // The start, one progress text per device, the result.
        ASSERT_EQ(messages.size(), static_cast<size_t>(c.devices + 2));
        // With 3 devices there are 5 messages: index 0 is the start, 1 the progress after the
        // first device and 4 the result.
        const size_t index = c.pick == Pick::Start              ? 0
                             : c.pick == Pick::AfterFirstDevice ? 1
                                                                : messages.size() - 1;
        EXPECT_EQ(messages[index], c.text);
    }
}

// The order of host calls is part of the contract. A device's result comes first, then
// DeviceSucceeded if it worked, then the progress, which counts devices handled and not devices
// that succeeded: the failing A2 still moves it to 2/2. The number after RunFinished is the count
// of failures.
TEST(PowerRun, HostCallsOfARunWithAFailureAndOfItsRetry) {
    PowerRig rig;
    AddDevices(rig, 2, 0);
    rig.m_library.Script(Address(2), {0, 3});
    ASSERT_TRUE(rig.RunCommand(PowerAction::Off, Serials(2)));
    // The time comes from the clock, so it cannot be written down beforehand. Reading it from the
    // record also proves that the host was given the same text.
    const std::string a1Time = ToUtf8(rig.Record(u"A1").lastActivity);
    EXPECT_EQ(rig.m_host.Calls(),
              (Strings{
                  "RunStarted Powering OFF the 2 selected devices(0/2)...",
                  "DeviceResult A1 ok status 0",
                  "DeviceSucceeded A1 " + a1Time,
                  "Progress Powering OFF the 2 selected devices(1/2)...",
                  "DeviceResult A2 device-error status 3",
                  "Progress Powering OFF the 2 selected devices(2/2)...",
                  "RunFinished 1 Failed to power OFF 1 of the 2 selected devices.",
              }));

    // Only the host's list is emptied; the job stays, and its one open entry is what the retry
    // sends. With a single device the texts name it and carry no count, so start and progress read
    // the same.
    rig.m_host.Clear();
    rig.m_library.Script(Address(2), {0, 2});
    ASSERT_TRUE(rig.RunTryAgain());
    const std::string a2Time = ToUtf8(rig.Record(u"A2").lastActivity);
    EXPECT_EQ(rig.m_host.Calls(), (Strings{
                                      "RunStarted Powering OFF A2.",
                                      "DeviceResult A2 ok status 2",
                                      "DeviceSucceeded A2 " + a2Time,
                                      "Progress Powering OFF A2.",
                                      "RunFinished 0 A2 have been power OFF.",
                                  }));
}

// The addresses are numbered in the order in which the calls should go out, so a sorted run reads
// 1 to 5 although the serials are given mixed and B1 twice. The credentials follow from each
// record's version: A9 has a blank and a1 has 2.1, so those two get the second one.
TEST(PowerRun, SendsInOrdinalOrderWithAddressActionAndCredentialOfEachRecord) {
    struct Case {
        PowerAction action;
        int number;
    };
    for (const auto& c :
         {Case{PowerAction::Switch, 0}, Case{PowerAction::Off, 1}, Case{PowerAction::Reset, 2}}) {
        SCOPED_TRACE(c.number);
        PowerRig rig;
        rig.AddDevice(u"a1", u"10.0.0.4", u"2.1");
        rig.AddDevice(u"B1", u"10.0.0.3");
        rig.AddDevice(u"A9", u"10.0.0.2", u" ");
        rig.AddDevice(u"A10", u"10.0.0.1");
        rig.AddDevice(u"\u00c91", u"10.0.0.5");  // beyond every ASCII letter
        ASSERT_TRUE(rig.RunCommand(c.action, {u"a1", u"B1", u"A9", u"\u00c91", u"A10", u"B1"}));
        const auto calls = rig.m_library.Calls();
        EXPECT_EQ(rig.m_library.Addresses(),
                  (Strings{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}));
        const Strings credentials{"credential-of-v1", "credential-of-v2", "credential-of-v1",
                                  "credential-of-v2", "credential-of-v1"};
        // The comparison of addresses does not end the test when it fails, so the loop stops at
        // the shorter list and cannot read past either.
        for (size_t i = 0; i < calls.size() && i < credentials.size(); ++i) {
            EXPECT_EQ(calls[i].action, c.number);
            EXPECT_EQ(calls[i].credential, credentials[i]);
            EXPECT_EQ(calls[i].messageSize, 1024);
        }
    }
}

// A2 fails between two successes, which shows that a failure neither stops the run nor touches the
// record of its device.
TEST(PowerRun, SuccessSetsDoneAndOneTimeInRecordListAndCacheFailureKeepsTheOldTime) {
    PowerRig rig;
    const std::u16string old = u"2020-01-02 03:04:05";
    for (int i = 1; i <= 3; ++i) {
        rig.AddDevice(Serial(i), FromUtf8(Address(i)), u"", old);
    }
    // A result of -1 means the request did not get out, so the entry below has SendFailed and no
    // status, even though the script also gives status 0.
    rig.m_library.Script(Address(2), {-1, 0});
    ASSERT_TRUE(rig.RunCommand(PowerAction::Reset, Serials(3)));

    PowerJob job = rig.m_runner->Job();
    for (const auto& [sn, entry] : job) {
        ASSERT_TRUE(entry.last.has_value()) << ToUtf8(sn);
    }
    EXPECT_EQ(job.at(u"A2").last->reason, PowerReason::SendFailed);
    EXPECT_FALSE(job.at(u"A2").last->status.has_value());
    EXPECT_EQ(job.at(u"A3").last->reason, PowerReason::Ok);
    EXPECT_EQ(job.at(u"A3").last->ip, FromUtf8(Address(3)));
    // The last results hold measured times that no expected value could match. They were checked
    // above and are cleared in this copy, so the comparison covers the serials, the actions and
    // the done marks.
    for (auto& [sn, entry] : job) {
        entry.last.reset();
    }
    EXPECT_EQ(job, (PowerJob{{u"A1", {PowerAction::Reset, true}},
                             {u"A2", {PowerAction::Reset, false}},
                             {u"A3", {PowerAction::Reset, true}}}));
    // Only successes change the time shown in the list, so A2 must be missing here.
    Strings cells;
    for (const auto& call : rig.m_host.Calls()) {
        if (call.starts_with("DeviceSucceeded")) {
            cells.push_back(call);
        }
    }
    const std::u16string time1 = rig.Record(u"A1").lastActivity;
    const std::u16string time3 = rig.Record(u"A3").lastActivity;
    EXPECT_EQ(cells, (Strings{"DeviceSucceeded A1 " + ToUtf8(time1),
                              "DeviceSucceeded A3 " + ToUtf8(time3)}));
    // The new time must differ from the old one and must still parse as a local time, since it is
    // stored as text.
    for (const auto& time : {time1, time3}) {
        EXPECT_NE(time, old);
        EXPECT_TRUE(ParseLocalTime(time).has_value()) << ToUtf8(time);
    }
    EXPECT_EQ(rig.CachedRecord(u"A1"), rig.Record(u"A1"));
    EXPECT_EQ(rig.CachedRecord(u"A3"), rig.Record(u"A3"));
    EXPECT_EQ(rig.Record(u"A2").lastActivity, old);
    EXPECT_EQ(rig.CachedRecord(u"A2").lastActivity, old);
    // Only the time changed in the record.
    DeviceInfo expected = rig.Record(u"A2");
    // A2 was added with the same fields and kept them all. Giving its copy the serial, address and
    // time of A1 therefore yields what A1 should be, and any other field the run had changed would
    // show.
    expected.sn = u"A1";
    expected.ip = FromUtf8(Address(1));
    expected.lastActivity = time1;
    EXPECT_EQ(rig.Record(u"A1"), expected);
}

// The job shrinks from retry to retry: A1 and A3 are open after the first run and only A3 after
// the second. The counter follows the open entries, so the first retry counts to 2 and not to 3.
TEST(PowerRun, TryAgainSendsOnlyTheEntriesNotDoneCountingFromOne) {
    PowerRig rig;
    AddDevices(rig, 3, 0);
    rig.m_library.Script(Address(1), {0, 1});
    rig.m_library.Script(Address(3), {0, 3});
    ASSERT_TRUE(rig.RunCommand(PowerAction::Off, Serials(3)));
    EXPECT_EQ(rig.m_host.Messages().back(), "Failed to power OFF 2 of the 3 selected devices.");

    rig.m_host.Clear();
    rig.m_library.Script(Address(1), {0, 0});
    ASSERT_TRUE(rig.RunTryAgain());
    EXPECT_EQ(rig.m_host.Messages(), (Strings{"Powering OFF the 2 selected devices(0/2)...",
                                              "Powering OFF the 2 selected devices(1/2)...",
                                              "Powering OFF the 2 selected devices(2/2)...",
                                              "Failed to power OFF 1 of the 2 selected devices."}));
    // The library's record of calls is not emptied between runs. The first three addresses belong
    // to the command and the last two to the retry, which leaves out A2.
    EXPECT_EQ(rig.m_library.Addresses(),
              (Strings{Address(1), Address(2), Address(3), Address(1), Address(3)}));

    rig.m_host.Clear();
    ASSERT_TRUE(rig.RunTryAgain());
    EXPECT_EQ(rig.m_host.Messages(),
              (Strings{"Powering OFF A3.", "Powering OFF A3.", "Failed to power OFF A3."}));

    // The new answer takes effect at the next call, so this retry closes the last open entry.
    rig.m_library.Script(Address(3), {0, 4});
    ASSERT_TRUE(rig.RunTryAgain());
    EXPECT_EQ(rig.m_host.Messages().back(), "A3 have been power OFF.");

    // Everything done: nothing left to retry, nothing shown, nothing sent.
    rig.m_host.Clear();
    // Seven calls by now: three, two, one and one. The refused retry must not add another.
    const size_t sent = rig.m_library.Calls().size();
    EXPECT_FALSE(rig.RunTryAgain());
    EXPECT_TRUE(rig.m_host.Calls().empty());
    EXPECT_EQ(rig.m_library.Calls().size(), sent);
}

// Choosing a2 marks A1 as done although its command failed. This is how a later general retry
// knows to leave A1 alone.
TEST(PowerRun, ChosenRetryLeavesTheOthersOutOfLaterRetries) {
    PowerRig rig;
    AddDevices(rig, 3, 2);
    ASSERT_TRUE(rig.RunCommand(PowerAction::Off, Serials(3)));
    EXPECT_EQ(NotDoneSerials(rig.m_runner->Job()), (std::vector<std::u16string>{u"A1", u"A2"}));

    rig.m_host.Clear();
    EXPECT_FALSE(rig.RunChosen({u"A3", u"B7"}));  // done or unknown: no run, no change
    EXPECT_TRUE(rig.m_host.Calls().empty());
    EXPECT_EQ(NotDoneSerials(rig.m_runner->Job()), (std::vector<std::u16string>{u"A1", u"A2"}));

    // The choice is written in small letters but the texts show A2, so the serial comes from the
    // job and not from the choice.
    ASSERT_TRUE(rig.RunChosen({u"a2"}));
    EXPECT_EQ(rig.m_host.Messages().front(), "Powering OFF A2.");
    EXPECT_EQ(rig.m_host.Messages().back(), "Failed to power OFF A2.");
    // A1 has left the list without having been sent again, and A2 stays because it failed once
    // more.
    EXPECT_EQ(NotDoneSerials(rig.m_runner->Job()), (std::vector<std::u16string>{u"A2"}));

    rig.m_host.Clear();
    ASSERT_TRUE(rig.RunTryAgain());
    EXPECT_EQ(rig.m_host.Messages().front(), "Powering OFF A2.");
    EXPECT_EQ(rig.m_library.Addresses(),
              (Strings{Address(1), Address(2), Address(3), Address(2), Address(2)}));
}

// The job takes serials as they are given, and the device map is asked only when their turn comes.
// A missing device then gets a result of its own and counts as a failure, so the totals still
// cover every serial that was asked for.
TEST(PowerRun, SerialNoLongerKnownFailsWithoutACallOrAnInventedRecord) {
    PowerRig rig;
    AddDevices(rig, 1, 0);
    ASSERT_TRUE(rig.RunCommand(PowerAction::Switch, {u"A1", u"GONE"}));
    EXPECT_EQ(rig.m_library.Addresses(), Strings{Address(1)});
    EXPECT_FALSE(rig.m_devices.With([](const DeviceMap& map) { return map.Contains(u"GONE"); }));
    // A stored row would carry its serial, so an empty record shows that nothing was written under
    // this one.
    EXPECT_EQ(rig.CachedRecord(u"GONE"), DeviceInfo{});
    EXPECT_EQ(rig.m_host.Messages().back(), "Failed to power-switch 1 of the 2 selected devices.");
    EXPECT_EQ(NotDoneSerials(rig.m_runner->Job()), (std::vector<std::u16string>{u"GONE"}));
    EXPECT_EQ(rig.m_host.Results(),
              (Strings{"DeviceResult A1 ok status 0", "DeviceResult GONE unknown-device"}));
    const PowerResult gone = *rig.m_runner->Job().at(u"GONE").last;
    EXPECT_EQ(gone.reason, PowerReason::UnknownDevice);
    EXPECT_FALSE(gone.success);
    // The address comes from the device's record, and without a record there is none to keep.
    EXPECT_EQ(gone.ip, u"");

    // The same for a lone device: its name shows, nothing is sent.
    PowerRig lone;
    ASSERT_TRUE(lone.RunCommand(PowerAction::Off, {u"X1"}));
    EXPECT_TRUE(lone.m_library.Calls().empty());
    EXPECT_EQ(lone.m_host.Messages().back(), "Failed to power OFF X1.");
    EXPECT_TRUE(lone.m_devices.Snapshot().Empty());
}

// Keeps the lines of one category; installed for one test.
class CapturedLog : public LogSink {
public:
    // The sink is installed for the whole process and the destructor leaves none behind. The
    // object must outlive every thread that may still log, so a test declares it before the rig.
    CapturedLog() { InstallLogSink(this); }
    ~CapturedLog() override { InstallLogSink(nullptr); }
    // Write does not look at the category, so this answer is what keeps other lines out and makes
    // an exact line count possible.
    bool Enabled(LogCategory category) const override { return category == LogCategory::Power; }
    void Write(LogCategory, std::string_view line) override {
        // The run logs from its own thread while the test may read, so both sides take the lock.
        // Lines hands out a copy made under it.
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(line);
    }
    Strings Lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    Strings m_lines;
};

// One run covers six different outcomes. A3, A4 and A5 return the same result and status and
// differ only in the scripted detail, so their three reasons show that the detail is what decides.
TEST(PowerRun, EachDeviceKeepsItsResultWithTheReasonAndIsLoggedWithoutTheCredential) {
    using Outcome = PowerLibraryDetail::Outcome;
    CapturedLog log;
    PowerRig rig;
    AddDevices(rig, 6, 0);
    rig.m_library.Script(Address(1), {0, 4});
    rig.m_library.Script(Address(2), {0, 1});
    rig.m_library.Script(Address(3), {-4, -1});
    rig.m_library.ScriptDetail(Address(3), {Outcome::NoAnswer, ""});
    rig.m_library.Script(Address(4), {-4, -1});
    rig.m_library.ScriptDetail(Address(4), {Outcome::BadAnswer, ""});
    rig.m_library.Script(Address(5), {-4, -1});
    // The error text has a line break in it. The job must keep it unchanged, while the log must
    // write it in a form that stays on one line.
    rig.m_library.ScriptDetail(Address(5), {Outcome::NotSent, "Connection refused\n[forged]"});
    rig.m_library.Script(Address(6), {0, 3});
    ASSERT_TRUE(rig.RunCommand(PowerAction::Reset, Serials(6)));

    EXPECT_EQ(rig.m_host.Results(), (Strings{
                                        "DeviceResult A1 ok status 4",
                                        "DeviceResult A2 rejected status 1",
                                        "DeviceResult A3 no-answer",
                                        "DeviceResult A4 bad-answer",
                                        "DeviceResult A5 send-failed",
                                        "DeviceResult A6 device-error status 3",
                                    }));
    const PowerJob job = rig.m_runner->Job();
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        const PowerJobEntry& entry = job.at(Serial(i));
        // This has to stop the test on failure, because the lines after it read through the
        // optional.
        ASSERT_TRUE(entry.last.has_value());
        // The reason never changes the rule: done exactly when the library's rule says success.
        EXPECT_EQ(entry.last->success, entry.done);
        EXPECT_EQ(entry.last->ip, FromUtf8(Address(i)));
        EXPECT_GE(entry.last->elapsedMs, 0);
    }
    EXPECT_EQ(job.at(u"A5").last->error, u"Connection refused\n[forged]");
    EXPECT_EQ(PowerResultWords(*job.at(u"A5").last),
              u"The request could not be sent: Connection refused\n[forged]");

    const Strings lines = log.Lines();
    // The count must be right before single lines are picked by index below: index 1 is A2 and
    // index 4 is A5.
    ASSERT_EQ(lines.size(), 6u);
    // Searching backwards from position 0 can only match at the start, so this checks a prefix.
    // The elapsed time that follows differs from run to run and is left out.
    EXPECT_EQ(lines[1].rfind("power result sn=A2 ip=10.0.0.2 action=reset reason=rejected status=1 "
                             "ms=",
                             0),
              0u)
        << lines[1];
    // Both credentials are searched for in each line, whichever of them the device was sent.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(rig.m_settings.powerCredentialV2), std::string::npos) << line;
        EXPECT_EQ(line.find(rig.m_settings.powerCredentialV1), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    // In the log the line break becomes the four characters \x0A, so the text after it cannot pass
    // for a line of its own.
    EXPECT_NE(lines[4].find("error=Connection refused\\x0A[forged]"), std::string::npos)
        << lines[4];
}

// An empty command still replaces the job, so the two open entries of the failed run are gone and
// a later retry cannot send them by surprise. It returns false because no run started.
TEST(PowerRun, GroupActionWithoutDevicesEmptiesTheJobAndStartsNothing) {
    PowerRig rig;
    AddDevices(rig, 2, 2);
    ASSERT_TRUE(rig.RunCommand(PowerAction::Off, Serials(2)));
    rig.m_host.Clear();
    EXPECT_FALSE(rig.RunCommand(PowerAction::Reset, {}));
    EXPECT_TRUE(rig.m_runner->Job().empty());
    EXPECT_TRUE(rig.m_host.Calls().empty());
    // The links may still be on screen; they find nothing to do.
    EXPECT_FALSE(rig.RunTryAgain());
    EXPECT_FALSE(rig.RunChosen({u"A1"}));
    EXPECT_TRUE(rig.m_host.Calls().empty());
}

// With the first call held, each way to change the job or start a run is tried and must be refused
// at once, without waiting for the run to end.
TEST(PowerRun, NothingChangesTheJobWhileARunIsInProgress) {
    PowerRig rig;
    AddDevices(rig, 3, 1);
    HeldRun held(rig);
    ASSERT_TRUE(held.Start(PowerAction::Off, Serials(3)));

    EXPECT_TRUE(rig.m_runner->IsRunning());
    // Taken while the run is inside its first call. Comparing with it after the six refused
    // requests shows that none of them left a trace in the job.
    const PowerJob during = rig.m_runner->Job();
    EXPECT_EQ(during.size(), 3u);
    EXPECT_FALSE(rig.m_runner->ReplaceJob(MakePowerJob(PowerAction::Reset, {u"B1"})));
    EXPECT_FALSE(rig.m_runner->MarkDone({u"A1", u"A2", u"A3"}));
    EXPECT_FALSE(rig.m_runner->StartCommand(PowerAction::Switch, {u"A1"}));
    EXPECT_FALSE(rig.m_runner->TryAgain());
    EXPECT_FALSE(rig.m_runner->RetryChosen({u"A1"}));
    EXPECT_FALSE(rig.m_runner->StartPowerRun(1, u"Powering OFF", u"A1"));
    EXPECT_EQ(rig.m_runner->Job(), during);

    // The run now goes on with all three devices. The counts and texts after the wait show that
    // the refused commands were dropped and not queued for later.
    held.Release();
    rig.m_runner->Wait();
    EXPECT_FALSE(rig.m_runner->IsRunning());
    EXPECT_EQ(rig.m_library.Calls().size(), 3u);
    for (const auto& message : rig.m_host.Messages()) {
        EXPECT_EQ(message.find("Power-switching"), std::string::npos) << message;
    }
    // A1 is the one device scripted to fail, so the run did its normal work in spite of the
    // requests.
    EXPECT_EQ(NotDoneSerials(rig.m_runner->Job()), (std::vector<std::u16string>{u"A1"}));

    // Once the run is over the next one may start.
    EXPECT_TRUE(rig.m_runner->MarkDone({u"A1"}));
    // The hook is still installed, but its release stays set, so this run passes through without
    // being held.
    EXPECT_TRUE(rig.RunCommand(PowerAction::Switch, {u"A2"}));
    EXPECT_EQ(rig.m_host.Messages().back(), "A2 have been power switched.");
}

TEST(PowerRun, StoppingEndsTheRunAfterTheDeviceInHand) {
    PowerRig rig;
    AddDevices(rig, 3, 0);
    HeldRun held(rig);
    ASSERT_TRUE(held.Start(PowerAction::Off, Serials(3)));
    // The request must come before the release. The other way round, the run could reach the
    // second device before it saw the stop.
    rig.m_runner->RequestStop();
    held.Release();
    // The window's end: the runner goes while its run is still in the first call.
    rig.m_runner.reset();

    EXPECT_EQ(rig.m_library.Addresses(), Strings{Address(1)});
    // The stop does not cut a device in half: the one already sent still gets its new time in the
    // record and in the cache.
    EXPECT_FALSE(rig.Record(u"A1").lastActivity.empty());
    EXPECT_EQ(rig.CachedRecord(u"A1"), rig.Record(u"A1"));
    // No result report: the last thing shown is the progress of the one device sent.
    const Strings calls = rig.m_host.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "Progress Powering OFF the 3 selected devices(1/3)...");
}

// Stopping is final for the runner. A command after it is refused before the host or the library
// hears of it.
TEST(PowerRun, NoRunStartsAfterStop) {
    PowerRig rig;
    AddDevices(rig, 1, 0);
    rig.m_runner->Stop();
    EXPECT_FALSE(rig.RunCommand(PowerAction::Off, Serials(1)));
    EXPECT_TRUE(rig.m_host.Calls().empty());
    EXPECT_TRUE(rig.m_library.Calls().empty());
}

// A Delete of the device while the run's store of it is on its way to the cache: the writer is
// held after taking the store, the Delete comes, then the writer goes on. The device stays
// deleted in the map and in the file (before, the late store brought the row back).
TEST(PowerRun, DeleteWhileTheRunsStoreIsOnItsWayStaysDeleted) {
    PowerRig rig;
    rig.AddDevice(u"D1", u"10.0.0.1");
    rig.AddDevice(u"D2", u"10.0.0.2");
    // The writes for the two added devices must be through first, or the hook below could catch
    // their batch in place of the run's.
    rig.m_writes.WaitIdle();
    ManualResetEvent taken;
    ManualResetEvent release;
    // The hook refers to two local events, and the writer that calls it belongs to the rig, which
    // lives longer than they do. It must therefore be taken out again before the test ends.
    rig.m_writes.SetBeforeBatch([&] {
        taken.Set();
        release.Wait();
    });
    // The command finishes although the writer is held, so a run does not wait for its records to
    // reach the cache.
    ASSERT_TRUE(rig.RunCommand(PowerAction::Off, {u"D1", u"D2"}));
    // From here on the writer has its batch in hand, which makes the delete below the later of the
    // two without relying on timing.
    taken.Wait();
    EXPECT_TRUE(rig.m_devices.EraseAndRemove(u"D1", rig.m_writes));
    // Cleared before the release, so that batches after the held one no longer enter the hook.
    rig.m_writes.SetBeforeBatch({});
    release.Set();

    EXPECT_EQ(rig.CachedRecord(u"D1"), DeviceInfo{});
    EXPECT_FALSE(rig.m_devices.With([](const DeviceMap& map) { return map.Contains(u"D1"); }));
    // D2 shows that the held writes did go through once released, so the missing D1 is due to the
    // delete and not to a batch that got lost.
    EXPECT_EQ(rig.CachedRecord(u"D2"), rig.Record(u"D2"));
    EXPECT_FALSE(rig.Record(u"D2").lastActivity.empty());
}

}  // namespace
}  // namespace zelvar::test
