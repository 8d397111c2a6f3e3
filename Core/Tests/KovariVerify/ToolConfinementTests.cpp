// Every tool run of a check writes only inside its folder: a Landlock ruleset where the kernel has
// one, else a line whose output option leads outside is not run. The checks of the real tools and
// of stand-ins read the same with the ruleset as without it, and a line that would write a user's
// file leaves it as it was and is named unchecked.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "FakeTools.hpp"
#include "KovariVerify/InfraVerify.hpp"
#include "KovariVerify/OutputPaths.hpp"
#include "KovariVerify/ToolRunner.hpp"
#include "KovariVerify/ToolSetup.hpp"
#include "Support/Processes.hpp"
#include "System/Landlock.hpp"

namespace kovari {
namespace {

using testing::TempFolder;

TEST(OutputPaths, NamesTheOptionThatLeadsOutsideTheFolder) {
    const std::filesystem::path folder = "/run/kovari/kovari-verify-1/aws-1";
    const std::string up16 = [] {
        std::string up;
        for (int i = 0; i < 16; ++i) up += "../";
        return up;
    }();
    struct Case {
        std::vector<std::string> argv;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{"/usr/bin/aws", "cloudformation", "package", "--template-file", "t.yaml",
          "--output-template-file", "/home/u/.bashrc"},
         "--output-template-file"},
        {{"/usr/bin/aws", "cloudformation", "package", "--output-template-file=out/t.yaml"},
         std::nullopt},
        {{"/usr/bin/aws", "configure", "add-model", "--service-name", up16 + "home/u",
          "--service-model", "{}"},
         "--service-name"},
        {{"/usr/bin/aws", "configure", "add-model", "--service-name", "mine"}, std::nullopt},
        // A service's name elsewhere is no path.
        {{"/usr/bin/aws", "ecs", "create-service", "--service-name", "../x"}, std::nullopt},
        {{"/usr/bin/aws", "lambda", "invoke", "--function-name", "f", "--outfile", "~/x"},
         "--outfile"},
        {{"/usr/bin/docker", "build", "-o/home/u/out", "."}, "-o"},
        {{"/usr/bin/docker", "save", "--output", "image.tar", "img"}, std::nullopt},
        {{"/usr/local/bin/helm", "package", "chart", "-d", "../../.."}, "-d"},
        {{"/usr/bin/gh", "release", "download", "v1", "--dir=/tmp/x"}, "--dir"},
        {{"/usr/local/bin/terraform", "plan", "-out=plan.tfplan"}, std::nullopt},
        {{"/usr/local/bin/terraform", "plan", "-state-out=/etc/x"}, "-state-out"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& word : c.argv) line += word + " ";
        EXPECT_EQ(OutputPaths::outsideOption(c.argv, folder), c.expected) << line;
    }
}

// The value of KOVARI_NO_LANDLOCK for a run with the ruleset or without it: the stand-ins'
// setting (FakeTools.hpp) is lifted for the scope, or kept.
std::optional<std::string> landlock(bool on) {
    return on ? std::nullopt : std::optional<std::string>("1");
}

bool kernelHasLandlock() {
    const testing::ScopedVariable lifted("KOVARI_NO_LANDLOCK", std::nullopt);
    return sys::landlock::abi() > 0;
}

// The two aws lines that wrote wherever the answer said: an absolute path, and sixteen ../ out of
// the CLI's model folder.
std::string writingOutside(const std::filesystem::path& user) {
    std::string up16;
    for (int i = 0; i < 16; ++i) up16 += "../";
    return "```bash\naws cloudformation package --template-file template.yaml --s3-bucket b "
           "--output-template-file " +
           (user / "template.out").string() + "\naws configure add-model --service-name " + up16 +
           user.relative_path().string() +
           " --service-model '{\"version\":\"2.0\",\"metadata\":{\"apiVersion\":\"2020-01-01\","
           "\"endpointPrefix\":\"x\",\"protocol\":\"json\",\"serviceId\":\"X\","
           "\"signatureVersion\":\"v4\"},\"operations\":{},\"shapes\":{}}'\n```\n";
}

// Guards the check's tools that wrote wherever the answer said, so that an answer could overwrite
// a user's file while its verdict read "AWS CLI 통과".
TEST(ToolConfinement, ALineThatWritesOutsideLeavesTheUsersFilesAsTheyWere) {
    ToolSetup setup = ToolSetup::current();
    if (!setup.aws) GTEST_SKIP() << "aws is not installed on this machine";
    const ToolRunner::ScopedTimeLimitScale anyLoad(testing::realToolTimeScale);
    for (const bool on : {true, false}) {
        if (on && !kernelHasLandlock()) continue;
        const testing::ScopedVariable ruleset("KOVARI_NO_LANDLOCK", landlock(on));
        SCOPED_TRACE(on ? "with the ruleset" : "without it");
        const TempFolder user;
        testing::writeFile(user / "template.out", "the user's\n");
        const InfraVerify::Report report =
            InfraVerify::report(writingOutside(user.path()), "awscli", {}, setup);
        EXPECT_EQ(testing::readFile(user / "template.out"), "the user's\n");
        EXPECT_FALSE(std::filesystem::exists(user / "2020-01-01"));
        ASSERT_FALSE(report.checks.empty());
        for (const InfraVerify::Check& check : report.checks) {
            ASSERT_TRUE(check.unavailable) << check.message;
            EXPECT_NE(check.unavailable->find("검사 폴더 밖"), std::string::npos)
                << *check.unavailable;
        }
    }
}

// A stand-in that prints a tool's report and writes nothing.
std::string standIn(const std::filesystem::path& bin, const std::string& name,
                    const std::string& output, int code = 0) {
    return testing::writeScript(
        bin, name, "printf '%s' " + testing::shQuoted(output) + "\nexit " + std::to_string(code));
}

// The verdict's parts that a tool's run decides, to compare with and without the ruleset.
std::string verdictOf(const InfraVerify::Report& report) {
    std::string text = report.toolNames() + " | " + report.uncheckedTools();
    for (const InfraVerify::Check& check : report.checks)
        text += " | " + check.tool + (check.ok ? " ok " : " failed ") + check.message + " " +
                check.unavailable.value_or("");
    return text;
}

// Guards tools that the ruleset would stop from writing what they need (their caches, their
// configuration, their temporary files): every tool the checks run reads the same with it as
// without it.
TEST(ToolConfinement, EveryToolsCheckReadsTheSameWithTheRuleset) {
    if (!kernelHasLandlock()) GTEST_SKIP() << "the kernel has no Landlock";
    const ToolRunner::ScopedTimeLimitScale anyLoad(testing::realToolTimeScale);
    const TempFolder bin, plugins;
    ToolSetup setup = ToolSetup::current();
    setup.pluginDir = plugins.path().string();
    setup.kubeconform = standIn(
        bin.path(), "kubeconform",
        "{\"resources\": [{\"kind\": \"Pod\", \"name\": \"p\", \"status\": \"statusValid\", "
        "\"msg\": \"\"}], \"summary\": {\"valid\": 1}}");
    setup.kubeconformCache = (bin / "cache").string();
    setup.helm = standIn(bin.path(), "helm", "");
    setup.hadolint = standIn(bin.path(), "hadolint", "[]");
    setup.actionlint = standIn(bin.path(), "actionlint", "[]");
    struct Case {
        std::string tool;
        bool present;
        std::string domain;
        std::string answer;
    };
    const Case cases[] = {
        {"terraform", setup.terraform.has_value(), "terraform",
         "```hcl\nvariable \"n\" {\n  default = 1\n}\noutput \"o\" {\n  value = var.n\n}\n```\n"},
        {"aws", setup.aws.has_value(), "awscli",
         "```bash\naws s3 ls\naws s3 lss\naws configure set region ap-northeast-2\n"
         "aws cloudformation package --template-file t.yaml --s3-bucket b "
         "--output-template-file out.yaml\n```\n"},
        {"docker", setup.docker.has_value(), "cicd",
         "```yaml\n# compose.yaml\nservices:\n  web:\n    image: nginx:1.27\n```\n"
         "```dockerfile\nFROM alpine:3.20\nRUN echo hi\n```\n"},
        {"gh", setup.gh.has_value(), "cicd", "```bash\ngh pr list --state open\ngh pr lst\n```\n"},
        {"kubeconform", true, "k8s",
         "```yaml\napiVersion: v1\nkind: Pod\nmetadata:\n  name: p\nspec:\n  containers:\n"
         "  - name: c\n    image: nginx\n```\n"},
        {"helm", true, "k8s", "```bash\nhelm install web ./chart\n```\n"},
        {"actionlint", true, "cicd",
         "```yaml\n# .github/workflows/ci.yml\non: push\njobs:\n  b:\n    runs-on: ubuntu-latest\n"
         "    steps:\n      - run: echo hi\n```\n"},
    };
    for (const Case& c : cases) {
        if (!c.present) continue;
        SCOPED_TRACE(c.tool);
        std::string verdicts[2];
        for (const bool on : {true, false}) {
            const testing::ScopedVariable ruleset("KOVARI_NO_LANDLOCK", landlock(on));
            verdicts[on ? 0 : 1] = verdictOf(InfraVerify::report(c.answer, c.domain, {}, setup));
        }
        EXPECT_EQ(verdicts[0], verdicts[1]);
        EXPECT_EQ(verdicts[0].find("Permission denied"), std::string::npos) << verdicts[0];
    }
}

}  // namespace
}  // namespace kovari
