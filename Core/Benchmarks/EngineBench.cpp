// Benchmarks of the Core's model client and service against the stand-in llama-server: streaming
// throughput of one reply, the service's added latency per token with 8 answers at once, and what
// a hostile server costs (a stream without text, a transfer that breaks).
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "BenchClock.hpp"
#include "KovariEngine/HTTPStream.hpp"
#include "KovariEngine/LlamaServer.hpp"
#include "KovariEngine/LlamaServerModel.hpp"
#include "KovariEngine/ServerSentEvents.hpp"
#include "KovariKit/Cancel.hpp"
#include "KovariPC/StdinLines.hpp"
#include "ServeChild.hpp"
#include "System/StopWait.hpp"

namespace {

using kovari::bench::buildFolder;
using nlohmann::json;

// A scratch folder with a model file and the stand-in's script, pointed to by the environment.
struct StandIn {
    explicit StandIn(const json& script) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kovari-bench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        model = (folder / "model.gguf").string();
        std::ofstream(model) << "GGUF";
        std::ofstream(folder / "script.json") << script.dump();
        setenv("FAKE_LLAMA_SCRIPT", (folder / "script.json").c_str(), 1);
        setenv("LLAMA_SERVER", (buildFolder() / "Tests" / "fake-llama-server").c_str(), 1);
    }
    ~StandIn() { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
    std::string model;
};

void BM_ReplyStreaming(benchmark::State& state) {
    const int tokens = 10000;
    StandIn standIn(json{{"chat", json::array({{{"repeat", tokens}, {"piece", "tok "}}})}});
    kovari::LlamaServer server({standIn.model, std::nullopt, 4096, std::nullopt, false, {}});
    kovari::LlamaServerModel model(server.start(30));
    for (auto _ : state) {
        auto stream = model.conversation("system", {}, 3072)->reply("question");
        int received = 0;
        while (auto piece = stream.next()) {
            ++received;
        }
        if (received != tokens) {
            state.SkipWithError("short reply");
        }
    }
    state.counters["tokens/s"] = benchmark::Counter(
        tokens * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // The CPU column is this process's CPU time (the Core side only) per reply of 10,000 tokens.
    server.stop();
}
BENCHMARK(BM_ReplyStreaming)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// How long a hostile reply is given before the benchmark stops it itself.
constexpr auto hostileReplyWindow = std::chrono::seconds(20);

// A reply of empty deltas without end: the Core's CPU (this process) until the reply ends, or for
// hostileReplyWindow when it does not (`ended` 0). The stand-in's CPU is not counted.
void BM_NoTextStream(benchmark::State& state) {
    StandIn standIn(
        json{{"chat",
              json::array({{{"filler",
                             {{"line", R"(data: {"choices":[{"delta":{"content":""},"index":0}]})"},
                              {"count", -1}}}}})}});
    kovari::LlamaServer server({standIn.model, std::nullopt, 4096, std::nullopt, false, {}});
    kovari::LlamaServerModel model(server.start(30));
    double ended = 0, seconds = 0;
    for (auto _ : state) {
        std::stop_source stop;
        std::jthread watchdog([&](std::stop_token done) {
            if (kovari::sys::sleepFor(hostileReplyWindow, done)) stop.request_stop();
        });
        const auto start = kovari::bench::Clock::now();
        try {
            model.conversation("system", {}, 3072)
                ->replyHere("question", stop.get_token(), [](std::string) { return true; });
            ended += 1;  // no error: the reply "succeeded"
        } catch (const kovari::Cancelled&) {
        } catch (const std::exception&) {
            ended += 1;
        }
        seconds += kovari::bench::secondsSince(start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ended"] = ended / n;
    state.counters["reply_s"] = seconds / n;
    server.stop();
}
BENCHMARK(BM_NoTextStream)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(1);

// A transfer that breaks after one piece. Arg 0: the server stays up; `report_ms` is the time the
// reply took to end with its error. Arg 1: the server goes away but is not yet seen gone (its
// process lingers), and the reply is cancelled as soon as the client starts to watch for it;
// `cancel_ms` is the time from the stop to the reply's end, `cancelled` whether it ended as one.
void BM_BrokenTransfer(benchmark::State& state) {
    const bool dying = state.range(0) == 1;
    StandIn standIn(
        json{{"chat",
              json::array({{{"pieces", {"a", "b"}}, {"breakAfter", 1}, {"exitOnBreak", dying}}})}});
    kovari::LlamaServer server({standIn.model, std::nullopt, 4096, std::nullopt, false, {}});
    const auto url = server.start(30);
    double reportMs = 0, cancelMs = 0, cancelled = 0;
    for (auto _ : state) {
        if (dying && !server.isRunning()) {
            state.PauseTiming();
            server.stop();
            server.start(30);
            state.ResumeTiming();
        }
        std::stop_source stop;
        std::atomic<bool> watching{false};
        std::atomic<kovari::bench::Clock::time_point> stopped{};
        // Stops the reply from another thread, as a cancel does, once the client watches.
        std::jthread canceller([&](std::stop_token done) {
            if (!dying) return;
            while (!watching && kovari::sys::sleepFor(std::chrono::milliseconds(1), done)) {
            }
            if (!done.stop_requested()) {
                stopped = kovari::bench::Clock::now();
                stop.request_stop();
            }
        });
        kovari::LlamaServerModel model(*server.url(), {}, [&] {
            watching = true;
            return false;
        });
        const auto start = kovari::bench::Clock::now();
        try {
            model.conversation("system", {}, 3072)
                ->replyHere("question", stop.get_token(), [](std::string) { return true; });
        } catch (const kovari::Cancelled&) {
            cancelled += 1;
        } catch (const std::exception&) {
        }
        const auto end = kovari::bench::Clock::now();
        canceller.request_stop();
        reportMs += std::chrono::duration<double, std::milli>(end - start).count();
        if (dying) {
            cancelMs += std::chrono::duration<double, std::milli>(end - stopped.load()).count();
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["report_ms"] = reportMs / n;
    if (dying) {
        state.counters["cancel_ms"] = cancelMs / n;
        state.counters["cancelled"] = cancelled / n;
    }
    server.stop();
}
BENCHMARK(BM_BrokenTransfer)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

constexpr int concurrentAsks = 8;
constexpr int stampedTokens = 2000;
// Tokens of each answer left out of the steady figures: the start of a round (new processes,
// connections, first allocations).
constexpr std::size_t settling = 200;

json stampedScript() {
    return json{
        {"chat",
         json::array(
             {{{"repeat", stampedTokens}, {"piece", "t"}, {"stamp", true}, {"delayMs", 1}}})}};
}

double nowMs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) /
           1e6;
}

// The latency of a stamped piece: from the stand-in's send to `arrived` (by default now).
double stampLatency(const std::string& text, double arrived = nowMs()) {
    return arrived - static_cast<double>(std::stoll(text)) / 1e6;
}

// Latencies of the token lines read from `fd` as they arrive, until 8 answers have ended (a "done"
// or "error" line each) or the input ends. The latency of a token is the time from the stand-in's
// send to the moment its line is read here. Returns the number of lines.
std::size_t tokenLineLatencies(int fd, std::vector<double>& latencies,
                               std::vector<double>& steady) {
    std::string pending;
    std::size_t events = 0;
    int done = 0;
    std::map<std::string, std::size_t> seen;  // tokens per answer so far
    char buffer[1 << 16];
    while (done < concurrentAsks) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        // Every line of this read arrived now: parsing the ones before it is not its latency.
        const double arrived = nowMs();
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (auto end = pending.find('\n'); end != std::string::npos;
             end = pending.find('\n', start)) {
            const auto line = json::parse(pending.substr(start, end - start));
            start = end + 1;
            ++events;
            if (line["ev"] == "token") {
                const double latency = stampLatency(line["text"].get<std::string>(), arrived);
                latencies.push_back(latency);
                if (++seen[line["id"].get<std::string>()] > settling) steady.push_back(latency);
            } else if (line["ev"] == "done" || line["ev"] == "error") {
                ++done;
            }
        }
        pending.erase(0, start);
    }
    return events;
}

// kovari-pc serve as a child: 8 asks at once, its output read as it comes. Returns the number of
// events.
std::size_t serveLatencies(const StandIn& standIn, std::vector<double>& latencies,
                           std::vector<double>& steady) {
    int input = -1, output = -1;
    const pid_t pid = kovari::bench::spawnServe(input, output);
    std::string requests =
        json{{"op", "start"}, {"model", standIn.model}, {"ngl", 0}}.dump() + "\n";
    for (int i = 0; i < concurrentAsks; ++i) {
        requests +=
            json{{"op", "ask"}, {"id", "a" + std::to_string(i)}, {"question", "q"}}.dump() + "\n";
    }
    (void)::write(input, requests.data(), requests.size());
    const auto events = tokenLineLatencies(output, latencies, steady);
    (void)::write(input, "{\"op\":\"stop\"}\n", 14);
    ::close(input);
    ::close(output);
    ::waitpid(pid, nullptr, 0);
    return events;
}

// 8 plain streaming clients of the stand-in, each reading its reply on its own thread (one libcurl
// transfer, the pieces cut and parsed in the transfer's callback), which hands each stamped piece
// to `onStamp` with the client's number and ends with `onEnd`.
void plainClients(const std::string& baseURL,
                  const std::function<void(int client, const std::string& piece)>& onStamp,
                  const std::function<void(int client)>& onEnd) {
    std::vector<std::thread> clients;
    for (int i = 0; i < concurrentAsks; ++i) {
        clients.emplace_back([&, i] {
            kovari::ServerSentEvents events;
            const auto request = kovari::LlamaServerModel::request(
                baseURL, {{"system", "s"}, {"user", "q"}}, 3072, true);
            kovari::HTTPStream::perform(request, {}, [&](std::string_view chunk) {
                for (const auto& payload : events.feed(chunk)) {
                    if (payload == "[DONE]") return false;
                    const auto event = json::parse(payload, nullptr, false);
                    const auto content = event.is_object() && event.contains("choices")
                                             ? event["choices"][0]["delta"].value("content", "")
                                             : std::string();
                    if (!content.empty() && std::isdigit(static_cast<unsigned char>(content[0]))) {
                        onStamp(i, content);
                    }
                }
                return true;
            });
            onEnd(i);
        });
    }
    for (auto& client : clients) client.join();
}

// The baseline: the plain clients' latencies taken in their own callbacks.
void plainLatencies(const std::string& baseURL, std::vector<double>& latencies,
                    std::vector<double>& steady) {
    std::vector<std::vector<double>> perClient(concurrentAsks);
    plainClients(
        baseURL,
        [&](int client, const std::string& piece) {
            perClient[client].push_back(stampLatency(piece));
        },
        [](int) {});
    for (const auto& client : perClient) {
        latencies.insert(latencies.end(), client.begin(), client.end());
        if (client.size() > settling)
            steady.insert(steady.end(), client.begin() + settling, client.end());
    }
}

// The baseline with serve's last step: each plain client writes a token line per piece (as serve
// writes it) into one pipe, read by one thread as the benchmark reads serve's output. This is the
// way of a token through serve without the Core's own work.
void pipedLatencies(const std::string& baseURL, std::vector<double>& latencies,
                    std::vector<double>& steady) {
    int lines[2];
    (void)::pipe(lines);
    std::thread reader([&] { tokenLineLatencies(lines[0], latencies, steady); });
    const auto writeLine = [&](const json& line) {
        const auto text = line.dump() + "\n";  // shorter than PIPE_BUF: one write, never mixed
        (void)::write(lines[1], text.data(), text.size());
    };
    plainClients(
        baseURL,
        [&](int client, const std::string& piece) {
            writeLine({{"ev", "token"}, {"id", "a" + std::to_string(client)}, {"text", piece}});
        },
        [&](int client) {
            writeLine({{"ev", "done"}, {"id", "a" + std::to_string(client)}});
        });
    reader.join();
    ::close(lines[0]);
    ::close(lines[1]);
}

double percentile(std::vector<double>& values, int percent) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() * static_cast<std::size_t>(percent) / 100];
}

// 8 answers at once through kovari-pc serve against 8 plain clients of the same stand-in, in the
// same iterations: what serve adds to a token's way is the difference of the two. The piped
// clients add serve's last step (a line through a pipe to one reader) to the plain ones, so the
// difference to them is what the Core itself adds.
void BM_ServeConcurrentAsks(benchmark::State& state) {
    StandIn standIn(stampedScript());
    std::vector<double> serve, plain, piped, serveSteady, plainSteady, pipedSteady;
    std::size_t events = 0;
    // A fresh stand-in per round, as serve starts one per round.
    const auto withStandIn = [&](auto measure, std::vector<double>& all,
                                 std::vector<double>& steady) {
        kovari::LlamaServer server({standIn.model, std::nullopt, 4096, std::nullopt, false, {}});
        measure(server.start(30), all, steady);
    };
    for (auto _ : state) {
        withStandIn(plainLatencies, plain, plainSteady);
        withStandIn(pipedLatencies, piped, pipedSteady);
        events += serveLatencies(standIn, serve, serveSteady);
    }
    const double serveP99 = percentile(serve, 99), plainP99 = percentile(plain, 99);
    const double pipedP99 = percentile(piped, 99);
    state.counters["p50_ms"] = percentile(serve, 50);
    state.counters["p99_ms"] = serveP99;
    state.counters["plain_p50_ms"] = percentile(plain, 50);
    state.counters["plain_p99_ms"] = plainP99;
    state.counters["piped_p50_ms"] = percentile(piped, 50);
    state.counters["piped_p99_ms"] = pipedP99;
    state.counters["added_p99_ms"] = serveP99 - plainP99;
    state.counters["core_added_p99_ms"] = serveP99 - pipedP99;  // goal: under 1 ms
    // What the pipe to one reader adds by itself, with no Core on the way.
    state.counters["pipe_added_p99_ms"] = pipedP99 - plainP99;
    // The same past each answer's first 200 tokens.
    const double serveSteadyP99 = percentile(serveSteady, 99);
    const double plainSteadyP99 = percentile(plainSteady, 99);
    const double pipedSteadyP99 = percentile(pipedSteady, 99);
    state.counters["steady_p99_ms"] = serveSteadyP99;
    state.counters["plain_steady_p99_ms"] = plainSteadyP99;
    state.counters["piped_steady_p99_ms"] = pipedSteadyP99;
    state.counters["steady_added_p99_ms"] = serveSteadyP99 - plainSteadyP99;
    state.counters["steady_core_added_p99_ms"] = serveSteadyP99 - pipedSteadyP99;
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ServeConcurrentAsks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Reading request lines of 10 MB and 64 MB as a pipe delivers them, 64 KiB per read (both are past
// the bound and dropped).
void BM_ServeReadLongLine(benchmark::State& state) {
    const std::string piece(1 << 16, 'x');
    const auto pieces = static_cast<std::size_t>(state.range(0)) * 16;
    for (auto _ : state) {
        kovari::StdinLines::LineCutter cutter;
        for (std::size_t i = 0; i < pieces; ++i) benchmark::DoNotOptimize(cutter.feed(piece));
        benchmark::DoNotOptimize(cutter.feed("\n"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pieces * piece.size()));
}
BENCHMARK(BM_ServeReadLongLine)->Arg(10)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
