// kovari-desktop's command line and the report of a start that stopped, without a window.
#include <sstream>

#include <gtest/gtest.h>

#include "System/Version.hpp"
#include "lib/CommandLine.hpp"

namespace kovari::shell {
namespace {

// A number as status means the arguments were answered, and std::nullopt means they were not and
// nothing was printed. Help counts wherever it stands: {"--other", "--help"} still gives 0.
TEST(CommandLine, HelpAndVersionAreAnsweredAndNothingElseIs) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<int> status;
        std::string starts;  // what the output begins with
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: kovari-desktop [--help | --version]\n"},
        {{"-h"}, 0, "Usage: kovari-desktop"},
        {{"--other", "--help"}, 0, "Usage: kovari-desktop"},
        {{"--version"}, 0, "kovari-desktop " + std::string(sys::kVersion) + "\n"},
        {{}, std::nullopt, ""},
        {{"--verbose", "file.txt"}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        std::ostringstream out;
        EXPECT_EQ(answer_on_terminal(c.arguments, out), c.status);
        // Only the beginning is compared, so "-h" need not repeat the whole help text. substr cuts
        // at the end of a shorter output, which then fails the comparison instead of throwing. An
        // empty `starts` would match any output, hence the extra check below.
        EXPECT_EQ(out.str().substr(0, c.starts.size()), c.starts);
        if (c.starts.empty()) {
            EXPECT_EQ(out.str(), "");
        }
    }
}

TEST(CommandLine, WhatGtkLeftIsRefusedWithStatusTwoAndTheHelpHint) {
    struct Case {
        std::vector<std::string> left;
        std::optional<std::string> unreadable;
        std::string said;  // on standard error, before the hint
    };
    // Only the first argument left over is named: {"notes.txt", "--x"} reports notes.txt and not
    // --x. A leading dash selects the unknown-option wording, and a parse error is quoted in
    // parentheses.
    const Case cases[] = {
        {{"--verbose"}, std::nullopt, "kovari-desktop: 알 수 없는 옵션이에요: --verbose"},
        {{"notes.txt", "--x"}, std::nullopt, "kovari-desktop: 받지 않는 인자예요: notes.txt"},
        {{},
         std::string("Missing argument for --display"),
         "kovari-desktop: 옵션을 읽지 못했어요(Missing argument for --display)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::ostringstream err;
        EXPECT_EQ(refuse_arguments(c.left, c.unreadable, err), kRefusedArguments);
        EXPECT_EQ(err.str(), c.said + " (kovari-desktop --help로 쓰는 법을 볼 수 있어요.)\n");
    }
    // With nothing left over and no parse error there is no status and no output, not even the
    // hint.
    std::ostringstream err;
    EXPECT_EQ(refuse_arguments({}, std::nullopt, err), std::nullopt);
    EXPECT_EQ(err.str(), "");
}

TEST(CommandLine, AStartThatStoppedSaysWhyWithStatusOne) {
    std::ostringstream err;
    EXPECT_EQ(report_start_stop("화면에 연결하지 못했어요.", err), 1);
    EXPECT_EQ(err.str(), "kovari-desktop: KOVARI를 시작하지 못했어요. 화면에 연결하지 못했어요.\n");
}

}  // namespace
}  // namespace kovari::shell
