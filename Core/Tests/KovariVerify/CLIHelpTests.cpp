// Command lines against help texts, with the stand-ins in standins/ and the real gh where present.
#include "KovariVerify/CLIHelp.hpp"

#include <gtest/gtest.h>

#include "FakeTools.hpp"
#include "KovariVerify/ToolRunner.hpp"

namespace kovari {
namespace {

ToolSetup standIns() {
    const std::string folder = std::string(KOVARI_SOURCE_DIR) + "/Core/Tests/KovariVerify/standins";
    ToolSetup setup;
    setup.gh = folder + "/gh";
    setup.docker = folder + "/docker";
    setup.helm = folder + "/helm";
    setup.toolPath = "/usr/bin:/bin";
    return setup;
}

TEST(CLIHelp, ChecksCommandLinesAgainstHelp) {
    struct Case {
        std::vector<std::string> argv;
        std::string message;
    };
    // A bundle such as "-wL 5" gives the value to its last letter, and "-p8080:80" carries its
    // value attached. Flags after the image of docker run belong to the program in the container,
    // so "bash -x" passes while "-z" before the image fails. An unknown flag is reported ahead of
    // a bad value: "--state=opened --nope" names only --nope. Flag names must match whole, so
    // --atomic2 does not pass as --atomic.
    const std::vector<Case> cases = {
        {{"gh"}, "ok"},
        {{"gh", "repo"}, "`gh repo` needs a subcommand"},
        {{"gh", "pr", "lst"}, "`gh pr` has no subcommand `lst`"},
        {{"gh", "pr", "list", "--state", "opened"},
         "--state opened: `gh pr list` accepts only {all|closed|merged|open}"},
        {{"gh", "pr", "list", "-s", "1700000000000"}, "ok"},
        {{"gh", "pr", "list", "--json", "number,titel"},
         "--json fields ['titel'] do not exist for `gh pr list`"},
        {{"gh", "pr", "list", "--limit"}, "flag --limit of `gh pr list` needs a value"},
        {{"gh", "pr", "list", "--state=opened", "--nope"}, "unknown flag --nope for `gh pr list`"},
        {{"gh", "pr", "list", "-wL", "5"}, "ok"},
        {{"docker", "run", "-it", "ubuntu", "bash", "-x"}, "ok"},
        {{"docker", "run", "-p8080:80", "nginx"}, "ok"},
        {{"docker", "run", "-z", "nginx"}, "unknown flag -z for `docker run`"},
        {{"docker-compose", "up", "-d"}, "ok"},
        {{"docker", "compose", "up", "--nope"}, "unknown flag --nope for `docker compose up`"},
        {{"helm", "diff", "upgrade", "x"}, "ok"},
        {{"helm", "install", "x", "chart", "--atomic"}, "ok"},
        {{"helm", "install", "x", "chart", "--atomic2"},
         "unknown flag --atomic2 for `helm install`"},
        {{"helm", "install", "x", "chart", "--dry-run"}, "ok"},
    };
    const ToolSetup setup = standIns();
    // The label is the second word; for the one-word row the index is 1 % 1 = 0, which keeps it
    // inside the vector.
    for (const Case& c : cases)
        EXPECT_EQ(CLIHelp::check(c.argv, setup).message, c.message) << c.argv[1 % c.argv.size()];
}

TEST(CLIHelp, ReportsAToolThatIsNotInstalled) {
    // A default ToolSetup has no tool paths. The outcome is then not ok, with an empty message and
    // the reason in `unavailable`. That is how a line that could not be checked differs from a
    // wrong one, which has its message filled and `unavailable` empty.
    EXPECT_EQ(CLIHelp::check({"helm", "version"}, ToolSetup{}),
              (ToolOutcome{false, "", "helm이 설치돼 있지 않아요"}));
    EXPECT_EQ(CLIHelp::check({"gh", "pr"}, ToolSetup{}).unavailable, "gh CLI가 설치돼 있지 않아요");
    EXPECT_EQ(CLIHelp::check({"docker", "ps"}, ToolSetup{}).unavailable,
              "Docker CLI가 설치돼 있지 않아요");
}

// A docker without its Compose plug-in answered `docker compose …` lines with "`docker` has no
// subcommand `compose`", a failure of the answer; Compose is simply not on this machine.
TEST(CLIHelp, ComposeLinesAreUncheckedWithoutCompose) {
    testing::TempFolder bin;
    ToolSetup setup = standIns();
    // The wrapper adds one line here for each "compose version" it is asked. Three rows below need
    // Compose, so a single line at the end shows that the first answer was kept.
    const std::string probes = bin / "probes.txt";
    setup.docker = testing::writeScript(
        bin.path(), "docker",
        "if [ \"$*\" = 'compose version' ]; then echo x >> " + testing::shQuoted(probes) +
            "; echo 'unknown command: docker compose' >&2; exit 1; fi\nexec " +
            testing::shQuoted(*standIns().docker) + " \"$@\"");
    struct Case {
        std::vector<std::string> argv;
        ToolOutcome outcome;
    };
    const ToolOutcome missing{false, "", "Docker Compose가 설치돼 있지 않아요"};
    // Compose must be recognised as docker-compose and behind a global flag such as --debug, but
    // not wherever the word occurs: in "docker run compose" it is the image name, and that line is
    // checked as usual.
    const Case cases[] = {
        {{"docker", "compose", "up", "-d"}, missing},
        {{"docker-compose", "up", "-d"}, missing},
        {{"docker", "--debug", "compose", "config"}, missing},
        {{"docker", "run", "compose"}, {true, "ok", std::nullopt}},
        {{"docker", "run", "-z", "nginx"},
         {false, "unknown flag -z for `docker run`", std::nullopt}},
    };
    for (const Case& c : cases) EXPECT_EQ(CLIHelp::check(c.argv, setup), c.outcome) << c.argv[1];
    EXPECT_EQ(testing::lineCount(probes), 1u);  // asked once per process
}

// A tool that crashed while giving its help has said nothing of the line: once such a line read
// "`gh pr` has no subcommand `list`", a failure of the answer.
TEST(CLIHelp, ALineWhoseHelpCrashedIsNotChecked) {
    testing::TempFolder bin;
    struct Case {
        std::string tool, crashOn, crash;
        std::vector<std::string> argv;
        std::string reason;
    };
    // A Go panic ends in an ordinary exit with status 2, not a signal, so only the printed text
    // tells it from a tool that merely refused its arguments. The doubled backslashes leave \n for
    // the shell's printf to expand.
    const std::string goPanic =
        "printf 'panic: runtime error: index out of range\\n\\ngoroutine 1 [running]:\\n'; exit 2";
    // The first two rows crash at different depths: one at the help of "pr list", after "pr
    // --help" has answered, the other already at "pr --help". `kill -SEGV $$` makes the script's
    // own shell die of signal 11.
    const Case cases[] = {
        {"gh",
         "pr list --help",
         "kill -SEGV $$",
         {"gh", "pr", "list", "--state", "open"},
         "비정상 종료했어요(신호 11)"},
        {"gh", "pr --help", "kill -SEGV $$", {"gh", "pr", "list"}, "비정상 종료했어요(신호 11)"},
        {"docker",
         "run --help",
         goPanic,
         {"docker", "run", "-it", "ubuntu"},
         "비정상 종료했어요(panic)"},
    };
    for (const Case& c : cases) {
        ToolSetup setup = standIns();
        const std::string real = c.tool == "gh" ? *setup.gh : *setup.docker;
        // The row's index goes into the file name (gh0, gh1, docker2), so each row has its own
        // path in the shared folder and nothing remembered about one script can answer for the
        // next.
        const std::string script =
            testing::writeScript(bin.path(), c.tool + std::to_string(&c - cases),
                                 "if [ \"$*\" = " + testing::shQuoted(c.crashOn) + " ]; then " +
                                     c.crash + "; fi\nexec " + testing::shQuoted(real) + " \"$@\"");
        (c.tool == "gh" ? setup.gh : setup.docker) = script;
        const ToolOutcome outcome = CLIHelp::check(c.argv, setup);
        EXPECT_FALSE(outcome.ok) << c.crashOn;
        EXPECT_EQ(outcome.message, "") << c.crashOn;
        // Has to be an ASSERT: the next line dereferences the optional, which would be undefined
        // if it were empty.
        ASSERT_TRUE(outcome.unavailable) << c.crashOn << ": " << outcome.message;
        // Searches for the reason inside the text, so the wording around it may change freely.
        EXPECT_NE(outcome.unavailable->find(c.reason), std::string::npos) << *outcome.unavailable;
    }
}

TEST(CLIHelp, ReadsHelpSections) {
    // The sample packs the awkward forms together: a command name followed by "*:", a flag with a
    // short and a long name, one with only a long name, an optional value written [="c"], and a
    // field list separated by commas.
    CLIHelp::Help help = CLIHelp::parse(
        "Usage:\n\nAvailable Commands:\n  install     x\n  list*:    y\n\nFlags:\n  -o, --output "
        "format   one of {json|yaml}\n      --all              all\n      --dry-run string[=\"c\"] "
        "  "
        "z\n\nJSON FIELDS\n  a, b_c\n");
    EXPECT_EQ(help.commands, (std::set<std::string>{"install", "list"}));
    // The bool tells whether the flag needs a value in the next word. --dry-run is false although
    // its help names a type, because [="c"] makes the value optional; reading it as true would
    // swallow the word after it. The text lists neither --help nor -h: the parser adds both.
    EXPECT_EQ(help.flags, (std::map<std::string, bool>{{"--all", false},
                                                       {"--dry-run", false},
                                                       {"--help", false},
                                                       {"--output", true},
                                                       {"-h", false},
                                                       {"-o", true}}));
    // The accepted values come from the {json|yaml} in the flag's description and can be looked up
    // by its short name; longNames leads from there to the long one.
    EXPECT_EQ(help.enums.at("-o"), (std::set<std::string>{"json", "yaml"}));
    EXPECT_EQ(help.fields, (std::set<std::string>{"a", "b_c"}));
    EXPECT_EQ(help.longNames.at("-o"), "--output");
}

TEST(CLIHelp, KeepsTheHomePrivate) {
    auto home = CLIHelp::isolatedHome();
    // Masking with perms::all keeps the nine access bits, and owner_all is 0700, so any access for
    // the group or others fails the test.
    EXPECT_EQ(std::filesystem::status(home).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // A socket path that does not exist keeps a docker command from reaching a daemon, and
    // /dev/null as KUBECONFIG below gives helm an empty configuration instead of the user's
    // clusters.
    auto env = CLIHelp::env("docker", standIns(), home.string());
    EXPECT_EQ(env.at("DOCKER_HOST"), "unix:///nonexistent/kovari-eval-docker.sock");
    EXPECT_TRUE(testing::readFile(home / "docker-config" / "config.json")
                    .starts_with("{\"cliPluginsExtraDirs\":["));
    EXPECT_EQ(CLIHelp::env("helm", standIns(), home.string()).at("KUBECONFIG"), "/dev/null");
}

TEST(CLIHelp, ReadsTheJsonFieldsGhLists) {
    struct Case {
        std::string text;
        std::set<std::string> fields;
    };
    // gh gives the same indented list under two different headings, and both must be read. The
    // list ends at the first line that is not indented, so "To get started…" adds no field. A
    // command without --json, or no output at all, gives the empty set.
    const Case cases[] = {
        {"Specify one or more comma-separated fields for `--json`:\n  number\n  title\nTo get "
         "started with GitHub CLI, please run:  gh auth login\n",
         {"number", "title"}},
        {"Unknown JSON field: \"branch\"\nAvailable fields:\n  headRefName\n  url\n",
         {"headRefName", "url"}},
        {"unknown flag: --json\n\nUsage:  gh api <endpoint> [flags]\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(CLIHelp::parseJsonFields(c.text), c.fields) << c.text;
}

// gh 2.23 prints no "JSON FIELDS" section in its help; the fields went unchecked and every
// --json value passed, unknown fields included.
TEST(CLIHelp, LearnsGhJsonFieldsWithoutAHelpSection) {
    testing::TempFolder bin;
    ToolSetup setup = standIns();
    // Names the --json flag but has no list of fields, so the names can come only from a second
    // call, "pr list --json" without a value.
    const std::string help =
        "USAGE\n  gh pr list [flags]\n\nFLAGS\n      --json fields   Output JSON with the "
        "specified fields\n  -s, --state string   Filter by state\n";
    const std::string viewHelp =
        "USAGE\n  gh pr view [flags]\n\nFLAGS\n      --json fields   Output JSON\n";
    // Like gh itself, the script answers a --json without a value on stderr and with exit status
    // 1, so neither may be taken for a lack of an answer. For "pr view" it exits with 1 and prints
    // nothing, which leaves the fields unknown.
    setup.gh = testing::writeScript(
        bin.path(), "gh",
        "case \"$*\" in\n'pr list --help') printf '%s' " + testing::shQuoted(help) +
            " ;;\n'pr list --json') printf 'Specify one or more comma-separated fields for "
            "`--json`:\\n  number\\n  title\\n  headRefName\\n' >&2; exit 1 ;;\n"
            "'pr view --help') printf '%s' " +
            testing::shQuoted(viewHelp) + " ;;\n'pr view --json') exit 1 ;;\n*) exec " +
            testing::shQuoted(*standIns().gh) + " \"$@\" ;;\nesac");
    struct Case {
        std::vector<std::string> argv;
        ToolOutcome outcome;
    };
    // "branch" is missing from the learnt list and fails by name, while "number" and "headRefName"
    // are in it. The --state row has no --json and must pass as before.
    const Case cases[] = {
        {{"gh", "pr", "list", "--json", "number,title,branch"},
         {false, "--json fields ['branch'] do not exist for `gh pr list`", std::nullopt}},
        {{"gh", "pr", "list", "--json", "number,headRefName"}, {true, "ok", std::nullopt}},
        {{"gh", "pr", "list", "--state", "open"}, {true, "ok", std::nullopt}},
        // gh lists no fields here: the line is not checked, and never passes.
        {{"gh", "pr", "view", "--json", "number"},
         {false, "", std::string(CLIHelp::jsonFieldsUnknown)}},
    };
    // The label is the fifth word, so each row needs at least five.
    for (const Case& c : cases) EXPECT_EQ(CLIHelp::check(c.argv, setup), c.outcome) << c.argv[4];
}

TEST(CLIHelp, ChecksJsonFieldsWithTheRealGh) {
    ToolSetup setup = ToolSetup::current();
    // The skip returns from the test at once, so a machine without gh reports it as skipped and
    // does not fail on the missing tool.
    if (!setup.gh) GTEST_SKIP() << "gh is not installed on this machine";
    EXPECT_EQ(CLIHelp::check({"gh", "pr", "list", "--json", "number,title,branch"}, setup).message,
              "--json fields ['branch'] do not exist for `gh pr list`");
    EXPECT_EQ(CLIHelp::check({"gh", "pr", "list", "--json", "number,title,headRefName"}, setup),
              (ToolOutcome{true, "ok", std::nullopt}));
}

// Without Buildx, `docker buildx …` and `docker build --secret …` were failures of the answer
// ("has no subcommand", "unknown flag"), and the rewrite dropped what the question needed.
TEST(CLIHelp, PluginLinesAreUncheckedWithoutThePlugin) {
    ToolSetup setup = standIns();
    setup.docker =
        std::string(KOVARI_SOURCE_DIR) + "/Core/Tests/KovariVerify/standins/docker-without-plugins";
    struct Case {
        std::vector<std::string> argv;
        ToolOutcome outcome;
    };
    const ToolOutcome noBuildx{false, "", "Docker Buildx가 설치돼 있지 않아요"};
    const ToolOutcome ok{true, "ok", std::nullopt};
    // The build flags --secret and --ssh need Buildx, so their absence from the plain help means
    // unchecked, for "docker image build" as well. --tagg is still a plain failure, because a
    // missing plug-in does not explain it. In "--context prod buildx" the word "prod" is the
    // flag's value and must be stepped over to find the subcommand. The scout row shows that the
    // notice names whichever plug-in is missing.
    const Case cases[] = {
        {{"docker", "buildx", "build", "--platform", "linux/amd64,linux/arm64", "--push", "."},
         noBuildx},
        {{"docker", "buildx", "create", "--use", "--name", "multi"}, noBuildx},
        {{"docker", "--context", "prod", "buildx", "inspect", "--bootstrap"}, noBuildx},
        {{"docker", "build", "--secret", "id=npmrc,src=.npmrc", "--progress=plain", "."}, noBuildx},
        {{"docker", "image", "build", "--ssh", "default", "."}, noBuildx},
        {{"docker", "build", "-t", "app:1.0", "."}, ok},
        {{"docker", "build", "--tagg", "app", "."},
         {false, "unknown flag --tagg for `docker build`", std::nullopt}},
        {{"docker", "scout", "cves", "app"},
         {false, "", "Docker scout 플러그인이 설치돼 있지 않아요"}},
        {{"docker", "compose", "up", "-d"}, {false, "", "Docker Compose가 설치돼 있지 않아요"}},
        {{"docker", "run", "-d", "-p", "8080:80", "nginx"}, ok},
    };
    for (const Case& c : cases) EXPECT_EQ(CLIHelp::check(c.argv, setup), c.outcome) << c.argv[1];
}

TEST(CLIHelp, ReadsTheRealGhHelp) {
    ToolSetup setup = ToolSetup::current();
    if (!setup.gh) GTEST_SKIP() << "gh is not installed on this machine";
    auto home = CLIHelp::isolatedHome();
    // Runs the real gh with the isolated home and its environment, as a check that the parser
    // still understands the help that the installed gh prints.
    auto run = ToolRunner::run({*setup.gh, "pr", "list", "--help"}, home,
                               CLIHelp::env("gh", setup, home.string()), 30);
    CLIHelp::Help help = CLIHelp::parse(run.output);
    EXPECT_TRUE(help.flags.contains("--state")) << run.output;
    // at() throws when the flag was not found, so a missing --limit fails the test as surely as
    // one read as taking no value.
    EXPECT_TRUE(help.flags.at("--limit"));
    EXPECT_TRUE(help.enums.contains("--state"));
}

}  // namespace
}  // namespace kovari
