// Self-update: manifest checks and installs against a local HTTPS server.
#include <archive.h>
#include <archive_entry.h>
#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include "CraftedArchive.hpp"
#include "MinisignSigner.hpp"
#include "ShellTestSupport.hpp"
#include "System/PrivateFolder.hpp"
#include "System/Testing/DownloadTestServer.hpp"
#include "System/Version.hpp"
#include "core/CoreRelay.hpp"
#include "lib/ProgramCheck.hpp"
#include "lib/Updater.hpp"

namespace kovari::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shelltest::ArchiveEntry;
using shelltest::have_minisign;
using shelltest::read_text;
using shelltest::RecordingSink;
using shelltest::ScopedEnv;
using shelltest::Signer;
using shelltest::TempFolder;
using shelltest::write_archive;
using shelltest::write_script;
using shelltest::write_text;

// A program of this machine that answers --version as the release's programs do, with `text`
// after it (never run) so that each is recognisable.
std::string release_program(const std::string& text) {
    return read_text(KOVARI_RELEASE_PROGRAM) + text;
}

// The release program answering --version with `words` verbatim (its trailer, see release-program).
std::string release_program_saying(const std::string& words) {
    char length[5];
    std::snprintf(length, sizeof length, "%04zu", words.size());
    return read_text(KOVARI_RELEASE_PROGRAM) + words + length + "SAYS";
}

// A release server, a program folder to replace, and a Core to see stopped or left running.
struct UpdateFixture : ::testing::Test {
    TempFolder folder;
    kovari::testing::DownloadTestServer server;
    Signer signer;
    UpdaterConfig config;
    std::vector<fs::path> restarts;
    std::shared_ptr<CoreSlot> slot = std::make_shared<CoreSlot>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    ScopedEnv noOverride{"KOVARI_UPDATE_URL", std::nullopt};
    std::string archive;
    const std::vector<std::pair<std::string, std::string>> newPrograms = {
        {"kovari-desktop", release_program("new program")},
        {"kovari-pc", release_program("new core")},
        {"kovari-guard", release_program("new guard")}};

    UpdateFixture() {
        write_text(folder / "app/kovari-desktop", "old program");
        write_text(folder / "app/old-only.txt", "old");
        config.endpoints = {server.base() + "/desktop/{{target}}-{{arch}}/latest.json"};
        config.pubkey = have_minisign() ? signer.pubkey_base64() : "";
        config.running_version = "0.1.1";
        config.install_dir = folder / "app";
        config.ca_file = server.caFile();
        config.restart = [this](const fs::path& program) { restarts.push_back(program); };
        // A real app folder: the window, the Core and the guard, each executable.
        for (const auto& [name, text] : newPrograms) {
            write_text(folder / "release" / name, text);
            fs::permissions(folder / "release" / name, fs::perms(0755));
        }
        EXPECT_EQ(std::system(("tar -czf '" + (folder / "release.tar.gz").string() + "' -C '" +
                               (folder / "release").string() + "' .")
                                  .c_str()),
                  0);
        archive = read_text(folder / "release.tar.gz");
        server.on("/release.tar.gz",
                  [this](const kovari::testing::TestRequest&,
                         kovari::testing::TestResponse& response) { response.send(200, archive); });
    }
    ~UpdateFixture() override {
        server.stop();  // its handlers read this fixture's members
        stop_core(*slot, StopWait{5, std::chrono::milliseconds(20)});
    }

    void offer(const std::string& version, const std::string& signature,
               std::optional<std::string> notes = "고쳤어요") {
        json manifest = {{"version", version},
                         {"url", server.base() + "/release.tar.gz"},
                         {"signature", signature}};
        if (notes) manifest["notes"] = *notes;
        server.on("/desktop/linux-x86_64/latest.json",
                  [text = manifest.dump()](const kovari::testing::TestRequest&,
                                           kovari::testing::TestResponse& response) {
                      response.send(200, text, {{"Content-Type", "application/json"}});
                  });
    }
    void offer_nothing() {
        server.on("/desktop/linux-x86_64/latest.json",
                  [](const kovari::testing::TestRequest&, kovari::testing::TestResponse& response) {
                      response.send(204, "");
                  });
    }
    std::string good_signature(const std::string& version = "0.2.0") {
        return signer.sign(folder / "release.tar.gz", "timestamp:1\tversion:" + version);
    }
    // A running fake Core in the slot.
    void start_core() {
        write_script(folder / "core",
                     "echo '{\"ev\":\"hello\",\"version\":1}'\nwhile read -r l; do :; done\n");
        ScopedEnv core("KOVARI_PC", (folder / "core").string());
        ASSERT_EQ(core_request(slot, sink, json{{"op", "tools"}}, std::nullopt, folder / "logs"),
                  std::nullopt);
    }
    bool core_running() { return (*slot->lock())->core.has_value(); }
    std::variant<nlohmann::ordered_json, std::string> check() { return update_check_task(config); }
    std::optional<std::string> install() {
        std::atomic<bool> installing{false};
        return update_install_task(config, *slot, installing);
    }
    // Offers and installs a signed release whose `program` holds `bytes` in place of the new one.
    std::optional<std::string> install_with(const std::string& program, const std::string& bytes) {
        std::vector<ArchiveEntry> entries;
        for (const auto& [name, text] : newPrograms)
            entries.push_back({name, AE_IFREG, 0755, name == program ? bytes : text});
        write_archive(folder / "release.tar.gz", entries);
        archive = read_text(folder / "release.tar.gz");
        offer("0.2.0", good_signature());
        return install();
    }
};

TEST_F(UpdateFixture, CheckReplies) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    offer_nothing();
    EXPECT_EQ(std::get<0>(check()).dump(),
              R"({"enabled":true,"available":false,"version":null,"notes":null})");
    offer("0.2.0", "sig");
    EXPECT_EQ(std::get<0>(check()).dump(),
              R"({"enabled":true,"available":true,"version":"0.2.0","notes":"고쳤어요"})");
    offer("0.2.0", "sig", std::nullopt);
    EXPECT_EQ(std::get<0>(check()).dump(),
              R"({"enabled":true,"available":true,"version":"0.2.0","notes":null})");
    offer("0.1.0", "sig");
    EXPECT_EQ(std::get<0>(check()).dump(),
              R"({"enabled":true,"available":false,"version":null,"notes":null})");
    server.on("/desktop/linux-x86_64/latest.json",
              [](const kovari::testing::TestRequest&, kovari::testing::TestResponse& response) {
                  response.send(500, "no");
              });
    EXPECT_EQ(std::get<1>(check()),
              "업데이트를 확인하지 못했어요: 업데이트 서버가 요청을 받지 않았어요 (HTTP 500)");
    EXPECT_EQ(server.requests().back().path, "/desktop/linux-x86_64/latest.json");
}

TEST_F(UpdateFixture, AddressOverride) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    offer_nothing();
    for (const char* ignored : {"", "not a url"}) {
        ScopedEnv url("KOVARI_UPDATE_URL", std::string(ignored));
        EXPECT_TRUE(std::holds_alternative<nlohmann::ordered_json>(check())) << ignored;
    }
    start_core();
    ScopedEnv plain("KOVARI_UPDATE_URL", "http://127.0.0.1:9/latest.json");
    EXPECT_EQ(std::get<1>(check()),
              "업데이트 주소는 https여야 해요: http://127.0.0.1:9/latest.json");
    EXPECT_EQ(install(), "업데이트 주소는 https여야 해요: http://127.0.0.1:9/latest.json");
    EXPECT_TRUE(core_running());
    // A server that takes no connection is said as the downloads say it, in Korean, once.
    int closedPort = 0;
    {
        kovari::testing::DownloadTestServer closed;
        closedPort = std::stoi(closed.base().substr(closed.base().rfind(':') + 1));
    }
    ScopedEnv closed("KOVARI_UPDATE_URL",
                     "https://127.0.0.1:" + std::to_string(closedPort) + "/latest.json");
    EXPECT_EQ(std::get<1>(check()), "업데이트를 확인하지 못했어요: 서버가 연결을 받지 않았어요.");
}

TEST_F(UpdateFixture, AProgramFolderThatCannotBeReplacedNeverUpdates) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    config.install_dir = folder / "missing/app";
    EXPECT_EQ(std::get<0>(check()).dump(),
              R"({"enabled":false,"available":false,"version":null,"notes":null})");
}

// A build without a key or without an update address says so (enabled false) rather than
// reporting a missing address as an error.
TEST_F(UpdateFixture, ABuildWithoutKeyOrAddressNeverUpdates) {
    const UpdaterConfig full = config;
    for (const bool keyless : {true, false}) {
        config = full;
        if (keyless)
            config.pubkey = "";
        else
            config.endpoints.clear();
        EXPECT_EQ(std::get<0>(check()).dump(),
                  R"({"enabled":false,"available":false,"version":null,"notes":null})");
        EXPECT_EQ(install(), "업데이트를 설치하지 못했어요: 이 빌드는 자동 업데이트를 쓰지 않아요");
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateFixture, RefusedInstallsLeaveTheProgramAndTheCoreStopped) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    Signer stranger;
    write_text(folder / "other.bin", "other bytes");
    struct Case {
        std::string name;
        std::string signature;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"signature of other bytes", signer.sign(folder / "other.bin", "version:0.2.0"),
         "서명이 받은 파일과 맞지 않아요"},
        {"another key", stranger.sign(folder / "release.tar.gz", "version:0.2.0"),
         "이 프로그램의 키가 아닌 다른 키로 만든 서명이에요"},
        {"comment without the version", signer.sign(folder / "release.tar.gz", "timestamp:1"),
         "서명에 버전 0.2.0이 적혀 있지 않아요"},
        {"comment naming another version", signer.sign(folder / "release.tar.gz", "version:0.3.0"),
         "서명에 버전 0.2.0이 적혀 있지 않아요"},
        {"legacy signature", signer.sign(folder / "release.tar.gz", "version:0.2.0", true),
         "예전 방식(legacy)의 서명이라 받으면서 확인할 수 없어요"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_core();
        offer("0.2.0", c.signature);
        EXPECT_EQ(install(), "업데이트를 설치하지 못했어요: " + c.cause);
        EXPECT_FALSE(core_running());
        EXPECT_EQ(read_text(folder / "app/kovari-desktop"), "old program");
        EXPECT_TRUE(restarts.empty());
    }
}

TEST_F(UpdateFixture, NoReleaseLeavesTheCoreRunning) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    start_core();
    offer_nothing();
    EXPECT_EQ(install(), "새 버전이 없어요.");
    EXPECT_TRUE(core_running());
}

TEST_F(UpdateFixture, AGoodInstallSwapsTheProgramFolderAndRestarts) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    start_core();
    offer("0.2.0", good_signature());
    EXPECT_EQ(install(), std::nullopt);
    EXPECT_FALSE(core_running());
    EXPECT_EQ(read_text(folder / "app/kovari-desktop"), release_program("new program"));
    EXPECT_EQ(read_text(folder / "app/kovari-pc"), release_program("new core"));
    EXPECT_EQ(read_text(folder / "app/kovari-guard"), release_program("new guard"));
    EXPECT_FALSE(fs::exists(folder / "app/old-only.txt"));
    EXPECT_EQ(restarts, std::vector<fs::path>{folder / "app/kovari-desktop"});
    // Nothing is left beside the program folder.
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        if (entry.path().filename().string().rfind("app.update-", 0) == 0)
            left.push_back(entry.path());
    }
    EXPECT_TRUE(left.empty());
}

// Guards the install against what a signed archive must still never bring in: links (to /etc, a
// kovari-desktop that is /bin/sh), paths outside the program folder, devices. The old program
// stays.
TEST_F(UpdateFixture, ArchivesWithLinksOrOutsidePathsAreRefused) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    const ArchiveEntry program{"kovari-desktop", AE_IFREG, 0755, release_program("new program")};
    const ArchiveEntry core{"kovari-pc", AE_IFREG, 0755, release_program("new core")};
    const ArchiveEntry guard{"kovari-guard", AE_IFREG, 0755, release_program("new guard")};
    const std::string notPlain = "업데이트 파일에 파일도 폴더도 아닌 항목이 있어요: ";
    const std::string outside = "업데이트 파일에 폴더 밖을 가리키는 경로가 있어요: ";
    struct Case {
        std::string name;
        std::vector<ArchiveEntry> entries;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"link to /etc",
         {program, core, guard, {"etc", AE_IFLNK, 0777, "", "/etc"}},
         notPlain + "etc"},
        {"program is /bin/sh",
         {{"kovari-desktop", AE_IFLNK, 0777, "", "/bin/sh"}, core, guard},
         notPlain + "kovari-desktop"},
        {"hard link",
         {program, core, guard, {"sh", AE_IFREG, 0755, "", "kovari-desktop", true}},
         notPlain + "sh"},
        {"fifo", {program, core, guard, {"pipe", AE_IFIFO, 0644}}, notPlain + "pipe"},
        {"parent folder",
         {program, core, guard, {"../escaped", AE_IFREG, 0644, "x"}},
         outside + "../escaped"},
        {"inner parent",
         {program, core, guard, {"a/../../escaped", AE_IFREG, 0644, "x"}},
         outside + "a/../../escaped"},
        {"absolute",
         {program, core, guard, {(folder / "escaped").string(), AE_IFREG, 0644, "x"}},
         outside + (folder / "escaped").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_archive(folder / "release.tar.gz", c.entries);
        archive = read_text(folder / "release.tar.gz");
        offer("0.2.0", good_signature());
        EXPECT_EQ(install(), "업데이트를 설치하지 못했어요: " + c.cause);
        EXPECT_EQ(read_text(folder / "app/kovari-desktop"), "old program");
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "escaped")));
        EXPECT_TRUE(restarts.empty());
    }
}

// Guards the update that carried no guard program: the updated app could start neither the Core nor
// any tool. Each program of the app folder must come, as a plain executable file; else the old
// program stays.
TEST_F(UpdateFixture, ArchivesWithoutEveryProgramAreRefused) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    const std::vector<std::string> programs = {"kovari-desktop", "kovari-pc", "kovari-guard"};
    struct Case {
        std::string program;
        std::optional<unsigned> mode;  // none: left out of the archive
        std::string type;              // "folder" puts a folder of that name in its place
    };
    const std::vector<Case> cases = {
        {"kovari-desktop", std::nullopt, ""},
        {"kovari-pc", std::nullopt, ""},
        {"kovari-guard", std::nullopt, ""},
        {"kovari-desktop", 0644u, ""},
        {"kovari-pc", 0644u, ""},
        {"kovari-guard", 0644u, ""},
        {"kovari-guard", 0755u, "folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " " + (c.mode ? std::to_string(*c.mode) : "absent") + c.type);
        start_core();
        std::vector<ArchiveEntry> entries;
        for (const auto& name : programs) {
            if (name != c.program) {
                entries.push_back({name, AE_IFREG, 0755, release_program("new " + name)});
            } else if (c.mode && c.type == "folder") {
                entries.push_back({name + "/", AE_IFDIR, *c.mode});
            } else if (c.mode) {
                entries.push_back({name, AE_IFREG, *c.mode, release_program("new " + name)});
            }
        }
        write_archive(folder / "release.tar.gz", entries);
        archive = read_text(folder / "release.tar.gz");
        offer("0.2.0", good_signature());
        EXPECT_EQ(install(), "업데이트를 설치하지 못했어요: 업데이트 파일에 실행할 수 있는 " +
                                 c.program + " 프로그램이 없어요");
        EXPECT_FALSE(core_running());
        EXPECT_EQ(read_text(folder / "app/kovari-desktop"), "old program");
        EXPECT_TRUE(fs::exists(folder / "app/old-only.txt"));
        EXPECT_TRUE(restarts.empty());
    }
}

// Guards the update whose kovari-guard was an empty executable file: it passed as present and
// executable, and the installed app could start no Core and no tool. Each program must be one this
// machine runs; else the old program stays and the user is told which and why.
TEST_F(UpdateFixture, ArchivesWhoseProgramsThisMachineCannotRunAreRefused) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    std::string foreign = release_program("new");
    foreign[EI_CLASS] = foreign[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
    struct Case {
        std::string program;
        std::string bytes;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"kovari-guard", "", "빈 파일이에요"},
        {"kovari-pc", "#!/bin/sh\nexec true\n", "실행 파일이 아니에요"},
        {"kovari-desktop", foreign, "이 컴퓨터와 다른 종류의 컴퓨터에서 쓰는 프로그램이에요"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        start_core();
        EXPECT_EQ(install_with(c.program, c.bytes),
                  "업데이트를 설치하지 못했어요: 업데이트 파일에 실행할 수 있는 " + c.program +
                      " 프로그램이 없어요: " + c.cause);
        EXPECT_EQ(read_text(folder / "app/kovari-desktop"), "old program");
        EXPECT_TRUE(fs::exists(folder / "app/old-only.txt"));
        EXPECT_TRUE(restarts.empty());
    }
}

// The release program cut right after its program headers: the header's check passes, the rest
// (code, data, the interpreter's name) is gone.
std::string cut_after_program_headers(const std::string& program) {
    ElfW(Ehdr) header{};
    std::memcpy(&header, program.data(), sizeof header);
    return program.substr(0, header.e_phoff + std::size_t{header.e_phnum} * header.e_phentsize);
}

// The release program with its interpreter renamed to one that no machine has.
std::string without_interpreter(std::string program) {
    ElfW(Ehdr) header{};
    std::memcpy(&header, program.data(), sizeof header);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) entry{};
        std::memcpy(&entry, program.data() + header.e_phoff + i * header.e_phentsize, sizeof entry);
        if (entry.p_type != PT_INTERP) continue;
        const std::string missing = "/missing/ld.so";
        EXPECT_GT(entry.p_filesz, missing.size());
        program.replace(entry.p_offset, entry.p_filesz, entry.p_filesz, '\0');
        program.replace(entry.p_offset, missing.size(), missing);
        return program;
    }
    ADD_FAILURE() << "the release program has no interpreter";
    return program;
}

// Guards the update whose programs passed the header's check and could not run: a program cut
// right after its program headers, one whose interpreter is missing, a shared library, a program
// that is not ours all installed, and the app then ended with SIGSEGV or 127. Each new program is
// now run once (--version) from the unpacked folder before the swap; else the old program stays.
TEST_F(UpdateFixture, ArchivesWhoseProgramsDoNotRunAreRefused) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    const std::string program = read_text(KOVARI_RELEASE_PROGRAM);
    struct Case {
        std::string program;
        std::string bytes;
        std::string cause;  // the start of it
    };
    const std::vector<Case> cases = {
        {"kovari-pc", cut_after_program_headers(program),
         "중간에 잘린 파일이라 실행하지 못했어요 (Input/output error (os error 5))"},
        {"kovari-desktop", without_interpreter(program),
         "이 프로그램을 실행해 줄 로더(인터프리터)가 이 컴퓨터에 없어요 (No such file or directory "
         "(os error 2))"},
        {"kovari-guard", read_text(KOVARI_RELEASE_LIBRARY),
         "실행하자마자 비정상으로 끝났어요 (signal "},
        {"kovari-guard", read_text("/bin/true"),
         "실행해 보니 자기 이름과 버전을 알리지 않았어요 (true (GNU coreutils)"},
        // Guards the update whose guard said another release's version and was installed.
        {"kovari-guard", release_program_saying("kovari-guard 0.0.1\n"),
         "실행해 보니 이 업데이트의 버전(0.2.0)이 아닌 0.0.1 버전이라고 알렸어요"},
        {"kovari-pc", release_program_saying("kovari-pc version 0.2.0\n"),
         "실행해 보니 이름 뒤에 버전을 알아볼 수 없게 적었어요 (kovari-pc version 0.2.0)"},
        {"kovari-desktop", release_program_saying("kovari-desktop 0.2.0\nkovari-desktop 0.0.1\n"),
         "실행해 보니 이름과 버전 한 줄 뒤에 다른 줄도 적었어요 (kovari-desktop 0.0.1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " " + std::to_string(&c - cases.data()));
        start_core();
        const std::string refused =
            "업데이트를 설치하지 못했어요: 업데이트 파일에 실행할 수 있는 " + c.program +
            " 프로그램이 없어요: ";
        const auto failed = install_with(c.program, c.bytes);
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ(failed->substr(0, refused.size() + c.cause.size()), refused + c.cause);
        EXPECT_GT(failed->size(), refused.size()) << "no cause given";
        EXPECT_FALSE(core_running());
        EXPECT_EQ(read_text(folder / "app/kovari-desktop"), "old program");
        EXPECT_TRUE(fs::exists(folder / "app/old-only.txt"));
        EXPECT_TRUE(restarts.empty());
    }
}

// Guards the refusal of a program whose answer lacked only its line end, which said it gave no name
// and version while quoting both: the words are what counts.
TEST_F(UpdateFixture, AVersionLineWithoutItsLineEndIsRead) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    start_core();
    EXPECT_EQ(install_with("kovari-guard", release_program_saying("kovari-guard 0.2.0")),
              std::nullopt);
    EXPECT_EQ(restarts, std::vector<fs::path>{folder / "app/kovari-desktop"});
}

// The programs this build makes answer --version as an update's check asks (the guard's answer
// is its only mode besides guarding).
TEST(UpdateTrialRun, ThisBuildsProgramsAnswerTheirVersion) {
    const std::vector<std::pair<std::string, fs::path>> programs = {
        {"kovari-pc", fs::path(KOVARI_BINARY_DIR) / "Core/KovariPC/kovari-pc"},
        {"kovari-guard", fs::path(KOVARI_BINARY_DIR) / "System/kovari-guard"},
        {"kovari-desktop", fs::path(KOVARI_BINARY_DIR) / "src/app/kovari-desktop"}};
    for (const auto& [name, path] : programs) {
        SCOPED_TRACE(name);
        if (name == "kovari-desktop" && !fs::exists(path)) continue;  // a build without the window
        EXPECT_EQ(trial_run_fault(path, name, sys::kVersion), std::nullopt);
    }
}

// Modes come from the program, not the archive: no set-id or sticky bit, no group or world write.
TEST_F(UpdateFixture, InstalledFilesGetPlainModes) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    write_archive(folder / "release.tar.gz",
                  {{"./", AE_IFDIR, 0755},
                   {"./kovari-desktop", AE_IFREG, 04755, release_program("new program")},
                   {"./kovari-pc", AE_IFREG, 0755, release_program("new core")},
                   {"./kovari-guard", AE_IFREG, 0700, release_program("new guard")},
                   {"./lib/", AE_IFDIR, 03777},
                   {"./lib/open.so", AE_IFREG, 0777, "so"},
                   {"./lib/data.txt", AE_IFREG, 02666, "data"},
                   {"./deep/er/file", AE_IFREG, 0600, "parents made on the way"}});
    archive = read_text(folder / "release.tar.gz");
    offer("0.2.0", good_signature());
    ASSERT_EQ(install(), std::nullopt);
    const auto mode = [&](const char* name) {
        return static_cast<unsigned>(fs::symlink_status(folder / "app" / name).permissions());
    };
    EXPECT_EQ(read_text(folder / "app/kovari-desktop"), release_program("new program"));
    EXPECT_EQ(mode("kovari-desktop"), 0755u);
    EXPECT_EQ(mode("lib"), 0755u);
    EXPECT_EQ(mode("lib/open.so"), 0755u);
    EXPECT_EQ(mode("lib/data.txt"), 0644u);
    EXPECT_EQ(read_text(folder / "app/deep/er/file"), "parents made on the way");
    EXPECT_EQ(restarts.size(), 1u);
}

TEST_F(UpdateFixture, OneInstallAtATime) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    offer("0.2.0", good_signature());
    std::atomic<bool> installing{true};  // another install is under way
    EXPECT_EQ(update_install_task(config, *slot, installing),
              "업데이트를 설치하지 못했어요: 이미 설치하고 있어요");
    EXPECT_TRUE(restarts.empty());
}

// Guards the leftovers of an interrupted install (the app closed while it unpacked): the partial
// program folder beside the real one and the download in the temporary folder are removed at the
// next start, unless a running install holds them.
TEST_F(UpdateFixture, AbandonedInstallFoldersGoAtTheNextStart) {
    ScopedEnv temp("TMPDIR", (folder / "tmp").string());
    fs::create_directories(folder / "tmp");
    const std::vector<fs::path> abandoned = {folder / "app.update-Ab12Cd",
                                             folder / "tmp/kovari-update-Ef34Gh"};
    const std::vector<fs::path> kept = {folder / "app.update-Held01",
                                        folder / "tmp/kovari-update-Held02", folder / "apple",
                                        folder / "tmp/other"};
    const sys::PrivateFolder held1 = sys::PrivateFolder::create(kept[0]);
    const sys::PrivateFolder held2 = sys::PrivateFolder::create(kept[1]);
    ASSERT_TRUE(held1 && held2);
    for (const auto& path : abandoned) write_text(path / "kovari-desktop", "partial");
    for (const auto& path : kept) write_text(path / "file", "x");
    remove_abandoned_updates(config);
    for (const auto& path : abandoned) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path / "file")) << path;
    EXPECT_EQ(read_text(folder / "app/kovari-desktop"), "old program");
}

// An install holds its own folders while it works: a sweep of another instance meanwhile leaves
// them, and the install still succeeds.
TEST_F(UpdateFixture, AnInstallHoldsItsFoldersAgainstASweep) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    ScopedEnv temp("TMPDIR", (folder / "tmp").string());
    fs::create_directories(folder / "tmp");
    std::atomic<int> sweeps{0};
    server.on("/release.tar.gz", [this, &sweeps](const kovari::testing::TestRequest&,
                                                 kovari::testing::TestResponse& response) {
        remove_abandoned_updates(config);  // while the download folder exists and is held
        ++sweeps;
        response.send(200, archive);
    });
    offer("0.2.0", good_signature());
    EXPECT_EQ(install(), std::nullopt);
    EXPECT_EQ(sweeps.load(), 1);
    EXPECT_EQ(read_text(folder / "app/kovari-desktop"), release_program("new program"));
    EXPECT_TRUE(fs::is_empty(folder / "tmp"));
}

}  // namespace
}  // namespace kovari::shell
