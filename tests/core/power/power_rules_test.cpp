/*
 * Checks the pure rules beneath a power command, without a run, a host or a library call: how a
 * result and status pair becomes success and a reason, which words and which credential fit a
 * case, and how a job of serials is built and narrowed for a retry. Where a rule has many cases, a
 * table holds them and a loop compares the outcome of each row. The job tests share a helper that
 * writes expected jobs by hand, so the functions under test are compared with maps they did not
 * build.
 */
#include <gtest/gtest.h>

#include "common/Utf.h"
#include "power/PowerLibrary.h"
#include "power/PowerRetry.h"

namespace zelvar::test {
namespace {

// Both parts must hold. A status outside the known ones, such as 99 or -1, still counts as success
// when the result is 0; only 1 and 3 spoil it. A result other than 0 fails whatever the status
// says, as {-1, 2} and {5, 4} show.
TEST(PowerLibraryRules, SuccessNeedsResultZeroAndAStatusOtherThanOneOrThree) {
    struct Case {
        int result;
        int status;
        bool success;
    };
    const Case cases[] = {
        {0, 0, true},  {0, 2, true},  {0, 4, true},  {0, 99, true},  {0, -1, true},
        {0, 1, false}, {0, 3, false}, {1, 0, false}, {-1, 2, false}, {5, 4, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPowerCommandSuccess(c.result, c.status), c.success)
            << "result " << c.result << " status " << c.status;
    }
}

// The result is looked at first. With 0 the status picks Rejected for 1, DeviceError for 3 and Ok
// otherwise, and it is kept in the answer. With another result the status is dropped and the
// outcome picks the reason; for NotReported, -4 gives NoAnswer and the other codes here give
// SendFailed. So {-2, 2, NotReported} ends as SendFailed without a status, although 2 alone would
// pass.
TEST(PowerLibraryRules, TheReasonFollowsTheStatusOrTheLibrarysDetailAndNeverTheRule) {
    using Outcome = PowerLibraryDetail::Outcome;
    struct Case {
        int result;
        int status;
        Outcome outcome;
        PowerReason reason;
        bool hasStatus;
    };
    const Case cases[] = {
        {0, 0, Outcome::Answered, PowerReason::Ok, true},
        {0, 2, Outcome::NotReported, PowerReason::Ok, true},
        {0, 4, Outcome::Answered, PowerReason::Ok, true},
        {0, -1, Outcome::Answered, PowerReason::Ok, true},
        {0, 99, Outcome::Answered, PowerReason::Ok, true},
        {0, 1, Outcome::Answered, PowerReason::Rejected, true},
        {0, 3, Outcome::NotReported, PowerReason::DeviceError, true},
        // A detail that contradicts a result of 0 is ignored: the status decides.
        {0, 0, Outcome::NoAnswer, PowerReason::Ok, true},
        {-4, 0, Outcome::NoAnswer, PowerReason::NoAnswer, false},
        {-4, 0, Outcome::BadAnswer, PowerReason::BadAnswer, false},
        {-4, 0, Outcome::NotSent, PowerReason::SendFailed, false},
        {-3, 0, Outcome::NotSent, PowerReason::SendFailed, false},
        // Without a detail the result code alone tells.
        {-4, 0, Outcome::NotReported, PowerReason::NoAnswer, false},
        {-2, 2, Outcome::NotReported, PowerReason::SendFailed, false},
        {7, 0, Outcome::NotReported, PowerReason::SendFailed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("result " + std::to_string(c.result) + " status " + std::to_string(c.status) +
                     " outcome " + std::to_string(static_cast<int>(c.outcome)));
        // Each row passes the same error text, so the last check in the loop can show that it is
        // kept for SendFailed and left empty for the other reasons.
        const PowerResult r = ClassifyPowerCall(c.result, c.status, {c.outcome, "boom"});
        EXPECT_EQ(r.success, IsPowerCommandSuccess(c.result, c.status));
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.status.has_value(), c.hasStatus);
        // The fallback is a number no row has as its status, so this one comparison catches a
        // wrong status as well as one that should be absent.
        EXPECT_EQ(r.status.value_or(-12345), c.hasStatus ? c.status : -12345);
        EXPECT_EQ(r.error.empty(), c.reason != PowerReason::SendFailed);
    }
    EXPECT_EQ(ClassifyPowerCall(-3, 0, {Outcome::NotSent, "Network is unreachable"}).error,
              u"Network is unreachable");
}

TEST(PowerLibraryRules, ReasonNamesAndWords) {
    struct Case {
        PowerReason reason;
        const char* name;
        const char16_t* words;
    };
    // All rows are asked with status 3 and the same error text. The device-error row puts the
    // status into its sentence and the send-failed row appends the error; the other rows expect
    // fixed sentences.
    const Case cases[] = {
        {PowerReason::Ok, "ok", u"The device carried out the command"},
        {PowerReason::NoAnswer, "no-answer", u"No answer within 3 s"},
        {PowerReason::Rejected, "rejected",
         u"The device refused the credential (check the image version)"},
        {PowerReason::DeviceError, "device-error", u"The device reported an error (status 3)"},
        {PowerReason::BadAnswer, "bad-answer", u"The device sent an answer that could not be read"},
        {PowerReason::SendFailed, "send-failed",
         u"The request could not be sent: Connection refused"},
        {PowerReason::UnknownDevice, "unknown-device", u"The device is no longer known"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PowerReasonName(c.reason), c.name);
        EXPECT_EQ(PowerReasonWords(c.reason, 3, u"Connection refused"), c.words) << c.name;
    }
}

TEST(PowerLibraryRules, AnyAgentVersionSelectsTheSecondCredential) {
    Settings settings;
    settings.powerCredentialV1 = "one";
    settings.powerCredentialV2 = "two";
    // Only an empty version selects the first credential. A single blank already counts as a
    // version, so trimming the text first would change which credential such a device gets.
    const std::pair<std::u16string, std::string> cases[] = {
        {u"", "one"}, {u" ", "two"}, {u"2.0.1", "two"}};
    for (const auto& [agentVersion, credential] : cases) {
        const DeviceInfo device{.agentVersion = agentVersion};
        EXPECT_EQ(PowerCredentialFor(device, settings), credential) << ToUtf8(agentVersion);
    }
}

// The form is strict: 32 lowercase hex digits plus dashes at indexes 8, 13, 18 and 23 make 36
// characters. Capitals or braces would fail.
TEST(PowerLibraryRules, DefaultCredentialsAreUuidTexts) {
    const Settings settings;
    for (const auto& credential : {settings.powerCredentialV1, settings.powerCredentialV2}) {
        ASSERT_EQ(credential.size(), 36u);
        for (size_t i = 0; i < credential.size(); ++i) {
            const char c = credential[i];
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                EXPECT_EQ(c, '-');
            } else {
                EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << credential;
            }
        }
    }
    // With equal defaults the choice by agent version would have no effect.
    EXPECT_NE(settings.powerCredentialV1, settings.powerCredentialV2);
}

// The index in the box is not the action's number. Index 0 is Off, whose number is 1, while number
// 0 is Switch, so casting an index to PowerAction would send the wrong command. Indexes outside 0
// to 2 give no action.
TEST(PowerActionWords, GroupActionBoxIndexesAndActionNumbers) {
    EXPECT_EQ(GroupActionAt(0), PowerAction::Off);
    EXPECT_EQ(GroupActionAt(1), PowerAction::Reset);
    EXPECT_EQ(GroupActionAt(2), PowerAction::Switch);
    EXPECT_EQ(GroupActionAt(-1), std::nullopt);
    EXPECT_EQ(GroupActionAt(3), std::nullopt);
    EXPECT_EQ(static_cast<int>(PowerAction::Switch), 0);
    EXPECT_EQ(static_cast<int>(PowerAction::Off), 1);
    EXPECT_EQ(static_cast<int>(PowerAction::Reset), 2);
    EXPECT_EQ(WordsOf(PowerAction::Off).caption, u"Power OFF");
    EXPECT_EQ(WordsOf(PowerAction::Reset).caption, u"Power reset");
    EXPECT_EQ(WordsOf(PowerAction::Switch).caption, u"Power switch");
}

// Builds a job by hand. The entries may come in any order because the map sorts them, a repeated
// serial keeps its last entry, and no entry has a last result.
PowerJob Job(std::initializer_list<std::tuple<const char16_t*, PowerAction, bool>> entries) {
    PowerJob job;
    for (const auto& [sn, action, done] : entries) {
        job[sn] = PowerJobEntry{action, done};
    }
    return job;
}

constexpr auto kOff = PowerAction::Off;
constexpr auto kReset = PowerAction::Reset;

// Ordinal order compares character codes, not numbers or letters regardless of case: A10 comes
// before A9 because '1' is below '9', and a1 comes last because capitals sort before small
// letters. The second B1 adds nothing.
TEST(PowerJobHelpers, MakePowerJobKeepsOneEntryPerSerialInOrdinalOrder) {
    const PowerJob job = MakePowerJob(kReset, {u"a1", u"B1", u"A9", u"A10", u"B1"});
    EXPECT_EQ(job, Job({{u"A10", kReset, false},
                        {u"A9", kReset, false},
                        {u"B1", kReset, false},
                        {u"a1", kReset, false}}));
    EXPECT_EQ(NotDoneSerials(job), (std::vector<std::u16string>{u"A10", u"A9", u"B1", u"a1"}));
}

// A plan holds the number of entries not done, the action and a name. The name is filled only when
// exactly one entry is left, and a job with nothing left gives no plan. The action comes from the
// first entry even if that one is done, so A1 reset and done with B1 off and open plans a reset.
TEST(PowerJobHelpers, TryAgainPlansTheEntriesNotDone) {
    struct Case {
        const char* name;
        PowerJob job;
        std::optional<PowerRetryPlan> plan;
    };
    const Case cases[] = {
        {"empty job", {}, std::nullopt},
        {"all done", Job({{u"A1", kOff, true}, {u"A2", kOff, true}}), std::nullopt},
        {"two left", Job({{u"A1", kOff, true}, {u"A2", kOff, false}, {u"A3", kOff, false}}),
         PowerRetryPlan{2, kOff, u""}},
        {"one left names it", Job({{u"A1", kOff, true}, {u"A2", kOff, false}, {u"A3", kOff, true}}),
         PowerRetryPlan{1, kOff, u"A2"}},
        {"first entry's action even when done", Job({{u"A1", kReset, true}, {u"B1", kOff, false}}),
         PowerRetryPlan{1, kReset, u"B1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlanTryAgain(c.job), c.plan) << c.name;
    }
}

// Selecting changes the job in place: open entries that were not chosen are marked done, so later
// retries skip them. If no open entry matches, there is no plan and the job must stay as it was.
TEST(PowerJobHelpers, ChosenDevicesMatchIgnoringCaseAndTheOthersBecomeDone) {
    struct Case {
        const char* name;
        std::vector<std::u16string> chosen;
        std::optional<PowerRetryPlan> plan;
        PowerJob after;
    };
    // AB1 and ab1 are two keys of the map, yet the choice Ab1 matches both. That is why the first
    // case plans two devices and leaves the name empty.
    const PowerJob before = Job(
        {{u"AB1", kOff, false}, {u"C1", kOff, false}, {u"D1", kOff, true}, {u"ab1", kOff, false}});
    const Case cases[] = {
        {"one choice retries both spellings",
         {u"Ab1"},
         PowerRetryPlan{2, kOff, u""},
         Job({{u"AB1", kOff, false},
              {u"C1", kOff, true},
              {u"D1", kOff, true},
              {u"ab1", kOff, false}})},
        {"single device is named",
         {u"c1"},
         PowerRetryPlan{1, kOff, u"C1"},
         Job({{u"AB1", kOff, true},
              {u"C1", kOff, false},
              {u"D1", kOff, true},
              {u"ab1", kOff, true}})},
        {"a done entry is not revived", {u"D1"}, std::nullopt, before},
        {"nothing matches changes nothing", {u"Z9"}, std::nullopt, before},
        {"prefix is no match", {u"AB"}, std::nullopt, before},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh copy, since a selection that succeeds would leave fewer open
        // entries for the next one.
        PowerJob job = before;
        EXPECT_EQ(SelectForRetry(job, c.chosen), c.plan) << c.name;
        EXPECT_EQ(job, c.after) << c.name;
    }
    PowerJob empty;
    EXPECT_EQ(SelectForRetry(empty, {u"A1"}), std::nullopt);
    EXPECT_EQ(FirstEntryAction(empty), std::nullopt);
}

TEST(PowerJobHelpers, CaseIsIgnoredOnlyForLetters) {
    EXPECT_TRUE(SerialEqualsIgnoringCase(u"zV-01a", u"Zv-01A"));
    EXPECT_FALSE(SerialEqualsIgnoringCase(u"A1", u"A1 "));
    EXPECT_FALSE(SerialEqualsIgnoringCase(u"[", u"{"));  // 0x5B vs 0x7B: not letters
    // '@' (0x40) and '`' (0x60) lie just before the two letter ranges and differ by 0x20, as a
    // capital and its small letter do. Folding by that bit alone would make them equal.
    EXPECT_FALSE(SerialEqualsIgnoringCase(u"@", u"`"));
}

}  // namespace
}  // namespace zelvar::test
