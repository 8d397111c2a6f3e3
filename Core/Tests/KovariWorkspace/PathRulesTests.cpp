/*
 * Exercises glob matching and the rule sets built on it, from the bottom up. A glob is first
 * turned into a regex, then matched against whole paths; deny rules use such patterns to lock
 * paths, while ignore rules parse them from text and answer per file, with a stack combining the
 * answers. Since the later tests rest on the glob behaviour pinned by the first two, a failure
 * there tends to spread downwards. Most tests are tables whose failure output names the row's
 * input.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "KovariWorkspace/PathRules.hpp"

namespace kovari::workspace {
namespace {

TEST(PathPattern, TranslatesGlobs) {
    struct Case {
        const char* glob;
        const char* regex;
    } cases[] = {
        {"", "^$"},
        {"*.tf", "^[^/]*\\.tf$"},
        {"**/x", "^(?:.*/)?x$"},
        {"a**b", "^a.*b$"},
        {"***", "^.*[^/]*$"},
        {"?.c", "^[^/]\\.c$"},
        {"[!ab]", "^[^ab]$"},
        {"[^ab]", "^[^ab]$"},
        {"[a\\b]", "^[a\\\\b]$"},
        {"[]", "^[]$"},
        {"[]]", "^[]]$"},
        {"a[b", "^a\\[b$"},
        {"a]b", "^a]b$"},
        {"\\.+()|{}^$", "^\\\\\\.\\+\\(\\)\\|\\{\\}\\^\\$$"},
        {"src/**/*.c", "^src/(?:.*/)?[^/]*\\.c$"},
    };
    for (const auto& c : cases) EXPECT_EQ(PathPattern::toRegex(c.glob), c.regex) << c.glob;
}

TEST(PathPattern, MatchesWholePathsOnly) {
    struct Case {
        const char* glob;
        const char* path;
        bool matches;
    } cases[] = {
        {"*.pem", "server.pem", true},
        {"*.pem", "keys/server.pem", false},
        {"**/x", "x", true},
        {"**/x", "a/b/x", true},
        {"**/x", "ax", false},
        {"**/x", "a/x/y", false},
        {"**/x", "x/", false},
        {"**/a/*.c", "a/b.c", true},
        {"**/a/*.c", "x/y/a/b.c", true},
        {"**/a/*.c", "a/x/b.c", false},
        {"**/a/*.c", "b.c", false},
        {"**/a/*.c", "xa/b.c", false},
        {"**/a**c", "q/a/b/c", true},
        {"[!a]", "/", true},
        {"a\\b", "a\\b", true},
        {"Main.TF", "main.tf", false},
        {"", "", true},
        {"", "x", false},
        {"[z-a]", "z", false},  // does not compile: matches nothing
        {"[]", "]", false},
        {"[]]", "]", true},
        // Names may hold line breaks; "**" still crosses them.
        {"**/.kube/config", "we\nird/.kube/config", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathPattern(c.glob).matches(c.path), c.matches) << c.glob << " ~ " << c.path;
    }
}

TEST(DenyRules, DefaultsHoldTheTwentyFourPatternsInOrder) {
    const auto& patterns = DenyRules::defaults().patterns();
    // This has to stop the test on a mismatch, because index 19 and back() below would read
    // outside a shorter list.
    ASSERT_EQ(patterns.size(), 24u);
    EXPECT_EQ(patterns.front(), ".env");
    EXPECT_EQ(patterns[19], ".ssh/");
    EXPECT_EQ(patterns.back(), ".docker/config.json");
}

// Name patterns are tried on single components, so "credentials/readme.md" is locked by its
// folder. A pattern with an inner "/" looks at the path as a whole: "a/.kube/config" locks, while
// ".kube/config.bak" and ".kube/config/" do not. The folder pattern ".ssh/" also locks the bare
// path ".ssh".
TEST(DenyRules, LocksSecretLookingPaths) {
    struct Case {
        const char* path;
        bool locked;
    } cases[] = {
        {".env", true},
        {"config/.env", true},
        {".envrc", false},
        {".env2", false},
        {"my.env", false},
        {".env.local", true},
        {"keys/server.pem", true},
        {"id_rsa", true},
        {"id_rsa.pub", true},
        {"credentials", true},
        {"credentials/readme.md", true},
        {"a/.ssh/known_hosts", true},
        {".ssh", true},
        {".kube/config", true},
        {"a/.kube/config", true},
        {".kube/config.bak", false},
        {"kube/config", false},
        {".kube/config/", false},
        {"prod.tfstate", true},
        {"prod.tfstate.backup", true},
        {"", false},
        {"///", false},
        {"src/main.c", false},
        // Case-insensitive file systems open .env for .ENV, so the lock ignores case.
        {".ENV", true},
        {"KEY.PEM", true},
        {".KUBE/Config", true},
        {"a/.Docker/CONFIG.JSON", true},
        // Case folding maps the long s (U+017F) onto "s": such a name is still locked.
        {".docker/config.j\xC5\xBFon", true},
        // A folder name with a line break does not hide the path pattern.
        {"x\ny/.kube/config", true},
    };
    for (const auto& c : cases) EXPECT_EQ(DenyRules::defaults().denies(c.path), c.locked) << c.path;
}

TEST(DenyRules, EdgeRuleSets) {
    // An empty list stays empty; the defaults are not mixed in.
    EXPECT_FALSE(DenyRules({}).denies(".env"));
    // A folder pattern with an inner "/" is tested against single components and never locks.
    EXPECT_FALSE(DenyRules({"a/b/"}).denies("a/b/c"));
    // A pattern that does not compile never locks, and does not disable the others.
    DenyRules broken({"[z-a]", "*.key"});
    EXPECT_FALSE(broken.denies("z"));
    EXPECT_TRUE(broken.denies("x.key"));
}

// Names that hold none of the patterns' plain text skip the engine only when ASCII: every name
// gets the answer of the same rules with that shortcut off (a pattern with '[' turns it off).
TEST(DenyRules, PlainTextShortcutChangesNoAnswer) {
    const std::vector<std::vector<std::string>> ruleSets = {
        DenyRules::defaults().patterns(),
        {"*.kdbx", "secret*", "id_*", "a?c", ".cache/"},
    };
    // Hits sit beside near misses such as "x.kdb" and "id-rsa". The split literals keep a hex
    // escape from swallowing following letters that are hex digits too, as in "\xAA" before "dbx".
    const char* names[] = {
        "db.kdbx",
        "DB.KDBX",
        "db.\xE2\x84\xAA"
        "dbx",  // Kelvin sign for k
        "kdbx",
        "x.kdb",
        "x.kdbx.bak",
        "SECRETS",
        "\xC5\xBF"
        "ecret",  // long s
        "ID_RSA",
        "id-rsa",
        "abc",
        "AXC",
        "ac",
        ".cache",
        ".CACHE",
        "main.go",
        "",
        ".env",
        ".Env.prod",
        "prod.TFSTATE",
        "key.pem",
        "server.p12",
        "\xED\x95\x9C.pem",
    };
    for (const auto& rules : ruleSets) {
        auto withoutShortcut = rules;
        // The added pattern must match nothing itself, or the two answers would differ for a
        // reason other than the shortcut. A "]" right after "[" is a member of the class, so this
        // class never closes and the pattern cannot compile.
        withoutShortcut.push_back("[]x");
        const DenyRules fast(rules), slow(withoutShortcut);
        for (const char* name : names) {
            EXPECT_EQ(fast.deniesName(name), slow.deniesName(name)) << name;
        }
    }
    // The Kelvin sign folds to "k", so the name matches although the ASCII text "kdbx" is absent
    // from it.
    EXPECT_TRUE(DenyRules({"*.kdbx"})
                    .deniesName("db.\xE2\x84\xAA"
                                "dbx"));
    EXPECT_FALSE(DenyRules({"*.kdbx"}).deniesName("db.kdb"));
}

// A hostile pattern that runs out of time must lock, not let the path through.
TEST(DenyRules, TimeOutLocks) {
    // The path below holds no "b", so a true match is impossible and only the time limit can
    // produce the lock. Backtracking has a huge number of ways to share 200 letters among the
    // stars.
    DenyRules hostile({"*a*a*a*a*a*a*a*a*a*a*a*b"});
    EXPECT_TRUE(hostile.denies(std::string(200, 'a')));
}

TEST(IgnoreRules, ParsesLines) {
    struct Rule {
        std::string glob;
        bool negated;
        bool directoryOnly;
    };
    struct Case {
        std::string text;
        std::vector<Rule> rules;
    } cases[] = {
        {"", {}},
        {"\n\n# comment\n   \n", {}},
        {"a\r\nb", {{"**/a", false, false}, {"**/b", false, false}}},
        {"a\vb\fc\xC2\x85"
         "d\xE2\x80\xA8"
         "e\xE2\x80\xA9"
         "f\rg",
         {{"**/a", false, false},
          {"**/b", false, false},
          {"**/c", false, false},
          {"**/d", false, false},
          {"**/e", false, false},
          {"**/f", false, false},
          {"**/g", false, false}}},
        {"!#x", {{"**/#x", true, false}}},
        {"\\#x", {{"**/#x", false, false}}},
        {"\\!x", {{"**/!x", false, false}}},
        {" #x", {{"**/ #x", false, false}}},
        {"a   ", {{"**/a", false, false}}},
        {"a\t", {{"**/a\t", false, false}}},
        {"a\\ ", {{"**/a\\ ", false, false}}},
        {"build/", {{"**/build", false, true}}},
        {"/top", {{"top", false, false}}},
        {"a/b", {{"a/b", false, false}}},
        {"!", {}},
        {"/", {}},
    };
    for (const auto& c : cases) {
        IgnoreRules parsed(c.text, "");
        // The loop below indexes the parsed rules by the expected count, so a shorter result has
        // to end the test here.
        ASSERT_EQ(parsed.rules.size(), c.rules.size()) << c.text;
        for (std::size_t i = 0; i < c.rules.size(); ++i) {
            EXPECT_EQ(parsed.rules[i].pattern.source(), c.rules[i].glob) << c.text;
            EXPECT_EQ(parsed.rules[i].negated, c.rules[i].negated) << c.text;
            EXPECT_EQ(parsed.rules[i].directoryOnly, c.rules[i].directoryOnly) << c.text;
        }
    }
}

TEST(IgnoreRules, Decisions) {
    IgnoreRules docs("*.md\n", "docs");
    EXPECT_EQ(docs.decision("docs/a/b.md", false), std::optional<bool>(true));
    // A file's rules reach what lies below its folder, not the folder itself.
    EXPECT_EQ(docs.decision("docs", true), std::nullopt);
    EXPECT_EQ(docs.decision("other/x.md", false), std::nullopt);
    // The folder prefix must end at a "/", or "docs" would also claim "docsx".
    EXPECT_EQ(docs.decision("docsx/a.md", false), std::nullopt);

    IgnoreRules root("build\nout/\n*.log\n!keep.log\nkeep.log\n", "");
    EXPECT_EQ(root.decision("build", true), std::optional<bool>(true));
    EXPECT_EQ(root.decision("src/build", false), std::optional<bool>(true));
    // Only the path itself is judged: an ignored parent folder gives its contents no answer.
    EXPECT_EQ(root.decision("src/build/out.o", false), std::nullopt);
    EXPECT_EQ(root.decision("out", false), std::nullopt);
    EXPECT_EQ(root.decision("out", true), std::optional<bool>(true));
    // A later plain rule ignores again what a negation brought back.
    EXPECT_EQ(root.decision("keep.log", false), std::optional<bool>(true));
    // Unlike the deny rules, ignore rules respect case.
    EXPECT_EQ(root.decision("Build", true), std::nullopt);
}

TEST(IgnoreStack, DeeperFilesWinAndGitIsAlwaysIgnored) {
    IgnoreStack empty;
    EXPECT_TRUE(empty.ignores(".git", true));
    EXPECT_TRUE(empty.ignores("src/.git", false));
    EXPECT_FALSE(empty.ignores(".git/config", false));
    EXPECT_FALSE(empty.ignores("a.log", false));

    // The "!.git" line tries to bring .git back, and the check on the deeper stack shows that it
    // cannot.
    IgnoreStack stack = empty.adding(IgnoreRules("*.log\n!.git\n", ""));
    IgnoreStack deeper = stack.adding(IgnoreRules("!keep.log\n", "src"));
    EXPECT_TRUE(stack.ignores("src/keep.log", false));
    EXPECT_FALSE(deeper.ignores("src/keep.log", false));
    // The file in "src" has no say about "lib", so the decision falls back to "*.log" from the
    // root.
    EXPECT_TRUE(deeper.ignores("lib/keep.log", false));
    EXPECT_TRUE(deeper.ignores(".git", true));
    EXPECT_EQ(stack.files().size(), 1u);  // adding returns a copy
}

}  // namespace
}  // namespace kovari::workspace
