// quib help: a command's help, or the manual page made from every help text.
#include <iostream>

#include "commands/commands.hpp"
#include "commands/man_page.hpp"

namespace quib::cli {

int runHelp(const CLI::App& app, const CommandLine& c) {
    if (c.man) {
        std::cout << manPage(app);
    } else if (c.helpTopic.empty()) {
        std::cout << app.get_formatter()->make_help(&app, "quib", CLI::AppFormatMode::Normal);
    } else {
        const CLI::App* command = app.get_subcommand(c.helpTopic);
        std::cout << command->get_formatter()->make_help(command, "quib " + c.helpTopic,
                                                         CLI::AppFormatMode::Normal);
    }
    std::cout.flush();
    return 0;
}

}  // namespace quib::cli
