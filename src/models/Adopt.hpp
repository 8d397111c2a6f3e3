// Adopting a model file the user already has: the full check of the file against the catalog.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "models/Catalog.hpp"

namespace kovari::shell {

// Text when the build's catalog carries no real digest for a file, so nothing can be checked.
std::string unknown_digest_text(const Item& item);

// Checks that `path` is the item's one catalog file: its size, then its full SHA-256. A sidecar
// beside a file from elsewhere is never trusted; only the file this app downloaded, verified and
// sealed at `sealedPath` (its catalog place in the models folder) is taken on its sidecar without
// a second hash. On a match writes the digest sidecar, or, when that cannot be written, lists the
// path in verified_files. Returns the error text shown to the user, or nothing on success.
// Blocking: runs on a worker, never on a window thread.
std::optional<std::string> check_model_file(const Item& item, const std::filesystem::path& path,
                                            const std::filesystem::path& sealedPath,
                                            const std::stop_token& cancel);

// The item to adopt for `id`, or the refusal: "모르는 모델이에요." or the one-file refusal.
const Item* adoptable_item(const std::vector<Item>& items, std::string_view id, std::string& error);

}  // namespace kovari::shell
