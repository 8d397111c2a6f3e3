// The page command dispatcher: replies, refusals and what reaches the Core.
#include <gtest/gtest.h>

#include <future>

#include "ShellTestSupport.hpp"
#include "core/CoreRelay.hpp"
#include "lib/Dispatch.hpp"
#include "models/Digest.hpp"

namespace kovari::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shelltest::read_text;
using shelltest::RecordingSink;
using shelltest::ScopedEnv;
using shelltest::TempFolder;
using shelltest::write_script;
using shelltest::write_text;

// The digest is one character repeated 64 times, not the hash of the content; only the content's
// length is used. So "dddd" with 'd' gives 4 bytes and 64 d's. This works because an item counts
// as ready by size and sidecar, without hashing.
ModelFile file_of(const std::string& name, const std::string& content, char digit) {
    return ModelFile{name, content.size(), std::string(64, digit)};
}

// Member order matters here. The folder comes first because the environment values below are built
// from its path, and it is destroyed last. The state comes before the services that are built on
// it.
struct DispatchFixture : ::testing::Test {
    TempFolder folder;
    AppState state;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::unique_ptr<ShellServices> services;
    ScopedEnv inputs{"INPUTS", (folder / "inputs.txt").string()};
    ScopedEnv core{"KOVARI_PC",
                   write_script(folder / "kovari-pc", shelltest::kRecordingCore).string()};
    // These two are unset so that values from the developer's own machine can't change the
    // replies, such as the nulls expected from app_info.
    ScopedEnv noLlama{"LLAMA_SERVER", std::nullopt};
    ScopedEnv noInfra{"INFRA_DATA", std::nullopt};
    ScopedEnv path{"PATH", "/usr/bin:/bin"};

    DispatchFixture() {
        state.data_dir = folder / "data";
        state.catalog.version = "pc-models-3";
        // The folder name differs from the id, so a path built from the id by mistake does not
        // match the expected one.
        const auto item = [](std::string id, std::string kind, std::vector<ModelFile> files) {
            return Item{id, kind, id, "", id + "-folder", "r", "", std::move(files), Needs{}};
        };
        state.catalog.items = {
            item("default", "answer", {file_of("d.gguf", "dddd", 'd')}),
            item("light", "answer", {file_of("l.gguf", "ll", 'e')}),
            item("embedder", "embedder", {file_of("b.gguf", "bb", 'b')}),
            item("knowledge", "knowledge", {file_of("infra.sqlite", "kk", 'c')}),
        };
        fill_startup_defaults(*state.settings.lock_anyway());
        services = std::make_unique<ShellServices>(state, sink, AppContext{}, UpdaterConfig{});
    }
    // A destructor's body runs before the members are destroyed, so the Core is stopped while its
    // script, its input file and the state still exist.
    ~DispatchFixture() override {
        stop_core(*state.core_slot, StopWait{20, std::chrono::milliseconds(20)});
    }

    // Puts an item's files in place with matching sidecars (ready), or only part of one (partial).
    void install(const std::string& id, bool complete = true) {
        // The result is used without a null check, so the id must be one of the four set up in the
        // constructor.
        const Item* item = find_item(state.catalog.items, id);
        for (const ModelFile& file : item->files) {
            const fs::path path = folder / "data/models" / item->folder / file.name;
            // Filler of the right length is enough: "default" becomes default-folder/d.gguf with
            // "xxxx" and a sidecar of 64 d's and " 4". The partial form has the full length too,
            // but the .part name and the absent sidecar keep it from being ready.
            write_text(path.string() + (complete ? "" : ".part"), std::string(file.bytes, 'x'));
            if (complete)
                write_text(path.string() + ".sha256",
                           file.sha256 + " " + std::to_string(file.bytes) + "\n");
        }
    }

    // Turns the callback style of the dispatcher into a plain return value. It blocks until the
    // reply arrives, so commands that answer from another thread work as well, and the promise
    // captured by reference outlives its use. A handled command that never replies hangs the test.
    Reply call(std::string_view name, const json& args = json::object()) {
        std::promise<Reply> answer;
        auto future = answer.get_future();
        const bool handled = dispatch_command(*services, name, args,
                                              [&answer](Reply reply) { answer.set_value(reply); });
        // An unhandled name gets no reply, so waiting on the future here would never end.
        if (!handled) return Reply::error("(not handled)");
        return future.get();
    }
    // The Core writes this file from its own process. Wait for its "got" event first, or the
    // newest line may be absent.
    std::vector<std::string> inputs_seen() {
        std::vector<std::string> lines;
        std::istringstream in(read_text(folder / "inputs.txt"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(DispatchFixture, AppInfoWithNothingInstalled) {
    // Overrides the fixture's script for this test only, which gives the "core":null below.
    ScopedEnv noCore("KOVARI_PC", std::nullopt);
    const Reply reply = call("app_info");
    ASSERT_TRUE(reply.ok);
    // The body is compared as text, so the order of the keys is fixed too. The modelsDir setting
    // is empty here, and the reply gives the models folder under the data folder.
    EXPECT_EQ(
        reply.body,
        R"({"version":")" + std::string(sys::kVersion) + R"(","os":"linux","dataDir":")" +
            (folder / "data").string() + R"(","modelsDir":")" + (folder / "data/models").string() +
            R"(","knowledgeDir":null,"llamaServer":null,"core":null,"catalogVersion":"pc-models-3","installed":false,"updates":false,"settingsSetAside":null})");

    // A settings.json start-up could not read is named, so the page can say where it went.
    state.settings_set_aside = folder / "data/settings.json.bak";
    EXPECT_EQ(json::parse(call("app_info").body)["settingsSetAside"],
              (folder / "data/settings.json.bak").string());
}

TEST_F(DispatchFixture, NamesAndArgumentBinding) {
    // A name the dispatcher does not know makes it return false; the text comes from call() above.
    EXPECT_EQ(call("open_window"), Reply::error("(not handled)"));
    EXPECT_EQ(call("download_models"),
              Reply::error("command download_models missing required key ids"));
    // One element of the wrong type refuses the whole list.
    EXPECT_EQ(call("download_models", json{{"ids", {"a", 1}}}),
              Reply::error(
                  "invalid args `ids` for command `download_models`: expected a list of strings"));
    EXPECT_EQ(call("use_model_file", json{{"id", "default"}}),
              Reply::error("command use_model_file missing required key path"));
    EXPECT_FALSE(call("core_send").ok);
}

TEST_F(DispatchFixture, SettingsCommands) {
    struct Case {
        json patch;
        Reply expected;
    };
    const std::string defaults =
        R"({"firstRunDone":false,"tier":"default","modelsDir":"","modelFiles":{},"knowledgeDir":"","theme":"night","copyGuardOff":false,"gpuLayers":null})";
    // The rows share one settings record and run in order. The 32 set by one row stays until the
    // next row's null clears it, so moving rows changes the expected replies. Unknown keys are
    // ignored, and 12.0 is refused although it is a whole number. The 5 characters cut from the
    // defaults are "null}". In the last row modelFiles comes back sorted by key, "default" before
    // "light".
    const std::vector<Case> cases = {
        {json::object(), Reply::value_text(defaults)},
        {json{{"x", 1}}, Reply::value_text(defaults)},
        {json{{"tier", nullptr}},
         Reply::error("설정 형식이 맞지 않아요. (invalid type: null, expected a string at key "
                      "`tier`)")},
        {json::array({1}), Reply::error("설정 형식이 맞지 않아요.")},
        {json("s"), Reply::error("설정 형식이 맞지 않아요.")},
        {json{{"gpuLayers", 12.0}},
         Reply::error("설정 형식이 맞지 않아요. (invalid type: floating point `12.0`, expected i64 "
                      "or null at key `gpuLayers`)")},
        {json{{"gpuLayers", 32}},
         Reply::value_text(defaults.substr(0, defaults.size() - 5) + "32}")},
        {json{{"gpuLayers", nullptr}}, Reply::value_text(defaults)},
        {json{{"tier", ""}, {"modelFiles", {{"light", "/m/l.gguf"}, {"default", "C:\\m\\d.gguf"}}}},
         Reply::value_text(
             R"({"firstRunDone":false,"tier":"","modelsDir":"","modelFiles":{"default":"C:\\m\\d.gguf","light":"/m/l.gguf"},"knowledgeDir":"","theme":"night","copyGuardOff":false,"gpuLayers":null})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch.dump());
        EXPECT_EQ(call("update_settings", json{{"patch", c.patch}}), c.expected);
    }
    // The saved file is indented, unlike the reply. Each backslash of the Windows path is doubled
    // once by JSON and once more by this C++ literal.
    EXPECT_NE(read_text(folder / "data/settings.json")
                  .find("\"default\": \"C:\\\\m\\\\d.gguf\",\n    \"light\""),
              std::string::npos);
    // A failed save keeps the record in memory as it was.
    shelltest::block_settings_saves(folder / "data");
    EXPECT_EQ(call("update_settings", json{{"patch", {{"theme", "dawn"}}}}),
              Reply::error("설정을 저장하지 못했어요: 그 자리에 폴더가 있어요 (Is a directory (os "
                           "error 21))"));
    EXPECT_EQ(json::parse(call("get_settings").body)["theme"], "night");
    // Comes last because the record stays poisoned. Even an empty patch, which changes nothing, is
    // then refused.
    state.settings.poison();
    EXPECT_EQ(call("update_settings", json{{"patch", json::object()}}),
              Reply::error("설정 잠금 오류"));
}

TEST_F(DispatchFixture, CoreSendPassesOnlyAskToolsAndCancel) {
    // The op is compared with its case, so "ASK" is not "ask".
    EXPECT_EQ(call("core_send", json{{"request", {{"op", "ASK"}}}}),
              Reply::error("보낼 수 없는 요청이에요: ASK"));
    // An op that is not a string, or a request that is not an object, is refused with nothing
    // after the colon.
    EXPECT_EQ(call("core_send", json{{"request", {{"op", 3}}}}),
              Reply::error("보낼 수 없는 요청이에요: "));
    // "start" is a real Core request, but engine_start builds it from the settings and installed
    // files; the page can't send one naming its own model.
    EXPECT_EQ(call("core_send", json{{"request", {{"op", "start"}, {"model", "x"}}}}),
              Reply::error("보낼 수 없는 요청이에요: start"));
    EXPECT_EQ(call("core_send", json{{"request", json::array()}}),
              Reply::error("보낼 수 없는 요청이에요: "));
    EXPECT_FALSE(fs::exists(folder / "inputs.txt"));  // no Core was started

    const json ask = json::parse(R"({"question":"질문","op":"ask","id":"t1","history":[]})");
    EXPECT_EQ(call("core_send", json{{"request", ask}}), Reply::value(nullptr));
    // The reply does not show that the Core has read the line, so wait for its event before
    // looking at the file.
    ASSERT_TRUE(sink->wait_for(json{{"ev", "got"}}));
    // nlohmann::json keeps object keys sorted, so the line starts with "history" although the page
    // sent "question" first.
    EXPECT_EQ(inputs_seen(),
              std::vector<std::string>{R"({"history":[],"id":"t1","op":"ask","question":"질문"})"});
}

TEST_F(DispatchFixture, EngineStartRequests) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::optional<std::string> line;  // nullopt: refused
    };
    const std::string model = (folder / "data/models/default-folder/d.gguf").string();
    const std::string bge = (folder / "data/models/embedder-folder/b.gguf").string();
    // Each row's arrange step adds to what earlier rows left in place, so the order matters. An
    // absent gpuLayers leaves "ngl" out, while 0 is a real value and is sent. A partial embedder
    // changes nothing in the line; once complete, it adds "bge".
    const std::vector<Case> cases = {
        {"nothing ready", [] {}, std::nullopt},
        {"tier partial", [&] { install("default", false); }, std::nullopt},
        {"tier ready, gpuLayers absent", [&] { install("default"); },
         R"({"model":")" + model + R"(","op":"start"})"},
        {"gpuLayers 0", [&] { state.settings.lock_anyway()->gpuLayers = 0; },
         R"({"model":")" + model + R"(","ngl":0,"op":"start"})"},
        {"embedder partial", [&] { install("embedder", false); },
         R"({"model":")" + model + R"(","ngl":0,"op":"start"})"},
        {"embedder and knowledge ready",
         [&] {
             install("embedder");
             write_text(folder / "data/knowledge/infra.sqlite", "kb");
         },
         R"({"bge":")" + bge + R"(","knowledge":")" + (folder / "data/knowledge").string() +
             R"(","model":")" + model + R"(","ngl":0,"op":"start"})"},
    };
    std::size_t lines = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const Reply reply = call("engine_start");
        if (!c.line) {
            EXPECT_EQ(reply, Reply::error("답할 모델 파일이 없어요. 모델을 먼저 받아 주세요."));
            // Holds only while the refused rows come first: after one accepted row the Core has
            // written this file.
            EXPECT_FALSE(fs::exists(folder / "inputs.txt"));
            continue;
        }
        ASSERT_EQ(reply, Reply::value(nullptr));
        // Waits for one more "got" than the row before. Without the count, the first row's event
        // would satisfy every later wait, and the file could be read too early.
        ASSERT_TRUE(sink->wait_for(json{{"ev", "got"}}, ++lines));
        EXPECT_EQ(inputs_seen().back(), *c.line);
    }
}

TEST_F(DispatchFixture, DownloadsAreRefusedUntilTheLastRunHasEnded) {
    install("default");
    EXPECT_EQ(call("cancel_download"), Reply::value(nullptr));  // nothing to cancel
    // All ready: accepted, and a run over no ids starts and ends.
    EXPECT_EQ(call("download_models", json{{"ids", {"default"}}}), Reply::value(nullptr));
    // Copies the shared pointer out, and the lock ends with this statement, so the polling below
    // does not hold the slot against the run.
    DownloadFlagPtr flag = *state.download_slot.lock_anyway();
    ASSERT_TRUE(flag);
    // At most 6000 waits of 10 ms, about a minute.
    for (int i = 0; i < 6000 && flag->running(); ++i)  // a hang bound
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(flag->running());

    // A cancelled run that is still winding down keeps a new run out until it has ended.
    auto winding = std::make_shared<DownloadFlag>();
    *state.download_slot.lock_anyway() = winding;
    EXPECT_EQ(call("cancel_download"), Reply::value(nullptr));
    // Cancelling only raises the flag. The run still counts as running until finish(), which is
    // why the next request is refused.
    EXPECT_TRUE(winding->cancelled());
    EXPECT_EQ(call("download_models", json{{"ids", json::array()}}),
              Reply::error("이미 받고 있어요."));
    winding->finish();
    EXPECT_EQ(call("download_models", json{{"ids", json::array()}}), Reply::value(nullptr));
}

TEST_F(DispatchFixture, ShutdownStopsTheCoreThenRaisesTheDownloadFlag) {
    ASSERT_EQ(call("core_send", json{{"request", {{"op", "tools"}}}}), Reply::value(nullptr));
    // Makes sure the Core is up and reading before the shutdown begins.
    ASSERT_TRUE(sink->wait_for(json{{"ev", "got"}}));
    // A flag with no download behind it is enough, since the shutdown only has to raise it.
    auto running = std::make_shared<DownloadFlag>();
    *state.download_slot.lock_anyway() = running;
    shutdown_shell(state);
    // The Core is asked to stop by a line on its input, and this must be the last line it got.
    EXPECT_EQ(inputs_seen().back(), R"({"op":"stop"})");
    EXPECT_TRUE(running->cancelled());
    EXPECT_TRUE(sink->wait_for(json{{"ev", "exit"}}));
}

}  // namespace
}  // namespace kovari::shell
