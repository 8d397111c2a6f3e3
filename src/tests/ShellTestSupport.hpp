// Test helpers of the shell's own tests: recorded events and fake Core scripts (temporary folders
// and the scoped environment come from System/Testing/TestBasics.hpp).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "System/Testing/TestBasics.hpp"
#include "base/EventSink.hpp"

namespace kovari::shell::shelltest {

using kovari::testing::TempFolder;
using ScopedEnv = kovari::testing::ScopedVariable;

// The shell tests' names for the shared whole-file helpers.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
    kovari::testing::writeFile(path, text);
}
inline std::string read_text(const std::filesystem::path& path) {
    return kovari::testing::readFile(path);
}

// A /bin/sh script made executable.
inline std::filesystem::path write_script(const std::filesystem::path& path,
                                          const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// Makes every save of <folder>/settings.json fail with "Is a directory (os error 21)": a folder at
// settings.json.tmp, and each of the 100 backup names a save could move it to already taken.
inline void block_settings_saves(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "settings.json.tmp");
    write_text(folder / "settings.json.tmp.bak", "taken");
    for (int n = 2; n <= 100; ++n)
        write_text(folder / ("settings.json.tmp.bak." + std::to_string(n)), "taken");
}

// A fake Core: says hello, reports LLAMA_SERVER on stderr (core.log), appends every request line
// to $INPUTS, answers each with {"ev":"got"} and ends on the stop line.
inline const char* const kRecordingCore =
    "echo '{\"ev\":\"hello\",\"version\":1}'\n"
    "echo \"LLAMA_SERVER=${LLAMA_SERVER-unset}\" >&2\n"
    "while IFS= read -r line; do\n"
    "  printf '%s\\n' \"$line\" >> \"$INPUTS\"\n"
    "  [ \"$line\" = '{\"op\":\"stop\"}' ] && exit 0\n"
    "  echo '{\"ev\":\"got\"}'\n"
    "done\n";

// Records every event it is sent; tests wait for a count or a matching payload.
class RecordingSink : public EventSink {
public:
    struct Event {
        std::string name;
        nlohmann::json payload;
    };

    void emit(std::string_view name, const nlohmann::json& payload) override {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            events_.push_back({std::string(name), payload});
        }
        changed_.notify_all();
    }

    std::vector<Event> events() {
        std::lock_guard<std::mutex> hold(mutex_);
        return events_;
    }

    // The payloads of the "core" events so far.
    std::vector<nlohmann::json> core() {
        std::vector<nlohmann::json> out;
        for (const Event& event : events()) {
            if (event.name == "core") out.push_back(event.payload);
        }
        return out;
    }

    // Waits until `count` events whose payload equals `payload` arrived; false after `limit`.
    bool wait_for(const nlohmann::json& payload, std::size_t count = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, limit, [&] {
            std::size_t seen = 0;
            for (const Event& event : events_) seen += event.payload == payload ? 1 : 0;
            return seen >= count;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace kovari::shell::shelltest
