// Program and folder locations: models, knowledge base, llama-server and the Core program.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ShellTestSupport.hpp"
#include "core/CoreProgram.hpp"
#include "lib/AppState.hpp"
#include "lib/Locations.hpp"
#include "models/Digest.hpp"

namespace kovari::shell {
namespace {

namespace fs = std::filesystem;
using shelltest::ScopedEnv;
using shelltest::TempFolder;
using shelltest::write_text;

struct LocationsFixture : ::testing::Test {
    TempFolder folder;
    AppState state;
    LocationsFixture() {
        state.data_dir = folder / "data";
        state.catalog.items.push_back(Item{"knowledge",
                                           "knowledge",
                                           "kb",
                                           "",
                                           "kb-folder",
                                           "r",
                                           "",
                                           {
                                               ModelFile{"infra.sqlite", 3, std::string(64, 'a')},
                                               ModelFile{"NOTICE.txt", 2, std::string(64, 'b')},
                                           },
                                           Needs{}});
    }
    void set(const std::function<void(Settings&)>& edit) { edit(*state.settings.lock_anyway()); }
    // A knowledge folder with infra.sqlite as a file (or as a folder).
    fs::path knowledge(const fs::path& at, bool asFolder = false) {
        if (asFolder) {
            fs::create_directories(at / "infra.sqlite");
        } else {
            write_text(at / "infra.sqlite", "abc");
        }
        return at;
    }
    void verified_item(bool allSidecars) {
        const fs::path item = folder / "data/models/kb-folder";
        write_text(item / "infra.sqlite", "abc");
        write_text(item / "infra.sqlite.sha256", std::string(64, 'a') + " 3\n");
        write_text(item / "NOTICE.txt", "no");
        if (allSidecars) write_text(item / "NOTICE.txt.sha256", std::string(64, 'b') + " 2\n");
    }
};

TEST_F(LocationsFixture, ModelsDir) {
    EXPECT_EQ(models_dir(state), folder / "data/models");
    set([](Settings& s) { s.modelsDir = "not/there"; });
    EXPECT_EQ(models_dir(state), fs::path("not/there"));
}

TEST_F(LocationsFixture, KnowledgeDirCandidatesInOrder) {
    ScopedEnv noInfra("INFRA_DATA", std::nullopt);
    EXPECT_EQ(knowledge_dir(state), std::nullopt);

    const fs::path infra = knowledge(folder / "infra");
    ScopedEnv infraData("INFRA_DATA", infra.string());
    EXPECT_EQ(knowledge_dir(state), infra);

    const fs::path local = knowledge(folder / "data/knowledge");
    EXPECT_EQ(knowledge_dir(state), local);

    // A downloaded item missing one sidecar is passed over even though infra.sqlite is there.
    verified_item(false);
    EXPECT_EQ(knowledge_dir(state), local);
    verified_item(true);
    EXPECT_EQ(knowledge_dir(state), folder / "data/models/kb-folder");

    // A chosen folder without infra.sqlite, or with a folder of that name, does not count.
    set([&](Settings& s) { s.knowledgeDir = (folder / "empty").string(); });
    EXPECT_EQ(knowledge_dir(state), folder / "data/models/kb-folder");
    set([&](Settings& s) { s.knowledgeDir = knowledge(folder / "dir", true).string(); });
    EXPECT_EQ(knowledge_dir(state), folder / "data/models/kb-folder");
    const fs::path chosen = knowledge(folder / "chosen");
    set([&](Settings& s) { s.knowledgeDir = chosen.string(); });
    EXPECT_EQ(knowledge_dir(state), chosen);
}

TEST_F(LocationsFixture, FindLlamaServer) {
    ScopedEnv path("PATH", (folder / "bin1").string() + ":relative:" + (folder / "bin2").string());
    ScopedEnv missing("LLAMA_SERVER", (folder / "missing").string());
    EXPECT_EQ(find_llama_server(state), std::nullopt);

    // A folder named llama-server on PATH is not the program, nor is a file it cannot run (found
    // once, it failed only at its start); a runnable file is.
    fs::create_directories(folder / "bin1/llama-server");
    write_text(folder / "bin2/llama-server", "");
    EXPECT_EQ(find_llama_server(state), std::nullopt);
    fs::permissions(folder / "bin2/llama-server", fs::perms::owner_all);
    EXPECT_EQ(find_llama_server(state), folder / "bin2/llama-server");

    write_text(folder / "data/runtime/llama-server", "");
    EXPECT_EQ(find_llama_server(state), folder / "data/runtime/llama-server");

    state.resource_dir = folder / "res";
    write_text(folder / "res/llama/llama-server", "");
    EXPECT_EQ(find_llama_server(state), folder / "res/llama/llama-server");

    fs::create_directories(folder / "named");
    ScopedEnv named("LLAMA_SERVER", (folder / "named").string());  // any kind of entry
    EXPECT_EQ(find_llama_server(state), folder / "named");

    // A name that is not UTF-8 is still a path, and the Core, started with this environment, runs
    // it: the shell once passed over it and told the page no llama-server was found.
    const fs::path odd = folder / "llama-\xFF";
    write_text(odd, "");
    ScopedEnv oddNamed("LLAMA_SERVER", odd.string());
    EXPECT_EQ(find_llama_server(state), odd);
}

TEST_F(LocationsFixture, FindCoreExe) {
    {
        ScopedEnv named("KOVARI_PC", (folder / "missing-file").string());
        EXPECT_EQ(find_core_exe(), folder / "missing-file");  // taken untested
    }
    ScopedEnv unset("KOVARI_PC", std::nullopt);
    // The test program's folder holds no kovari-pc.
    EXPECT_EQ(find_core_exe(), std::nullopt);
}

// Guards the package that did not know it was installed: the build looked for itself in
// /usr/local/lib/kovari (its configured prefix) while the package installs to /usr/lib/kovari.
TEST(ProgramFolder, AnyPrefixesLibKovariIsInstalled) {
    struct Case {
        fs::path folder;
        bool installed;
    };
    const std::vector<Case> cases = {
        {"/usr/lib/kovari", true},
        {"/usr/local/lib/kovari", true},
        {"/opt/tools/lib/kovari", true},
        {"/usr/lib/kovari/", true},
        {"/work/kovari/build/src/app", false},
        {"/usr/lib/kovari-old", false},
        {"/usr/lib", false},
        {"/lib/kovari", true},
        {"lib/kovari", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_program_folder(c.folder), c.installed) << c.folder;
    // Tests run from the build folder.
    EXPECT_FALSE(runs_installed());
}

}  // namespace
}  // namespace kovari::shell
