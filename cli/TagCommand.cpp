/*
 * Replaces or extends the tag text of one device in the cache and reports the result. Run checks
 * the arguments first, then hands EditTags a callback that works out the new text from the row it
 * is given and prepares a history entry. The outcome comes back through locals that the callbacks
 * capture by reference, and they are checked after the call in order: cache failure, no such
 * device, text too long.
 */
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
        // Without --append an empty text is valid input and clears the tags; with it there would
        // be nothing to add.
        if (m_append && text.empty()) {
            return Fail(kExitBadInput, "--append needs a tag");
        }
        // The row is read and written in one transaction, so that no other writer's tag comes
        // between what an append reads and what it writes; only the tags are written.
        DeviceCache cache = options.Cache();
        std::size_t tooLong = 0;
        std::optional<DeviceInfo> device;
        std::optional<HistoryEntry> entry;
        // At this point entry is still empty. The edit callback below fills it, so the list holds
        // an entry once an edit is accepted and stays empty after a refused one.
        cache.SetHistoryMaker([&] {
            std::vector<HistoryEntry> entries;
            if (entry) entries.push_back(std::move(*entry));
            return entries;
        });
        const CacheResult written = cache.EditTags(
            sn,
            [&](const DeviceInfo& row) -> std::optional<std::u16string> {
                // The Add Tags field takes this many characters; the closing ";" may go beyond.
                const std::u16string typed = m_append ? CompleteTagText(row.tags) + text : text;
                // Tags "lab;" with "spare" appended give "lab;spare", which counts as 9 here,
                // before the closing ";" makes it 10. The count is in UTF-16 units, so a character
                // above U+FFFF counts as two.
                if (typed.size() > kTagTypingLimit) {
                    tooLong = typed.size();
                    // No text means no edit: tooLong carries the length out for the message, and
                    // entry stays empty.
                    return std::nullopt;
                }
                const std::u16string tags = CompleteTagText(typed);
                // The entry is built here because the old tags, needed for the detail, are at hand
                // in row.
                entry = options.Entry(HistoryAction::kTag);
                entry->sn = ToUtf8(row.sn);
                entry->ip = ToUtf8(row.ip);
                entry->outcome = "ok";
                entry->detail = TagChangeDetail(row.tags, tags);
                return tags;
            },
            device);
        if (!written) {
            return CacheFailed(options.cachePath,
                               written.problem == CacheProblem::Missing ? "read" : "written",
                               written);
        }
        if (!device) {
            return Fail(kExitSomeFailed, "no device with serial number " + Quoted(sn));
        }
        // Nonzero only when the callback was given a row and turned the text down, so this is not
        // a missing device.
        if (tooLong > 0) {
            return Fail(kExitBadInput, "the tag text would be " + std::to_string(tooLong) +
                                           " characters long, more than " +
                                           std::to_string(kTagTypingLimit));
        }
        if (options.json) {
            JsonPtr document(cJSON_CreateObject());
            // The document takes ownership of the object from DeviceToJson and frees it with
            // itself.
            cJSON_AddItemToObject(document.get(), "device", DeviceToJson(*device));
            SetDocument(std::move(document));
        } else {
            Say(InertText(device->sn) + ": " + InertText(device->tags) + '\n');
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
