#pragma once

#include <cstddef>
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
};

}  // namespace zelvar::cli
