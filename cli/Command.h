#pragma once

#include "cli/CliOptions.h"

namespace CLI {
class App;
}

namespace zelvar::cli {

// One subcommand of `zelvar`: it declares its arguments on the parser, and runs once they are
// parsed. Each command lives in a file of its own.
class Command {
public:
    virtual ~Command() = default;
    // Adds the subcommand (with its help text and examples) to the program's parser.
    virtual CLI::App* Register(CLI::App& program) = 0;
    // Runs with the parsed arguments; returns an ExitCode.
    virtual int Run(const CliOptions& options) = 0;
    // True for a command that may write the cache: its log is folded into the file once the
    // command is done, so that a copy of the file alone holds every row.
    virtual bool WritesCache() const { return false; }
    // True for the command that shows the settings and their problems itself: it runs also when
    // the settings have errors. Every other command is refused then, before it runs.
    virtual bool ShowsSettings() const { return false; }
};

}  // namespace zelvar::cli
