// Test helpers for the model code: catalog items built in code, on top of the shell's test helpers.
#pragma once

#include <filesystem>
#include <string>

#include "ShellTestSupport.hpp"
#include "models/Catalog.hpp"

namespace kovari::shell::testing {

using shelltest::ScopedEnv;
using shelltest::TempFolder;

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    shelltest::write_text(path, bytes);
}
inline std::string read_file(const std::filesystem::path& path) {
    return shelltest::read_text(path);
}

// An item with the given files; folder and revision follow the id.
inline Item test_item(const std::string& id, std::vector<ModelFile> files, Needs needs = {}) {
    Item item;
    item.id = id;
    item.kind = id == "knowledge" ? "knowledge" : "answer";
    item.title = "모델 " + id;
    item.detail = "설명 " + id;
    item.folder = id + "-folder";
    item.revision = "rev1";
    item.source = "test";
    item.files = std::move(files);
    item.needs = needs;
    return item;
}

}  // namespace kovari::shell::testing
