/*
 * Adds the `export` subcommand, which streams the cached devices as CSV or JSON to stdout or a
 * file. Run settles the target, the refusal check and the format first, then WriteDevices walks
 * the cache and hands pieces of text to a `write` callback that knows the target. A file goes
 * through Open, Write and Commit in that order, and its summary is given only after Commit
 * succeeds. Stdout gets the data alone, since a summary would mix with it.
 */
#include <CLI/CLI.hpp>

#include <functional>
#include <string_view>

#include "cli/Commands.h"
#include "cli/DeviceCsv.h"
#include "cli/DeviceJson.h"
#include "cli/ExportFile.h"
#include "cli/Output.h"
#include "cli/TerminalText.h"

namespace zelvar::cli {

namespace {

// Writes every device of the cache, device by device, so that memory does not grow with the
// cache; `write` takes each piece and is false once the output failed.
CacheResult WriteDevices(const DeviceCache& cache, bool json, CsvCells cells,
                         const std::function<bool(std::string_view)>& write, std::size_t& count) {
    // The opening waits in `text` for the first piece, so an empty cache still gives a CSV header
    // row or {"devices":[]}.
    std::string text = json ? "{\"devices\":[" : DeviceCsvHeaderRow();
    bool written = true;
    count = 0;
    const CacheResult read = cache.ForEach(u"", [&](const DeviceInfo& device) {
        if (json) {
            // The comma depends on the count, not on `text` being empty, because each flush clears
            // `text` in the middle of the list.
            text += count == 0 ? "" : ",";
            AppendDeviceJson(text, device);
        } else {
            AppendDeviceCsvRow(text, device, cells);
        }
        ++count;
        if (text.size() >= kFlushSize) {
            written = write(text);
            text.clear();
        }
        return written;
    });
    // The tail, with the JSON's closing brackets, is written only after a full and successful
    // pass, so a broken read does not end in a document that looks complete.
    if (read && written) {
        if (json) text += "]}\n";
        write(text);
    }
    return read;
}

class ExportCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command = program.add_subcommand(
            "export", "Write every cached device as CSV (the default) or JSON to FILE or stdout");
        command
            ->add_option("--format", m_format,
                         "csv or json (default csv; json to stdout when --json is given)")
            ->check(CLI::IsMember({"csv", "json"}));
        command->add_option("FILE", m_file, "Output file; stdout when missing or -");
        command->add_flag("--raw", m_raw,
                          "Write CSV cells as they are, without the guard against spreadsheet "
                          "formulas");
        command->footer("CSV: header row " + std::string(kDeviceCsvHeader) +
                        ", RFC 4180 quoting, UTF-8,\n"
                        "last_activity as YYYY-MM-DD HH:MM:SS+HH:MM (local time and its UTC\n"
                        "offset) or empty.\n"
                        "A cell that starts with =, +, -, @, a tab or a carriage return (after\n"
                        "any ') gets one more leading ' so that spreadsheets show it as text;\n"
                        "import takes it away again. --raw leaves the cells as they are.\n"
                        "The cache, its -wal and -shm files and any SQLite database are refused\n"
                        "as FILE and as stdout (also opened with >>); a file is replaced only\n"
                        "once the whole export is written.\n"
                        "\n"
                        "Examples:\n"
                        "  zelvar export devices.csv\n"
                        "  zelvar export --format json devices.json\n"
                        "  zelvar export | grep rack3");
        return command;
    }

    int Run(const CliOptions& options) override {
        const bool toStdout = m_file.empty() || m_file == "-";
        // Checked before anything is opened or read; stdout is tested under the name "-", also
        // when FILE is missing.
        if (const std::string refusal = ExportRefusal(toStdout ? "-" : m_file, options.cachePath);
            !refusal.empty()) {
            return Fail(
                kExitBadInput,
                (toStdout ? std::string("stdout") : "the file " + Quoted(m_file)) + " " + refusal);
        }
        // --json is about stdout: a FILE gets CSV unless --format says otherwise.
        const bool json = m_format.empty() ? toStdout && options.json : m_format == "json";
        // This has no effect on JSON, where WriteDevices does not look at `cells`.
        const CsvCells cells = m_raw ? CsvCells::Raw : CsvCells::SpreadsheetSafe;
        std::size_t count = 0;
        if (toStdout) {
            const CacheResult read = WriteDevices(
                options.Cache(), json, cells,
                [](std::string_view piece) {
                    WriteOut(piece);
                    return true;
                },
                count);
            // A read that fails midway may already have sent pieces to stdout, so the returned
            // code is what marks the output as incomplete.
            return read ? kExitOk : CacheFailed(options.cachePath, "read", read);
        }
        ExportFile file;
        std::string problem;
        if (!file.Open(m_file, problem)) {
            return Fail(kExitBadInput,
                        "the file " + Quoted(m_file) + " could not be written: " + problem);
        }
        const CacheResult read = WriteDevices(
            options.Cache(), json, cells, [&](std::string_view piece) { return file.Write(piece); },
            count);
        // Returning before Commit keeps a partial export from replacing an existing FILE.
        if (!read) {
            return CacheFailed(options.cachePath, "read", read);
        }
        // WriteDevices returns the result of reading the cache, not of writing, so the output is
        // judged here.
        if (!file.Commit(problem)) {
            return Fail(kExitBadInput,
                        "the file " + Quoted(m_file) + " could not be written: " + problem);
        }
        // The summary follows --json, not the format of the file: `--json devices.csv` writes CSV
        // to the file and gives this object as the report.
        if (options.json) {
            JsonPtr document(cJSON_CreateObject());
            cJSON_AddNumberToObject(document.get(), "exported", static_cast<double>(count));
            cJSON_AddStringToObject(document.get(), "file", m_file.c_str());
            SetDocument(std::move(document));
        } else {
            Say("Exported " + std::to_string(count) + " devices to " + InertText(m_file) + "\n");
        }
        return kExitOk;
    }

private:
    // Empty means --format was not given, which Run tells apart from an explicit csv: only then
    // can --json choose the format.
    std::string m_format;
    std::string m_file;
    bool m_raw = false;
};

}  // namespace

std::unique_ptr<Command> MakeExportCommand() { return std::make_unique<ExportCommand>(); }

}  // namespace zelvar::cli
