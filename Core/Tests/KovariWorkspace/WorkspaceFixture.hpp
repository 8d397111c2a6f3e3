// Builds the workspace tests' folder tree in a fresh temporary folder (links, FIFOs and odd bytes
// made at run time, nothing binary committed) and removes it at exit.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <unicode/locid.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "KovariWorkspace/PathRules.hpp"
#include "KovariWorkspace/Workspace.hpp"
#include "KovariWorkspace/WorkspaceTools.hpp"
#include "System/Testing/TestBasics.hpp"

namespace kovari::workspace {

// Readable failures in test output.
inline void PrintTo(const ToolOutcome& outcome, std::ostream* out) {
    *out << "{text: \"" << outcome.text << "\", trace: \"" << outcome.trace
         << "\", failed: " << (outcome.failed ? "true" : "false") << "}";
}

}  // namespace kovari::workspace

namespace kovari::workspace::testing {

using kovari::testing::readFile;
using kovari::testing::TempFolder;
using kovari::testing::writeFile;

// The target is stored as written: a relative one is followed from the link's own folder, and it
// need not exist. An existing entry at `path` makes symlink fail and aborts the run, so remove it
// first.
inline void makeLink(const std::string& target, const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (::symlink(target.c_str(), path.c_str()) != 0) std::abort();
}

// Opening a FIFO for reading normally blocks until a writer appears, so a tool that opens one
// carelessly hangs its test.
inline void makeFifo(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (::mkfifo(path.c_str(), 0600) != 0) std::abort();
}

// Sets a file's modification time to `seconds` after the epoch.
inline void setModified(const std::string& path, long seconds) {
    // The first entry is the access time and the second the modification time. With
    // AT_SYMLINK_NOFOLLOW a link is stamped itself, not its target.
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The shared tree:
//   w/app (root "app"), w/lib (root "lib"), w/notes.md (file root), w/secret.txt, w/other/app,
//   outside/x.txt, ex/ (the list_dir example), order/ (walk order), hostile/, .kube/config.
class WorkspaceFixture {
public:
    // The tree is built on the first call and then shared by every test in the process, so tests
    // must leave it unchanged; one that edits files needs its own TempFolder.
    static const WorkspaceFixture& get() {
        static const WorkspaceFixture fixture;
        return fixture;
    }

    // Since / binds tighter than +, "at " + f / "w/app" joins the path first and needs no
    // brackets.
    std::string operator/(const std::string& rel) const { return temp / rel; }
    std::string root() const { return temp.path().string(); }

    // The order of `rels` is passed on as the order of the roots, which matters where a path could
    // be found in more than one. An empty list gives a workspace without roots.
    Workspace workspace(const std::vector<std::string>& rels) const {
        std::vector<std::string> paths;
        for (const auto& rel : rels) paths.push_back(temp / rel);
        return Workspace(paths, DenyRules::defaults());
    }
    WorkspaceTools tools(const std::vector<std::string>& rels,
                         WorkspaceLimits limits = WorkspaceLimits()) const {
        return WorkspaceTools(workspace(rels), limits);
    }

private:
    WorkspaceFixture() {
        // Listing order follows the root collation whatever the machine's locale.
        UErrorCode status = U_ZERO_ERROR;
        // The default locale belongs to the whole process, so it stays changed for the tests that
        // run after the first get().
        icu::Locale::setDefault(icu::Locale::getRoot(), status);
        const std::string app = temp / "w/app";
        // The later rule wins: *.log drops debug.log, and !keep.log brings keep.log back. Swapping
        // the two lines would hide both.
        writeFile(app + "/.gitignore", "build/\n*.log\n!keep.log\n");
        writeFile(app + "/.env", "TOKEN=abc\n");
        writeFile(app + "/.git/config", "[core]\n");
        // Holds nothing but white space, unlike the CLAUDE.md beside it.
        writeFile(app + "/KOVARI.md", "\n  \n");
        writeFile(app + "/CLAUDE.md", "# App\nUse make.\n");
        writeFile(app + "/README.md", "hello\nHello\n");
        writeFile(app + "/main.tf", "resource \"x\" \"y\" {}\n");
        writeFile(app + "/file2.txt", "two\n");
        writeFile(app + "/file10.txt", "ten\n");
        writeFile(app + "/keep.log", "kept\n");
        writeFile(app + "/debug.log", "debug\n");
        writeFile(app + "/build/out.o", "obj\n");
        writeFile(app + "/src/.gitignore", "*.tmp\n");
        writeFile(app + "/src/a.c", "int a;\n");
        writeFile(app + "/src/x.tmp", "tmp\n");
        writeFile(app + "/src/lib/b.c", "int b;\n");
        writeFile(app + "/modules/net/main.tf", "module {}\n");
        writeFile(app + "/keys/server.pem", "KEY\n");
        writeFile(app + "/id_rsa.pub", "ssh-rsa\n");
        writeFile(app + "/.kube/config", "kube\n");
        writeFile(app + "/credentials/readme.md", "creds\n");
        makeLink("src", app + "/docs");
        makeLink(temp / "outside", app + "/out");
        makeLink("missing", app + "/dangling");
        // One NUL among 200 bytes that are otherwise plain letters.
        std::string bin(200, 'b');
        bin[100] = '\0';
        writeFile(app + "/bin.dat", bin);
        // The first line is 8999 letters, its newline sits at index 8999 and the NUL is the very
        // last byte, so a look at just the first 8192 bytes finds no NUL.
        std::string late(9001, 'x');
        late[8999] = '\n';
        late[9000] = '\0';
        writeFile(app + "/late0.txt", late);
        // 0xE9 is é in Latin-1 but starts a three-byte sequence in UTF-8, so before a newline it
        // is invalid.
        writeFile(app + "/latin1.txt", "caf\xE9\n");
        writeFile(app + "/empty.txt", "");
        writeFile(app + "/crlf.txt", "a\r\nb\r\n");
        // Holds a lone CR and U+2028 inside the first line, so splitting at newlines alone gives
        // two lines. The literal is broken so that the "c" is not read as another hex digit of
        // \xA8.
        writeFile(app + "/oddlines.txt",
                  "a\rb\xE2\x80\xA8"
                  "c\nd\n");
        std::string longText;
        for (int i = 1; i <= 2000; ++i) {
            char line[16];
            // Each line takes ten bytes plus the closing NUL, which fits the buffer of 16, and its
            // number equals its line number, so offsets are easy to check.
            std::snprintf(line, sizeof line, "line-%04d\n", i);
            longText += line;
        }
        writeFile(app + "/long.txt", longText);
        writeFile(temp / "w/lib/.env", "SECRET=1\n");
        writeFile(temp / "w/lib/src/c.c", "int c;\n");
        writeFile(temp / "w/notes.md", "# Notes\nhello notes\n");
        writeFile(temp / "w/secret.txt", "secret\n");
        writeFile(temp / "w/other/app/z.txt", "z\n");
        writeFile(temp / "outside/x.txt", "outside\n");

        writeFile(temp / "ex/.env", "A=1\n");
        std::filesystem::create_directories(temp / "ex/.git");
        std::filesystem::create_directories(temp / "ex/src");
        makeLink("src", temp / "ex/docs");
        writeFile(temp / "ex/file2.txt", "2\n");
        writeFile(temp / "ex/file10.txt", "10\n");

        // The names tell sort orders apart: by scalar values, capitals come before small letters
        // and file10 before file2, unlike in a dictionary or numeric order.
        writeFile(temp / "order/b.txt", "b\n");
        writeFile(temp / "order/A", "A\n");
        writeFile(temp / "order/a.txt", "a\n");
        writeFile(temp / "order/B/x", "x\n");
        writeFile(temp / "order/file10.txt", "10\n");
        writeFile(temp / "order/file2.txt", "2\n");

        makeFifo(temp / "hostile/pipe");
        // /dev/zero never ends, so reading this link to its end would not finish.
        makeLink("/dev/zero", temp / "hostile/.gitignore");
        makeFifo(temp / "hostile/AGENTS.md");
        makeLink(temp / "outside/x.txt", temp / "hostile/CLAUDE.md");
        writeFile(temp / "hostile/plain.txt", "plain text\n");

        writeFile(temp / ".kube/config", "apiVersion: v1\n");
    }

    // Members are constructed before the constructor's body runs, so the folder is there when the
    // first file is written.
    TempFolder temp;
};

}  // namespace kovari::workspace::testing
