// Test helpers: small /bin/sh stand-in tools (the temporary folder comes from Support).
#pragma once

#include "System/Testing/TestBasics.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kovari::testing {

// Stand-in tools keep a log beside themselves, outside the folders they run in, which the tool
// runner's Landlock ruleset refuses: a test program with stand-ins runs its tools without the
// ruleset (KOVARI_NO_LANDLOCK, from its start), and the tests of the ruleset lift that for their
// scope.
inline const bool standInsUnconfined = ::setenv("KOVARI_NO_LANDLOCK", "1", 1) == 0;

// Writes an executable "#!/bin/sh" script with the given body and returns its path.
inline std::string writeScript(const std::filesystem::path& folder, const std::string& name,
                               const std::string& body) {
    std::filesystem::path file = folder / name;
    writeFile(file, "#!/bin/sh\n" + body + "\n");
    ::chmod(file.c_str(), 0755);
    return file.string();
}

// Lines in a call-count file a stand-in appends to.
inline std::size_t lineCount(const std::filesystem::path& file) {
    std::string text = readFile(file);
    std::size_t count = 0;
    for (char c : text) count += c == '\n';
    return count;
}

// Far above what a slow machine at high load needs for a few stand-in starts.
inline constexpr auto startsWithin = std::chrono::minutes(2);

// Waits (bounded by startsWithin) until the file has `lines` lines.
inline void awaitLines(const std::filesystem::path& file, std::size_t lines) {
    const auto deadline = std::chrono::steady_clock::now() + startsWithin;
    while (lineCount(file) < lines && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace kovari::testing

namespace kovari::testing {

// Single-quotes a text for a /bin/sh script.
inline std::string shQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A stand-in tool that appends its arguments (one per line, then "--") and its folder to a log
// baked into the script, prints canned output and exits with the given code.
struct FakeTool {
    FakeTool() = default;
    FakeTool(std::string out, std::string err = "", int exitCode = 0, std::string before = "")
        : stdoutText(std::move(out)),
          stderrText(std::move(err)),
          code(exitCode),
          extra(std::move(before)) {}

    std::string stdoutText;
    std::string stderrText;
    int code = 0;
    std::string extra;  // shell lines run before printing

    std::string write(const std::filesystem::path& folder, const std::string& name) const {
        const std::string log = (folder / (name + ".log")).string();
        std::string body = "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " + shQuoted(log) +
                           "; done\nprintf -- '-- %s\\n' \"$PWD\" >> " + shQuoted(log) + "\n" +
                           extra + "\nprintf '%s' " + shQuoted(stdoutText) + "\nprintf '%s' " +
                           shQuoted(stderrText) + " >&2\nexit " + std::to_string(code);
        return writeScript(folder, name, body);
    }
};

// The runs recorded in a fake tool's log: each the list of its arguments.
inline std::vector<std::vector<std::string>> runsOf(const std::filesystem::path& log) {
    std::vector<std::vector<std::string>> runs(1);
    std::stringstream in(readFile(log));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("-- ")) {
            runs.emplace_back();
            continue;
        }
        runs.back().push_back(line);
    }
    runs.pop_back();
    return runs;
}

}  // namespace kovari::testing
