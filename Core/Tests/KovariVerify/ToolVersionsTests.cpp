// Version probes against stand-in tools that count their calls, and the real tools where present.
#include "KovariVerify/ToolVersions.hpp"

#include <gtest/gtest.h>

#include "FakeTools.hpp"
#include "KovariKit/Platform.hpp"
#include "KovariKit/Rx.hpp"

namespace kovari {
namespace {

using testing::TempFolder;

class ToolVersionsTest : public ::testing::Test {
protected:
    // Cached answers outlive a test, because ToolVersions is used through static calls. Resetting
    // on both sides keeps a test from reading an earlier answer or leaving its own behind.
    void SetUp() override { ToolVersions::reset(); }
    void TearDown() override { ToolVersions::reset(); }

    // A stand-in that appends a line to its call log and prints `output`.
    std::string tool(const std::string& name, const std::string& output) {
        // The output stands between single quotes in the script, so it may hold line breaks but no
        // single quote.
        return testing::writeScript(
            folder.path(), name, "echo x >> '" + log(name) + "'\nprintf '%s\\n' '" + output + "'");
    }
    std::string log(const std::string& name) { return folder / (name + ".calls"); }

    TempFolder folder;
};

TEST_F(ToolVersionsTest, ProbesOnceAndCaches) {
    ToolSetup setup;
    setup.terraform = tool("terraform", "Terraform v1.9.8\non linux_amd64");
    EXPECT_EQ(ToolVersions::describe("terraform validate", setup), "Terraform 1.9.8");
    EXPECT_EQ(ToolVersions::describe("terraform validate", setup), "Terraform 1.9.8");
    // Two calls but one line in the log: the second answer came from the cache. After the reset
    // below the tool runs again, which makes two.
    EXPECT_EQ(testing::lineCount(log("terraform")), 1u);
    ToolVersions::reset();
    EXPECT_EQ(ToolVersions::describe("terraform validate", setup), "Terraform 1.9.8");
    EXPECT_EQ(testing::lineCount(log("terraform")), 2u);
}

TEST_F(ToolVersionsTest, NamesTheKubernetesVersionForKubeconform) {
    ToolSetup setup;
    setup.k8sVersion = "1.34.0";
    EXPECT_EQ(ToolVersions::describe("kubeconform", setup), std::nullopt);  // not installed
    setup.kubeconform = tool("kubeconform", "v0.6.7");
    // The Kubernetes part comes from the setup, not from the tool, and is cut to two numbers:
    // 1.34.0 becomes 1.34.
    EXPECT_EQ(ToolVersions::describe("kubeconform", setup), "kubeconform 0.6.7 · Kubernetes 1.34");
    ToolVersions::reset();
    setup.kubeconform = tool("kubeconform2", "unknown");
    // Without a version in the output the Kubernetes part is dropped too, although k8sVersion is
    // still set.
    EXPECT_EQ(ToolVersions::describe("kubeconform", setup), "kubeconform");
}

TEST_F(ToolVersionsTest, GivesTheBareNameWithoutADottedNumber) {
    ToolSetup setup;
    // The output has a digit but no dot, so it does not count as a version and the answer is not
    // "gh 2".
    setup.gh = tool("gh", "2");
    EXPECT_EQ(ToolVersions::describe("gh", setup), "gh");
}

TEST_F(ToolVersionsTest, HasNoProbeForHelm) {
    ToolSetup setup;
    setup.helm = tool("helm", "v3.15.0");
    EXPECT_EQ(ToolVersions::describe("helm", setup), std::nullopt);
    // A missing tool also gives nullopt, so the call log is what proves that an installed helm is
    // not asked.
    EXPECT_FALSE(std::filesystem::exists(log("helm")));
}

TEST_F(ToolVersionsTest, AsksDockerForComposeInAnIsolatedHome) {
    ToolSetup setup;
    setup.dockerPlugins = "/plugins/here";
    setup.docker = testing::writeScript(
        folder.path(), "docker",
        "[ \"$1 $2 $3\" = 'compose version --short' ] && cat \"$DOCKER_CONFIG/config.json\"");
    auto text = ToolVersions::describe("docker compose config", setup);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "Compose");  // the config names the plug-in folder; no version in it
}

TEST_F(ToolVersionsTest, DescribesTheRealTerraformAndAws) {
    ToolSetup setup = ToolSetup::current();
    if (!setup.terraform && !setup.aws) GTEST_SKIP() << "neither terraform nor aws is installed";
    // Accepts a name and two or three dotted numbers, such as "AWS CLI 2.15.0". A bare name does
    // not match, so a probe that found no version fails here.
    const Rx version(R"re(^[A-Za-z ]+ \d+\.\d+(\.\d+)?$)re");
    if (setup.terraform) {
        auto text = ToolVersions::describe("terraform validate", setup);
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->starts_with("Terraform ") && version.match(*text)) << *text;
    }
    if (setup.aws) {
        auto text = ToolVersions::describe("AWS CLI", setup);
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->starts_with("AWS CLI ") && version.match(*text)) << *text;
    }
}

}  // namespace
}  // namespace kovari
