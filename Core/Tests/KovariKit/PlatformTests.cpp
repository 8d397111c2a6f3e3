// Platform: the Windows rules through the injected core, and the live Linux members.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "KovariKit/Platform.hpp"
#include "KovariKit/VerifyTools.hpp"
#include "System/Testing/TestBasics.hpp"

namespace kovari {
namespace {

namespace fs = std::filesystem;

using testing::ScopedVariable;
using testing::TempFolder;

// A small script at `relative` under the folder, runnable or only readable.
fs::path makeProgram(const TempFolder& tmp, const std::string& relative, bool executable = true) {
    const fs::path p = tmp / relative;
    testing::writeFile(p, "#!/bin/sh\n");
    // This replaces the whole mode instead of adding to it, so a file made with executable set to
    // false has no execute bit for anyone.
    fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read);
    return p;
}

// Adapts isRunnable() to the path argument that find() passes to its check. Tests with the Windows
// rules use it too, so those rules run against real files on Linux.
bool probe(const fs::path& p) {
    return Platform::isRunnable(p.string());
}

TEST(Platform, EnvironmentPrefersTheExactNameThenIgnoresCase) {
    const EnvironmentSnapshot env{{"Path", "C:\\bin"}, {"EMPTY", ""}, {"path", "lower"}};
    // Neither entry is spelled "PATH", so the search that ignores case decides and takes "Path".
    // The next line asks for "path", which exists exactly and therefore wins over "Path".
    EXPECT_EQ(Platform::environment(env, "PATH"), "C:\\bin");
    EXPECT_EQ(Platform::environment(env, "path"), "lower");
    // A variable set to nothing still counts as present. appToolsDirectory() below differs: it
    // treats an empty value as unset, and it does not accept its name in another case.
    EXPECT_EQ(Platform::environment(env, "EMPTY"), "");
    EXPECT_EQ(Platform::environment(env, "missing"), std::nullopt);
    EXPECT_EQ(Platform::appToolsDirectory({{"KOVARI_TOOLS_DIR", ""}}), std::nullopt);
    EXPECT_EQ(Platform::appToolsDirectory({{"kovari_tools_dir", "x"}}), std::nullopt);
    EXPECT_EQ(Platform::appToolsDirectory({{"KOVARI_TOOLS_DIR", "/t"}}), "/t");
}

TEST(Platform, WindowsSearchOrder) {
    const TempFolder tmp;
    const auto& windows = PlatformRules::windows();
    const std::string first = (tmp.path() / "one").string();
    const std::string second = (tmp.path() / "two").string();
    makeProgram(tmp, "two/tool.cmd");
    makeProgram(tmp, "two/tool.exe");
    // ";;" between folders is an empty entry, dropped.
    EXPECT_EQ(Platform::find("tool", first + ";;" + second, windows, probe),
              (tmp.path() / "two/tool.exe").string());
    // An earlier folder wins over any suffix in a later one.
    makeProgram(tmp, "one/tool");
    // The bare name is the last candidate within a folder, yet "one/tool" beats "two/tool.exe":
    // all candidates are tried in one folder before the next folder is looked at.
    EXPECT_EQ(Platform::find("tool", first + ";" + second, windows, probe),
              (tmp.path() / "one/tool").string());
    // A folder named like the candidate is skipped.
    fs::create_directories(tmp.path() / "three/x.exe");
    // "three/x.exe" is tried first but fails the check because it is a folder, so the search goes
    // on to this file.
    makeProgram(tmp, "three/x.cmd");
    EXPECT_EQ(Platform::find("x", (tmp.path() / "three").string(), windows, probe),
              (tmp.path() / "three/x.cmd").string());
    // A missing search path and one made only of empty entries both find nothing; neither falls
    // back to the current folder.
    EXPECT_EQ(Platform::find("x", std::nullopt, windows, probe), std::nullopt);
    EXPECT_EQ(Platform::find("x", ";;", windows, probe), std::nullopt);
}

TEST(Platform, WindowsTriesTheSuffixesInOrderEvenAfterExe) {
    std::vector<std::string> tried;
    const auto record = [&](const fs::path& p) {
        tried.push_back(p.filename().string());
        return false;
    };
    // The check refuses every candidate, so find() has to walk its whole list. A name that already
    // ends in ".exe" still gets each suffix first, and is tried as given only at the end.
    Platform::find("x.exe", "C:/bin", PlatformRules::windows(), record);
    EXPECT_EQ(tried, (std::vector<std::string>{"x.exe.exe", "x.exe.cmd", "x.exe.bat", "x.exe"}));
}

TEST(Platform, BaseEnvironmentKeysAreCaseSensitive) {
    const EnvironmentSnapshot env{
        {"SystemRoot", "C:\\Windows"}, {"Temp", "C:\\t"}, {"TEMP", "C:\\T"},
        {"Path", "C:\\bin"},           {"HOME", "/root"}, {"LANG", "ko_KR.UTF-8"}};
    // "Temp" is left out although "TEMP" is copied, and "Path" is in neither result. A lookup
    // through environment() would ignore case and could let such names in.
    EXPECT_EQ(
        Platform::baseEnvironment(env, PlatformRules::windows()),
        (std::map<std::string, std::string>{{"SystemRoot", "C:\\Windows"}, {"TEMP", "C:\\T"}}));
    EXPECT_EQ(Platform::baseEnvironment(env, PlatformRules::posix()),
              (std::map<std::string, std::string>{{"HOME", "/root"}, {"LANG", "ko_KR.UTF-8"}}));
}

TEST(Platform, LinuxSkipsRelativeEntriesAndNonExecutables) {
    const TempFolder tmp;
    makeProgram(tmp, "bin/plain", false);
    makeProgram(tmp, "bin/tool");
    const std::string bin = (tmp.path() / "bin").string();
    EXPECT_EQ(Platform::find("plain", bin, PlatformRules::posix(), probe), std::nullopt);
    // The entry "relative" is passed over and the search goes on to the absolute folder after it.
    EXPECT_EQ(Platform::find("tool", "relative:" + bin, PlatformRules::posix(), probe),
              (tmp.path() / "bin/tool").string());
    // Folders normally carry execute bits as well, so the permission alone cannot make a path
    // runnable.
    EXPECT_FALSE(Platform::isRunnable(bin));
    EXPECT_EQ(VerifyTools::path("tool", bin), (tmp.path() / "bin/tool").string());
}

TEST(Platform, LiveMembersReadTheProcessEnvironment) {
    const TempFolder tmp;
    makeProgram(tmp, "bin/kovari-probe");
    // The live members take no snapshot, so the test changes the real process environment. These
    // guards are locals and stay in place until the last check.
    const ScopedVariable path("PATH", (tmp.path() / "bin").c_str());
    const ScopedVariable tools("KOVARI_TOOLS_DIR", "");
    const ScopedVariable odd("KoVaRi_OdD", "v");
    EXPECT_EQ(Platform::searchPath(), (tmp.path() / "bin").string());
    EXPECT_EQ(Platform::defaultToolPath(), (tmp.path() / "bin").string());
    EXPECT_EQ(Platform::find("kovari-probe", Platform::searchPath()),
              (tmp.path() / "bin/kovari-probe").string());
    EXPECT_EQ(Platform::appToolsDirectory(), std::nullopt);
    // The variable was set as "KoVaRi_OdD", so the lookup that ignores case works on the live
    // environment too.
    EXPECT_EQ(Platform::environment("KOVARI_ODD"), "v");
    EXPECT_EQ(Platform::baseEnvironment().count("PATH"), 1u);
    EXPECT_EQ(Platform::pathSeparator(), ":");
    EXPECT_EQ(Platform::nullDevice(), "/dev/null");
    // One empty suffix, not an empty list: a search that tries each suffix still tries the bare
    // name once.
    EXPECT_EQ(Platform::executableSuffixes(), std::vector<std::string>{""});
}

}  // namespace
}  // namespace kovari
