/*
 * Checks how WorkspaceTools turns a named invocation with loosely typed arguments into a
 * ToolOutcome: the text, the trace and the failed flag. Invocations are built by one helper and
 * passed to run(), whose result is compared with exact strings or with a direct listDir() call.
 * Most tests read the shared fixture tree, so the expected strings depend on the files it writes;
 * the UTF-8 test makes a folder of its own. The last test calls run() on one tools object from
 * several threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "KovariKit/Text.hpp"
#include "KovariWorkspace/WorkspaceFixture.hpp"

namespace kovari::workspace {
namespace {

using testing::WorkspaceFixture;
using Kind = ToolDefinition::Parameter::Kind;

// Leaving out the map stands for a call that sent no arguments at all, which is how the tests
// reach defaults and missing-argument errors.
ToolInvocation call(std::string name, std::map<std::string, ToolArgument> arguments = {}) {
    return ToolInvocation{std::move(name), std::move(arguments)};
}

TEST(ToolDispatch, Definitions) {
    // The whole table is compared, order and wording included, so a changed description, flag or
    // allowed value in the definitions has to be repeated here.
    std::vector<ToolDefinition> expected = {
        {"list_dir",
         "List the files and folders in a folder the user added. Folders end with /.",
         {{"path",
           Kind::string,
           "Folder to list, relative to the added folder. Use . for the top.",
           false,
           {}}}},
        {"glob",
         "Find files by name pattern, such as **/*.tf or src/**/*.swift. Newest first, at most "
         "100.",
         {{"pattern", Kind::string, "Glob pattern relative to the added folder.", true, {}},
          {"path", Kind::string, "Folder to search in. Default: everything added.", false, {}}}},
        {"grep",
         "Search file contents with a regular expression.",
         {{"pattern", Kind::string, "Regular expression to search for.", true, {}},
          {"path",
           Kind::string,
           "File or folder to search in. Default: everything added.",
           false,
           {}},
          {"glob",
           Kind::string,
           "Only search files whose path matches this glob, such as *.yaml.",
           false,
           {}},
          {"output_mode",
           Kind::string,
           "files_with_matches (default), content (matching lines), or count.",
           false,
           {"files_with_matches", "content", "count"}},
          {"ignore_case",
           Kind::boolean,
           "Match without regard to upper and lower case.",
           false,
           {}}}},
        {"read_file",
         "Read a text file with line numbers. Long files come back in parts; use offset to go on.",
         {{"path", Kind::string, "File to read, relative to the added folder.", true, {}},
          {"offset", Kind::integer, "First line to read, counting from 1.", false, {}},
          {"limit", Kind::integer, "How many lines to read.", false, {}}}},
    };
    EXPECT_EQ(WorkspaceTools::definitions(), expected);
    // Equal addresses mean that definitions() returns a reference to one lasting object instead of
    // building the list anew for each call.
    EXPECT_EQ(&WorkspaceTools::definitions(), &WorkspaceTools::definitions());
}

TEST(ToolDispatch, UnknownToolsAndMissingArguments) {
    const auto& f = WorkspaceFixture::get();
    auto tools = f.tools({"w/app"});
    // Tool and argument names match exactly: a capital letter or a trailing space makes a tool
    // unknown, and "Path" does not count as "path". An absent, empty or non-scalar required
    // argument gives the same error. The glob case with path "nope" shows that the missing pattern
    // is reported ahead of the folder that does not exist.
    struct Case {
        ToolInvocation invocation;
        ToolOutcome expected;
    } cases[] = {
        {call("Grep"), {"Error: there is no tool named Grep.", "모르는 도구 Grep", true}},
        {call("grep "), {"Error: there is no tool named grep .", "모르는 도구 grep ", true}},
        {call("glob"), {"Error: glob needs pattern.", "glob: pattern 없음", true}},
        {call("glob",
              {{"pattern", ToolArgument::ofString("")}, {"path", ToolArgument::ofString("nope")}}),
         {"Error: glob needs pattern.", "glob: pattern 없음", true}},
        {call("grep", {{"pattern", ToolArgument::ofOther("(object)")}}),
         {"Error: grep needs pattern.", "grep: pattern 없음", true}},
        {call("read_file", {{"path", ToolArgument::ofString("")}}),
         {"Error: read_file needs path.", "read_file: path 없음", true}},
        {call("read_file", {{"Path", ToolArgument::ofString("README.md")}}),
         {"Error: read_file needs path.", "read_file: path 없음", true}},
    };
    for (const auto& c : cases) EXPECT_EQ(tools.run(c.invocation), c.expected) << c.invocation.name;
}

TEST(ToolDispatch, ConvertsArguments) {
    const auto& f = WorkspaceFixture::get();
    auto tools = f.tools({"w/app"});
    EXPECT_EQ(tools.run(call("list_dir")).trace, tools.listDir(".").trace);
    // An optional argument of an unusable type falls back to its default, here ".", while a
    // required one ends in an error.
    EXPECT_EQ(tools.run(call("list_dir", {{"path", ToolArgument::ofOther("(object)")}})).trace,
              tools.listDir(".").trace);
    // A number given for a text argument is turned into its digits, so the tool looks for a file
    // named "2", which the tree does not have.
    EXPECT_EQ(tools.run(call("read_file", {{"path", ToolArgument::ofInteger(2)}})).text,
              "Error: Not found: 2");
    // With limit 1 the trace names just the line where reading began, so it shows which offset was
    // understood: 12 gives the range 12 to 12, and a rejected value gives 1 to 1.
    auto offset = [&](ToolArgument value) {
        return tools
            .run(call("read_file", {{"path", ToolArgument::ofString("long.txt")},
                                    {"offset", value},
                                    {"limit", ToolArgument::ofInteger(1)}}))
            .trace;
    };
    // The literal is broken after the dash because a \x escape takes in every hex digit that
    // follows: unbroken, \x93 would swallow the 12 as well.
    const std::string twelve =
        "읽기 long.txt 12\xE2\x80\x93"
        "12줄 / 2000";
    const std::string first =
        "읽기 long.txt 1\xE2\x80\x93"
        "1줄 / 2000";
    EXPECT_EQ(offset(ToolArgument::ofString("12")), twelve);
    EXPECT_EQ(offset(ToolArgument::ofString(" 12")), twelve);
    EXPECT_EQ(offset(ToolArgument::ofDouble(12.0)), twelve);
    EXPECT_EQ(offset(ToolArgument::ofString("12a")), first);
    EXPECT_EQ(offset(ToolArgument::ofDouble(12.5)), first);

    // README.md holds "hello" and "Hello" on separate lines, so a count of 2 means that case was
    // ignored and 1 means that the value was not taken as true.
    auto ignoring = [&](ToolArgument value) {
        return tools
            .run(call("grep", {{"pattern", ToolArgument::ofString("hello")},
                               {"output_mode", ToolArgument::ofString("count")},
                               {"ignore_case", value}}))
            .text;
    };
    EXPECT_EQ(ignoring(ToolArgument::ofString("YES")), "README.md: 2");
    EXPECT_EQ(ignoring(ToolArgument::ofInteger(1)), "README.md: 2");
    // A double is not accepted as a boolean, even 1.0, although 12.0 is accepted as an integer
    // above.
    EXPECT_EQ(ignoring(ToolArgument::ofDouble(1.0)), "README.md: 1");
    EXPECT_EQ(ignoring(ToolArgument::ofString("maybe")), "README.md: 1");
    // Any other mode is the file list.
    EXPECT_EQ(tools
                  .run(call("grep", {{"pattern", ToolArgument::ofString("hello")},
                                     {"output_mode", ToolArgument::ofString("Content")}}))
                  .text,
              "README.md");
}

// Names that are not UTF-8 never reach the model's texts raw.
TEST(ToolDispatch, TextsAreValidUtf8) {
    testing::TempFolder temp;
    // The byte 0xFF occurs nowhere in valid UTF-8, so this name would spoil any text that copied
    // it unchanged. The link has a clean name but leads to the bad one, which tests read_file on a
    // path whose resolved name differs from the one asked for.
    testing::writeFile(temp / "bad\xFF.txt", "x\n");
    testing::makeLink("bad\xFF.txt", temp / "link");
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    for (auto invocation :
         {call("list_dir"), call("glob", {{"pattern", ToolArgument::ofString("**")}}),
          call("grep", {{"pattern", ToolArgument::ofString("x")}}),
          call("read_file", {{"path", ToolArgument::ofString("link")}})}) {
        auto outcome = tools.run(invocation);
        EXPECT_TRUE(sys::isValidUtf8(outcome.text)) << invocation.name;
        EXPECT_TRUE(sys::isValidUtf8(outcome.trace)) << invocation.name;
    }
}

TEST(ToolDispatch, RunsFromManyThreadsAtOnce) {
    const auto& f = WorkspaceFixture::get();
    auto tools = f.tools({"w/app", "w/lib"});
    // Taken before the threads start, as the single-threaded result that the others must equal.
    auto expected = tools.run(call("grep", {{"pattern", ToolArgument::ofString("int")}}));
    std::vector<std::thread> threads;
    // Sized in advance so that each thread assigns to its own element and the vector never
    // reallocates while they run.
    std::vector<ToolOutcome> outcomes(8);
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and must outlive the threads.
        threads.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k) {
                outcomes[i] = tools.run(call("grep", {{"pattern", ToolArgument::ofString("int")}}));
            }
        });
    }
    // Joining comes before the outcomes are read, and a std::thread destroyed while still joinable
    // would end the program.
    for (auto& t : threads) t.join();
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome, expected);
}

}  // namespace
}  // namespace kovari::workspace
