// A verification that hangs: what a killed Core, a cancel and a stop leave of its tools and
// servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "CoreFixtures.hpp"
#include "Support/Processes.hpp"

namespace kovari {
namespace {

using nlohmann::json;
using testing::CoreProcess;
using testing::ServeProcess;

// A verification whose terraform never ends (it leaves a grandchild in a session of its own too)
// under a llama-server that ignores SIGTERM; the Core's temporary root is the fixture's.
class HangingVerification : public ServeProcess {
protected:
    void SetUp() override {
        ServeProcess::SetUp();
        const auto bin = fake.folder.path() / "bin";
        std::filesystem::create_directories(bin);
        const std::string record = "'" + pids.string() + "'";  // a temporary path: no quotes in it
        testing::writeFile(bin / "terraform",
                           "#!/bin/sh\n"
                           "case \"$1\" in\n"
                           "init)\n"
                           "  echo $$ >> " +
                               record +
                               "\n"
                               "  /usr/bin/setsid /usr/bin/sleep 300 &\n"
                               "  echo $! >> " +
                               record +
                               "\n"
                               "  /usr/bin/sleep 300 ;;\n"
                               "*) echo 'Terraform v1.5.7' ;;\n"
                               "esac\n");
        std::filesystem::permissions(bin / "terraform", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        savedPath = std::getenv("PATH");
        setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // The stand-in records its pids outside its check folder, which the tools' ruleset refuses.
        setenv("KOVARI_NO_LANDLOCK", "1", 1);
        const std::string hcl =
            "```hcl\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \"x\"\n}\n```\n";
        fake.setScript({{"startup", json::array({{{"ignoreTerm", true}}})},
                        {"chat", json::array({{{"pieces", {hcl}}}})}});
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("KOVARI_NO_LANDLOCK");
        ServeProcess::TearDown();
    }

    // The pids of the tool and its grandchild, once the tool runs.
    std::vector<pid_t> toolPids(const CoreProcess& core) const {
        return testing::awaitPids(pids, 2, core.pid());
    }
    // Starts the model in a serving Core and asks "t1"; the tool's pids once it runs.
    std::vector<pid_t> askUntilTheToolRuns(CoreProcess& core) const {
        core.write(json{{"op", "start"}, {"model", fake.model}}.dump() + "\n");
        core.readUntil(hasLine("\"ready\""));
        core.write(R"({"op":"ask","id":"t1","question":"terraform 버킷"})"
                   "\n");
        return toolPids(core);
    }
    std::vector<pid_t> serverPids() const {
        std::vector<pid_t> out;
        for (const auto& start : fake.starts()) out.push_back(start["pid"].get<pid_t>());
        return out;
    }
    std::size_t workFolders() const {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(runtime / "kovari", error))
            count += entry.path().filename().string().starts_with("kovari-verify-");
        return count;
    }

    std::filesystem::path pids = fake.folder.path() / "pids";
    std::filesystem::path runtime = fake.folder.path() / "runtime";
    std::string savedPath;
};

// Guards tools and servers that outlived a Core killed with kill -9: nothing it started is left,
// and the next start removes the work folder it left behind.
TEST_F(HangingVerification, NothingOutlivesAKilledCore) {
    CoreProcess core({"ask", "--model", fake.model, "terraform 버킷"});
    core.closeInput();
    const auto tools = toolPids(core);
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(workFolders(), 1u);
    const auto servers = serverPids();
    ASSERT_EQ(servers.size(), 1u);
    core.killHard();
    EXPECT_TRUE(testing::awaitGone(tools));
    EXPECT_TRUE(testing::awaitGone(servers));
    EXPECT_EQ(workFolders(), 1u);

    // The next start sweeps it, in the background once it has started.
    CoreProcess next({"serve"});
    const auto until = std::chrono::steady_clock::now() + testing::processHangBound;
    while (workFolders() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(workFolders(), 0u);
    next.closeInput();
    EXPECT_EQ(next.wait(), 0) << next.err();
}

// Guards the guards that carried the Core's name: `killall -9 kovari-pc` took them along with the
// Core, and a tool's grandchild in a session of its own survived. Guards have a name of their own,
// so they see the Core go and end everything below them.
TEST_F(HangingVerification, AKillByTheCoresNameLeavesTheGuardsToCleanUp) {
    CoreProcess core({"ask", "--model", fake.model, "terraform 버킷"});
    core.closeInput();
    const auto tools = toolPids(core);
    ASSERT_EQ(tools.size(), 2u);
    const auto servers = serverPids();
    ASSERT_EQ(servers.size(), 1u);
    testing::killByName(core.pid(), "kovari-pc");
    core.killHard();  // reaps it; the name-based kill has already ended it
    EXPECT_TRUE(testing::awaitGone(tools));
    EXPECT_TRUE(testing::awaitGone(servers));
}

// Guards the stop button that did nothing while a verification ran: the answer's cancel reached
// no tool, so the answer went on until every tool had reached its time limit. The cancel now ends
// the running tool and everything below it, and the answer ends "cancelled" while the Core goes on.
TEST_F(HangingVerification, ACancelEndsTheAnswerAndItsTools) {
    CoreProcess core({"serve"});
    const auto tools = askUntilTheToolRuns(core);
    ASSERT_EQ(tools.size(), 2u);
    core.write(R"({"op":"cancel","id":"t1"})"
               "\n");
    const auto out = core.readUntil(hasLine("\"cancelled\":true"));
    const auto got = lines(out);
    EXPECT_EQ(std::count_if(got.begin(), got.end(),
                            [](const json& line) {
                                return line.value("cancelled", false) &&
                                       line.value("id", "") == "t1";
                            }),
              1)
        << out;
    EXPECT_TRUE(testing::awaitGone(tools));
    EXPECT_EQ(workFolders(), 0u);
    core.write(R"({"op":"tools"})"
               "\n");
    const auto listed = [](const std::string& text) {
        const auto all = lines(text);
        return std::any_of(all.begin(), all.end(),
                           [](const json& line) { return line.value("ev", "") == "tools"; });
    };
    EXPECT_TRUE(listed(core.readUntil(listed)));
    core.closeInput();
    EXPECT_EQ(core.wait(), 0);
}

// Guards the tools left running by a clean stop during a verification.
TEST_F(HangingVerification, StopEndsARunningVerification) {
    CoreProcess core({"serve"});
    const auto tools = askUntilTheToolRuns(core);
    ASSERT_EQ(tools.size(), 2u);
    core.write(R"({"op":"stop"})"
               "\n");
    EXPECT_EQ(core.wait(), 0);
    EXPECT_TRUE(testing::awaitGone(tools));
    EXPECT_TRUE(testing::awaitGone(serverPids()));
}

}  // namespace
}  // namespace kovari
