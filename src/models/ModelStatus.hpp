// Which catalog items are on disk (missing, partial, ready), as the page's model cards show them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "models/Catalog.hpp"

namespace kovari::shell {

struct ModelStatus {
    std::string id;
    std::string kind;
    std::string title;
    std::string detail;
    std::uint64_t bytes = 0;
    std::string state;  // "missing", "partial" or "ready"
    std::uint64_t haveBytes = 0;
    std::optional<std::string> path;  // only when ready
    bool picked = false;
    bool operator==(const ModelStatus&) const = default;
};

// The path of a file's partial download: the same path with ".part" appended.
std::filesystem::path part_path(const std::filesystem::path& path);

// One status per item in catalog order, from sizes and sidecars only (nothing is hashed).
// `modelFiles` maps item ids to the paths of files the user adopted. Never fails.
std::vector<ModelStatus> compute_model_statuses(
    const std::vector<Item>& items, const std::filesystem::path& modelsDir,
    const std::map<std::string, std::string>& modelFiles);

// Compact JSON array of the statuses, keys in declaration order.
std::string statuses_reply(const std::vector<ModelStatus>& statuses);

}  // namespace kovari::shell
