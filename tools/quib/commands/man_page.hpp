// The manual page, made from the command line's own declarations and texts.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace quibcli {

std::string manPage(const CLI::App& app);

}  // namespace quibcli
