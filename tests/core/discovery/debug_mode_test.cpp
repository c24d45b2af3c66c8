// The debug switch's value rule, shared by the window and the command line.
#include <gtest/gtest.h>

#include <string>

#include "discovery/DebugMode.h"

namespace zelvar {
namespace {

TEST(DebugMode, OnlyTheValueOneTurnsItOn) {
    const struct {
        std::u16string value;
        bool on;
    } cases[] = {
        {u"1", true},
        {u"", false},
        {u"01", false},
        {u"1 ", false},
        {u" 1", false},
        {u"yes", false},
        {u"2", false},
        {u"true", false},
        {std::u16string(255, u'1'), false},  // fits the buffer, but is not "1"
        {u"1" + std::u16string(299, u' '), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.size());
        EXPECT_EQ(IsDebugValue(c.value), c.on);
    }
}

TEST(DebugMode, EnvironmentIsReadEachTime) {
    const struct {
        const char* value;  // nullptr: unset
        bool on;
    } cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) {
            setenv(kDebugVariable, c.value, 1);
        } else {
            unsetenv(kDebugVariable);
        }
        EXPECT_EQ(DebugModeFromEnvironment(), c.on);
    }
    unsetenv(kDebugVariable);
}

}  // namespace
}  // namespace zelvar
