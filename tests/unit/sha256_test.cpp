/*
 * Checks SHA-256 against one table of known digests by three routes: the one-call function, the
 * incremental hash fed in pieces, and the file reader. The piecewise and file tests pick their
 * entries by position, so the empty message, "abc" and the million letters must stay first, second
 * and last. The final test covers a file that is not there, whose failure must be a system error
 * naming it.
 */
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "scratch_folder.hpp"

namespace tessary::platform {
namespace {

struct KnownDigest {
    std::string message;
    std::string digest;
};

// The FIPS 180-4 examples plus messages that end at and around the padding
// boundaries (55, 56 and 64 bytes), where a padding fault shows.
const std::vector<KnownDigest> kKnownDigests = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownDigests) {
    for (const auto& [message, digest] : kKnownDigests) {
        SCOPED_TRACE(message.size());
        EXPECT_EQ(sha256_hex(message), digest);
    }
}

TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
    const KnownDigest& million = kKnownDigests.back();
    // 63, 64 and 65 lie around the 64-byte block of SHA-256, so bytes carried over between updates
    // are exercised; 1 fills a block byte by byte, and 8192 passes many blocks at once.
    for (std::size_t piece : {1u, 63u, 64u, 65u, 8192u}) {
        SCOPED_TRACE(piece);
        Sha256 hash;
        for (std::size_t at = 0; at < million.message.size(); at += piece) {
            // substr shortens the last piece: with 63, the piece at 999999 holds the one remaining
            // byte.
            hash.update(std::string_view(million.message).substr(at, piece));
        }
        EXPECT_EQ(hash.hex_digest(), million.digest);
    }
}

TEST(Sha256, FileDigestsMatchTheirContents) {
    test::ScratchFolder folder;
    // Empty, shorter than one read, and crossing the 64 KiB read boundary.
    for (const KnownDigest* known : {&kKnownDigests[0], &kKnownDigests[1], &kKnownDigests.back()}) {
        SCOPED_TRACE(known->message.size());
        test::write_bytes(folder / "file", known->message);
        EXPECT_EQ(sha256_file_hex(folder / "file"), known->digest);
    }
}

TEST(Sha256, AFileThatCannotBeReadIsNamed) {
    test::ScratchFolder folder;
    try {
        sha256_file_hex(folder / "missing.zip");
        // FAIL does not throw by default, so the catch below cannot mistake it for the expected
        // error.
        FAIL() << "a missing file was hashed";
    } catch (const std::system_error& error) {
        EXPECT_NE(std::string(error.what()).find("missing.zip"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace tessary::platform
