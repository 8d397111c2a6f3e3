// The compiled-in application configuration.
#include <gtest/gtest.h>

#include "lib/AppConfig.hpp"

namespace kovari::shell {
namespace {

// Pins the values as literals, so changing one in the configuration means changing it here too.
// Only the version is compared with its constant and needs no edit when it is raised.
TEST(AppConfig, ContextValues) {
    const AppContext context = build_app_context();
    EXPECT_EQ(context.product_name, "KOVARI");
    EXPECT_EQ(context.version, sys::kVersion);  // from CMake's project(VERSION)
    EXPECT_EQ(context.identifier, "com.halvendt.kovari.pc");
    EXPECT_EQ(context.package_name, "kovari-desktop");
    EXPECT_EQ(context.description, "KOVARI for Windows and Linux");
    const WindowConfig& window = context.window;
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.page, "index.html");
    EXPECT_EQ(window.title, "KOVARI");
    EXPECT_EQ(std::make_pair(window.width, window.height), std::make_pair(1180, 800));
    EXPECT_EQ(std::make_pair(window.min_width, window.min_height), std::make_pair(760, 560));
    // The background is a plain array, which would compare by address, so its four values are
    // copied into a vector and compared by content.
    EXPECT_EQ(std::vector<int>(window.background, window.background + 4),
              (std::vector<int>{7, 11, 20, 255}));
    EXPECT_FALSE(window.developer_tools);
    EXPECT_TRUE(context.updater.require_signed_version);
    EXPECT_EQ(context.updater.install_mode, "passive");
    // This build carries no maker's key, so it never updates itself.
    EXPECT_TRUE(context.updater.pubkey.empty());
}

}  // namespace
}  // namespace kovari::shell
