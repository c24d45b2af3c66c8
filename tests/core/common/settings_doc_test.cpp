// The settings table of docs/cli.md against the program's own list of settings: every setting
// is in the table and the table names no other, with its variable, its default and its range, so
// that the two cannot drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "common/Settings.h"

namespace {

// One row's last two cells: the variable without its backticks, and the default as the whole free
// text of its cell, which may go on with a range or other words.
struct DocumentedSetting {
    std::string variable;
    std::string defaultText;
};

// The rows of the table under "## Settings": | `[section]` | `key` | `VARIABLE` | default |
std::map<std::string, DocumentedSetting> ReadSettingsTable(const std::string& path) {
    // A file that cannot be opened reads as no lines and gives an empty map, which the test
    // reports before comparing anything.
    std::ifstream file(path);
    std::map<std::string, DocumentedSetting> rows;
    // The heading row and the dashes below it lack the backticks and so do not match. A setting's
    // row that strays from this form is skipped as well, and then shows up as missing from the
    // table.
    const std::regex row(R"(^\| `\[([a-z]+)\]` \| `([a-z0-9-]+)` \| `([A-Z0-9_]+)` \| (.*) \|$)");
    std::string line;
    bool inSection = false;
    while (std::getline(file, line)) {
        // Only second-level headings switch the section: a "### " line does not start with "## "
        // and leaves it as it was.
        if (line.rfind("## ", 0) == 0) inSection = line == "## Settings";
        std::smatch match;
        if (inSection && std::regex_match(line, match, row)) {
            // Joined with a dot to match the program's own names: section `abc` and key `x-y` give
            // "abc.x-y".
            rows[match[1].str() + "." + match[2].str()] = {match[3], match[4]};
        }
    }
    return rows;
}

// "L to H" when the setting takes numbers from L to H only, else empty.
std::string ProgramRange(const std::string& name) {
    zelvar::Settings settings;
    std::string error;
    // A setting that takes any text accepts this value and so has no range. The object is a
    // throwaway, so the stored value disturbs nothing.
    if (settings.Set(name, "not-a-number", {}, error)) return {};
    std::smatch match;
    // The range is read out of the error message, which ties this test to its wording: if that
    // changes, numeric settings look as if they had no range.
    const std::regex range(R"(is not a number from (\d+) to (\d+))");
    return std::regex_search(error, match, range) ? match[1].str() + " to " + match[2].str() : "";
}

TEST(SettingsDocumentation, TableMatchesTheProgramsSettings) {
    // ZELVAR_SOURCE_DIR has to be a quoted string literal, since it is joined to the path at
    // compile time.
    const std::map<std::string, DocumentedSetting> documented =
        ReadSettingsTable(ZELVAR_SOURCE_DIR "/docs/cli.md");
    ASSERT_FALSE(documented.empty()) << "no settings table found in docs/cli.md";

    const zelvar::Settings defaults;
    std::set<std::string> programNames;
    for (const zelvar::SettingView& setting : defaults.Describe(10)) {
        programNames.insert(setting.name);
        SCOPED_TRACE(setting.name);
        const auto row = documented.find(setting.name);
        if (row == documented.end()) {
            ADD_FAILURE() << setting.name << " is missing from the table in docs/cli.md";
            continue;
        }
        EXPECT_EQ(row->second.variable, setting.variable);
        const std::string& text = row->second.defaultText;
        // A secret's default is not compared, but its variable and range still are.
        if (!setting.secret) {
            if (setting.value.empty()) {
                EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(text.front())))
                    << "the program has no default, the table says: " << text;
            } else {
                EXPECT_EQ(text.rfind(setting.value, 0), 0u)
                    << "the default is " << setting.value << ", the table says: " << text;
                // A matching start is not enough: a default of 60 also begins "600", so the
                // character after it must not be a digit.
                if (text.size() > setting.value.size()) {
                    EXPECT_FALSE(
                        std::isdigit(static_cast<unsigned char>(text[setting.value.size()])))
                        << "the default is " << setting.value << ", the table says: " << text;
                }
            }
        }
        const std::string range = ProgramRange(setting.name);
        const std::regex anyRange(R"(\d+ to \d+)");
        if (range.empty()) {
            EXPECT_FALSE(std::regex_search(text, anyRange))
                << "the table gives a range the program does not have: " << text;
        } else {
            EXPECT_NE(text.find(range), std::string::npos)
                << "the program takes " << range << ", the table says: " << text;
            std::string others = text;
            others.erase(others.find(range), range.size());
            EXPECT_FALSE(std::regex_search(others, anyRange))
                << "the table gives a second range: " << text;
        }
    }
    for (const auto& [name, row] : documented) {
        EXPECT_TRUE(programNames.count(name))
            << "docs/cli.md names " << name << ", which the program does not know";
    }
}

}  // namespace
