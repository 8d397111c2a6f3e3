// The signer of the update tests: throwaway minisign keys and signatures, when minisign is here.
#pragma once

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ShellTestSupport.hpp"

namespace kovari::shell::shelltest {

// Throwaway minisign keys and signatures made with the minisign program, for this test run only.
struct Signer {
    // Declared first because the initializers of pub and sec build their paths from it, and
    // members initialize in declaration order.
    TempFolder folder;
    std::filesystem::path pub = folder / "key.pub";
    std::filesystem::path sec = folder / "key.sec";
    // The -W option makes a key without a password, so minisign does not stop to ask for one. A
    // failed run is recorded by EXPECT and construction goes on.
    Signer() {
        const std::string command =
            "minisign -G -W -p '" + pub.string() + "' -s '" + sec.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    // Encodes the whole text of the key file, comment line included, not just the key line.
    std::string pubkey_base64() const {
        const std::string text = read_text(pub);
        std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL),
                        '\0');
        sodium_bin2base64(out.data(), out.size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        // The encoded length from libsodium counts a closing NUL, which must not stay in the
        // string.
        out.resize(out.size() - 1);
        return out;
    }
    // Each call writes the same out.minisig and returns its text. The arguments stand in single
    // quotes for the shell, so a path or comment must not contain one.
    std::string sign(const std::filesystem::path& file, const std::string& comment,
                     bool legacy = false) const {
        const std::filesystem::path sig = folder / "out.minisig";
        const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
                                    sec.string() + "' -m '" + file.string() + "' -x '" +
                                    sig.string() + "' -t '" + comment + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return read_text(sig);
    }
};

inline bool have_minisign() {
    return std::system("command -v minisign >/dev/null 2>&1") == 0;
}

}  // namespace kovari::shell::shelltest
