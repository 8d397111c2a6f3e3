#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KovariWorkspace/SafeFile.hpp"
#include "KovariWorkspace/WorkspaceFixture.hpp"

namespace kovari::workspace {
namespace {

using testing::WorkspaceFixture;

std::vector<std::string> walked(const WorkspaceTools& tools, const Workspace::Location& start) {
    std::vector<std::string> seen;
    tools.walk(start, [&](const Workspace::Location& file) {
        seen.push_back(file.relative);
        return true;
    });
    return seen;
}

Workspace::Location rootOf(const WorkspaceTools& tools, std::size_t i = 0) {
    const auto& root = tools.workspace().roots().at(i);
    return Workspace::Location{root, root.path, "", root.isDirectory};
}

Workspace::Location at(const WorkspaceTools& tools, const std::string& path) {
    return std::get<Workspace::Location>(tools.workspace().resolve(path));
}

TEST(Walk, OrderIsByScalarsAfterNfc) {
    const auto& f = WorkspaceFixture::get();
    auto tools = f.tools({"order"});
    EXPECT_EQ(walked(tools, rootOf(tools)),
              (std::vector<std::string>{"A", "B/x", "a.txt", "b.txt", "file10.txt", "file2.txt"}));

    testing::TempFolder temp;
    testing::writeFile(temp / "e\xCC\x81.txt", "");  // NFD é: composes to U+00E9, after "f"
    testing::writeFile(temp / "f.txt", "");
    WorkspaceTools nfd(Workspace({temp.path()}, DenyRules::defaults()), {});
    EXPECT_EQ(walked(nfd, rootOf(nfd)), (std::vector<std::string>{"f.txt", "e\xCC\x81.txt"}));
}

TEST(Walk, SkipsLinksSecretsAndIgnoredEntries) {
    const auto& f = WorkspaceFixture::get();
    auto tools = f.tools({"w/app"});
    std::vector<std::string> expected = {
        ".gitignore",   "CLAUDE.md",      "KOVARI.md",  "README.md",  "bin.dat",
        "crlf.txt",     "empty.txt",      "file10.txt", "file2.txt",  "keep.log",
        "late0.txt",    "latin1.txt",     "long.txt",   "main.tf",    "modules/net/main.tf",
        "oddlines.txt", "src/.gitignore", "src/a.c",    "src/lib/b.c"};
    EXPECT_EQ(walked(tools, rootOf(tools)), expected);

    auto entries = tools.children(f / "w/app");
    auto find = [&](const std::string& name) {
        for (const auto& e : entries) {
            if (e.name == name) return e;
        }
        return WorkspaceTools::Entry{"(none)", false, false};
    };
    EXPECT_EQ(find("docs"), (WorkspaceTools::Entry{"docs", true, true}));
    EXPECT_EQ(find("out"), (WorkspaceTools::Entry{"out", true, true}));
    EXPECT_EQ(find("dangling"), (WorkspaceTools::Entry{"dangling", false, true}));
    EXPECT_EQ(find(".env"), (WorkspaceTools::Entry{".env", false, false}));
}

TEST(Walk, StartBelowRootAppliesTheRulesAbove) {
    testing::TempFolder temp;
    testing::writeFile(temp / ".gitignore", "*.root\n");
    testing::writeFile(temp / "src/.gitignore", "*.src\n");
    testing::writeFile(temp / "src/app/.gitignore", "*.own\n");
    testing::writeFile(temp / "lib/.gitignore", "*.c\n");
    for (const char* name : {"a.root", "a.src", "a.own", "a.c", "a.txt"}) {
        testing::writeFile(temp / ("src/app/" + std::string(name)), "");
    }
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    EXPECT_EQ(walked(tools, at(tools, "src/app")),
              (std::vector<std::string>{"src/app/.gitignore", "src/app/a.c", "src/app/a.txt"}));
    // A file start is offered once, whatever the rules say.
    EXPECT_EQ(walked(tools, at(tools, "src/app/a.root")),
              (std::vector<std::string>{"src/app/a.root"}));
    // The start folder itself is not tested against the rules.
    testing::writeFile(temp / "build/x.txt", "");
    testing::writeFile(temp / ".gitignore", "*.root\nbuild/\n");
    EXPECT_EQ(walked(tools, at(tools, "build")), (std::vector<std::string>{"build/x.txt"}));
    EXPECT_EQ(tools.ignoreStack(at(tools, "src/app")).files().size(), 3u);
}

TEST(Walk, VisitorStopsTheWholeWalk) {
    const auto& f = WorkspaceFixture::get();
    auto tools = f.tools({"w/app"});
    int calls = 0;
    tools.walk(rootOf(tools), [&](const Workspace::Location&) {
        ++calls;
        return false;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(walked(tools, rootOf(tools)).size(), 19u);  // a new walk starts afresh
}

TEST(Walk, UnlistableFolderIsEmpty) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    testing::TempFolder temp;
    testing::writeFile(temp / "closed/x.txt", "");
    testing::writeFile(temp / "open/y.txt", "");
    ::chmod((temp / "closed").c_str(), 0);
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    EXPECT_EQ(walked(tools, rootOf(tools)), (std::vector<std::string>{"open/y.txt"}));
    ::chmod((temp / "closed").c_str(), 0700);
}

TEST(Walk, HostileFilesDoNotHangIt) {
    const auto& f = WorkspaceFixture::get();
    auto tools = f.tools({"hostile"});
    // .gitignore links to /dev/zero and is not followed; the FIFO is offered but never opened here.
    EXPECT_EQ(walked(tools, rootOf(tools)),
              (std::vector<std::string>{"AGENTS.md", "pipe", "plain.txt"}));
}

// A hostile rule in a cloned repository's .gitignore runs out of time instead of stalling the walk.
TEST(Walk, HostileIgnoreRuleIsBounded) {
    testing::TempFolder temp;
    testing::writeFile(temp / ".gitignore", "*a*a*a*a*a*a*a*a*a*a*a*b\n");
    testing::writeFile(temp / std::string(200, 'a'), "");
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    EXPECT_EQ(walked(tools, rootOf(tools)).size(), 2u);
}

TEST(Walk, SkipsNamesThatAreNotUtf8) {
    testing::TempFolder temp;
    testing::writeFile(temp / "bad\xFF.txt", "x");
    testing::writeFile(temp / "good.txt", "x");
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    EXPECT_EQ(walked(tools, rootOf(tools)), (std::vector<std::string>{"good.txt"}));
}

// What a walk offers and what each offered file reads when opened from its folder as grep opens
// it ("-" when it does not open), with `change` made while the first file is visited.
std::vector<std::string> walkedAndRead(const testing::TempFolder& temp,
                                       const std::function<void()>& change) {
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    std::vector<std::string> seen;
    tools.walk(rootOf(tools), [&](const WorkspaceTools::WalkedFile& file) {
        if (seen.empty()) change();
        auto opened = SafeFile::openAt(file.folder, file.name);
        std::optional<std::string> text;
        if (opened) text = opened->readAll(1000);
        seen.push_back(file.relative + "=" + text.value_or("-"));
        return true;
    });
    return seen;
}

// Files and folders swapped while the walk is under way lead nowhere outside the workspace: a
// file is opened from its folder without following a link or blocking, and a folder is entered
// only from its open parent without following a link, at its expected place or one still inside.
TEST(Walk, ChangesDuringTheWalkLeadNowhereOutside) {
    testing::TempFolder outside;
    testing::writeFile(outside / "secret.txt", "secret");
    testing::writeFile(outside / "b/3.txt", "secret");
    const std::string secret = outside / "secret.txt";
    const std::string secretFolder = outside / "b";
    struct Case {
        const char* change;
        std::function<void(const testing::TempFolder& temp)> make;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> unchanged = {"a/1.txt=one", "a/2.txt=two", "a/sub/4.txt=four",
                                                "b/3.txt=three"};
    const Case cases[] = {
        {"nothing", [](const auto&) {}, unchanged},
        {"a file swapped for a link out",
         [&](const auto& temp) {
             std::filesystem::remove(temp / "a/2.txt");
             testing::makeLink(secret, temp / "a/2.txt");
         },
         {"a/1.txt=one", "a/2.txt=-", "a/sub/4.txt=four", "b/3.txt=three"}},
        {"a file swapped for a FIFO",
         [](const auto& temp) {
             std::filesystem::remove(temp / "a/2.txt");
             testing::makeFifo(temp / "a/2.txt");
         },
         {"a/1.txt=one", "a/2.txt=-", "a/sub/4.txt=four", "b/3.txt=three"}},
        {"a folder not yet entered swapped for a link out",
         [&](const auto& temp) {
             std::filesystem::remove_all(temp / "b");
             testing::makeLink(secretFolder, temp / "b");
         },
         {"a/1.txt=one", "a/2.txt=two", "a/sub/4.txt=four"}},
        // The files of the folder being read were listed when it was entered; the folders below
        // it are checked again and no longer entered.
        {"the folder being read moved out",
         [&](const auto& temp) { std::filesystem::rename(temp / "a", outside / "a"); },
         {"a/1.txt=one", "a/2.txt=two", "b/3.txt=three"}},
        // A folder below is entered at its new place, still inside, under the walk's names.
        {"the folder being read moved within the workspace",
         [](const auto& temp) { std::filesystem::rename(temp / "a", temp / "b/a"); },
         {"a/1.txt=one", "a/2.txt=two", "a/sub/4.txt=four", "b/3.txt=three", "b/a/1.txt=one",
          "b/a/2.txt=two", "b/a/sub/4.txt=four"}},
    };
    for (const auto& c : cases) {
        testing::TempFolder temp;
        testing::writeFile(temp / "a/1.txt", "one");
        testing::writeFile(temp / "a/2.txt", "two");
        testing::writeFile(temp / "a/sub/4.txt", "four");
        testing::writeFile(temp / "b/3.txt", "three");
        std::filesystem::remove_all(outside / "a");
        EXPECT_EQ(walkedAndRead(temp, [&] { c.make(temp); }), c.expected) << c.change;
    }
}

TEST(Walk, StartLocations) {
    const auto& f = WorkspaceFixture::get();
    auto one = f.tools({"w/app"});
    auto two = f.tools({"w/app", "w/lib"});
    auto none = f.tools({});
    auto paths = [](const WorkspaceTools& tools, std::optional<std::string> path) {
        auto starts = tools.startLocations(path);
        if (!std::holds_alternative<std::vector<Workspace::Location>>(starts)) {
            return std::vector<std::string>{std::get<Workspace::Failure>(starts).description()};
        }
        std::vector<std::string> out;
        for (const auto& s : std::get<std::vector<Workspace::Location>>(starts))
            out.push_back(s.path);
        return out;
    };
    EXPECT_EQ(paths(two, std::nullopt), (std::vector<std::string>{f / "w/app", f / "w/lib"}));
    EXPECT_EQ(paths(two, ""), (std::vector<std::string>{f / "w/app", f / "w/lib"}));
    EXPECT_EQ(paths(two, "."), (std::vector<std::string>{f / "w/app", f / "w/lib"}));
    EXPECT_EQ(paths(one, "."), (std::vector<std::string>{f / "w/app"}));
    EXPECT_EQ(paths(two, " "), (std::vector<std::string>{f / "w/app"}));
    EXPECT_EQ(paths(two, "lib/src"), (std::vector<std::string>{f / "w/lib/src"}));
    EXPECT_EQ(paths(none, std::nullopt),
              (std::vector<std::string>{"No folder or file has been added."}));
    EXPECT_EQ(paths(none, "src"), (std::vector<std::string>{"No folder or file has been added."}));
    EXPECT_EQ(paths(one, "nope"), (std::vector<std::string>{"Not found: nope"}));
    // Secret-looking roots are left out of a search over everything.
    auto secret = f.tools({"w/app/.env", "w/app/keys/server.pem", "w/lib"});
    EXPECT_EQ(paths(secret, std::nullopt), (std::vector<std::string>{f / "w/lib"}));
    // A root inside a secret-looking folder walks, but offers nothing locked by the whole path.
    auto kube = f.tools({".kube"});
    EXPECT_TRUE(walked(kube, rootOf(kube)).empty());
}

TEST(Walk, FileRootIsOfferedOnce) {
    const auto& f = WorkspaceFixture::get();
    auto tools = f.tools({"w/notes.md"});
    EXPECT_EQ(walked(tools, rootOf(tools)), (std::vector<std::string>{""}));
    EXPECT_TRUE(tools.ignoreStack(rootOf(tools)).files().empty());
    // An added secret file is not offered even by a direct walk.
    auto secret = f.tools({"w/app/.env"});
    EXPECT_TRUE(walked(secret, rootOf(secret)).empty());
}

}  // namespace
}  // namespace kovari::workspace
