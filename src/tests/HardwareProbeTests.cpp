// The hardware probe's rules (Windows version, adapters, free space) and a probe of this machine.
#include <gtest/gtest.h>

#include "CatalogTestSupport.hpp"
#include "models/HardwareProbe.hpp"

namespace kovari::shell {
namespace {

TEST(HardwareProbeTest, WindowsNameFollowsTheBuildNumber) {
    struct Case {
        std::optional<std::string> product;
        std::optional<std::string> build;
        std::string expected;
    };
    // Build 22000 is where Windows 11 starts, even if the product name still says 10. A leading
    // plus is accepted, but trailing letters, an empty text or 4294967296, one more than 32 bits
    // hold, leave the name as it is. Names without "Windows 10" are not rewritten.
    const Case cases[] = {
        {"Windows 10 Pro", "22631", "Windows 11 Pro"},
        {"Windows 10 Pro", "19045", "Windows 10 Pro"},
        {"Windows 10 Pro", "22000", "Windows 11 Pro"},
        {"Windows 10 Pro", "21999", "Windows 10 Pro"},
        {"Windows 10 Pro", "+22000", "Windows 11 Pro"},
        {"Windows 10 Pro", "22000a", "Windows 10 Pro"},
        {"Windows 10 Pro", "", "Windows 10 Pro"},
        {"Windows 10 Pro", "+", "Windows 10 Pro"},
        {"Windows 10 Pro", "4294967296", "Windows 10 Pro"},
        {"Windows 10 Pro", std::nullopt, "Windows 10 Pro"},
        {"Windows Server 2022", "26100", "Windows Server 2022"},
        {std::nullopt, "22631", "windows"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(os_name(c.product, c.build), c.expected) << c.build.value_or("-");
    // The largest 32-bit value still parses.
    EXPECT_EQ(parse_build_number("4294967295"), 4294967295u);
}

TEST(HardwareProbeTest, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim_white_space("  Intel(R) Core(TM) i7  "), "Intel(R) Core(TM) i7");
    // These are the UTF-8 forms of U+3000 and U+00A0. The literal is split because a hex escape
    // takes in every hex digit that follows, and the A of AMD is one.
    EXPECT_EQ(trim_white_space("\xE3\x80\x80"
                               "AMD\xC2\xA0"),
              "AMD");
    EXPECT_EQ(trim_white_space(" \t "), "");
}

TEST(HardwareProbeTest, KeepsHardwareAdaptersWithDedicatedMemoryInOrder) {
    struct Case {
        std::vector<AdapterInfo> adapters;
        std::vector<GpuInfo> expected;
    };
    // An adapter is dropped if it is a software renderer, whatever memory it claims, if it has no
    // dedicated memory, or if its last flag is false. The others keep their order.
    const Case cases[] = {
        {{{"Basic Render Driver", 0, true, true}}, {}},
        {{{"llvmpipe", 8'000'000'000, true, true}}, {}},
        {{{"Intel UHD", 0, false, true}, {"RTX 4070", 12'000'000'000, false, true}},
         {{"RTX 4070", 12'000'000'000}}},
        {{{"A", 4'000'000'000, false, true},
          {"broken", 1, false, false},
          {"B", 8'000'000'000, false, true}},
         {{"A", 4'000'000'000}, {"B", 8'000'000'000}}},
    };
    for (const auto& c : cases) EXPECT_EQ(filter_adapters(c.adapters), c.expected);
}

TEST(HardwareProbeTest, MountThatLeadsThePathLongestLast) {
    std::vector<VolumeMount> mounts = {
        {"C:\\", 100}, {"D:\\", 200}, {"C:\\mnt\\fast\\", 300}, {"C:\\", 150}};
    EXPECT_EQ(pick_volume(mounts, "C:\\Users\\me\\models"), 150u);
    EXPECT_EQ(pick_volume(mounts, "C:\\mnt\\fast\\models"), 300u);
    // The mount's closing backslash keeps "fast" from matching "fastest", so this falls back to
    // C:\.
    EXPECT_EQ(pick_volume(mounts, "C:\\mnt\\fastest"), 150u);
    // No mount leads a network path, and the result is then 0.
    EXPECT_EQ(pick_volume(mounts, "\\\\server\\share\\models"), 0u);
}

class FakeSource : public HardwareSource {
public:
    std::string os_description() override { return "Test OS"; }
    std::string cpu_brand() override { return "  Test CPU  "; }
    std::uint64_t logical_cores() override { return 8; }
    std::uint64_t total_memory() override { return 16'000'000'000; }
    std::vector<AdapterInfo> adapters() override { return {{"GPU", 6'000'000'000, false, true}}; }
    // Remembers the folder it was asked about, so the test can see which one the probe chose.
    std::uint64_t free_bytes(const std::filesystem::path& folder) override {
        asked = folder;
        return 42;
    }
    std::filesystem::path asked;
};

TEST(HardwareProbeTest, MissingModelsFolderCountsItsNearestAncestor) {
    testing::TempFolder dir;
    FakeSource source;
    PcSpec spec = probe_hardware(dir / "not/yet/models", source);
    // None of the three subfolders exists, so the temporary folder itself is asked about. The
    // expected path is made canonical because the temporary path may contain symbolic links.
    EXPECT_EQ(source.asked, std::filesystem::canonical(dir.path()));
    EXPECT_EQ(
        spec,
        (PcSpec{"Test OS", "Test CPU", 8, 16'000'000'000, {{"GPU", 6'000'000'000}}, false, 42}));
}

TEST(HardwareProbeTest, ProbesThisMachine) {
    testing::TempFolder dir;
    PcSpec spec = probe_hardware(dir / "models");
    EXPECT_FALSE(spec.os.empty());
    // The system's name is os-release's PRETTY_NAME, where the machine has one.
    const std::string release = kovari::testing::readFile("/etc/os-release");
    const auto pretty = release.find("PRETTY_NAME=\"");
    if (pretty != std::string::npos) {
        // 13 is the length of PRETTY_NAME=" with its opening quote, so the value starts right
        // after it.
        const auto start = pretty + 13;
        EXPECT_EQ(spec.os, release.substr(start, release.find('"', start) - start));
    }
    EXPECT_GT(spec.cores, 0u);
    EXPECT_GT(spec.ramBytes, 0u);
    EXPECT_GT(spec.diskFreeBytes, 0u);
    EXPECT_FALSE(spec.unifiedMemory);
    // A machine without a suitable adapter gives an empty list, which passes as well.
    for (const auto& gpu : spec.gpus) {
        EXPECT_GT(gpu.memoryBytes, 0u);
        EXPECT_EQ(gpu.name.find("llvmpipe"), std::string::npos)
            << "software renderers are not listed";
    }
}

}  // namespace
}  // namespace kovari::shell
