#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "cli/Commands.h"
#include "cli/DeviceCsv.h"
#include "cli/DeviceJson.h"
#include "cli/Output.h"
#include "cli/TerminalText.h"
#include "cli/TestPause.h"
#include "common/Utf.h"

namespace zelvar::cli {

namespace {

// The bytes of one reading of the input, so that a second reading that differs is told apart.
struct InputDigest {
    std::uint64_t bytes = 0;
    std::uint64_t hash = 0;

    void Add(std::string_view line) {
        bytes += line.size();
        hash ^= std::hash<std::string_view>{}(line) + 0x9e3779b97f4a7c15ULL + (hash << 12) +
                (hash >> 4);
    }
    bool operator==(const InputDigest&) const = default;
};

bool WriteAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A private copy of what the descriptor gives until its end, in a temporary file whose name is
// removed at once (so nothing is left behind, not even after a crash); -1 and why not.
int CopyAside(int source, std::string& why) {
    const char* folder = std::getenv("TMPDIR");
    std::string name = folder != nullptr && *folder == '/' ? folder : "/tmp";
    name += "/zelvar-import-XXXXXX";
    const int copy = mkostemp(name.data(), O_CLOEXEC);
    if (copy < 0) {
        why = "no temporary file for a copy: " + std::string(std::strerror(errno));
        return -1;
    }
    unlink(name.c_str());
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(source, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || !WriteAll(copy, buffer, static_cast<std::size_t>(n))) {
            why = (n < 0 ? "" : "the copy could not be written: ") +
                  std::string(std::strerror(errno));
            close(copy);
            return -1;
        }
    }
    if (lseek(copy, 0, SEEK_SET) != 0) {
        why = std::strerror(errno);
        close(copy);
        return -1;
    }
    return copy;
}

// The input of an import, read twice: once to check every line, once to write. A regular file is
// read where it is; anything else (a pipe, a terminal, a device) can be read only once and is
// copied aside first, so that both readings see the same bytes.
class ImportInput {
public:
    ~ImportInput() {
        if (m_file != nullptr) std::fclose(m_file);
    }

    // "" when the input is open, else why not.
    std::string Open(const std::string& path) {
        const int fd = path == "-" ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                   : open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::strerror(errno);
        struct stat info {};
        if (fstat(fd, &info) != 0) {
            const int error = errno;
            close(fd);
            return std::strerror(error);
        }
        if (S_ISDIR(info.st_mode)) {
            close(fd);
            return "it is a folder";
        }
        int readable = fd;
        if (S_ISREG(info.st_mode)) {
            // Standard input is read from where it stands.
            m_start = std::max<off_t>(lseek(fd, 0, SEEK_CUR), 0);
        } else {
            std::string why;
            readable = CopyAside(fd, why);
            close(fd);
            if (readable < 0) return why;
        }
        m_file = fdopen(readable, "rb");
        if (m_file == nullptr) {
            const int error = errno;
            close(readable);
            return std::strerror(error);
        }
        return "";
    }

    // Reads every record from the start, each handed on as it ends; false when the input could
    // not be read. `digest` receives what was read.
    bool Read(const std::function<void(CsvRecord&&)>& onRecord, std::vector<CsvProblem>& problems,
              InputDigest& digest) {
        digest = {};
        if (fseeko(m_file, m_start, SEEK_SET) != 0) return false;
        return CsvRecordReader::ReadFile(m_file, onRecord, problems,
                                         [&](std::string_view line) { digest.Add(line); });
    }

private:
    std::FILE* m_file = nullptr;
    off_t m_start = 0;
};

// A byte-order mark, as spreadsheet programs write it, is no part of the header.
void DropByteOrderMark(CsvRecord& record) {
    if (record.line == 1 && !record.fields.empty() &&
        record.fields.front().compare(0, 3, "\xEF\xBB\xBF") == 0) {
        record.fields.front().erase(0, 3);
    }
}

// What the import did (or would do): counts, and the serial numbers when the report names them.
struct ImportOutcome {
    bool named = false;
    std::size_t added = 0;
    std::size_t replaced = 0;
    std::vector<std::u16string> addedSerials;
    std::vector<std::u16string> replacedSerials;

    void Take(const std::u16string& sn, bool existed) {
        ++(existed ? replaced : added);
        if (named) (existed ? replacedSerials : addedSerials).push_back(sn);
    }
};

// Takes one device of the writing pass: stores it, or looks it up; `existed` tells whether its
// serial number had a row. False when that failed.
using DeviceSink = std::function<bool(const DeviceInfo& device, bool& existed)>;

class ImportCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command = program.add_subcommand(
            "import",
            "Add or replace devices by serial number from a CSV file, in one transaction");
        command
            ->add_option("FILE", m_file,
                         "CSV file as export writes it; - reads stdin, and so does /dev/stdin")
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
            "The file is checked first, then written in one transaction: every row or none.\n"
            "A file that changes meanwhile is refused and nothing is written. What is no\n"
            "regular file (stdin, a pipe, <(command)) is copied to a private temporary file\n"
            "in $TMPDIR (else /tmp) first and removed afterwards.\n"
            "\n"
            "Examples:\n"
            "  zelvar import devices.csv --dry-run\n"
            "  zelvar import devices.csv\n"
            "  zelvar --cache site.db export | zelvar import -");
        return command;
    }

    bool WritesCache() const override { return true; }

    int Run(const CliOptions& options) override {
        // While TZ is unset, glibc looks at its zone file again for every local time it reads (a
        // stat each, a fifth of a large import's time); naming the file it uses reads it once.
        if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
        ImportInput input;
        if (const std::string why = input.Open(m_file); !why.empty()) {
            return Fail(kExitBadInput, "the file " + Quoted(m_file) + " could not be read: " + why);
        }
        // Every line is checked before anything is written.
        std::vector<CsvProblem> problems;
        InputDigest checked;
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
                problems, checked);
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
        PauseForTest("checked");

        // Then read again and written as it is read, in one transaction that commits only when
        // the file read back exactly as it was checked.
        DeviceCache cache = options.Cache();
        ImportOutcome outcome;
        outcome.named = options.json || m_dryRun;
        if (m_dryRun) {
            bool looked = false;
            bool same = false;
            CacheResult read = cache.PresentEach([&](const DeviceCache::PresenceSink& present) {
                looked = true;
                same = ReadAgain(input, checked, outcome,
                                 [&](const DeviceInfo& device, bool& existed) {
                                     return present(device.sn, existed);
                                 });
                return same;
            });
            if (!read && read.problem == CacheProblem::Missing && !looked) {
                // A cache that does not exist yet would be made by the import.
                read = CacheResult::Ok();
                same = ReadAgain(input, checked, outcome, [](const DeviceInfo&, bool& existed) {
                    existed = false;
                    return true;
                });
            }
            if (!read) return CacheFailed(options.cachePath, "read", read);
            if (!same) {
                return Fail(kExitBadInput,
                            "the file " + Quoted(m_file) + " changed while it was checked");
            }
        } else {
            bool committed = false;
            // One entry with the counts, in the import's transaction.
            cache.SetHistoryMaker([&] {
                HistoryEntry entry = options.Entry(HistoryAction::kImport);
                entry.outcome = "ok";
                entry.detail = "added " + std::to_string(outcome.added) + ", replaced " +
                               std::to_string(outcome.replaced) + ", from " + m_file;
                return std::vector<HistoryEntry>{std::move(entry)};
            });
            const CacheResult written = cache.StoreEach(
                [&](const DeviceCache::StoreSink& store) {
                    if (!ReadAgain(input, checked, outcome, store)) return false;
                    PauseForTest("stored");
                    return true;
                },
                committed);
            if (!written) return CacheFailed(options.cachePath, "written", written);
            if (!committed) {
                return Fail(kExitBadInput, "the file " + Quoted(m_file) +
                                               " changed while it was imported; nothing was "
                                               "imported");
            }
        }
        Report(options, outcome);
        return kExitOk;
    }

private:
    // The second reading: every device handed to `take` as it is read. True when the input read
    // back exactly as it was checked and `take` took every device.
    static bool ReadAgain(ImportInput& input, const InputDigest& checked, ImportOutcome& outcome,
                          const DeviceSink& take) {
        bool header = false;
        bool taken = true;
        // The check found no serial twice; a change that brings one is told by the digest.
        SerialLines serials;
        std::vector<CsvProblem> changed;
        InputDigest digest;
        const bool read = input.Read(
            [&](CsvRecord&& record) {
                if (!header || !taken) {
                    header = true;
                    return;
                }
                serials.clear();
                std::optional<DeviceInfo> device = ReadDeviceCsvRecord(record, serials, changed);
                bool existed = false;
                if (device && !(taken = take(*device, existed))) return;
                if (device) outcome.Take(device->sn, existed);
            },
            changed, digest);
        return read && taken && changed.empty() && digest == checked;
    }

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

    void Report(const CliOptions& options, const ImportOutcome& outcome) {
        if (options.json) {
            const std::vector<std::u16string>& added = outcome.addedSerials;
            const std::vector<std::u16string>& replaced = outcome.replacedSerials;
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
            for (const std::u16string& sn : outcome.addedSerials) {
                text += "would add " + InertText(sn) + '\n';
            }
            for (const std::u16string& sn : outcome.replacedSerials) {
                text += "would replace " + InertText(sn) + '\n';
            }
        }
        text += m_dryRun ? "Would add " + std::to_string(outcome.added) + ", replace " +
                               std::to_string(outcome.replaced) + " devices\n"
                         : "Added " + std::to_string(outcome.added) + ", replaced " +
                               std::to_string(outcome.replaced) + " devices\n";
        Say(text);
    }

    std::string m_file;
    bool m_dryRun = false;
};

}  // namespace

std::unique_ptr<Command> MakeImportCommand() { return std::make_unique<ImportCommand>(); }

}  // namespace zelvar::cli
