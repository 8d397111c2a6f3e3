// Fuzz target: the workspace tools a model calls, over a small workspace made once per process.
// The input is a tool number (its first byte) and the call's arguments as JSON text.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Fuzz/FuzzInput.hpp"
#include "KovariWorkspace/WorkspaceTools.hpp"

namespace {

// The workspace folder, removed when the process ends.
struct Fixture {
    std::filesystem::path root;
    ~Fixture() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

std::filesystem::path makeWorkspace(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    // Folders come first, because opening a file for writing does not create its parents.
    fs::create_directories(root / "src" / "deep" / "er");
    fs::create_directories(root / ".ssh");
    fs::create_directories(root / "node_modules" / "x");
    auto write = [&](const fs::path& file, std::string_view text) {
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the next step.
        std::ofstream(root / file, std::ios::binary) << text;
    };
    write("README.md", "# Fixture\nhello world\nError: nothing\n");
    write("src/main.cpp", "int main() { return 0; }\n// TODO: x+y\n");
    write("src/deep/er/data.json", "{\"a\": [1, 2, 3]}\n");
    write(".ssh/id_rsa", "secret\n");
    write(".gitignore", "node_modules/\n*.log\n!keep.log\n");
    write("app.log", "log line\n");
    write("keep.log", "kept\n");
    // The explicit length matters: the literal starts with a NUL, so without it the string would
    // be empty.
    write("binary.bin", std::string("\0\1\2\3", 4));
    // One line of 20005 characters, with "Error" only at offset 20000.
    write("long.css", std::string(20000, 'a') + "Error\n");
    std::error_code ignored;
    // A link that leads out of the workspace; failing to make it does not stop the setup.
    fs::create_symlink("/etc", root / "outside", ignored);
    return fs::canonical(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kovari::workspace;
    // Declared before the tools, so it is destroyed after them and the folder outlives its users.
    // The process id keeps parallel runs apart.
    static const Fixture fixture{std::filesystem::temp_directory_path() /
                                 ("kovari-fuzz-workspace-" + std::to_string(::getpid()))};
    static const std::filesystem::path root = makeWorkspace(fixture.root);
    static const WorkspaceTools tools(Workspace({root.string()}, DenyRules::defaults()),
                                      WorkspaceLimits{});
    // Must precede the reads below: without a first byte, size - 1 would wrap around.
    if (size == 0) return 0;
    static const char* const names[] = {"list_dir", "read_file", "glob", "grep", "unknown"};
    // The remainder keeps any byte in range: 7 % 5 is 2, which picks "glob".
    const std::string name = names[data[0] % 5];
    const auto call =
        kovari::ToolInvocation::fromJSON(name, kovari::fuzz::text(data + 1, size - 1));
    (void)tools.withCallTime(std::chrono::seconds(2)).run(call);
    return 0;
}
