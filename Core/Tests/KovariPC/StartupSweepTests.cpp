// The Core's temporary roots and the start-up sweep: nothing is left behind when the shared root
// is taken, what a killed Core left goes at a later start, a live Core's folders never, and the
// sweep waits until "hello" is out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "CoreRun.hpp"
#include "KovariPC/Serve.hpp"
#include "KovariPC/ServeOutput.hpp"
#include "Support/Processes.hpp"

namespace kovari {
namespace {

namespace fs = std::filesystem;
using testing::CoreProcess;

// Sets an environment variable (or removes it) for the test's life; the Cores started inherit it.
class SweepTestVariable {
public:
    SweepTestVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~SweepTestVariable() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// Waits until `done` holds, far past what a loaded machine needs; whether it came to hold.
template <class Done>
bool untilTrue(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + testing::processHangBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool hasHello(const std::string& out) {
    return out.find("\"ev\":\"hello\"") != std::string::npos;
}

// A temporary folder (TMPDIR) in which the shared private root /tmp/kovari-<uid> is taken by a
// link, and no XDG_RUNTIME_DIR: every Core must make a root of its own.
class TakenSharedRoot : public ::testing::Test {
protected:
    TakenSharedRoot() {
        fs::create_directory(temp / "elsewhere");
        fs::create_directory_symlink(temp / "elsewhere", temp / shared);
    }
    ~TakenSharedRoot() override {
        std::error_code ignored;
        fs::remove_all(temp, ignored);
    }

    static fs::path makeTemp() {
        std::string pattern = (fs::temp_directory_path() / "kovari-taken-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        return pattern;
    }
    // The folders in the temporary folder that the test did not put there.
    std::vector<fs::path> made() const {
        std::vector<fs::path> found;
        std::error_code error;
        for (fs::directory_iterator it(temp, error), end; !error && it != end; it.increment(error))
            if (it->path().filename() != shared && it->path().filename() != "elsewhere")
                found.push_back(it->path());
        std::sort(found.begin(), found.end());
        return found;
    }
    // A Core serving until its input ends, once it has said hello and made its root (its
    // start-up sweep makes it), which goes to `root`.
    std::unique_ptr<CoreProcess> startServing(fs::path& root) {
        const std::vector<fs::path> before = made();
        auto core = std::make_unique<CoreProcess>(std::vector<std::string>{"serve"});
        EXPECT_TRUE(hasHello(core->readUntil(hasHello))) << core->err();
        EXPECT_TRUE(untilTrue([&] {
            for (const fs::path& folder : made())
                if (std::find(before.begin(), before.end(), folder) == before.end()) root = folder;
            return !root.empty();
        }));
        return core;
    }

    const fs::path temp = makeTemp();
    const std::string shared = "kovari-" + std::to_string(::geteuid());
    SweepTestVariable tmpdir{"TMPDIR", temp.string()};
    SweepTestVariable runtime{"XDG_RUNTIME_DIR", std::nullopt};
};

// Guards the folders left behind when the shared root was taken: every Core start made a new
// /tmp/kovari-XXXXXX that nothing locked, removed or swept (3 starts, 3 folders). A Core's own
// root is removed when it ends.
TEST_F(TakenSharedRoot, ACoresOwnRootGoesWithIt) {
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        fs::path root;
        const auto core = startServing(root);
        EXPECT_TRUE(fs::is_directory(root));
        core->closeInput();
        EXPECT_EQ(core->wait(), 0) << core->err();
        EXPECT_EQ(made(), std::vector<fs::path>());
    }
}

// What a Core killed with kill -9 left (its own root) goes at a later start; the root of a Core
// that still runs never does.
TEST_F(TakenSharedRoot, AKilledCoresRootIsSweptALiveOnesIsNot) {
    fs::path killedRoot, liveRoot, nextRoot;
    startServing(killedRoot)->killHard();
    ASSERT_TRUE(fs::is_directory(killedRoot));
    const auto live = startServing(liveRoot);
    EXPECT_TRUE(untilTrue([&] { return !fs::exists(killedRoot); }));

    // Another Core's sweep of the temporary folder is over once its own root is made (the root
    // is made after it); the live Core's root is still there.
    const auto next = startServing(nextRoot);
    EXPECT_TRUE(fs::is_directory(liveRoot));
    for (CoreProcess* core : {live.get(), next.get()}) {
        core->closeInput();
        EXPECT_EQ(core->wait(), 0) << core->err();
    }
    EXPECT_EQ(made(), std::vector<fs::path>());
}

// Guards the start-up sweep that ran before "hello": 10,000 abandoned folders delayed it by up to a
// minute. The service says hello first and only then starts the sweep.
TEST(StartupSweep, RunsOnlyOnceHelloIsOut) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    auto input = std::make_shared<Channel<std::string>>();
    std::string seenAtSweep;
    Serve::Environment environment{
        Stream<std::string>(input), std::make_shared<ServeOutput>(fds[1]),
        std::make_shared<ServerList>(),
        [](const CommandOptions&, ServerList&, std::stop_token) -> EngineStart {
            throw std::runtime_error("no start in this test");
        },
        [](const std::string& name) {
            return nlohmann::json{{"name", name}};
        }};
    int sweeps = 0;
    environment.afterHello = [&] {
        ++sweeps;
        char buffer[256];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got > 0) seenAtSweep.assign(buffer, static_cast<std::size_t>(got));
    };
    input->finish();
    EXPECT_EQ(Serve::run(std::move(environment)), 0);
    EXPECT_EQ(sweeps, 1);
    EXPECT_EQ(seenAtSweep, "{\"ev\":\"hello\",\"version\":1}\n");
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace kovari
