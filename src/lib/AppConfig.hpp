// The shell's compiled-in application configuration: identity, the one window, updater settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "System/Version.hpp"

namespace kovari::shell {

struct WindowConfig {
    std::string label = "main";
    std::string page = "index.html";
    std::string title = "KOVARI";
    int width = 1180;
    int height = 800;
    int min_width = 760;
    int min_height = 560;
    std::uint8_t background[4] = {7, 11, 20, 255};  // #070B14, window and web view
    bool resizable = true;
    bool developer_tools = false;  // on only in development builds
};

struct UpdaterSettings {
    // Release-manifest addresses with "{{target}}" and "{{arch}}" placeholders.
    std::vector<std::string> endpoints;
    // Standard base64 of the two-line minisign public key file; empty in a build without a key,
    // which then never updates itself.
    std::string pubkey;
    bool require_signed_version = true;
    std::string install_mode = "passive";  // kept for the Windows build
};

// Read-only after start-up; built once.
struct AppContext {
    std::string product_name = "KOVARI";
    std::string version = std::string(sys::kVersion);  // CMake's project(VERSION)
    std::string identifier = "com.halvendt.kovari.pc";
    std::string description = "KOVARI for Windows and Linux";
    std::string package_name = "kovari-desktop";
    WindowConfig window;
    UpdaterSettings updater;
    std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.ico", "icons/icon.png"};
};

// The context of this build (the updater endpoint and key come from the build configuration).
AppContext build_app_context();

}  // namespace kovari::shell
