// The probe's rules over a hardware source, kept apart from how the raw values are read.
#include "models/HardwareProbe.hpp"

#include <sys/stat.h>

#include "System/Utf8.hpp"
#include "models/TextUtil.hpp"

namespace kovari::shell {

namespace {

// Empty parts are never stored, so leading, doubled and trailing separators vanish: "/home//user/"
// gives "home" and "user", while "/" gives an empty list.
std::vector<std::string> split_components(std::string_view path) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!current.empty()) parts.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next
            // component is gathered in it.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

// Compares whole components, so "/mnt/data" does not lead "/mnt/database". An empty prefix leads
// every path, which is how a mount at "/" matches in pick_volume.
bool leads(const std::vector<std::string>& prefix, const std::vector<std::string>& path) {
    if (prefix.size() > path.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (prefix[i] != path[i]) return false;
    }
    return true;
}

}  // namespace

std::vector<GpuInfo> filter_adapters(const std::vector<AdapterInfo>& adapters) {
    std::vector<GpuInfo> gpus;
    for (const auto& a : adapters) {
        // Dropping adapters with zero memory here is what keeps GpuInfo::memoryBytes above 0.
        if (!a.describable || a.software || a.dedicatedMemory == 0) continue;
        gpus.push_back(GpuInfo{sys::lossyUtf8(a.name), a.dedicatedMemory});
    }
    return gpus;
}

std::filesystem::path nearest_existing_folder(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    while (!current.empty()) {
        struct stat st {};
        if (::stat(current.c_str(), &st) == 0) return current;
        std::filesystem::path parent = current.parent_path();
        // The parent of "/" is "/" itself, so without this test a failing stat on the root would
        // loop forever.
        if (parent == current) break;
        current = parent;
    }
    // A relative folder whose every named ancestor is missing lies in the working folder.
    if (!path.empty() && path.is_relative()) return ".";
    return {};
}

std::string trim_white_space(std::string_view text) {
    std::string valid = sys::lossyUtf8(text);
    // A start equal to the size means that no visible character has been seen yet. The end moves
    // past each visible character, so inner spaces survive: " a b " ends with start 1 and end 4,
    // giving "a b".
    std::size_t start = valid.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < valid.size();) {
        std::size_t at = pos;
        const char32_t cp = sys::decodeUtf8(valid, pos);
        if (!is_unicode_white_space(cp)) {
            if (start == valid.size()) start = at;
            end = pos;
        }
    }
    if (start == valid.size()) return {};
    return valid.substr(start, end - start);
}

std::optional<std::uint32_t> parse_build_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after every digit keeps n within 32 bits before the next multiplication, so the
        // 64-bit value cannot wrap however long the text is. "4294967295" passes and "4294967296"
        // gives nothing.
        if (n > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

std::string os_name(const std::optional<std::string>& productName,
                    const std::optional<std::string>& buildNumber) {
    if (!productName) return "windows";
    std::optional<std::uint32_t> build;
    if (buildNumber) build = parse_build_number(*buildNumber);
    // A missing or unreadable build number leaves the product name as it is. With build 22631,
    // "Windows 10 Pro" becomes "Windows 11 Pro".
    if (!build || *build < 22000) return *productName;
    std::string name = *productName;
    const std::string from = "Windows 10 ";
    const std::string to = "Windows 11 ";
    for (std::size_t pos = name.find(from); pos != std::string::npos;
         pos = name.find(from, pos + to.size())) {
        name.replace(pos, from.size(), to);
    }
    return name;
}

std::uint64_t pick_volume(const std::vector<VolumeMount>& mounts, std::string_view path) {
    std::vector<std::string> target = split_components(path);
    const VolumeMount* best = nullptr;
    for (const auto& m : mounts) {
        if (!leads(split_components(m.mountPoint), target)) continue;
        // For "/home/user/models", both "/" and "/home" lead the path and the longer "/home" wins.
        // The "or equal" part lets a later entry replace an earlier one of the same length.
        if (best == nullptr || m.mountPoint.size() >= best->mountPoint.size()) best = &m;
    }
    return best ? best->freeBytes : 0;
}

PcSpec probe_hardware(const std::filesystem::path& modelsDir, HardwareSource& source) {
    PcSpec spec;
    spec.cpu = trim_white_space(source.cpu_brand());
    spec.cores = source.logical_cores();
    spec.ramBytes = source.total_memory();
    spec.os = source.os_description();
    spec.gpus = filter_adapters(source.adapters());
    std::filesystem::path folder = nearest_existing_folder(modelsDir);
    // With no existing folder to ask about, diskFreeBytes keeps its default of 0.
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::path canonical = std::filesystem::canonical(folder, ec);
        // The space is asked for the folder with its symbolic links resolved. When resolving
        // fails, the unresolved folder is used instead of giving up.
        spec.diskFreeBytes = source.free_bytes(ec ? folder : canonical);
    }
    spec.unifiedMemory = false;
    return spec;
}

PcSpec probe_hardware(const std::filesystem::path& modelsDir) {
    auto source = system_hardware_source();
    return probe_hardware(modelsDir, *source);
}

}  // namespace kovari::shell
