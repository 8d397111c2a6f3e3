/*
 * Checks the prompt text built from a workspace, comparing it whole so that a changed blank line
 * or heading shows up. Temporary folders are filled first, a Workspace and its WorkspaceTools are
 * built over them, and the listing from overview() is then handed to system(), which places it
 * between the list of added entries and the project instructions. The last test covers deflects(),
 * which judges an answer's text alone and needs no workspace.
 */
#include <gtest/gtest.h>

#include "KovariEngine/WorkspacePrompts.hpp"
#include "KovariWorkspace/WorkspaceFixture.hpp"

namespace kovari {
namespace {

using workspace::DenyRules;
using workspace::ProjectInstructions;
using workspace::Workspace;
using workspace::WorkspaceTools;
namespace fixture = workspace::testing;

// size() counts bytes, and a Korean syllable takes three in UTF-8, so even a one-word edit to
// these texts usually means updating the numbers here.
TEST(WorkspacePrompts, FixedTextsHaveTheirByteLengths) {
    EXPECT_EQ(WorkspacePrompts::base.size(), 980u);
    EXPECT_EQ(WorkspacePrompts::retryNote.size(), 249u);
    EXPECT_EQ(WorkspacePrompts::nudge.size(), 123u);
    EXPECT_EQ(WorkspacePrompts::toolFailure.size(), 174u);
    EXPECT_EQ(std::count(WorkspacePrompts::base.begin(), WorkspacePrompts::base.end(), '\n'), 8);
    EXPECT_EQ(WorkspacePrompts::answerTokens, 2000);
}

TEST(WorkspacePrompts, WorkedExample) {
    fixture::TempFolder temp;
    fixture::writeFile(temp / "api/KOVARI.md", "api rules\n");
    fixture::writeFile(temp / "api/main.go", "");
    fixture::writeFile(temp / "web/index.ts", "");
    Workspace ws({temp / "api", temp / "web"}, DenyRules::defaults());
    WorkspaceTools tools(ws, {});
    std::string overview = WorkspacePrompts::overview(ws, tools);
    EXPECT_EQ(overview, "api/\nKOVARI.md\nmain.go\n\nweb/\nindex.ts");
    // The file ends in "api rules\n" but the expected prompt ends in "api rules": the final
    // newline is dropped.
    EXPECT_EQ(WorkspacePrompts::system(ws, ProjectInstructions::load(ws), overview),
              WorkspacePrompts::base +
                  "\n\n[추가된 폴더 · 파일]\n- api/ (폴더)\n- web/ (폴더)\n"
                  "여러 개라서 경로는 이름부터 써: 예) api/README.md\n\n"
                  "[맨 위 목록] (미리 본 것이야. 더 안쪽은 도구로 찾아)\n"
                  "api/\nKOVARI.md\nmain.go\n\nweb/\nindex.ts\n\n"
                  "[프로젝트 안내: api/KOVARI.md]\napi rules");
}

TEST(WorkspacePrompts, OtherWorkspaces) {
    fixture::TempFolder temp;
    fixture::writeFile(temp / "notes.txt", "n");
    fixture::writeFile(temp / "app/a.c", "");
    Workspace none({}, DenyRules::defaults());
    Workspace file({temp / "notes.txt"}, DenyRules::defaults());
    Workspace fileFirst({temp / "notes.txt", temp / "app"}, DenyRules::defaults());
    Workspace one({temp / "app"}, DenyRules::defaults());
    const std::string head = WorkspacePrompts::base + "\n\n[추가된 폴더 · 파일]\n";
    // With no listing and no instructions, their headings are left out too, instead of standing
    // over nothing.
    EXPECT_EQ(WorkspacePrompts::system(none, {}, ""), head + "(없음)");
    // A single entry gets no hint about starting paths with a name; the hint appears once there
    // are two.
    EXPECT_EQ(WorkspacePrompts::system(file, {},
                                       WorkspacePrompts::overview(file, WorkspaceTools(file, {}))),
              head + "- notes.txt (파일)");
    EXPECT_EQ(WorkspacePrompts::system(fileFirst, {}, ""),
              head +
                  "- notes.txt (파일)\n- app/ (폴더)\n여러 개라서 경로는 이름부터 써: 예) "
                  "notes.txt/README.md");
    EXPECT_EQ(WorkspacePrompts::overview(fileFirst, WorkspaceTools(fileFirst, {})), "app/\na.c");
    // A lone folder is headed "./". With two entries the heading is the folder's name, even where
    // only one of them yields a listing, as in the cases around this one.
    EXPECT_EQ(WorkspacePrompts::overview(one, WorkspaceTools(one, {})), "./\na.c");
    // A folder removed after it was added leaves no listing and no blank line.
    fixture::writeFile(temp / "gone/x", "");
    Workspace removed({temp / "gone", temp / "app"}, DenyRules::defaults());
    // Deleting after the Workspace is built makes the listing, not the adding, meet the absent
    // folder.
    std::filesystem::remove_all(temp / "gone");
    EXPECT_EQ(WorkspacePrompts::overview(removed, WorkspaceTools(removed, {})), "app/\na.c");
}

TEST(WorkspacePrompts, Deflects) {
    // Offering to look further, writing a tool call out as fenced text and asking the user for a
    // file list count as deflecting. An empty answer, a passing mention of GREP and a
    // file-and-line reference do not.
    struct Case {
        const char* answer;
        bool deflects;
    } cases[] = {
        {"", false},
        {"GREP로 찾으면 돼요.", false},
        {"필요하면 더 살펴볼게요.", true},
        {"```\nread_file x\n```", true},
        {"파일 목록을 보여 주시겠어요?", true},
        {"main.tf:3에 있어요.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WorkspacePrompts::deflects(c.answer), c.deflects) << c.answer;
}

}  // namespace
}  // namespace kovari
