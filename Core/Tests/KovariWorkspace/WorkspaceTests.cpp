/*
 * Checks how a Workspace turns the paths it is given into labelled roots and then resolves path
 * texts against them, to a location or to a described refusal. Resolution looks at the disk, so
 * expectations rest on the files and links of the shared fixture tree, or on a temporary folder
 * where a test has to change it. Together the tests pin down the order in which roots are tried,
 * the difference between missing, outside and locked, and the names shown for a location.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "KovariWorkspace/WorkspaceFixture.hpp"

namespace kovari::workspace {
namespace {

using testing::WorkspaceFixture;
using Failure = Workspace::Failure;

// Puts both kinds of result into one string, so that a table can list them side by side; the "at "
// in front keeps a location from being mistaken for a message.
std::string describe(const Workspace::Resolution& r) {
    if (resolved(r)) return "at " + std::get<Workspace::Location>(r).path;
    return std::get<Failure>(r).description();
}

TEST(Workspace, NoRootsRefuseEverything) {
    Workspace none({}, DenyRules::defaults());
    // A path that does not exist is dropped when the workspace is built, so this one ends up as
    // empty as the first and gives the same message.
    Workspace missing({"/no/such/folder"}, DenyRules::defaults());
    for (const auto* ws : {&none, &missing}) {
        EXPECT_TRUE(ws->roots().empty());
        for (const char* path : {"", ".", "src"}) {
            EXPECT_EQ(describe(ws->resolve(path)), "No folder or file has been added.");
        }
    }
}

TEST(Workspace, LabelsAndDuplicates) {
    const auto& f = WorkspaceFixture::get();
    Workspace ws({f / "w/app", f / "w/app/", f / "w/./app", f / "w/other/app",
                  "file://" + f / "w/lib", f / "w/notes.md"},
                 DenyRules::defaults());
    // Stops the test here on a wrong count, since the lines below index up to 3.
    ASSERT_EQ(ws.roots().size(), 4u);
    EXPECT_EQ(ws.roots()[0], (Workspace::Root{f / "w/app", true, "app"}));
    EXPECT_EQ(ws.roots()[1].label, "app-2");
    EXPECT_EQ(ws.roots()[2].label, "lib");
    EXPECT_EQ(ws.roots()[3], (Workspace::Root{f / "w/notes.md", false, "notes.md"}));
}

TEST(Workspace, Canonical) {
    const auto& f = WorkspaceFixture::get();
    const char* home = std::getenv("HOME");
    // getenv returns null when HOME is unset, and the test must end before that pointer is used.
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(Workspace::canonical("/srv/data///"), "/srv/data");
    EXPECT_EQ(Workspace::canonical("/"), "/");
    EXPECT_EQ(Workspace::canonical("~"), Workspace::canonical(home));
    // A tilde is expanded only when it stands for the current user's home; with a user name after
    // it the text stays as it is.
    EXPECT_EQ(Workspace::canonical("~root"), "~root");
    EXPECT_EQ(Workspace::canonical(f / "w/app/docs/../a.c"), f / "w/app/a.c");  // physical ".."
    EXPECT_EQ(Workspace::canonical(f / "w/app/docs"), f / "w/app/src");
    // A folder that does not exist is still cancelled by the ".." after it, and the missing x is
    // kept, so canonical() also works for paths that lead to nothing.
    EXPECT_EQ(Workspace::canonical(f / "w/app/missing/../x"), f / "w/app/x");
    EXPECT_TRUE(Workspace::contains("/data/app", "/data/app/x"));
    // Whole path parts are compared: app-old begins with the same letters as app but is a sibling,
    // not something inside it.
    EXPECT_FALSE(Workspace::contains("/data/app", "/data/app-old"));
    EXPECT_TRUE(Workspace::contains("/", "/etc/hosts"));
}

TEST(Workspace, ResolvesPathTexts) {
    const auto& f = WorkspaceFixture::get();
    Workspace one = f.workspace({"w/app"});
    // With several roots the first part may be a label, as in lib/src/c.c. Without one the folders
    // are tried in turn: src/c.c is not in app, so it is found in lib.
    Workspace two = f.workspace({"w/app", "w/lib", "w/notes.md"});
    // Blanks around a path are ignored when looking it up, yet the message quotes the text just as
    // it was given. A relative path that leads out is "Outside" if its target exists and "Not
    // found" if not, while an absolute path elsewhere is "Outside" even when nothing is there.
    // Links are judged by where they lead: docs/a.c lands in src, and out is refused. The .ENV
    // case expects a file system that tells upper from lower case.
    struct Case {
        const Workspace* ws;
        std::string path;
        std::string expected;
    } cases[] = {
        {&one, "", "at " + f / "w/app"},
        {&one, " \t", "at " + f / "w/app"},
        {&one, "./", "at " + f / "w/app"},
        {&one, "  ./src/a.c\n", "at " + f / "w/app/src/a.c"},
        {&one, "  ./nope.c\n", "Not found:   ./nope.c\n"},
        {&one, "../secret.txt",
         "Outside the added folders, so KOVARI cannot read it: ../secret.txt"},
        {&one, "../nothing.txt", "Not found: ../nothing.txt"},
        {&one, "out", "Outside the added folders, so KOVARI cannot read it: out"},
        {&one, "out/x.txt", "Outside the added folders, so KOVARI cannot read it: out/x.txt"},
        {&one, "dangling", "Not found: dangling"},
        {&one, "docs/a.c", "at " + f / "w/app/src/a.c"},
        {&one, ".env", "Locked (a secret-looking file), so KOVARI does not read it: .env"},
        {&one, ".ENV", "Not found: .ENV"},
        {&one, "credentials/readme.md",
         "Locked (a secret-looking file), so KOVARI does not read it: credentials/readme.md"},
        {&one, f / "w/app/src", "at " + f / "w/app/src"},
        {&one, f / "w/apps",
         "Outside the added folders, so KOVARI cannot read it: " + f / "w/apps"},
        {&one, ".//etc/hosts", "Outside the added folders, so KOVARI cannot read it: .//etc/hosts"},
        {&two, "app/out", "Outside the added folders, so KOVARI cannot read it: app/out"},
        {&two, "lib/src/c.c", "at " + f / "w/lib/src/c.c"},
        {&two, "src/c.c", "at " + f / "w/lib/src/c.c"},
        {&two, "notes.md", "at " + f / "w/notes.md"},
        {&two, "notes.md/x", "Not found: notes.md/x"},
        {&two, "../.env", "Not found: ../.env"},
        {&two, "lib/.env", "Locked (a secret-looking file), so KOVARI does not read it: lib/.env"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(c.ws->resolve(c.path)), c.expected) << c.path;
}

TEST(Workspace, DeniedEndsTheSearchEvenThroughALaterRoot) {
    const auto& f = WorkspaceFixture::get();
    // The first root has no .env; the second root's one is refused, not skipped.
    Workspace ws = f.workspace({"w/other/app", "w/lib"});
    // Unlike a path that is merely not found, which moves on to the next root, a locked one gives
    // the final answer.
    EXPECT_EQ(describe(ws.resolve(".env")),
              "Locked (a secret-looking file), so KOVARI does not read it: .env");
}

TEST(Workspace, LabelComesFirstThenEveryFolderRoot) {
    testing::TempFolder temp;
    testing::writeFile(temp / "src/a", "direct");
    testing::writeFile(temp / "src/src/a", "nested");
    // The root is labelled src and also contains a folder src, so "src/a" can be read in two ways:
    // as label plus a, giving src/a, or as a path below the root, giving src/src/a.
    Workspace ws({temp / "src"}, DenyRules::defaults());
    auto r = ws.resolve("src/a");
    ASSERT_TRUE(resolved(r));
    EXPECT_EQ(std::get<Workspace::Location>(r).path, temp / "src/a");
    // With the direct file gone, the label reading finds nothing and the path below the root is
    // tried. The same Workspace sees the change, so resolve() checks the disk at each call.
    std::filesystem::remove(temp / "src/a");
    EXPECT_EQ(std::get<Workspace::Location>(ws.resolve("src/a")).path, temp / "src/src/a");
}

TEST(Workspace, Display) {
    const auto& f = WorkspaceFixture::get();
    Workspace one = f.workspace({"w/app"});
    Workspace two = f.workspace({"w/app", "w/notes.md"});
    // Works only for paths that resolve: std::get throws when the result is a Failure.
    auto at = [](const Workspace& ws, const std::string& path) {
        return ws.display(std::get<Workspace::Location>(ws.resolve(path)));
    };
    EXPECT_EQ(at(one, "."), ".");
    EXPECT_EQ(at(one, "src/a.c"), "src/a.c");
    // As soon as there is a second root, the label goes in front so that the shown path names its
    // root: "." becomes app. A file root is shown by its label alone.
    EXPECT_EQ(at(two, "."), "app");
    EXPECT_EQ(at(two, "src/a.c"), "app/src/a.c");
    EXPECT_EQ(at(two, "notes.md"), "notes.md");
}

TEST(Workspace, RootSlash) {
    Workspace ws({"/"}, DenyRules::defaults());
    ASSERT_EQ(ws.roots().size(), 1u);
    // The path "/" has no last part to take a name from, so the label is the slash itself.
    EXPECT_EQ(ws.roots()[0].label, "/");
    // A file every checkout has (a minimal Debian has no /etc/hosts).
    const std::string file = std::string(KOVARI_SOURCE_DIR) + "/CMakeLists.txt";
    auto r = ws.resolve(file);
    ASSERT_TRUE(resolved(r));
    // For the root "/" the relative path is the absolute one without its leading slash: /a/b.txt
    // becomes a/b.txt.
    EXPECT_EQ(std::get<Workspace::Location>(r).relative, file.substr(1));
}

// An added file named like a secret, or a root inside a secret folder, is locked as a whole.
TEST(Workspace, SecretRootsAreLocked) {
    const auto& f = WorkspaceFixture::get();
    Workspace envFile = f.workspace({"w/app/.env"});
    // With a single file as root, the empty text, the dot and the file's label all lead to that
    // file, so each must be refused.
    for (const char* path : {"", ".", ".env"}) {
        EXPECT_EQ(std::get<Failure>(envFile.resolve(path)).kind, Failure::Kind::denied) << path;
    }
    Workspace kube = f.workspace({".kube"});
    // Neither the text "config" nor the path relative to the root mentions .kube, so the refusal
    // has to come from the full path.
    EXPECT_EQ(describe(kube.resolve("config")),
              "Locked (a secret-looking file), so KOVARI does not read it: config");
}

}  // namespace
}  // namespace kovari::workspace
