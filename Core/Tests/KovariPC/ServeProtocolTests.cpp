/*
 * Pins the texts at the edge of the service: command-line words split into options, start requests
 * turned back into such words, events and verdicts written as JSON, and raw request lines looked
 * into before or without a full parse. Each test sends a table of cases through static functions
 * or a freshly built CommandOptions and compares whole values, so no service runs and no state
 * passes from one test to another. Expected JSON is parsed before it is compared, which leaves key
 * order free. The raw-line tests size their input from the constants of Serve and StdinLines, so
 * they follow those bounds when they change.
 */
#include <gtest/gtest.h>

#include "KovariEngine/CommandOptions.hpp"
#include "KovariEngine/VerdictText.hpp"
#include "KovariPC/Serve.hpp"
#include "KovariPC/StdinLines.hpp"

namespace kovari {
namespace {

using nlohmann::json;

TEST(CommandOptions, ParsesCommandValuesAndRest) {
    struct Case {
        std::vector<std::string> arguments;
        std::string command;
        // Each name holds a list because an option may be repeated; its values stay in the order
        // given.
        std::map<std::string, std::vector<std::string>> values;
        std::vector<std::string> rest;
    };
    // A word starting with "--" takes the next word as its value whatever that looks like, so
    // "--ngl -1" gives "-1". There is no "=" form: "--a=b c" stores "c" under the name "a=b", and
    // a bare "--" is an option with an empty name. The command is the first remaining word that is
    // neither empty nor starts with a dash, wherever it stands. In the last row the empty word
    // leaves no trace, and "ask" after it still becomes the command.
    const Case cases[] = {
        {{}, "", {}, {}},
        {{"ask", "--model", "m.gguf", "hello", "world"},
         "ask",
         {{"model", {"m.gguf"}}},
         {"hello", "world"}},
        {{"--model", "m.gguf", "ask"}, "ask", {{"model", {"m.gguf"}}}, {}},
        {{"--wait-while", "a", "--wait-while", "b"}, "", {{"wait-while", {"a", "b"}}}, {}},
        {{"ask", "-v", "hello"}, "ask", {}, {"-v", "hello"}},
        {{"-v", "ask"}, "ask", {}, {"-v"}},
        {{"serve", "--ngl", "-1"}, "serve", {{"ngl", {"-1"}}}, {}},
        {{"--a=b", "c", "eval"}, "eval", {{"a=b", {"c"}}}, {}},
        {{"--", "x", "", "ask"}, "ask", {{"", {"x"}}}, {}},
    };
    for (const auto& c : cases) {
        const CommandOptions options(c.arguments);
        EXPECT_EQ(options.command, c.command);
        EXPECT_EQ(options.values, c.values);
        EXPECT_EQ(options.rest, c.rest);
    }
    // For a repeated option, one() gives the last value and all() gives every value in order. An
    // absent name gives nullopt from one(), not an error.
    const CommandOptions repeated({"--wait-while", "a", "--wait-while", "b"});
    EXPECT_EQ(repeated.one("wait-while"), "b");
    EXPECT_EQ(repeated.all("wait-while"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(repeated.one("x"), std::nullopt);
}

// Bad options surface as a CommandFailure thrown from the constructor, while a missing required
// option surfaces only when need() asks for it. FAIL() is reached only if nothing was thrown, and
// it ends the test.
TEST(CommandOptions, Failures) {
    try {
        CommandOptions({"ask", "--ctx"});
        FAIL();
    } catch (const CommandFailure& failure) {
        EXPECT_EQ(failure.message(), "--ctx needs a value");
    }
    // "ctx" belongs to both commands and "out" to eval alone, so the rows can tell an option of
    // another command from one that no command has.
    const OptionNames known{{"ask", {"ctx"}}, {"eval", {"ctx", "out"}}};
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The name is judged before the value: "ask --ctx 1 --out" lacks a value too, yet the message
    // is that ask does not take --out. The command may also follow the option, as in "--out x
    // ask", so an option can be judged against its command only once all words have been seen.
    const Case cases[] = {
        // Guards an option of another command called unknown.
        {{"ask", "--out", "x"}, "ask 명령은 --out 옵션을 받지 않아요"},
        {{"ask", "--ctx", "1", "--out"}, "ask 명령은 --out 옵션을 받지 않아요"},
        {{"--out", "x", "ask"}, "ask 명령은 --out 옵션을 받지 않아요"},
        {{"--frobnicate", "x", "eval"}, "알 수 없는 옵션이에요: --frobnicate"},
        {{"--frobnicate", "x"}, "알 수 없는 옵션이에요: --frobnicate"},
        {{"eval", "--ctx"}, "--ctx needs a value"},
    };
    for (const auto& c : cases) {
        try {
            // ADD_FAILURE, unlike FAIL, lets the remaining rows run after one that did not throw.
            CommandOptions(c.arguments, known);
            ADD_FAILURE() << c.message;
        } catch (const CommandFailure& failure) {
            EXPECT_EQ(failure.message(), c.message);
        }
    }
    // A command word it does not know takes anything: its caller reports the word.
    EXPECT_EQ(CommandOptions({"ASK", "--out", "x"}, known).one("out"), "x");
    // Without a command word an option passes if some command has it: "out" is listed for eval.
    // "--frobnicate x" in the table above is refused because no command lists it.
    EXPECT_EQ(CommandOptions({"--out", "x"}, known).one("out"), "x");
    try {
        CommandOptions(std::vector<std::string>{}).need("out");
        FAIL();
    } catch (const CommandFailure& failure) {
        EXPECT_EQ(failure.message(), "--out is required");
    }
}

TEST(Serve, StartArgumentsTakeOnlyTypedKnownKeys) {
    struct Case {
        std::string request;
        std::vector<std::string> expected;
    };
    // The flags come out in one fixed order (model, bge, knowledge, ngl, ctx) however the request
    // orders its keys. A value of the wrong type is left out without an error: "auto", 20.0 and
    // ["m"] give no flag, and neither does an empty model. Integers pass without a range check, so
    // ctx -5 arrives as "-5". Keys outside the list, such as "op" and "system-file", never reach
    // the arguments.
    const Case cases[] = {
        {R"({"op":"start","model":"m","ngl":20})", {"serve", "--model", "m", "--ngl", "20"}},
        {R"({"op":"start","model":"m","ngl":"auto"})", {"serve", "--model", "m"}},
        {R"({"ctx":4096,"knowledge":"k","bge":"b","model":"m","ngl":0})",
         {"serve", "--model", "m", "--bge", "b", "--knowledge", "k", "--ngl", "0", "--ctx",
          "4096"}},
        {R"({"model":"","ngl":20.0,"ctx":-5,"system-file":"/etc/passwd"})",
         {"serve", "--ctx", "-5"}},
        {R"({"model":["m"],"bge":1})", {"serve"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Serve::startArguments(json::parse(c.request)), c.expected) << c.request;
    }
}

// Guards request lines nested past any request: parsing built every level, so 15 MiB of "["
// took over a gigabyte. Such a line is refused before it is parsed.
TEST(Serve, RequestsNestOnlySoDeep) {
    const auto nested = [](std::size_t depth, const std::string& inner) {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    // The object itself is one level, so a pad nested maxRequestDepth - 1 deep makes a line
    // exactly at the bound, and one nested maxRequestDepth deep is one level past it.
    const auto cancel = [](const std::string& pad) {
        return R"({"op":"cancel","id":"x","pad":)" + pad + "}";
    };
    struct Case {
        std::string line;
        bool parsed;
    };
    // The row that opens its string with an escaped quote catches a depth count that takes \" for
    // the string's end: the 1000 braces after it would then count as levels. The last row is
    // shallow but cut short, so a refused line and a malformed one give the same discarded value.
    const std::vector<Case> cases = {
        {R"({"op":"tools"})", true},
        {cancel(nested(Serve::maxRequestDepth - 1, "1")), true},
        {cancel(nested(Serve::maxRequestDepth, "1")), false},
        // Brackets inside strings do not nest.
        {cancel("\"" + std::string(1000, '[') + "\""), true},
        {cancel("\"\\\"" + std::string(1000, '{') + "\""), true},
        {std::string(15u << 20, '['), false},
        {"{\"op\":", false},
    };
    for (const Case& c : cases) {
        const json request = Serve::parseRequest(c.line);
        EXPECT_EQ(!request.is_discarded(), c.parsed) << c.line.substr(0, 80);
    }
}

TEST(Serve, EventObjects) {
    // An empty detail is still a detail and is written as "". The step below has nullopt, and its
    // object has no "detail" key at all. An empty diff, as here, leaves out its key too.
    const VerifyStep withEmptyDetail{3, "초안", std::string(), VerifyStep::Kind::passed, {}};
    const VerifyStep withDiff{4,
                              "고침",
                              std::nullopt,
                              VerifyStep::Kind::info,
                              {{DiffLine::Kind::added, "a"}, {DiffLine::Kind::gap, "…"}}};
    struct Case {
        AnswerEvent event;
        std::string expected;
    };
    // Empty sources and checks are written as [], unlike a step's empty diff. "cut" appears only
    // when it is true, so the plain done event has no such key.
    const Case cases[] = {
        {AnswerEvent::stage(AnswerStage::search, "찾아요"),
         R"({"ev":"stage","id":"t1","stage":"search","text":"찾아요"})"},
        {AnswerEvent::sources({}), R"({"ev":"sources","id":"t1","sources":[]})"},
        {AnswerEvent::sources({{"T", "D"}}),
         R"({"ev":"sources","id":"t1","sources":[{"detail":"D","title":"T"}]})"},
        {AnswerEvent::token("a/b"), R"({"ev":"token","id":"t1","text":"a/b"})"},
        {AnswerEvent::finalText("x"), R"({"ev":"final","id":"t1","text":"x"})"},
        {AnswerEvent::verifyStep(withEmptyDetail),
         R"({"ev":"step","id":"t1","step":{"detail":"","id":3,"kind":"passed","title":"초안"}})"},
        {AnswerEvent::verifyStep(withDiff),
         R"({"ev":"step","id":"t1","step":{"diff":[{"kind":"added","text":"a"},{"kind":"gap","text":"…"}],"id":4,"kind":"info","title":"고침"}})"},
        {AnswerEvent::codeChecks({}), R"({"checks":[],"ev":"checks","id":"t1"})"},
        {AnswerEvent::revise(), R"({"ev":"revise","id":"t1"})"},
        {AnswerEvent::done(1.5), R"({"ev":"done","id":"t1","seconds":1.5})"},
        // An answer cut at the reply's bound says so where it ends.
        {AnswerEvent::done(2, true), R"({"cut":true,"ev":"done","id":"t1","seconds":2.0})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Serve::json(c.event, "t1"), json::parse(c.expected)) << c.expected;
    }
}

TEST(Serve, ResultObjectsAndTextualForms) {
    struct Case {
        VerifyResult result;
        std::string object;
        std::string text;
    };
    // needsCopyConfirmation is false for a pass, a fixed pass and a warning, and true for a
    // failure, an unverified answer, a stop, and a pass with something unchecked. The reason of
    // notVerified travels under "message" and has no tool beside it. The failed row carries a
    // quote, a backslash, a line feed, a carriage return and a tab: its expected text is a raw
    // literal, so the textual form must spell these as escapes and stay on one line.
    const Case cases[] = {
        {VerifyResult::passed("terraform validate"),
         R"({"label":"terraform validate 통과","level":"passed","needsCopyConfirmation":false,"receipt":"terraform validate 통과","tool":"terraform validate"})",
         R"(passed(tool: "terraform validate"))"},
        {VerifyResult::fixedAndPassed("x", 1),
         R"({"fixes":1,"label":"x 통과 · 1회 고침","level":"fixedAndPassed","needsCopyConfirmation":false,"receipt":"1회 고쳐서 x 통과","tool":"x"})",
         R"(fixedAndPassed(tool: "x", fixes: 1))"},
        {VerifyResult::warning("x", "m"),
         R"({"label":"x 경고","level":"warning","message":"m","needsCopyConfirmation":false,"receipt":"x 경고","tool":"x"})",
         R"(warning(tool: "x", message: "m"))"},
        {VerifyResult::failed("x", "a\"b\\c\nd\re\tf", 2),
         R"({"errors":2,"label":"x 실패 · 오류 2개","level":"failed","message":"a\"b\\c\nd\re\tf","needsCopyConfirmation":true,"receipt":"x 실패","tool":"x"})",
         R"(failed(tool: "x", message: "a\"b\\c\nd\re\tf", errors: 2))"},
        {VerifyResult::notVerified("r"),
         R"({"label":"검증 못 함 · r","level":"notVerified","message":"r","needsCopyConfirmation":true,"receipt":"검증 못 함"})",
         R"(notVerified(reason: "r"))"},
        {VerifyResult::stopped(),
         R"({"label":"멈춤","level":"stopped","needsCopyConfirmation":true,"receipt":"멈춤 · 검증 안 함"})",
         "stopped"},
        // A pass beside a check that could not run: same level, the page asks before copying.
        {VerifyResult::passed("AWS CLI", "actionlint"),
         R"({"label":"AWS CLI 통과 · actionlint 검증 못 함","level":"passed","needsCopyConfirmation":true,"receipt":"AWS CLI 통과 · actionlint 검증 못 함","tool":"AWS CLI","unchecked":"actionlint"})",
         R"(passed(tool: "AWS CLI", unchecked: "actionlint"))"},
        {VerifyResult::fixedAndPassed("x", 1, "일부 명령"),
         R"({"fixes":1,"label":"x 통과 · 1회 고침 · 일부 명령 검증 못 함","level":"fixedAndPassed","needsCopyConfirmation":true,"receipt":"1회 고쳐서 x 통과 · 일부 명령 검증 못 함","tool":"x","unchecked":"일부 명령"})",
         R"(fixedAndPassed(tool: "x", fixes: 1, unchecked: "일부 명령"))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Serve::result(c.result), json::parse(c.object)) << c.text;
        EXPECT_EQ(textualForm(c.result), c.text);
    }
}

// Guards the refused line that lost its id (a line past the longest one read was answered
// without it, so its sender waited forever): the id is read from the line's start, as far as the
// members before it are well formed and within the probe's bound.
TEST(ServeProtocol, ProbesTheIdOfARefusedLine) {
    struct Case {
        std::string line;
        std::optional<std::string> id;
    };
    // As long as the whole probe bound, so an id written after it lies out of reach.
    const std::string far(Serve::maxIdProbeBytes, 'x');
    // The probe skims and does not validate: it steps over the bare word "tru", and text after the
    // id may be cut off. A missing comma, an unclosed id or a byte that is not UTF-8 yields no id,
    // and neither does a number or an id inside a nested value. In the last row the two bytes of
    // "é" would end at maxIdBytes + 1, so the whole character goes and maxIdBytes - 1 bytes
    // remain.
    const Case cases[] = {
        {R"({"id":"a"})", "a"},
        {" \t{ \"op\" : \"ask\" , \"id\" : \"b\\u00e9\\\"\" ,", "b\u00e9\""},
        {R"({"op":{"x":[1,"}]"],"y":{}},"n":-1.5e3,"t":true,"id":"c","question":"q)", "c"},
        {std::string(1, StdinLines::overlongMark) + R"({"op":"ask","id":"m","question":"qq)", "m"},
        {R"({"op":"ask","question":")" + far + R"(","id":"late"})", std::nullopt},
        {R"({"id":7})", std::nullopt},
        {R"({"x":{"id":"inner"}})", std::nullopt},
        {R"([{"id":"a"}])", std::nullopt},
        {R"({"id":"unclosed)", std::nullopt},
        {R"({"op":"ask" "id":"x"})", std::nullopt},
        {R"({"op":tru,"id":"x"})", "x"},
        {"{\"id\":\"a\xff\"}", std::nullopt},
        {"", std::nullopt},
        {"x", std::nullopt},
        // Guards the id repeated whole however long: its first bytes, whole characters only.
        {R"({"id":")" + std::string(Serve::maxIdBytes - 1, 'i') + "\u00e9\"}",
         std::string(Serve::maxIdBytes - 1, 'i')},
    };
    for (const auto& c : cases) EXPECT_EQ(Serve::probeId(c.line), c.id) << c.line;
}

// Guards the escaped stop dropped behind a full queue (only a line holding the word was looked
// into): a stop is a stop however it is spelt, and a line that only mentions the word, or is no
// JSON, is none.
TEST(ServeProtocol, AStopIsSeenHoweverItIsSpelt) {
    struct Case {
        std::string line;
        bool stop;
    };
    // Escapes count in the key as well as in the value, with hex digits in either case. Unlike
    // probeId, which steps over "tru", this needs the whole line to be valid JSON: a bad word or a
    // missing brace after the stop makes it no stop.
    const Case cases[] = {
        {R"({"op":"stop"})", true},
        {R"({"op":"st\u006fp"})", true},
        {R"({"\u006fp":"stop"})", true},
        {R"( { "id" : "x", "op" : "\u0073\u0074\u006F\u0070" } )", true},
        {R"({"question":")" + std::string(1 << 20, 'q') + R"(","op":"st\u006fp"})", true},
        {R"({"op":"ask","question":"stop"})", false},
        {R"({"op":"ask","question":"\u0073top"})", false},
        {R"({"op":"stops"})", false},
        {R"({"op":"st\u006fp","x":tru})", false},
        {R"({"op":"st\u006fp")", false},
        {R"(["stop"])", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Serve::isStopRequest(c.line), c.stop) << c.line.substr(0, 80);
}

// What the loop reads of the asks it held and never served when the service ends: their op and
// id from their members, the line not parsed (each may be megabytes), the id bounded.
TEST(ServeProtocol, ReadsTheIdOfAHeldAsk) {
    struct Case {
        std::string line;
        // Three answers to keep apart: nullopt is a line that is no ask, the empty text is an ask
        // without an id, and other text is the ask's id.
        std::optional<std::string> id;
    };
    // The other members of the row that uses this take 43 bytes, so the line stays 57 bytes under
    // maxLineBytes, a length the reader would still accept.
    const std::string question(StdinLines::maxLineBytes - 100, 'q');
    const Case cases[] = {
        {R"({"op":"ask","id":"a","question":"q"})", "a"},
        {R"({"question":")" + question + R"(","op":"\u0061sk","id":"late"})", "late"},
        {R"({"op":"ask","question":"q"})", ""},
        {R"({"op":"ask","id":")" + std::string(2 * Serve::maxIdBytes, 'i') + R"("})",
         std::string(Serve::maxIdBytes, 'i')},
        {R"({"op":"cancel","id":"c"})", std::nullopt},
        {R"({"id":"n"})", std::nullopt},
        {"x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Serve::askId(c.line), c.id) << c.line.substr(0, 80);
}

}  // namespace
}  // namespace kovari
