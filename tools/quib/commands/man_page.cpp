/*
 * Builds the roff source of the manual page from a CLI::App, so that commands and options are
 * described in one place only, their declarations. manPage writes the sections in order into one
 * string stream, which the helpers append to. Prose goes through writeText, which cuts it into
 * paragraphs, and options through writeOptions, which lists them by group. Text taken from the
 * declarations is escaped by roff just as it is written out, so the helpers that return strings
 * return them unescaped.
 */
#include "commands/man_page.hpp"

#include <sstream>
#include <vector>

#include "quib/quib.hpp"

namespace quib::cli {

namespace {

// Text for roff: backslashes and hyphens escaped, no line starting as a request.
std::string roff(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        // roff takes a line that begins with a dot or an apostrophe as a request and would swallow
        // it. The zero-width \& in front makes it text: ".TH" becomes "\&.TH".
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            // A bare backslash would begin an escape sequence; \e prints one.
            out += "\\e";
        } else if (c == '-') {
            // A plain '-' may be set as a typographic hyphen, which spoils searching for and
            // copying an option; "--dpi" goes out as "\-\-dpi".
            out += "\\-";
        } else {
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

// Splits at blank lines: "a\n\nb" gives "a" and "b". Single newlines stay inside their paragraph.
std::vector<std::string> paragraphs(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    // With <= rather than <, text that ends in a separator gives an empty last piece, and empty
    // text gives one empty piece; writeText skips both.
    while (from <= text.size()) {
        const std::size_t end = text.find("\n\n", from);
        out.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) break;
        from = end + 2;
    }
    return out;
}

void writeText(std::ostringstream& out, const std::string& text) {
    for (const std::string& p : paragraphs(text)) {
        if (p.empty()) continue;
        const std::size_t firstLineEnd = p.find('\n');
        // A line after the first that is indented by two spaces marks a paragraph of examples.
        // Finding one also proves that firstLineEnd is a real position, so the +1 below cannot
        // wrap round from npos.
        const bool hasExamples = p.find("\n  ") != std::string::npos;
        if (hasExamples) {
            // A heading line, then lines shown as they are.
            out << ".PP\n" << roff(p.substr(0, firstLineEnd)) << "\n.RS\n.nf\n";
            // Between .nf and .fi the line breaks are kept, where roff would otherwise fill the
            // lines into one block. The cut falls at a line start, which is what roff() assumes of
            // its argument's first character.
            out << roff(p.substr(firstLineEnd + 1)) << "\n.fi\n.RE\n";
        } else {
            out << ".PP\n" << roff(p) << "\n";
        }
    }
}

// The usage line as plain text, for the caller to escape. A required positional FILE that takes
// several values shows as "FILE...", an optional one as "[FILE...]".
std::string synopsis(const CLI::App& command) {
    std::string line = "quib " + command.get_name() + " [OPTIONS]";
    for (const CLI::Option* option :
         command.get_options([](const CLI::Option* o) { return o->get_positional(); })) {
        std::string name = option->get_name(true);
        // Added before the brackets, so that the dots end up inside them.
        if (option->get_items_expected_max() > 1) name += "...";
        if (!option->get_required()) name = "[" + name + "]";
        line += " " + name;
    }
    return line;
}

// Two passes: the first collects the group names in the order they first appear, the second writes
// each group's options in declaration order.
void writeOptions(std::ostringstream& out, const CLI::App& command) {
    std::vector<std::string> groups;
    for (const CLI::Option* o : command.get_options()) {
        // Positionals are left to manPage, which lists them itself. An empty group is how CLI11
        // marks a hidden option, so those stay out of the page.
        if (o->get_positional() || o->get_group().empty()) continue;
        bool known = false;
        for (const std::string& g : groups) known = known || g == o->get_group();
        if (!known) groups.push_back(o->get_group());
    }
    for (const std::string& group : groups) {
        // "Options" is CLI11's default group; its entries follow without a heading of their own.
        if (group != "Options") out << ".PP\n\\fI" << roff(group) << "\\fR\n";
        for (const CLI::Option* o : command.get_options()) {
            if (o->get_positional() || o->get_group() != group) continue;
            // The arguments ask for all the names of the option, short and long, rather than one.
            out << ".TP\n\\fB" << roff(o->get_name(false, true)) << "\\fR";
            // A flag takes no value, so neither a type nor, further down, a default is shown for
            // it.
            if (o->get_items_expected_max() > 0) {
                const std::string type = o->get_type_name();
                if (!type.empty()) out << " \\fI" << roff(type) << "\\fR";
            }
            out << "\n" << roff(o->get_description());
            const std::string def = o->get_default_str();
            if (!def.empty() && o->get_items_expected_max() > 0)
                out << " (default: " << roff(def) << ")";
            out << "\n";
        }
    }
}

}  // namespace

// Where the tool now behaves otherwise than earlier versions did.
constexpr const char* kChanges =
    R"(No command replaces an existing file without --force. Earlier versions of decode, encode and join replaced their OUT silently, so that quib join p1.tif p2.tif p3.tif, with OUT forgotten, overwrote p1.tif; it now refuses, naming p1.tif. Devices and pipes (/dev/null, /dev/stdout) are still written in place.

convert and split count the outputs that exist as skipped, not failed: a run again after an interruption does the rest and exits 0 when nothing failed, where earlier versions listed every finished file as a failure and exited 1.

A binary PBM of many images is read image by image, each a page; earlier versions read its first image only.

An option that would change nothing for the output (--dpi to PBM, --title to TIFF, --lang without --ocr, ...) is a usage error, status 2; earlier versions ignored it. An OUT whose extension tells no format, or names one the command does not write (decode x.quib y.quib), is a usage error too, where the status was 1.

convert writes every page of a multi-page input as NAME-0001.EXT and on; earlier versions refused such an input unless --page chose one page of every input. Greyscale, colour and palette images whose pixels are all black or white are read without --threshold; earlier versions refused them.

join refuses a QUIB page that holds data after its last row, as a damaged page (with --skip-bad it is left out); earlier versions took it in.)";

constexpr const char* kEnvironment =
    R"(SOURCE_DATE_EPOCH: the CreationDate and ModDate of the PDFs that join writes, in seconds since 1970 (UTC), up to 253402300799 (the end of 9999), so that a join run again makes the same bytes; other values are a usage error. Unset, the time of the join.)";

std::string manPage(const CLI::App& app) {
    std::ostringstream out;
    // The filter accepts everything, so the page has the declared commands whichever of them was
    // parsed; without a filter CLI11 returns only the parsed ones.
    const auto commands = app.get_subcommands([](const CLI::App*) { return true; });
    // The empty third argument is the page's date.
    out << ".TH QUIB 1 \"\" \"quib " << quib::version() << "\" \"User Commands\"\n";
    out << ".SH NAME\nquib \\- read, write and convert QUIB bi-level images\n";
    out << ".SH SYNOPSIS\n";
    // Without .br the synopses would be filled into one running paragraph.
    for (const CLI::App* command : commands) out << ".B " << roff(synopsis(*command)) << "\n.br\n";
    out << ".B quib \\-\\-version\n";
    out << ".SH DESCRIPTION\n";
    writeText(out, app.get_description());
    writeText(out, app.get_footer());
    out << ".SH COMMANDS\n";
    for (const CLI::App* command : commands) {
        out << ".SS \"" << roff(synopsis(*command)) << "\"\n";
        // The full stop is added here, so a command's description is declared without one.
        writeText(out, command->get_description() + ".");
        for (const CLI::Option* o :
             command->get_options([](const CLI::Option* p) { return p->get_positional(); })) {
            out << ".TP\n\\fI" << roff(o->get_name(true)) << "\\fR\n"
                << roff(o->get_description()) << "\n";
        }
        writeOptions(out, *command);
        writeText(out, command->get_footer());
    }
    out << ".SH OPTIONS\n";
    // The program's own options; those of the commands have been written under each command.
    writeOptions(out, app);
    out << ".SH ENVIRONMENT\n";
    writeText(out, kEnvironment);
    out << ".SH COMPATIBILITY\n";
    writeText(out, kChanges);
    return out.str();
}

}  // namespace quib::cli
