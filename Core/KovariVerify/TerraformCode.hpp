// TerraformCode: the top-level definitions of Terraform code, and an answer's blocks joined into
// one configuration without the definitions that a later block repeats.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kovari::TerraformCode {

// One top-level block of a configuration: `resource "aws_s3_bucket" "logs" { … }`.
struct Definition {
    std::string kind;                 // resource, data, variable, locals, terraform, …
    std::vector<std::string> labels;  // without quotes
    std::set<std::string> members;    // names of its attributes and nested blocks, one level down
    std::size_t begin = 0;            // the header line's start
    std::size_t end = 0;              // past the closing brace's line
};

// Code longer than this is not split (every definition is kept as written).
inline constexpr std::size_t maxCodeBytes = 1u << 20;
// Nesting of braces, strings and interpolations past this reads as code that cannot be split.
inline constexpr std::size_t maxNesting = 256;

// The top-level definitions in order; none when the code does not read as whole blocks (an open
// string, comment or brace, or past the limits above). Linear in the code's length.
std::vector<Definition> definitions(std::string_view code);

// The blocks joined with line feeds, where a definition that a later block defines again (an
// answer that builds the code step by step, then shows it all) is left out of the earlier block.
// Within one block nothing is left out: a block that repeats itself is the answer's own error.
std::string withoutRepeats(const std::vector<std::string>& blocks);

}  // namespace kovari::TerraformCode
