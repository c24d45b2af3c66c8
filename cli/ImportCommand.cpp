#include <CLI/CLI.hpp>

#include <cstdio>
#include <iterator>

#include "cli/Commands.h"
#include "cli/DeviceCsv.h"
#include "cli/DeviceJson.h"
#include "cli/Output.h"
#include "cli/TerminalText.h"
#include "common/Utf.h"

namespace zelvar::cli {

namespace {

bool ReadFile(const std::string& path, std::string& bytes) {
    std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    char buffer[1 << 16];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.append(buffer, count);
    }
    const bool read = std::ferror(file) == 0;
    if (file != stdin) {
        std::fclose(file);
    }
    return read;
}

class ImportCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command = program.add_subcommand(
            "import",
            "Add or replace devices by serial number from a CSV file, in one transaction");
        command->add_option("FILE", m_file, "CSV file as export writes it; - reads stdin")
            ->required();
        command->add_flag("--dry-run", m_dryRun,
                          "Only tell which devices would be added and which replaced");
        command->footer(
            "The file needs the header row " + std::string(kDeviceCsvHeader) +
            ".\n"
            "When any row is bad (no serial, bad address, a serial twice, wrong column count,\n"
            "bad time) nothing is written and every bad line is reported with its number.\n"
            "Serials: 1 to 128 characters, no blank at either end; addresses: no 0.0.0.0,\n"
            "255.255.255.255 or multicast; tags: at most 150 characters and a closing \";\";\n"
            "no NUL anywhere. A cell that is one or more ' followed by =, +, -, @, a tab or a\n"
            "carriage return loses one ' (export adds it against spreadsheet formulas).\n"
            "\n"
            "Examples:\n"
            "  zelvar import devices.csv --dry-run\n"
            "  zelvar import devices.csv");
        return command;
    }

    int Run(const CliOptions& options) override {
        std::string bytes;
        if (!ReadFile(m_file, bytes)) {
            return Fail(kExitBadInput, "the file " + Quoted(m_file) + " could not be read");
        }
        std::vector<CsvDevice> rows;
        std::vector<CsvProblem> problems;
        ReadDeviceCsv(bytes, rows, problems);
        if (!problems.empty()) {
            return ReportProblems(options, problems);
        }

        const DeviceCache cache = options.Cache();
        DeviceMap known;
        if (!cache.LoadChecked(known)) {
            return CacheFailed(options.cachePath, "read");
        }
        std::vector<std::u16string> added;
        std::vector<std::u16string> replaced;
        std::vector<DeviceInfo> records;
        records.reserve(rows.size());
        for (CsvDevice& row : rows) {
            (known.Contains(row.device.sn) ? replaced : added).push_back(row.device.sn);
            records.push_back(std::move(row.device));
        }
        if (!m_dryRun && !cache.StoreBatch(records)) {
            return CacheFailed(options.cachePath, "written");
        }
        Report(options, added, replaced);
        return kExitOk;
    }

private:
    int ReportProblems(const CliOptions& options, const std::vector<CsvProblem>& problems) {
        if (options.json) {
            JsonPtr document(cJSON_CreateObject());
            cJSON* errors = cJSON_AddArrayToObject(document.get(), "errors");
            for (const CsvProblem& problem : problems) {
                cJSON* error = cJSON_CreateObject();
                cJSON_AddNumberToObject(error, "line", static_cast<double>(problem.line));
                cJSON_AddStringToObject(error, "message", problem.message.c_str());
                cJSON_AddItemToArray(errors, error);
            }
            SetDocument(std::move(document));
        }
        for (const CsvProblem& problem : problems) {
            Fail(kExitBadInput, InertText(m_file) + " line " + std::to_string(problem.line) + ": " +
                                    problem.message);
        }
        return Fail(kExitBadInput, "nothing imported: " + std::to_string(problems.size()) +
                                       (problems.size() == 1 ? " bad line" : " bad lines"));
    }

    void Report(const CliOptions& options, const std::vector<std::u16string>& added,
                const std::vector<std::u16string>& replaced) {
        if (options.json) {
            JsonPtr document(cJSON_CreateObject());
            cJSON_AddBoolToObject(document.get(), "dryRun", m_dryRun);
            cJSON_AddItemToObject(document.get(), "added",
                                  SerialsToJson(added.data(), added.data() + added.size()));
            cJSON_AddItemToObject(
                document.get(), "replaced",
                SerialsToJson(replaced.data(), replaced.data() + replaced.size()));
            SetDocument(std::move(document));
            return;
        }
        std::string text;
        if (m_dryRun) {
            for (const std::u16string& sn : added) {
                text += "would add " + InertText(sn) + '\n';
            }
            for (const std::u16string& sn : replaced) {
                text += "would replace " + InertText(sn) + '\n';
            }
        }
        text += m_dryRun ? "Would add " + std::to_string(added.size()) + ", replace " +
                               std::to_string(replaced.size()) + " devices\n"
                         : "Added " + std::to_string(added.size()) + ", replaced " +
                               std::to_string(replaced.size()) + " devices\n";
        Say(text);
    }

    std::string m_file;
    bool m_dryRun = false;
};

}  // namespace

std::unique_ptr<Command> MakeImportCommand() { return std::make_unique<ImportCommand>(); }

}  // namespace zelvar::cli
