// quib: the command-line converter between QUIB, PBM, PNG and TIFF, and the
// documents of many pages, PDF and TIFF.
#include <iostream>

#include "commands/cli_app.hpp"
#include "commands/commands.hpp"
#include "files/failure.hpp"
#include "files/output_file.hpp"
#include "raster/tiff_io.hpp"

// The statuses made here are 2 for a command line at fault and 1 for work that failed; otherwise
// the run function's own return value is the exit status.
int main(int argc, char** argv) {
    using namespace quib::cli;
    removeTemporariesOnSignals();
    silenceLibtiff();
    limitLibjpeg();

    // Declared before app and so destroyed after it: buildApp is handed this object, and the
    // results are read from it below.
    CommandLine commandLine;
    const std::unique_ptr<CLI::App> app = buildApp(commandLine);
    // CLI11 would only say that a command is missing.
    if (argc > 1 && argv[1][0] != '-') {
        // Only a first argument without a leading '-' is checked; an empty one counts as an
        // unknown command.
        bool known = false;
        // The empty filter gives the declared commands; called with no argument, CLI11 would list
        // only those already parsed, none at this point.
        for (const CLI::App* command : app->get_subcommands({}))
            known = known || command->get_name() == argv[1];
        if (!known) {
            std::cerr << "quib: unknown command \"" << argv[1]
                      << "\" (the commands: info, decode, encode, convert, join, split, check, "
                         "compare, help)\n"
                         "Run with --help for more information.\n";
            return 2;
        }
    }
    try {
        // CLI11 throws for --help and --version too, and exit() prints their text or the error.
        app->parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version give 0; every usage error 2.
        return app->exit(e) == 0 ? 0 : 2;
    }
    // Needs the parsed options, and has to precede the commands, which write the output.
    OutputFile::setSync(!commandLine.noSync);
    // The first matching handler wins, so std::exception stands last and takes only what the two
    // before it let through.
    try {
        if (app->got_subcommand(commandLine.info)) return runInfo(commandLine);
        if (app->got_subcommand(commandLine.decode)) return runDecode(commandLine);
        if (app->got_subcommand(commandLine.encode)) return runEncode(commandLine);
        if (app->got_subcommand(commandLine.convert)) return runConvert(commandLine);
        if (app->got_subcommand(commandLine.join)) return runJoin(commandLine);
        if (app->got_subcommand(commandLine.split)) return runSplit(commandLine);
        if (app->got_subcommand(commandLine.check)) return runCheck(commandLine);
        if (app->got_subcommand(commandLine.compare)) return runCompare(commandLine);
        return runHelp(*app, commandLine);
    } catch (const UsageError& e) {
        std::cerr << "quib: " << e.what() << "\nRun with --help for more information.\n";
        return 2;
    } catch (const Failure& failure) {
        std::cerr << "quib: " << failure.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "quib: " << e.what() << "\n";
        return 1;
    }
}
