// Fuzz target: the shell-script reader (scripts and command lines of an answer).
#include "Fuzz/FuzzInput.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/Shell.hpp"
#include "System/Utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string script = kovari::sys::lossyUtf8(kovari::fuzz::text(data, size));
    for (const auto& words : kovari::Shell::commands(script)) {
        // A lone "aws" is not enough: the command reader is given only lists with at least one
        // word after it, and other lists go straight to shown().
        if (words.size() >= 2 && words.front() == "aws") {
            kovari::Shell::AwsCommand command(words);
            (void)kovari::Shell::aboutPlaceholder(script, command.argv);
        }
        (void)kovari::Shell::shown(words);
    }
    (void)kovari::Shell::openQuote(script);
    // Text that cannot be split is an expected outcome; any other exception still escapes and ends
    // the run.
    try {
        (void)kovari::Shell::split(script, true);
    } catch (const kovari::Shell::LexError&) {
    }
    return 0;
}
