// Stand-in llama-server for tests and benchmarks: takes llama-server's command line, listens on the
// given loopback port and speaks the part of its HTTP interface the Core uses, with scripted
// replies and failures.
//
// Environment:
//   FAKE_LLAMA_RECORD  file to which one JSON line is appended per start
//                      ({"argv":[..],"pid":N,"portTaken":bool,"role":"text"|"embedding"}) and per
//                      request ({"path":..,"body":..}); a stream the client dropped adds
//                      {"event":"disconnect"}.
//   FAKE_LLAMA_SCRIPT  JSON file with the behaviour, read again for every request (every key
//                      optional):
//
//   "startup": [ {..}, .. ]   one entry per start of a role (a server started with --embedding
//                             is an "embedding" one, any other a "text" one), counted by the
//                             earlier starts of that role in the record whose port was free, so a
//                             start again on a new port after a taken one gets the same entry; the
//                             last repeats. {"text": [..], "embedding": [..]} gives each role its
//                             own list (a role without one gets {}). The port is bound first; on
//                             a taken port the start exits 1 (after an "exit" text, if any).
//     "exit": text            print it to stderr and exit 1 at once (for example a bind failure)
//     "exitDelayMs": n        with "exit": wait that long first (a failure late in a model's load)
//     "listenDelayMs": n      wait before listening
//     "healthFailures": k     answer /health with 503 for the first k probes
//     "neverHealthy": true    always 503
//     "ignoreTerm": true      ignore SIGTERM
//   "chat": [ {..}, .. ]      one entry per streaming chat request, in order; the last repeats:
//     "pieces": [text..]      contents of the deltas (an empty text gives an empty content)
//     "repeat": n, "piece": text
//                             n deltas of that text (for benchmarks)
//     "stamp": true           each piece starts with the send time (CLOCK_MONOTONIC, ns) and a
//                             blank
//     "delayMs": n            pause before each piece
//     "roleFirst": true       a role-only first delta
//     "errorAfter": n         an error event after n pieces
//     "noDone": true          close without "data: [DONE]"
//     "lines": [text..]       raw lines sent instead of the deltas (each followed by LF)
//     "hangAfter": n          after n pieces keep the stream open until the client leaves
//     "filler": {"line": text, "count": n, "delayMs": m}
//                             n raw lines (each followed by LF) before the reply's own, m ms
//                             apart; a count of -1 sends them until the client leaves (a server
//                             that streams without ever writing text)
//     "breakAfter": n         after n lines of the reply cut the connection mid-body (no closing
//                             chunk), as a transfer that breaks; with "exitOnBreak": true the
//                             server exits at that moment instead, as one that crashes
//     "bodyHex": hex          a 200 reply whose body is exactly these bytes; "contentEncoding":
//                             text adds that header (a gzip body, say)
//     "status": n, "body": text
//                             answer with that status and body instead
//   "complete": [ {..} or text, .. ]
//                             replies to one-question requests (no system turn), streamed or
//                             not, in order (text = the content); objects: "content": text,
//                             "noContent": true, "emptyChoices": true, "raw": body,
//                             "status": n, "body": text; streamed ones also take "lines",
//                             "filler", "breakAfter" and "bodyHex" as "chat" does
//   "tokenizeExtra": n        add n tokens to every tokenisation
//   "embedding": "zero" | "missing" | "nonNumber" | "twoData";  "dim": n (default 8)
//   "copyOnEmbedding": {"from": file, "to": file}
//                             before answering an embedding request, copy `from` over `to` in
//                             place (emptied, then written, as cp does) and remove `from`; once,
//                             since `from` is gone afterwards
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;

std::mutex recordLock;

void record(const json& line) {
    const char* path = std::getenv("FAKE_LLAMA_RECORD");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::lock_guard guard(recordLock);
    std::ofstream out(path, std::ios::app);
    out << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
}

// The earlier starts of `role` in the record whose port was free.
size_t previousStarts(const std::string& role) {
    const char* path = std::getenv("FAKE_LLAMA_RECORD");
    if (path == nullptr || *path == '\0') {
        return 0;
    }
    std::ifstream in(path);
    size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("{\"argv\"", 0) != 0) {
            continue;
        }
        const json start = json::parse(line, nullptr, false);
        if (start.is_object() && start.value("role", "") == role &&
            !start.value("portTaken", false)) {
            ++count;
        }
    }
    return count;
}

json readScript() {
    const char* path = std::getenv("FAKE_LLAMA_SCRIPT");
    if (path == nullptr || *path == '\0') {
        return json::object();
    }
    std::ifstream in(path);
    json script = json::parse(in, nullptr, false);
    return script.is_object() ? script : json::object();
}

// The entry for the n-th use of a scripted list; the last entry repeats, an absent list gives {}.
json nth(const json& script, const char* key, size_t index) {
    const auto found = script.find(key);
    if (found == script.end() || !found->is_array() || found->empty()) {
        return json::object();
    }
    return (*found)[std::min(index, found->size() - 1)];
}

// The startup entry of this start: from the role's own list, or from the one list for every role.
json startupEntry(const json& script, const std::string& role) {
    const auto found = script.find("startup");
    if (found != script.end() && found->is_object()) {
        return nth(*found, role.c_str(), previousStarts(role));
    }
    return nth(script, "startup", previousStarts(role));
}

std::string delta(const json& content) {
    return "data: " + json{{"choices", json::array({{{"delta", content}, {"index", 0}}})}}.dump() +
           "\n\n";
}

std::vector<std::string> streamLines(const json& reply) {
    std::vector<std::string> out;
    if (reply.contains("lines")) {
        for (const auto& line : reply["lines"]) {
            out.push_back(line.get<std::string>() + "\n");
        }
        return out;
    }
    std::vector<std::string> pieces;
    if (reply.contains("pieces")) {
        pieces = reply["pieces"].get<std::vector<std::string>>();
    } else if (reply.contains("repeat")) {
        pieces.assign(reply["repeat"].get<size_t>(), reply.value("piece", std::string("tok ")));
    } else {
        pieces = {"안녕하세요", ". ", "테스트 답이에요."};
    }
    if (reply.value("roleFirst", false)) {
        out.push_back(delta({{"role", "assistant"}}));
    }
    const auto errorAfter = reply.value("errorAfter", -1);
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (errorAfter >= 0 && static_cast<size_t>(errorAfter) == i) {
            break;
        }
        out.push_back(delta({{"content", pieces[i]}}));
    }
    if (errorAfter >= 0) {
        out.push_back("data: {\"error\":{\"code\":500,\"message\":\"scripted failure\"}}\n\n");
        return out;
    }
    out.push_back(
        "data: " +
        json{{"choices", json::array({{{"delta", json::object()}, {"finish_reason", "stop"}}})},
             {"timings", {{"predicted_n", pieces.size()}}}}
            .dump() +
        "\n\n");
    if (!reply.value("noDone", false)) {
        out.push_back("data: [DONE]\n\n");
    }
    return out;
}

// The bytes of a hex text ("1f8b.."); what is not a pair of hex digits ends it.
std::string hexBytes(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

void streamChat(const json& reply, httplib::Response& res,
                std::vector<std::string> (*render)(const json&) = streamLines) {
    if (reply.contains("bodyHex")) {
        if (reply.contains("contentEncoding")) {
            res.set_header("Content-Encoding", reply["contentEncoding"].get<std::string>());
        }
        res.set_content(hexBytes(reply["bodyHex"].get<std::string>()), "text/event-stream");
        return;
    }
    auto lines = std::make_shared<std::vector<std::string>>(render(reply));
    const auto delay = std::chrono::milliseconds(reply.value("delayMs", 0));
    const auto hangAfter = reply.value("hangAfter", -1);
    const auto breakAfter = reply.value("breakAfter", -1);
    const auto exitOnBreak = reply.value("exitOnBreak", false);
    const auto stamp = reply.value("stamp", false);
    const auto filler = reply.value("filler", json::object());
    const auto fillerLine = filler.value("line", std::string(": ping")) + "\n";
    const auto fillerCount = filler.value("count", 0L);
    const auto fillerDelay = std::chrono::milliseconds(filler.value("delayMs", 0));
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider("text/event-stream", [=](size_t, httplib::DataSink& sink) {
        for (long i = 0; fillerCount < 0 || i < fillerCount; ++i) {
            if (fillerDelay.count() > 0) {
                std::this_thread::sleep_for(fillerDelay);
            }
            if (!sink.write(fillerLine.data(), fillerLine.size())) {
                record({{"event", "disconnect"}});
                return false;
            }
        }
        for (size_t i = 0; i < lines->size(); ++i) {
            if (breakAfter >= 0 && i == static_cast<size_t>(breakAfter)) {
                record({{"event", "break"}});
                if (exitOnBreak) {
                    std::_Exit(3);
                }
                return false;  // the connection closes without the body's last chunk
            }
            if (hangAfter >= 0 && i == static_cast<size_t>(hangAfter)) {
                // Keep the stream open with comment lines until the client leaves.
                while (sink.write(": ping\n", 7)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                record({{"event", "disconnect"}});
                return false;
            }
            if (delay.count() > 0) {
                std::this_thread::sleep_for(delay);
            }
            auto line = (*lines)[i];
            if (stamp && line.rfind("data: {\"choices\":[{\"delta\":{\"content\":\"", 0) == 0) {
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                line.insert(39,
                            std::to_string(
                                std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) +
                                " ");
            }
            if (!sink.write(line.data(), line.size())) {
                record({{"event", "disconnect"}});
                return false;
            }
        }
        sink.done();
        return true;
    });
}

json completeReply(const json& entry, httplib::Response& res) {
    if (entry.is_string()) {
        return json{
            {"choices", json::array({{{"message", {{"content", entry}, {"role", "assistant"}}}}})}};
    }
    if (entry.contains("status")) {
        res.status = entry["status"].get<int>();
        return entry.value("body", std::string());
    }
    if (entry.contains("raw")) {
        return entry["raw"];
    }
    if (entry.value("emptyChoices", false)) {
        return json{{"choices", json::array()}};
    }
    if (entry.value("noContent", false)) {
        return json{{"choices", json::array({{{"message", {{"role", "assistant"}}}}})}};
    }
    const auto content = entry.value("content", std::string("terraform"));
    return json{
        {"choices", json::array({{{"message", {{"content", content}, {"role", "assistant"}}}}})}};
}

// The events of a streamed one-question reply built from a "complete" entry.
std::vector<std::string> completeStreamLines(const json& entry) {
    if (entry.contains("raw")) {
        return {entry["raw"].get<std::string>()};
    }
    if (entry.contains("lines")) {
        return streamLines(entry);
    }
    if (entry.value("emptyChoices", false)) {
        return {"data: {\"choices\":[]}\n\n", "data: [DONE]\n\n"};
    }
    if (entry.value("noContent", false)) {
        return streamLines({{"pieces", json::array()}, {"roleFirst", true}});
    }
    return streamLines(
        {{"pieces", json::array({entry.value("content", std::string("terraform"))})}});
}

std::vector<int> tokenize(const std::string& text, int extra) {
    std::vector<int> tokens{1};
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        int codePoint = lead;
        for (size_t k = 1; k < length && i + k < text.size(); ++k) {
            codePoint = codePoint * 64 + (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        tokens.push_back(codePoint % 100000 + 2);
        i += length;
    }
    for (int k = 0; k < extra; ++k) {
        tokens.push_back(7);
    }
    return tokens;
}

// The scripted copy over a file in place, for a file that changes while the client works.
void copyInPlace(const json& script) {
    const auto copy = script.value("copyOnEmbedding", json::object());
    const auto from = copy.value("from", std::string());
    const auto to = copy.value("to", std::string());
    std::ifstream in(from, std::ios::binary);
    if (from.empty() || to.empty() || !in) {
        return;
    }
    std::ofstream(to, std::ios::binary | std::ios::trunc) << in.rdbuf();
    std::remove(from.c_str());
}

json embeddingReply(const json& script, const json& body) {
    const auto mode = script.value("embedding", std::string());
    if (mode == "missing") {
        return json{{"object", "list"}};
    }
    const auto dim = script.value("dim", 8);
    uint64_t hash = 1469598103934665603ull;
    for (const auto& token : body["input"][0]) {
        hash = (hash ^ token.get<uint64_t>()) * 1099511628211ull;
    }
    json vector = json::array();
    for (int i = 0; i < dim; ++i) {
        hash = hash * 6364136223846793005ull + 1442695040888963407ull;
        vector.push_back(mode == "zero" ? 0.0
                                        : static_cast<double>((hash >> 33) % 2001) / 1000.0 - 1.0);
    }
    if (mode == "nonNumber" && dim > 0) {
        vector[0] = "x";
    }
    json data = json::array({{{"embedding", vector}, {"index", 0}}});
    if (mode == "twoData") {
        data.push_back({{"embedding", json::array({100.0})}, {"index", 1}});
    }
    return json{{"data", data}};
}

struct Arguments {
    std::string host = "127.0.0.1";
    int port = 8080;
    std::string role = "text";
};

Arguments parseArguments(int argc, char** argv) {
    Arguments out;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--embedding") {
            out.role = "embedding";
        } else if (i + 1 >= argc) {
            break;
        } else if (name == "--host") {
            out.host = argv[i + 1];
        } else if (name == "--port") {
            out.port = std::stoi(argv[i + 1]);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const json script = readScript();
    const auto args = parseArguments(argc, argv);
    const auto startup = startupEntry(script, args.role);
    std::cerr << "fake llama-server: starting on " << args.host << ":" << args.port << std::endl;
    httplib::Server server;
    // Address reuse as the Core's port check binds (cpp-httplib's default, port reuse, would let
    // two servers share a port and refuse one the check calls free).
    server.set_socket_options([](socket_t socket) {
        const int on = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    const bool bound = server.bind_to_port(args.host, args.port);
    json argList = json::array();
    for (int i = 1; i < argc; ++i) {
        argList.push_back(argv[i]);
    }
    record({{"argv", argList}, {"pid", getpid()}, {"role", args.role}, {"portTaken", !bound}});

    if (startup.contains("exit")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(startup.value("exitDelayMs", 0)));
        std::cerr << startup["exit"].get<std::string>() << std::endl;
        return 1;
    }
    if (!bound) {
        std::cerr << "couldn't bind HTTP server socket, hostname: " << args.host
                  << ", port: " << args.port << ": address in use" << std::endl;
        return 1;
    }
    if (startup.value("ignoreTerm", false)) {
        std::signal(SIGTERM, SIG_IGN);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(startup.value("listenDelayMs", 0)));

    std::atomic<int> healthProbes{0};
    std::atomic<size_t> chatCount{0};
    std::atomic<size_t> completeCount{0};
    const int healthFailures = startup.value("healthFailures", 0);
    const bool neverHealthy = startup.value("neverHealthy", false);

    server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
        const int probe = healthProbes++;
        if (neverHealthy || probe < healthFailures) {
            res.status = 503;
            res.set_content(R"({"error":{"code":503,"message":"Loading model"}})",
                            "application/json");
            return;
        }
        res.set_content(R"({"status":"ok"})", "application/json");
    });
    server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        record({{"path", req.path}, {"body", body.is_discarded() ? json(req.body) : body}});
        const bool oneQuestion = body.is_object() && body.contains("messages") &&
                                 body["messages"].is_array() && !body["messages"].empty() &&
                                 body["messages"][0].value("role", "") != "system";
        if (body.value("stream", false) && oneQuestion) {
            auto entry = nth(readScript(), "complete", completeCount++);
            if (entry.is_string()) {
                entry = json{{"content", entry}};
            }
            if (entry.contains("status")) {
                res.status = entry["status"].get<int>();
                res.set_content(entry.value("body", std::string()), "text/plain");
                return;
            }
            streamChat(entry, res, completeStreamLines);
            return;
        }
        if (body.value("stream", false)) {
            const auto reply = nth(readScript(), "chat", chatCount++);
            if (reply.contains("status")) {
                res.status = reply["status"].get<int>();
                res.set_content(reply.value("body", std::string()), "text/plain");
                return;
            }
            streamChat(reply, res);
            return;
        }
        const auto reply = completeReply(nth(readScript(), "complete", completeCount++), res);
        res.set_content(reply.is_string() ? reply.get<std::string>() : reply.dump(),
                        "application/json");
    });
    server.Post("/tokenize", [&](const httplib::Request& req, httplib::Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        record({{"path", req.path}, {"body", body}});
        const auto content =
            body.is_object() ? body.value("content", std::string()) : std::string();
        res.set_content(
            json{{"tokens", tokenize(content, readScript().value("tokenizeExtra", 0))}}.dump(),
            "application/json");
    });
    server.Post("/v1/embeddings", [&](const httplib::Request& req, httplib::Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        record({{"path", req.path}, {"body", body}});
        if (!body.is_object() || !body.contains("input")) {
            res.status = 400;
            res.set_content("bad input", "text/plain");
            return;
        }
        const json script = readScript();
        copyInPlace(script);
        res.set_content(embeddingReply(script, body).dump(), "application/json");
    });

    std::cerr << "fake llama-server: listening" << std::endl;
    server.listen_after_bind();
    return 0;
}
