/*
 * Checks what list_dir returns: the text, the one-line trace and the failed flag. Most tests wrap
 * a shared fixture or a temporary folder in a Workspace with the default deny rules, build
 * WorkspaceTools on it and compare whole outcomes, so wording and line breaks count. The Workspace
 * decides which paths can be reached and how they are shown; the tools add order, markers and
 * caps. Later tests turn to refused paths, names that are not valid text and a folder that changes
 * during the call, and the last one pins the default limits.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <thread>

#include "KovariWorkspace/WorkspaceFixture.hpp"

namespace kovari::workspace {
namespace {

using testing::WorkspaceFixture;

TEST(ListDir, ListsTheExampleFolder) {
    const auto& f = WorkspaceFixture::get();
    auto outcome = f.tools({"ex"}).listDir(".");
    // The trace counts the six entries and not the heading line. Numbers in names compare by
    // value, so file2.txt comes before file10.txt.
    EXPECT_EQ(outcome,
              (ToolOutcome{"./\n.env  (locked)\n.git/  (gitignored)\ndocs/  (link)\nfile2.txt\n"
                           "file10.txt\nsrc/",
                           "목록 . (6개)", false}));
}

TEST(ListDir, NaturalOrderIgnoresCaseAndWidth) {
    testing::TempFolder temp;
    // The escaped name is "file" in full-width letters followed by 3.txt. It has to land between
    // file2.txt and file10.txt, which works only if width is ignored and digits compare as
    // numbers. The files are created out of order so that sorting has work to do.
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
    // With two roots a path starts with the name of its root, as in "lib/src"; with a single root,
    // "." is that root.
    auto two = f.tools({"w/app", "w/lib"});
    auto lib = two.listDir("lib");
    EXPECT_EQ(lib.text, "lib/\n.env  (locked)\nsrc/");
    EXPECT_EQ(two.listDir("lib/src").text, "lib/src/\nc.c");
    auto app = f.tools({"w/app"}).listDir(".").text;
    // The line breaks on both sides make each text match a whole line, so "keep.log" passes only
    // without a marker. A link to a folder keeps its slash, while a dangling link has none.
    for (const char* line :
         {"\n.git/  (gitignored)\n", "\nbuild/  (gitignored)\n", "\ndebug.log  (gitignored)\n",
          "\nkeep.log\n", "\ndangling  (link)\n", "\nout/  (link)\n", "\nid_rsa.pub  (locked)\n",
          "\ncredentials/  (locked)\n", "\nkeys/\n"}) {
        EXPECT_NE(app.find(line), std::string::npos) << line;
    }
    // Listing an ignored folder or .git itself shows its entries.
    EXPECT_EQ(f.tools({"w/app"}).listDir(".git").text, ".git/\nconfig");
    // An ignored folder is marked in its parent's listing but can still be listed, and its entries
    // carry no marker.
    EXPECT_EQ(f.tools({"w/app"}).listDir("build").text, "build/\nout.o");
}

TEST(ListDir, LockedAndIgnoredShowsLockedOnlyAndFolderRulesSkipFiles) {
    testing::TempFolder temp;
    // a.pem is both ignored and locked, and linked is both ignored and a link. Each entry shows
    // one marker: locked goes before gitignored, and gitignored before link.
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
    // Three files more than the default cap of 200.
    for (int i = 0; i < 203; ++i) testing::writeFile(temp / ("many/f" + std::to_string(i)), "");
    std::filesystem::create_directories(temp / "none");
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    auto many = tools.listDir("many");
    // The heading and 200 entries each end in a line break and the closing note does not: 1 + 200
    // = 201.
    EXPECT_EQ(std::count(many.text.begin(), many.text.end(), '\n'), 201);
    EXPECT_TRUE(many.text.ends_with("\n\xE2\x80\xA6 3 more not shown"));
    // The trace gives the full count, not the number shown.
    EXPECT_EQ(many.trace, "목록 many (203개)");
    EXPECT_EQ(tools.listDir("none"),
              (ToolOutcome{"none/\n(empty folder)", "목록 none (0개)", false}));

    WorkspaceLimits zero;
    zero.listEntries = 0;
    WorkspaceTools capped(Workspace({temp.path()}, DenyRules::defaults()), zero);
    EXPECT_EQ(capped.listDir("many").text, "many/\n\xE2\x80\xA6 203 more not shown");
    // A cap of 0 must not make an empty folder look cut short: it still reads as empty, with no
    // note about entries left out.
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
    // A file counts as failed but has no "Error:" in front, and the text names the tool to use
    // instead.
    EXPECT_EQ(one.listDir("README.md"),
              (ToolOutcome{"README.md is a file, not a folder. Use read_file.",
                           "목록 README.md \xE2\x80\x94 파일", true}));
    // An empty path stands for the first root, which here is a file.
    EXPECT_EQ(f.tools({"w/notes.md", "w/app"}).listDir("").text,
              "notes.md is a file, not a folder. Use read_file.");
    EXPECT_EQ(f.tools({}).listDir("."), (ToolOutcome{"Error: No folder or file has been added.",
                                                     "목록 . \xE2\x80\x94 거절", true}));
}

// A name that is not UTF-8 is counted and shown with U+FFFD, never raw.
TEST(ListDir, ReplacesInvalidNames) {
    testing::TempFolder temp;
    // The byte FF never occurs in UTF-8. It alone is replaced, and the valid text around it stays.
    testing::writeFile(temp / "bad\xFF.txt", "");
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    EXPECT_EQ(tools.listDir("."), (ToolOutcome{"./\nbad\xEF\xBF\xBD.txt", "목록 . (1개)", false}));
}

// Guards the path whose NUL cut it short: the deny test saw ".ssh\0x" while the system opened
// ".ssh". No tool takes a path holding a NUL.
TEST(ListDir, RefusesNulInPathsInEveryTool) {
    testing::TempFolder temp;
    testing::writeFile(temp / ".ssh/id_rsa", "secret");
    testing::writeFile(temp / "notes.md", "secret");
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    // The length is given because a string built from the bare literal would end at the NUL and
    // test plain ".ssh".
    const std::string nul(".ssh\0x", 6);
    // Nine bytes are the eight of "notes.md" and the NUL; the x is added separately.
    const std::string fileNul(std::string("notes.md\0", 9) + "x");
    for (const ToolOutcome& outcome :
         {tools.listDir(nul), tools.readFile(fileNul, {}, {}),
          tools.readFile(nul + "/id_rsa", {}, {}), tools.glob("*", nul),
          tools.grep("secret", nul, {}, "content", false),
          tools.grep("secret", fileNul, {}, "content", false)}) {
        EXPECT_TRUE(outcome.failed) << outcome.text;
        EXPECT_TRUE(outcome.text.starts_with("Error: Not found: ")) << outcome.text;
        EXPECT_EQ(outcome.text.find("id_rsa ("), std::string::npos) << outcome.text;
    }
    // A root named with a NUL (also as %00 in a file URL) is not added at all.
    EXPECT_TRUE(
        Workspace({temp.path().string() + std::string("\0", 1) + "x"}, DenyRules::defaults())
            .roots()
            .empty());
    // The NUL appears only once %00 is decoded, so the test for it has to come after the URL is
    // decoded.
    EXPECT_TRUE(Workspace({"file://" + temp.path().string() + "/.ssh%00x"}, DenyRules::defaults())
                    .roots()
                    .empty());
}

// Guards the listing that followed a folder swapped for a link after it was resolved: while a
// thread keeps swapping "sub" between a real folder and a link out of the workspace, list_dir
// never shows a name from outside.
TEST(ListDir, NeverListsAFolderSwappedForALink) {
    testing::TempFolder temp;
    testing::writeFile(temp / "outside/outside-name", "");
    testing::writeFile(temp / "w/sub/inside-name", "");
    ASSERT_EQ(::symlink((temp / "outside").c_str(), (temp / "w/other").c_str()), 0);
    WorkspaceTools tools(Workspace({temp / "w"}, DenyRules::defaults()), {});
    std::atomic<bool> done = false;
    // RENAME_EXCHANGE swaps the two names in one step, so "sub" exists at every moment, either as
    // the folder or as the link. Removing and recreating it would leave gaps in which a call finds
    // nothing.
    std::thread swapper([&] {
        const auto sub = temp / "w/sub";
        const auto other = temp / "w/other";
        while (!done) ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    });
    // How often the real folder is seen depends on scheduling, so the count is printed and not
    // checked.
    int listed = 0;
    for (int call = 0; call < 3000; ++call) {
        const auto outcome = tools.listDir("sub");
        // EXPECT and not ASSERT: returning from here would destroy a thread that is still
        // joinable, which ends the whole process.
        EXPECT_EQ(outcome.text.find("outside-name"), std::string::npos) << outcome.text;
        listed += outcome.text.find("inside-name") != std::string::npos;
    }
    // The swapper loops until it sees this flag, so joining first would never return.
    done = true;
    swapper.join();
    std::cout << "listed the real folder in " << listed << " of 3000 calls\n";
}

TEST(ToolOutcomes, LimitsAndRefusals) {
    WorkspaceLimits limits;
    // Pins the defaults, so changing one of them has to be deliberate.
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
    // The failed flag is part of equality, so the whole-outcome comparisons above check it too.
    EXPECT_NE((ToolOutcome{"a", "b", true}), (ToolOutcome{"a", "b", false}));
    WorkspaceTools tools(Workspace({}, DenyRules::defaults()), limits);
    // refused puts "Error: " before the failure's message, takes the trace from its caller
    // unchanged and sets the failed flag.
    EXPECT_EQ(tools.refused(Workspace::Failure::empty(), "t"),
              (ToolOutcome{"Error: No folder or file has been added.", "t", true}));
}

}  // namespace
}  // namespace kovari::workspace
