// The shell reader end to end: scripts in, simple commands out.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KovariVerify/Shell.hpp"

namespace kovari {
namespace {

using Commands = std::vector<Shell::Words>;

struct Case {
    std::string script;
    Commands expected;
};

TEST(ShellCommands, ReadsScriptsAsTheirCommands) {
    const std::vector<Case> cases = {
        {"", {}},
        {"# only a comment\n#another", {}},
        {"aws s3 ls \\\n--recursive", {{"aws", "s3", "ls", "--recursive"}}},
        {"aws s3 ls \\\r\n--recursive", {{"aws", "s3", "ls", "--recursive"}}},
        {"$ aws s3 ls", {{"aws", "s3", "ls"}}},
        {"# $ aws s3 ls", {}},
        {"FOO=1 BAR=2 aws s3 ls", {{"aws", "s3", "ls"}}},
        {"FOO=1", {}},
        {"sudo -E aws s3 ls", {{"-E", "aws", "s3", "ls"}}},
        {"if aws s3 ls; then echo ok; fi", {{"aws", "s3", "ls"}, {"echo", "ok"}, {"fi"}}},
        {"aws s3 ls > out.txt", {{"aws", "s3", "ls"}}},
        {"echo hi > f extra", {{"echo", "hi"}, {"extra"}}},
        {"echo hi >", {{"echo", "hi"}}},
        {"cat <<EOF | kubectl apply -f -\nx\ny\nEOF",
         {{"cat"}, {"EOF"}, {"kubectl", "apply", "-f", "-"}}},
        {"cat <<EOF\naws s3 ls\n   EOF\necho done", {{"cat"}, {"EOF"}, {"echo", "done"}}},
        {"cat <<-'END'\nEOF\nEND\necho done", {{"cat"}, {"-END"}, {"echo", "done"}}},
        {"# see <<EOF\naws s3 ls\nEOF\necho after", {{"echo", "after"}}},
        {"echo 'a\nb'", {{"echo", "a b"}}},
        {"echo ok\necho 'never closed", {{"echo", "ok"}}},
        {"echo a#b c", {{"echo", "a"}}},
        {"aws s3 cp a b&&aws s3 ls|grep x",
         {{"aws", "s3", "cp", "a", "b"}, {"aws", "s3", "ls"}, {"grep", "x"}}},
        {"diff <(aws s3 ls) x", {{"diff"}, {"aws", "s3", "ls"}, {"x"}}},
        {"a |& b", {{"a"}, {"b"}}},
        {"echo ''", {{"echo", ""}}},
        {"echo \"unclosed", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Shell::commands(c.script), c.expected) << c.script;
}

// A console transcript: a "> " continuation prompt after a "\\" was joined into the line first
// and then read as a redirection, so the option after it was lost and a correct line failed; the
// session's output lines were read as commands.
TEST(ShellCommands, ReadsConsoleTranscriptsAsTheCommandsTheyRan) {
    const std::vector<Case> cases = {
        {"$ aws s3api put-object-tagging --bucket b --key k \\\n>   --tagging 'TagSet=[]'",
         {{"aws", "s3api", "put-object-tagging", "--bucket", "b", "--key", "k", "--tagging",
           "TagSet=[]"}}},
        {"$ kubectl get pods\nNAME    READY   STATUS\nweb-1   1/1     Running\n$ aws s3 ls\n"
         "2024-01-01 10:00:00 my-bucket",
         {{"kubectl", "get", "pods"}, {"aws", "s3", "ls"}}},
        // A continuation written without the prompt, and a here-doc's lines behind it.
        {"$ aws s3 cp a s3://b/a \\\n    --acl private\n$ cat <<EOF > f.json\n> {\"a\": 1}\n> "
         "EOF\n$ aws sts get-caller-identity\n{\n    \"Account\": \"1\"\n}",
         {{"aws", "s3", "cp", "a", "s3://b/a", "--acl", "private"},
          {"cat"},
          {"EOF"},
          {"aws", "sts", "get-caller-identity"}}},
        // An open quote continued behind "> ".
        {"$ echo 'a\n> b'\na b", {{"echo", "a b"}}},
        // An indented transcript, and a bare prompt.
        {"  $ gh pr list\n  $\n  #1 fix", {{"gh", "pr", "list"}}},
        // No "$ " line: a script as it stands, a "> " line a redirection.
        {"aws s3 ls \\\n> out.txt", {{"aws", "s3", "ls"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Shell::commands(c.script), c.expected) << c.script;
}

// Transcripts under other prompts: their lines went unchecked, and the output lines ("UserId:")
// and the prompt itself were named as programs no check is for.
TEST(ShellCommands, ReadsTranscriptsUnderAnyPrompt) {
    const Shell::Words identity = {"aws", "sts", "get-caller-identity"};
    const std::string output = "\n{\n    \"UserId\": \"AIDA\",\n    \"Account\": \"1\"\n}\n";
    const std::vector<Case> cases = {
        {"% aws sts get-caller-identity" + output, {identity}},
        {"ubuntu@ip-10-0-1-25:~$ aws sts get-caller-identity" + output, {identity}},
        {"[ec2-user@ip-10-0-0-1 ~]$ aws sts get-caller-identity" + output, {identity}},
        {"bash-5.1$ aws sts get-caller-identity" + output, {identity}},
        {"user@MacBook-Pro ~ % aws sts get-caller-identity" + output, {identity}},
        {"PS C:\\Users\\me> aws sts get-caller-identity" + output, {identity}},
        {"PS> aws sts get-caller-identity" + output, {identity}},
        {"# aws sts get-caller-identity" + output, {identity}},
        {"root@host:/# aws s3 ls\n2024-01-01 10:00:00 my-bucket\nroot@host:/# kubectl get ns\n"
         "Status: Active",
         {{"aws", "s3", "ls"}, {"kubectl", "get", "ns"}}},
        // zsh's continuation prompt.
        {"% aws s3 cp a s3://b/a \\\nquote> --acl private\nupload: ./a to s3://b/a",
         {{"aws", "s3", "cp", "a", "s3://b/a", "--acl", "private"}}},
        // A script with comments is no root transcript: its commands stand on their own lines.
        {"# aws s3 ls 로 확인해요\naws s3 ls\n# 버킷 만들기\naws s3 mb s3://b",
         {{"aws", "s3", "ls"}, {"aws", "s3", "mb", "s3://b"}}},
        {"# aws s3 ls\nexport R=1\necho $R", {{"export", "R=1"}, {"echo", "1"}}},
        {"# aws s3 ls", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Shell::commands(c.script), c.expected) << c.script;
}

// A PowerShell block read as bash failed its own syntax: the backtick continuation became
// "Unknown options: `". Its lines are joined by its own rule, and a line only PowerShell reads
// is named as a program no check is for, never failed.
TEST(ShellCommands, ReadsPowerShellByItsOwnRules) {
    const std::vector<Case> cases = {
        {"aws s3 cp a.txt s3://b/a.txt `\n  --acl private `\n  --region us-east-1",
         {{"aws", "s3", "cp", "a.txt", "s3://b/a.txt", "--acl", "private", "--region",
           "us-east-1"}}},
        {"$env:AWS_REGION = \"us-east-1\"\n$bucket = \"my-bucket\"\naws s3 ls \"s3://$bucket\"",
         {{"export", "AWS_REGION=us-east-1"}, {"aws", "s3", "ls", "s3://my-bucket"}}},
        {"$id = aws sts get-caller-identity --query Account --output text",
         {{"aws", "sts", "get-caller-identity", "--query", "Account", "--output", "text"}}},
        {"aws s3 cp \"s3://$($b.Name)/x\" .\n# 주석\naws s3 ls",
         {{"powershell"}, {"aws", "s3", "ls"}}},
        {"$policy = @'\n{\n  \"Version\": \"2012-10-17\"\n}\n'@\naws iam list-roles",
         {{"powershell"}, {"aws", "iam", "list-roles"}}},
        {"<#\naws s3 rb s3://b\n#>\naws s3 ls", {{"powershell"}, {"aws", "s3", "ls"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Shell::commands(Shell::fromPowerShell(c.script)), c.expected) << c.script;
}

TEST(ShellCommands, AppliesTheScriptsOwnVariables) {
    const std::vector<Case> cases = {
        {"A=1\naws s3 ls $A", {{"aws", "s3", "ls", "1"}}},
        {"B=\"x y\"\necho $B", {{"echo", "x", "y"}}},
        {"B=\"x y\"\necho \"$B\"", {{"echo", "x y"}}},
        {"C='a;b'\necho $C", {{"echo", "a;b"}}},
        {"D=$(date)\necho $D", {{"echo", "1700000000000"}, {"date"}}},
        {"read -r X\necho $X", {{"read", "-r", "X"}, {"echo", "1700000000000"}}},
        // A loop over literal words gives its variable each word (it read as the placeholder).
        {"for f in a b; do echo $f; done",
         {{"for", "f", "in", "a", "b"}, {"echo", "a"}, {"done"}, {"echo", "b"}}},
        {"for f in $(ls); do echo $f; done",
         {{"for", "f", "in", "1700000000000"}, {"echo", "1700000000000"}, {"done"}, {"ls"}}},
        {"export R=us-east-1\naws s3 ls --region $R",
         {{"export", "R=us-east-1"}, {"aws", "s3", "ls", "--region", "us-east-1"}}},
        {"readonly R=us-east-1\necho $R", {{"readonly", "R=us-east-1"}, {"echo", "us-east-1"}}},
        {"local R=1\necho $R", {{"local", "R=1"}, {"echo", "1700000000000"}}},
        {"echo ${HOME:-/root} $1 $@ $? ${1}",
         {{"echo", "1700000000000", "1700000000000", "1700000000000", "1700000000000",
           "1700000000000"}}},
        {"echo $((1+2))", {{"echo", "1700000000000"}}},
        {"echo `hostname`", {{"echo", "1700000000000"}, {"hostname"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Shell::commands(c.script), c.expected) << c.script;
}

TEST(ShellCommands, ExpandsFunctionCalls) {
    const std::vector<Case> cases = {
        {"deploy() { aws s3 cp \"$1\" s3://b/; }\ndeploy a.txt",
         {{"aws", "s3", "cp", "a.txt", "s3://b/"}}},
        {"function up {\naws s3 ls\n}\nup", {{"aws", "s3", "ls"}}},
        {"up() {\naws s3 ls\n}\nup | tee log", {{"up"}, {"tee", "log"}, {"aws", "s3", "ls"}}},
        {"f() { f; }\nf", {{"f"}}},
        {"put() {\nlocal region=eu-west-1\naws s3 ls --region $region\n}\nput",
         {{"aws", "s3", "ls", "--region", "eu-west-1"}}},
        {"cp1() { aws s3 cp $1 s3://b/; }\ncp1 \"my file.txt\"",
         {{"aws", "s3", "cp", "my file.txt", "s3://b/"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Shell::commands(c.script), c.expected) << c.script;
}

// Bad input must never hang the reader: each of these finishes promptly and returns what it can.
TEST(ShellCommands, LargeAndMalformedScriptsFinishPromptly) {
    std::string manyLines;
    std::size_t lineCount = 0;
    for (; manyLines.size() < (1u << 20); ++lineCount)
        manyLines += "aws s3 cp \"$SRC\" s3://bucket/key --quiet\n";
    std::string openQuote = "echo 'never closed\n" + std::string(1 << 20, 'x');
    std::string quotedLines = "echo '\n";
    while (quotedLines.size() < (1u << 20)) quotedLines += "line inside\n";
    std::string nested;
    for (int i = 0; i < 100000; ++i) nested += "$(";
    std::string dollars(1 << 20, '$');
    // A function whose body calls itself many times multiplies at each depth.
    std::string wide = "w() {\n";
    for (int i = 0; i < 200; ++i) wide += "w\n";
    wide += "}\nw\n";

    const std::vector<std::string> scripts = {manyLines, openQuote, quotedLines,
                                              nested,    dollars,   wide};
    // A hang is left to the test's time limit; what each returns stays bounded (function
    // expansion adds at most 100,000 lines).
    for (const std::string& script : scripts)
        EXPECT_LE(Shell::commands(script).size(), lineCount + 100000) << script.substr(0, 40);
    EXPECT_EQ(Shell::commands(manyLines).size(), lineCount);
}

// Guards variables that double on every line: each value used to be stored in full, 24 lines
// building gigabytes. A value past the bound counts as computed, so it reads as the placeholder.
TEST(ShellCommands, BoundsVariablesThatDouble) {
    std::string chain = "v0=abcdefghijklmn\n";
    for (int i = 1; i < 24; ++i)
        chain += "v" + std::to_string(i) + "=\"$v" + std::to_string(i - 1) + "$v" +
                 std::to_string(i - 1) + "\"\n";
    chain += "aws s3 ls \"s3://$v23\" $v9\n";
    std::string self = "a=x\n";
    for (int i = 0; i < 20; ++i) self += "a=\"$a$a\"\n";
    self += "aws s3 ls $a\n";

    Commands chained = Shell::commands(chain);
    ASSERT_EQ(chained.size(), 1u);
    ASSERT_EQ(chained[0].size(), 5u);
    EXPECT_LE(chained[0][3].size(), Shell::maxValueBytes + 5);
    EXPECT_NE(chained[0][3].find(Shell::placeholder), std::string::npos);
    EXPECT_EQ(chained[0][4], Shell::placeholder);  // v9 grew past the bound
    EXPECT_EQ(Shell::commands(self),
              (Commands{{"aws", "s3", "ls", std::string(Shell::placeholder)}}));
}

// Guards the total a script may insert: a line referring to a long value many times.
TEST(ShellCommands, BoundsTheValuesInsertedIntoOneScript) {
    std::string script = "v=" + std::string(4000, 'x') + "\naws s3 ls";
    for (int i = 0; i < 200; ++i) script += " $v";
    Commands result = Shell::commands(script);
    ASSERT_EQ(result.size(), 1u);
    std::size_t total = 0;
    for (const std::string& word : result[0]) total += word.size();
    EXPECT_LE(total, Shell::maxInsertedBytes + 200 * Shell::placeholder.size() + 20);
    EXPECT_EQ(result[0][3], std::string(4000, 'x'));
    EXPECT_EQ(result[0].back(), Shell::placeholder);
}

// Arguments passed on from call to call grow with every level; a value past the bound stays a
// reference and reads as the placeholder.
TEST(ShellCommands, BoundsArgumentsPassedThroughFunctions) {
    std::string script = "f0() { aws s3 ls \"$1$1$1$1$1$1$1$1\"; }\n";
    for (int i = 1; i < 4; ++i)  // calls expand four deep
        script += "f" + std::to_string(i) + "() { f" + std::to_string(i - 1) +
                  " \"$1$1$1$1$1$1$1$1\"; }\n";
    script += "f3 abcdefghijklmnopqrstuvwxyz\n";
    Commands result = Shell::commands(script);
    ASSERT_EQ(result.size(), 1u);
    ASSERT_EQ(result[0].size(), 4u);
    EXPECT_LE(result[0][3].size(), 8 * Shell::maxValueBytes);
    EXPECT_NE(result[0][3].find(Shell::placeholder), std::string::npos);
}

std::size_t bytesOf(const Commands& commands) {
    std::size_t total = 0;
    for (const Shell::Words& words : commands)
        for (const std::string& word : words) total += word.size();
    return total;
}

// Guards arguments filled into a function body: the expansion budget was looked at before each
// call only, so one call of a body with 2,000 "$1" and a 4 KB argument wrote 8 MB.
TEST(ShellCommands, DrawsEveryArgumentFilledInFromTheExpansionBudget) {
    const std::string argument(4096, 'a');
    std::string body = "f() {\n  echo";
    for (int i = 0; i < 2000; ++i) body += " $1";
    struct Case {
        std::string calls;
        std::size_t commands;
    };
    const std::vector<Case> cases = {
        {"f " + argument + "\n", 1},
        {"f " + argument + "\nf " + argument + "\nf x\n", 3},
    };
    for (const Case& c : cases) {
        const std::string script = body + "\n}\n" + c.calls;
        const Commands result = Shell::commands(script);
        ASSERT_EQ(result.size(), c.commands);
        // References left over read as the placeholder, a few bytes longer each.
        EXPECT_LE(bytesOf(result),
                  Shell::maxExpansionWork + script.size() + 2000 * Shell::placeholder.size());
        // The references that fit hold the argument, the rest read as the placeholder.
        EXPECT_EQ(result[0][1], argument);
        EXPECT_EQ(result[0].back(), Shell::placeholder);
    }
    // A small argument still fills every reference.
    EXPECT_EQ(Shell::commands("f() { echo $1 \"$1\" ${1}; }\nf a").front(),
              (Shell::Words{"echo", "a", "a", "a"}));
}

// Guards the expansion bounded in what it wrote only: an 8 KB answer (a body of 2,000 "$1" called
// with 4,000 bytes) still made a megabyte of commands, whose checking cost a third of a second and
// tens of megabytes; and a line that expansion wrote was read again for calls at no cost. The
// commands made, and so the work of every reader after expansion, stay within the work bound,
// also when the bodies call each other.
TEST(ShellCommands, BoundsTheWorkOfFunctionExpansion) {
    const std::string argument(4000, 'a');
    std::string refs;
    for (int i = 0; i < 2000; ++i) refs += " $1";
    const std::string scripts[] = {
        "f() {\n  echo" + refs + "\n}\nf " + argument + "\n",
        "f() {\n  echo" + refs + "\n}\ng() {\n  f $1\n  f $1 $1\n  echo $1\n}\ng " + argument +
            "\n",
        "f() {\n  echo" + refs.substr(0, 300) + "\n}\ng() {\n  f" + refs.substr(0, 300) +
            "\n}\ng " + argument + "\n",
    };
    for (const std::string& script : scripts) {
        const Commands result = Shell::commands(script);
        ASSERT_FALSE(result.empty());
        EXPECT_EQ(result[0][1], argument);
        EXPECT_LE(bytesOf(result),
                  Shell::maxExpansionWork + script.size() + 2000 * Shell::placeholder.size());
    }
}

// Guards "${" that never closes: each one searched the rest of the line for its "}", so a
// megabyte of them did not finish in minutes. The bound is the test's time limit.
TEST(ShellCommands, ReadsUnclosedBracesInOnePass) {
    std::string unclosed = "echo";
    while (unclosed.size() < (4u << 20)) unclosed += " ${name ${x:-";
    const Commands result = Shell::commands(unclosed + "\necho ${a} ${b:-c}\n");
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[1], (Shell::Words{"echo", std::string(Shell::placeholder),
                                       std::string(Shell::placeholder)}));
    const std::vector<Case> cases = {
        // An unclosed "${" reaches to the next "}", wherever it is.
        {"a=1\necho ${a} ${a ${a}", {{"echo", "1", "1"}}},
        {"a=1\nb=${a:-x}\necho $b ${b", {{"echo", "1", "${b"}}},
        {"f() { echo ${1} ${1 ${1:-x}; }\nf v", {{"echo", "v", "${1", "v"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Shell::commands(c.script), c.expected) << c.script;
}

TEST(ShellCommands, ShowsLongArgumentsCut) {
    const std::string shown = Shell::shown({"aws", "s3", "ls", std::string(100000, 'a')});
    EXPECT_EQ(shown, "aws s3 ls " + std::string(Shell::maxShownArgument, 'a') + "…");
}

}  // namespace
}  // namespace kovari
