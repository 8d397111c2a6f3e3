// The grammar of an "aws" command line (its global options, service and operation) and the test
// whether an AWS CLI error concerns the placeholder.
#include <algorithm>
#include <cctype>

#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/Shell.hpp"

namespace kovari::Shell {
namespace {

// Splits an aws argument vector into global options, service and operation, and ties a CLI error
// back to the argument it names. A table saying which global options take a value, either built in
// or parsed from help text, drives the AwsCommand constructor. The constructor records each global
// option as a half-open span of argv indexes, and the later queries step over those spans instead
// of parsing again, so argv and the spans must stay in step.
const Rx& parameterNameRx() {
    static const Rx rx(R"re(parameter (\w+))re");
    return rx;
}
const Rx& camelBreakRx() {
    // Matches between characters and consumes none, so a substitution only inserts: "DBInstanceId"
    // breaks into "DB-Instance-Id", the capital run staying whole up to its last letter.
    static const Rx rx(R"re((?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z]))re");
    return rx;
}

// "--region (string)": a global option and its type, as `aws help` lists it.
const Rx& globalOptionLineRx() {
    static const Rx rx(R"re(^(--[a-z0-9][a-z0-9-]*) \((\w+)\)$)re");
    return rx;
}

bool holdsPlaceholder(std::string_view text) {
    return text.find(placeholder) != std::string_view::npos;
}

}  // namespace

// True means the option takes a value, so the word after it is not read as the service or
// operation.
const AwsGlobalOptions& awsFallbackGlobals() {
    static const AwsGlobalOptions options = {
        {"--debug", false},
        {"--endpoint-url", true},
        {"--no-verify-ssl", false},
        {"--no-paginate", false},
        {"--output", true},
        {"--query", true},
        {"--profile", true},
        {"--region", true},
        {"--version", false},
        {"--color", true},
        {"--no-sign-request", false},
        {"--ca-bundle", true},
        {"--cli-read-timeout", true},
        {"--cli-connect-timeout", true},
        {"--v2-debug", false},
        // v2's own.
        {"--cli-binary-format", true},
        {"--no-cli-pager", false},
        {"--cli-auto-prompt", false},
        {"--no-cli-auto-prompt", false},
    };
    return options;
}

AwsGlobalOptions awsGlobalsFromHelp(std::string_view helpText) {
    helpText = helpText.substr(0, std::min(helpText.size(), maxAwsHelpBytes));
    // A manual page rendered for a terminal writes bold as "X\bX" and underlines as "_\bX".
    std::string text;
    for (const char c : helpText) {
        if (c != '\b') {
            text.push_back(c);
            continue;
        }
        // A backspace erases a whole character, not a byte: UTF-8 continuation bytes go first,
        // then the lead byte below. Otherwise an overstruck multibyte character would leave broken
        // bytes behind.
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
            text.pop_back();
        if (!text.empty()) text.pop_back();
    }
    AwsGlobalOptions options;
    bool inSection = false;
    for (const std::string& line : pyLines(text)) {
        const std::string stripped = pyStrip(line);
        // An unindented, non-blank line counts as a heading; the next one after the wanted section
        // ends the reading. If the section never appears, the table comes back empty.
        if (!stripped.empty() && line.front() != ' ' && line.front() != '\t') {
            if (inSection) break;
            inSection = stripped == "GLOBAL OPTIONS";
            continue;
        }
        if (!inSection) continue;
        if (auto m = globalOptionLineRx().at(stripped)) {
            const std::string name = m->group(1).value_or("");
            // --version prints the version and ends, whatever its help calls its type.
            options[name] = m->group(2).value_or("") != "boolean" && name != "--version";
        }
    }
    return options;
}

AwsCommand::AwsCommand(Words words, const AwsGlobalOptions& known) : argv(std::move(words)) {
    bool opRead = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& word = argv[i];
        const std::size_t eq = word.find('=');
        if (word.starts_with("--")) {
            if (const auto it = known.find(std::string_view(word).substr(0, eq));
                it != known.end()) {
                // "--region=x" carries its own value, and an option at the very end has none, so
                // both span one word. In "aws --region x s3 ls" the span is 1 to 3, and the loop
                // resumes at "s3".
                const bool valueFollows =
                    it->second && eq == std::string::npos && i + 1 < argv.size();
                globals.push_back({i, valueFollows ? i + 2 : i + 1});
                i = globals.back().end - 1;
                continue;
            }
        }
        if (service.empty()) {
            if (!word.starts_with('-')) service = word;
        } else if (!opRead) {
            // Only the first non-global word after the service is considered: in "aws s3 --foo ls"
            // that is an option, so the operation stays empty.
            opRead = true;
            if (!word.starts_with('-')) op = word;
        }
    }
}

Words AwsCommand::withoutGlobals() const {
    Words words;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (const Global* global = globalAt(i))
            i = global->end - 1;
        else
            words.push_back(argv[i]);
    }
    return words;
}

// Matches only a span's first index, so callers must jump to its end; asked about the value's
// index, it returns null.
const AwsCommand::Global* AwsCommand::globalAt(std::size_t index) const {
    const auto it = std::find_if(globals.begin(), globals.end(),
                                 [&](const Global& global) { return global.begin == index; });
    return it == globals.end() ? nullptr : &*it;
}

// Without a known type, an option's next word could be its value or the service, so the
// constructor's reading is uncertain here. "aws --foo s3 ls" gives true, "aws s3 ls --foo" false,
// as the scan stops after two positionals.
bool AwsCommand::unknownOptionBeforeOperation() const {
    int positionals = 0;
    for (std::size_t i = 1; i < argv.size() && positionals < 2; ++i) {
        if (const Global* global = globalAt(i))
            i = global->end - 1;
        else if (argv[i].starts_with('-'))
            return true;
        else
            ++positionals;
    }
    return false;
}

bool aboutPlaceholder(std::string_view err, const Words& argv) {
    if (holdsPlaceholder(err)) return true;
    auto m = parameterNameRx().find(err);
    if (!m) return false;
    std::string name = m->group(1).value_or("");
    name = name.substr(0, name.find('.'));
    // Turns the API's parameter name into the CLI's spelling: "InstanceId" becomes
    // "--instance-id".
    std::string option = "--" + lowercased(camelBreakRx().sub(
                                    name, [](const RxMatch&) { return std::string("-"); }));
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        std::size_t eq = arg.find('=');
        if (arg != option && (eq == std::string::npos || arg.substr(0, eq) != option)) continue;
        std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        if (value.empty() && i + 1 < argv.size()) value = argv[i + 1];
        // The first occurrence of the option decides; later repeats are not examined.
        return holdsPlaceholder(value);
    }
    return false;
}

}  // namespace kovari::Shell
