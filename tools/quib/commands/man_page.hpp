// The manual page, made from the command line's own declarations and texts.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace quib::cli {

std::string manPage(const CLI::App& app);

}  // namespace quib::cli
