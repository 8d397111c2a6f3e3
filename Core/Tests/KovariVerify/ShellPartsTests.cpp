// The shell reader's pieces: splitter, quoting, variables, redirections, functions, AWS commands.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KovariVerify/Shell.hpp"

namespace kovari {
namespace {

using Shell::Words;

// The two flags are independent. With `punctuation` on, runs such as `&&`, `>>` and `;;` become
// words of their own even without spaces around them, so `a&&b` gives three words.
TEST(ShellLexer, SplitsLikeAPosixShell) {
    struct Case {
        std::string text;
        bool punctuation;
        // With `comments` on, a `#` cuts the text even inside a word: `a#b c` gives only `a`. The
        // comment ends at the newline, so `x # note\ny` still yields `y`.
        bool comments;
        Words expected;
    };
    // The quoting rows hold these rules: `''` is a real, empty word; single quotes keep a
    // backslash as it is; double quotes drop it before `"` but keep it before an ordinary
    // character, so `"e\f"` stays `e\f`.
    const std::vector<Case> cases = {
        {"a&&b", true, false, {"a", "&&", "b"}},
        {"echo >> f ;; x", true, false, {"echo", ">>", "f", ";;", "x"}},
        {"a#b c", true, true, {"a"}},
        {"a#b c", true, false, {"a#b", "c"}},
        {"echo ''", true, true, {"echo", ""}},
        {R"("a\"b" 'c\d' "e\f")", false, false, {"a\"b", "c\\d", "e\\f"}},
        {R"(a\ b)", false, false, {"a b"}},
        {"x # note\ny", false, true, {"x", "y"}},
        {"x(y)", true, false, {"x", "(", "y", ")"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Shell::tokens(c.text, c.punctuation, c.comments), c.expected) << c.text;
}

// Text that ends inside a quote or right after a backslash has no complete last word, so split
// throws LexError and returns no partial list.
TEST(ShellLexer, FailsOnUnclosedQuotesAndTrailingBackslash) {
    for (std::string text : {"echo 'open", "echo \"open", "echo \\"})
        EXPECT_THROW(Shell::split(text, true), Shell::LexError) << text;
}

// Tells whether a line leaves a quote open for the next one. Here `#` starts a comment only at the
// start of a word, unlike in tokens: `echo # it's` is closed, while `echo a#'b` is open.
TEST(ShellLexer, TellsOpenQuotes) {
    struct Case {
        std::string line;
        bool open;
    };
    // A backslash hides a quote outside quotes and within double quotes, but not within single
    // ones: `"a\"` is still open, `'a\'` is closed.
    const std::vector<Case> cases = {
        {"", false},           {"echo 'a", true},      {"echo \"a\\\"", true},
        {"echo 'a\\'", false}, {"echo # it's", false}, {"echo a#'b", true},
        {"echo \\'", false},   {"#'", false},          {"x \"'\"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Shell::openQuote(c.line), c.open) << c.line;
}

// A single quote cannot be escaped inside single quotes, so the quoting closes, adds the quote in
// double quotes and opens again: `it's` becomes `'it'"'"'s'`. The empty text must become `''`, or
// the word would vanish from the command.
TEST(ShellVariables, QuotesForAPosixShell) {
    struct Case {
        std::string text, quoted;
    };
    const std::vector<Case> cases = {
        {"", "''"}, {"abc-1.txt", "abc-1.txt"}, {"a b", "'a b'"}, {"it's", "'it'\"'\"'s'"}};
    for (const Case& c : cases) EXPECT_EQ(Shell::quote(c.text), c.quoted) << c.text;
}

// The flag tells whether the reference stands inside double quotes. There, `"` and `\` get a
// backslash so that the value cannot end the quotes. Outside them `x y` stays bare and splits into
// two words, but `a;b` is quoted, or its `;` would end the command.
TEST(ShellVariables, InsertsKnownValues) {
    EXPECT_EQ(Shell::envValue("a\"b\\c", true), "a\\\"b\\\\c");
    EXPECT_EQ(Shell::envValue("x y", false), "x y");
    EXPECT_EQ(Shell::envValue("a;b", false), "'a;b'");
}

// Only duplications and closings of descriptors, such as `2>&1`, `>&2` and `<&-`, go entirely. A
// redirection to a file stays and loses just its descriptor: `2>err.log` becomes `>err.log`, and
// the `&` of `&>log` becomes a space.
TEST(ShellVariables, DropsFileDescriptorRedirections) {
    struct Case {
        std::string line, expected;
    };
    // Digits count as a descriptor only when they form the whole word before the `>`: `a2>&1`
    // leaves `a2`. A lone `&` is kept, as is everything inside quotes.
    const std::vector<Case> cases = {
        {"cmd >/dev/null 2>&1", "cmd >/dev/null "},
        {"cmd 2>err.log", "cmd >err.log"},
        {"cmd &>log", "cmd  >log"},
        {"echo '2>&1'", "echo '2>&1'"},
        {"cmd &", "cmd &"},
        {"cmd >&2", "cmd "},
        {"cmd <&-", "cmd "},
        {"cmd a2>&1", "cmd a2"},
        {"echo \"x\\\" 2>&1\"", "echo \"x\\\" 2>&1\""},
    };
    for (const Case& c : cases) EXPECT_EQ(Shell::dropFdRedirects(c.line), c.expected) << c.line;
}

TEST(ShellVariables, ComputesStaticValues) {
    struct Case {
        std::string raw;
        // nullopt means the value cannot be known from the text: it runs a command, has a second
        // word (`abc def`) or leaves a quote open. The empty assignment is known, and its value is
        // the empty string.
        std::optional<std::string> value;
    };
    const Shell::Variables known = {{"K", "v"}};
    // An unknown variable does not make a value unknown. It turns into the placeholder number, so
    // `"$Y-1"` gives `1700000000000-1`.
    const std::vector<Case> cases = {
        {"abc # note", "abc"},
        {"abc def", std::nullopt},
        {"'$HOME'", "$HOME"},
        {R"("say \"hi\"")", "say \"hi\""},
        {"\"$Y-1\"", "1700000000000-1"},
        {"$K/x", "v/x"},
        {"\\$K", "\\v"},  // substitution runs before unescaping
        {"$(date)", std::nullopt},
        {"`date`", std::nullopt},
        {"'open", std::nullopt},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Shell::assignValue(c.raw, known), c.value) << c.raw;
}

// One computed assignment, `read` or `for` loop rules a name out wherever it stands: D is dropped
// although `D=4` comes after its loop. Among plain assignments the last one wins, so E is `y`.
TEST(ShellVariables, KnowsOnlyNamesNeverComputed) {
    const Shell::Variables env = Shell::shellEnv(
        {"A=1", "B=2", "B=$(cmd)", "C=3", "read -r C", "for D in x; do", "D=4", "E=x", "E=y"});
    EXPECT_EQ(env, (Shell::Variables{{"A", "1"}, {"E", "y"}}));
}

TEST(ShellVariables, ReplacesReferencesAndSubstitutions) {
    struct Case {
        std::string line, expected;
        // Bodies of the command substitutions, from left to right. A nested one stays within its
        // outer body, as in `a $(b)`, and arithmetic such as `$((1+2))` adds none.
        std::vector<std::string> found;
    };
    const Shell::Variables known = {{"B", "x y"}, {"Q", "a\"b"}};
    // A substitution or an unknown variable becomes the placeholder. An unclosed `$(` takes the
    // rest of the line as its body, while a lone backtick, a bare `$` and `$-` stay as they are.
    const std::vector<Case> cases = {
        {"echo $B \"$B\"", "echo x y \"x y\"", {}},
        {"echo \"$Q\"", "echo \"a\\\"b\"", {}},
        {"echo '$B $(x)'", "echo '$B $(x)'", {}},
        {"echo $(a $(b)) `c`", "echo 1700000000000 1700000000000", {"a $(b)", "c"}},
        {"echo $(open", "echo 1700000000000", {"open"}},
        {"echo $((1+2))", "echo 1700000000000", {}},
        {"echo \\`x\\`", "echo `x`", {}},
        {"echo ` alone", "echo ` alone", {}},
        {"echo $ ${X:-d} $- $#", "echo $ 1700000000000 $- 1700000000000", {}},
    };
    for (const Case& c : cases) {
        // The call fills this list, so it is new for each row and compared only after the call.
        std::vector<std::string> found;
        EXPECT_EQ(Shell::replaceSubst(c.line, found, known), c.expected) << c.line;
        EXPECT_EQ(found, c.found) << c.line;
    }
}

// A called function's body takes the place of the call, also after a keyword such as `then`. After
// `sudo` the line itself is kept too, with the body behind it.
TEST(ShellFunctions, ExpandsDefinitionsAndCalls) {
    struct Case {
        std::vector<std::string> lines, expected;
    };
    // A function nobody calls still yields its body where it was first defined, with the last
    // definition winning: `a` gives `echo 3` ahead of `echo 2`. An unclosed body runs to the last
    // line, and `local` lines are left out.
    const std::vector<Case> cases = {
        {{"echo a", "echo b"}, {"echo a", "echo b"}},
        {{"function up", "{", "aws s3 ls", "}", "up"}, {"aws s3 ls"}},
        {{"up() {", "aws s3 ls", "}", "then up"}, {"aws s3 ls"}},
        {{"up() {", "aws s3 ls", "}", "sudo up"}, {"sudo up", "aws s3 ls"}},
        {{"a() { echo 1; }", "b() { echo 2; }", "a() { echo 3; }"}, {"echo 3", "echo 2"}},
        {{"f() {", "if x; then", "echo in", "fi", "}", "f"}, {"if x; then", "echo in", "fi"}},
        {{"f() {", "echo never closed", "echo still body"},
         {"echo never closed", "echo still body"}},
        {{"f() {", "local v=$(cmd) w=$x", "echo $v $w", "}", "f"}, {"echo $v $w"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Shell::expandFunctions(c.lines), c.expected) << c.lines.front();
}

// An unquoted argument is quoted here to stay one word, whereas replaceSubst leaves `x y` bare. A
// name without a value, `$3`, is left alone and gets no placeholder.
TEST(ShellFunctions, SubstitutesArgumentsAsOneWord) {
    const Shell::Variables vars = {{"1", "a b"}, {"2", "x\"y"}};
    EXPECT_EQ(Shell::substVars("cp $1 \"$2\" '$1' $3", vars), "cp 'a b' \"x\\\"y\" '$1' $3");
}

// Substitution and the removal of redirections read a line's quotes by one walker: each row is
// one line as both see it.
TEST(ShellQuoteWalk, SubstitutionAndRedirectionsSeeTheSameQuotes) {
    struct Case {
        std::string line, substituted, dropped;
    };
    const Shell::Variables vars = {{"1", "a b"}};
    // In the row with `\"2>&1\"` the escaped quotes open nothing, so the redirection is real; its
    // `2` belongs to the word begun by `\"` and stays. A quote that never closes covers the rest
    // of the line and raises no error, unlike in split.
    const std::vector<Case> cases = {
        {"echo $1 2>&1", "echo 'a b' 2>&1", "echo $1 "},
        {"echo '$1 2>&1'", "echo '$1 2>&1'", "echo '$1 2>&1'"},
        {"echo \"$1 2>&1\"", "echo \"a b 2>&1\"", "echo \"$1 2>&1\""},
        {"echo \"it's $1\" 2>&1", "echo \"it's a b\" 2>&1", "echo \"it's $1\" "},
        {"echo '\"$1' 2>&1", "echo '\"$1' 2>&1", "echo '\"$1' "},
        {"echo \"a\\\"$1\" 2>&1", "echo \"a\\\"a b\" 2>&1", "echo \"a\\\"$1\" "},
        {"echo \\$1 \\\"2>&1\\\"", "echo \\$1 \\\"2>&1\\\"", "echo \\$1 \\\"2\\\""},
        {"echo \\'$1 2>&1", "echo \\''a b' 2>&1", "echo \\'$1 "},
        {"echo \"$1 2>&1", "echo \"a b 2>&1", "echo \"$1 2>&1"},
        {"echo $1\\", "echo 'a b'\\", "echo $1\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Shell::substVars(c.line, vars), c.substituted) << c.line;
        EXPECT_EQ(Shell::dropFdRedirects(c.line), c.dropped) << c.line;
    }
}

TEST(ShellAws, SplitsServiceAndOperation) {
    struct Case {
        Words argv;
        std::string service, op;
        Words withoutGlobals = {};  // empty: the line as it stands
    };
    // An option's value must be skipped along with it, or `eu-west-1` would be read as the
    // service. `--profile=dev` carries its value in the same word, and a last `--region` without
    // one leaves service and op empty.
    const std::vector<Case> cases = {
        {{"aws", "s3", "ls"}, "s3", "ls"},
        {{"aws", "s3"}, "s3", ""},
        {{"aws", "s3", "--help"}, "s3", ""},
        // Global options stand anywhere, before the service too (the service was "--profile").
        {{"aws", "--region", "eu-west-1", "s3", "ls"}, "s3", "ls", {"aws", "s3", "ls"}},
        {{"aws", "--profile", "dev", "sso", "login"}, "sso", "login", {"aws", "sso", "login"}},
        {{"aws", "--profile=dev", "configure"}, "configure", "", {"aws", "configure"}},
        {{"aws", "--debug", "--no-cli-pager", "logs", "--region", "x", "tail", "g", "--follow"},
         "logs",
         "tail",
         {"aws", "logs", "tail", "g", "--follow"}},
        {{"aws", "s3", "ls", "--output", "text", "--query", "a"}, "s3", "ls", {"aws", "s3", "ls"}},
        // An operation's own option is the operation's.
        {{"aws", "ec2", "copy-image", "--source-region", "us-east-1"},
         "ec2",
         "copy-image",
         {"aws", "ec2", "copy-image", "--source-region", "us-east-1"}},
        {{"aws", "--region"}, "", "", {"aws"}},
    };
    for (const Case& c : cases) {
        Shell::AwsCommand command(c.argv);
        EXPECT_EQ(command.service, c.service) << Shell::shown(c.argv);
        EXPECT_EQ(command.op, c.op) << Shell::shown(c.argv);
        // Leaving out the globals yields a separate list; argv keeps every word it was given.
        EXPECT_EQ(command.argv, c.argv);
        EXPECT_EQ(command.withoutGlobals(), c.withoutGlobals.empty() ? c.argv : c.withoutGlobals)
            << Shell::shown(c.argv);
    }
}

// The global options as `aws help` lists them, bold written as overstrikes.
TEST(ShellAws, ReadsTheGlobalOptionsOfAwsHelp) {
    const std::string help =
        "G\bGL\bLO\bOB\bBA\bAL\bL O\bOP\bPT\bTI\bIO\bON\bNS\bS\n"
        "       --debug (boolean)\n\n       Turn on debug logging.\n\n"
        "       --region (string)\n\n       The region to use.\n\n"
        "       --version (string)\n\n       Display the version of this tool.\n\n"
        "       --cli-read-timeout (int)\n\n"
        "AVAILABLE SERVICES\n       --not-global (string)\n";
    // The flag tells whether a value follows the option. `--version` takes none although the help
    // calls it a string. The list ends at the next heading, so `--not-global` is not in it.
    const Shell::AwsGlobalOptions expected = {
        {"--debug", false}, {"--region", true}, {"--version", false}, {"--cli-read-timeout", true}};
    EXPECT_EQ(Shell::awsGlobalsFromHelp(help), expected);
    EXPECT_TRUE(Shell::awsGlobalsFromHelp("usage: aws [options]\n").empty());
    // With the installed CLI's own list, an option the fallback lacks is read as global.
    Shell::AwsGlobalOptions known = expected;
    known["--new-global"] = true;
    const Shell::AwsCommand command({"aws", "--new-global", "v", "s3", "ls"}, known);
    EXPECT_EQ(command.service, "s3");
    EXPECT_EQ(command.op, "ls");
    EXPECT_FALSE(command.unknownOptionBeforeOperation());
    // Without the longer list, nothing tells whether `v` is the option's value or the service, so
    // the command is flagged. An unknown option after the operation, like `--new` below, is not.
    EXPECT_TRUE(
        Shell::AwsCommand({"aws", "--new-global", "v", "s3", "ls"}).unknownOptionBeforeOperation());
    EXPECT_FALSE(Shell::AwsCommand({"aws", "--region", "x", "s3", "ls", "--new", "v"})
                     .unknownOptionBeforeOperation());
}

// An error counts if it contains the placeholder, or if it names a parameter whose option holds
// it. `MaxItems` is matched to `--max-items`, `DBInstanceIdentifier` to
// `--db-instance-identifier`, and `Bucket.Name` by its first part to `--bucket`.
TEST(ShellAws, TellsErrorsAboutThePlaceholder) {
    struct Case {
        std::string err;
        Words argv;
        bool about;
    };
    // The same number that replaceSubst and assignValue put in for values they cannot know.
    const std::string p = "1700000000000";
    const std::vector<Case> cases = {
        {"bad value " + p + " here", {"aws", "s3", "ls"}, true},
        {"Invalid type for parameter MaxItems", {"aws", "x", "y", "--max-items", p}, true},
        {"Invalid type for parameter MaxItems", {"aws", "x", "y", "--max-items=" + p}, true},
        {"Invalid type for parameter MaxItems", {"aws", "x", "y", "--max-items", "10"}, false},
        {"Invalid type for parameter MaxItems", {"aws", "x", "y", "--max-items=", p}, true},
        {"Parameter validation failed", {"aws", "x", "y", "--max-items", p}, false},
        {"Invalid parameter Bucket.Name", {"aws", "x", "y", "--bucket", p}, true},
        {"Invalid parameter DBInstanceIdentifier",
         {"aws", "rds", "y", "--db-instance-identifier", p},
         true},
        {"Invalid type for parameter MaxItems", {"aws", "x", "y", "--other", p}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Shell::aboutPlaceholder(c.err, c.argv), c.about) << c.err;
}

}  // namespace
}  // namespace kovari
