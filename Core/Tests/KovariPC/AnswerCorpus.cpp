/*
 * Turns the text of a case file into a CorpusCase. readCorpusCase cuts the text at the mark line,
 * picks each header line by its prefix and passes the rest to parseBlock or parseVerdicts, which
 * split it further down to single verdicts. The parsers throw errors without a position, and
 * readCorpusCase adds the file and line number. asWithCompose works on a finished case and lays
 * its Compose verdicts over the plain ones.
 */
#include "AnswerCorpus.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "System/Testing/TestBasics.hpp"

namespace kovari::testing {

namespace {

constexpr std::string_view answerMark = "=== answer ===";

// Strips a trailing "\r" as well, so header lines with Windows line ends still match. Text of
// blanks alone gives "".
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// Gives one part more than there are separators, empty ones included, so there is always a first
// part. The separator must not be empty, or start would never move on.
std::vector<std::string> split(const std::string& text, std::string_view separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (auto at = text.find(separator); at != std::string::npos;
         at = text.find(separator, start)) {
        parts.push_back(trimmed(std::string_view(text).substr(start, at - start)));
        start = at + separator.size();
    }
    parts.push_back(trimmed(std::string_view(text).substr(start)));
    return parts;
}

bool startsWith(const std::string& text, std::string_view head) {
    return text.rfind(head, 0) == 0;
}

// The level comes first; the other parts may follow in any order. "failed | AWS CLI | errors 1"
// gives level failed, tools {AWS CLI} and errors 1.
ExpectedVerdict parseVerdict(const std::string& text) {
    const auto parts = split(text, "|");
    ExpectedVerdict out;
    out.level = parts.at(0);
    static const std::vector<std::string> levels = {"passed", "failed", "warning", "notVerified"};
    if (std::find(levels.begin(), levels.end(), out.level) == levels.end())
        throw std::runtime_error("unknown verdict \"" + out.level + "\"");
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part == "unchecked") {
            out.unchecked = true;
        } else if (startsWith(part, "errors ")) {
            out.errors = std::stol(part.substr(7));
        } else if (startsWith(part, "says ")) {
            out.says.push_back(trimmed(part.substr(5)));
        } else {
            // Whatever matches no form above is taken as the tool list, so a misspelt keyword
            // becomes a tool name instead of an error. A second such part replaces the first.
            out.tools = split(part, "+");
        }
    }
    if (out.level == "failed" && (!out.errors || out.tools.empty()))
        throw std::runtime_error("a failed verdict names its tool and its errors");
    return out;
}

}  // namespace

// Splits at " or " before anything else, so a "says" phrase cannot contain it, and each
// alternative must start with its own level.
ExpectedVerdicts parseVerdicts(const std::string& text) {
    ExpectedVerdicts out;
    for (const std::string& one : split(text, " or ")) out.push_back(parseVerdict(one));
    return out;
}

namespace {

// "SNIPPET => VERDICTS" or "SNIPPET => none".
ExpectedBlock parseBlock(const std::string& text) {
    // The first arrow counts, so a snippet cannot contain " => " itself.
    const auto arrow = text.find(" => ");
    if (arrow == std::string::npos) throw std::runtime_error("block without \" => \"");
    ExpectedBlock block{trimmed(text.substr(0, arrow)), {}};
    const std::string verdict = trimmed(text.substr(arrow + 4));
    // "none" leaves the verdicts empty, which is how a block without an expected verdict is
    // marked.
    if (verdict != "none") block.verdicts = parseVerdicts(verdict);
    return block;
}

}  // namespace

// Compose block lines count only when the case also has a Compose answer line; without it the
// result is empty.
std::optional<CorpusCase> CorpusCase::asWithCompose() const {
    if (!withCompose) return std::nullopt;
    CorpusCase out = *this;
    out.whole = *withCompose;
    for (const ExpectedBlock& block : withComposeBlocks) {
        // Snippets must be equal character for character to replace a block in place; any other is
        // added as a further block.
        auto same = std::find_if(out.blocks.begin(), out.blocks.end(),
                                 [&](const auto& b) { return b.snippet == block.snippet; });
        if (same == out.blocks.end())
            out.blocks.push_back(block);
        else
            *same = block;
    }
    return out;
}

CorpusCase readCorpusCase(const std::filesystem::path& file) {
    const std::string text = readFile(file);
    const auto mark = text.find("\n" + std::string(answerMark) + "\n");
    if (mark == std::string::npos)
        throw std::runtime_error(file.string() + ": no line \"" + std::string(answerMark) + "\"");
    CorpusCase out;
    out.name = file.stem().string();
    // The 2 stands for the line breaks around the mark. The answer is not trimmed, because
    // shownUnchanged compares it exactly, and a second mark line would stay part of it.
    out.answer = text.substr(mark + answerMark.size() + 2);
    std::istringstream header(text.substr(0, mark));
    int number = 0;
    bool sawWhole = false;
    for (std::string line; std::getline(header, line);) {
        ++number;
        line = trimmed(line);
        try {
            if (line.empty() || startsWith(line, "#")) continue;
            if (startsWith(line, "question:")) {
                // A repeated question or answer line replaces the earlier one, while block and
                // label lines add up.
                out.question = trimmed(line.substr(9));
            } else if (startsWith(line, "answer:")) {
                out.whole = parseVerdicts(trimmed(line.substr(7)));
                sawWhole = true;
            } else if (startsWith(line, "with compose answer:")) {
                out.withCompose = parseVerdicts(trimmed(line.substr(20)));
            } else if (startsWith(line, "block:")) {
                out.blocks.push_back(parseBlock(line.substr(6)));
            } else if (startsWith(line, "with compose block:")) {
                out.withComposeBlocks.push_back(parseBlock(line.substr(19)));
            } else if (startsWith(line, "label lacks:")) {
                out.labelLacks.push_back(trimmed(line.substr(12)));
            } else if (line == "shown: unchanged") {
                out.shownUnchanged = true;
            } else {
                throw std::runtime_error("unknown line");
            }
        } catch (const std::exception& error) {
            // Also catches what std::stol throws for a bad error count, so that too is reported
            // with its line.
            throw std::runtime_error(file.string() + ":" + std::to_string(number) + ": " +
                                     error.what());
        }
    }
    if (out.question.empty() || !sawWhole)
        throw std::runtime_error(file.string() + ": a case needs a question and an answer verdict");
    return out;
}

std::vector<std::filesystem::path> corpusFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".txt") files.push_back(entry.path());
    // directory_iterator gives no fixed order; sorting keeps the order of the tests stable.
    std::sort(files.begin(), files.end());
    return files;
}

std::string caseTestName(const std::filesystem::path& file) {
    std::string name = file.stem().string();
    // GoogleTest allows only letters, digits and underscores in these names. They must also be
    // unique, so a-b.txt and a_b.txt cannot share a folder.
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

}  // namespace kovari::testing
