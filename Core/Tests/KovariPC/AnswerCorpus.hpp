// The answer corpus: model-style answers with the verdicts a user should see, one case a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kovari::testing {

// One expected verdict, as a case file writes it: "failed | AWS CLI | errors 1",
// "passed | terraform validate + AWS CLI | unchecked", "notVerified | says 설치돼 있지 않아요".
struct ExpectedVerdict {
    std::string level;               // passed, failed, warning or notVerified
    std::vector<std::string> tools;  // the tools named; for a block, those that may be named
    std::optional<long> errors;      // failed only
    bool unchecked = false;          // passed or warning with a part named as not checked
    std::vector<std::string> says;   // phrases the label holds
};

// What a line expects: one verdict, or any of a few where a behaviour is left open
// ("failed | kubeconform | errors 1 or notVerified").
using ExpectedVerdicts = std::vector<ExpectedVerdict>;

// The verdict of the code block that holds `snippet` (the first such block of the answer); no
// verdicts ("none") for a block that is not code any tool is for.
struct ExpectedBlock {
    std::string snippet;
    ExpectedVerdicts verdicts;
};

struct CorpusCase {
    std::string name;      // the file's name without its extension
    std::string question;  // routes the answer to its domain, as a user's question does
    std::string answer;    // what the stand-in model replies, to the draft and the rewrite alike
    ExpectedVerdicts whole;
    std::vector<ExpectedBlock> blocks;
    std::vector<std::string> labelLacks;  // phrases the answer's label must not hold
    bool shownUnchanged = false;          // the page shows the model's text as it wrote it
    // With docker's Compose plug-in installed ("with compose answer:", "with compose block:"):
    // the answer's verdict, and the blocks whose verdicts differ from those without it.
    std::optional<ExpectedVerdicts> withCompose;
    std::vector<ExpectedBlock> withComposeBlocks;

    // The case as it reads with the Compose plug-in: its own verdicts for it in place of the
    // others; none when it gives none.
    std::optional<CorpusCase> asWithCompose() const;
};

// Reads "header lines, a line '=== answer ===', the answer"; throws std::runtime_error naming the
// file and line on anything it does not understand.
CorpusCase readCorpusCase(const std::filesystem::path& file);
ExpectedVerdicts parseVerdicts(const std::string& text);

// The case files of a folder, sorted by name.
std::vector<std::filesystem::path> corpusFiles(const std::filesystem::path& folder);
// A case file's name as a test's name: its stem with '-' as '_'.
std::string caseTestName(const std::filesystem::path& file);

}  // namespace kovari::testing
