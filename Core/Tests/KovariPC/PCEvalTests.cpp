/*
 * Exercises the evaluation runner against a scripted engine, so answers, failures and timings are
 * fixed by the test. The first tests call the runner's parts directly: the time window, the
 * collecting of one answer's events, the resumable run and the strict task loading. The later ones
 * use a fixture that goes through the whole command with replaced start, stop, log and clock
 * actions. Results are checked through the JSON files left in a temporary folder, the logged lines
 * and the engine's count of questions asked. Expected log lines and exit codes are compared
 * exactly, so changing a message in the runner means changing it here too.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "KovariEngine/FakeLlamaFixture.hpp"
#include "KovariEngine/ScriptedEngine.hpp"
#include "KovariPC/PCEvalCommand.hpp"

namespace kovari {
namespace {

using nlohmann::json;
using testing::ScriptedEngine;
using testing::TempFolder;

// The prompt is "question " plus the id. That prefix is nine characters long, and the scripts
// below recover the id with substr(9), so the prefix and that offset must change together.
std::vector<PCEval::Task> tasks(std::initializer_list<const char*> ids) {
    std::vector<PCEval::Task> out;
    for (const char* id : ids) {
        out.push_back({id, "terraform", "dev", std::string("question ") + id});
    }
    return out;
}

// Reads through PCEval::readObject, so the checks on result files also exercise the runner's own
// reader.
json readJSON(const std::filesystem::path& path) {
    return PCEval::readObject(path.string());
}

TEST(PCEval, WindowTest) {
    struct Case {
        std::string window;
        int hour, minute;
        bool inside;
    };
    // The start minute is inside and the end minute is outside: 5:59 lies in 2200-0600, 6:00 does
    // not. A start later than the end wraps over midnight, so 0:49 lies in 1545-0050. Equal ends
    // mean the whole day. Text that doesn't parse puts no limit on the run: "0900 - 1800" admits
    // 3:00 because of its spaces. Stray outer dashes are tolerated, so "-0900-1800-" still counts
    // as a window and shuts 3:00 out.
    const Case cases[] = {
        {"2200-0600", 23, 10, true}, {"2200-0600", 5, 59, true},   {"2200-0600", 6, 0, false},
        {"2200-0600", 12, 0, false}, {"0900-1800", 9, 0, true},    {"0900-1800", 18, 0, false},
        {"1545-0050", 0, 49, true},  {"1545-0050", 15, 44, false}, {"1200-1200", 3, 0, true},
        {"abc", 3, 0, true},         {"9-10-11", 3, 0, true},      {"", 3, 0, true},
        {"0900 - 1800", 3, 0, true}, {"-0900-1800-", 3, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PCEval::inside(c.window, c.hour, c.minute), c.inside)
            << c.window << " " << c.hour << ":" << c.minute;
    }
}

TEST(PCEval, AskCollectsTheOutcome) {
    ScriptedEngine engine;
    engine.script = [](const std::string&) {
        // The revise event splits the stream: tokens before it form the draft, here "draft " and
        // "text", and its arrival marks the outcome as repaired. The final text then wins over the
        // tokens streamed after the revision, which is why "old" is expected and not "new".
        return ScriptedEngine::Script{
            {AnswerEvent::token("draft "), AnswerEvent::token("text"), AnswerEvent::revise(),
             AnswerEvent::token("new"), AnswerEvent::finalText("old"),
             AnswerEvent::verified(VerifyResult::passed("kubeconform")), AnswerEvent::done(2.25)},
            std::nullopt,
            false};
    };
    const auto outcome = PCEval::ask(engine, "q");
    EXPECT_EQ(outcome.text, "old");
    EXPECT_EQ(outcome.draft, "draft text");
    EXPECT_TRUE(outcome.repaired);
    EXPECT_TRUE(outcome.firstTokenSeconds.has_value());
    EXPECT_EQ(outcome.verified, R"(passed(tool: "kubeconform"))");
    // 2.25 is the value carried by the done event, not a measured time, and it is exact in binary,
    // so plain equality works.
    EXPECT_EQ(outcome.seconds, 2.25);
}

TEST(PCEval, RunWritesResumesAndStops) {
    TempFolder folder;
    // Neither "results" nor "deep" exists yet, so the run has to create the nested output folder
    // itself.
    const auto out = (folder.path() / "results" / "deep").string();
    ScriptedEngine engine;
    engine.script = [](const std::string& question) {
        // No final text and no done event: the answer falls back to the joined tokens and the time
        // is reported as 0s. "é" takes two bytes in UTF-8, so "éa" is three bytes, and the logged
        // "2 chars" proves that characters are counted.
        return ScriptedEngine::Script{
            {AnswerEvent::token("é" + question.substr(9))}, std::nullopt, false};
    };
    std::vector<std::string> log;
    const auto say = [&](const std::string& line) { log.push_back(line); };
    int allowed = 1;
    // Allows exactly one question: the first call sees 1 and passes, the second sees 0 and
    // refuses, which stops the run before "b".
    const auto mayContinue = [&] { return allowed-- > 0; };

    EXPECT_EQ(
        PCEval::run(engine, tasks({"a", "b"}), out, "r1", {{"engine", "e"}}, mayContinue, say), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"[1/2] a", "  0s 2 chars",
                                             "stopped before b: not allowed to run now"}));
    EXPECT_EQ(readJSON(out + "/answers_r1.json"), json::parse(R"({"a":{"text":"éa"}})"));
    // Without a revision the draft file holds the same text as the answers file.
    EXPECT_EQ(readJSON(out + "/answers_r1-draft.json"), json::parse(R"({"a":{"text":"éa"}})"));
    auto meta = readJSON(out + "/meta_r1.json");
    EXPECT_EQ(meta["engine"], "e");
    EXPECT_EQ(meta["answered"], 1);
    EXPECT_EQ(meta["perTask"]["a"]["repaired"], false);
    // A question without a verified event gets no such key at all, rather than an empty or null
    // value.
    EXPECT_FALSE(meta["perTask"]["a"].contains("verified"));

    // Resume: "a" is skipped without asking or logging; old metadata keys stay.
    log.clear();
    allowed = 10;
    // The result counts the answers now in the file, not those added by this call: "a" comes from
    // the first run and "b" is new, giving 2. The second "b" is already answered when its turn
    // comes, so it is skipped like "a".
    EXPECT_EQ(
        PCEval::run(engine, tasks({"a", "b", "b"}), out, "r1", {{"build", "x"}}, mayContinue, say),
        2);
    // The position counts the whole task list, skipped entries included, hence [2/3] for the first
    // question really asked.
    EXPECT_EQ(log, (std::vector<std::string>{"[2/3] b", "  0s 2 chars"}));
    meta = readJSON(out + "/meta_r1.json");
    EXPECT_EQ(meta["engine"], "e");
    EXPECT_EQ(meta["build"], "x");
    EXPECT_EQ(meta["answered"], 2);
    // The engine is shared by both runs, so 2 means one question in each and no repeat of "a".
    EXPECT_EQ(engine.asked, 2);
}

// Only consecutive failures count. f1 and f2 make two, "ok" sets the count back to zero, then f3,
// f4 and f5 make three and the run throws. That is six questions, and f6 is never asked.
TEST(PCEval, ThirdFailureInARowEndsTheRun) {
    TempFolder folder;
    const auto out = folder.path().string();
    ScriptedEngine engine;
    engine.script = [](const std::string& question) {
        const bool fails = question != "question ok";
        // A token arrives before the failure, which shows that partial text from a failed question
        // is not stored as an answer: the answers file ends up with the single entry for "ok".
        return ScriptedEngine::Script{
            {AnswerEvent::token("t")},
            fails ? std::optional<std::string>("boom " + question.substr(9)) : std::nullopt,
            false};
    };
    std::vector<std::string> log;
    EXPECT_THROW(
        PCEval::run(
            engine, tasks({"f1", "f2", "ok", "f3", "f4", "f5", "f6"}), out, "r", json::object(),
            [] { return true; }, [&](const std::string& line) { log.push_back(line); }),
        std::runtime_error);
    EXPECT_EQ(engine.asked, 6);
    const auto meta = readJSON(out + "/meta_r.json");
    // The third failure is still recorded in the metadata before the exception leaves the run, so
    // the file tells which question ended it.
    EXPECT_EQ(meta["perTask"]["f5"], json::parse(R"({"error":"boom f5"})"));
    EXPECT_EQ(meta["answered"], 1);  // written with f4, not updated with the third failure
    EXPECT_EQ(readJSON(out + "/answers_r.json").size(), 1u);
    EXPECT_EQ(log.back(), "  error: boom f5");
}

// Results were read with no bound; now a result file far larger than any run writes is neither read
// nor replaced by a fresh run.
TEST(PCEval, AResultFilePastTheBoundEndsTheRunAndStays) {
    TempFolder folder;
    const auto answers = folder.path() / "answers_r.json";
    { std::ofstream(answers) << "{}"; }
    // One byte past the limit is enough to be refused. Growing the file by resizing avoids writing
    // that much data.
    std::filesystem::resize_file(answers, PCEval::maxResultFileBytes + 1);  // sparse
    ScriptedEngine engine;
    try {
        PCEval::run(
            engine, tasks({"a"}), folder.path().string(), "r", json::object(), [] { return true; },
            [](const std::string&) {});
        // Without this line a run that returned normally would pass the try block unnoticed.
        ADD_FAILURE() << "the run went on";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EFBIG);
    }
    // The existing results are checked before the first question, so no engine time is spent on a
    // run that can't be saved.
    EXPECT_EQ(engine.asked, 0);
    EXPECT_EQ(std::filesystem::file_size(answers), PCEval::maxResultFileBytes + 1);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "meta_r.json"));
}

// Guards the failure count: a result file that cannot be written is no failed question (it was
// answered); the run ends at once with the write's error.
TEST(PCEval, AFailedResultWriteEndsTheRunWithoutCountingTheQuestionAsFailed) {
    TempFolder folder;
    const auto out = folder.path().string();
    // A directory in the place of the draft file makes that write fail, even for a user whom file
    // permissions would not stop.
    std::filesystem::create_directory(folder.path() / "answers_r-draft.json");
    ScriptedEngine engine;
    engine.script = [](const std::string&) {
        return ScriptedEngine::Script{{AnswerEvent::token("t")}, std::nullopt, false};
    };
    std::vector<std::string> log;
    EXPECT_THROW(PCEval::run(
                     engine, tasks({"a", "b"}), out, "r", json::object(), [] { return true; },
                     [&](const std::string& line) { log.push_back(line); }),
                 std::system_error);
    // Had the write error been counted as a failed question, the run would have gone on to "b" and
    // this would be 2.
    EXPECT_EQ(engine.asked, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"[1/2] a", "  0s 1 chars"}));
    // Shows the order of writing: answers first, then the draft, then the metadata. The answer
    // survives the failed draft write, while the metadata is never reached.
    EXPECT_EQ(readJSON(out + "/answers_r.json"), json::parse(R"({"a":{"text":"t"}})"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "meta_r.json"));
}

// Guards the results folder against leftovers of a killed run: its temporary files are removed
// when the same run resumes; other runs' files and other names stay.
TEST(PCEval, AResumedRunRemovesItsStaleTemporaryFiles) {
    TempFolder folder;
    const auto out = folder.path();
    // The flag says whether the file stays. A leftover is recognised by this run's own file name,
    // ".tmp-" and exactly six further characters; "toolong1" has eight and is left alone.
    const std::vector<std::pair<std::string, bool>> files = {
        {"answers_r.json.tmp-Ab12Cd", false},  {"answers_r-draft.json.tmp-x1y2z3", false},
        {"meta_r.json.tmp-QWERTY", false},     {"answers_other.json.tmp-Ab12Cd", true},
        {"answers_r.json.tmp-toolong1", true}, {"answers_r.json", true},
    };
    for (const auto& [name, kept] : files) {
        std::ofstream(out / name) << "{}";
    }
    ScriptedEngine engine;
    // An empty task list is enough to trigger the cleaning, and the engine needs no script because
    // nothing is asked.
    EXPECT_EQ(PCEval::run(
                  engine, {}, out.string(), "r", json::object(), [] { return true; },
                  [](const std::string&) {}),
              0);
    for (const auto& [name, kept] : files) {
        EXPECT_EQ(std::filesystem::exists(out / name), kept) << name;
    }
}

TEST(PCEval, LoadTasksIsStrict) {
    TempFolder folder;
    const auto path = folder.path() / "tasks.json";
    // The unknown key "extra" is accepted; strictness concerns missing keys and wrong types.
    testing::writeFile(
        path,
        R"({"set":"s","count":1,"sha256":"h","extra":1,"tasks":[{"id":"1","domain":"k8s","split":"dev","prompt":"p"}]})");
    const auto file = PCEval::loadTasks(path.string());
    EXPECT_EQ(file.set, "s");
    EXPECT_EQ(file.tasks, (std::vector<PCEval::Task>{{"1", "k8s", "dev", "p"}}));
    // In turn: a count given as text, no task list, a numeric id, and content that is no JSON.
    // Each must throw instead of yielding a partial or converted task list.
    for (
        const char* bad :
        {R"({"set":"s","count":"1","sha256":"h","tasks":[]})",
         R"({"set":"s","count":1,"sha256":"h"})",
         R"({"set":"s","count":1,"sha256":"h","tasks":[{"id":1,"domain":"","split":"","prompt":""}]})",
         "not json"}) {
        testing::writeFile(path, bad);
        EXPECT_ANY_THROW(PCEval::loadTasks(path.string())) << bad;
    }
    EXPECT_ANY_THROW(PCEval::loadTasks((folder.path() / "missing.json").string()));
}

// Runs the whole command on three tasks, two in split "dev" and one in "test", with the engine
// start and stop merely counted. The actions capture the fixture and read its members when called,
// so a test can replace the engine's script after SetUp.
class EvalCommand : public ::testing::Test {
protected:
    void SetUp() override {
        testing::writeFile(folder.path() / "tasks.json",
                           R"({"set":"pc-set","count":3,"sha256":"abc","tasks":[)"
                           R"({"id":"1","domain":"k8s","split":"dev","prompt":"p1"},)"
                           R"({"id":"2","domain":"k8s","split":"test","prompt":"p2"},)"
                           R"({"id":"3","domain":"k8s","split":"dev","prompt":"p3"}]})");
        engine->script = [](const std::string&) {
            return ScriptedEngine::Script{testing::simpleAnswer("a"), std::nullopt, false};
        };
        actions.start = [this] {
            ++starts;
            // "taskSet" is also a key that the command fills from the task file ("pc-set"), so the
            // metadata test can tell which of the two wins.
            return EngineStart{engine,
                               {{"modelFile", "m.gguf"}, {"ngl", "999"}, {"taskSet", "from info"}}};
        };
        actions.stop = [this] { ++stops; };
        actions.log = [this](const std::string& line) { log.push_back(line); };
        // 12:00 local time today.
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // A fixed noon keeps the window checks independent of the time of day at which the tests
        // run.
        local.tm_hour = 12;
        local.tm_min = 0;
        noon = std::mktime(&local);
        actions.now = [this] { return noon; };
    }

    int command(std::vector<std::string> extra, const std::string& run = "r") {
        std::vector<std::string> arguments{"eval",
                                           "--tasks",
                                           (folder.path() / "tasks.json").string(),
                                           "--out",
                                           (folder.path() / "out").string(),
                                           "--run",
                                           run};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return PCEval::command(CommandOptions(arguments), "Linux", actions);
    }

    TempFolder folder;
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    PCEval::CommandActions actions;
    std::time_t noon = 0;
    int starts = 0;
    int stops = 0;
    std::vector<std::string> log;
};

TEST_F(EvalCommand, RefusesOutsideTheWindowOrWhileALockExists) {
    // Noon lies outside 15:45 to 00:50, so the command refuses with code 3.
    EXPECT_EQ(command({"--window", "1545-0050"}), 3);
    const auto lock = (folder.path() / "a \"b\\.lock").string();
    testing::writeFile(lock, "");
    // One existing path among several is enough to refuse; the missing one does not block. The
    // quote and the backslash in the lock's name check the escaping in the logged list, where an
    // absent window appears as "-".
    EXPECT_EQ(command({"--wait-while", lock, "--wait-while", "/nonexistent"}), 3);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "not allowed to run now (window 1545-0050, wait-while [])",
                       "not allowed to run now (window -, wait-while [\"" + folder.path().string() +
                           "/a \\\"b\\\\.lock\", \"/nonexistent\"])"}));
    EXPECT_EQ(starts, 0);
}

TEST_F(EvalCommand, SelectionsAndExitCodes) {
    struct Case {
        std::vector<std::string> options;
        int code;
        std::string last;
    };
    // A limit of 0 or below selects nothing, and so does an unknown split; both still end with
    // code 0. A limit that is no number, like "x", is ignored, and "all" takes every split. Code 4
    // means the run stopped with questions left: "dev" has two tasks, the lock appears while the
    // first is answered, and one remains.
    const Case cases[] = {
        {{"--limit", "0"}, 0, "answered 0 in the files; 0 of 0 in this selection left"},
        {{"--split", "nothing"}, 0, "answered 0 in the files; 0 of 0 in this selection left"},
        {{"--split", "dev", "--limit", "-3"},
         0,
         "answered 0 in the files; 0 of 0 in this selection left"},
        {{"--split", "dev", "--limit", "1"},
         0,
         "answered 1 in the files; 0 of 1 in this selection left"},
        {{"--split", "dev", "--wait-while", (folder.path() / "late.lock").string()},
         4,
         "answered 1 in the files; 1 of 2 in this selection left"},
        {{"--split", "all", "--limit", "x"},
         0,
         "answered 3 in the files; 0 of 3 in this selection left"},
    };
    for (const auto& c : cases) {
        // The lock appears after the first question of this run.
        engine->script = [this](const std::string&) {
            testing::writeFile(folder.path() / "late.lock", "");
            return ScriptedEngine::Script{testing::simpleAnswer("a"), std::nullopt, false};
        };
        log.clear();
        // The index in the run name gives each case its own result files; with a shared name,
        // answers from earlier cases would be skipped and change the counts.
        EXPECT_EQ(command(c.options, "run" + std::to_string(&c - cases)), c.code) << c.last;
        EXPECT_EQ(log.back(), c.last);
        // A lock left behind would make the wait-while case refuse at the start with code 3
        // instead of stopping midway.
        std::filesystem::remove(folder.path() / "late.lock");
    }
    // Whatever the exit code, an engine that was started has been stopped again, including after
    // the run cut short by the lock.
    EXPECT_EQ(starts, stops);
}

TEST_F(EvalCommand, MetadataHasTheRunKeysThenTheEngineInfo) {
    EXPECT_EQ(command({"--engine", "E", "--build", "B", "--model-id", "M", "--device", "D",
                       "--app-build", "A"}),
              0);
    const auto meta = readJSON(folder.path() / "out" / "meta_r.json");
    for (const char* key : {"evalVersion", "app", "engine", "model", "build", "promptVersion",
                            "taskSet", "taskSha256", "split", "verify", "appBuild", "device",
                            "updated", "modelFile", "ngl", "perTask", "answered"}) {
        EXPECT_TRUE(meta.contains(key)) << key;
    }
    EXPECT_EQ(meta["evalVersion"], "pc-eval-1");
    EXPECT_EQ(meta["app"], "Linux");
    EXPECT_EQ(meta["promptVersion"], "pc-prompt-2");
    EXPECT_EQ(meta["taskSet"], "from info");  // the engine's info replaces same-named keys
    EXPECT_EQ(meta["taskSha256"], "abc");
    // No option asks for it here, so verification is on by default.
    EXPECT_EQ(meta["verify"], true);
    EXPECT_EQ(meta["updated"].get<std::string>().size(), 20u);
}

// Guards the run name that could write the result files outside the results folder.
TEST_F(EvalCommand, RefusesRunNamesThatLeaveTheFolder) {
    for (const char* name : {"../x", "a/b", ".", ".."}) {
        std::vector<std::string> arguments{"eval",
                                           "--tasks",
                                           (folder.path() / "tasks.json").string(),
                                           "--out",
                                           (folder.path() / "out").string(),
                                           "--run",
                                           name};
        EXPECT_THROW(PCEval::command(CommandOptions(arguments), "Linux", actions), CommandFailure)
            << name;
    }
    // A missing --out is refused in the same way as a bad run name: by an exception, not by an
    // exit code.
    EXPECT_THROW(PCEval::command(
                     CommandOptions(std::vector<std::string>{
                         "eval", "--tasks", (folder.path() / "tasks.json").string(), "--run", "r"}),
                     "Linux", actions),
                 CommandFailure);
    EXPECT_EQ(starts, 0);  // checked before any server starts
}

}  // namespace
}  // namespace kovari
