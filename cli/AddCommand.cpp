/*
 * Adds one device to the cache from a serial number, an address and optional tags and image
 * version. Register binds the parser's options to the members, so the object must live until
 * parsing is done; Run then reads them. Run checks all the text before it asks for the cache, so
 * bad input leaves the cache files alone. The store call decides whether the serial number was
 * known, and its answer steers the history entry, the refusal and the output.
 */
#include <CLI/CLI.hpp>

#include "cli/Commands.h"
#include "cli/DeviceJson.h"
#include "cli/InputRules.h"
#include "cli/Output.h"
#include "cli/TerminalText.h"
#include "common/TextFormat.h"
#include "common/Utf.h"
#include "devices/DeviceEditRules.h"
#include "res/StringTable.h"

namespace zelvar::cli {

namespace {

class AddCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command = program.add_subcommand(
            "add", "Add a device by serial number and IPv4 address, as Add Device does");
        command
            ->add_option("SERIAL", m_serial,
                         "Serial number: 1 to 128 characters, no blank at either end")
            ->required();
        command->add_option("IP", m_ip, "Dotted-decimal IPv4 address, such as 10.0.0.1")
            ->required();
        command
            ->add_option("--image", m_image,
                         "Image version: v2 (agent version one blank) or v1 (empty)")
            ->check(CLI::IsMember({"v1", "v2"}, CLI::ignore_case))
            ->capture_default_str();
        // The option itself is kept because m_tags is empty both without --tags and with --tags
        // "". Run tells the two apart by count().
        m_tagsOption = command->add_option(
            "--tags", m_tags,
            "Tag text, each tag followed by \";\" (one is added at the end); at most "
            "150 characters; with --replace it replaces the device's tags (\"\" removes them)");
        command->add_flag("--replace", m_replace,
                          "Replace the device when the serial number is already cached "
                          "(its manufacturer, model and last activity become empty; its tags "
                          "stay unless --tags is given)");
        command->footer(
            "Examples:\n"
            "  zelvar add SN0042 10.0.0.42\n"
            "  zelvar add SN0042 10.0.0.42 --image v1 --tags \"lab;rack3;\"\n"
            "  zelvar add SN0042 10.0.0.43 --replace               # keeps the tags\n"
            "  zelvar add SN0042 10.0.0.43 --replace --tags \"\"     # removes them");
        return command;
    }

    bool WritesCache() const override { return true; }

    int Run(const CliOptions& options) override {
        const std::u16string sn = FromUtf8(m_serial);
        if (const std::string problem = SerialProblem(sn); !problem.empty()) {
            return Fail(kExitBadInput, problem + " (" + Quoted(sn) + ")");
        }
        const std::u16string ip = FromUtf8(m_ip);
        if (!IsValidIpAddress(ip)) {
            return Fail(kExitBadInput,
                        ToUtf8(LoadResString(IDS_INVALID_IP)) + " (" + Quoted(ip) + ")");
        }
        // A well-formed address can still be refused here, so this check comes after the one on
        // the form.
        if (const std::string problem = DeviceAddressProblem(ip); !problem.empty()) {
            return Fail(kExitBadInput, problem + " (" + Quoted(ip) + ")");
        }
        const std::u16string tags = FromUtf8(m_tags);
        if (const std::string problem = TagTextProblem(tags); !problem.empty()) {
            return Fail(kExitBadInput, "--tags: " + problem);
        }
        const DeviceInfo device =
            MakeHandAddedDevice(sn, ip, CompleteTagText(tags), FromUtf8(m_image));

        // Whether the serial number is known is decided in the transaction that writes, so
        // that no other writer comes between; --replace keeps the row's tags unless --tags.
        DeviceCache cache = options.Cache();
        // Without --replace a known serial number is refused, whatever --tags says. With
        // --replace, --tags "" has a count of 1 and gives Replace, which empties the tags;
        // --replace alone gives ReplaceKeepingTags.
        const DeviceCache::KnownSerial known = !m_replace ? DeviceCache::KnownSerial::Refuse
                                               : m_tagsOption->count() > 0
                                                   ? DeviceCache::KnownSerial::Replace
                                                   : DeviceCache::KnownSerial::ReplaceKeepingTags;
        // Both are filled by StoreDevice. The history maker captures existed by reference and
        // reads it when it is called, not when it is set, so these must be declared before the
        // maker and outlive the store.
        bool existed = false;
        DeviceInfo stored;
        cache.SetHistoryMaker([&]() -> std::vector<HistoryEntry> {
            if (existed && !m_replace) return {};  // refused: nothing written
            HistoryEntry entry = options.Entry(HistoryAction::kAdd);
            entry.sn = ToUtf8(device.sn);
            entry.ip = ToUtf8(device.ip);
            entry.outcome = "ok";
            // Reached with existed set only under --replace, since the refused case has returned
            // above.
            if (existed) entry.detail = "replaced";
            return {std::move(entry)};
        });
        // A failed write is told first, because existed means something only after a store that
        // succeeded. A refused serial number is not a failure of the cache: it comes back as
        // success with existed set, and is handled next.
        if (const CacheResult written = cache.StoreDevice(device, known, existed, stored);
            !written) {
            return CacheFailed(options.cachePath, "written", written);
        }
        if (existed && !m_replace) {
            return Fail(kExitBadInput, "a device with serial number " + Quoted(device.sn) +
                                           " is already cached; --replace replaces it");
        }
        // The JSON shows stored rather than device: under ReplaceKeepingTags the row's tags are
        // the old ones, while device holds the empty text of a missing --tags.
        if (options.json) {
            JsonPtr document(cJSON_CreateObject());
            cJSON_AddItemToObject(document.get(), "device", DeviceToJson(stored));
            cJSON_AddBoolToObject(document.get(), "replaced", existed);
            SetDocument(std::move(document));
        } else {
            Say(InertText(FormatText(LoadResString(IDS_DEVICE_ADDED), {device.sn})) + '\n');
        }
        return kExitOk;
    }

private:
    std::string m_serial;
    std::string m_ip;
    std::string m_image = "v2";  // the window's Add Device starts at v2
    std::string m_tags;
    bool m_replace = false;
    CLI::Option* m_tagsOption = nullptr;
};

}  // namespace

std::unique_ptr<Command> MakeAddCommand() { return std::make_unique<AddCommand>(); }

}  // namespace zelvar::cli
