// Whole download runs against the local HTTPS test server: retries, verification, events, cancel.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "CatalogTestSupport.hpp"
#include "System/Testing/DownloadTestServer.hpp"
#include "lib/AppState.hpp"
#include "lib/ModelCommands.hpp"
#include "models/Digest.hpp"
#include "models/DownloadTask.hpp"
#include "models/ModelStatus.hpp"

namespace kovari::shell {
namespace {

using kovari::testing::DownloadTestServer;
using kovari::testing::TestRequest;
using kovari::testing::TestResponse;
using testing::write_file;

// Each test gets its own server, models folder and two-item catalog. run() calls download_items
// directly and collects its events, while the hooks onSleep and onEvent let a test step in at a
// chosen moment.
class DownloadTaskTest : public ::testing::Test {
protected:
    // The server's handlers read this fixture's members: stop them before the members go.
    ~DownloadTaskTest() override { server.stop(); }

    // The members' initializers have filled light and kb before this body runs, so file() hashes
    // the real bytes.
    DownloadTaskTest() {
        // The base ends in two slashes while url() registers paths with one, so the runs also
        // cover joining a base that has trailing slashes.
        catalog.base = server.base() + "/models//";
        catalog.items = {
            testing::test_item("light", {file("light.gguf", light)}),
            testing::test_item("knowledge",
                               {file("infra.sqlite", kb[0]), file("vectors.npy", kb[1]),
                                file("NOTICE.txt", kb[2])}),
        };
        options.testCaFile = server.caFile();
        // Records the length of each pause and returns at once, so back-offs cost no real time.
        // The stop token is ignored; a test that cancels during a pause does it through onSleep.
        options.sleep = [this](std::chrono::seconds s, std::stop_token) {
            sleeps.push_back(s.count());
            if (onSleep) onSleep();
        };
        serveAll();
    }

    // Size and digest come from the same bytes the server sends, so a download verifies unless a
    // test changes one side.
    static ModelFile file(const std::string& name, const std::string& bytes) {
        return ModelFile{name, bytes.size(), kovari::testing::sha256Hex(bytes)};
    }
    // Must give the same path the download asks for, or the handlers registered under it are not
    // reached.
    std::string url(const Item& item, std::size_t index) const {
        return "/models/" + item.folder + "/" + item.revision + "/" + item.files[index].name;
    }
    std::filesystem::path finalPath(const Item& item, std::size_t index) const {
        return model_file_path(models.path(), item.folder, item.files[index].name);
    }
    // The handlers read light and kb when a request comes in. A test that needs other behaviour
    // registers its own handler for the same path afterwards.
    void serveAll() {
        server.on(url(catalog.items[0], 0), [this](const TestRequest& q, TestResponse& r) {
            kovari::testing::serveContent(q, r, light);
        });
        for (std::size_t i = 0; i < 3; ++i) {
            server.on(url(catalog.items[1], i), [this, i](const TestRequest& q, TestResponse& r) {
                kovari::testing::serveContent(q, r, kb[i]);
            });
        }
    }

    std::vector<Progress> run(const std::vector<std::string>& ids) {
        std::stop_source cancel;
        return runWith(ids, cancel);
    }
    std::vector<Progress> runWith(const std::vector<std::string>& ids, std::stop_source& cancel) {
        std::vector<Progress> events;
        activeCancel = &cancel;
        // The calls return only when the run is over, so the local event list is complete when it
        // is handed back.
        download_items(
            catalog, models.path(), ids, cancel,
            [&](const Progress& p) {
                // The event is stored before the hook runs, so a test that cancels from onEvent
                // still finds the event that triggered it.
                events.push_back(p);
                if (onEvent) onEvent(p, cancel);
            },
            options);
        EXPECT_TRUE(cancel.stop_requested()) << "a run requests its stop when it ends";
        return events;
    }
    // Leaves out "downloading" events, whose number depends on timing, so that the remaining
    // sequence can be compared exactly.
    static std::vector<std::string> states(const std::vector<Progress>& events) {
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (e.state != "downloading") out.push_back(e.id + ":" + e.state);
        }
        return out;
    }

    DownloadTestServer server;
    testing::TempFolder models;
    // The length is odd, so with any even block size the last block is a partial one.
    std::string light = kovari::testing::testBytes(2 * 1024 * 1024 + 17, 21);
    std::string kb[3] = {kovari::testing::testBytes(70000, 22),
                         kovari::testing::testBytes(50000, 23), "notice\n"};
    Catalog catalog;
    DownloadOptions options;
    std::vector<long> sleeps;
    std::function<void()> onSleep;
    std::stop_source* activeCancel = nullptr;  // the cancel of the run in progress
    std::function<void(const Progress&, std::stop_source&)> onEvent;
};

TEST_F(DownloadTaskTest, DownloadsVerifiesRenamesAndWritesTheSidecar) {
    auto events = run({"light"});
    EXPECT_EQ(states(events), (std::vector<std::string>{"light:checking", "light:done"}));
    EXPECT_EQ(testing::read_file(finalPath(catalog.items[0], 0)), light);
    EXPECT_FALSE(std::filesystem::exists(part_path(finalPath(catalog.items[0], 0))));
    // The sidecar is one line: the digest, a space, the size in bytes and a newline.
    EXPECT_EQ(testing::read_file(sidecar_path(finalPath(catalog.items[0], 0))),
              catalog.items[0].files[0].sha256 + " " + std::to_string(light.size()) + "\n");
    EXPECT_EQ(events.back(),
              (Progress{"light", "done", light.size(), light.size(), 0.0, std::nullopt}));
    // The check comes right before "done" and already reports the full size as received.
    auto checking = events[events.size() - 2];
    EXPECT_EQ(checking.received, light.size());
    // A single request fetches the file; none is spent on asking for its size first.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DownloadTaskTest, ReadyItemsAndUnknownIdsSendOnlyDone) {
    run({"light"});
    std::size_t before = server.requests().size();
    // The unknown id adds nothing to the list, while a ready item named twice is reported as done
    // twice, without any request.
    auto events = run({"nope", "light", "light"});
    EXPECT_EQ(states(events), (std::vector<std::string>{"light:done", "light:done"}));
    EXPECT_EQ(server.requests().size(), before);
    EXPECT_TRUE(run({}).empty());
}

TEST_F(DownloadTaskTest, SeveralFilesCountPerItem) {
    const Item& item = catalog.items[1];
    // The first file is put in place with its sidecar, so it counts as ready. That is why three
    // files give only two "checking" events below.
    write_file(finalPath(item, 0), kb[0]);
    ASSERT_EQ(write_sidecar(finalPath(item, 0), item.files[0]), std::nullopt);
    auto events = run({"knowledge"});
    EXPECT_EQ(states(events), (std::vector<std::string>{"knowledge:checking", "knowledge:checking",
                                                        "knowledge:done"}));
    // 70000 + 50000 + 7 = 120007 bytes for the whole item. Since the first file is ready, the
    // received count starts from its 70000 bytes and never shows less.
    std::uint64_t total = kb[0].size() + kb[1].size() + kb[2].size();
    for (const auto& e : events) {
        EXPECT_EQ(e.total, total);
        EXPECT_GE(e.received, kb[0].size());
    }
    EXPECT_EQ(events[events.size() - 2].received, total);  // the last file's check
    EXPECT_EQ(events.back().received, total);
}

TEST_F(DownloadTaskTest, FivePausesThenSuccessOrTheSixthFailure) {
    // With five failures the sixth request succeeds. With six, that last request fails too and the
    // item ends in an error without a sixth pause.
    for (int failures : {5, 6}) {
        int count = 0;
        sleeps.clear();
        // Without this the second pass would find the file finished by the first and send no
        // request.
        std::filesystem::remove_all(models.path() / catalog.items[0].folder);
        server.on(url(catalog.items[0], 0), [&, failures](const TestRequest& q, TestResponse& r) {
            // The count goes up after the comparison: for failures = 5, requests 0 to 4 get a 503
            // and request 5 gets the file.
            if (count++ < failures) return r.send(503, "busy");
            kovari::testing::serveContent(q, r, light);
        });
        auto events = run({"light"});
        // The pauses double from 2 s and are the same in both passes; slept for real they would
        // take 62 s each time.
        EXPECT_EQ(sleeps, (std::vector<long>{2, 4, 8, 16, 32}));
        // Each pause is announced with its count and the reason (the card only said it was
        // waiting its turn).
        std::vector<Progress> retrying;
        for (const Progress& e : events) {
            if (e.state == "retrying") retrying.push_back(e);
        }
        ASSERT_EQ(retrying.size(), 5u);
        // Index 1 is the second pause, hence 2/5 in the text. The received count stays 0 because
        // the body of the 503 is not file content.
        EXPECT_EQ(retrying[1], (Progress{"light", "retrying", 0, light.size(), 0.0,
                                         "다시 받아 보는 중이에요(2/5번째). 방금은 서버에 오류가 "
                                         "났어요(503)."}));
        if (failures == 5) {
            EXPECT_EQ(events.back().state, "done");
        } else {
            // Guards "다섯 번 다시 받아도 끊겼어요: ..." said of a server that was never reached.
            EXPECT_EQ(events.back(),
                      (Progress{"light", "error", 0, light.size(), 0.0,
                                "서버에 오류가 났어요(503). 다섯 번 다시 해 봤어요."}));
        }
    }
}

TEST_F(DownloadTaskTest, ForbiddenIsNeverRepeatedAndLaterItemsWait) {
    server.on(url(catalog.items[0], 0),
              [](const TestRequest&, TestResponse& r) { r.send(403, ""); });
    auto events = run({"light", "knowledge"});
    // A 403 gives one error event with no "retrying" before it, and it ends the whole run, not
    // just this item.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].state, "error");
    // This counts UTF-8 bytes, three for each Korean syllable, so any rewording of the message is
    // likely to change it.
    EXPECT_EQ(events[0].message->size(), 189u);
    EXPECT_EQ(server.requests().size(), 1u);
    // The second item's folder was not even created, which shows that its turn never came.
    EXPECT_FALSE(std::filesystem::exists(finalPath(catalog.items[1], 0).parent_path()));
}

TEST_F(DownloadTaskTest, ShortBodyResumesWithARangeAfterTwoSeconds) {
    int count = 0;
    server.on(url(catalog.items[0], 0), [&](const TestRequest& q, TestResponse& r) {
        // Only the first answer is cut off after 1000 bytes; the next one is served in full.
        kovari::testing::serveContent(
            q, r, light, false, count++ == 0 ? std::optional<std::size_t>(1000) : std::nullopt);
    });
    EXPECT_EQ(run({"light"}).back().state, "done");
    EXPECT_EQ(sleeps, (std::vector<long>{2}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Bytes 0 to 999 are on disk, so the first one still needed is at offset 1000.
    EXPECT_EQ(requests[1].header("range"), "bytes=1000-");
}

TEST_F(DownloadTaskTest, CompletePartIsCheckedWithoutARequest) {
    // The .part already has the catalog's size, so nothing is left to fetch and the run goes
    // straight to the digest.
    write_file(part_path(finalPath(catalog.items[0], 0)), light);
    EXPECT_EQ(states(run({"light"})), (std::vector<std::string>{"light:checking", "light:done"}));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTaskTest, OverlongPartIsDeletedAndFetchedFromZero) {
    // Five bytes too many: such a file cannot be resumed, so it is dropped.
    write_file(part_path(finalPath(catalog.items[0], 0)), light + "extra");
    EXPECT_EQ(run({"light"}).back().state, "done");
    ASSERT_EQ(server.requests().size(), 1u);
    // An empty value here means that the request carried no Range header, so the file was asked
    // for from its first byte.
    EXPECT_EQ(server.requests()[0].header("range"), "");
}

// An over-long .part that cannot be removed must fail the file instead of spinning forever.
TEST_F(DownloadTaskTest, UndeletableOverlongPartFailsTheFile) {
    // Index 2 is the last file of the item, so the two before it are downloaded normally first.
    auto part = part_path(finalPath(catalog.items[1], 2));
    write_file(part / "inside", "x");  // a folder (larger than the 7-byte file) cannot be unlinked
    auto events = run({"knowledge"});
    EXPECT_EQ(events.back().state, "error");
    // Error 21 is EISDIR, which Linux gives when unlink is called on a folder; the expected text
    // is tied to that platform.
    EXPECT_EQ(events.back().message,
              "받다 만 파일을 지우지 못했어요: 그 자리에 폴더가 있어요 (Is a directory (os error "
              "21))");
}

TEST_F(DownloadTaskTest, RangeNotSatisfiableOnAShortPartFailsTheDigest) {
    auto part = part_path(finalPath(catalog.items[0], 0));
    write_file(part, light.substr(0, 100));
    // A 416 is taken to mean that there is nothing more to fetch. The run goes on to the check,
    // where the 100 bytes fail the digest.
    server.on(url(catalog.items[0], 0),
              [](const TestRequest&, TestResponse& r) { r.send(416, ""); });
    auto events = run({"light"});
    EXPECT_EQ(states(events), (std::vector<std::string>{"light:checking", "light:error"}));
    EXPECT_EQ(events.back().message, "받은 파일이 원본과 달라요(sha256 불일치). 다시 받아 주세요.");
    // The bad .part is removed; if it stayed, the next run would resume from the same wrong bytes.
    EXPECT_FALSE(std::filesystem::exists(part));
}

// Guards the seal: a .part changed on disk while it downloads must not be renamed and given a
// sidecar naming the catalog's digest over other bytes.
TEST_F(DownloadTaskTest, APartChangedOnDiskDuringTheDownloadIsRefused) {
    const auto part = part_path(finalPath(catalog.items[0], 0));
    const std::size_t half = light.size() / 2;
    server.on(url(catalog.items[0], 0), [&](const TestRequest&, TestResponse& r) {
        // The full length is announced up front, so after the first half the client keeps waiting
        // for the rest while the file is changed.
        r.head(200, {{"Content-Length", std::to_string(light.size())}});
        if (!r.write(light.substr(0, half))) return;
        // Once the first half is on disk, another program overwrites four bytes of it.
        const auto on_disk = [&] {
            std::error_code missing;
            const auto size = std::filesystem::file_size(part, missing);
            return !missing && size >= half;
        };
        // Waits at most 2000 x 5 ms = 10 s, so a download that never writes its half cannot hang
        // the handler.
        for (int i = 0; i < 2000 && !on_disk(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Opened without O_CREAT, so this fails if the .part is not there instead of making a new
        // file.
        const int fd = ::open(part.c_str(), O_WRONLY | O_CLOEXEC);
        // A failed ASSERT inside this lambda leaves only the handler, not the test body.
        ASSERT_GE(fd, 0);
        // Four bytes at offset 10 are replaced in place. The length stays right and the bytes sent
        // are correct, so only a digest that covers what is on disk can notice the change.
        ASSERT_EQ(::pwrite(fd, "XXXX", 4, 10), 4);
        ::close(fd);
        r.write(light.substr(half));
    });
    auto events = run({"light"});
    EXPECT_EQ(states(events), (std::vector<std::string>{"light:checking", "light:error"}));
    EXPECT_EQ(events.back().message, "받은 파일이 원본과 달라요(sha256 불일치). 다시 받아 주세요.");
    // Neither the final file nor its sidecar may exist after a failed check, since together they
    // would mark the item as ready.
    EXPECT_FALSE(std::filesystem::exists(finalPath(catalog.items[0], 0)));
    EXPECT_FALSE(std::filesystem::exists(sidecar_path(finalPath(catalog.items[0], 0))));
}

// A FIFO in the .part's place fails the file instead of hanging the download in open.
TEST_F(DownloadTaskTest, AFifoInThePartsPlaceFailsTheFile) {
    const auto part = part_path(finalPath(catalog.items[0], 0));
    // No run has made the item's folder yet, and mkfifo does not create missing parents.
    std::filesystem::create_directories(part.parent_path());
    ASSERT_EQ(::mkfifo(part.c_str(), 0644), 0);
    auto events = run({"light"});
    EXPECT_EQ(events.back().state, "error");
    // rfind with position 0 tests for a prefix; the system's own reason after it is left open.
    EXPECT_EQ(events.back().message->rfind("받을 파일을 열지 못했어요: ", 0), 0u)
        << *events.back().message;
}

TEST_F(DownloadTaskTest, CancelDuringABackOffKeepsThePart) {
    server.on(url(catalog.items[0], 0), [&](const TestRequest& q, TestResponse& r) {
        // Each answer breaks off after 1000 bytes, so the first attempt ends in a pause.
        kovari::testing::serveContent(q, r, light, false, 1000);
    });
    // The stop is requested from inside the replaced sleep, which places it exactly in the first
    // back-off.
    onSleep = [this] { activeCancel->request_stop(); };
    auto events = run({"light"});
    EXPECT_EQ(states(events), (std::vector<std::string>{"light:retrying", "light:cancelled"}));
    EXPECT_EQ(events.front(), (Progress{"light", "retrying", 1000, light.size(), 0.0,
                                        "다시 받아 보는 중이에요(1/5번째). 방금은 받는 도중에 "
                                        "연결이 끊겼어요."}));
    // The cancelled event reports 0 bytes received although 1000 stay on disk for a later resume.
    EXPECT_EQ(events.back(), (Progress{"light", "cancelled", 0, light.size(), 0.0, std::nullopt}));
    EXPECT_EQ(testing::read_file(part_path(finalPath(catalog.items[0], 0))).size(), 1000u);
}

TEST_F(DownloadTaskTest, CancelDuringTheDigestKeepsThePartForTheNextRun) {
    write_file(part_path(finalPath(catalog.items[0], 0)), light);
    onEvent = [](const Progress& p, std::stop_source& cancel) {
        // Requested from within the "checking" event, the stop is already set when the callback
        // returns, so the digest must give up rather than finish.
        if (p.state == "checking") cancel.request_stop();
    };
    EXPECT_EQ(states(run({"light"})),
              (std::vector<std::string>{"light:checking", "light:cancelled"}));
    EXPECT_TRUE(std::filesystem::exists(part_path(finalPath(catalog.items[0], 0))));
    // With the hook still in place the second run would cancel itself at the same point.
    onEvent = nullptr;
    EXPECT_EQ(states(run({"light"})), (std::vector<std::string>{"light:checking", "light:done"}));
    // Both runs worked from the .part alone, so the server was never asked.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTaskTest, FolderThatCannotBeMadeFailsTheItem) {
    // The name has to be the folder of the "light" item; only then does a plain file block the
    // creation of that folder.
    write_file(models / "light-folder", "a file where the folder goes");
    auto events = run({"light"});
    EXPECT_EQ(events.back().message,
              "받을 폴더를 만들지 못했어요: 경로 중간에 폴더가 아닌 것이 "
              "있어요 (Not a directory (os error 20))");
}

// A build with placeholder catalog values must not fetch what it cannot check.
TEST_F(DownloadTaskTest, PlaceholderDigestFailsBeforeAnyRequest) {
    // Anything that is not a real digest will do here: the run must stop on it before it contacts
    // the server.
    catalog.items[0].files[0].sha256 = "PLACEHOLDER";
    auto events = run({"light"});
    EXPECT_EQ(events.back().state, "error");
    EXPECT_NE(events.back().message->find("정식 빌드"), std::string::npos);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTaskTest, EnvironmentBaseIsReadPerRun) {
    // Names under .invalid never resolve, so reaching "done" shows that the environment variable
    // took the place of the catalog's base.
    catalog.base = "https://unused.invalid/models";
    testing::ScopedEnv env("KOVARI_MODEL_BASE", server.base() + "/models/");
    EXPECT_EQ(run({"light"}).back().state, "done");
}

// Collects the events of a download started by the command. That run works in the background, so
// emit() and snapshot() share a mutex.
class DownloadEventLog : public EventSink {
public:
    void emit(std::string_view name, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(name, payload);
    }
    // Returns a copy, so a test can go through the events while more are still arriving.
    std::vector<std::pair<std::string, nlohmann::json>> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::json>> events;
};

TEST_F(DownloadTaskTest, CommandRefusesASecondRunAndAcceptsOneAfterCancel) {
    AppState state;
    testing::TempFolder data;
    state.data_dir = data.path();
    state.catalog = catalog;
    state.settings.lock_anyway()->modelsDir = models.path().string();
    auto sink = std::make_shared<DownloadEventLog>();
    // Holds the server's answer back, so the first run is certain to be still active when the
    // second call comes.
    std::atomic<bool> release{false};
    server.on(url(catalog.items[0], 0), [&](const TestRequest& q, TestResponse& r) {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kovari::testing::serveContent(q, r, light);
    });

    EXPECT_EQ(download_models(state, sink, {"light"}, options), std::nullopt);
    EXPECT_EQ(download_models(state, sink, {"light"}, options), "이미 받고 있어요.");
    // Once a cancel is requested, a new run is accepted without waiting for the old one to end.
    cancel_active_download(state);
    cancel_active_download(state);  // twice: still fine
    EXPECT_EQ(download_models(state, sink, {"light"}, options), std::nullopt);
    // The handler loops until this is set, so it has to come before the downloads are stopped and
    // waited for.
    release = true;
    ASSERT_TRUE(stop_downloads(state, std::chrono::seconds(10)));
    // The first run ends cancelled; the second one waited for it, then was stopped at exit.
    auto events = sink->snapshot();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().first, "download");
    // No byte was sent before the cancel, so the first event is the cancelled state itself.
    EXPECT_EQ(events.front().second["state"], "cancelled");
}

TEST_F(DownloadTaskTest, CommandLeavesOutReadyItems) {
    // Makes "light" ready through a direct run, before the command is called on the same folder.
    run({"light"});
    std::size_t before = server.requests().size();
    AppState state;
    testing::TempFolder data;
    state.data_dir = data.path();
    state.catalog = catalog;
    state.settings.lock_anyway()->modelsDir = models.path().string();
    auto sink = std::make_shared<DownloadEventLog>();
    EXPECT_EQ(download_models(state, sink, {"light", "knowledge"}, options), std::nullopt);
    // The run ends on its own (the bound only catches a hang); stopping it earlier could cancel
    // the last file's check.
    const auto ended = [&] {
        for (const auto& [name, payload] : sink->snapshot()) {
            if (payload["state"] != "downloading" && payload["state"] != "checking") return true;
        }
        return false;
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(stop_downloads(state, std::chrono::seconds(10)));
    std::vector<std::string> seen;
    for (const auto& [name, payload] : sink->snapshot()) {
        if (payload["state"] != "downloading")
            seen.push_back(payload["id"].get<std::string>() + ":" +
                           payload["state"].get<std::string>());
    }
    // There is no "light:done" here: the command drops ready items, while download_items called
    // directly reports them.
    EXPECT_EQ(seen, (std::vector<std::string>{"knowledge:checking", "knowledge:checking",
                                              "knowledge:checking", "knowledge:done"}));
    // One request for each of the three knowledge files and none for "light".
    EXPECT_EQ(server.requests().size(), before + 3);
}

}  // namespace
}  // namespace kovari::shell
