// The tier rule: largest graphics memory and main memory against each answer model's needs.
#include "models/TierRecommendation.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "System/KoreanParticles.hpp"

namespace kovari::shell {

namespace {

// An id the catalog lacks counts as 0 bytes, so a missing item lowers the disk need instead of
// failing the recommendation.
std::uint64_t item_size(const std::vector<Item>& items, std::string_view id) {
    const Item* item = find_item(items, id);
    return item ? item->total_bytes() : 0;
}

// `g` is the memory of the largest single card. With unified memory one pool has to cover the
// larger of the two needs, and `g` is ignored. Otherwise either memory alone is enough, and a need
// of 0 closes that route: needs of 16 GB graphics and 0 RAM are never met by RAM, however much
// there is.
bool qualifies(const Item* item, const PcSpec& spec, std::uint64_t g) {
    if (item == nullptr) return false;
    const Needs& n = item->needs;
    std::uint64_t r = spec.ramBytes;
    if (spec.unifiedMemory) return r >= std::max(n.ramBytes, n.unifiedBytes);
    return (n.gpuBytes > 0 && g >= n.gpuBytes) || (n.ramBytes > 0 && r >= n.ramBytes);
}

// The reason: the summary with 이라서/라서, then the sentence.
std::string because(const std::string& summary, std::string_view sentence) {
    return sys::withParticle(summary, sys::Particle::reason) + std::string(sentence);
}

}  // namespace

std::string gb_text(std::uint64_t bytes) {
    // For display only, since the tier rule compares exact bytes: 8,500,000,000 becomes 8.5 and
    // prints as "9 GB".
    double gb = static_cast<double>(bytes) / 1'000'000'000.0;
    return std::to_string(static_cast<unsigned long long>(std::llround(gb))) + " GB";
}

Recommendation recommend(const PcSpec& spec, const std::vector<Item>& items) {
    // The maximum, not the sum: two cards of 8 GB count as 8 GB. An empty list leaves 0.
    std::uint64_t g = 0;
    for (const auto& gpu : spec.gpus) g = std::max(g, gpu.memoryBytes);

    std::string summary;
    if (spec.unifiedMemory) {
        summary = "통합 메모리 " + gb_text(spec.ramBytes);
    } else if (g > 0) {
        summary = "그래픽 메모리 " + gb_text(g) + " · RAM " + gb_text(spec.ramBytes);
    } else {
        summary = "그래픽 카드가 없고 RAM이 " + gb_text(spec.ramBytes);
    }

    Recommendation rec;
    // The order decides: a machine that qualifies for both tiers gets "default". If neither
    // matches, `tier` keeps its empty string and only the reason is set.
    if (qualifies(find_item(items, "default"), spec, g)) {
        rec.tier = "default";
        rec.reason = because(summary, " 표준 모델이 잘 돌아가요.");
    } else if (qualifies(find_item(items, "light"), spec, g)) {
        rec.tier = "light";
        rec.reason = because(
            summary, " 가벼운 모델을 추천해요. 표준 모델은 그래픽 메모리 16 GB 이상이 필요해요.");
    } else {
        rec.reason = because(summary, " 가벼운 모델도 느릴 수 있어요. RAM 16 GB 이상을 권해요.");
    }
    // Without a tier the disk need is still worked out, for the light model. The conditional makes
    // a temporary string that lives until `item_size` returns, so the view passed in stays valid.
    std::uint64_t chosen = item_size(items, rec.tier.empty() ? "light" : rec.tier);
    rec.needBytes =
        chosen + item_size(items, "embedder") + item_size(items, "knowledge") + kDiskMarginBytes;
    // Free space equal to the need is enough. The need is the items' full size plus the margin,
    // and nothing is subtracted here for files already on disk.
    rec.diskOk = spec.diskFreeBytes >= rec.needBytes;
    return rec;
}

SystemSpec build_system_spec(const std::filesystem::path& modelsDir, const Catalog& catalog) {
    PcSpec spec = probe_hardware(modelsDir);
    // Has to run before the next line moves `spec` away.
    Recommendation rec = recommend(spec, catalog.items);
    return SystemSpec{std::move(spec), std::move(rec)};
}

std::string system_spec_json(const SystemSpec& s) {
    // `ordered_json` keeps keys in the order they are inserted, so the order of the assignments
    // below is the order in the output.
    nlohmann::ordered_json gpus = nlohmann::ordered_json::array();
    for (const auto& gpu : s.spec.gpus) {
        nlohmann::ordered_json g;
        g["name"] = gpu.name;
        g["memoryBytes"] = gpu.memoryBytes;
        gpus.push_back(std::move(g));
    }
    nlohmann::ordered_json spec;
    spec["os"] = s.spec.os;
    spec["cpu"] = s.spec.cpu;
    spec["cores"] = s.spec.cores;
    spec["ramBytes"] = s.spec.ramBytes;
    spec["gpus"] = std::move(gpus);
    spec["unifiedMemory"] = s.spec.unifiedMemory;
    spec["diskFreeBytes"] = s.spec.diskFreeBytes;
    nlohmann::ordered_json rec;
    rec["tier"] = s.recommendation.tier;
    rec["reason"] = s.recommendation.reason;
    rec["needBytes"] = s.recommendation.needBytes;
    rec["diskOk"] = s.recommendation.diskOk;
    nlohmann::ordered_json root;
    root["spec"] = std::move(spec);
    root["recommendation"] = std::move(rec);
    // With the `replace` handler, a name that is not valid UTF-8 gets replacement characters
    // instead of making `dump` throw. The `false` leaves Korean text unescaped.
    return root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kovari::shell
