#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

#include "cli/Commands.h"
#include "cli/DeviceCsv.h"
#include "cli/DeviceJson.h"
#include "cli/Output.h"
#include "cli/TerminalText.h"
#include "common/Utf.h"

namespace zelvar::cli {

namespace {

// Rows written per transaction: the write lock is held for one batch at a time, and memory holds
// one batch.
constexpr std::size_t kBatchRows = 5000;

// The input of an import, read twice: once to check every line, once to write. Standard input
// is kept in a temporary file as it is read the first time.
class ImportInput {
public:
    ~ImportInput() {
        if (m_file != nullptr && m_file != stdin) std::fclose(m_file);
        if (m_spool != nullptr) std::fclose(m_spool);
    }

    bool Open(const std::string& path) {
        m_file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
        if (m_file == stdin) m_spool = std::tmpfile();
        return m_file != nullptr && (m_file != stdin || m_spool != nullptr);
    }

    // Reads every record, each handed on as it ends; false when the input could not be read.
    bool Read(const std::function<void(CsvRecord&&)>& onRecord, std::vector<CsvProblem>& problems) {
        std::FILE* source = m_read ? (m_spool != nullptr ? m_spool : m_file) : m_file;
        if (m_read && std::fseek(source, 0, SEEK_SET) != 0) return false;
        const bool spooling = !m_read && m_spool != nullptr;
        bool spooled = true;
        const bool read =
            CsvRecordReader::ReadFile(source, onRecord, problems, [&](std::string_view line) {
                if (spooling) {
                    spooled =
                        spooled && std::fwrite(line.data(), 1, line.size(), m_spool) == line.size();
                }
            });
        m_read = true;
        return read && spooled && (!spooling || std::fflush(m_spool) == 0);
    }

private:
    std::FILE* m_file = nullptr;
    std::FILE* m_spool = nullptr;
    bool m_read = false;
};

// A byte-order mark, as spreadsheet programs write it, is no part of the header.
void DropByteOrderMark(CsvRecord& record) {
    if (record.line == 1 && !record.fields.empty() &&
        record.fields.front().compare(0, 3, "\xEF\xBB\xBF") == 0) {
        record.fields.front().erase(0, 3);
    }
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

    bool WritesCache() const override { return true; }

    int Run(const CliOptions& options) override {
        ImportInput input;
        if (!input.Open(m_file)) {
            return Fail(kExitBadInput, "the file " + Quoted(m_file) + " could not be read");
        }
        // Every line is checked before anything is written.
        std::vector<CsvProblem> problems;
        {
            bool header = false;
            SerialLines serials;
            const bool read = input.Read(
                [&](CsvRecord&& record) {
                    DropByteOrderMark(record);
                    if (!header) {
                        header = true;
                        if (!IsDeviceCsvHeader(record)) {
                            problems.push_back({1, "the first line must be the header row " +
                                                       std::string(kDeviceCsvHeader)});
                        }
                        return;
                    }
                    ReadDeviceCsvRecord(record, serials, problems);
                },
                problems);
            if (!read) {
                return Fail(kExitBadInput, "the file " + Quoted(m_file) + " could not be read");
            }
            if (!header) {
                problems.push_back(
                    {1, "the first line must be the header row " + std::string(kDeviceCsvHeader)});
            }
        }
        if (!problems.empty()) {
            std::stable_sort(
                problems.begin(), problems.end(),
                [](const CsvProblem& a, const CsvProblem& b) { return a.line < b.line; });
            return ReportProblems(options, problems);
        }

        // Then written in batches, each its own transaction.
        const DeviceCache cache = options.Cache();
        std::vector<std::u16string> added;
        std::vector<std::u16string> replaced;
        std::vector<DeviceInfo> batch;
        CacheResult failed;
        std::size_t written = 0;
        const auto writeBatch = [&] {
            if (batch.empty() || !failed) return;
            std::vector<bool> existed;
            if (m_dryRun) {
                std::vector<std::u16string> sns;
                for (const DeviceInfo& device : batch) sns.push_back(device.sn);
                failed = cache.Present(sns, existed);
                // A cache that does not exist yet would be made by the import.
                if (!failed && failed.problem == CacheProblem::Missing) {
                    failed = CacheResult::Ok();
                    existed.assign(batch.size(), false);
                }
            } else {
                failed = cache.StoreBatch(batch, &existed);
            }
            if (failed) {
                for (std::size_t i = 0; i < batch.size(); ++i) {
                    (existed[i] ? replaced : added).push_back(std::move(batch[i].sn));
                }
                written += batch.size();
            }
            batch.clear();
        };
        std::vector<CsvProblem> changed;
        bool header = false;
        SerialLines batchSerials;
        const bool read = input.Read(
            [&](CsvRecord&& record) {
                if (!header) {
                    header = true;
                    return;
                }
                if (std::optional<DeviceInfo> device =
                        ReadDeviceCsvRecord(record, batchSerials, changed)) {
                    batch.push_back(std::move(*device));
                }
                if (batch.size() >= kBatchRows) {
                    writeBatch();
                    batchSerials.clear();
                }
            },
            changed);
        writeBatch();
        if (!failed) {
            if (written > 0 && !m_dryRun) {
                Fail(kExitCacheFailed,
                     "the first " + std::to_string(written) + " devices of the file were imported");
            }
            return CacheFailed(options.cachePath, m_dryRun ? "read" : "written", failed);
        }
        if (!read || !changed.empty()) {
            return Fail(kExitBadInput,
                        "the file " + Quoted(m_file) + " changed while it was imported");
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
