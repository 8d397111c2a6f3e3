// The answer corpus through the whole program: the stand-in llama-server replies with each case's
// answer, the real kovari-pc serve checks it with the tools on PATH (the real terraform, aws,
// docker and gh where present; stand-ins for kubeconform, actionlint and hadolint) and the test
// compares what the user would see, per block and for the whole answer.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "../KovariEngine/FakeLlamaFixture.hpp"
#include "AnswerCorpus.hpp"
#include "CoreRun.hpp"
#include "KovariKit/Platform.hpp"
#include "Support/Processes.hpp"

namespace kovari {
namespace {

using nlohmann::json;
using testing::CorpusCase;
using testing::ExpectedVerdict;

const std::filesystem::path corpusFolder = KOVARI_SOURCE_DIR "/Core/Tests/KovariPC/corpus";
const std::filesystem::path standins = KOVARI_SOURCE_DIR "/Core/Tests/KovariVerify/standins";

// What the user was shown for one answer: the verdict, each block's verdict, the text.
struct Shown {
    json whole;
    json blocks = json::array();
    std::vector<std::string> finals;  // texts that replaced the streamed one
    std::string out;                  // every event line, for failure messages
};

std::vector<json> eventLines(const std::string& out) {
    std::vector<json> events;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        auto event = json::parse(line, nullptr, false);
        if (!event.is_discarded()) events.push_back(std::move(event));
    }
    return events;
}

// Asks one question of a serving Core whose stand-in model replies with `answer`.
Shown ask(testing::FakeLlama& fake, const CorpusCase& c) {
    fake.setScript({{"chat", json::array({{{"pieces", {c.answer}}}})}});
    testing::CoreProcess core({"serve"});
    core.write(json{{"op", "start"}, {"model", fake.model}}.dump() + "\n");
    core.write(json{{"op", "ask"}, {"id", "c"}, {"question", c.question}}.dump() + "\n");
    Shown shown;
    shown.out = core.readUntil([](const std::string& out) {
        return out.find("\"ev\":\"done\"") != std::string::npos ||
               out.find("\"ev\":\"error\"") != std::string::npos;
    });
    core.closeInput();
    core.wait();
    for (const json& event : eventLines(shown.out)) {
        const std::string kind = event.value("ev", "");
        if (kind == "verified") shown.whole = event["result"];
        if (kind == "checks") shown.blocks = event["checks"];
        if (kind == "final") shown.finals.push_back(event.value("text", ""));
    }
    return shown;
}

std::set<std::string> toolSet(const std::string& joined) {
    std::set<std::string> out;
    std::size_t start = 0;
    for (auto at = joined.find(" · "); at != std::string::npos; at = joined.find(" · ", start)) {
        out.insert(joined.substr(start, at - start));
        start = at + std::string(" · ").size();
    }
    if (!joined.empty()) out.insert(joined.substr(start));
    return out;
}

bool isPass(const json& result) {
    const std::string level = result.value("level", "");
    return level == "passed" || level == "fixedAndPassed";
}

bool hasUncheckedPart(const json& result) {
    return !result.value("unchecked", "").empty();
}

// A user reads a verdict as a plain pass when it passed and names nothing as unchecked.
bool readsAsCleanPass(const json& result) {
    return isPass(result) && !hasUncheckedPart(result);
}

std::string brief(const json& result) {
    if (result.is_null()) return "(none)";
    std::string out = result.value("level", "?");
    if (result.contains("tool")) out += " | " + result.value("tool", "");
    if (result.contains("errors")) out += " | errors " + std::to_string(result.value("errors", 0));
    if (hasUncheckedPart(result)) out += " | unchecked " + result.value("unchecked", "");
    return out + "  [" + result.value("label", "") + "]";
}

// The differences between an expected and a shown verdict; empty when they agree.
std::vector<std::string> differences(const ExpectedVerdict& want, const json& got, bool whole) {
    std::vector<std::string> out;
    if (got.is_null()) return {"no verdict shown"};
    const std::string level = got.value("level", "");
    const bool levelOk = want.level == "passed" ? isPass(got) : level == want.level;
    if (!levelOk) out.push_back("level " + level + ", expected " + want.level);
    if (levelOk && want.level != "notVerified") {
        const auto tools = toolSet(got.value("tool", ""));
        const std::set<std::string> wanted(want.tools.begin(), want.tools.end());
        // A block names the one check that decided it, an answer every check that ran (or
        // failed).
        const bool toolsOk = whole || want.level == "failed"
                                 ? tools == wanted
                                 : !tools.empty() && std::includes(wanted.begin(), wanted.end(),
                                                                   tools.begin(), tools.end());
        if (!toolsOk) out.push_back("tool \"" + got.value("tool", "") + "\"");
    }
    if (levelOk && want.errors && got.value("errors", -1L) != *want.errors)
        out.push_back("errors " + std::to_string(got.value("errors", -1L)) + ", expected " +
                      std::to_string(*want.errors));
    if (levelOk && (want.level == "passed" || want.level == "warning") &&
        hasUncheckedPart(got) != want.unchecked)
        out.push_back(want.unchecked ? "no unchecked part" : "an unchecked part");
    for (const std::string& phrase : want.says)
        if (got.value("label", "").find(phrase) == std::string::npos)
            out.push_back("label lacks \"" + phrase + "\"");
    return out;
}

// The first line where the page's text differs from the model's, for a failure message.
std::string firstDifference(const std::string& written, const std::string& shown) {
    std::istringstream a(written), b(shown);
    std::string left, right;
    for (int line = 1;; ++line) {
        const bool moreLeft = static_cast<bool>(std::getline(a, left));
        const bool moreRight = static_cast<bool>(std::getline(b, right));
        if (!moreLeft && !moreRight) return "the same lines";
        if (left != right || moreLeft != moreRight)
            return "line " + std::to_string(line) + " written \"" + left + "\", shown \"" + right +
                   "\"";
    }
}

// The differences from the first expected verdict, or none when any of them agrees.
std::vector<std::string> differences(const testing::ExpectedVerdicts& wants, const json& got,
                                     bool whole) {
    for (const ExpectedVerdict& want : wants)
        if (differences(want, got, whole).empty()) return {};
    return differences(wants.front(), got, whole);
}

const json* blockHolding(const json& blocks, const std::string& snippet) {
    for (const json& block : blocks)
        if (block.value("code", "").find(snippet) != std::string::npos) return &block;
    return nullptr;
}

// The programs a case's expectations assume ("needs:" is not a header line: the tools named
// say it), and whether each is on PATH.
std::set<std::string> programsFor(const testing::ExpectedVerdicts& verdicts) {
    static const std::map<std::string, std::string> programs = {
        {"terraform validate", "terraform"}, {"AWS CLI", "aws"}, {"docker", "docker"},
        {"docker compose config", "docker"}, {"gh", "gh"},       {"helm", "helm"}};
    std::set<std::string> out;
    for (const ExpectedVerdict& verdict : verdicts)
        for (const std::string& tool : verdict.tools)
            if (const auto it = programs.find(tool); it != programs.end()) out.insert(it->second);
    return out;
}

std::set<std::string> programsFor(const CorpusCase& c) {
    auto out = programsFor(c.whole);
    for (const auto& block : c.blocks) out.merge(programsFor(block.verdicts));
    return out;
}

class AnswerCorpus : public ::testing::TestWithParam<std::filesystem::path> {
protected:
    void SetUp() override {
        c = testing::readCorpusCase(GetParam());
        for (const char* name : {"kubeconform", "actionlint", "hadolint"})
            std::filesystem::create_symlink(standins / name, standinBin / name);
        std::filesystem::create_directories(plugins);
    }

    // A block the case expects no verdict for ("none": a text that is not code, or command
    // lines no tool is for) may still be listed as not checked.
    bool expectedNone(const json& block) const {
        return std::any_of(c.blocks.begin(), c.blocks.end(), [&](const auto& expected) {
            return expected.verdicts.empty() &&
                   block.value("code", "").find(expected.snippet) != std::string::npos;
        });
    }

    // A block left unchecked for any reason is named in the answer's label, and the page asks
    // before copying such an answer.
    void expectUncheckedBlocksNamed(const Shown& shown) const {
        const bool anyUnchecked =
            std::any_of(shown.blocks.begin(), shown.blocks.end(), [&](const json& block) {
                return !expectedNone(block) &&
                       (block["result"].value("level", "") == "notVerified" ||
                        hasUncheckedPart(block["result"]));
            });
        if (!anyUnchecked || shown.whole.is_null()) return;
        const bool named = hasUncheckedPart(shown.whole) ||
                           shown.whole.value("level", "") == "notVerified" ||
                           shown.whole.value("level", "") == "failed";
        EXPECT_TRUE(named) << "a block went unchecked but the answer reads " << brief(shown.whole);
        EXPECT_TRUE(shown.whole.value("needsCopyConfirmation", false)) << brief(shown.whole);
    }

    void expectLabelsLack(const Shown& shown) {
        for (const std::string& phrase : c.labelLacks) {
            EXPECT_EQ(shown.whole.value("label", "").find(phrase), std::string::npos)
                << "answer label: " << shown.whole.value("label", "");
            for (const json& block : shown.blocks)
                EXPECT_EQ(block["result"].value("label", "").find(phrase), std::string::npos)
                    << "block label: " << block["result"].value("label", "") << "\n"
                    << block.value("code", "");
        }
    }

    // With the tools on the search path (the stand-ins first): every verdict line of `expected`
    // as written (kind, tool, count, unchecked part). A case whose real tools are not all
    // installed must still never read as a pass.
    void expectVerdicts(const CorpusCase& expected) {
        const std::string path =
            standinBin.string() + ":" + Platform::environment("PATH").value_or("");
        testing::ScopedVariable searchPath{"PATH", path};
        std::vector<std::string> absent;
        for (const std::string& program : programsFor(expected))
            if (!Platform::find(program, path)) absent.push_back(program);

        const Shown shown = ask(fake, expected);
        ASSERT_FALSE(shown.whole.is_null()) << shown.out;
        expectUncheckedBlocksNamed(shown);
        expectLabelsLack(shown);
        if (!absent.empty()) {
            EXPECT_FALSE(readsAsCleanPass(shown.whole))
                << "not installed here: " << absent.front() << "; " << brief(shown.whole);
            return;
        }
        std::vector<std::string> wrong;
        if (expected.shownUnchanged)
            for (const std::string& text : shown.finals)
                if (text != expected.answer) {
                    wrong.push_back("shown: " + firstDifference(expected.answer, text));
                    break;
                }
        for (const auto& d : differences(expected.whole, shown.whole, true))
            wrong.push_back("answer: " + d + " — shown " + brief(shown.whole));
        std::set<const json*> matched;
        for (const auto& block : expected.blocks) {
            const json* got = blockHolding(shown.blocks, block.snippet);
            if (got) matched.insert(got);
            if (block.verdicts.empty()) {
                if (got && (*got)["result"].value("level", "") != "notVerified")
                    wrong.push_back("block " + block.snippet + ": shown " +
                                    brief((*got)["result"]));
                continue;
            }
            const auto diffs = differences(block.verdicts, got ? (*got)["result"] : json(), false);
            for (const auto& d : diffs)
                wrong.push_back("block " + block.snippet + ": " + d + " — shown " +
                                brief(got ? (*got)["result"] : json()));
        }
        for (const json& block : shown.blocks) {
            if (!matched.contains(&block))
                wrong.push_back("a block the case does not list: " + brief(block["result"]) + "\n" +
                                block.value("code", ""));
        }
        for (const auto& line : wrong) ADD_FAILURE() << expected.name << ": " << line;
    }

    testing::FakeLlama fake;
    CorpusCase c;
    testing::TempFolder work{"kovari-corpus"};
    std::filesystem::path standinBin = work.path();
    std::filesystem::path plugins = work / "no-terraform-plugins";
    std::filesystem::path empty = work / "empty";
    testing::ScopedVariable server{"LLAMA_SERVER", testing::FakeLlama::executable()};
    // Terraform is checked without providers, whatever this machine's plug-in folders hold.
    testing::ScopedVariable pluginDir{"TF_PLUGIN_DIR", plugins.string()};
    testing::ScopedVariable kubeconformCache{"KUBECONFORM_CACHE", (work / "cache").string()};
    // Real tools (aws v1) get the time they need on a machine at any load.
    testing::ScopedVariable toolTimeScale{
        "KOVARI_TOOL_TIME_SCALE", std::to_string(static_cast<int>(testing::realToolTimeScale))};
};

TEST_P(AnswerCorpus, ShowsTheVerdictsTheToolsGive) {
    expectVerdicts(c);
}

// With docker's Compose plug-in (a stand-in that reads its files as Compose does): the verdicts
// the case gives for it, where it gives them. Guards Compose run on files that are not Compose
// files, which the docker CLI without the plug-in never showed.
TEST_P(AnswerCorpus, WithComposeShowsTheVerdictsComposeGives) {
    const std::optional<CorpusCase> withCompose = c.asWithCompose();
    if (!withCompose) GTEST_SKIP() << "the case gives no verdicts with Compose";
    std::filesystem::create_symlink(standins / "docker-with-compose", standinBin / "docker");
    expectVerdicts(*withCompose);
}

// With no tool at all on PATH nothing reads as a pass, and no block names a tool that is not
// for it.
TEST_P(AnswerCorpus, WithoutToolsNothingPasses) {
    std::filesystem::create_directories(empty);
    testing::ScopedVariable searchPath{"PATH", empty.string()};
    const Shown shown = ask(fake, c);
    ASSERT_FALSE(shown.whole.is_null()) << shown.out;
    EXPECT_FALSE(readsAsCleanPass(shown.whole)) << brief(shown.whole);
    for (const json& block : shown.blocks) {
        EXPECT_FALSE(readsAsCleanPass(block["result"])) << brief(block["result"]) << "\n"
                                                        << block.value("code", "");
    }
    expectUncheckedBlocksNamed(shown);
    expectLabelsLack(shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnswerCorpus,
                         ::testing::ValuesIn(testing::corpusFiles(corpusFolder)),
                         [](const ::testing::TestParamInfo<std::filesystem::path>& info) {
                             return testing::caseTestName(info.param);
                         });

}  // namespace
}  // namespace kovari
