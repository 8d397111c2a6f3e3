// CheckTable and the catalogue of tools (VerifyTools): every tool of the catalogue is tied to the
// rows that run it, to how its version is read, to its title on the page and to where the setup
// finds it, so that a tool added in one place and forgotten in another fails here.
#include "KovariVerify/CheckTable.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "FakeTools.hpp"
#include "KovariKit/VerifyTools.hpp"
#include "KovariVerify/ToolSetup.hpp"
#include "KovariVerify/ToolVersions.hpp"

namespace kovari {
namespace {

using testing::TempFolder;

const std::set<std::string_view> domains = {"terraform", "k8s", "awscli", "cicd"};

std::vector<const CheckTable::Row*> rowsOf(std::string_view program) {
    std::vector<const CheckTable::Row*> rows;
    for (const CheckTable::Row& row : CheckTable::rows())
        if (row.tool == program) rows.push_back(&row);
    return rows;
}

// Each tool has a row, a title of its own, a sentence for when it is missing, known domains and a
// place in the setup; each row's tool is in the catalogue, its steps are there and names are never
// shared.
TEST(CheckTable, TiesEveryToolToItsRowsTitleAndSetup) {
    ToolSetup::Inputs inputs = ToolSetup::Inputs::live();
    inputs.environment = {{"PATH", "/opt/tools"}};
    inputs.find = [](std::string_view name, const std::optional<std::string>&) {
        return std::optional<std::string>("/opt/tools/" + std::string(name));
    };
    const ToolSetup setup = ToolSetup::from(inputs);
    std::set<std::string_view> programs;
    for (const VerifyTools::Tool& tool : VerifyTools::catalogue()) {
        SCOPED_TRACE(tool.program);
        EXPECT_TRUE(programs.insert(tool.program).second);
        EXPECT_FALSE(rowsOf(tool.program).empty());
        EXPECT_NE(VerifyTools::title(tool.program), tool.program);
        EXPECT_TRUE(tool.missing.ends_with("설치돼 있지 않아요"));
        ASSERT_FALSE(tool.domains.empty());
        for (std::string_view domain : tool.domains) EXPECT_TRUE(domains.contains(domain));
        EXPECT_EQ(setup.program(tool.program), "/opt/tools/" + std::string(tool.program));
    }
    EXPECT_EQ(VerifyTools::all().size(), programs.size());
    std::set<std::string_view> names;
    for (const CheckTable::Row& row : CheckTable::rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(names.insert(row.name).second);
        ASSERT_NE(VerifyTools::tool(row.tool), nullptr);
        EXPECT_EQ(&row.entry(), VerifyTools::tool(row.tool));
        EXPECT_EQ(CheckTable::missing(row.name), row.entry().missing);
        EXPECT_EQ(CheckTable::row(row.name), &row);
        // The report runs every row's steps.
        EXPECT_TRUE(row.steps.plan && row.steps.judge && row.steps.present);
        // A row of command lines takes the lines of its programs, and only those.
        EXPECT_EQ(row.takes == CheckTable::Takes::commandLines, !row.programs.empty());
        for (std::string_view program : row.programs) {
            EXPECT_EQ(CheckTable::ofProgram(program), &row);
            Shell::Words words(std::max<std::size_t>(row.minWords, 1), "x");
            words.front() = std::string(program);
            EXPECT_EQ(CheckTable::lineCheck(words), &row);
            words.pop_back();
            if (row.minWords > 1) {
                EXPECT_EQ(CheckTable::lineCheck(words), nullptr);
            }
        }
    }
    EXPECT_EQ(setup.program("kubectl"), std::nullopt);  // no tool of the catalogue
}

// Every version reading is for a row of its own tool, and the reading of a row's name runs that
// tool: the version text starts with the reading's name and holds the number the tool printed.
TEST(CheckTable, TiesEveryVersionReadingToARowOfItsTool) {
    TempFolder folder;
    ToolSetup setup;
    for (const VerifyTools::Tool& tool : VerifyTools::catalogue())
        *setup.programSlot(tool.program) =
            testing::writeScript(folder.path(), std::string(tool.program),
                                 "echo '" + std::string(tool.program) + " 9.8.7'");
    ToolVersions::reset();
    for (const VerifyTools::Tool& tool : VerifyTools::catalogue()) {
        SCOPED_TRACE(tool.program);
        for (const VerifyTools::Version& version : tool.versions) {
            const CheckTable::Row* row = CheckTable::row(version.check);
            ASSERT_NE(row, nullptr) << version.check;
            EXPECT_EQ(row->tool, tool.program);
            const auto [owner, probe] = VerifyTools::probe(row->name);
            EXPECT_EQ(owner, &tool);
            EXPECT_EQ(probe, &version);
            const std::string text =
                ToolVersions::describe(std::string(row->name), setup).value_or("");
            EXPECT_TRUE(text.starts_with(std::string(version.name) + " 9.8.7")) << text;
        }
    }
    // A row whose tool reads no version has none.
    for (const CheckTable::Row& row : CheckTable::rows())
        if (row.entry().versions.empty()) {
            EXPECT_EQ(ToolVersions::describe(std::string(row.name), setup), std::nullopt);
        }
    ToolVersions::reset();
}

}  // namespace
}  // namespace kovari
