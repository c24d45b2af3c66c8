/*
 * Declares one factory for each subcommand, so that code building the program needs no command
 * class and a class such as AddCommand can stay hidden in its own source file. The caller owns the
 * command it gets.
 */
#pragma once

#include <memory>

#include "cli/Command.h"

namespace zelvar::cli {

std::unique_ptr<Command> MakeListCommand();
std::unique_ptr<Command> MakeShowCommand();
std::unique_ptr<Command> MakeAddCommand();
std::unique_ptr<Command> MakeTagCommand();
std::unique_ptr<Command> MakeDeleteCommand();
std::unique_ptr<Command> MakeExportCommand();
std::unique_ptr<Command> MakeImportCommand();
std::unique_ptr<Command> MakeScanCommand();
std::unique_ptr<Command> MakePowerCommand();
std::unique_ptr<Command> MakeRefreshCommand();
std::unique_ptr<Command> MakeConfigCommand();
std::unique_ptr<Command> MakeHistoryCommand();
// Hidden: the bash completion's serial numbers.
std::unique_ptr<Command> MakeCompleteCommand();

}  // namespace zelvar::cli
