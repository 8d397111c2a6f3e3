// The Terraform check and the work folder, with stand-in scripts and with the real terraform.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "FakeTools.hpp"
#include "KovariVerify/Graders.hpp"
#include "KovariVerify/InfraVerify.hpp"
#include "Support/LoopbackListener.hpp"
#include "System/Testing/TestBasics.hpp"

namespace kovari {
namespace {

using testing::FakeTool;
using testing::ScopedVariable;
using testing::TempFolder;

const std::string hclAnswer = "```hcl\nresource \"aws_s3_bucket\" \"b\" {}\n```\n";

struct TerraformCase {
    std::string name;
    FakeTool init;
    FakeTool validate;
    ToolOutcome expected;
};

// One script plays both steps: "init" exits with the init code, anything else validates.
std::string twoStepTerraform(const TempFolder& bin, const FakeTool& init,
                             const FakeTool& validate) {
    std::string initPath = init.write(bin.path(), "tf-init");
    std::string validatePath = validate.write(bin.path(), "tf-validate");
    return testing::writeScript(bin.path(), "terraform",
                                "if [ \"$1\" = init ]; then exec " + initPath +
                                    " \"$@\"; fi\nexec " + validatePath + " \"$@\"");
}

TEST(TerraformCheck, TurnsToolOutputIntoAnOutcome) {
    const std::string wrapped =
        "Error: Failed to query available provider packages\n\nCould not retrieve the list of "
        "available versions for provider hashicorp/aws: provider "
        "registry.terraform.io/hashicorp/aws "
        "was not found in any of the\nsearch locations\n";
    const std::vector<TerraformCase> cases = {
        {"missing provider",
         {"",
          "provider registry.terraform.io/hashicorp/aws was not found in any of the search "
          "locations",
          1},
         {},
         {false,
          "init: provider registry.terraform.io/hashicorp/aws was not found in any of the search "
          "locations",
          "이 PC에 Terraform 공급자가 없어요(hashicorp/aws)"}},
        // terraform wraps the sentence at any word; the provider is still missing, not wrong.
        {"wrapped missing provider",
         {"", wrapped, 1},
         {},
         {false, "init: " + wrapped, "이 PC에 Terraform 공급자가 없어요(hashicorp/aws)"}},
        {"valid", {}, {"{\"valid\": true, \"diagnostics\": []}", "", 0}, {true, "", std::nullopt}},
        {"two errors",
         {},
         {"{\"valid\": false, \"diagnostics\": [{\"severity\": \"error\", \"summary\": \"S\", "
          "\"detail\": \"D\"}, {\"severity\": \"error\", \"summary\": \"T\"}]}",
          "", 1},
         {false, "error: S D; error: T", std::nullopt}},
        {"text before json",
         {},
         {"Note: x\n{\"valid\": true, \"diagnostics\": [{\"detail\": \"only\"}]}", "", 0},
         {true, "None: None only", std::nullopt}},
        {"not json", {}, {"oops {not json", "", 1}, {false, "oops {not json", std::nullopt}},
        // Warnings on standard error follow the JSON; they used to make a valid run fail.
        {"json then stderr",
         {},
         {"{\"valid\": true, \"diagnostics\": []}", "Warning: no CLI config\n", 0},
         {true, "", std::nullopt}},
        {"valid as text", {}, {"{\"valid\": \"yes\"}", "", 0}, {false, "", std::nullopt}},
    };
    for (const TerraformCase& c : cases) {
        TempFolder bin;
        ToolSetup setup;
        setup.terraform = twoStepTerraform(bin, c.init, c.validate);
        setup.pluginDir = bin / "plugins";
        Graders graders(CodeAnswer(hclAnswer), setup);
        EXPECT_EQ(graders.tfValidate(), c.expected) << c.name;
        EXPECT_EQ(graders.tfValidate(), c.expected) << c.name;  // stored, not run again
        EXPECT_EQ(testing::runsOf(bin / "tf-init.log").size(), 1u) << c.name;
        EXPECT_FALSE(std::filesystem::exists(graders.work() / "tf-1" / ".terraform"));
    }
}

TEST(TerraformCheck, WritesTheConfigurationAndClosesTheNetwork) {
    // The user's Terraform settings used to reach the check: a data folder outside the check's
    // folder, extra command-line arguments, another workspace.
    ScopedVariable dataDir("TF_DATA_DIR", "/tmp/elsewhere");
    ScopedVariable args("TF_CLI_ARGS", "-get=true");
    ScopedVariable initArgs("TF_CLI_ARGS_init", "-get=false");
    ScopedVariable workspace("TF_WORKSPACE", "prod");
    ScopedVariable cache("TF_PLUGIN_CACHE_DIR", "/tmp/cache");
    ScopedVariable config("TF_CLI_CONFIG_FILE", "/tmp/user.tfrc");
    TempFolder bin;
    ToolSetup setup;
    FakeTool init{"", "", 0,
                  "env > " + testing::shQuoted(bin / "env.txt") + "; cp main.tf versions.tf " +
                      testing::shQuoted(bin.path().string())};
    setup.terraform = twoStepTerraform(bin, init, {"{\"valid\": true}", "", 0});
    TempFolder plugins;
    setup.pluginDir = plugins.path().string();
    Graders graders(CodeAnswer(hclAnswer), setup);
    graders.tfValidate();
    auto runs = testing::runsOf(bin / "tf-init.log");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0],
              (std::vector<std::string>{"init", "-backend=false", "-input=false", "-get=false",
                                        "-no-color", "-plugin-dir=" + setup.pluginDir}));
    EXPECT_EQ(testing::readFile(bin / "main.tf"), "resource \"aws_s3_bucket\" \"b\" {}\n");
    EXPECT_EQ(testing::readFile(bin / "versions.tf").size(), 116u);
    std::string env = testing::readFile(bin / "env.txt");
    EXPECT_NE(env.find("HTTPS_PROXY=http://127.0.0.1:9"), std::string::npos);
    EXPECT_NE(env.find("GIT_ALLOW_PROTOCOL=file"), std::string::npos);
    EXPECT_NE(env.find("TF_IN_AUTOMATION=1"), std::string::npos);
    EXPECT_NE(env.find("TF_CLI_CONFIG_FILE=/dev/null\n"), std::string::npos);
    for (const char* gone : {"TF_DATA_DIR", "TF_CLI_ARGS", "TF_WORKSPACE", "TF_PLUGIN_CACHE_DIR"})
        EXPECT_EQ(env.find(std::string(gone) + "="), std::string::npos) << gone;
}

// An answer with a module: the check fetches nothing and starts no terraform; the module is named
// as the reason the code could not be checked.
TEST(TerraformCheck, AModuleIsNamedAndNeverFetched) {
    struct Case {
        std::string code;
        std::string unavailable;
    };
    const Case cases[] = {
        {"module \"eks\" {\n  source  = \"terraform-aws-modules/eks/aws\"\n  version = "
         "\"~> 20.0\"\n}\n",
         "Terraform 모듈은 내려받지 않아서 검사하지 못해요(terraform-aws-modules/eks/aws)"},
        {"  module vpc { source = \"git::https://example.com/vpc.git\" }\n",
         "Terraform 모듈은 내려받지 않아서 검사하지 못해요(git::https://example.com/vpc.git)"},
        {"module \"net\" {\n  source = \"./modules/net\"\n}\n",
         "답에 없는 Terraform 모듈 폴더는 검사하지 못해요(./modules/net)"},
        // No source of its own: the next block's source is not taken for it.
        {"module \"x\" {\n}\nterraform {\n  required_providers {\n    aws = { source = "
         "\"hashicorp/aws\" }\n  }\n}\n",
         "Terraform 모듈은 내려받지 않아서 검사하지 못해요(module.x)"},
    };
    for (const Case& c : cases) {
        TempFolder bin;
        ToolSetup setup;
        setup.terraform = FakeTool{"{\"valid\": true}"}.write(bin.path(), "terraform");
        Graders graders(CodeAnswer("```hcl\n" + c.code + "```\n"), setup);
        EXPECT_EQ(graders.tfValidate(), (ToolOutcome{false, "", c.unavailable})) << c.code;
        EXPECT_FALSE(std::filesystem::exists(bin / "terraform.log")) << c.code;
    }
}

// "답에 없는" was said of a module folder whose code the answer did show.
TEST(TerraformCheck, AModuleFolderTheAnswerShowsIsNotCalledMissing) {
    TempFolder bin;
    ToolSetup setup;
    setup.terraform = FakeTool{"{\"valid\": true}"}.write(bin.path(), "terraform");
    const std::string answer =
        "루트 모듈이에요.\n\n```hcl\nmodule \"net\" {\n  source = \"./modules/net\"\n}\n```\n\n"
        "모듈 쪽 코드입니다.\n\n```hcl\n# modules/net/main.tf\nvariable \"cidr\" {}\n```\n";
    Graders graders(CodeAnswer(answer), setup);
    EXPECT_EQ(
        graders.tfValidate(),
        (ToolOutcome{false, "", "Terraform 모듈 폴더는 따로 검사하지 않아요(./modules/net)"}));
    EXPECT_FALSE(std::filesystem::exists(bin / "terraform.log"));
}

TEST(Graders, NumbersFoldersAndCleansUp) {
    TempFolder bin;
    ToolSetup setup;
    std::filesystem::path work;
    {
        Graders graders(CodeAnswer(""), setup);
        work = graders.work();
        graders.cleanUp();  // nothing made yet
        EXPECT_FALSE(std::filesystem::exists(work));
        EXPECT_EQ(graders.dir("tf").filename(), "tf-1");
        EXPECT_EQ(graders.dir("k8s").filename(), "k8s-2");
        EXPECT_EQ(std::filesystem::status(work).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        Graders::write("a", work / "x" / "y" / "f.txt");
        Graders::write("b", work / "x" / "y" / "f.txt");
        EXPECT_EQ(testing::readFile(work / "x" / "y" / "f.txt"), "b");
    }
    EXPECT_FALSE(std::filesystem::exists(work));  // removed with the graders
}

TEST(Graders, PrintsJsonValuesAsPython) {
    nlohmann::json doc = nlohmann::json::parse(R"({"s": "t", "n": null, "i": 3})");
    EXPECT_EQ(Graders::pyStr(nullptr), "None");
    EXPECT_EQ(Graders::pyStr(&doc["n"]), "None");
    EXPECT_EQ(Graders::pyStr(&doc["s"]), "t");
    EXPECT_EQ(Graders::pyStr(&doc["i"]), "3");
}

TEST(TerraformCheck, ReportsMissingInputBeforeMissingTool) {
    ToolSetup setup;
    Graders blank(CodeAnswer("```hcl\n\n\n```"), setup);
    EXPECT_EQ(blank.tfValidate(), (ToolOutcome{false, "no HCL code block", std::nullopt}));
    Graders noTool(CodeAnswer(hclAnswer), setup);
    EXPECT_EQ(noTool.tfValidate(), (ToolOutcome{false, "", "terraform이 설치돼 있지 않아요"}));
}

class RealTerraform : public ::testing::Test {
protected:
    void SetUp() override {
        setup = ToolSetup::current();
        if (!setup.terraform) GTEST_SKIP() << "terraform is not installed on this machine";
        setup.pluginDir = plugins.path().string();
    }
    ToolSetup setup;
    TempFolder plugins;
};

TEST_F(RealTerraform, PassesAProviderlessConfiguration) {
    Graders graders(CodeAnswer("```hcl\nterraform {\n  required_providers {}\n}\nvariable \"n\" "
                               "{\n  default = 1\n}\noutput \"o\" {\n  value = var.n\n}\n```"),
                    setup);
    EXPECT_EQ(graders.tfValidate(), (ToolOutcome{true, "", std::nullopt}));
}

// Modules on loopback made terraform connect there (a proxy never applies to loopback). The
// second answer hides its module from the reading before init, so terraform itself must refuse.
TEST_F(RealTerraform, NoModuleIsFetchedFromAnyAddress) {
    testing::LoopbackListener listener;
    const std::string url = "http://" + listener.address() + "/mod.zip";
    const std::string registry = listener.address() + "/ns/name/aws";
    struct Case {
        std::string code;
        std::string unavailable;
    };
    const Case cases[] = {
        {"module \"a\" {\n  source = \"" + url + "\"\n}\n",
         "Terraform 모듈은 내려받지 않아서 검사하지 못해요(" + url + ")"},
        {"module \"b\" {\n  source = \"" + registry + "\"\n}\n",
         "Terraform 모듈은 내려받지 않아서 검사하지 못해요(" + registry + ")"},
        {"terraform {\n  required_providers {}\n}\n/* shared */ module \"c\" {\n  source = \"" +
             url + "\"\n}\n",
         "Terraform 모듈은 내려받지 않아서 검사하지 못해요"},
    };
    for (const Case& c : cases) {
        Graders graders(CodeAnswer("```hcl\n" + c.code + "```\n"), setup);
        const ToolOutcome& outcome = graders.tfValidate();
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.unavailable, c.unavailable) << outcome.message;
    }
    EXPECT_EQ(listener.connections(), 0);
}

// What the machine cannot meet is not the answer's fault, and what terraform calls the answer's
// error is: a required_version above the installed terraform failed and invited a rewrite that
// lowers it; `source = ""` read as a module not fetched; a template the answer shows was missing
// from the check's folder, so templatefile failed.
TEST_F(RealTerraform, JudgesWhatTheAnswerShowsAndAsks) {
    struct Case {
        std::string name, answer;
        bool ok;
        std::optional<std::string> unavailable;
        std::int64_t errors;
    };
    const Case cases[] = {
        {"a version this PC does not have",
         "```hcl\nterraform {\n  required_version = \">= 99.0.0\"\n}\nvariable \"a\" {}\n```\n",
         false, "", 0},
        {"an empty module source", "```hcl\nmodule \"x\" {\n  source = \"\"\n}\n```\n", false,
         std::nullopt, 1},
        {"a template the answer shows",
         "```hcl\noutput \"user_data\" {\n  value = templatefile(\"user-data.sh.tftpl\", { name "
         "= \"web\" })\n}\n```\n\n`user-data.sh.tftpl`\n\n```bash\n#!/bin/bash\necho "
         "\"${name}\"\n```\n",
         true, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        Graders graders(CodeAnswer(c.answer), setup);
        const ToolOutcome& outcome = graders.tfValidate();
        EXPECT_EQ(outcome.ok, c.ok) << c.name << ": " << outcome.message;
        EXPECT_EQ(outcome.errors, c.errors) << c.name << ": " << outcome.message;
        if (c.unavailable && c.unavailable->empty()) {
            // The installed version and the one asked for.
            ASSERT_TRUE(outcome.unavailable.has_value()) << c.name << ": " << outcome.message;
            EXPECT_TRUE(outcome.unavailable->starts_with("이 PC의 Terraform(1."))
                << *outcome.unavailable;
            EXPECT_TRUE(outcome.unavailable->ends_with(
                ")이 답이 요구하는 버전(>= 99.0.0)이 아니라서 검사하지 못해요"))
                << *outcome.unavailable;
        } else {
            EXPECT_EQ(outcome.unavailable, c.unavailable) << c.name << ": " << outcome.message;
        }
        EXPECT_EQ(outcome.message.find(graders.work().string()), std::string::npos)
            << outcome.message;
    }
}

// TF_DATA_DIR made the check write outside its folder, TF_CLI_ARGS* changed its command lines
// and TF_WORKSPACE picked a workspace: a valid answer failed.
TEST_F(RealTerraform, IgnoresTheUsersTerraformVariables) {
    TempFolder elsewhere;
    ScopedVariable dataDir("TF_DATA_DIR", elsewhere / "data");
    ScopedVariable args("TF_CLI_ARGS", "-no-such-flag");
    ScopedVariable initArgs("TF_CLI_ARGS_init", "-get=false -upgrade -no-such-flag");
    ScopedVariable validateArgs("TF_CLI_ARGS_validate", "-no-such-flag");
    ScopedVariable workspace("TF_WORKSPACE", "prod");
    Graders graders(CodeAnswer("```hcl\nterraform {\n  required_providers {}\n}\nvariable \"n\" "
                               "{\n  default = 1\n}\n```"),
                    setup);
    EXPECT_EQ(graders.tfValidate(), (ToolOutcome{true, "", std::nullopt}));
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "data"));
}

TEST_F(RealTerraform, FailsAnUndeclaredVariable) {
    Graders graders(CodeAnswer("```hcl\nterraform {\n  required_providers {}\n}\noutput \"o\" {\n "
                               " value = var.nope\n}\n```"),
                    setup);
    const ToolOutcome& outcome = graders.tfValidate();
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.message.starts_with("error: Reference to undeclared input variable"))
        << outcome.message;
}

TEST_F(RealTerraform, ReportsAMissingProviderAsUnavailable) {
    Graders graders(CodeAnswer(hclAnswer), setup);
    const ToolOutcome& outcome = graders.tfValidate();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.unavailable, "이 PC에 Terraform 공급자가 없어요(hashicorp/aws)")
        << outcome.message;
}

// The check used to require hashicorp/aws of all code without a terraform block: code without
// resources was never validated (a misspelt variable hid behind a missing provider), other
// providers' code named the wrong one, and a registry host with a port read as a failure.
TEST_F(RealTerraform, RequiresOnlyTheProvidersTheCodeUses) {
    testing::LoopbackListener listener;
    const std::string acme = listener.address() + "/acme/acme";
    struct Case {
        std::string name, code;
        bool ok;
        std::optional<std::string> unavailable;
        std::int64_t errors;
    };
    const Case cases[] = {
        {"no provider, a misspelt variable",
         "variable \"environment\" {\n  type = string\n}\nlocals {\n  name = "
         "\"app-${var.enviroment}\"\n}\noutput \"name\" {\n  value = local.name\n}\n",
         false, std::nullopt, 1},
        {"no provider, two errors",
         "output \"a\" {\n  value = var.one\n}\noutput \"b\" {\n  value = var.two\n}\n", false,
         std::nullopt, 2},
        {"no provider, valid", "variable \"n\" {\n  default = 1\n}\n", true, std::nullopt, 0},
        // init's opening summary counted as a second error.
        {"an unclosed brace", "variable \"n\" {\n  default = 1\n", false, std::nullopt, 1},
        {"another cloud's provider",
         "resource \"google_storage_bucket\" \"b\" {\n  name     = \"b\"\n  location = "
         "\"US\"\n}\n",
         false, "이 PC에 Terraform 공급자가 없어요(hashicorp/google)", 0},
        {"a registry host with a port",
         "terraform {\n  required_providers {\n    acme = { source = \"" + acme +
             "\" }\n  }\n}\nresource \"acme_thing\" \"a\" {}\n",
         false, "이 PC에 Terraform 공급자가 없어요(" + acme + ")", 0},
    };
    for (const Case& c : cases) {
        Graders graders(CodeAnswer("```hcl\n" + c.code + "```\n"), setup);
        const ToolOutcome& outcome = graders.tfValidate();
        EXPECT_EQ(outcome.ok, c.ok) << c.name << ": " << outcome.message;
        EXPECT_EQ(outcome.unavailable, c.unavailable) << c.name << ": " << outcome.message;
        EXPECT_EQ(outcome.errors, c.errors) << c.name << ": " << outcome.message;
    }
    EXPECT_EQ(listener.connections(), 0);
}

// A failure counted one error whatever terraform found.
TEST_F(RealTerraform, AFailureCountsTerraformsErrors) {
    const std::string answer =
        "```hcl\noutput \"a\" {\n  value = var.one\n}\noutput \"b\" {\n  value = "
        "var.two\n}\n```\n";
    const InfraVerify::Report report = InfraVerify::report(answer, "terraform", {}, setup);
    const std::optional<VerifyResult> verdict = InfraVerify::result(report, 0);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->label(), "terraform validate 실패 · 오류 2개");
    ASSERT_EQ(InfraVerify::blockResults(report, 0).size(), 1u);
    EXPECT_EQ(InfraVerify::blockResults(report, 0).front().result.label(),
              "terraform validate 실패 · 오류 2개");
}

// A plug-in folder that does not exist made terraform fail its search, which was shown as an
// error in the user's code; the provider is simply absent on this machine.
TEST_F(RealTerraform, AMissingPluginFolderStillReportsTheProviderAsUnavailable) {
    setup.pluginDir = (plugins.path() / "does-not-exist").string();
    Graders graders(CodeAnswer(hclAnswer), setup);
    const ToolOutcome& outcome = graders.tfValidate();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.unavailable, "이 PC에 Terraform 공급자가 없어요(hashicorp/aws)")
        << outcome.message;
}

}  // namespace
}  // namespace kovari
