// Which option applies to which output, in one table: a command checks the
// options given against it once it knows its output's format, so that an
// option that would change nothing is a usage error that says why, never
// silently ignored. A new option that applies to some outputs only, or only
// beside another option, is registered there.
#pragma once

#include <CLI/CLI.hpp>

#include "raster/formats.hpp"

namespace quib::cli {

// Throws a UsageError naming the first option given to command that does not
// apply to an output in format, or lacks the option it works with.
void requireOptionsApply(const CLI::App& command, Format output);

}  // namespace quib::cli
