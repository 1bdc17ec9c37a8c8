/*
 * Refuses an option that would have no effect on the output about to be written. The table kRules
 * says for each such option which formats it applies to and which other option it depends on.
 * requireOptionsApply goes through the table in order and throws at the first rule that a given
 * option breaks, making the message from the rule's own words. Sets of formats are bit masks,
 * built by formats and read back by holds and namesOf.
 */
#include "commands/option_rules.hpp"

#include <initializer_list>
#include <string>
#include <vector>

#include "commands/commands.hpp"

namespace quib::cli {

namespace {

using Formats = unsigned;  // a bit per Format

// Sets the bit numbered by each enumerator's value: values 1 and 3 would give 2 | 8 = 10. Values
// must stay below the number of bits in unsigned.
constexpr Formats formats(std::initializer_list<Format> list) {
    Formats set = 0;
    for (const Format f : list) set |= 1u << static_cast<unsigned>(f);
    return set;
}

// With all bits set no output is refused, so such a rule can fail only through its needs.
constexpr Formats kAnyOutput = ~0u;

struct OptionRule {
    const char* option;  // its long name
    Formats outputs;     // the outputs it applies to
    const char* needs;   // the option it works with, or nullptr
    const char* does;    // what it does, in the message: "sets ..."
};

// The order decides which error is reported when several apply: --ocr and --lang given for a PNG
// complain of --ocr, which stands first.
constexpr OptionRule kRules[] = {
    {"--dpi", formats({Format::png, Format::tiff, Format::pdf}), nullptr,
     "sets the resolution the output records"},
    {"--grey", formats({Format::png}), nullptr, "makes the PNG greyscale rather than a palette"},
    {"--compression", formats({Format::tiff}), nullptr, "chooses the TIFF's compression"},
    {"--polarity", formats({Format::quib, Format::png}), nullptr,
     "sets the palette polarity the output records"},
    {"--order", formats({Format::quib}), nullptr, "sets a field of the QUIB header"},
    {"--pair-flag-word", formats({Format::quib}), nullptr, "sets a field of the QUIB header"},
    {"--interpolate", formats({Format::quib}), nullptr, "chooses how QUIB rows are coded"},
    {"--no-interpolate", formats({Format::quib}), nullptr, "chooses how QUIB rows are coded"},
    {"--title", formats({Format::pdf}), nullptr, "sets the document's title"},
    {"--author", formats({Format::pdf}), nullptr, "sets the document's author"},
    {"--subject", formats({Format::pdf}), nullptr, "sets the document's subject"},
    {"--keywords", formats({Format::pdf}), nullptr, "sets the document's keywords"},
    {"--pdfa", formats({Format::pdf}), nullptr, "makes the PDF PDF/A-2b"},
    {"--no-pdfa", formats({Format::pdf}), "--ocr",
     "turns off the PDF/A that --ocr makes the default"},
    {"--ocr", formats({Format::pdf}), nullptr, "lays the recognised text over the page"},
    {"--lang", kAnyOutput, "--ocr", "names the languages the text is recognised in"},
};

// A command that does not declare the option counts as not given it, so one table serves commands
// with different options. A default value does not raise count().
bool given(const CLI::App& command, const char* name) {
    const CLI::Option* option = command.get_option_no_throw(name);
    return option != nullptr && option->count() != 0;
}

bool holds(Formats set, Format format) {
    return ((set >> static_cast<unsigned>(format)) & 1u) != 0;
}

// "PNG, TIFF or PDF": the formats of the set.
std::string namesOf(Formats set) {
    std::vector<std::string> names;
    // Relies on Format::pdf having the highest value; a format numbered after it would be left out
    // of the messages.
    for (unsigned i = 0; i <= static_cast<unsigned>(Format::pdf); ++i) {
        if (holds(set, static_cast<Format>(i)))
            names.emplace_back(formatTitle(static_cast<Format>(i)));
    }
    std::string text;
    // With three names, i = 1 gets ", " and i = 2, the last, gets " or "; with two, only " or " is
    // used.
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

}  // namespace

void requireOptionsApply(const CLI::App& command, Format output) {
    for (const OptionRule& rule : kRules) {
        if (!given(command, rule.option)) continue;
        const std::string option = rule.option;
        // Checked before needs, so --no-pdfa for a PNG is told about the output even when --ocr is
        // missing too.
        if (!holds(rule.outputs, output)) {
            throw UsageError(option + " does not apply to " + formatTitle(output) + " output: it " +
                             rule.does + " (" + namesOf(rule.outputs) + " output)");
        }
        if (rule.needs != nullptr && !given(command, rule.needs)) {
            throw UsageError(option + " does not apply without " + rule.needs + ": it " +
                             rule.does);
        }
    }
}

}  // namespace quib::cli
