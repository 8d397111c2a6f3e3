// MiniYAML: our small reader for one YAML document (workflows, Compose files, manifests), with
// YAML 1.1 typing of plain scalars.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "KovariVerify/YAMLValue.hpp"

namespace kovari::MiniYAML {

// Nested collections (block or flow) deeper than this make the document unreadable: the input is
// model output and the reader is recursive.
inline constexpr int maxDepth = 200;
// Aliases, anchors and merge keys copy values. The copies of one document may add up to this many
// nodes, a text counting one node per 64 bytes besides; past it the document does not read, so a
// few hundred bytes of nested aliases cannot build gigabytes.
inline constexpr std::size_t maxCopiedNodes = 100000;

// The value of the first document, null for an empty one, none when the text is outside what the
// reader understands or malformed. Never throws; each call has its own state.
std::optional<YAMLValue> load(std::string_view text);

// The typed value of a plain scalar (already stripped) by the YAML 1.1 implicit rules.
YAMLValue resolve(std::string_view text);
// The decimal text of a YAML 1.1 integer literal, or none when it is no 64-bit signed integer.
std::optional<std::string> pythonInt(std::string_view text);

}  // namespace kovari::MiniYAML
