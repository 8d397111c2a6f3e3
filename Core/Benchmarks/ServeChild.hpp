// The benchmarks' programs: the build folder, and kovari-pc serve as a child talked to line by
// line.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace kovari::bench {

// The build folder's Core part (build/Core), from this program's path.
inline std::filesystem::path buildFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// Starts kovari-pc serve of the build whose Core part is `coreFolder` (this build's by default)
// with its standard input and output on pipes: its pid; `in` and `out` get this side's ends.
inline pid_t spawnServe(int& in, int& out,
                        const std::filesystem::path& coreFolder = buildFolder()) {
    int input[2], output[2];
    if (::pipe(input) != 0 || ::pipe(output) != 0) throw std::runtime_error("pipe");
    const auto core = (coreFolder / "KovariPC" / "kovari-pc").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::close(input[1]);
        ::close(output[0]);
        ::execl(core.c_str(), core.c_str(), "serve", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    in = input[1];
    out = output[0];
    return pid;
}

// kovari-pc serve as a child with this build's stand-in llama-server (its script `script`), of
// this build or of the build whose Core part is `coreFolder`. Not shared across threads.
class ServeChild {
public:
    explicit ServeChild(const std::filesystem::path& script,
                        const std::filesystem::path& coreFolder = buildFolder()) {
        // Set before the fork: the child only execs.
        ::setenv("FAKE_LLAMA_SCRIPT", script.c_str(), 1);
        ::setenv("LLAMA_SERVER", (buildFolder() / "Tests" / "fake-llama-server").c_str(), 1);
        pid_ = spawnServe(in_, out_, coreFolder);
    }
    ServeChild(const ServeChild&) = delete;
    ServeChild& operator=(const ServeChild&) = delete;
    ~ServeChild() {
        send(nlohmann::json{{"op", "stop"}});
        ::close(in_);
        ::close(out_);
        ::waitpid(pid_, nullptr, 0);
    }
    void send(const nlohmann::json& line) {
        const auto text = line.dump() + "\n";
        (void)::write(in_, text.data(), text.size());
    }
    // Reads lines until one whose "ev" is one of `events`; that line, or null at the end.
    nlohmann::json until(std::initializer_list<const char*> events) {
        for (;;) {
            for (auto end = pending_.find('\n'); end != std::string::npos;
                 end = pending_.find('\n')) {
                const auto line = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
                pending_.erase(0, end + 1);
                for (const char* event : events) {
                    if (line.is_object() && line.value("ev", "") == event) return line;
                }
            }
            char buffer[1 << 14];
            const auto got = ::read(out_, buffer, sizeof buffer);
            if (got <= 0) return nullptr;
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
};

}  // namespace kovari::bench
