// The process facts: environment variables, home folder, own path and the program search along
// PATH.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "System/Environment.hpp"
#include "System/Testing/TestBasics.hpp"

namespace kovari::sys {
namespace {

namespace fs = std::filesystem;

TEST(Environment, HomeIsAnAbsoluteHomeElseThePasswordEntry) {
    const passwd* entry = ::getpwuid(::geteuid());
    const std::optional<fs::path> fromDatabase =
        entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/'
            ? std::optional<fs::path>(entry->pw_dir)
            : std::nullopt;
    struct HomeCase {
        std::optional<std::string> home;
        std::optional<fs::path> expected;
    };
    const HomeCase cases[] = {
        {"/home/someone", fs::path("/home/someone")},
        {std::nullopt, fromDatabase},
        {"", fromDatabase},
        {"relative/home", fromDatabase},  // a relative HOME is no home
    };
    for (const HomeCase& c : cases) {
        testing::ScopedVariable home("HOME", c.home);
        EXPECT_EQ(homeFolder(), c.expected) << c.home.value_or("(unset)");
    }
}

// Both programs read a variable through this one function. The Core's copies once took an empty
// value as set while the shell's took it as unset, and the shell passed over values that are not
// UTF-8, which the Core used as paths.
TEST(Environment, VariableIsItsBytesAsSetAndEmptyIsUnset) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},       {"", std::nullopt}, {"1", "1"}, {" ", " "},
        {"/tmp/\xFF\xC3", "/tmp/\xFF\xC3"},
    };
    for (const Case& c : cases) {
        testing::ScopedVariable variable("KOVARI_ENVIRONMENT_TEST", c.value);
        EXPECT_EQ(environmentVariable("KOVARI_ENVIRONMENT_TEST"), c.expected)
            << c.value.value_or("(unset)");
    }
    testing::ScopedVariable exact("KOVARI_ENVIRONMENT_TEST", std::nullopt);
    testing::ScopedVariable otherCase("kovari_environment_test", "lower");
    EXPECT_EQ(environmentVariable("KOVARI_ENVIRONMENT_TEST"), std::nullopt);  // names are exact
}

TEST(Environment, OwnPathIsThisProgram) {
    const auto self = executablePath();
    ASSERT_TRUE(self.has_value());
    EXPECT_TRUE(self->is_absolute());
    EXPECT_EQ(self->filename(), "KovariSystemTests");
}

TEST(Environment, SearchFoldersSkipEmptyAndRelativeEntries) {
    EXPECT_EQ(searchFolders(":/usr/bin::rel:/opt/x/:./y"),
              (std::vector<fs::path>{"/usr/bin", "/opt/x/"}));
    EXPECT_TRUE(searchFolders("").empty());
}

// The shell's search once took any file, so a llama-server without its x bit was "found" and then
// failed to start; both programs now find only what they can run.
TEST(Environment, FindProgramTakesTheFirstRunnableFile) {
    testing::TempFolder folder;
    const fs::path plain = folder.path() / "plain", runnable = folder.path() / "runnable";
    testing::writeFile(plain / "tool", "#!/bin/sh\n");
    testing::writeFile(runnable / "tool", "#!/bin/sh\n");
    fs::permissions(runnable / "tool", fs::perms::owner_all);
    fs::create_directories(folder.path() / "folder" / "tool");
    const std::string path = (folder.path() / "folder").string() + ":" + plain.string() +
                             ":relative:" + runnable.string();
    EXPECT_EQ(findProgram("tool", path), runnable / "tool");
    EXPECT_EQ(findProgram("tool", plain.string()), std::nullopt);
    EXPECT_EQ(findProgram("missing", path), std::nullopt);
    EXPECT_EQ(findProgram("", path), std::nullopt);
    EXPECT_EQ(findProgram("runnable/tool", folder.path().string()), std::nullopt);
}

}  // namespace
}  // namespace kovari::sys
