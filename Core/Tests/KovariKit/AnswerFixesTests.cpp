// Fence labels set from block bodies, and repair of near-miss dotted identifiers.
#include <gtest/gtest.h>

#include "KovariKit/AnswerFixes.hpp"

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
        {"```yaml title\nkind: Pod\n```\n끝", "```yaml title\nkind: Pod\n```\n끝"},
        {"``` Py \nprint(1)\n``` trailing", "```py\nprint(1)\n``` trailing"},
        {"```bash\nunclosed", "```bash\nunclosed"},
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

TEST(AnswerFixes, DottedNames) {
    EXPECT_EQ(AnswerFixes::dotted().findAll("a.b x.y. -c.d e_f.g topology.kubernetes.io/zone A.b"),
              (std::vector<std::string>{"a.b", "x.y", "topology.kubernetes.io"}));
}

}  // namespace
}  // namespace kovari
