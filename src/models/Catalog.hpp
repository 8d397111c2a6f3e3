// The model catalog compiled into the shell: its records, the strict reader and the lookups on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kovari::shell {

struct ModelFile {
    std::string name;
    std::uint64_t bytes = 0;
    std::string sha256;
    bool operator==(const ModelFile&) const = default;
};

struct Needs {
    std::uint64_t gpuBytes = 0;
    std::uint64_t ramBytes = 0;
    std::uint64_t unifiedBytes = 0;
    bool operator==(const Needs&) const = default;
};

struct Item {
    std::string id;
    std::string kind;
    std::string title;
    std::string detail;
    std::string folder;
    std::string revision;
    std::string source;
    std::vector<ModelFile> files;
    Needs needs;
    bool operator==(const Item&) const = default;

    // Sum of the files' catalog sizes.
    std::uint64_t total_bytes() const;
};

struct Catalog {
    std::string version;
    std::string base;
    std::vector<Item> items;
    bool operator==(const Catalog&) const = default;
};

// A catalog text that does not read; what() is the reader's message with line and column.
class CatalogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a catalog strictly: one JSON value, no duplicate keys, unknown keys skipped, required keys
// present, sizes as plain non-negative 64-bit integers. Throws CatalogError.
Catalog parse_catalog(std::string_view text);

// The catalog embedded in this build (models.json, or the file the build was pointed at).
std::string_view embedded_catalog_text();

// Start-up form: parses the embedded catalog and checks that every folder, revision and file name
// is one plain path component. Throws CatalogError whose text begins "models.json".
Catalog load_embedded_catalog();

// Throws CatalogError when a folder, revision or file name could escape its place on disk or in an
// address (empty, ".", "..", a separator, NUL or another control character).
void check_catalog_components(const Catalog& catalog);

// First item whose id equals `id` byte for byte.
const Item* find_item(const std::vector<Item>& items, std::string_view id);

// <models folder>/<item folder>/<file name>
std::filesystem::path model_file_path(const std::filesystem::path& modelsDir,
                                      std::string_view itemFolder, std::string_view fileName);

// KOVARI_MODEL_BASE when set, valid UTF-8 and not empty, else the catalog's base; read per call.
std::string download_base(const Catalog& catalog);

// <base without trailing "/">/<folder>/<revision>/<name>
std::string download_address(std::string_view base, const Item& item, const ModelFile& file);

// True when the file's catalog values are real: a 64-character lowercase hex digest and a size.
// A build carrying placeholder values must never download or adopt against them.
bool has_known_digest(const ModelFile& file);

}  // namespace kovari::shell
