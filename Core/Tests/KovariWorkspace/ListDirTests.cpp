#include <gtest/gtest.h>

#include "KovariWorkspace/WorkspaceFixture.hpp"

namespace kovari::workspace {
namespace {

using testing::WorkspaceFixture;

TEST(ListDir, ListsTheExampleFolder) {
    const auto& f = WorkspaceFixture::get();
    auto outcome = f.tools({"ex"}).listDir(".");
    EXPECT_EQ(outcome,
              (ToolOutcome{"./\n.env  (locked)\n.git/  (gitignored)\ndocs/  (link)\nfile2.txt\n"
                           "file10.txt\nsrc/",
                           "목록 . (6개)", false}));
}

TEST(ListDir, NaturalOrderIgnoresCaseAndWidth) {
    testing::TempFolder temp;
    for (const char* name : {"gamma", "Beta", "alpha", "file10.txt",
                             "\xEF\xBD\x86\xEF\xBD\x89\xEF\xBD\x8C\xEF\xBD\x85"
                             "3.txt",
                             "file2.txt"}) {
        testing::writeFile(temp / name, "");
    }
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    EXPECT_EQ(tools.listDir(".").text,
              "./\nalpha\nBeta\nfile2.txt\n\xEF\xBD\x86\xEF\xBD\x89\xEF\xBD\x8C\xEF\xBD\x85"
              "3.txt\n"
              "file10.txt\ngamma");
}

TEST(ListDir, MarkersAndShownNames) {
    const auto& f = WorkspaceFixture::get();
    auto two = f.tools({"w/app", "w/lib"});
    auto lib = two.listDir("lib");
    EXPECT_EQ(lib.text, "lib/\n.env  (locked)\nsrc/");
    EXPECT_EQ(two.listDir("lib/src").text, "lib/src/\nc.c");
    auto app = f.tools({"w/app"}).listDir(".").text;
    for (const char* line :
         {"\n.git/  (gitignored)\n", "\nbuild/  (gitignored)\n", "\ndebug.log  (gitignored)\n",
          "\nkeep.log\n", "\ndangling  (link)\n", "\nout/  (link)\n", "\nid_rsa.pub  (locked)\n",
          "\ncredentials/  (locked)\n", "\nkeys/\n"}) {
        EXPECT_NE(app.find(line), std::string::npos) << line;
    }
    // Listing an ignored folder or .git itself shows its entries.
    EXPECT_EQ(f.tools({"w/app"}).listDir(".git").text, ".git/\nconfig");
    EXPECT_EQ(f.tools({"w/app"}).listDir("build").text, "build/\nout.o");
}

TEST(ListDir, LockedAndIgnoredShowsLockedOnlyAndFolderRulesSkipFiles) {
    testing::TempFolder temp;
    testing::writeFile(temp / ".gitignore", "*.pem\nlinked\nbuild/\n");
    testing::writeFile(temp / "a.pem", "");
    testing::makeLink("a.pem", temp / "linked");
    testing::writeFile(temp / "build/sub/x", "");
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    EXPECT_EQ(tools.listDir(".").text,
              "./\n.gitignore\na.pem  (locked)\nbuild/  (gitignored)\nlinked  (gitignored)");
    EXPECT_EQ(tools.listDir("build/sub").text, "build/sub/\nx");
}

TEST(ListDir, CapsAndEmptyFolders) {
    testing::TempFolder temp;
    for (int i = 0; i < 203; ++i) testing::writeFile(temp / ("many/f" + std::to_string(i)), "");
    std::filesystem::create_directories(temp / "none");
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    auto many = tools.listDir("many");
    EXPECT_EQ(std::count(many.text.begin(), many.text.end(), '\n'), 201);
    EXPECT_TRUE(many.text.ends_with("\n\xE2\x80\xA6 3 more not shown"));
    EXPECT_EQ(many.trace, "목록 many (203개)");
    EXPECT_EQ(tools.listDir("none"),
              (ToolOutcome{"none/\n(empty folder)", "목록 none (0개)", false}));

    WorkspaceLimits zero;
    zero.listEntries = 0;
    WorkspaceTools capped(Workspace({temp.path()}, DenyRules::defaults()), zero);
    EXPECT_EQ(capped.listDir("many").text, "many/\n\xE2\x80\xA6 203 more not shown");
    EXPECT_EQ(capped.listDir("none").text, "none/\n(empty folder)");
    zero.listEntries = -5;  // a negative cap counts as 0
    EXPECT_EQ(
        WorkspaceTools(Workspace({temp.path()}, DenyRules::defaults()), zero).listDir("many").text,
        "many/\n\xE2\x80\xA6 203 more not shown");
}

TEST(ListDir, Refusals) {
    const auto& f = WorkspaceFixture::get();
    auto one = f.tools({"w/app"});
    EXPECT_EQ(
        one.listDir("../secret.txt"),
        (ToolOutcome{"Error: Outside the added folders, so KOVARI cannot read it: ../secret.txt",
                     "목록 ../secret.txt \xE2\x80\x94 거절", true}));
    EXPECT_EQ(one.listDir("README.md"),
              (ToolOutcome{"README.md is a file, not a folder. Use read_file.",
                           "목록 README.md \xE2\x80\x94 파일", true}));
    EXPECT_EQ(f.tools({"w/notes.md", "w/app"}).listDir("").text,
              "notes.md is a file, not a folder. Use read_file.");
    EXPECT_EQ(f.tools({}).listDir("."), (ToolOutcome{"Error: No folder or file has been added.",
                                                     "목록 . \xE2\x80\x94 거절", true}));
}

// A name that is not UTF-8 is counted and shown with U+FFFD, never raw.
TEST(ListDir, ReplacesInvalidNames) {
    testing::TempFolder temp;
    testing::writeFile(temp / "bad\xFF.txt", "");
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    EXPECT_EQ(tools.listDir("."), (ToolOutcome{"./\nbad\xEF\xBF\xBD.txt", "목록 . (1개)", false}));
}

TEST(ToolOutcomes, LimitsAndRefusals) {
    WorkspaceLimits limits;
    EXPECT_EQ(limits.readCharacters, 12000);
    EXPECT_EQ(limits.lineCharacters, 400);
    EXPECT_EQ(limits.listEntries, 200);
    EXPECT_EQ(limits.globResults, 100);
    EXPECT_EQ(limits.grepLines, 200);
    EXPECT_EQ(limits.grepFiles, 100);
    EXPECT_EQ(limits.grepFileBytes, 2000000);
    EXPECT_EQ(limits.walkFiles, 50000);
    WorkspaceLimits copy = limits;
    copy.walkFiles = 5;
    EXPECT_EQ(copy.walkFiles, 5);
    EXPECT_EQ(limits.walkFiles, 50000);
    EXPECT_NE((ToolOutcome{"a", "b", true}), (ToolOutcome{"a", "b", false}));
    WorkspaceTools tools(Workspace({}, DenyRules::defaults()), limits);
    EXPECT_EQ(tools.refused(Workspace::Failure::empty(), "t"),
              (ToolOutcome{"Error: No folder or file has been added.", "t", true}));
}

}  // namespace
}  // namespace kovari::workspace
