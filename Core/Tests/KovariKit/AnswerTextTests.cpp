// Answer parts, code-block keys, the line diff and the tool list.
#include <gtest/gtest.h>

#include "KovariKit/AnswerText.hpp"
#include "KovariKit/LineDiff.hpp"
#include "KovariKit/VerifyTools.hpp"

namespace kovari {

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of DiffLine.
// Inside the unnamed namespace below it would not be found, and failed diffs would lose this
// readable form.
void PrintTo(const DiffLine& line, std::ostream* out) {
    *out << kindName(line.kind) << " " << line.text;
}

namespace {

using Kind = DiffLine::Kind;
using Diff = std::vector<DiffLine>;
const std::string gap(LineDiff::gapText);

// Prose and code come back in the order of the answer. The newlines next to a fence belong to
// neither part, and stretches of only white space yield no part at all.
TEST(AnswerText, Parts) {
    EXPECT_EQ(AnswerText::parts("Intro\n```yaml\na: 1\n```\nOutro"),
              (std::vector<AnswerPart>{AnswerPart::prose("Intro"), AnswerPart::code("yaml", "a: 1"),
                                       AnswerPart::prose("Outro")}));
    // The body is the lines "echo" and "", joined to "echo\n". The fence may be indented, and its
    // label is trimmed but keeps its capital, unlike in AnswerFixes::fixFences, which lowercases
    // it.
    EXPECT_EQ(
        AnswerText::parts("x\n  ``` Bash \necho\n\n  ```\n\n"),
        (std::vector<AnswerPart>{AnswerPart::prose("x"), AnswerPart::code("Bash", "echo\n")}));
    EXPECT_EQ(AnswerText::parts("```\n```"), (std::vector<AnswerPart>{AnswerPart::code("", "")}));
    EXPECT_EQ(AnswerText::parts("a\n```hcl\nopen"),
              (std::vector<AnswerPart>{AnswerPart::prose("a"), AnswerPart::code("hcl", "open")}));
    EXPECT_EQ(AnswerText::parts(" \n\t\n"), std::vector<AnswerPart>{});
    // A CR LF pair ends a line as the page reads it (fence-cases.json), so this fence opens.
    EXPECT_EQ(AnswerText::parts("a\r\n```x\nb"),
              (std::vector<AnswerPart>{AnswerPart::prose("a"), AnswerPart::code("x", "b")}));
}

TEST(AnswerText, TheBlockLeftOpenAtTheEnd) {
    struct Case {
        std::string answer;
        std::optional<AnswerPart> open;
    };
    // A fence just opened gives a code part with an empty body, which differs from nullopt: the
    // block exists but has no lines yet. Closed blocks earlier in the answer do not count.
    const Case cases[] = {
        {"a\n```hcl\nopen\n  more", AnswerPart::code("hcl", "open\n  more")},
        {"a\n```yaml\nx: 1\n```\nb\n```bash\n", AnswerPart::code("bash", "")},
        {"a\n```yaml\nx: 1\n```\nb", std::nullopt},
        {"a\n```yaml\nx: 1\n```", std::nullopt},
        {"no code", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AnswerText::openCode(c.answer), c.open) << c.answer;
}

// Blank lines at both ends and white space at line ends are dropped, including the CR of a CR LF
// pair. Indentation and spacing inside a line stay, since they can change what code means.
TEST(AnswerText, CodeKey) {
    EXPECT_EQ(AnswerText::codeKey("\n\na  \r\nb\t\n\n"), "a\nb");
    EXPECT_EQ(AnswerText::codeKey("  x \r\n\u2028"), "  x");
    EXPECT_EQ(AnswerText::codeKey(""), "");
    EXPECT_EQ(AnswerText::codeKey("a \t b"), "a \t b");
}

// The context is the number of unchanged lines kept on either side of a change. Each longer
// unchanged run is folded into one gap line, also at the start or end of the text.
TEST(LineDiff, ContextAndGaps) {
    EXPECT_EQ(LineDiff::lines("a\nb\nc", "a\nB\nc", 0),
              (Diff{{Kind::gap, gap}, {Kind::removed, "b"}, {Kind::added, "B"}, {Kind::gap, gap}}));
    EXPECT_EQ(
        LineDiff::lines("a\nb\nc", "a\nB\nc", 1),
        (Diff{{Kind::same, "a"}, {Kind::removed, "b"}, {Kind::added, "B"}, {Kind::same, "c"}}));
    // Splitting "x\n" gives "x" and an empty last line, so a newline added at the end shows as one
    // added empty line.
    EXPECT_EQ(LineDiff::lines("x", "x\n", 2), (Diff{{Kind::same, "x"}, {Kind::added, ""}}));
    // Equal texts give an empty list, not a single gap, so an empty result means no change.
    EXPECT_EQ(LineDiff::lines("same\ntext", "same\ntext", 2), Diff{});
    EXPECT_EQ(LineDiff::lines("", "", 0), Diff{});
    EXPECT_EQ(LineDiff::lines("1\n2\n3\n4\n5\n6\n7\n8", "1\n2\n3\n4\n5\n6\n7\nX", 2),
              (Diff{{Kind::gap, gap},
                    {Kind::same, "6"},
                    {Kind::same, "7"},
                    {Kind::removed, "8"},
                    {Kind::added, "X"}}));
    // Of the four unchanged lines between the changes, 1 and 4 are kept as context, and 2 and 3
    // become the gap. Changes on the first and last lines leave nothing to fold outside them.
    EXPECT_EQ(LineDiff::lines("a\n1\n2\n3\n4\nb", "A\n1\n2\n3\n4\nB", 1),
              (Diff{{Kind::removed, "a"},
                    {Kind::added, "A"},
                    {Kind::same, "1"},
                    {Kind::gap, gap},
                    {Kind::same, "4"},
                    {Kind::removed, "b"},
                    {Kind::added, "B"}}));
}

// Neighbouring replacements are grouped as a, b, c, d rather than paired as a, c, b, d.
TEST(LineDiff, RemovedLinesComeBeforeAddedOnes) {
    EXPECT_EQ(
        LineDiff::lines("a\nb", "c\nd", 0),
        (Diff{{Kind::removed, "a"}, {Kind::removed, "b"}, {Kind::added, "c"}, {Kind::added, "d"}}));
}

// A negative context used to be a fatal caller error; it now counts as 0.
TEST(LineDiff, NegativeContextCountsAsZero) {
    EXPECT_EQ(LineDiff::lines("a\nb\nc", "a\nB\nc", -3), LineDiff::lines("a\nb\nc", "a\nB\nc", 0));
}

// Multiples of 7 from 0 to 294 make 43 changed lines, each needing one removal and one addition. A
// higher count would mean that lines which could have matched were rewritten.
TEST(LineDiff, EditScriptIsShortest) {
    std::string before, after;
    for (int k = 0; k < 300; ++k) {
        before += std::to_string(k) + "\n";
        after += (k % 7 == 0 ? "changed " : "") + std::to_string(k) + "\n";
    }
    int removed = 0, added = 0;
    for (const DiffLine& line : LineDiff::lines(before, after, 2)) {
        removed += line.kind == Kind::removed;
        added += line.kind == Kind::added;
    }
    EXPECT_EQ(removed, 43);
    EXPECT_EQ(added, 43);
}

TEST(VerifyTools, NamesAndTitles) {
    EXPECT_EQ(VerifyTools::all(),
              (std::vector<std::string>{"terraform", "kubeconform", "helm", "aws", "actionlint",
                                        "hadolint", "docker", "gh"}));
    EXPECT_EQ(VerifyTools::title("terraform"), "terraform validate · Terraform");
    EXPECT_EQ(VerifyTools::title("kubeconform"), "kubeconform · 쿠버네티스 매니페스트");
    EXPECT_EQ(VerifyTools::title("gh"), "gh · GitHub CLI 명령");
    // Lookup is case-sensitive, and an unknown name comes back unchanged as its own title.
    EXPECT_EQ(VerifyTools::title("Terraform"), "Terraform");
}

}  // namespace
}  // namespace kovari
