#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar::cli {

// One record of a CSV text: its fields and the line of the text on which it starts (from 1).
struct CsvRecord {
    std::size_t line = 0;
    std::vector<std::string> fields;
};

// A part of the text that is no CSV (bad quoting), with the line on which its record starts.
struct CsvProblem {
    std::size_t line = 0;
    std::string message;
};

// Splits an RFC 4180 text (libcsv, strict quoting, blanks kept as data) into records; empty lines
// are skipped. A record with bad quoting is reported and reading goes on at the next line.
class CsvRecordReader {
public:
    static void Read(std::string_view text, std::vector<CsvRecord>& records,
                     std::vector<CsvProblem>& problems);
    // The same for a file read line by line, each record handed on as it ends, so that memory
    // does not grow with the file; onLine (if given) sees every line as read. False when the
    // file could not be read to its end.
    static bool ReadFile(std::FILE* file, const std::function<void(CsvRecord&&)>& onRecord,
                         std::vector<CsvProblem>& problems,
                         const std::function<void(std::string_view)>& onLine = {});

private:
    // nextLine sets its argument to the next line (with its line end) and is false at the end.
    static void ReadLines(const std::function<bool(std::string_view&)>& nextLine,
                          const std::function<void(CsvRecord&&)>& onRecord,
                          std::vector<CsvProblem>& problems);
};

}  // namespace zelvar::cli
