#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <set>
#include <thread>

#include "FakeLlamaFixture.hpp"
#include "KovariEngine/LlamaError.hpp"
#include "KovariEngine/LlamaServer.hpp"
#include "KovariKit/Cancel.hpp"

namespace kovari {
namespace {

using nlohmann::json;
using testing::FakeLlama;

LlamaServer::Options chatOptions(const FakeLlama& fake) {
    LlamaServer::Options options;
    options.model = fake.model;
    options.executable = FakeLlama::executable();
    options.contextTokens = 4096;
    return options;
}

int portOf(const std::string& url) {
    return std::stoi(url.substr(url.rfind(':') + 1));
}

bool processGone(int pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The log files of the recorded starts (taken ports included) that exist.
std::set<std::string> logFiles(const FakeLlama& fake) {
    std::set<std::string> out;
    for (const auto& start : fake.allStarts()) {
        const auto& argv = start["argv"];
        for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
            if (argv[i] == "--port" && std::filesystem::exists(LlamaServer::logPath(
                                           std::stoi(argv[i + 1].get<std::string>())))) {
                out.insert(LlamaServer::logPath(std::stoi(argv[i + 1].get<std::string>())));
            }
        }
    }
    return out;
}

TEST(LlamaServer, ArgumentsInTheirExactOrder) {
    struct Case {
        std::optional<int> gpuLayers;
        bool embedding;
        std::vector<std::string> extra;
        std::vector<std::string> tail;  // after the 11 fixed arguments
    };
    const Case cases[] = {
        {std::nullopt, false, {}, {}},
        {0, false, {}, {"-ngl", "0"}},
        {99,
         true,
         {"--x"},
         {"-ngl", "99", "--embedding", "--pooling", "cls", "-b", "8192", "-ub", "8192", "--x"}},
        {std::nullopt, true, {}, {"--embedding", "--pooling", "cls", "-b", "8192", "-ub", "8192"}},
    };
    for (const auto& c : cases) {
        LlamaServer server({"m.gguf", std::nullopt, 20480, c.gpuLayers, c.embedding, c.extra});
        std::vector<std::string> expected{"-m",         "m.gguf", "--host",    "127.0.0.1",
                                          "--port",     "23456",  "-c",        "20480",
                                          "--parallel", "1",      "--no-webui"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(server.arguments(23456), expected);
    }
}

TEST(LlamaServer, FindExecutableLetsTheFirstNonEmptyCandidateDecide) {
    FakeLlama fake;
    const auto bin = fake.folder.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(FakeLlama::executable(), bin / "llama-server");
    const std::string savedPath = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);

    EXPECT_EQ(LlamaServer::findExecutable(std::nullopt), (bin / "llama-server").string());
    EXPECT_EQ(LlamaServer::findExecutable("/nonexistent/llama-server"), std::nullopt);
    setenv("LLAMA_SERVER", "/nonexistent/llama-server", 1);
    EXPECT_EQ(LlamaServer::findExecutable(std::nullopt), std::nullopt);
    EXPECT_EQ(LlamaServer::findExecutable(FakeLlama::executable()), FakeLlama::executable());
    setenv("LLAMA_SERVER", "", 1);
    EXPECT_EQ(LlamaServer::findExecutable(std::nullopt), (bin / "llama-server").string());
    setenv("LLAMA_SERVER", bin.c_str(), 1);  // a folder is not a program
    EXPECT_EQ(LlamaServer::findExecutable(std::nullopt), std::nullopt);

    unsetenv("LLAMA_SERVER");
    setenv("PATH", savedPath.c_str(), 1);
}

TEST(LlamaServer, MissingModelStartsNothing) {
    FakeLlama fake;
    auto options = chatOptions(fake);
    options.model = (fake.folder.path() / "absent.gguf").string();
    LlamaServer server(options);
    try {
        server.start(10);
        FAIL();
    } catch (const LlamaError& error) {
        EXPECT_EQ(error, LlamaError::modelMissing(options.model));
    }
    EXPECT_TRUE(fake.starts().empty());
    EXPECT_TRUE(fake.starts().empty());  // hence no log file either
}

TEST(LlamaServer, WaitsThroughFailedHealthProbes) {
    FakeLlama fake(json{{"startup", json::array({{{"healthFailures", 3}}})}});
    LlamaServer server(chatOptions(fake));
    const auto url = server.start(120);
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:"));
    EXPECT_GE(portOf(url), 20000);
    EXPECT_LE(portOf(url), 60000);
    EXPECT_TRUE(server.isRunning());
    // A port some other program holds makes the server start again on another one, so the starts
    // are counted from here rather than from zero.
    const std::size_t starts = fake.starts().size();
    ASSERT_GE(starts, 1u);
    EXPECT_EQ(server.start(120), url);  // a running server is reused
    ASSERT_EQ(fake.starts().size(), starts);
    EXPECT_EQ(fake.starts().back()["argv"].size(), 11u);
    const int pid = fake.starts().back()["pid"];

    server.stop();
    EXPECT_FALSE(server.isRunning());
    EXPECT_FALSE(server.url());
    EXPECT_TRUE(processGone(pid));
    server.stop();  // idle: nothing to do
    EXPECT_NE(server.start(120), "");
    EXPECT_GT(fake.starts().size(), starts);
    server.stop();
}

// A start that is not ready in time ends its server and says what the server wrote. Guards the
// test that raced the stand-in's first line with one short limit (on a loaded machine the
// stand-in may not run at all within it): each try doubles the limit until a timed-out start
// carries the line, within a bound that only catches a hang.
TEST(LlamaServer, ZeroTimeoutKillsTheChild) {
    FakeLlama fake(json{{"startup", json::array({{{"neverHealthy", true}}})}});
    LlamaServer server(chatOptions(fake));
    EXPECT_THROW(server.start(0), LlamaError);
    constexpr std::string_view firstLine = "fake llama-server: starting";
    std::string payload;
    for (double limit = 0.3; limit < 100 && payload.find(firstLine) == std::string::npos;
         limit *= 2) {
        try {
            server.start(limit);
            ADD_FAILURE() << "a server that is never ready started";
            break;
        } catch (const LlamaError& error) {
            EXPECT_EQ(error.kind(), LlamaError::Kind::startTimeout);
            payload = error.payload();
        }
    }
    EXPECT_NE(payload.find(firstLine), std::string::npos) << payload;
    for (const auto& start : fake.allStarts()) {
        EXPECT_TRUE(processGone(start.value("pid", 0))) << start;
    }
    EXPECT_FALSE(server.url());
}

// Guards the busy-port retry that read the server's log: a server that exits on a taken port is
// retried elsewhere whatever it wrote, five attempts in all.
TEST(LlamaServer, RetriesTakenPortsOnNewPortsFiveTimesAtMost) {
    struct Case {
        json startup;
        std::string said;
    };
    const Case cases[] = {
        {json::object(), "address in use"},                // its own bind fails and it says so
        {{{"exit", "error: exiting"}}, "error: exiting"},  // it exits without a word about the port
    };
    for (const auto& c : cases) {
        FakeLlama fake(json{{"startup", json::array({c.startup})}});
        testing::HeldPorts held(6);
        LlamaServer server(chatOptions(fake));
        server.setPortSource([&, i = 0]() mutable { return held.ports[i++]; });
        try {
            server.start(120);
            ADD_FAILURE();
        } catch (const LlamaError& error) {
            EXPECT_EQ(error.kind(), LlamaError::Kind::exited);
            EXPECT_NE(error.payload().find(c.said), std::string::npos) << error.payload();
        }
        EXPECT_EQ(fake.allStarts().size(), 5u);
        EXPECT_TRUE(fake.starts().empty());  // every port was taken
        EXPECT_EQ(logFiles(fake).size(), 5u);
    }
}

TEST(LlamaServer, SucceedsAfterThreeTakenPorts) {
    FakeLlama fake;
    testing::HeldPorts held(3);
    held.ports.push_back(testing::freeLoopbackPort());
    LlamaServer server(chatOptions(fake));
    server.setPortSource([&, i = 0]() mutable { return held.ports[std::min(i++, 3)]; });
    EXPECT_EQ(portOf(server.start(120)), held.ports[3]);
    EXPECT_EQ(fake.allStarts().size(), 4u);
    EXPECT_EQ(fake.starts().size(), 1u);
    server.stop();
}

TEST(LlamaServer, OtherExitsAreNotRetried) {
    const std::string said[] = {"error: unknown model architecture",
                                "couldn't bind: address in use"};  // yet the port is free
    for (const auto& text : said) {
        FakeLlama fake(json{{"startup", json::array({{{"exit", text}}})}});
        LlamaServer server(chatOptions(fake));
        // Guards the retry seen under load: a drawn port that another program's connection held
        // at the check. This port stays free.
        const testing::ReservedPort free;
        server.setPortSource([&] { return free.port; });
        try {
            server.start(120);
            ADD_FAILURE();
        } catch (const LlamaError& error) {
            EXPECT_EQ(error.kind(), LlamaError::Kind::exited);
            EXPECT_NE(std::string(error.what()).find(text), std::string::npos);
        }
        EXPECT_EQ(fake.starts().size(), 1u);
    }
}

// Guards the damaged model reported as a plain crash when the server's last log lines were lost
// at its exit: the file itself tells. A whole model file keeps the plain message.
TEST(LlamaServer, ASilentExitOnADamagedModelFileSaysSo) {
    struct Case {
        std::string bytes;
        std::string starts;
    };
    const Case cases[] = {
        {"<html>not found</html>",
         "llama-server가 모델 파일을 읽지 못했어요(손상되었거나 GGUF 모델이 아닌 파일): "},
        {testing::emptyGguf(), "llama-server가 멈췄어요: "},
    };
    for (const auto& c : cases) {
        FakeLlama fake(
            json{{"startup", json::array({{{"exit", "warning: no usable GPU found"}}})}});
        testing::writeFile(fake.model, c.bytes);
        LlamaServer server(chatOptions(fake));
        server.setPortSource(
            [free = std::make_shared<testing::ReservedPort>()] { return free->port; });
        try {
            server.start(120);
            ADD_FAILURE();
        } catch (const LlamaError& error) {
            const std::string message = error.what();
            EXPECT_TRUE(message.starts_with(c.starts)) << message;
            EXPECT_TRUE(message.find("warning: no usable GPU found") != std::string::npos)
                << message;
            EXPECT_TRUE(error.serverDown());
        }
    }
}

// Guards the logs that piled up, one per start: old ones beyond the newest few go, recent ones
// stay.
TEST(LlamaServer, PruningKeepsTheNewestAndRecentLogs) {
    namespace fs = std::filesystem;
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    std::vector<std::string> oldLogs;
    for (int i = 0; i < 15; ++i) {
        // Names no port can have, so no server of another test owns them.
        oldLogs.push_back(LlamaServer::logPath(900000 + i));
        testing::writeFile(oldLogs.back(), "old");
        fs::last_write_time(oldLogs.back(), old + std::chrono::seconds(i));
    }
    const auto recent = LlamaServer::logPath(900100);
    testing::writeFile(recent, "recent");
    LlamaServer::pruneLogs();
    const auto left = std::count_if(oldLogs.begin(), oldLogs.end(),
                                    [](const std::string& log) { return fs::exists(log); });
    EXPECT_LE(left, static_cast<long>(LlamaServer::keptLogs) - 1);
    EXPECT_FALSE(fs::exists(oldLogs.front()));  // the oldest goes first
    EXPECT_TRUE(fs::exists(recent));
    for (const auto& log : oldLogs) {
        fs::remove(log);
    }
    fs::remove(recent);
}

// The end of a failed server's log is what its error shows: only that end is read, however long
// the log grew, and a character cut at its start does not reach the text.
TEST(LlamaServer, TheTailIsTheLogsEnd) {
    testing::TempFolder folder;
    const std::string ending = "error: unknown model architecture\n";
    const std::string cutCharacter = "한";  // three bytes, the first two before the cut
    struct Case {
        std::string log;
        std::string tail;
    };
    const Case cases[] = {
        {"", ""},
        {ending, ending},
        {std::string(1 << 20, 'x') + cutCharacter + std::string(LlamaServer::tailBytes - 1, 'y'),
         "\xEF\xBF\xBD" + std::string(LlamaServer::tailBytes - 1, 'y')},
        {std::string(1 << 20, 'x') + std::string(LlamaServer::tailBytes - ending.size(), 'z') +
             ending,
         std::string(LlamaServer::tailBytes - ending.size(), 'z') + ending},
    };
    for (const Case& c : cases) {
        testing::writeFile(folder / "server.log", c.log);
        EXPECT_EQ(LlamaServer::tail((folder / "server.log").string()), c.tail) << c.log.size();
    }
    EXPECT_EQ(LlamaServer::tail((folder / "missing.log").string()), "");
}

// Guards the logs that piled up, one per start: a cleanly stopped server's log goes, a failed
// start's stays. Each start has a port that stays free: under load a drawn port was taken by
// the time the failed start ended, which moved it to a new port and left a second log.
TEST(LlamaServer, RemovesTheLogOfACleanStopOnly) {
    FakeLlama fake(
        json{{"startup", json::array({json::object(), {{"exit", "error: bad model"}}})}});
    LlamaServer server(chatOptions(fake));
    const testing::ReservedPort ports[2];
    server.setPortSource([&, i = 0]() mutable { return ports[std::min(i++, 1)].port; });
    const auto log = LlamaServer::logPath(portOf(server.start(120)));
    EXPECT_TRUE(std::filesystem::exists(log));
    server.stop();
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_THROW(server.start(120), LlamaError);
    EXPECT_EQ(logFiles(fake).size(), 1u);
    for (const auto& kept : logFiles(fake)) {
        std::filesystem::remove(kept);
    }
}

// Guards the stop that waited forever for a server ignoring SIGTERM: it escalates to SIGKILL and
// reaps.
TEST(LlamaServer, StopKillsAServerThatIgnoresTerminate) {
    FakeLlama fake(json{{"startup", json::array({{{"ignoreTerm", true}}})}});
    LlamaServer server(chatOptions(fake));
    server.setStopGrace(std::chrono::milliseconds(300));
    server.start(120);
    const int pid = fake.starts()[0]["pid"];
    server.stop();
    EXPECT_TRUE(processGone(pid));
}

// The wait ends on the caller's stop token and on the owner's stop(); the second guards a stop
// that a start under way never saw (it went on waiting, and could bring the server up).
TEST(LlamaServer, CancellingTheWaitEndsTheChild) {
    for (const bool byOwner : {false, true}) {
        FakeLlama fake(json{{"startup", json::array({{{"neverHealthy", true}}})}});
        LlamaServer server(chatOptions(fake));
        std::stop_source stopper;
        // The cancel comes once the stand-in has recorded its start, so the child it must end
        // exists.
        std::thread canceller([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            const auto started = [&] {
                try {
                    return !fake.starts().empty();
                } catch (const nlohmann::json::exception&) {
                    return false;  // a line still being written
                }
            };
            while (!started() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (byOwner) {
                server.stop();
            } else {
                stopper.request_stop();
            }
        });
        EXPECT_THROW(server.start(60, stopper.get_token()), Cancelled) << byOwner;
        canceller.join();
        ASSERT_EQ(fake.starts().size(), 1u);
        EXPECT_TRUE(processGone(fake.starts()[0]["pid"]));
    }
}

// Guards the probe that took a stranger on the chosen port for our server: such a port is never
// used.
TEST(LlamaServer, SkipsAPortWhereAStrangerAnswers) {
    FakeLlama fake;
    httplib::Server stranger;
    stranger.Get("/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    const int taken = stranger.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { stranger.listen_after_bind(); });
    // Stopped and joined however the test ends: a start that throws must not leave a joinable
    // thread behind (std::terminate).
    const std::unique_ptr<httplib::Server, std::function<void(httplib::Server*)>> stopper(
        &stranger, [&](httplib::Server* server) {
            server->stop();
            serving.join();
        });
    while (!stranger.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const int freePort = testing::freeLoopbackPort();
    std::vector<int> ports{taken, freePort};
    LlamaServer server(chatOptions(fake));
    server.setPortSource([&, i = 0]() mutable { return ports[std::min<size_t>(i++, 1)]; });
    EXPECT_EQ(portOf(server.start(120)), freePort);
    EXPECT_EQ(fake.starts().size(), 1u);
    server.stop();
}

}  // namespace
}  // namespace kovari

namespace kovari {
namespace {

// Guards the log file that followed a link planted under its predictable name: the start fails
// instead.
TEST(LlamaServer, RefusesALinkPlantedAsTheLogFile) {
    FakeLlama fake;
    const int port = testing::freeLoopbackPort();
    const auto log = LlamaServer::logPath(port);
    const auto target = fake.folder.path() / "victim.txt";
    testing::writeFile(target, "keep me");
    std::filesystem::remove(log);
    std::filesystem::create_symlink(target, log);
    LlamaServer server(chatOptions(fake));
    server.setPortSource([port] { return port; });
    EXPECT_THROW(server.start(5), std::system_error);
    EXPECT_TRUE(fake.starts().empty());
    std::ifstream in(target);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
    std::filesystem::remove(log);
}

// Guards the start whose log was cut short by another start (of another Core, or the other server
// of this one) that drew the same port at the same moment: the second start truncated the first's
// log, so a failed start told "no log left". A port whose log is there is another start's.
TEST(LlamaServer, AnotherStartsLogIsLeftAlone) {
    FakeLlama fake;
    const int first = testing::freeLoopbackPort();
    int second = testing::freeLoopbackPort();
    while (second == first) second = testing::freeLoopbackPort();
    const auto othersLog = LlamaServer::logPath(first);
    testing::writeFile(othersLog, "another start's words");
    LlamaServer server(chatOptions(fake));
    server.setPortSource([&, i = 0]() mutable { return i++ == 0 ? first : second; });
    EXPECT_EQ(portOf(server.start(120)), second);
    EXPECT_EQ(testing::readFile(othersLog), "another start's words");
    server.stop();
    std::filesystem::remove(othersLog);
}

}  // namespace
}  // namespace kovari
