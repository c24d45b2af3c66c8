#include <CLI/CLI.hpp>

#include <cstdio>

#include "cli/Commands.h"
#include "cli/DeviceCsv.h"
#include "cli/DeviceJson.h"
#include "cli/Output.h"

namespace zelvar::cli {

namespace {

// Writes every device of the cache to the file, device by device, so that memory does not grow
// with the cache. `written` is false when the file did not take every byte.
CacheResult WriteDevices(const DeviceCache& cache, bool json, std::FILE* file, std::size_t& count,
                         bool& written) {
    std::string text = json ? "{\"devices\":[" : DeviceCsvHeaderRow();
    written = true;
    const auto flush = [&] {
        written = written && std::fwrite(text.data(), 1, text.size(), file) == text.size();
        text.clear();
    };
    count = 0;
    const CacheResult read = cache.ForEach(u"", [&](const DeviceInfo& device) {
        if (json) {
            text += count == 0 ? "" : ",";
            AppendDeviceJson(text, device);
        } else {
            AppendDeviceCsvRow(text, device);
        }
        ++count;
        if (text.size() >= kFlushSize) flush();
        return written;
    });
    if (read) {
        if (json) text += "]}\n";
        flush();
    }
    return read;
}

class ExportCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command = program.add_subcommand(
            "export", "Write every cached device as CSV (the default) or JSON to FILE or stdout");
        command->add_option("--format", m_format, "csv or json (json when --json is given)")
            ->check(CLI::IsMember({"csv", "json"}));
        command->add_option("FILE", m_file, "Output file; stdout when missing");
        command->footer(
            "CSV: header row " + std::string(kDeviceCsvHeader) +
            ", RFC 4180 quoting, UTF-8,\n"
            "last_activity as YYYY-MM-DD HH:MM:SS+HH:MM (local time and its UTC offset) or empty.\n"
            "\n"
            "Examples:\n"
            "  zelvar export devices.csv\n"
            "  zelvar export --format json devices.json\n"
            "  zelvar export | grep rack3");
        return command;
    }

    int Run(const CliOptions& options) override {
        const bool json = m_format.empty() ? options.json : m_format == "json";
        std::size_t count = 0;
        bool written = false;
        if (m_file.empty()) {
            const CacheResult read = WriteDevices(options.Cache(), json, stdout, count, written);
            if (!read) {
                return CacheFailed(options.cachePath, "read", read);
            }
            return kExitOk;
        }
        std::FILE* file = std::fopen(m_file.c_str(), "wb");
        if (file == nullptr) {
            return Fail(kExitBadInput, "the file " + Quoted(m_file) + " could not be written");
        }
        const CacheResult read = WriteDevices(options.Cache(), json, file, count, written);
        written = std::fclose(file) == 0 && written;
        if (!read) {
            return CacheFailed(options.cachePath, "read", read);
        }
        if (!written) {
            return Fail(kExitBadInput, "the file " + Quoted(m_file) + " could not be written");
        }
        if (options.json) {
            const JsonPtr document(cJSON_CreateObject());
            cJSON_AddNumberToObject(document.get(), "exported", static_cast<double>(count));
            cJSON_AddStringToObject(document.get(), "file", m_file.c_str());
            WriteOut(PrintJson(document.get()));
        } else {
            WriteOut("Exported " + std::to_string(count) + " devices to " + m_file + "\n");
        }
        return kExitOk;
    }

private:
    std::string m_format;
    std::string m_file;
};

}  // namespace

std::unique_ptr<Command> MakeExportCommand() { return std::make_unique<ExportCommand>(); }

}  // namespace zelvar::cli
