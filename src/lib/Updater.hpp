// Self-update on Linux: the release manifest over HTTPS, a minisign-verified archive of the program
// folder, an atomic swap of that folder and a restart.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/CoreSlot.hpp"
#include "lib/AppConfig.hpp"

namespace kovari::shell {

// Everything an updater is built from; the defaults come from the application context.
struct UpdaterConfig {
    std::vector<std::string> endpoints;  // with "{{target}}" and "{{arch}}"
    std::string pubkey;  // base64 of the minisign public key file; empty: no updates
    bool require_signed_version = true;
    std::string running_version;
    std::filesystem::path install_dir;             // the program folder an install replaces
    std::optional<std::filesystem::path> ca_file;  // an extra trusted certificate (tests)
    // Starts the new program in place of this one; the default execs it and does not return.
    std::function<void(const std::filesystem::path& program)> restart;
};

// The configuration of this build: the context's updater settings, the running version, the folder
// of the running executable, and an exec restart.
UpdaterConfig default_updater_config(const AppContext& context);

// One release the manifest offers. Manifest: {"version", "notes"?, "url", "signature"} where
// "signature" is the text of the archive's minisign signature file.
struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    std::string signature;
};

class Updater {
public:
    // build_updater: applies KOVARI_UPDATE_URL (when it parses as an absolute URL) and refuses any
    // address that is not https. Returns the updater or the module's error text.
    static std::variant<Updater, std::string> build(UpdaterConfig config);

    // False when this build has no usable update key or the program folder cannot be replaced.
    bool enabled() const;
    // The manifest address asked, placeholders filled.
    const std::string& endpoint() const { return endpoint_; }

    // No release (nothing newer), one release, or the cause of the failure.
    std::variant<std::optional<Release>, std::string> check() const;

    // Downloads into a private folder, checking the signature over the bytes as they are stored,
    // unpacks regular files and folders only beside the program folder and swaps the folders.
    // Returns the cause of a failure, nothing on success.
    std::optional<std::string> download_and_install(const Release& release) const;

    // The program to start after an install.
    std::filesystem::path installed_program() const;
    void restart() const;

private:
    explicit Updater(UpdaterConfig config, std::string endpoint)
        : config_(std::move(config)), endpoint_(std::move(endpoint)) {}
    UpdaterConfig config_;
    std::string endpoint_;
};

// Removes what interrupted installs left: unpacked program folders beside the program folder and
// downloads in the temporary folder that no running install holds. Called at start-up.
void remove_abandoned_updates(const UpdaterConfig& config);

// update_check: {"enabled","available","version","notes"} or the error text.
std::variant<nlohmann::ordered_json, std::string> update_check_task(const UpdaterConfig& config);

// update_install: re-check, stop the Core, download, verify, install, restart. Returns the error
// text; on success it restarts (with the default restart it does not return). `installing` keeps
// a second install out while one runs.
std::optional<std::string> update_install_task(const UpdaterConfig& config, CoreSlot& coreSlot,
                                               std::atomic<bool>& installing);

}  // namespace kovari::shell
