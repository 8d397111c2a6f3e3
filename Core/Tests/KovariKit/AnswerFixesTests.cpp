// Fence labels set from block bodies, and repair of near-miss dotted identifiers.
#include <gtest/gtest.h>

#include "KovariKit/AnswerFixes.hpp"
#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "System/Utf8.hpp"

namespace kovari {
namespace {

TEST(AnswerFixes, FenceLabelsFollowTheBody) {
    struct Case {
        std::string answer;
        std::string fixed;
    };
    const Case cases[] = {
        {"```YAML  \nkind: Pod\n```", "```yaml\nkind: Pod\n```"},
        {"앞\n```\napiVersion: v1\n```\n뒤", "앞\n```yaml\napiVersion: v1\n```\n뒤"},
        {"```json\nresource \"aws_s3_bucket\" \"b\" {}\n```",
         "```hcl\nresource \"aws_s3_bucket\" \"b\" {}\n```"},
        {"```terraform\nresource \"x\" \"y\" {}\n```",
         "```terraform\nresource \"x\" \"y\" {}\n```"},
        {"```tf\nresource \"x\" \"y\" {}\n```", "```hcl\nresource \"x\" \"y\" {}\n```"},
        {"```yaml\nterraform {\n}\n```", "```hcl\nterraform {\n}\n```"},
        // Terraform code that opens with its `terraform {` block keeps its label and never
        // becomes a command list; a command list that runs terraform stays bash.
        {"```hcl\nterraform {\n  required_providers {}\n}\n```",
         "```hcl\nterraform {\n  required_providers {}\n}\n```"},
        {"```terraform\nterraform {\n}\nresource \"x\" \"y\" {}\n```",
         "```terraform\nterraform {\n}\nresource \"x\" \"y\" {}\n```"},
        {"```\nterraform {\n}\n```", "```hcl\nterraform {\n}\n```"},
        {"```bash\nterraform init\nterraform plan\n```",
         "```bash\nterraform init\nterraform plan\n```"},
        {"```console\nterraform init\n```", "```bash\nterraform init\n```"},
        {"```text\n# base\nFROM alpine\nRUN echo\n```",
         "```dockerfile\n# base\nFROM alpine\nRUN echo\n```"},
        {"```text\nRUN echo\n```", "```text\nRUN echo\n```"},
        {"```console\n  kubectl get pods\n```", "```bash\n  kubectl get pods\n```"},
        {"```sh\nkubectl get pods\n```", "```sh\nkubectl get pods\n```"},
        // A block labelled for another shell keeps its label: a PowerShell block became bash,
        // and its backtick line continuation then failed ("Unknown options: `").
        {"```powershell\naws s3 cp a s3://b/a `\n  --acl private\n```",
         "```powershell\naws s3 cp a s3://b/a `\n  --acl private\n```"},
        {"```cmd\naws s3 ls ^\n  --recursive\n```", "```cmd\naws s3 ls ^\n  --recursive\n```"},
        {"```zsh\naws s3 ls\n```", "```zsh\naws s3 ls\n```"},
        {"```fish\naws s3 ls\n```", "```fish\naws s3 ls\n```"},
        {"```text\naws s3 ls\n```", "```bash\naws s3 ls\n```"},
        {"```yaml title\nkind: Pod\n```\n끝", "```yaml title\nkind: Pod\n```\n끝"},
        {"``` Py \nprint(1)\n```\ntrailing", "```py\nprint(1)\n```\ntrailing"},
        // A fence with text after it closes nothing: the block is left open, as written.
        {"``` Py \nprint(1)\n``` trailing", "``` Py \nprint(1)\n``` trailing"},
        // A fence inside a YAML block scalar is code, and a later block keeps its own label.
        {"```yaml\nbody: |\n    ```\n    x\n    ```\n```\n```\nkind: Pod\n```",
         "```yaml\nbody: |\n    ```\n    x\n    ```\n```\n```yaml\nkind: Pod\n```"},
        {"```bash\nunclosed", "```bash\nunclosed"},
        // A here-doc's manifest or configuration made the script a YAML or HCL block.
        {"```bash\nkubectl apply -f - <<EOF\napiVersion: v1\nkind: Namespace\nEOF\n```",
         "```bash\nkubectl apply -f - <<EOF\napiVersion: v1\nkind: Namespace\nEOF\n```"},
        {"```bash\ncat > main.tf <<'EOF'\nresource \"a\" \"b\" {}\nEOF\n```",
         "```bash\ncat > main.tf <<'EOF'\nresource \"a\" \"b\" {}\nEOF\n```"},
        {"```bash\n# pod.yaml\napiVersion: v1\nkind: Pod\n```",
         "```yaml\n# pod.yaml\napiVersion: v1\nkind: Pod\n```"},
    };
    for (const auto& c : cases) EXPECT_EQ(AnswerFixes::fixFences(c.answer), c.fixed) << c.answer;
}

TEST(AnswerFixes, IdentifierReplacedFromTheIndex) {
    const DottedNames names{{"containers", {"spec.template.spec.containers"}}};
    const auto fixed =
        AnswerFixes::fixIdentifiers("use spec.templte.spec.containers here", "", names);
    EXPECT_EQ(fixed.text, "use spec.template.spec.containers here");
    EXPECT_EQ(fixed.replacements,
              (std::vector<std::pair<std::string, std::string>>{
                  {"spec.templte.spec.containers", "spec.template.spec.containers"}}));
    // A name seen in the context is never replaced.
    EXPECT_TRUE(AnswerFixes::fixIdentifiers("spec.templte.spec.containers",
                                            "see spec.templte.spec.containers", names)
                    .replacements.empty());
    // A misspelt last part can be repaired only from the context.
    EXPECT_EQ(
        AnswerFixes::fixIdentifiers("spec.replicaz", "", {{"replicas", {"spec.replicas"}}}).text,
        "spec.replicaz");
    EXPECT_EQ(AnswerFixes::fixIdentifiers("spec.replicaz", "spec.replicas", {}).text,
              "spec.replicas");
}

TEST(AnswerFixes, IdentifierNeedsAClearLead) {
    const std::string name = "spec.templatex.containers";
    // 0.96 against 0.958: too close to call.
    EXPECT_TRUE(
        AnswerFixes::fixIdentifiers(
            name, "", {{"containers", {"spec.templates.containers", "spec.tempate.containers"}}})
            .replacements.empty());
    // 0.96 against 0.913: the leader wins.
    EXPECT_EQ(
        AnswerFixes::fixIdentifiers(
            name, "", {{"containers", {"spec.templates.containers", "spec.templ.containers"}}})
            .text,
        "spec.templates.containers");
    // Exactly 0.9 with one candidate is accepted.
    EXPECT_EQ(AnswerFixes::fixIdentifiers("abcde.fghi", "", {{"fghi", {"abcde.fghj"}}}).text,
              "abcde.fghj");
    // Candidates five scalars longer are not scored at all; four longer are.
    const std::string longName = "spec.template.spec.containers.resources.limits.cpu";
    EXPECT_EQ(AnswerFixes::fixIdentifiers(longName, "", {{"cpu", {longName + ".abcd"}}}).text,
              longName);
    EXPECT_EQ(AnswerFixes::fixIdentifiers(longName, "", {{"cpu", {longName + ".abc"}}}).text,
              longName + ".abc");
}

TEST(AnswerFixes, ReplacementRespectsNameBoundaries) {
    const auto fixed = AnswerFixes::fixIdentifiers(
        "my-example.com sub.example.com-x see example.com.", "", {{"com", {"examples.com"}}});
    EXPECT_EQ(fixed.text, "my-example.com sub.example.com-x see examples.com.");
}

// The replacements applied one after another over the whole text, as the fixing used to.
std::string appliedOneByOne(std::string text, const IdentifierFixes& fixes) {
    for (const auto& [from, to] : fixes.replacements)
        text = Rx("(?<![\\w.-])" + Rx::escape(from) + "(?![\\w-])").sub(text, to);
    return text;
}

// The replacements go in one pass over the text; each case reads as when they were applied one
// after another: names that start together (the earlier replacement wins), names inside longer
// ones, word characters beyond ASCII on either side.
TEST(AnswerFixes, ReplacesInOnePassAsOneAfterAnother) {
    const DottedNames names{{"containers", {"spec.template.spec.containers"}}};
    const std::string context =
        "alpha.beta.gamma alpha.beta.gammy.delta app.kubernetes.io/name spec.replicas";
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"alpha.beta.gammx alpha.beta.gammx.delta alpha.beta.gammx. (alpha.beta.gammx)",
         "alpha.beta.gamma alpha.beta.gamma.delta alpha.beta.gamma. (alpha.beta.gamma)"},
        // Only the longer name is misspelt: it is replaced whole.
        {"alpha.beta.gammz.delta", "alpha.beta.gammy.delta"},
        {"alpha.beta.gammx-y alpha.beta.gammx_y alpha.beta.gammxé éalpha.beta.gammx "
         "alpha.beta.gammx\u0301 x.alpha.beta.gammx alpha.beta.gammx\nalpha.beta.gammx",
         "alpha.beta.gammx-y alpha.beta.gammx_y alpha.beta.gammxé éalpha.beta.gammx "
         "alpha.beta.gammx\u0301 x.alpha.beta.gammx alpha.beta.gamma\nalpha.beta.gamma"},
        // A name is looked up by its last part, or among those of the context.
        {"spec.templat.spec.containers and spec.template.spec.containerz",
         "spec.template.spec.containers and spec.template.spec.containerz"},
        {"app.kubernetis.io/nmae `app.kubernetis.io` \"app.kubernetis.io\"",
         "app.kubernetes.io/nmae `app.kubernetes.io` \"app.kubernetes.io\""},
        {"no names here", "no names here"},
        {"\xff alpha.beta.gammx \xfe", "\uFFFD alpha.beta.gamma \uFFFD"},
    };
    for (const Case& c : cases) {
        const IdentifierFixes fixed = AnswerFixes::fixIdentifiers(c.text, context, names);
        EXPECT_EQ(fixed.text, c.expected) << c.text;
        EXPECT_EQ(fixed.text, appliedOneByOne(sys::lossyUtf8(c.text), fixed)) << c.text;
    }
}

// Guards answers full of near-miss names: each replacement passed over the whole text, so 128 KB
// of them took seconds and a megabyte hours. The bound is the test's time limit.
TEST(AnswerFixes, FixesAMegabyteOfNearMissesInOnePass) {
    std::string text;
    for (int i = 0; text.size() < (1u << 20); ++i)
        text += "spec.template.spec.containerz" + std::to_string(i % 50000) + " ";
    const IdentifierFixes fixed = AnswerFixes::fixIdentifiers(
        text, "spec.template.spec.containers", {{"containers", {"spec.template.spec.containers"}}});
    ASSERT_FALSE(fixed.replacements.empty());
    EXPECT_EQ(fixed.text.find(fixed.replacements.front().first + " "), std::string::npos);
    EXPECT_EQ(fixed.text.substr(0, 30), "spec.template.spec.containers ");
}

// Guards an answer full of names against a reference full of names (a fuzzing finding): every
// pair was compared. Past 20,000 comparisons the remaining names stay as written.
TEST(AnswerFixes, ComparesABoundedNumberOfNamePairs) {
    std::string text, context;
    for (int i = 100; i < 400; ++i)
        text += "spec.template.spec.containerz" + std::to_string(i) + " ";
    for (int i = 100; i < 400; ++i)
        if (i < 200 || i >= 300)
            context += "spec.template.spec.containers" + std::to_string(i) + " ";
    const IdentifierFixes fixed = AnswerFixes::fixIdentifiers(text, context, {});
    // 200 comparisons per name: the first 100 names are looked at, and fixed; the rest are not.
    ASSERT_EQ(fixed.replacements.size(), 100u);
    EXPECT_EQ(fixed.replacements.back(),
              (std::pair<std::string, std::string>{"spec.template.spec.containerz199",
                                                   "spec.template.spec.containers199"}));
    EXPECT_NE(fixed.text.find("spec.template.spec.containerz350 "), std::string::npos);
}

TEST(AnswerFixes, DottedNames) {
    EXPECT_EQ(AnswerFixes::dotted().findAll("a.b x.y. -c.d e_f.g topology.kubernetes.io/zone A.b"),
              (std::vector<std::string>{"a.b", "x.y", "topology.kubernetes.io"}));
}

}  // namespace
}  // namespace kovari
