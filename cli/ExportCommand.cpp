#include <CLI/CLI.hpp>

#include <cstdio>

#include "cli/Commands.h"
#include "cli/DeviceCsv.h"
#include "cli/DeviceJson.h"
#include "cli/Output.h"

namespace zelvar::cli {

namespace {

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return (std::fclose(file) == 0) && written;
}

class ExportCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command = program.add_subcommand(
            "export", "Write every cached device as CSV (the default) or JSON to FILE or stdout");
        command->add_option("--format", m_format, "csv or json (json when --json is given)")
            ->check(CLI::IsMember({"csv", "json"}));
        command->add_option("FILE", m_file, "Output file; stdout when missing");
        command->footer("CSV: header row " + std::string(kDeviceCsvHeader) +
                        ", RFC 4180 quoting, UTF-8,\n"
                        "last_activity as YYYY-MM-DD HH:MM:SS local time or empty.\n"
                        "\n"
                        "Examples:\n"
                        "  zelvar export devices.csv\n"
                        "  zelvar export --format json devices.json\n"
                        "  zelvar export | grep rack3");
        return command;
    }

    int Run(const CliOptions& options) override {
        DeviceMap devices;
        if (!options.Cache().LoadChecked(devices)) {
            return CacheFailed(options.cachePath, "read");
        }
        const bool json = m_format.empty() ? options.json : m_format == "json";
        const std::string bytes = json ? DevicesJsonText(devices) : WriteDeviceCsv(devices);
        if (m_file.empty()) {
            WriteOut(bytes);
            return kExitOk;
        }
        if (!WriteFile(m_file, bytes)) {
            return Fail(kExitBadInput, "the file " + Quoted(m_file) + " could not be written");
        }
        if (options.json) {
            const JsonPtr document(cJSON_CreateObject());
            cJSON_AddNumberToObject(document.get(), "exported",
                                    static_cast<double>(devices.Count()));
            cJSON_AddStringToObject(document.get(), "file", m_file.c_str());
            WriteOut(PrintJson(document.get()));
        } else {
            WriteOut("Exported " + std::to_string(devices.Count()) + " devices to " + m_file +
                     "\n");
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
