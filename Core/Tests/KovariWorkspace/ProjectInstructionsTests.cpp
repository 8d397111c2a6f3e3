/*
 * Checks how instruction files are picked from a workspace's folder roots, trimmed, cut to a
 * length limit and joined into one text block. Loading yields a list of label, text and a flag for
 * cut text; block() then renders that list. The tests use temporary folders or the shared fixture.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "KovariWorkspace/ProjectInstructions.hpp"
#include "KovariWorkspace/WorkspaceFixture.hpp"

namespace kovari::workspace {
namespace {

using Found = ProjectInstructions::Found;
using testing::WorkspaceFixture;

TEST(ProjectInstructions, FirstNonBlankFileOfEachFolderRoot) {
    const auto& f = WorkspaceFixture::get();
    EXPECT_EQ(ProjectInstructions::load(f.workspace({"w/app"})),
              (std::vector<Found>{{"CLAUDE.md", "# App\nUse make.", false}}));

    // With several roots the label carries the folder name, "web/KOVARI.md"; with one root it is
    // the bare file name. A KOVARI.md that is not valid UTF-8 gives way to AGENTS.md in the same
    // folder. Trimming touches only the ends, so the indent before "more" survives.
    testing::TempFolder temp;
    testing::writeFile(temp / "web/KOVARI.md", "\n\n  web rules\n\n  more\n \n");
    testing::writeFile(temp / "web/AGENTS.md", "agents");
    testing::writeFile(temp / "api/KOVARI.md", "caf\xE9");  // Latin-1: passed over
    testing::writeFile(temp / "api/AGENTS.md", "api agents");
    testing::writeFile(temp / "notes.txt", "a file root");
    Workspace two({temp / "web", temp / "notes.txt", temp / "api"}, DenyRules::defaults());
    EXPECT_EQ(ProjectInstructions::load(two),
              (std::vector<Found>{{"web/KOVARI.md", "web rules\n\n  more", false},
                                  {"api/AGENTS.md", "api agents", false}}));
    Workspace fileOnly({temp / "notes.txt"}, DenyRules::defaults());
    EXPECT_TRUE(ProjectInstructions::load(fileOnly).empty());
}

TEST(ProjectInstructions, CutsAtTwoThousandCharacters) {
    testing::TempFolder temp;
    // One flag is two code points in eight bytes but a single visible character. 2000 of them fit
    // the limit exactly, which would fail if bytes or code points were counted.
    std::string flag = "\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7";
    std::string exact;
    for (int i = 0; i < 2000; ++i) exact += flag;
    testing::writeFile(temp / "a/KOVARI.md", exact);
    testing::writeFile(temp / "b/KOVARI.md", exact + "x");
    auto a = ProjectInstructions::load(Workspace({temp / "a"}, DenyRules::defaults()));
    auto b = ProjectInstructions::load(Workspace({temp / "b"}, DenyRules::defaults()));
    // Text of exactly the limit is not marked as cut; one more character sets the flag.
    EXPECT_EQ(a, (std::vector<Found>{{"KOVARI.md", exact, false}}));
    EXPECT_EQ(b, (std::vector<Found>{{"KOVARI.md", exact, true}}));
    EXPECT_EQ(ProjectInstructions::block(b),
              "[프로젝트 안내: KOVARI.md]\n" + exact + "\n(앞 2000자만 실었어요)");
}

TEST(ProjectInstructions, Block) {
    EXPECT_EQ(ProjectInstructions::block({}), "");
    EXPECT_EQ(ProjectInstructions::block({{"src", "one", false}}), "[프로젝트 안내: src]\none");
    EXPECT_EQ(ProjectInstructions::block({{"a/K.md", "one", false}, {"b/K.md", "two", false}}),
              "[프로젝트 안내: a/K.md]\none\n\n[프로젝트 안내: b/K.md]\ntwo");
}

// A link out of the folder or a FIFO is not loaded, and never blocks the answer.
TEST(ProjectInstructions, HostileFilesAreSkipped) {
    const auto& f = WorkspaceFixture::get();
    // Opening a FIFO for reading can wait for a writer, so a regression may show up as a hang
    // instead of a failed check.
    EXPECT_TRUE(ProjectInstructions::load(f.workspace({"hostile"})).empty());
}

}  // namespace
}  // namespace kovari::workspace
