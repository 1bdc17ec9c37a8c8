// The commands. Each gives the exit status: 0 success, 1 a file failed,
// 2 a usage error.
#pragma once

#include "commands/cli_app.hpp"
#include "commands/transcode.hpp"

namespace quib::cli {

int runInfo(const CommandLine& commandLine);
int runDecode(const CommandLine& commandLine);
int runEncode(const CommandLine& commandLine);
int runConvert(const CommandLine& commandLine);
int runJoin(const CommandLine& commandLine);
int runSplit(const CommandLine& commandLine);
int runCheck(const CommandLine& commandLine);
int runCompare(const CommandLine& commandLine);
int runHelp(const CLI::App& app, const CommandLine& commandLine);

// The conversion settings the options given to command give, for an output
// in format; a UsageError for options that contradict each other or do not
// apply to that output (option_rules.hpp).
ConvertSettings settingsOf(const CommandLine& commandLine, const CLI::App& command, Format output);

// The format of decode's or join's OUT: --format, else told by OUT's
// extension, else onStandardOutput for "-"; a UsageError naming OUT when the
// extension tells none.
Format chosenOutputFormat(const CommandLine& commandLine, Format onStandardOutput);

// "quib: MESSAGE" on standard error, for a file that failed.
void reportFailure(const std::string& message);

// A usage error found after parsing: reported like CLI11's own.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace quib::cli
