#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "KovariWorkspace/LineFilter.hpp"
#include "KovariWorkspace/WorkspaceFixture.hpp"

namespace kovari::workspace {
namespace {

using testing::WorkspaceFixture;
const std::string searchDash = " \xE2\x80\x94 ";

// A small tree with fixed modification times, newest last in this list.
class GlobTree : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto [rel, time] :
             std::vector<std::pair<std::string, long>>{{"app/src/lib/b.c", 50},
                                                       {"app/main.tf", 100},
                                                       {"app/modules/net/main.tf", 200},
                                                       {"app/src/a.c", 300},
                                                       {"app/package.json", 400},
                                                       {"lib/same1.txt", 500},
                                                       {"lib/same2.txt", 500},
                                                       {"notes.md", 600}}) {
            testing::writeFile(temp / rel, "x\n");
            testing::setModified(temp / rel, time);
        }
    }
    WorkspaceTools tools(const std::vector<std::string>& rels, WorkspaceLimits limits = {}) {
        std::vector<std::string> paths;
        for (const auto& rel : rels) paths.push_back(temp / rel);
        return WorkspaceTools(Workspace(paths, DenyRules::defaults()), limits);
    }
    testing::TempFolder temp;
};

TEST_F(GlobTree, MatchesByPatternNewestFirst) {
    auto app = tools({"app"});
    auto all = tools({"app", "lib", "notes.md"});
    struct Case {
        WorkspaceTools* tools;
        std::string pattern;
        std::optional<std::string> path;
        std::string text;
        std::string trace;
    } cases[] = {
        {&app, "*.tf", {}, "modules/net/main.tf\nmain.tf", "찾기 *.tf (2개)"},
        {&app, "/main.tf", {}, "main.tf", "찾기 /main.tf (1개)"},
        {&app, "src/*.c", {}, "src/a.c", "찾기 src/*.c (1개)"},
        {&app, "src/**/*.c", {}, "src/a.c\nsrc/lib/b.c", "찾기 src/**/*.c (2개)"},
        {&app, "Main.TF", {}, "No files match Main.TF.", "찾기 Main.TF (0개)"},
        {&app, "*.c", "src/a.c", "src/a.c", "찾기 *.c (1개)"},
        {&app, "*.c", ".", "src/a.c\nsrc/lib/b.c", "찾기 *.c (2개)"},
        {&all, "app/*.json", {}, "app/package.json", "찾기 app/*.json (1개)"},
        {&all, "*.md", {}, "notes.md", "찾기 *.md (1개)"},
        {&all, "*.txt", ".", "lib/same1.txt\nlib/same2.txt", "찾기 *.txt (2개)"},
        {&all, "**", "lib", "lib/same1.txt\nlib/same2.txt", "찾기 ** (2개)"},
        {&all, "*.c", "nope", "Error: Not found: nope", "찾기 *.c" + searchDash + "거절"},
    };
    for (const auto& c : cases) {
        auto outcome = c.tools->glob(c.pattern, c.path);
        EXPECT_EQ(outcome.text, c.text) << c.pattern;
        EXPECT_EQ(outcome.trace, c.trace) << c.pattern;
    }
}

TEST_F(GlobTree, CapsAndStops) {
    for (int i = 0; i < 130; ++i)
        testing::writeFile(temp / ("many/f" + std::to_string(i) + ".y"), "");
    auto many = tools({"many"});
    auto outcome = many.glob("*.y", std::nullopt);
    EXPECT_TRUE(outcome.text.ends_with("\n\xE2\x80\xA6 30 more; narrow the pattern"));
    EXPECT_EQ(std::count(outcome.text.begin(), outcome.text.end(), '\n'), 100);
    EXPECT_EQ(outcome.trace, "찾기 *.y (130개)");

    WorkspaceLimits limits;
    limits.globResults = 3;
    limits.walkFiles = 4;
    EXPECT_EQ(tools({"app"}, limits).glob("*.c", std::nullopt).text,
              "src/a.c\n(stopped after 4 files)");
    limits.walkFiles = 5;
    EXPECT_EQ(
        tools({"app"}, limits).glob("**", std::nullopt).text,
        "package.json\nsrc/a.c\nmodules/net/main.tf\n\xE2\x80\xA6 2 more; narrow the pattern\n"
        "(stopped after 5 files)");
    // A later start still has its first file visited after the limit.
    limits.walkFiles = 1;
    EXPECT_EQ(tools({"app", "lib"}, limits).glob("**", std::nullopt).trace, "찾기 ** (2개)");
}

TEST_F(GlobTree, HostilePatternEndsInBoundedTime) {
    testing::writeFile(temp / ("app/" + std::string(200, 'a')), "");
    auto outcome = tools({"app"}).glob("*a*a*a*a*a*a*a*a*a*a*a*b", std::nullopt);
    EXPECT_FALSE(outcome.failed);
}

TEST_F(GlobTree, CallDeadlineEndsTheSearch) {
    auto outcome =
        tools({"app"}).withCallTime(std::chrono::milliseconds(-1)).glob("**", std::nullopt);
    EXPECT_EQ(outcome.text, "(stopped: the search took too long)");
}

TEST(Grep, Searches) {
    const auto& f = WorkspaceFixture::get();
    auto app = f.tools({"w/app"});
    auto two = f.tools({"w/app", "w/lib"});
    auto none = f.tools({});
    struct Case {
        const WorkspaceTools* tools;
        std::string pattern;
        std::optional<std::string> path;
        std::optional<std::string> glob;
        std::string mode;
        bool ignoreCase;
        ToolOutcome expected;
    } cases[] = {
        {&app,
         "(",
         "nope",
         {},
         "",
         false,
         {"Error: not a valid regular expression: (", "검색 (" + searchDash + "잘못된 식", true}},
        {&none,
         "x",
         {},
         {},
         "",
         false,
         {"Error: No folder or file has been added.", "검색 x" + searchDash + "거절", true}},
        {&app,
         "zzzz",
         {},
         {},
         "",
         false,
         {"No matches for zzzz.", "검색 zzzz (0개 파일, 0줄)", false}},
        {&app,
         "hello",
         {},
         {},
         "content",
         false,
         {"README.md:1: hello", "검색 hello (1개 파일, 1줄)", false}},
        {&app,
         "hello",
         {},
         {},
         "content",
         true,
         {"README.md:1: hello\nREADME.md:2: Hello", "검색 hello (1개 파일, 2줄)", false}},
        {&app,
         "hello",
         {},
         {},
         "count",
         true,
         {"README.md: 2", "검색 hello (1개 파일, 2줄)", false}},
        {&app,
         "int",
         {},
         "*.c",
         "Files_With_Matches",
         false,
         {"src/a.c\nsrc/lib/b.c", "검색 int (2개 파일, 2줄)", false}},
        {&app, "int", {}, "src/*.c", "", false, {"src/a.c", "검색 int (1개 파일, 1줄)", false}},
        // The filter sees the path below each file's own root, never the label.
        {&two,
         "int",
         {},
         "lib/*.c",
         "",
         false,
         {"No matches for int.", "검색 int (0개 파일, 0줄)", false}},
        {&two,
         "int",
         {},
         "src/*.c",
         "",
         false,
         {"app/src/a.c\nlib/src/c.c", "검색 int (2개 파일, 2줄)", false}},
        {&two,
         "int",
         {},
         "*.C",
         "",
         true,
         {"No matches for int.", "검색 int (0개 파일, 0줄)", false}},
        {&app,
         "tmp",
         "src/x.tmp",
         {},
         "content",
         false,
         {"src/x.tmp:1: tmp", "검색 tmp (1개 파일, 1줄)", false}},
        {&app,
         "b$",
         "crlf.txt",
         {},
         "content",
         false,
         {"crlf.txt:2: b", "검색 b$ (1개 파일, 1줄)", false}},
        {&app,
         "^d$",
         "oddlines.txt",
         {},
         "content",
         false,
         {"oddlines.txt:2: d", "검색 ^d$ (1개 파일, 1줄)", false}},
        {&app,
         "a*",
         "long.txt",
         {},
         "count",
         false,
         {"long.txt: 2000", "검색 a* (1개 파일, 2000줄)", false}},
        {&app,
         "x",
         "late0.txt",
         {},
         "count",
         false,
         {"late0.txt: 1", "검색 x (1개 파일, 1줄)", false}},
        {&app,
         "TOKEN",
         ".env",
         {},
         "",
         false,
         {"Error: Locked (a secret-looking file), so KOVARI does not read it: .env",
          "검색 TOKEN" + searchDash + "거절", true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.tools->grep(c.pattern, c.path, c.glob, c.mode, c.ignoreCase), c.expected)
            << c.pattern;
    }
}

TEST(Grep, Limits) {
    const auto& f = WorkspaceFixture::get();
    WorkspaceLimits limits;
    limits.grepLines = 3;
    auto content = f.tools({"w/app"}, limits).grep("line", "long.txt", {}, "content", false);
    EXPECT_EQ(content.text,
              "long.txt:1: line-0001\nlong.txt:2: line-0002\nlong.txt:3: line-0003\n"
              "\xE2\x80\xA6 more matches; narrow the pattern or path");
    EXPECT_EQ(content.trace, "검색 line (1개 파일, 4줄)");

    limits = {};
    limits.grepFiles = 2;
    auto files = f.tools({"w/app", "w/lib"}, limits).grep("int", {}, {}, "", false);
    EXPECT_EQ(files.text,
              "app/src/a.c\napp/src/lib/b.c\nlib/src/c.c\n\xE2\x80\xA6 stopped at 2 files");
    EXPECT_EQ(f.tools({"w/app", "w/lib"}, limits).grep("int", {}, {}, "count", false).text,
              "app/src/a.c: 1\napp/src/lib/b.c: 1\nlib/src/c.c: 1");

    testing::TempFolder temp;
    testing::writeFile(temp / "exact.txt", std::string(999, 'q') + "\n");
    testing::writeFile(temp / "over.txt", std::string(1000, 'q') + "\n");
    testing::writeFile(temp / "long.txt", std::string(401, 'q') + "\n");
    limits = {};
    limits.grepFileBytes = 1000;
    WorkspaceTools small(Workspace({temp.path()}, DenyRules::defaults()), limits);
    EXPECT_EQ(small.grep("q", {}, "*t.txt", "", false).text, "exact.txt");
    EXPECT_EQ(small.grep("q", "long.txt", {}, "content", false).text,
              "long.txt:1: " + std::string(400, 'q') + " \xE2\x80\xA6");
}

// Guards the search that one long line failed: where the pattern runs out of time on a line (a
// minified stylesheet), that line counts as no match, the other files are still searched, and a
// note says how many lines were skipped.
TEST(Grep, ALineThatTakesTooLongIsSkippedWithANote) {
    testing::TempFolder temp;
    std::string minified;
    while (minified.size() < 10000) minified += ".a{color:red}";
    testing::writeFile(temp / "app.min.css", minified + "\n");
    testing::writeFile(temp / "server.log", "ok\nfatal Error here\n");
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    const std::string note = "(1 line was skipped: the pattern took too long on it)";
    struct Case {
        std::string pattern;
        std::string mode;
        std::string text;
    };
    // The line filters would pass over the minified line (it holds neither word), so "(?#)" (an
    // empty comment) in front keeps them off and the line before the matcher.
    for (const Case& c : std::vector<Case>{
             {"(?#).*Error", "content", "server.log:2: fatal Error here\n" + note},
             {"(?#).*Error", "", "server.log\n" + note},
             {"(?#).*Nothing", "count", "No matches for (?#).*Nothing.\n" + note},
         }) {
        const auto outcome = tools.grep(c.pattern, {}, {}, c.mode, false);
        EXPECT_FALSE(outcome.failed) << c.pattern;
        EXPECT_EQ(outcome.text, c.text) << c.pattern;
    }
}

// The searches that skip lines (by a leading literal or by a whole-text search) must find exactly
// the lines a line-by-line search finds; "(?#)" in front turns both off.
TEST(Grep, SkippingLinesChangesNoResult) {
    testing::TempFolder temp;
    testing::writeFile(temp / "a.txt", "ab\r\ncd\n\nx y\rz\xE2\x80\xA8w\n  end\r\nq\n\ncd");
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    for (const char* pattern :
         {"^",  "$",  "^c",    "d$",  "b$",  "\\bx", "y\\b", "^$",   "z",      "w$",
          "^w", ".*", "[^q]+", "\\s", "e.d", "a|w",  "\\r",  "x\\s", "^\\s*$", "d$\\n"}) {
        auto skipping = tools.grep(pattern, {}, {}, "content", false);
        auto plain = tools.grep(std::string("(?#)") + pattern, {}, {}, "content", false);
        if (skipping.text.starts_with("No matches")) skipping.text = "none";
        if (plain.text.starts_with("No matches")) plain.text = "none";
        EXPECT_EQ(skipping.text, plain.text) << pattern;
    }
}

// Ignoring case, the byte filter must let through every line the matcher accepts: lines whose
// matching text differs from the pattern by more than ASCII case (Kelvin sign, long s, sharp s,
// dotted and dotless i, final sigma, ligatures) included. "(?#)" in front turns every filter off.
TEST(Grep, CaseFoldedFilterKeepsEveryMatch) {
    testing::TempFolder temp;
    const std::string text =
        "버킷 정책을 만들어요\n"
        "bucket Policy\n"
        "BUCKET POLICY 버킷\n"
        "strasse\n"
        "STRASSE\n"
        "Stra\xC3\x9F"
        "e\n"  // Straße
        "STRA\xE1\xBA\x9E"
        "E\n"  // STRAẞE
        "\xE2\x84\xAA"
        "ubernetes\n"  // Kelvin sign
        "kubernetes\n"
        "Kubernetes pod\n"
        "\xC5\xBF"
        "ecret\n"            // long s
        "\xC4\xB0stanbul\n"  // İstanbul
        "istanbul\n"
        "ISTANBUL\n"
        "\xC4\xB1stanbul\n"                                           // ıstanbul (dotless)
        "\xCE\xA3\xCE\x99\xCE\xA3\xCE\xA5\xCE\xA6\xCE\x9F\xCE\xA3\n"  // ΣΙΣΥΦΟΣ
        "\xCF\x83\xCE\xAF\xCF\x83\xCF\x85\xCF\x86\xCE\xBF\xCF\x82\n"  // σίσυφος
        "\xEF\xAC\x81le name\n"                                       // ﬁle
        "FILE NAME\n"
        "plain ascii line\n"
        "\xED\x95\x9C\xEA\xB8\x80 only\n";  // 한글
    testing::writeFile(temp / "words.txt", text);
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    const char* patterns[] = {
        "버킷",
        "버킷 정책",
        "bucket",
        "BUCKET policy",
        "strasse",
        "Stra\xC3\x9F\x65",  // Straße
        "\xC3\x9F",
        "k",
        "kubernetes",
        "K",
        "secret",
        "s",
        "istanbul",
        "\xC4\xB0stanbul",
        "\xC4\xB1stanbul",
        "i",
        "\xCF\x83",
        "\xCF\x82",
        "\xCE\xA3\xCE\x99",
        "file",
        "\xEF\xAC\x81",
        "fi",
        "name[0-9]*",
        "plain a+",
        "한글 only",
        "ascii",
        "x",
    };
    for (const char* pattern : patterns) {
        auto filtered = tools.grep(pattern, {}, {}, "content", true);
        auto plain = tools.grep(std::string("(?#)") + pattern, {}, {}, "content", true);
        if (filtered.text.starts_with("No matches")) filtered.text = "none";
        if (plain.text.starts_with("No matches")) plain.text = "none";
        EXPECT_FALSE(filtered.failed) << pattern;
        EXPECT_EQ(filtered.text, plain.text) << pattern;
    }
    // The cases the filter exists for do match across the folding.
    EXPECT_NE(tools.grep("kubernetes", {}, {}, "count", true).text.find(": 3"), std::string::npos);
    EXPECT_NE(tools.grep("secret", {}, {}, "count", true).text.find(": 1"), std::string::npos);
}

struct NeedlePlaceCase {
    std::string pattern;
    std::string inserted;
    bool found;
};

// Puts `inserted` at every place of texts of every size up to 48 bytes (around the sixteen-byte
// steps of the scan) and asks the filter where the needle is.
void expectFoundAtEveryPlace(const std::vector<NeedlePlaceCase>& cases, bool ignoreCase) {
    for (const auto& c : cases) {
        auto filter = LineFilter::of(c.pattern, ignoreCase);
        ASSERT_TRUE(filter.has_value()) << c.pattern;
        for (std::size_t size = c.inserted.size(); size < 48; ++size) {
            for (std::size_t at = 0; at + c.inserted.size() <= size; ++at) {
                std::string text(size, '-');
                text.replace(at, c.inserted.size(), c.inserted);
                filter->prepare(text);
                const std::size_t hit = filter->next(0);
                EXPECT_EQ(hit, c.found ? at : std::string::npos) << c.pattern << " in " << text;
                EXPECT_EQ(c.found && filter->proves(hit), c.found) << c.pattern << " in " << text;
            }
        }
    }
}

// The folded needle is found at every place of a text, in any mix of ASCII case; bytes that equal
// the needle's only with the case bit forced on ('@' for '`', '^' for '~') and near misses are not
// taken for it.
TEST(LineFilter, FoldedNeedleFoundAtEveryPlace) {
    expectFoundAtEveryPlace(
        {
            {"needle", "NeEdLe", true},
            {"needle", "needle", true},
            {"needle", "needlf", false},
            {"a`~b", "A`~B", true},
            {"a`~b", "a@^b", false},
            {"x", "X", true},
            {"needle_7", "NEEDLE_7", true},
            {"needle_7", "NEEDLE_8", false},
        },
        true);
}

// With case the needle is found as it is at every place, in ASCII and in other bytes; other case,
// a differing middle byte or a shared first and last byte are not taken for it.
TEST(LineFilter, ExactNeedleFoundAtEveryPlace) {
    expectFoundAtEveryPlace(
        {
            {"needle", "needle", true},
            {"needle", "Needle", false},
            {"needle", "neexle", false},
            {"x", "x", true},
            {"x", "X", false},
            {"\xeb\xb2\x84\xed\x82\xb7", "\xeb\xb2\x84\xed\x82\xb7", true},  // 버킷
            {"\xeb\xb2\x84\xed\x82\xb7", "\xeb\xb2\x85\xed\x82\xb7", false},
            {"a`~b", "a`~b", true},
            {"a`~b", "a@^b", false},
        },
        false);
}

// A line whose needle is the whole pattern counts without the matcher: the lines, their numbers
// and text are those the matcher gives, with and without case, across CR LF line ends.
TEST(Grep, ProvenLinesAreTheMatchersLines) {
    testing::TempFolder temp;
    testing::writeFile(temp / "a.txt",
                       "Needle one\r\nno\r\nneedle\rneedle\nNEEDLE\n\nx needle\r\nlast needle");
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    struct Case {
        const char* pattern;
        bool ignoreCase;
    };
    const Case cases[] = {{"needle", true}, {"needle", false}, {"NEEDLE", true},
                          {"e\r", false},   {"le\rne", true},  {"x needle", true}};
    for (const auto& c : cases) {
        ASSERT_EQ(LineFilter::of(c.pattern, c.ignoreCase).has_value(), true) << c.pattern;
        for (const char* mode : {"content", "count"}) {
            auto proven = tools.grep(c.pattern, {}, {}, mode, c.ignoreCase);
            auto plain = tools.grep(std::string("(?#)") + c.pattern, {}, {}, mode, c.ignoreCase);
            EXPECT_EQ(proven.text, plain.text) << c.pattern << " " << mode;
        }
    }
    EXPECT_TRUE(LineFilter::of("needle", true)->provesMatches());
    EXPECT_FALSE(LineFilter::of("needle_[0-9]+", true)->provesMatches());
    EXPECT_FALSE(LineFilter::of("Stra\xC3\x9F\x65", true)->provesMatches());  // folds to ASCII
}

TEST(LineFilter, NeedlesWithAndWithoutCase) {
    struct Case {
        std::string pattern;
        bool ignoreCase;
        std::optional<std::string> needle;  // none: no filter
        bool foldsAscii;
    };
    const Case cases[] = {
        {"needle_[0-9]+", false, "needle_", false},
        {"needle_[0-9]+", true, "needle_", true},
        {"Resource", true, "resource", true},
        {"ab*c", true, "a", true},
        {"Stra\xC3\x9F\x65", true, "strasse", true},      // ß folds to "ss"
        {"\xC4\xB0", true, std::nullopt, false},          // İ folds to i and a combining dot
        {"버킷 정책", true, "버킷 정책", false},          // Hangul has no case
        {"Bucket 버킷!", true, " 버킷!", false},          // the longest caseless run
        {"\xCE\xA3\xCE\x99", true, std::nullopt, false},  // Greek letters are all cased
        {"a|b", true, std::nullopt, false},
        {"(?i)x", false, std::nullopt, false},
        {"[a]bc", true, "bc", true},  // without case a class is not taken for its letters
        {"[a-z]+_init\\(", false, "_init(", false},
        {"(resource|module) needle", false, "e needle", false},
        {"[0-9]+ \\{\\}", true, " {}", true},
        {"colou?r|hue", false, std::nullopt, false},
        {"(?=ab)c", false, std::nullopt, false},  // lookahead is not read: no filter
    };
    for (const auto& c : cases) {
        const auto filter = LineFilter::of(c.pattern, c.ignoreCase);
        ASSERT_EQ(filter.has_value(), c.needle.has_value()) << c.pattern;
        if (!filter) continue;
        EXPECT_EQ(filter->needle(), *c.needle) << c.pattern;
        EXPECT_EQ(filter->foldsAscii(), c.foldsAscii) << c.pattern;
    }
}

// Guards the call time looked at only between files (a pattern that backtracked on every line of
// one large file ran for minutes past it): the call's time, or its answer's stop, ends the search
// inside a file, also in the middle of one line's match, with the note the limit always gives.
TEST(Grep, TheCallTimeAndTheStopEndASearchInsideAFile) {
    testing::TempFolder temp;
    // The line matches at its end, after the matcher has backtracked from every earlier start
    // (well within its own limit per line); the word boundary keeps the filters off it.
    testing::writeFile(temp / "slow.txt", std::string(22, 'a') + "b a\n");
    const WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    std::stop_source stopped;
    stopped.request_stop();
    for (const auto& late :
         {tools.withCallTime(std::chrono::milliseconds(-1)), tools.withStop(stopped.get_token())}) {
        const auto outcome = late.grep("(a+)+\\b$", "slow.txt", {}, "", false);
        EXPECT_FALSE(outcome.failed);
        EXPECT_EQ(outcome.text, "(stopped: the search took too long)");
    }
    EXPECT_EQ(tools.grep("(a+)+\\b$", "slow.txt", {}, "", false).text, "slow.txt");
}

// Hostile inputs: a FIFO is skipped without blocking, a catastrophic expression fails in bounded
// time, and an added secret file is never searched.
TEST(Grep, HostileInputs) {
    const auto& f = WorkspaceFixture::get();
    EXPECT_EQ(f.tools({"hostile"}).grep("plain", {}, {}, "", false).text, "plain.txt");

    testing::TempFolder temp;
    // The line does match, at its end, so no filter passes over it; the matcher first tries the
    // start, where it backtracks without end. A word boundary keeps the pattern from the scan's
    // tightened form, which would find the match in linear time (as it now does for "(a+)+$").
    testing::writeFile(temp / "slow.txt", std::string(5000, 'a') + "b a\n");
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    auto outcome = tools.grep("(a+)+\\b$", {}, {}, "", false);
    EXPECT_EQ(outcome, (ToolOutcome{"Error: the regular expression took too long: (a+)+\\b$",
                                    "검색 (a+)+\\b$" + searchDash + "시간 초과", true}));
    EXPECT_EQ(tools.grep("(a+)+$", {}, {}, "", false).text, "slow.txt");

    auto secret = f.tools({"w/app/.env", "w/notes.md"});
    EXPECT_EQ(secret.grep(".", {}, {}, "content", false).text,
              "notes.md:1: # Notes\nnotes.md:2: hello notes");
}

}  // namespace
}  // namespace kovari::workspace
