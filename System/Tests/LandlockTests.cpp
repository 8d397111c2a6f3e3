// A program launched with a Landlock ruleset writes only where the ruleset allows, and so does
// everything it starts; it reads as before.
#include "System/Landlock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "System/ProcessLauncher.hpp"
#include "System/Testing/TestBasics.hpp"

namespace kovari {
namespace {

sys::launcher::Captured shellIn(const std::filesystem::path& folder, const std::string& script,
                                int ruleset) {
    sys::launcher::Spec spec;
    spec.argv = {"/bin/sh", "-c", script};
    spec.folder = folder;
    spec.ruleset = ruleset;
    return sys::launcher::capture(spec, std::chrono::seconds(60), 1 << 20);
}

// Guards the tools of a check that wrote wherever an answer's command line said (an absolute
// path, or enough ../ to leave the check's folder): a user's file could be overwritten.
TEST(Landlock, AConfinedProgramWritesOnlyInsideItsFolder) {
    if (sys::landlock::abi() == 0) GTEST_SKIP() << "the kernel has no Landlock";
    const testing::TempFolder inside, outside;
    testing::writeFile(outside / "user.txt", "the user's\n");
    const auto ruleset = sys::landlock::writesOnlyBeneath({inside.path()}, {"/dev/null"});
    ASSERT_TRUE(ruleset) << ruleset.error();
    struct Case {
        std::string name;
        std::string script;
        bool allowed;
    };
    const std::string user = (outside / "user.txt").string();
    const Case cases[] = {
        {"a file in its folder", "echo made >made.txt && mkdir -p a/b && mv made.txt a/b/", true},
        {"the null device", "echo gone >/dev/null", true},
        {"reading outside", "cat '" + user + "' >copy.txt", true},
        {"overwriting a file outside", "echo answer >'" + user + "'", false},
        {"a file by ../", "echo answer >../" + outside.path().filename().string() + "/new.txt",
         false},
        {"a folder outside", "mkdir '" + (outside / "made").string() + "'", false},
        {"removing a file outside", "rm -f '" + user + "'", false},
        {"moving a file out",
         "echo x >out.txt && mv out.txt '" + (outside / "out.txt").string() + "'", false},
        {"a program it starts", "sh -c 'echo answer >\"$0\"' '" + user + "'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = shellIn(inside.path(), c.script, ruleset->get());
        EXPECT_EQ(run.status == 0, c.allowed) << run.status << " " << run.error;
        EXPECT_EQ(testing::readFile(outside / "user.txt"), "the user's\n");
    }
    EXPECT_FALSE(std::filesystem::exists(outside / "made"));
    EXPECT_FALSE(std::filesystem::exists(outside / "out.txt"));
    // Without a ruleset the same program writes where it likes.
    EXPECT_EQ(shellIn(inside.path(), "echo answer >'" + user + "'", -1).status, 0);
    EXPECT_EQ(testing::readFile(outside / "user.txt"), "answer\n");
}

TEST(Landlock, TheEnvironmentTurnsItOff) {
    const testing::ScopedVariable off("KOVARI_NO_LANDLOCK", "1");
    EXPECT_EQ(sys::landlock::abi(), 0);
    EXPECT_EQ(sys::landlock::writesOnlyBeneath({"/tmp"}, {}).error(), ENOSYS);
}

}  // namespace
}  // namespace kovari
