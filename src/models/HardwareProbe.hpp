// The machine as the first-run check sees it: OS, processor, memory, graphics adapters, free disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovari::shell {

struct GpuInfo {
    std::string name;
    std::uint64_t memoryBytes = 0;  // dedicated video memory, never 0
    bool operator==(const GpuInfo&) const = default;
};

struct PcSpec {
    std::string os;
    std::string cpu;
    std::uint64_t cores = 0;
    std::uint64_t ramBytes = 0;
    std::vector<GpuInfo> gpus;
    bool unifiedMemory = false;
    std::uint64_t diskFreeBytes = 0;
    bool operator==(const PcSpec&) const = default;
};

// One graphics adapter as the system lists it, before filtering.
struct AdapterInfo {
    std::string name;
    std::uint64_t dedicatedMemory = 0;
    bool software = false;    // a software renderer (DXGI's software flag, Vulkan's CPU device)
    bool describable = true;  // false when its description could not be read
};

// Where the probe's raw values come from; the real source reads this machine, tests inject one.
// Every call may block; implementations keep no state between calls.
class HardwareSource {
public:
    virtual ~HardwareSource() = default;
    virtual std::string os_description() = 0;
    virtual std::string cpu_brand() = 0;  // untrimmed brand text, empty when there is none
    virtual std::uint64_t logical_cores() = 0;
    virtual std::uint64_t total_memory() = 0;  // 0 when unknown
    virtual std::vector<AdapterInfo> adapters() = 0;
    // Free bytes of the volume holding `existingFolder`, 0 when unknown.
    virtual std::uint64_t free_bytes(const std::filesystem::path& existingFolder) = 0;
};

// The source that reads this machine (os-release, CPUID, sysconf, sysinfo, Vulkan or sysfs,
// statvfs).
std::unique_ptr<HardwareSource> system_hardware_source();

// Probes the machine for a models folder that need not exist yet. Never fails: each value has a
// fallback. Blocking.
PcSpec probe_hardware(const std::filesystem::path& modelsDir);
PcSpec probe_hardware(const std::filesystem::path& modelsDir, HardwareSource& source);

// Adapters the probe reports: hardware ones with dedicated memory, in enumeration order.
std::vector<GpuInfo> filter_adapters(const std::vector<AdapterInfo>& adapters);

// The folder itself when it exists, else its nearest existing ancestor (empty when none).
std::filesystem::path nearest_existing_folder(const std::filesystem::path& path);

// Text with Unicode White_Space removed at both ends (the text must be valid UTF-8).
std::string trim_white_space(std::string_view text);

// The Windows version rule: a build number of 22000 or more turns "Windows 10 " into
// "Windows 11 " in the product name; no product name gives "windows".
std::string os_name(const std::optional<std::string>& productName,
                    const std::optional<std::string>& buildNumber);

// An optional "+" then decimal digits only, at most 4294967295.
std::optional<std::uint32_t> parse_build_number(std::string_view text);

struct VolumeMount {
    std::string mountPoint;
    std::uint64_t freeBytes = 0;
};

// Free bytes of the mount that leads `path` component by component ("/" and "\" separate);
// the longest mount text wins, the later of two equal ones; 0 when none leads it.
std::uint64_t pick_volume(const std::vector<VolumeMount>& mounts, std::string_view path);

}  // namespace kovari::shell
