// Code blocks of an answer and its CI/CD artefacts.
#include "KovariKit/Text.hpp"
#include "KovariVerify/CodeAnswer.hpp"
#include "KovariVerify/MiniYAML.hpp"

#include <gtest/gtest.h>

namespace kovari {
namespace {

using Block = CodeAnswer::Block;

TEST(CodeAnswer, ParsesFences) {
    struct Case {
        std::string text;
        std::vector<Block> blocks;
    };
    const std::vector<Case> cases = {
        {"```YAML\nkind: Pod\n```", {{"yaml", "kind: Pod\n", ""}}},
        {"```bash\nls\n```\ntext\n```yaml\nkind: Pod\n", {{"bash", "ls\n", ""}}},
        {"```\n```", {{"", "", ""}}},
        {"``` yaml title=x\na: 1\n```", {{"yaml", "a: 1\n", ""}}},
        // Fences are read as the page reads them: a fence is a line of its own, and a backtick in
        // the info string of a ``` fence makes it none; the "```" left opens a block never closed.
        {"```sh```\nls\n```", {}},
        {"see ```{x}\nbody``` after", {}},
        // A fence indented inside a YAML block scalar is code of the block, not its end.
        {"```yaml\nbody: |\n    ```\n    x\n```", {{"yaml", "body: |\n    ```\n    x\n", ""}}},
    };
    for (const Case& c : cases) EXPECT_EQ(CodeAnswer(c.text).blocks(), c.blocks) << c.text;
}

TEST(CodeAnswer, PicksCodeByLabelThenByContent) {
    CodeAnswer tf("```tf\n# only a comment\n```\n```\nresource \"a\" \"b\" {}\n```");
    EXPECT_EQ(tf.hclBlocks(), std::vector<std::string>{"resource \"a\" \"b\" {}\n"});
    CodeAnswer yaml("```yml\nanything\n```\n```\nkind: Pod\n```");
    EXPECT_EQ(yaml.yamlBlocks(), std::vector<std::string>{"anything\n"});
    CodeAnswer unlabelled("```\n  kind: Pod\n```");
    EXPECT_EQ(unlabelled.yamlText(), "  kind: Pod\n");
}

TEST(CodeAnswer, ReadsShellFromBlocksOrProse) {
    // A prose command line is read without its prompt.
    EXPECT_EQ(CodeAnswer("Run:\n$ aws s3 ls\naws\nawscli s3 ls").sh(), "aws s3 ls");
    CodeAnswer answer("```bash\naws s3 ls --recursive\naws --version\naws\naws s3 --debug ls\n```");
    std::vector<Shell::AwsCommand> aws = answer.aws();
    ASSERT_EQ(aws.size(), 3u);
    EXPECT_EQ(aws[0].service, "s3");
    EXPECT_EQ(aws[0].op, "ls");
    // Global options stand anywhere; --version is one.
    EXPECT_EQ(aws[1].service, "");
    EXPECT_EQ(aws[1].op, "");
    EXPECT_EQ(aws[2].service, "s3");
    EXPECT_EQ(aws[2].op, "ls");
}

TEST(CodeAnswer, FindsTheFirstJsonThatParses) {
    CodeAnswer answer("```json\n// comment\n{}\n```\n```jsonc\n{\"a\": 1,}\n```\n```json\n42\n```");
    EXPECT_EQ(answer.firstJSON(), "42\n");
    EXPECT_EQ(CodeAnswer("no code").firstJSON(), std::nullopt);
}

TEST(CodeAnswer, NamesTheFileOfABlock) {
    struct Case {
        std::string body, prose, path;
    };
    const std::vector<Case> cases = {
        {"# file: .github/workflows/ci.yml\non: push\n", "", ".github/workflows/ci.yml"},
        {"\n// `docker-compose.yaml`\nservices:\n", "", "docker-compose.yaml"},
        {"# FILE: Dockerfile.dev\r\nFROM x\n", "", "Dockerfile.dev"},
        {"#!/bin/bash\n", "see scripts/deploy.sh and Dockerfile.dev:", "Dockerfile.dev"},
        {"echo\n", "nothing here", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CodeAnswer::blockPath(c.body, c.prose), c.path) << c.body;
}

TEST(CodeAnswer, FindsTheBlockGivenForALocalFile) {
    const CodeAnswer answer(
        "```json title=\"taskdef.json\"\n{\"family\": \"web\"}\n```\n"
        "신뢰 정책을 trust-policy.json에 저장합니다:\n\n```json\n{\"Version\": 1}\n```\n"
        "```json\n// params.json\n{\"k\": 1}\n```\n"
        "```html\n<!-- x -->\n<h1>hi</h1>\n```\n"
        "Then run this (see taskdef.json above):\n```bash\naws ecs list-tasks\n```\n");
    struct Case {
        std::string path;
        std::optional<std::string> body;
    };
    const Case cases[] = {
        {"taskdef.json", "{\"family\": \"web\"}\n"},  // the fence line is stronger than prose
        {"./ecs/taskdef.json", "{\"family\": \"web\"}\n"},
        {"trust-policy.json", "{\"Version\": 1}\n"},
        {"params.json", "{\"k\": 1}\n"},  // the naming comment is not part of a JSON file
        {"index.html", std::nullopt},
        {"other.json", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(answer.fileBody(c.path), c.body) << c.path;
}

// Guards checks that ran without the files the answer shows (a template beside the HCL, the
// appspec.yml of `--source .`). Names come from outside: only plain relative ones are written.
TEST(CodeAnswer, ShowsTheFilesItNames) {
    const CodeAnswer answer(
        "```json title=\"config/app.json\"\n{\"a\": 1}\n```\n"
        "```bash\n# scripts/start.sh\necho start\n```\n"
        "템플릿 `user-data.sh.tftpl`:\n```bash\necho ${name}\n```\n"
        "`policy.json`을 쓰는 명령:\n```bash\naws iam create-policy --policy-document "
        "file://policy.json\n```\n"
        "`../outside.txt`\n```\nx\n```\n"
        "`/etc/passwd.txt`\n```\nx\n```\n"
        "`a.env` then `b.env`\n```\nfirst\n```\n"
        "```yaml title=\"b.env\"\nstronger\n```\n");
    EXPECT_EQ(answer.shownFiles(), (std::vector<CodeAnswer::ShownFile>{
                                       {"config/app.json", "{\"a\": 1}\n"},
                                       {"scripts/start.sh", "# scripts/start.sh\necho start\n"},
                                       {"user-data.sh.tftpl", "echo ${name}\n"},
                                       {"b.env", "stronger\n"}}));

    // A bounded count of files, each of a bounded size.
    std::string many;
    for (std::size_t i = 0; i < CodeAnswer::maxShownFiles + 5; ++i)
        many += "```text title=\"f" + std::to_string(i) + ".txt\"\nx\n```\n";
    many += "```text title=\"big.txt\"\n" + std::string(CodeAnswer::maxShownFileBytes + 1, 'x') +
            "\n```\n";
    const std::vector<CodeAnswer::ShownFile> files = CodeAnswer(many).shownFiles();
    EXPECT_EQ(files.size(), CodeAnswer::maxShownFiles);
    EXPECT_TRUE(std::none_of(files.begin(), files.end(),
                             [](const auto& file) { return file.path == "big.txt"; }));
}

TEST(CodeAnswer, GivesBlocksThePathOfTheProseJustBefore) {
    CodeAnswer answer(
        "Save as .github/workflows/deploy.yml:\n```yaml\njobs: {}\n```\n"
        "Save as ci.yml\n\nthen this:\n```yaml\njobs: {}\n```");
    auto blocks = answer.cicdBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].path, ".github/workflows/deploy.yml");
    EXPECT_EQ(blocks[1].path, "");
}

TEST(CodeAnswer, NamesWorkflowsUniquely) {
    const std::string caller =
        "```yaml\n# ci.yml\non: push\njobs:\n  call:\n    uses: "
        "./.github/workflows/build.yml\n```\n";
    const std::string again = "```yaml\n# ci.yml\non: push\njobs: {}\n```\n";
    const std::string reusable = "```yaml\non:\n  workflow_call: {}\njobs: {}\n```\n";
    const std::string plain = "```yaml\non: push\njobs: {}\n```\n";
    const std::string compose = "compose.yaml\n```yaml\non: push\njobs: {}\n```\n";
    auto workflows = CodeAnswer(caller + again + reusable + plain + compose).workflows();
    std::vector<std::string> files;
    for (const auto& w : workflows) files.push_back(w.file);
    EXPECT_EQ(files, (std::vector<std::string>{"ci.yml", "xci.yml", "build.yml", "workflow4.yml",
                                               "workflow5.yml"}));
    auto broken = CodeAnswer("```yaml\njobs:\n\tbad: [\n```").workflows();
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0].doc, YAMLValue::map({}));
}

TEST(CodeAnswer, ListsTheFilesAComposeFileNeeds) {
    CodeAnswer answer(
        "```yaml\nservices:\n  web:\n    env_file: .env\n  db:\n    env_file: [{path: a.env}, "
        "b.env]\nsecrets:\n  db:\n    file: ./db.txt\n```");
    auto files = answer.composeFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].needs(), (std::vector<std::string>{".env", "a.env", "b.env", "./db.txt"}));
}

TEST(CodeAnswer, RecognisesDockerfiles) {
    EXPECT_TRUE(CodeAnswer("```\nFROM alpine\n```").dockerfiles().empty());
    EXPECT_EQ(CodeAnswer("```\nFROM alpine\nRUN apk add curl\n```").dockerfiles().size(), 1u);
    EXPECT_EQ(CodeAnswer("```dockerfile\nfrom alpine\n```").dockerfiles().size(), 1u);
    EXPECT_TRUE(CodeAnswer(".dockerignore\n```\nFROM a\nRUN b\n```").dockerfiles().empty());
    EXPECT_TRUE(CodeAnswer("```python\nFROM a\nRUN b\n```").dockerfiles().empty());
}

// Guards a YAML block read as a script because one line started with a program's name: a
// GitLab job named `docker build:` failed as `docker build:`, and a workflow's keys were counted
// as command lines of programs no tool is for.
TEST(CodeAnswer, AnUnlabelledBlockIsWhatItHoldsAsAWhole) {
    using Holds = CodeAnswer::Holds;
    struct Case {
        std::string body;
        Holds holds;
    };
    const Case cases[] = {
        {"stages:\n  - build\n\ndocker build:\n  image: docker:24\n  script:\n    - docker build "
         "-t app .\n",
         Holds::yaml},
        {"name: ci\non: push\njobs:\n  b:\n    steps:\n      - run: docker build .\n", Holds::yaml},
        {"  kind: Pod\n  metadata:\n    name: a\n", Holds::yaml},
        {"# a comment\n- name: a\n  value: b\n\"quoted key\": 1\n", Holds::yaml},
        {"resource \"aws_s3_bucket\" \"b\" {\n  bucket = \"x\"\n}\n", Holds::hcl},
        {"locals {\n  a = 1\n}\n", Holds::hcl},
        {"# syntax=docker/dockerfile:1\nFROM node:20\nRUN npm ci\n", Holds::dockerfile},
        {"ARG V=1\nFROM alpine:${V}\nCOPY . .\n", Holds::dockerfile},
        {"terraform init\nterraform apply\n", Holds::script},
        {"$ docker build -t app .\n$ docker push app\n", Holds::script},
        {"kubectl apply -f - <<EOF\napiVersion: v1\nkind: Namespace\nEOF\n", Holds::script},
        {"cat > Dockerfile <<EOF\nFROM alpine\nRUN true\nEOF\ndocker build .\n", Holds::script},
        {"NAME   READY\nweb-1  1/1\n", Holds::text},
        {"echo ok\n", Holds::text},
    };
    for (const Case& c : cases) EXPECT_EQ(CodeAnswer::unlabelled(c.body), c.holds) << c.body;

    // The readers of blocks agree: the job's lines are no commands, the workflow's run steps are.
    const CodeAnswer gitlab("`.gitlab-ci.yml`\n```\n" + cases[0].body + "```\n");
    EXPECT_TRUE(gitlab.cicdCommands().empty());
    EXPECT_TRUE(gitlab.composeFiles().empty());
    const CodeAnswer workflow("```\n" + cases[1].body + "```\n");
    EXPECT_EQ(workflow.cicdCommands(), (std::vector<Shell::Words>{{"docker", "build", "."}}));
}

// Guards Compose run on any YAML with a top-level `services:`: GitLab CI's docker-in-docker file
// and .travis.yml read as failed Compose files.
TEST(CodeAnswer, ComposeFilesAreTheYAMLWhoseServicesAreServices) {
    struct Case {
        std::string text;
        bool compose;
    };
    const Case cases[] = {
        {"```yaml\nservices:\n  web:\n    image: nginx\n```", true},
        {"```yaml\nservices: {}\n```", true},
        {"`docker-compose.prod.yml`\n```yaml\nservices:\n  web:\n    image: nginx\n```", true},
        {"```\nservices:\n  web:\n    image: nginx\n  db:\n```", true},
        {"`.gitlab-ci.yml`\n```yaml\nimage: docker:24\nservices:\n  - docker:24-dind\nbuild:\n  "
         "script:\n    - docker build .\n```",
         false},
        {"```yaml\nlanguage: python\nservices:\n  - docker\n```", false},
        {"`values.yaml`\n```yaml\nservices:\n  web:\n    port: 80\n```", false},
        {"```yaml\nservices: web\n```", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeAnswer(c.text).composeFiles().size(), c.compose ? 1u : 0u) << c.text;
}

TEST(CodeAnswer, TurnsRunStepsIntoScripts) {
    auto doc = *MiniYAML::load(
        "env:\n  TOP: 'a b'\njobs:\n  build:\n    env:\n      GREETING: hello\n      QUOTE: "
        "\"it's\"\n"
        "      SHA: ${{ github.sha }}\n    steps:\n      - run: echo ${{ env.GREETING }} ${{ "
        "secrets.TOKEN }} ${{ env.QUOTE }} ${{ env.SHA }}\n      - uses: x\n");
    std::vector<std::string> scripts = CodeAnswer::runScripts(doc);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], "TOP='a b'\nGREETING=hello\necho hello 1700000000000 it's 1700000000000");
}

TEST(CodeAnswer, ReadsCicdCommandsFromScriptsOrProse) {
    CodeAnswer prose(
        "Run docker compose up -d:\ndocker compose up -d\n```yaml\ndocker build .\n```");
    EXPECT_EQ(prose.cicdCommands(), (std::vector<Shell::Words>{{"docker", "compose", "up", "-d"}}));
    CodeAnswer scripts("docker compose up -d\n```bash\ngh pr list\n```");
    EXPECT_EQ(scripts.cicdCommands(), (std::vector<Shell::Words>{{"gh", "pr", "list"}}));
}

// Typed values are exported as the workflow wrote them, not as Python prints them ("True", "31").
TEST(CodeAnswer, ExportsTypedValuesAsWritten) {
    auto doc = *MiniYAML::load(
        "env:\n  DEBUG: true\n  MASK: 0x1F\n  RATE: 1.50\n  WHEN: 2024-01-15\n  NONE: ~\njobs:\n"
        "  a:\n    steps:\n      - run: echo $MASK ${{ env.DEBUG }}\n");
    EXPECT_EQ(CodeAnswer::runScripts(doc),
              (std::vector<std::string>{"DEBUG=true\nMASK=0x1F\nRATE=1.50\necho $MASK true"}));
}

// The commands of the run steps, read with the environment as known variables, are those of the
// scripts with their export lines; names and values a shell would read differently keep the lines.
TEST(CodeAnswer, RunCommandsAreThoseOfTheRunScripts) {
    const std::vector<std::string> workflows = {
        "env:\n  R: eu-west-1\n  S: 'a b'\njobs:\n  a:\n    env:\n      B: bucket\n    steps:\n"
        "      - run: aws s3 ls s3://$B --region $R \"$S\"\n      - run: R=other; aws s3 ls $R\n"
        "      - env:\n          B: own\n        run: aws s3 ls $B ${{ env.B }}\n"
        "  b:\n    steps:\n      - run: read R; aws s3 ls $R $B\n",
        "env:\n  'deploy x': 1\njobs:\n  a:\n    steps:\n      - run: |\n          deploy() { aws "
        "s3 "
        "ls; }\n          echo\n",
        "env:\n  H: 'a<<END'\n  T: 'x\\'\njobs:\n  a:\n    steps:\n      - run: |\n          aws "
        "s3 ls "
        "$H\n          END\n          aws s3 ls $T\n",
        "env:\n  W: \"a\\rb\"\n  V: \"x y\"\njobs:\n  a:\n    steps:\n      - run: aws s3 ls $W "
        "$V\n",
        "env:\n  B: b\n  R: 'then read B c'\n  F: 'for B in x'\njobs:\n  a:\n    steps:\n"
        "      - run: aws s3 ls $B $R $F\n",
        "env:\n  L: " + std::string(5000, 'l') +
            "\njobs:\n  a:\n    steps:\n      - run: L=x; aws s3 ls $L\n",
    };
    for (const std::string& text : workflows) {
        auto doc = MiniYAML::load(text);
        ASSERT_TRUE(doc) << text;
        std::vector<std::vector<Shell::Words>> expected;
        for (const std::string& script : CodeAnswer::runScripts(*doc))
            expected.push_back(Shell::commands(script));
        EXPECT_EQ(CodeAnswer::runCommands(*doc), expected) << text;
    }
}

// Guards the reading of many run steps under a large environment, which read every export line
// again for every step.
TEST(CodeAnswer, ReadsManyRunStepsUnderALargeEnvironment) {
    std::string text = "```yaml\non: push\nenv:\n";
    for (int i = 0; i < 800; ++i)
        text += "  E" + std::to_string(i) + ": v" + std::to_string(i) + "\n";
    text += "jobs:\n  a:\n    runs-on: x\n    steps:\n";
    for (int i = 0; i < 800; ++i) text += "      - run: aws s3 ls $E" + std::to_string(i) + "\n";
    text += "```\n";
    std::vector<Shell::Words> commands = CodeAnswer(text).cicdCommands();
    ASSERT_EQ(commands.size(), 800u);
    EXPECT_EQ(commands[799], (Shell::Words{"aws", "s3", "ls", "v799"}));
}

// Guards a workflow environment read again for every job: each job merged, copied and looked
// through all of the workflow's entries, so 20,000 entries over 20,000 jobs did not finish. The
// bound is the test's time limit.
TEST(CodeAnswer, ReadsAWorkflowEnvironmentOverManyJobs) {
    for (const bool unplainFirst : {false, true}) {
        std::string text = "```yaml\non: push\nenv:\n";
        // An entry whose export line a shell reads as more than an assignment keeps the export
        // lines in front of the steps, but only while they fit the workflow's bound.
        if (unplainFirst) text += "  H: 'a<<END'\n";
        for (int i = 0; i < 20000; ++i)
            text += "  E" + std::to_string(i) + ": v" + std::to_string(i) + "\n";
        text += "jobs:\n";
        for (int i = 0; i < 20000; ++i)
            text += "  j" + std::to_string(i) + ":\n    steps:\n      - run: aws s3 ls $E" +
                    std::to_string(i) + " ${{ env.E" + std::to_string(i) + " }}\n";
        text += "```\n";
        const std::vector<Shell::Words> commands = CodeAnswer(text).cicdCommands();
        ASSERT_FALSE(commands.empty()) << unplainFirst;
        EXPECT_EQ(commands.back(), (Shell::Words{"aws", "s3", "ls", "v19999", "v19999"}))
            << unplainFirst;
        if (!unplainFirst) {
            EXPECT_EQ(commands.size(), 20000u);
        }
    }
}

// Each level's env: a job's and a step's own replace the workflow's, a name given twice takes its
// last value, and a value a shell would not get (a quote) hides the one below.
TEST(CodeAnswer, RunStepsSeeTheirEnvironmentLevels) {
    auto doc = *MiniYAML::load(
        "env:\n  A: top\n  B: top\n  C: top\n  D: first\n  D: second\njobs:\n  a:\n    env:\n"
        "      B: job\n      C: \"it's\"\n    steps:\n      - run: echo $A $B $C $D ${{ env.B }}\n"
        "      - env:\n          A: step\n        run: echo $A $B\n  b:\n    steps:\n"
        "      - run: echo $B\n");
    EXPECT_EQ(CodeAnswer::runCommands(doc),
              (std::vector<std::vector<Shell::Words>>{
                  {{"echo", "top", "job", std::string(Shell::placeholder), "second", "job"}},
                  {{"echo", "step", "job"}},
                  {{"echo", "top"}}}));
    std::vector<std::vector<Shell::Words>> fromScripts;
    for (const std::string& script : CodeAnswer::runScripts(doc))
        fromScripts.push_back(Shell::commands(script));
    EXPECT_EQ(CodeAnswer::runCommands(doc), fromScripts);
}

// Guards offsets of the sanitised text applied to the raw one: invalid UTF-8 before a block used
// to throw out_of_range.
TEST(CodeAnswer, ReadsInvalidUtf8) {
    const CodeAnswer answer(
        "\xff\xfe Save as ci.yml:\n```yaml\njobs:\n  a:\n    steps:\n      - run: "
        "aws s3 ls \xc3\n```\n");
    EXPECT_TRUE(sys::isValidUtf8(answer.text()));
    auto blocks = answer.cicdBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].path, "ci.yml");
    ASSERT_EQ(answer.workflows().size(), 1u);
    EXPECT_EQ(answer.cicdCommands(), (std::vector<Shell::Words>{{"aws", "s3", "ls", "\uFFFD"}}));
}

}  // namespace
}  // namespace kovari
