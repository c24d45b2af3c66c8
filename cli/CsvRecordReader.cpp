/*
 * Turns CSV text or an open file into records by feeding libcsv one line at a time. Read and
 * ReadFile differ in where lines come from and where records go; both pass callbacks to ReadLines,
 * which owns the parser and the state that the C callbacks share. OnField gathers fields in that
 * state and OnRecordEnd hands them on. A quoting error drops the open record and restarts the
 * parser, while the end of input delivers or rejects the last one.
 */
#include "cli/CsvRecordReader.h"

#include <csv.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>

namespace zelvar::cli {

namespace {

struct ReadState {
    const std::function<void(CsvRecord&&)>* onRecord = nullptr;
    std::vector<std::string> fields;
    std::size_t startLine = 1;
    bool ended = false;  // a record ended while the current line was fed
};

void OnField(void* bytes, std::size_t length, void* data) {
    auto* state = static_cast<ReadState*>(data);
    state->fields.emplace_back(static_cast<const char*>(bytes), length);
}

void OnRecordEnd(int, void* data) {
    auto* state = static_cast<ReadState*>(data);
    (*state->onRecord)(CsvRecord{state->startLine, std::move(state->fields)});
    // A moved-from vector may hold anything, so it is cleared before the next record's fields
    // arrive.
    state->fields.clear();
    state->ended = true;
}

// RFC 4180 keeps blanks around a field as data.
int NoSpace(unsigned char) { return 0; }

// The parser owns a buffer; a fresh one after a quoting error starts again at a record.
class Parser {
public:
    Parser() { Init(); }
    ~Parser() { csv_free(&m_parser); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    void Restart() {
        csv_free(&m_parser);
        Init();
    }
    csv_parser* Get() { return &m_parser; }

private:
    void Init() {
        csv_init(&m_parser, CSV_STRICT | CSV_STRICT_FINI);
        csv_set_space_func(&m_parser, &NoSpace);
    }

    csv_parser m_parser{};
};

bool IsBlankLine(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; });
}

}  // namespace

void CsvRecordReader::Read(std::string_view text, std::vector<CsvRecord>& records,
                           std::vector<CsvProblem>& problems) {
    std::size_t position = 0;
    ReadLines(
        [&](std::string_view& line) {
            if (position >= text.size()) return false;
            const std::size_t newline = text.find('\n', position);
            const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
            // The line end stays in the view because the parser needs it to end the record: "a\nb"
            // gives "a\n", then "b".
            line = text.substr(position, end - position);
            position = end;
            return true;
        },
        [&](CsvRecord&& record) { records.push_back(std::move(record)); }, problems);
}

bool CsvRecordReader::ReadFile(std::FILE* file, const std::function<void(CsvRecord&&)>& onRecord,
                               std::vector<CsvProblem>& problems,
                               const std::function<void(std::string_view)>& onLine) {
    char* buffer = nullptr;
    std::size_t capacity = 0;
    ReadLines(
        [&](std::string_view& line) {
            const ssize_t length = getline(&buffer, &capacity, file);
            if (length <= 0) return false;
            line = std::string_view(buffer, static_cast<std::size_t>(length));
            if (onLine) onLine(line);
            return true;
        },
        onRecord, problems);
    // The views handed to ReadLines point into this buffer, so it is freed only after ReadLines
    // returns.
    std::free(buffer);
    // getline returns -1 both at the end and on an error; ferror tells them apart.
    return std::ferror(file) == 0;
}

void CsvRecordReader::ReadLines(const std::function<bool(std::string_view&)>& nextLine,
                                const std::function<void(CsvRecord&&)>& onRecord,
                                std::vector<CsvProblem>& problems) {
    Parser parser;
    ReadState state;
    state.onRecord = &onRecord;
    // The text is fed line by line, so that every record knows the line it starts on; a line
    // that ends inside a quoted field leaves the record open for the next one.
    bool atRecordStart = true;
    std::size_t lineNumber = 0;
    std::string_view line;
    while (nextLine(line)) {
        ++lineNumber;
        if (atRecordStart) {
            state.startLine = lineNumber;
        }
        state.ended = false;
        if (csv_parse(parser.Get(), line.data(), line.size(), &OnField, &OnRecordEnd, &state) !=
            line.size()) {
            problems.push_back({state.startLine, "bad quoting"});
            state.fields.clear();
            parser.Restart();
            atRecordStart = true;
            continue;
        }
        atRecordStart = state.ended || (atRecordStart && IsBlankLine(line));
    }
    // A last line without a line end has its record delivered here.
    if (csv_fini(parser.Get(), &OnField, &OnRecordEnd, &state) != 0) {
        problems.push_back({state.startLine, "a quoted field is not closed"});
    }
}

}  // namespace zelvar::cli
