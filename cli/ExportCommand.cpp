#include <CLI/CLI.hpp>

#include "cli/Commands.h"
#include "cli/DeviceCsv.h"
#include "cli/DeviceJson.h"
#include "cli/ExportTarget.h"
#include "cli/Output.h"
#include "cli/TerminalText.h"

namespace zelvar::cli {

namespace {

class ExportCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command = program.add_subcommand(
            "export", "Write every cached device as CSV (the default) or JSON to FILE or stdout");
        command->add_option("--format", m_format, "csv or json (json when --json is given)")
            ->check(CLI::IsMember({"csv", "json"}));
        command->add_option("FILE", m_file, "Output file; stdout when missing or -");
        command->add_flag("--raw", m_raw,
                          "Write CSV cells as they are, without the guard against spreadsheet "
                          "formulas");
        command->footer("CSV: header row " + std::string(kDeviceCsvHeader) +
                        ", RFC 4180 quoting, UTF-8,\n"
                        "last_activity as YYYY-MM-DD HH:MM:SS local time or empty.\n"
                        "A cell that starts with =, +, -, @, a tab or a carriage return (after\n"
                        "any ') gets one more leading ' so that spreadsheets show it as text;\n"
                        "import takes it away again. --raw leaves the cells as they are.\n"
                        "The cache, its -wal and -shm files and any SQLite database are refused\n"
                        "as FILE; a file is replaced only once the whole export is written.\n"
                        "\n"
                        "Examples:\n"
                        "  zelvar export devices.csv\n"
                        "  zelvar export --format json devices.json\n"
                        "  zelvar export | grep rack3");
        return command;
    }

    int Run(const CliOptions& options) override {
        const bool toStdout = m_file.empty() || m_file == "-";
        if (const std::string refusal = ExportRefusal(toStdout ? "-" : m_file, options.cachePath);
            !refusal.empty()) {
            return Fail(
                kExitBadInput,
                (toStdout ? std::string("stdout") : "the file " + Quoted(m_file)) + " " + refusal);
        }
        DeviceMap devices;
        if (!options.Cache().LoadChecked(devices)) {
            return CacheFailed(options.cachePath, "read");
        }
        const bool json = m_format.empty() ? options.json : m_format == "json";
        const std::string bytes =
            json ? DevicesJsonText(devices)
                 : WriteDeviceCsv(devices, m_raw ? CsvCells::Raw : CsvCells::SpreadsheetSafe);
        if (toStdout) {
            WriteOut(bytes);
            return kExitOk;
        }
        std::string problem;
        if (!WriteExportFile(m_file, bytes, problem)) {
            return Fail(kExitBadInput,
                        "the file " + Quoted(m_file) + " could not be written: " + problem);
        }
        if (options.json) {
            JsonPtr document(cJSON_CreateObject());
            cJSON_AddNumberToObject(document.get(), "exported",
                                    static_cast<double>(devices.Count()));
            cJSON_AddStringToObject(document.get(), "file", m_file.c_str());
            SetDocument(std::move(document));
        } else {
            Say("Exported " + std::to_string(devices.Count()) + " devices to " + InertText(m_file) +
                "\n");
        }
        return kExitOk;
    }

private:
    std::string m_format;
    std::string m_file;
    bool m_raw = false;
};

}  // namespace

std::unique_ptr<Command> MakeExportCommand() { return std::make_unique<ExportCommand>(); }

}  // namespace zelvar::cli
