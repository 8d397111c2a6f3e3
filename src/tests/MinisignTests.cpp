// Minisign signatures of update files: whole and streamed checks, keys and signatures that do not
// read.
#include <gtest/gtest.h>

#include "MinisignSigner.hpp"
#include "ShellTestSupport.hpp"
#include "lib/Minisign.hpp"

namespace kovari::shell {
namespace {

using shelltest::have_minisign;
using shelltest::read_text;
using shelltest::Signer;
using shelltest::write_text;

TEST(Minisign, VerifiesPrehashedAndLegacySignaturesAndRefusesTampering) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    Signer signer, other;
    write_text(signer.folder / "file", "the release bytes");
    const auto key = parse_minisign_key_base64(signer.pubkey_base64());
    ASSERT_TRUE(key);
    // The key line has a fixed length; the comment line above it does not (minisign drops the key
    // id's leading zeros), which made a check of the whole file's length fail now and then.
    const std::string keyFile = read_text(signer.pub);
    ASSERT_EQ(keyFile.size() - keyFile.find('\n') - 1, 57u);
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string signature =
            signer.sign(signer.folder / "file", "timestamp:1\tversion:0.2.0", legacy);
        const MinisignVerdict good = verify_minisign(*key, signature, "the release bytes");
        EXPECT_TRUE(good.ok) << good.error;
        EXPECT_EQ(good.trusted_comment, "timestamp:1\tversion:0.2.0");
        EXPECT_TRUE(trusted_comment_names_version(good.trusted_comment, "0.2.0"));
        EXPECT_FALSE(trusted_comment_names_version(good.trusted_comment, "0.2"));
        EXPECT_EQ(verify_minisign(*key, signature, "the release bytes!").error,
                  "서명이 받은 파일과 맞지 않아요");
        // The trusted comment is covered by the global signature.
        std::string forged = signature;
        forged.replace(forged.find("version:0.2.0"), 13, "version:9.9.9");
        EXPECT_EQ(verify_minisign(*key, forged, "the release bytes").error,
                  "서명의 신뢰 설명(trusted comment)이 서명과 맞지 않아요");
    }
    const std::string foreign = other.sign(signer.folder / "file", "version:0.2.0");
    EXPECT_EQ(verify_minisign(*key, foreign, "the release bytes").error,
              "이 프로그램의 키가 아닌 다른 키로 만든 서명이에요");
    EXPECT_EQ(verify_minisign(*key, "garbage", "x").error, "서명이 minisign 형식이 아니에요");
}

TEST(Minisign, AStreamFedInPiecesGivesTheSameVerdicts) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    Signer signer;
    const std::string message(100000, 'm');
    write_text(signer.folder / "file", message);
    const auto key = parse_minisign_key_base64(signer.pubkey_base64());
    ASSERT_TRUE(key);
    const std::string signature = signer.sign(signer.folder / "file", "version:0.2.0");
    for (const std::string& fed : {message, message + "!"}) {
        MinisignStream stream(*key, signature);
        ASSERT_EQ(stream.error(), "");
        for (std::size_t at = 0; at < fed.size(); at += 4096)
            stream.update(fed.data() + at, std::min<std::size_t>(4096, fed.size() - at));
        const MinisignVerdict verdict = stream.finish();
        EXPECT_EQ(verdict.ok, fed == message);
        EXPECT_EQ(verdict.error, verify_minisign(*key, signature, fed).error);
    }
}

// Guards the decoder against empty base64 text (an unset update key, a blank signature line),
// which used to hand null pointers to the base64 decoder.
TEST(Minisign, EmptyBase64TextIsNoKeyAndNoSignature) {
    EXPECT_FALSE(parse_minisign_key_base64("").has_value());
    EXPECT_FALSE(parse_minisign_key("").has_value());
    MinisignKey key;
    const std::string blank = "untrusted comment: x\n\ntrusted comment: y\n\n";
    EXPECT_EQ(verify_minisign(key, blank, "").error, "서명이 minisign 형식이 아니에요");
    EXPECT_EQ(MinisignStream(key, blank).error(), "서명이 minisign 형식이 아니에요");
}

}  // namespace
}  // namespace kovari::shell
