// The hardware source of a Linux machine: os-release, CPUID, sysconf, sysinfo, Vulkan (loaded at
// run time) or sysfs for graphics memory, statvfs for free space.
#include <dlfcn.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "System/Files.hpp"
#include "models/HardwareProbe.hpp"

#include "System/Utf8.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace kovari::shell {

namespace {

// os-release is a few lines of names; past this it is not one.
constexpr std::size_t kOsReleaseBytes = 64 << 10;
// A sysfs value is at most one page.
constexpr std::size_t kSysfsValueBytes = 4096;

// The start of a kernel file (/proc, /sys), at most `limit` bytes; "" when it cannot be read.
std::string kernel_text(const std::filesystem::path& path, std::size_t limit) {
    sys::Result<sys::CappedRead> read = sys::readKernelFile(path, limit);
    return read ? std::move(read->bytes) : std::string();
}

// Removes one pair of matching quotes. The length test keeps a lone quote character from counting
// as both the opening and the closing one.
std::string unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

std::string os_release_name() {
    auto text = sys::readSmallFile("/etc/os-release", kOsReleaseBytes);
    // An unreadable file becomes an empty stream, so the loop finds nothing and the result falls
    // to "linux".
    std::istringstream lines(text ? *text : std::string());
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            // 12 is the length of "PRETTY_NAME=". The quotes go first, so that spaces just inside
            // them are trimmed too. A value that is blank after this does not end the search.
            std::string name = trim_white_space(unquote(line.substr(12)));
            if (!name.empty()) return name;
        }
    }
    return "linux";
}

// Gives the brand text untrimmed, or empty when there is none; probe_hardware trims it. On x86 it
// comes from the processor itself, elsewhere from the first "model name" line of /proc/cpuinfo.
std::string cpuid_brand() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 0x80000000 reports the highest extended leaf in EAX. The brand text fills leaves
    // 0x80000002 to 0x80000004, so a processor that stops below the last of them has none to read.
    if (__get_cpuid(0x80000000u, &a, &b, &c, &d) == 0 || a < 0x80000004u) return {};
    // Three leaves of 16 bytes fill 48 bytes. The 49th stays zero, so the text is terminated even
    // when the processor uses all 48.
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        __get_cpuid(0x80000002u + leaf, &a, &b, &c, &d);
        // Each leaf holds its 16 characters in the order EAX, EBX, ECX, EDX; the second leaf
        // therefore lands in bytes 16 to 31.
        std::memcpy(brand + leaf * 16 + 0, &a, 4);
        std::memcpy(brand + leaf * 16 + 4, &b, 4);
        std::memcpy(brand + leaf * 16 + 8, &c, 4);
        std::memcpy(brand + leaf * 16 + 12, &d, 4);
    }
    std::string text(brand);  // cut at the first NUL
    return sys::isValidUtf8(text) ? text : std::string();
#else
    // The first processor's block, which names the model, is well inside this.
    constexpr std::size_t kCpuInfoBytes = 64 << 10;
    std::istringstream lines(kernel_text("/proc/cpuinfo", kCpuInfoBytes));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("model name", 0) == 0) {
            auto colon = line.find(':');
            if (colon != std::string::npos) return line.substr(colon + 1);
        }
    }
    return {};
#endif
}

// Vulkan through the loader found at run time; a machine without it simply has no Vulkan devices.
class VulkanLibrary {
public:
    // A null handle is an ordinary outcome, not an error: adapters() then returns nothing and the
    // caller turns to sysfs.
    VulkanLibrary() : handle_(dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL)) {}
    ~VulkanLibrary() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    // The object owns the handle, and a copy would close it a second time.
    VulkanLibrary(const VulkanLibrary&) = delete;
    VulkanLibrary& operator=(const VulkanLibrary&) = delete;

    // The adapters, or nothing when Vulkan is not usable here.
    std::optional<std::vector<AdapterInfo>> adapters() {
        // Returning nothing and returning an empty list differ: nothing sends LinuxHardwareSource
        // to sysfs, while an empty list is taken as the answer.
        if (handle_ == nullptr) return std::nullopt;
        auto getProc =
            reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(handle_, "vkGetInstanceProcAddr"));
        if (getProc == nullptr) return std::nullopt;
        // vkCreateInstance is looked up with a null instance because none exists yet. The
        // functions fetched further down need the created one.
        auto create = reinterpret_cast<PFN_vkCreateInstance>(getProc(nullptr, "vkCreateInstance"));
        if (create == nullptr) return std::nullopt;

        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.pApplicationName = "KOVARI";
        app.apiVersion = VK_API_VERSION_1_0;
        VkInstanceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        info.pApplicationInfo = &app;
        VkInstance instance = VK_NULL_HANDLE;
        // A failed creation leaves no instance, so there is nothing to destroy on this return.
        if (create(&info, nullptr, &instance) != VK_SUCCESS) return std::nullopt;

        auto destroy =
            reinterpret_cast<PFN_vkDestroyInstance>(getProc(instance, "vkDestroyInstance"));
        auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
            getProc(instance, "vkEnumeratePhysicalDevices"));
        auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
            getProc(instance, "vkGetPhysicalDeviceProperties"));
        auto memory = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
            getProc(instance, "vkGetPhysicalDeviceMemoryProperties"));
        std::vector<AdapterInfo> result;
        std::uint32_t count = 0;
        // The first call passes no array and only asks for the number of devices, which sizes the
        // vector for the second call.
        if (enumerate && properties && memory &&
            enumerate(instance, &count, nullptr) == VK_SUCCESS) {
            std::vector<VkPhysicalDevice> devices(count);
            // Vulkan errors are negative, while VK_INCOMPLETE is positive and still delivers
            // devices. The call rewrites count to the number it stored, so the resize drops unused
            // handles.
            if (enumerate(instance, &count, devices.data()) >= 0) {
                devices.resize(count);
                for (VkPhysicalDevice device : devices)
                    result.push_back(describe(device, properties, memory));
            }
        }
        // No return stands between the creation of the instance and this line, so it is released
        // on each path that created it. Device handles end with the instance; describe has already
        // copied what the result needs.
        if (destroy) destroy(instance, nullptr);
        return result;
    }

private:
    static AdapterInfo describe(VkPhysicalDevice device,
                                PFN_vkGetPhysicalDeviceProperties properties,
                                PFN_vkGetPhysicalDeviceMemoryProperties memory) {
        VkPhysicalDeviceProperties props{};
        properties(device, &props);
        VkPhysicalDeviceMemoryProperties mem{};
        memory(device, &mem);
        AdapterInfo adapter;
        // strnlen keeps the read inside the fixed array even if the name has no terminator.
        adapter.name =
            std::string(props.deviceName, strnlen(props.deviceName, sizeof props.deviceName));
        adapter.software = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
        // An integrated adapter's "local" heap is main memory: like DXGI, count no dedicated
        // memory.
        bool dedicated = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ||
                         props.deviceType == VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
        // Other device types keep 0 bytes here, and filter_adapters later drops them for it.
        if (dedicated) {
            for (std::uint32_t i = 0; i < mem.memoryHeapCount; ++i) {
                const VkMemoryHeap& heap = mem.memoryHeaps[i];
                // Takes the largest device-local heap, not the sum. Heaps of 256 MiB and 8 GiB
                // report 8 GiB.
                if ((heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) &&
                    heap.size > adapter.dedicatedMemory) {
                    adapter.dedicatedMemory = heap.size;
                }
            }
        }
        return adapter;
    }

    void* handle_;
};

// Graphics memory that the kernel's drivers publish (AMD's mem_info_vram_total), when Vulkan is
// absent.
std::vector<AdapterInfo> sysfs_adapters() {
    std::vector<AdapterInfo> result;
    std::error_code ec;
    std::filesystem::directory_iterator it("/sys/class/drm", ec);
    if (ec) return result;
    std::vector<std::filesystem::path> cards;
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        // Entries such as "card0" are the devices themselves; "card0-HDMI-A-1" is one of their
        // connectors and would list the same card again.
        if (name.rfind("card", 0) == 0 && name.find('-') == std::string::npos)
            cards.push_back(entry.path());
    }
    // Directory order is unspecified, so sorting gives a repeatable list. The order is textual:
    // "card10" comes before "card2".
    std::sort(cards.begin(), cards.end());
    for (const auto& card : cards) {
        std::string vram = kernel_text(card / "device" / "mem_info_vram_total", kSysfsValueBytes);
        // strtoull stops at the trailing newline and yields 0 for empty text, so a card whose
        // driver does not publish this value is skipped below.
        std::uint64_t bytes = std::strtoull(vram.c_str(), nullptr, 10);
        if (bytes == 0) continue;
        std::string name =
            trim_white_space(kernel_text(card / "device" / "product_name", kSysfsValueBytes));
        // A card without a product name is still listed, as "GPU card0" for example.
        if (name.empty()) name = "GPU " + card.filename().string();
        result.push_back(AdapterInfo{name, bytes, false, true});
    }
    return result;
}

class LinuxHardwareSource : public HardwareSource {
public:
    std::string os_description() override { return os_release_name(); }
    std::string cpu_brand() override { return cpuid_brand(); }
    std::uint64_t logical_cores() override {
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        // sysconf returns -1 on failure, which would turn into a huge count if cast unchecked.
        return n > 0 ? static_cast<std::uint64_t>(n) : 0;
    }
    std::uint64_t total_memory() override {
        struct sysinfo info {};
        if (sysinfo(&info) != 0) return 0;
        // totalram counts units of mem_unit bytes. Widening before the multiplication keeps the
        // product in 64 bits where unsigned long has only 32.
        return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
    }
    std::vector<AdapterInfo> adapters() override {
        // The library is opened and closed within each call, so the source keeps no state. The
        // list that comes back holds its own strings and outlives the library.
        VulkanLibrary vulkan;
        if (auto found = vulkan.adapters()) return *found;
        return sysfs_adapters();
    }
    std::uint64_t free_bytes(const std::filesystem::path& folder) override {
        struct statvfs st {};
        if (statvfs(folder.c_str(), &st) != 0) return 0;
        // What this user may write: blocks kept for root are no room for models.
        return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    }
};

}  // namespace

std::unique_ptr<HardwareSource> system_hardware_source() {
    return std::make_unique<LinuxHardwareSource>();
}

}  // namespace kovari::shell
