// Test helpers around the stand-in llama-server: a private folder with a model file, its script and
// its record.
#pragma once

#include "System/Testing/TestBasics.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kovari::testing {

// A socket bound (not listening) to a free loopback port, and that port; with `reuse`, bound with
// address reuse.
inline int bindLoopback(int& port, bool reuse = false) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// A loopback port that was free a moment ago.
inline int freeLoopbackPort() {
    int port = 0;
    ::close(bindLoopback(port));
    return port;
}

// A loopback port held with address reuse (bound, not listening) while this lives: the system
// gives it to no other socket, while a server that asks for address reuse too (as the port check
// does) could still bind it. So it stays free for a test, whatever runs beside it.
class ReservedPort {
public:
    ReservedPort() : fd_(bindLoopback(port, true)) {}
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;
    ~ReservedPort() { ::close(fd_); }

    int port = 0;

private:
    int fd_;
};

// Loopback ports held bound (not listening) while this lives: a server cannot bind them, and as
// nothing answers there they still look free to a connecting probe.
class HeldPorts {
public:
    explicit HeldPorts(int count) {
        for (int i = 0; i < count; ++i) {
            fds_.push_back(bindLoopback(ports.emplace_back()));
        }
    }
    ~HeldPorts() {
        for (const int fd : fds_) {
            ::close(fd);
        }
    }
    HeldPorts(const HeldPorts&) = delete;
    HeldPorts& operator=(const HeldPorts&) = delete;

    std::vector<int> ports;

private:
    std::vector<int> fds_;
};

// A whole GGUF file without metadata or tensors: what the stand-in is given as a model file.
inline std::string emptyGguf() {
    std::string bytes = "GGUF";
    const std::uint32_t version = 3;
    bytes.append(reinterpret_cast<const char*>(&version), sizeof version);
    bytes.append(16, '\0');  // no tensors, no metadata
    return bytes;
}

// Points the stand-in (through the environment the Core passes down) at this folder's script and
// record, and the Core's temporary files into the folder. One at a time per test process.
class FakeLlama {
public:
    explicit FakeLlama(const nlohmann::json& script = nlohmann::json::object()) {
        model = (folder.path() / "model.gguf").string();
        writeFile(model, emptyGguf());
        recordPath = (folder.path() / "record.jsonl").string();
        scriptPath = (folder.path() / "script.json").string();
        setScript(script);
        setenv("FAKE_LLAMA_RECORD", recordPath.c_str(), 1);
        setenv("FAKE_LLAMA_SCRIPT", scriptPath.c_str(), 1);
        unsetenv("LLAMA_SERVER");
    }
    ~FakeLlama() {
        unsetenv("FAKE_LLAMA_RECORD");
        unsetenv("FAKE_LLAMA_SCRIPT");
    }

    static std::string executable() { return KOVARI_BINARY_DIR "/Core/Tests/fake-llama-server"; }

    void setScript(const nlohmann::json& script) const { writeFile(scriptPath, script.dump()); }

    std::vector<nlohmann::json> lines() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(recordPath);
        for (std::string line; std::getline(in, line);) {
            out.push_back(nlohmann::json::parse(line));
        }
        return out;
    }
    // The recorded starts ({"argv","pid","role","portTaken"}) whose port was free: the servers
    // that ran. A port taken at that moment makes the Core start the server again on another one;
    // such starts are left out here (and counted by allStarts).
    std::vector<nlohmann::json> starts() const {
        std::vector<nlohmann::json> out;
        for (auto& start : allStarts()) {
            if (!start.value("portTaken", false)) {
                out.push_back(std::move(start));
            }
        }
        return out;
    }
    std::vector<nlohmann::json> allStarts() const { return having("argv"); }
    // The starts of one role ("text" or "embedding") whose port was free.
    std::vector<nlohmann::json> starts(const std::string& role) const {
        std::vector<nlohmann::json> out;
        for (auto& start : starts()) {
            if (start.value("role", "") == role) {
                out.push_back(std::move(start));
            }
        }
        return out;
    }
    // The request bodies of one path, in order.
    std::vector<nlohmann::json> bodies(const std::string& path) const {
        std::vector<nlohmann::json> out;
        for (const auto& line : lines()) {
            if (line.value("path", "") == path) {
                out.push_back(line["body"]);
            }
        }
        return out;
    }
    std::vector<nlohmann::json> having(const std::string& key) const {
        std::vector<nlohmann::json> out;
        for (const auto& line : lines()) {
            if (line.contains(key)) {
                out.push_back(line);
            }
        }
        return out;
    }

    TempFolder folder;
    std::string model;
    std::string recordPath;
    std::string scriptPath;
};

}  // namespace kovari::testing
