#include <CLI/CLI.hpp>

#include <optional>

#include "cli/Commands.h"
#include "cli/DeviceJson.h"
#include "cli/InputRules.h"
#include "cli/Output.h"
#include "cli/TerminalText.h"
#include "common/Utf.h"
#include "devices/DeviceEditRules.h"

namespace zelvar::cli {

namespace {

class TagCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command = program.add_subcommand(
            "tag", "Replace the tag text of a device, as Add Tags does (--append adds a tag)");
        command->add_option("SERIAL", m_serial, "Serial number (exact)")->required();
        command
            ->add_option("TEXT", m_text,
                         "Tag text, each tag followed by \";\" (one is added at the end); at "
                         "most 150 characters; empty removes every tag")
            ->required();
        command->add_flag("--append", m_append, "Add TEXT as a tag after the existing ones");
        command->footer(
            "Examples:\n"
            "  zelvar tag SN0042 \"lab;rack3;\"\n"
            "  zelvar tag SN0042 spare --append\n"
            "  zelvar tag SN0042 \"\"");
        return command;
    }

    bool WritesCache() const override { return true; }

    int Run(const CliOptions& options) override {
        const std::u16string sn = FromUtf8(m_serial);
        const std::u16string text = FromUtf8(m_text);
        if (const std::string problem = SerialProblem(sn); !problem.empty()) {
            return Fail(kExitBadInput, problem + " (" + Quoted(sn) + ")");
        }
        if (const std::string problem = TagTextProblem(text); !problem.empty()) {
            return Fail(kExitBadInput, problem);
        }
        if (m_append && text.empty()) {
            return Fail(kExitBadInput, "--append needs a tag");
        }
        const DeviceCache cache = options.Cache();
        std::optional<DeviceInfo> found;
        if (const CacheResult read = cache.Find(sn, found); !read) {
            return CacheFailed(options.cachePath, "read", read);
        }
        if (!found) {
            return Fail(kExitSomeFailed, "no device with serial number " + Quoted(sn));
        }
        // The Add Tags field takes this many characters; the closing ";" may go beyond.
        const std::u16string typed = m_append ? CompleteTagText(found->tags) + text : text;
        if (typed.size() > kTagTypingLimit) {
            return Fail(kExitBadInput, "the tag text would be " + std::to_string(typed.size()) +
                                           " characters long, more than " +
                                           std::to_string(kTagTypingLimit));
        }
        DeviceInfo device = *found;
        device.tags = CompleteTagText(typed);
        // Only the tags are written: what another program wrote meanwhile stays.
        bool updated = false;
        if (const CacheResult written = cache.StoreTags(sn, device.tags, &updated); !written) {
            return CacheFailed(options.cachePath, "written", written);
        }
        if (!updated) {
            return Fail(kExitSomeFailed, "no device with serial number " + Quoted(sn));
        }
        if (options.json) {
            JsonPtr document(cJSON_CreateObject());
            cJSON_AddItemToObject(document.get(), "device", DeviceToJson(device));
            SetDocument(std::move(document));
        } else {
            Say(InertText(device.sn) + ": " + InertText(device.tags) + '\n');
        }
        return kExitOk;
    }

private:
    std::string m_serial;
    std::string m_text;
    bool m_append = false;
};

}  // namespace

std::unique_ptr<Command> MakeTagCommand() { return std::make_unique<TagCommand>(); }

}  // namespace zelvar::cli
