/*
 * Gathers what a run writes to stdout and stderr and settles its final exit code. The functions
 * share one state record: the mode, the pending JSON document, the first failure and the first
 * write error. Commands write or fail along the way, and FinishOutput comes last because it prints
 * the pending document and closes stdout.
 */
#include "cli/Output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "cli/DeviceTable.h"
#include "cli/TerminalText.h"
#include "common/Log.h"

namespace zelvar::cli {

namespace {

struct RunOutput {
    OutputMode mode;
    JsonPtr document;
    bool stdoutUsed = false;  // something already went to stdout
    int writeError = 0;       // errno of the first failed write to stdout
    std::optional<std::pair<int, std::string>> failure;  // the first failure: code and problem
};

// Created on first use and kept for the whole run. It has no lock of its own.
RunOutput& State() {
    static RunOutput state;
    return state;
}

void WriteStderrLine(std::string_view problem) {
    std::string line = "zelvar: ";
    line.append(problem);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

cJSON* ErrorJson(int code, const std::string& message) {
    cJSON* error = cJSON_CreateObject();
    cJSON_AddNumberToObject(error, "exitCode", code);
    cJSON_AddStringToObject(error, "message", message.c_str());
    return error;
}

// Flushes stdout, remembering why it failed the first time it does.
void FlushStdout() {
    RunOutput& state = State();
    // Cleared first so that an old errno is not taken for the cause; if the call sets none, EIO
    // stands in, since 0 would mean no error.
    errno = 0;
    if (std::fflush(stdout) != 0 && state.writeError == 0) {
        state.writeError = errno != 0 ? errno : EIO;
    }
}

}  // namespace

void SetOutputMode(OutputMode mode) { State().mode = mode; }

const OutputMode& CurrentOutputMode() { return State().mode; }

void WriteOut(std::string_view text) {
    RunOutput& state = State();
    // Set even for an empty text or after a failed write: it records that a command chose to write
    // to stdout itself, which stops FinishOutput from adding an empty JSON document.
    state.stdoutUsed = true;
    if (state.writeError != 0 || text.empty()) {
        return;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        state.writeError = errno != 0 ? errno : EIO;
    }
}

void Say(std::string_view text) {
    if (!State().mode.quiet) {
        WriteOut(text);
    }
}

void SetDocument(JsonPtr document) { State().document = std::move(document); }

int Fail(ExitCode code, std::string_view problem) {
    RunOutput& state = State();
    // Later failures still reach stderr but do not replace the first. A call with kExitOk prints
    // its line without being recorded as a failure.
    if (code != kExitOk && !state.failure) {
        state.failure.emplace(code, std::string(problem));
    }
    // Whatever stdout holds so far comes first, as it was written first.
    FlushStdout();
    WriteStderrLine(problem);
    return code;
}

int FailAll(ExitCode code, const std::vector<std::string>& problems) {
    RunOutput& state = State();
    std::string all;
    // Joins with line breaks between entries only: "a" and "b" become "a\nb".
    for (const std::string& problem : problems) all += (all.empty() ? "" : "\n") + problem;
    if (code != kExitOk && !state.failure) state.failure.emplace(code, all);
    FlushStdout();
    for (const std::string& problem : problems) WriteStderrLine(problem);
    return code;
}

void Warn(std::string_view problem) {
    if (!State().mode.quiet) {
        WriteStderrLine(problem);
    }
}

bool ShowsProgress() {
    const char* term = std::getenv("TERM");
    // Looks at stderr, not stdout, so progress still shows when the output is piped into a file.
    return !State().mode.quiet && isatty(STDERR_FILENO) == 1 && term != nullptr && *term != '\0' &&
           std::strcmp(term, "dumb") != 0;
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

std::size_t TableCellLimit() { return StdoutIsTerminal() ? DeviceTable::kTerminalCellLimit : 0; }

int FinishOutput(int code) {
    RunOutput& state = State();
    // A pending document is always printed in JSON mode. Without one, a document is made up only
    // if nothing was written to stdout, since a second one after streamed JSON would break the
    // output.
    if (state.mode.json && (state.document || !state.stdoutUsed)) {
        JsonPtr document = std::move(state.document);
        if (!document) {
            document.reset(cJSON_CreateObject());
        }
        if (code != kExitOk) {
            // A command can return a failing code without calling Fail. With code 3 the message is
            // then "exit code 3".
            const std::string message =
                state.failure ? state.failure->second : "exit code " + std::to_string(code);
            cJSON_AddItemToObject(document.get(), "error", ErrorJson(code, message));
        }
        WriteOut(PrintJson(document.get()));
    }
    FlushStdout();
    // Catches a stream error that no earlier check recorded; its errno is long gone, hence EIO.
    if (std::ferror(stdout) != 0 && state.writeError == 0) {
        state.writeError = EIO;
    }
    // Closing reports what the flush could not see, such as a file system that fails late.
    errno = 0;
    // A failed close counts only if the run wrote something, so a command with no output does not
    // fail over a stdout it never needed.
    if (std::fclose(stdout) != 0 && state.writeError == 0 && state.stdoutUsed) {
        state.writeError = errno != 0 ? errno : EIO;
    }
    if (state.writeError != 0) {
        WriteStderrLine(std::string("stdout could not be written: ") +
                        std::strerror(state.writeError));
        // An earlier failure keeps its code, as it says more than the write error; only a run that
        // was otherwise successful becomes kExitOutputFailed.
        return code != kExitOk ? code : kExitOutputFailed;
    }
    return code;
}

std::string Quoted(std::u16string_view text) { return '"' + InertText(LogField(text)) + '"'; }

std::string Quoted(std::string_view utf8) { return '"' + InertText(LogField(utf8)) + '"'; }

int CacheFailed(const std::string& cachePath, std::string_view what, const CacheResult& result) {
    return Fail(kExitCacheFailed, "the cache " + Quoted(cachePath) + " could not be " +
                                      std::string(what) + ": " + result.Reason());
}

int CacheFailed(const std::string& cachePath, std::string_view what) {
    return Fail(kExitCacheFailed,
                "the cache " + Quoted(cachePath) + " could not be " + std::string(what));
}

}  // namespace zelvar::cli
