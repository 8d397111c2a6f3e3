/*
 * Checks what readFile gives back for a path, an optional offset and an optional limit: the text,
 * a Korean trace line and a failed flag, held together in a ToolOutcome. Expected views are
 * rebuilt by a small numbering helper or written out as literals, so spacing, line breaks and
 * footers must match byte for byte. Tests with fixed inputs share the workspace fixture, while
 * those that need special content write it to their own temporary folder first. The last part
 * checks the one-pass text test against the two slower tests it stands for.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "KovariKit/Text.hpp"
#include "KovariWorkspace/WorkspaceFixture.hpp"

namespace kovari::workspace {
namespace {

using testing::WorkspaceFixture;
// A spaced em dash (U+2014) comes before the reason in traces of failed reads. Line ranges use the
// shorter en dash (U+2013), so the two are not interchangeable in expected strings.
const std::string dash = " \xE2\x80\x94 ";

// Builds the expected view for lines from..to, both included: the number right-aligned to six
// columns, a tab, then the line's text. numbered(5, 7, lineOf) starts with "     5\tline-0005". If
// from is greater than to, the result is empty.
std::string numbered(int from, int to, const std::function<std::string(int)>& line) {
    std::string out;
    for (int i = from; i <= to; ++i) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%6d", i);
        // The break goes before every entry but the first, so the result has no trailing newline
        // and a footer must bring its own.
        out += (i > from ? "\n" : "") + std::string(digits) + "\t" + line(i);
    }
    return out;
}

TEST(ReadFile, LongFileComesBackInViews) {
    const auto& f = WorkspaceFixture::get();
    auto tools = f.tools({"w/app"});
    auto lineOf = [](int i) {
        char text[16];
        // Four padded digits keep every line of the file nine characters long, which the view size
        // expected below depends on.
        std::snprintf(text, sizeof text, "line-%04d", i);
        return std::string(text);
    };
    // With no limit given, the size of the text decides where the view ends. An entry is 16
    // characters, so 705 entries with breaks between them make 11,984 characters and 706 would
    // make 12,001. The literals are split after \x93 because a hex escape takes in all hex digits
    // that follow, so "\x93705" would not be a dash and a number.
    EXPECT_EQ(tools.readFile("long.txt", std::nullopt, std::nullopt),
              (ToolOutcome{numbered(1, 705, lineOf) + "\n[PARTIAL view: lines 1\xE2\x80\x93"
                                                      "705 of 2000. Read on with offset=706.]",
                           "읽기 long.txt 1\xE2\x80\x93"
                           "705줄 / 2000",
                           false}));
    EXPECT_EQ(tools.readFile("long.txt", 5, 3).text, numbered(5, 7, lineOf) +
                                                         "\n[PARTIAL view: lines 5\xE2\x80\x93"
                                                         "7 of 2000. Read on with offset=8.]");
    // A view that reaches the last line has no footer.
    EXPECT_EQ(tools.readFile("long.txt", 2000, std::nullopt),
              (ToolOutcome{numbered(2000, 2000, lineOf),
                           "읽기 long.txt 2000\xE2\x80\x93"
                           "2000줄 / 2000",
                           false}));
    // An offset one past the last line is a failure, not an empty view.
    EXPECT_EQ(tools.readFile("long.txt", 2001, std::nullopt),
              (ToolOutcome{"long.txt has 2000 lines; offset 2001 is past the end.",
                           "읽기 long.txt" + dash + "범위 밖", true}));
    for (std::int64_t offset : {0, -1, 1}) {
        EXPECT_EQ(tools.readFile("long.txt", offset, 2).text,
                  numbered(1, 2, lineOf) +
                      "\n[PARTIAL view: lines 1\xE2\x80\x93"
                      "2 of 2000. Read on with offset=3.]");
    }
    // A limit below 1 still yields one line, here 1999 alone.
    for (std::int64_t limit : {0, -7}) {
        EXPECT_EQ(tools.readFile("long.txt", 1999, limit).trace,
                  "읽기 long.txt 1999\xE2\x80\x93"
                  "1999줄 / 2000");
    }
    EXPECT_EQ(tools.readFile("long.txt", 1999, INT64_MAX).trace,
              "읽기 long.txt 1999\xE2\x80\x93"
              "2000줄 / 2000");
}

// Only LF ends a line, and a CR is dropped only right before it. A lone CR, U+2028 and U+0085 stay
// in the text, and a final LF opens no further line: "x\n" has one line, "x\n\n" two.
TEST(ReadFile, LineEnds) {
    testing::TempFolder temp;
    struct Case {
        std::string content;
        std::string text;
        std::string range;
    } cases[] = {
        {"\n", "     1\t",
         "1\xE2\x80\x93"
         "1줄 / 1"},
        {"x", "     1\tx",
         "1\xE2\x80\x93"
         "1줄 / 1"},
        {"x\n", "     1\tx",
         "1\xE2\x80\x93"
         "1줄 / 1"},
        {"x\r\n", "     1\tx",
         "1\xE2\x80\x93"
         "1줄 / 1"},
        {"x\n\n", "     1\tx\n     2\t",
         "1\xE2\x80\x93"
         "2줄 / 2"},
        {"a\r\nb\r\n", "     1\ta\n     2\tb",
         "1\xE2\x80\x93"
         "2줄 / 2"},
        {"a\rb\xE2\x80\xA8"
         "c\xC2\x85"
         "d\n",
         "     1\ta\rb\xE2\x80\xA8"
         "c\xC2\x85"
         "d",
         "1\xE2\x80\x93"
         "1줄 / 1"},
        {"a\r", "     1\ta\r",
         "1\xE2\x80\x93"
         "1줄 / 1"},
    };
    for (const auto& c : cases) {
        testing::writeFile(temp / "f.txt", c.content);
        WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
        auto outcome = tools.readFile("f.txt", std::nullopt, std::nullopt);
        EXPECT_EQ(outcome, (ToolOutcome{c.text, "읽기 f.txt " + c.range, false})) << c.content;
    }
}

TEST(ReadFile, CutsLongLinesAndAlwaysShowsTheFirstEntry) {
    testing::TempFolder temp;
    std::string flag = "\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7";  // one character of two scalars
    std::string exact;
    // 400 flags are 800 scalars and 3,200 bytes, yet the line must come back uncut. The cap thus
    // counts whole characters as a reader sees them, and one more "x" triggers the cut.
    for (int i = 0; i < 400; ++i) exact += flag;
    testing::writeFile(temp / "exact.txt", exact + "\n");
    testing::writeFile(temp / "over.txt", exact + "x\n");
    testing::writeFile(temp / "huge.txt", std::string(5000000, 'y') + "\nz\n");
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), {});
    EXPECT_EQ(tools.readFile("exact.txt", std::nullopt, std::nullopt).text, "     1\t" + exact);
    EXPECT_EQ(tools.readFile("over.txt", std::nullopt, std::nullopt).text,
              "     1\t" + exact + " \xE2\x80\xA6");
    EXPECT_EQ(tools.readFile("huge.txt", std::nullopt, std::nullopt).text,
              "     1\t" + std::string(400, 'y') + " \xE2\x80\xA6\n     2\tz");

    WorkspaceLimits small;
    // Five characters are fewer than the number and tab of one entry. The first entry is shown all
    // the same, so following the footer's offset always moves forward.
    small.readCharacters = 5;
    WorkspaceTools tight(Workspace({temp.path()}, DenyRules::defaults()), small);
    EXPECT_EQ(tight.readFile("huge.txt", std::nullopt, std::nullopt).text,
              "     1\t" + std::string(400, 'y') +
                  " \xE2\x80\xA6\n[PARTIAL view: lines 1\xE2\x80\x93"
                  "1 of 2. Read on with offset=2.]");
}

TEST(ReadFile, Outcomes) {
    const auto& f = WorkspaceFixture::get();
    auto app = f.tools({"w/app"});
    // With a file as the first root, "." stands for that file, not for a folder.
    auto fileFirst = f.tools({"w/notes.md", "w/app"});
    auto hostile = f.tools({"hostile"});
    auto none = f.tools({});
    struct Case {
        const WorkspaceTools* tools;
        std::string path;
        ToolOutcome expected;
    } cases[] = {
        {&app,
         "bin.dat",
         {"bin.dat is a binary file; KOVARI reads text files only.",
          "읽기 bin.dat" + dash + "바이너리", true}},
        {&app,
         "latin1.txt",
         {"latin1.txt is not UTF-8 text; KOVARI cannot read it.",
          "읽기 latin1.txt" + dash + "UTF-8 아님", true}},
        {&app, "empty.txt", {"empty.txt is empty.", "읽기 empty.txt (빈 파일)", false}},
        {&app,
         "src",
         {"src is a folder. Use list_dir to see what is in it.", "읽기 src" + dash + "폴더", true}},
        {&app,
         "",
         {". is a folder. Use list_dir to see what is in it.", "읽기 ." + dash + "폴더", true}},
        {&app,
         ".env",
         {"Error: Locked (a secret-looking file), so KOVARI does not read it: .env",
          "읽기 .env" + dash + "거절", true}},
        {&app, "nope", {"Error: Not found: nope", "읽기 nope" + dash + "거절", true}},
        {&none, "x", {"Error: No folder or file has been added.", "읽기 x" + dash + "거절", true}},
        {&fileFirst,
         ".",
         {"     1\t# Notes\n     2\thello notes",
          "읽기 notes.md 1\xE2\x80\x93"
          "2줄 / 2",
          false}},
        // A FIFO is refused at once instead of blocking the call.
        {&hostile, "pipe", {"Error: could not read pipe.", "읽기 pipe" + dash + "실패", true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.tools->readFile(c.path, std::nullopt, std::nullopt), c.expected) << c.path;

    auto late = app.readFile("late0.txt", std::nullopt, std::nullopt);
    EXPECT_FALSE(late.failed);
    EXPECT_EQ(late.trace,
              "읽기 late0.txt 1\xE2\x80\x93"
              "2줄 / 2");
    // The explicit length keeps the NUL and the byte after it in the string; without it the string
    // would end at "a".
    EXPECT_TRUE(WorkspaceTools::looksBinary(std::string("a\0b", 3)));
    // The NUL sits at index 8192, the first byte after the probe, so it no longer counts.
    EXPECT_FALSE(WorkspaceTools::looksBinary(std::string(8192, 'a') + std::string(1, '\0')));
}

// A root inside a secret folder (an added ~/.kube) does not expose its files.
// The one-pass text test gives what the binary probe and the UTF-8 test give, for a NUL, bytes
// outside ASCII and ill-formed UTF-8 at every place around the sixteen-byte steps and around the
// end of the binary probe (8 KiB), where a NUL stops making a file binary.
TEST(ReadFile, TextTestAgreesWithBinaryAndUtf8Tests) {
    struct Case {
        std::string inserted;
        bool text;  // anywhere inside the probe
    };
    const Case cases[] = {
        {std::string(1, '\0'), false},
        {"\xED\x95\x9C", true},  // 한
        {"\xFF", false},
        {"\xC3", false},  // a sequence cut short
        {"\x80", false},
    };
    std::vector<std::size_t> places;
    for (std::size_t at = 0; at < 40; ++at) places.push_back(at);
    // These places straddle the probe's end at 8192, so the three-byte character also gets split
    // across it.
    for (std::size_t at = 8170; at < 8210; ++at) places.push_back(at);
    for (const auto& c : cases) {
        for (std::size_t at : places) {
            std::string data(8230, 'a');
            // Replacing as many bytes as are inserted keeps the size at 8230, and the last place,
            // 8209, still leaves plain bytes after the insertion.
            data.replace(at, c.inserted.size(), c.inserted);
            const bool reference = !WorkspaceTools::looksBinary(data) && sys::isValidUtf8(data);
            EXPECT_EQ(WorkspaceTools::isText(data), reference) << c.inserted << " at " << at;
            // Past the probe a NUL turns from binary to text, so the table's fixed answer holds
            // only before it.
            if (at < 8192) {
                EXPECT_EQ(reference, c.text) << c.inserted << " at " << at;
            }
            // Cuts the data right after the insertion, so the scan must also judge it as the very
            // last bytes. A NUL at 8192 then ends a text of 8,193 bytes and is accepted.
            EXPECT_EQ(WorkspaceTools::isText(data.substr(0, at + c.inserted.size())),
                      c.text || (c.inserted[0] == '\0' && at >= 8192))
                << c.inserted << " ending at " << at;
        }
    }
    EXPECT_TRUE(WorkspaceTools::isText(""));
}

// The request names only "config"; the secret folder is the root itself, and the file must still
// be refused.
TEST(ReadFile, SecretFolderRootIsLocked) {
    const auto& f = WorkspaceFixture::get();
    EXPECT_EQ(f.tools({".kube"}).readFile("config", std::nullopt, std::nullopt).text,
              "Error: Locked (a secret-looking file), so KOVARI does not read it: config");
}

}  // namespace
}  // namespace kovari::workspace
