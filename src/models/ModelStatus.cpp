// Model statuses computed afresh from the catalog, the adopted files and the models folder.
#include "models/ModelStatus.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/Platform.hpp"
#include "models/Digest.hpp"

namespace kovari::shell {

namespace {

// Size of a file, or none when its metadata cannot be read.
std::optional<std::uint64_t> size_on_disk(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// A matching sidecar is enough. Without one, the file must have the exact catalog size and also be
// listed in verified_files(); a file that cannot be read by stat is refused.
bool adopted_file_accepted(const std::filesystem::path& adopted, const ModelFile& file) {
    if (sidecar_matches(adopted, file)) return true;
    auto size = size_on_disk(adopted);
    return size && *size == file.bytes && verified_files().contains(adopted);
}

void status_of_one_file(ModelStatus& status, const Item& item,
                        const std::filesystem::path& modelsDir,
                        const std::map<std::string, std::string>& modelFiles) {
    // The caller must pass an item with exactly one file, since front() on an empty list is
    // undefined.
    const ModelFile& file = item.files.front();
    // An adopted file that is not accepted does not settle the status: the search goes on in the
    // models folder as if nothing had been adopted.
    if (auto entry = modelFiles.find(item.id); entry != modelFiles.end()) {
        if (adopted_file_accepted(std::filesystem::path(entry->second), file)) {
            status.state = "ready";
            status.haveBytes = status.bytes;
            status.path = entry->second;
            status.picked = true;
            return;
        }
    }
    std::filesystem::path place = model_file_path(modelsDir, item.folder, file.name);
    if (sidecar_matches(place, file)) {
        status.state = "ready";
        status.haveBytes = status.bytes;
        status.path = platform::path_text(place);
        return;
    }
    // Only the ".part" file counts as progress. A file under its final name without a matching
    // sidecar adds no bytes.
    std::uint64_t partial = size_on_disk(part_path(place)).value_or(0);
    status.state = partial > 0 ? "partial" : "missing";
    status.haveBytes = partial;
}

// Adds up haveBytes from the 0 set by compute_model_statuses. With files of 100 and 50 bytes, the
// first complete and the second at 20 in its ".part", the item is "partial" with 120. Adopted
// files are not consulted here.
void status_of_several_files(ModelStatus& status, const Item& item,
                             const std::filesystem::path& modelsDir) {
    bool complete = true;
    for (const auto& file : item.files) {
        std::filesystem::path place = model_file_path(modelsDir, item.folder, file.name);
        if (sidecar_matches(place, file)) {
            status.haveBytes += file.bytes;
        } else {
            status.haveBytes += size_on_disk(part_path(place)).value_or(0);
            complete = false;
        }
    }
    if (complete) {
        status.state = "ready";
        // For several files the path is their common folder, whereas a single-file item gives the
        // file itself.
        status.path = platform::path_text(modelsDir / std::filesystem::path(item.folder));
    } else {
        status.state = status.haveBytes > 0 ? "partial" : "missing";
    }
}

}  // namespace

std::filesystem::path part_path(const std::filesystem::path& path) {
    std::filesystem::path out = path;
    // Appending with += adds plain text, so "model.bin" becomes "model.bin.part"; the /= operator
    // would make ".part" a child of it.
    out += ".part";
    return out;
}

std::vector<ModelStatus> compute_model_statuses(
    const std::vector<Item>& items, const std::filesystem::path& modelsDir,
    const std::map<std::string, std::string>& modelFiles) {
    std::vector<ModelStatus> statuses;
    statuses.reserve(items.size());
    for (const auto& item : items) {
        // The values are matched to the fields of ModelStatus by position, so reordering that
        // struct means reordering this list too.
        ModelStatus status{item.id,   item.kind, item.title,   item.detail, item.total_bytes(),
                           "missing", 0,         std::nullopt, false};
        // An item without files cannot come from the catalog; it reads as missing.
        if (item.files.size() == 1) {
            status_of_one_file(status, item, modelsDir, modelFiles);
        } else if (item.files.size() > 1) {
            status_of_several_files(status, item, modelsDir);
        }
        statuses.push_back(std::move(status));
    }
    return statuses;
}

std::string statuses_reply(const std::vector<ModelStatus>& statuses) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& s : statuses) {
        // The ordered variant keeps keys as inserted; plain nlohmann::json would sort them by
        // name.
        nlohmann::ordered_json o;
        o["id"] = s.id;
        o["kind"] = s.kind;
        o["title"] = s.title;
        o["detail"] = s.detail;
        o["bytes"] = s.bytes;
        o["state"] = s.state;
        o["haveBytes"] = s.haveBytes;
        // An item that is not ready gets an explicit null, so the "path" key is present in each
        // object.
        o["path"] = s.path ? nlohmann::ordered_json(*s.path) : nlohmann::ordered_json(nullptr);
        o["picked"] = s.picked;
        array.push_back(std::move(o));
    }
    // The indent of -1 gives compact output. Linux paths may hold bytes that are not UTF-8; the
    // replace handler turns those into U+FFFD, where the default handler would throw.
    return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kovari::shell
