// The catalog records decoded from the positioned JSON tree (CatalogJson.hpp): types, required
// and unknown keys, duplicates, plain path components.
#include "models/Catalog.hpp"

#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "System/Environment.hpp"
#include "System/Utf8.hpp"
#include "models/CatalogJson.hpp"

namespace kovari::shell {

namespace {

using catalog_json::describe;
using catalog_json::fail;
using catalog_json::parse_document;
using catalog_json::Position;
using catalog_json::Value;

// Throws through fail, so the text ends with the value's start. A 3 where text belongs reads
// "invalid type: integer `3`, expected a string at line L column C". Being noreturn, it lets the
// readers below go on without an else branch.
[[noreturn]] void wrong_type(const Value& v, std::string_view expected) {
    fail("invalid type: " + describe(v) + ", expected " + std::string(expected), v.at);
}

std::string read_text(const Value& v) {
    if (v.type != Value::Type::String) wrong_type(v, "a string");
    return v.text;
}

// Works on the number as written rather than on a converted value, so no digit is lost to floating
// point on the way.
std::uint64_t read_u64(const Value& v) {
    if (v.type != Value::Type::Number) wrong_type(v, "u64");
    const std::string& t = v.text;
    // A sign, a point or an exponent is refused even when the value would be whole: -1, 1.0 and
    // 1e3 all fail here.
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) wrong_type(v, "u64");
    std::uint64_t n = 0;
    for (char c : t) {
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With n at
        // 1844674407370955161, a digit 5 gives a limit equal to n and passes as UINT64_MAX; a
        // digit 6 lowers the limit by one and fails.
        if (n > (UINT64_MAX - digit) / 10) fail("number out of range for u64", v.at);
        n = n * 10 + digit;
    }
    return n;
}

// Visits the members of an object record: declared keys go to `take`, others are skipped, any key
// seen twice in the record fails. Returns the set of keys seen.
template <typename Take>
std::map<std::string, bool> read_record(const Value& v, std::string_view recordName,
                                        const std::vector<std::string_view>& declared, Take take) {
    if (v.type != Value::Type::Object) wrong_type(v, "struct " + std::string(recordName));
    std::map<std::string, bool> seen;
    for (std::size_t i = 0; i < v.members.size(); ++i) {
        const auto& [key, member] = v.members[i];
        // Comes before the declared-key test, so a repeated unknown key fails too. keyAt runs
        // parallel to members, which makes index i the place of the second occurrence.
        if (seen.count(key)) fail("duplicate field `" + key + "`", v.keyAt[i]);
        seen[key] = true;
        bool known = false;
        for (auto d : declared) known = known || d == key;
        // An undeclared member never reaches a reader, so its value may have any type.
        if (known) take(key, member);
    }
    return seen;
}

// Reports the first missing key in the order of `required`, not in text order.
void require_all(const std::map<std::string, bool>& seen, const Value& v,
                 const std::vector<std::string_view>& required) {
    for (auto key : required) {
        if (!seen.count(std::string(key))) {
            // The end recorded for an object lies just past its brace. For {} at the start of the
            // text that is column 3, and the step back reports column 2.
            Position end = v.end;
            if (end.column > 1) --end.column;  // at the closing brace
            fail("missing field `" + std::string(key) + "`", end);
        }
    }
}

Needs read_needs(const Value& v) {
    Needs needs;
    // The returned key set is dropped on purpose: no key is required here, and an absent one
    // leaves its size at 0.
    read_record(v, "Needs", {"gpuBytes", "ramBytes", "unifiedBytes"},
                [&](const std::string& key, const Value& m) {
                    std::uint64_t n = read_u64(m);
                    if (key == "gpuBytes") needs.gpuBytes = n;
                    if (key == "ramBytes") needs.ramBytes = n;
                    if (key == "unifiedBytes") needs.unifiedBytes = n;
                });
    return needs;
}

ModelFile read_model_file(const Value& v) {
    ModelFile file;
    static const std::vector<std::string_view> keys = {"name", "bytes", "sha256"};
    auto seen = read_record(v, "ModelFile", keys, [&](const std::string& key, const Value& m) {
        if (key == "name") file.name = read_text(m);
        if (key == "bytes") file.bytes = read_u64(m);
        if (key == "sha256") file.sha256 = read_text(m);
    });
    // The declared list doubles as the required one, so a file record lacks none of its three
    // values.
    require_all(seen, v, keys);
    return file;
}

// T is named by the caller and Read is deduced. An empty array gives an empty list; the first bad
// element throws out of the whole read.
template <typename T, typename Read>
std::vector<T> read_list(const Value& v, Read read) {
    if (v.type != Value::Type::Array) wrong_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.elements.size());
    for (const auto& e : v.elements) out.push_back(read(e));
    return out;
}

Item read_item(const Value& v) {
    Item item;
    static const std::vector<std::string_view> keys = {
        "id", "kind", "title", "detail", "folder", "revision", "source", "files", "needs"};
    auto seen = read_record(v, "Item", keys, [&](const std::string& key, const Value& m) {
        if (key == "id") item.id = read_text(m);
        if (key == "kind") item.kind = read_text(m);
        if (key == "title") item.title = read_text(m);
        if (key == "detail") item.detail = read_text(m);
        if (key == "folder") item.folder = read_text(m);
        if (key == "revision") item.revision = read_text(m);
        if (key == "source") item.source = read_text(m);
        if (key == "files") item.files = read_list<ModelFile>(m, read_model_file);
        if (key == "needs") item.needs = read_needs(m);
    });
    // "needs" is declared but not required: without it the item keeps zero sizes. A null there
    // still fails, because read_needs wants an object.
    require_all(seen, v,
                {"id", "kind", "title", "detail", "folder", "revision", "source", "files"});
    return item;
}

bool is_plain_component(std::string_view s) {
    if (s.empty() || s == "." || s == "..") return false;
    // The unsigned type matters: as signed chars, the bytes of non-ASCII UTF-8 would be negative,
    // fall below 0x20 and be refused.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

}  // namespace

std::uint64_t Item::total_bytes() const {
    std::uint64_t sum = 0;
    for (const auto& f : files) sum += f.bytes;
    return sum;
}

Catalog parse_catalog(std::string_view text) {
    // The whole text is parsed before any record is read, so a syntax error near the end is
    // reported ahead of a missing field near the start.
    Value root = parse_document(text);
    Catalog catalog;
    static const std::vector<std::string_view> keys = {"version", "base", "items"};
    auto seen = read_record(root, "Catalog", keys, [&](const std::string& key, const Value& m) {
        if (key == "version") catalog.version = read_text(m);
        if (key == "base") catalog.base = read_text(m);
        if (key == "items") catalog.items = read_list<Item>(m, read_item);
    });
    require_all(seen, root, keys);
    return catalog;
}

// Stops at the first bad name and identifies it by item id, since the decoded records no longer
// carry positions. Sizes and digests are not looked at here.
void check_catalog_components(const Catalog& catalog) {
    for (const auto& item : catalog.items) {
        if (!is_plain_component(item.folder)) {
            throw CatalogError("item `" + item.id + "`: folder is not one plain path component");
        }
        if (!is_plain_component(item.revision)) {
            throw CatalogError("item `" + item.id + "`: revision is not one plain path component");
        }
        for (const auto& f : item.files) {
            if (!is_plain_component(f.name)) {
                throw CatalogError("item `" + item.id +
                                   "`: file name is not one plain path component");
            }
        }
    }
}

Catalog load_embedded_catalog() {
    try {
        Catalog catalog = parse_catalog(embedded_catalog_text());
        check_catalog_components(catalog);
        return catalog;
    } catch (const CatalogError& e) {
        throw CatalogError(std::string("models.json: ") + e.what());
    }
}

// The result points into `items` and lasts only as long as that vector is neither changed nor
// destroyed. Nothing rejects repeated ids, so the earlier item wins; no match gives nullptr.
const Item* find_item(const std::vector<Item>& items, std::string_view id) {
    for (const auto& item : items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

// The revision is not part of the path, unlike in download_address, so two revisions of an item
// share one place on disk. An absolute component would replace modelsDir when joined, which
// is_plain_component prevents by refusing separators.
std::filesystem::path model_file_path(const std::filesystem::path& modelsDir,
                                      std::string_view itemFolder, std::string_view fileName) {
    return modelsDir / std::filesystem::path(std::string(itemFolder)) /
           std::filesystem::path(std::string(fileName));
}

std::string download_base(const Catalog& catalog) {
    // An address is text: one that is not UTF-8 is no address.
    if (auto base = sys::environmentVariable("KOVARI_MODEL_BASE"); base && sys::isValidUtf8(*base))
        return *base;
    return catalog.base;
}

// A base "b//" with folder "f", revision "r" and name "n" gives "b/f/r/n". The parts are appended
// as written, so a slash inside one would add a path segment; check_catalog_components rules that
// out for the embedded catalog.
std::string download_address(std::string_view base, const Item& item, const ModelFile& file) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string address(base);
    address += '/';
    address += item.folder;
    address += '/';
    address += item.revision;
    address += '/';
    address += file.name;
    return address;
}

// Judges only the form of the values, without touching a file. Uppercase hex is refused, and
// check_model_file gives up before reading the user's file when this is false.
bool has_known_digest(const ModelFile& file) {
    if (file.bytes == 0 || file.sha256.size() != 64) return false;
    for (char c : file.sha256) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace kovari::shell
