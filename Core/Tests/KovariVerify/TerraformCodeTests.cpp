// Top-level definitions of Terraform code, and an answer's blocks joined without repeats.
#include <gtest/gtest.h>

#include "KovariVerify/TerraformCode.hpp"

namespace kovari {
namespace {

// Flattens each definition to its kind and labels, so a case compares plain strings: `resource
// "aws_s3_bucket" "logs"` becomes "resource aws_s3_bucket logs". Bodies are not compared, and
// unreadable code gives the same empty list as code without definitions.
std::vector<std::string> kinds(std::string_view code) {
    std::vector<std::string> out;
    for (const TerraformCode::Definition& d : TerraformCode::definitions(code)) {
        std::string key = d.kind;
        // Nothing but labels is added here, so the "alias=west" a case expects has to come from
        // definitions() itself.
        for (const std::string& label : d.labels) key += " " + label;
        out.push_back(key);
    }
    return out;
}

TEST(TerraformCode, FindsTopLevelDefinitions) {
    struct Case {
        std::string name, code;
        std::vector<std::string> expected;
    };
    // Only the outermost blocks count, so `tags` is not listed, and a bare label (`output o`)
    // reads like a quoted one. One fault empties the whole result: the stray brace stands before a
    // complete variable "v", yet nothing is expected.
    const Case cases[] = {
        {"blocks and one-liners",
         "resource \"aws_s3_bucket\" \"logs\" {\n  bucket = \"x\"\n  tags = {\n    a = 1\n  "
         "}\n}\n\nvariable \"n\" { default = 1 }\noutput o {\n  value = var.n\n}\n",
         {"resource aws_s3_bucket logs", "variable n", "output o"}},
        {"braces inside strings, interpolations and comments do not count",
         "locals {\n  a = \"}\"\n  b = \"${join(\"}\", [\"{\"])}\"\n  # }\n  // }\n  /* }\n } */\n}"
         "\nvariable \"v\" {}\n",
         {"locals", "variable v"}},
        {"a heredoc holds any text",
         "resource \"aws_iam_policy\" \"p\" {\n  policy = <<-EOT\n  }\nresource \"x\" \"y\" {\n  "
         "EOT\n}\noutput \"o\" { value = 1 }\n",
         {"resource aws_iam_policy p", "output o"}},
        {"provider aliases tell two providers apart",
         "provider \"aws\" {\n  region = \"a\"\n}\nprovider \"aws\" {\n  alias  = \"west\"\n}\n",
         {"provider aws", "provider aws alias=west"}},
        {"an open brace does not read", "resource \"a\" \"b\" {\n", {}},
        {"a stray closing brace does not read", "}\nvariable \"v\" {}\n", {}},
        {"an open string does not read", "variable \"v\" { default = \"x }\n", {}},
        {"nesting past the limit does not read", std::string(300, '{') + std::string(300, '}'), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(kinds(c.code), c.expected) << c.name;
}

// The last copy wins and the earlier one goes, even when their bodies differ: kind and labels
// decide what repeats.
TEST(TerraformCode, LeavesOutWhatALaterBlockRepeats) {
    // Ends with its own line feed, so the blank lines in the expected texts come from the join.
    const std::string vpc = "resource \"aws_vpc\" \"main\" {\n  cidr_block = \"10.0.0.0/16\"\n}\n";
    const std::string subnet = "resource \"aws_subnet\" \"a\" {\n  vpc_id = aws_vpc.main.id\n}\n";
    const std::string providers =
        "terraform {\n  required_providers {\n    aws = { source = \"hashicorp/aws\" }\n  }\n}\n";
    struct Case {
        std::string name;
        std::vector<std::string> blocks;
        std::string expected;
    };
    // Blocks are joined by one line feed, and an emptied block still keeps its place: in the first
    // case two emptied blocks leave "\n\n" before the third. `locals` has no label, so its value
    // names decide: {a} goes before {a, b} but stays before {b}.
    const Case cases[] = {
        {"steps, then the whole code",
         {vpc, subnet, providers + vpc + subnet},
         "\n\n" + providers + vpc + subnet},
        {"a later block changes one definition",
         {vpc + subnet, "resource \"aws_subnet\" \"a\" {}\n"},
         vpc + "\nresource \"aws_subnet\" \"a\" {}\n"},
        {"different names stay",
         {vpc, "resource \"aws_vpc\" \"other\" {}\n"},
         vpc + "\nresource \"aws_vpc\" \"other\" {}\n"},
        {"a repeat inside one block is the answer's own", {vpc + vpc}, vpc + vpc},
        {"locals go when a later block defines every value",
         {"locals {\n  a = 1\n}\n", "locals {\n  a = 2\n  b = 3\n}\n"},
         "\nlocals {\n  a = 2\n  b = 3\n}\n"},
        {"locals stay when a later block adds others",
         {"locals {\n  a = 1\n}\n", "locals {\n  b = 3\n}\n"},
         "locals {\n  a = 1\n}\n\nlocals {\n  b = 3\n}\n"},
        {"an unreadable block is kept whole", {vpc + "}", vpc}, vpc + "}\n" + vpc},
        {"comments between definitions stay", {"# network\n" + vpc, vpc}, "# network\n\n" + vpc},
    };
    // EXPECT_EQ lets the remaining cases run after a failure, and the name tells which one failed.
    for (const Case& c : cases)
        EXPECT_EQ(TerraformCode::withoutRepeats(c.blocks), c.expected) << c.name;
}

}  // namespace
}  // namespace kovari
