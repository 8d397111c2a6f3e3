// The real llama-server for integration tests: where it is, tiny models made for it, and the
// servers a Core process has started.
//
// The server is KOVARI_TEST_LLAMA_SERVER, else the one scripts/llama-server.sh built into the cache
// (${KOVARI_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kovari}/llama-*/build/bin/llama-server). The
// models are written once per build folder (and writer) with the llama.cpp source's gguf-py
// (KOVARI_TEST_LLAMA_SOURCE, else the source beside the cached build) and Debian's python3-numpy.
// Without either the tests skip, saying why.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KovariKit/Platform.hpp"
#include "Support/Processes.hpp"

namespace kovari::testing {

namespace fs = std::filesystem;

// The width of the knowledge fixture's vectors and of the fitting embedding model.
inline constexpr int knowledgeWidth = 32;
inline constexpr int otherWidth = 24;

inline std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::optional<std::string>(value) : std::nullopt;
}

inline fs::path cacheRoot() {
    if (auto cache = environment("KOVARI_CACHE")) {
        return *cache;
    }
    if (auto xdg = environment("XDG_CACHE_HOME")) {
        return fs::path(*xdg) / "kovari";
    }
    return fs::path(environment("HOME").value_or("/root")) / ".cache" / "kovari";
}

// The cached build folders of the snapshot (llama-<digest>/), in name order.
inline std::vector<fs::path> cachedSnapshots() {
    std::vector<fs::path> out;
    std::error_code error;
    for (fs::directory_iterator it(cacheRoot(), error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().starts_with("llama-")) {
            out.push_back(it->path());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline std::optional<std::string> realServer() {
    if (auto named = environment("KOVARI_TEST_LLAMA_SERVER")) {
        return Platform::isRunnable(*named) ? named : std::nullopt;
    }
    for (const auto& snapshot : cachedSnapshots()) {
        const auto server = snapshot / "build" / "bin" / "llama-server";
        if (Platform::isRunnable(server.string())) {
            return server.string();
        }
    }
    return std::nullopt;
}

// A llama.cpp source folder holding gguf-py/ and the two tokenizer files in models/.
inline std::optional<fs::path> llamaSource() {
    const auto usable = [](const fs::path& folder) {
        return fs::exists(folder / "gguf-py" / "gguf" / "__init__.py") &&
               fs::exists(folder / "models" / "ggml-vocab-llama-spm.gguf") &&
               fs::exists(folder / "models" / "ggml-vocab-bert-bge.gguf");
    };
    if (auto named = environment("KOVARI_TEST_LLAMA_SOURCE")) {
        return usable(*named) ? std::optional<fs::path>(*named) : std::nullopt;
    }
    for (const auto& snapshot : cachedSnapshots()) {
        std::error_code error;
        for (fs::directory_iterator it(snapshot, error), end; !error && it != end;
             it.increment(error)) {
            if (usable(it->path())) {
                return it->path();
            }
        }
    }
    return std::nullopt;
}

inline int runProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The folder of the tiny models (chat.gguf, embed-<width>.gguf), written on first use; none when
// they cannot be made.
inline std::optional<fs::path> tinyModels(std::string& why) {
    // Named for the writer's text, so a changed writer makes new models.
    const std::string writer = KOVARI_SOURCE_DIR "/Core/Tests/tools/tiny-gguf-models.py";
    std::ifstream script(writer, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(script)),
                           std::istreambuf_iterator<char>());
    const fs::path folder = fs::path(KOVARI_BINARY_DIR) /
                            ("real-llama-models-" + std::to_string(std::hash<std::string>{}(text)));
    if (fs::exists(folder / "done")) {
        return folder;
    }
    const auto source = llamaSource();
    if (!source) {
        why =
            "no llama.cpp source with gguf-py (set KOVARI_TEST_LLAMA_SOURCE or run "
            "scripts/llama-server.sh --source)";
        return std::nullopt;
    }
    // Debian's python3 has python3-numpy; another python3 first on PATH may not.
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // Written aside and renamed, so parallel test processes never see half a folder.
    const fs::path partial = folder.string() + ".part-" + std::to_string(::getpid());
    fs::create_directories(partial);
    const int code =
        runProgram({python, KOVARI_SOURCE_DIR "/Core/Tests/tools/tiny-gguf-models.py", "--gguf-py",
                    (*source / "gguf-py").string(), "--vocab", (*source / "models").string(),
                    "--out", partial.string(), "--embedding-width", std::to_string(knowledgeWidth),
                    "--embedding-width", std::to_string(otherWidth)});
    if (code != 0) {
        fs::remove_all(partial);
        why = "the tiny models could not be written (python3 with numpy: Debian's python3-numpy)";
        return std::nullopt;
    }
    std::ofstream(partial / "done") << "ok\n";
    std::error_code error;
    fs::rename(partial, folder, error);
    if (error) {
        fs::remove_all(partial);  // another process was first
    }
    return folder;
}

// The processes whose parent is `parent`, read from /proc.
inline std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> out;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string line = procText((it->path() / "stat").string());
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 > line.size()) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) {
            out.push_back(std::stoi(name));
        }
    }
    return out;
}

// The --port value of a running process's command line, or 0.
inline int portOfProcess(pid_t pid) {
    std::istringstream in(procText("/proc/" + std::to_string(pid) + "/cmdline"));
    std::vector<std::string> argv;
    for (std::string argument; std::getline(in, argument, '\0');) {
        argv.push_back(argument);
    }
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
        if (argv[i] == "--port") {
            return std::stoi(argv[i + 1]);
        }
    }
    return 0;
}

// The llama-servers below `core`: its descendants (the launcher puts a guard between them) whose
// command line has a --port.
inline std::vector<pid_t> serversOf(pid_t core) {
    std::vector<pid_t> out;
    std::vector<pid_t> pending{core};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        for (pid_t child : childrenOf(pid)) {
            if (portOfProcess(child) != 0) {
                out.push_back(child);
            }
            pending.push_back(child);
        }
    }
    return out;
}

// True once the process is gone (or only a zombie nobody waits for any more is left).
inline bool gone(pid_t pid) {
    return processGone(pid);
}

// Waits (generously: a hang, not speed, is what this catches) until every process is gone.
inline bool allGone(const std::vector<pid_t>& pids, std::chrono::seconds limit = processHangBound) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::all_of(pids.begin(), pids.end(), gone)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A test of the real server: skips without one, points the Core at it, keeps it to one thread and
// short replies.
class RealLlamaTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto found = realServer();
        if (!found) {
            GTEST_SKIP() << "no real llama-server: set KOVARI_TEST_LLAMA_SERVER or build one with "
                            "scripts/llama-server.sh (scripts/test.sh does)";
        }
        std::string why;
        const auto models = tinyModels(why);
        if (!models) {
            GTEST_SKIP() << why;
        }
        server = *found;
        chatModel = (*models / "chat.gguf").string();
        embedModel = (*models / ("embed-" + std::to_string(knowledgeWidth) + ".gguf")).string();
        otherEmbedModel = (*models / ("embed-" + std::to_string(otherWidth) + ".gguf")).string();
        setenv("LLAMA_SERVER", server.c_str(), 1);
        // One thread: with two, a loaded machine saw most of the server's CPU go to OpenMP
        // spinning and its speed swing tenfold; one thread is faster and steady. Waiting OpenMP
        // threads sleep in any case.
        setenv("LLAMA_ARG_THREADS", "1", 1);
        setenv("OMP_WAIT_POLICY", "passive", 1);
        // The random-weight model writes to its token limit every time: short replies keep an
        // answer (draft and rewrite) to seconds.
        setenv("KOVARI_REPLY_TOKENS", std::to_string(replyTokens).c_str(), 1);
    }
    void TearDown() override {
        for (const char* name :
             {"LLAMA_SERVER", "LLAMA_ARG_THREADS", "OMP_WAIT_POLICY", "KOVARI_REPLY_TOKENS"}) {
            unsetenv(name);
        }
    }

    static constexpr int replyTokens = 48;

    std::string server;
    std::string chatModel;
    std::string embedModel;
    std::string otherEmbedModel;
};

}  // namespace kovari::testing
