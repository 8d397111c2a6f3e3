// Tool discovery over an injected environment and real temporary folders.
#include "KovariVerify/ToolSetup.hpp"

#include <gtest/gtest.h>

#include "FakeTools.hpp"

namespace kovari {
namespace {

using testing::TempFolder;

// Starts from the live inputs and replaces four fields, so a field not set here keeps its live
// value. The environment is replaced whole: a variable missing from env is unset for the test, not
// inherited. The folders are only named, and each test creates those it wants found.
ToolSetup::Inputs inputsFor(const TempFolder& root, EnvironmentSnapshot env) {
    ToolSetup::Inputs inputs = ToolSetup::Inputs::live();
    inputs.environment = std::move(env);
    inputs.home = root / "home";
    inputs.cachesFolder = root / "cache";
    inputs.resourceFolder = root / "app";
    return inputs;
}

TEST(ToolSetup, UsesVariablesOnlyWhenNotEmpty) {
    TempFolder root;
    // A variable that is set but empty counts as unset, so each of the three falls back to its
    // default.
    ToolSetup setup = ToolSetup::from(
        inputsFor(root, {{"K8S_VERSION", ""}, {"TF_PLUGIN_DIR", ""}, {"KUBECONFORM_CACHE", ""}}));
    EXPECT_EQ(setup.k8sVersion, "1.34.0");
    EXPECT_EQ(setup.pluginDir, root / "home/.terraform.d/plugin-cache");
    EXPECT_EQ(setup.kubeconformCache, root / "cache/com.halvendt.kovari.mac/kubeconform");
    EXPECT_EQ(setup.toolPath, "");

    setup = ToolSetup::from(inputsFor(
        root,
        {{"K8S_VERSION", "1.30.2"}, {"TF_PLUGIN_DIR", "/p"}, {"KUBECONFORM_CACHE", "/nope"}}));
    EXPECT_EQ(setup.k8sVersion, "1.30.2");
    EXPECT_EQ(setup.pluginDir, "/p");
    // A non-empty variable is taken as given: the test creates neither /p nor /nope.
    EXPECT_EQ(setup.kubeconformCache, "/nope");
}

TEST(ToolSetup, TakesTheFirstExistingFolder) {
    TempFolder root;
    testing::writeFile(root.path() / "schemas-file", "x");
    ToolSetup setup = ToolSetup::from(inputsFor(root, {{"CRD_SCHEMAS", root / "schemas-file"}}));
    // CRD_SCHEMAS names a regular file here, which does not count as a folder, and
    // app/kubeconform-crds does not exist yet, so nothing is left to choose.
    EXPECT_EQ(setup.crdSchemas, std::nullopt);
    EXPECT_EQ(setup.dockerPlugins, "/opt/homebrew/lib/docker/cli-plugins");

    std::filesystem::create_directories(root.path() / "tools/terraform-plugins");
    std::filesystem::create_directories(root.path() / "app/kubeconform-crds");
    std::filesystem::create_directories(root.path() / "plugins");
    setup = ToolSetup::from(inputsFor(root, {{"KOVARI_TOOLS_DIR", root / "tools"},
                                             {"CRD_SCHEMAS", ""},
                                             {"DOCKER_PLUGINS", root / "plugins"}}));
    // The plug-in folder under home is still missing, so the one in the tools folder is taken.
    EXPECT_EQ(setup.pluginDir, root / "tools/terraform-plugins");
    EXPECT_EQ(setup.crdSchemas, root / "app/kubeconform-crds");
    EXPECT_EQ(setup.dockerPlugins, root / "plugins");

    // Once this folder exists it outranks the one in the tools folder, so it must not be created
    // before the checks above.
    std::filesystem::create_directories(root.path() / "home/.terraform.d/plugin-cache");
    setup = ToolSetup::from(inputsFor(root, {{"KOVARI_TOOLS_DIR", root / "tools"}}));
    EXPECT_EQ(setup.pluginDir, root / "home/.terraform.d/plugin-cache");
}

TEST(ToolSetup, FindsToolsAlongThePath) {
    TempFolder root;
    std::filesystem::create_directories(root.path() / "bin");
    EnvironmentSnapshot env = {{"PATH", "relative/bin::" + (root / "bin").string()}};
    ToolSetup before = ToolSetup::from(inputsFor(root, env));
    EXPECT_EQ(before.terraform, std::nullopt);
    // The search path is kept word for word, with its relative and empty entries.
    EXPECT_EQ(before.toolPath, env[0].second);

    testing::writeScript(root.path() / "bin", "terraform", "exit 0");
    ToolSetup after = ToolSetup::from(inputsFor(root, env));
    EXPECT_EQ(after.terraform, root / "bin/terraform");
    // Both setups come from the same environment, so the terraform found in between is what makes
    // them differ.
    EXPECT_NE(before, after);
}

// A relative or empty PATH entry would let the working folder supply a "terraform".
TEST(ToolSetup, SkipsRelativeSearchPathEntries) {
    TempFolder root;
    const std::filesystem::path here = std::filesystem::current_path();
    // The folder has to lie in the working folder for a relative entry to reach it. Borrowing the
    // temporary folder's name keeps runs that share a working folder apart.
    const std::string relative = "kovari-relative-" + root.path().filename().string();
    std::filesystem::create_directories(relative);
    testing::writeScript(relative, "terraform", "exit 0");
    ToolSetup setup = ToolSetup::from(inputsFor(root, {{"PATH", relative + "::."}}));
    // This folder is not under root, so TempFolder does not remove it.
    std::filesystem::remove_all(here / relative);
    EXPECT_EQ(setup.terraform, std::nullopt);
}

// The values depend on the machine, so the test only asks that these two are filled.
TEST(ToolSetup, CurrentReadsTheLiveProcess) {
    ToolSetup setup = ToolSetup::current();
    EXPECT_FALSE(setup.k8sVersion.empty());
    EXPECT_FALSE(setup.dockerPlugins.empty());
}

}  // namespace
}  // namespace kovari
