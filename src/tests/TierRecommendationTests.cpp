// The tier rule with the shipped needs, its Korean reasons, the disk need and the reply's form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CatalogTestSupport.hpp"
#include "lib/AppState.hpp"
#include "lib/ModelCommands.hpp"
#include "models/TierRecommendation.hpp"

namespace kovari::shell {
namespace {

// Sizes in bytes, shared by the catalog below and the sums the disk tests expect, so changing one
// here moves both sides together.
constexpr std::uint64_t kDefault = 17'000'000'000, kLight = 5'000'000'000, kEmbed = 1'000'000'000;
constexpr std::uint64_t kKb[3] = {3'000'000'000, 500'000'000, 1'000};

// Positions matter: MissingItemsCountAsNothing erases by index, with the default model at 0, the
// light one at 1 and the rest from 2 on. In the braces of memory needs a zero means that kind of
// memory cannot qualify the machine, not that nothing is needed: 128 GB of RAM without a graphics
// card still gets only the light model.
std::vector<Item> shippedNeeds() {
    return {
        testing::test_item("default", {{"d.gguf", kDefault, ""}},
                           {16'000'000'000, 0, 32'000'000'000}),
        testing::test_item("light", {{"l.gguf", kLight, ""}}, {6'000'000'000, 16'000'000'000, 0}),
        testing::test_item("embedder", {{"e.gguf", kEmbed, ""}}),
        testing::test_item("knowledge", {{"a", kKb[0], ""}, {"b", kKb[1], ""}, {"c", kKb[2], ""}}),
    };
}

// Free disk space defaults to 0, so a case that checks diskOk as true has to pass its own figure.
PcSpec machine(std::vector<std::uint64_t> gpus, std::uint64_t ram, bool unified = false,
               std::uint64_t disk = 0) {
    PcSpec spec{"os", "cpu", 8, ram, {}, unified, disk};
    for (auto g : gpus) spec.gpus.push_back({"gpu", g});
    return spec;
}

// The verdicts start with a particle that attaches straight to the "GB" before it, so the table
// joins them without a space.
const std::string kLightVerdict =
    "라서 가벼운 모델을 추천해요. 표준 모델은 그래픽 메모리 16 GB 이상이 필요해요.";
const std::string kDefaultVerdict = "라서 표준 모델이 잘 돌아가요.";
const std::string kNoneVerdict = "라서 가벼운 모델도 느릴 수 있어요. RAM 16 GB 이상을 권해요.";

// Amounts are compared in exact bytes but shown rounded: a card of 15'999'999'999 bytes reads as
// 16 GB and still gets the light model. Several cards are not added up; 4 GB and 12 GB count as 12
// GB, short of the default model's 16 GB.
TEST(TierRecommendationTest, ShippedNeedsTable) {
    struct Case {
        PcSpec spec;
        std::string tier;
        std::string reason;
    };
    const Case cases[] = {
        {machine({8'589'934'592}, 34'359'738'368), "light",
         "그래픽 메모리 9 GB · RAM 34 GB" + kLightVerdict},
        {machine({16'000'000'000}, 32'000'000'000), "default",
         "그래픽 메모리 16 GB · RAM 32 GB" + kDefaultVerdict},
        {machine({15'999'999'999}, 8'000'000'000), "light",
         "그래픽 메모리 16 GB · RAM 8 GB" + kLightVerdict},
        {machine({4'000'000'000, 12'000'000'000}, 8'000'000'000), "light",
         "그래픽 메모리 12 GB · RAM 8 GB" + kLightVerdict},
        // Guards "없음라서" and then "그래픽 카드 없음이라서": a machine without one says so in a
        // sentence.
        {machine({}, 128'000'000'000), "light", "그래픽 카드가 없고 RAM이 128 GB" + kLightVerdict},
        {machine({}, 8'000'000'000), "", "그래픽 카드가 없고 RAM이 8 GB" + kNoneVerdict},
        {machine({}, 16'000'000'000), "light", "그래픽 카드가 없고 RAM이 16 GB" + kLightVerdict},
        {machine({}, 15'999'999'999), "", "그래픽 카드가 없고 RAM이 16 GB" + kNoneVerdict},
        {machine({}, 32'000'000'000, true), "default", "통합 메모리 32 GB" + kDefaultVerdict},
        {machine({}, 31'999'999'999, true), "light", "통합 메모리 32 GB" + kLightVerdict},
        {machine({}, 15'000'000'000, true), "", "통합 메모리 15 GB" + kNoneVerdict},
        {machine({}, 0), "", "그래픽 카드가 없고 RAM이 0 GB" + kNoneVerdict},
    };
    for (const auto& c : cases) {
        Recommendation rec = recommend(c.spec, shippedNeeds());
        EXPECT_EQ(rec.tier, c.tier) << c.reason;
        EXPECT_EQ(rec.reason, c.reason);
    }
}

TEST(TierRecommendationTest, DiskNeedCountsTheChosenModelOrTheLightOne) {
    // Comes to 4'500'001'000 bytes plus the margin; the 1'000-byte file makes even a small file
    // left out of the sum show up.
    const std::uint64_t rest = kEmbed + kKb[0] + kKb[1] + kKb[2] + kDiskMarginBytes;
    EXPECT_EQ(recommend(machine({16'000'000'000}, 0), shippedNeeds()).needBytes, kDefault + rest);
    // No tier fits 8 GB of RAM, yet the need still counts the light model.
    EXPECT_EQ(recommend(machine({}, 8'000'000'000), shippedNeeds()).needBytes, kLight + rest);

    struct Case {
        std::uint64_t disk;
        bool ok;
    };
    // Free space equal to the need is enough, and one byte less is not.
    for (Case c : {Case{kLight + rest, true}, Case{kLight + rest - 1, false}, Case{0, false}}) {
        EXPECT_EQ(recommend(machine({}, 16'000'000'000, false, c.disk), shippedNeeds()).diskOk,
                  c.ok);
    }
}

TEST(TierRecommendationTest, MissingItemsCountAsNothing) {
    auto items = shippedNeeds();
    // Leaves the default and light models, so the need is the light file plus the margin.
    items.erase(items.begin() + 2, items.end());
    EXPECT_EQ(recommend(machine({}, 16'000'000'000), items).needBytes, kLight + kDiskMarginBytes);
    // With the light model gone too, 16 GB of RAM qualifies for nothing and there is no light file
    // to fall back on, which leaves the margin alone.
    items.erase(items.begin() + 1);
    Recommendation rec = recommend(machine({}, 16'000'000'000), items);
    EXPECT_EQ(rec.tier, "");
    EXPECT_EQ(rec.needBytes, kDiskMarginBytes);
}

TEST(TierRecommendationTest, GigabytesRoundToWholeNumbers) {
    // Gigabytes are decimal: 8 GiB is 8.59 billion bytes and so reads 9 GB.
    EXPECT_EQ(gb_text(8'589'934'592), "9 GB");
    EXPECT_EQ(gb_text(17'179'869'184), "17 GB");
    EXPECT_EQ(gb_text(400'000'000), "0 GB");
    EXPECT_EQ(gb_text(16'500'000'000), "17 GB");  // halves round up
}

// Compares raw text, since parsing the reply would hide the key order and spacing. The
// recommendation is filled in by hand, so the tier rule plays no part.
TEST(TierRecommendationTest, ReplyIsCompactJsonInDeclarationOrder) {
    SystemSpec spec{machine({8'000'000'000}, 16'000'000'000, false, 99),
                    {"light", "이유", 5, true}};
    spec.spec.gpus[0].name = "RTX";
    EXPECT_EQ(
        system_spec_json(spec),
        R"({"spec":{"os":"os","cpu":"cpu","cores":8,"ramBytes":16000000000,"gpus":[{"name":"RTX","memoryBytes":8000000000}],"unifiedMemory":false,"diskFreeBytes":99},)"
        R"("recommendation":{"tier":"light","reason":"이유","needBytes":5,"diskOk":true}})");
}

TEST(TierRecommendationTest, CommandProbesThisMachineForTheModelsFolder) {
    testing::TempFolder data;
    AppState state;
    state.data_dir = data.path();
    state.catalog.items = shippedNeeds();
    // The figures depend on the computer running the test, so only free space above zero and a
    // textual reason are checked.
    auto reply = nlohmann::json::parse(system_spec_task(state));
    EXPECT_GT(reply["spec"]["diskFreeBytes"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE(reply["recommendation"]["reason"].is_string());
}

}  // namespace
}  // namespace kovari::shell
