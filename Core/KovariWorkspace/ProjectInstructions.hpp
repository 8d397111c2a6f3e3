// Project instruction files (KOVARI.md, CLAUDE.md, AGENTS.md) found at the top of each added
// folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "KovariWorkspace/Workspace.hpp"

namespace kovari::workspace {

struct ProjectInstructions {
    // In priority order within one folder.
    static const std::vector<std::string>& fileNames();
    static constexpr std::size_t maxCharacters = 2000;
    // Bytes read of one file at most; 2000 characters never need more.
    static constexpr std::size_t maxBytes = 1 << 20;

    struct Found {
        std::string source;  // the file name, or label + "/" + name with several roots
        std::string text;    // trimmed, at most maxCharacters grapheme clusters
        bool cut = false;
        friend bool operator==(const Found&, const Found&) = default;
    };

    // The first non-empty file of each folder root, in root order. Files go through the same gate
    // as the tools: a link out of the root, a locked path, a FIFO or a device counts as absent.
    static std::vector<Found> load(const Workspace& workspace);
    // The prompt block; empty for no files.
    static std::string block(const std::vector<Found>& found);
};

}  // namespace kovari::workspace
