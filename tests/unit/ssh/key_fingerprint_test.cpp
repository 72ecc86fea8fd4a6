// Digests and fingerprints of host keys.
#include <gtest/gtest.h>

#include <string>

#include "ssh/fingerprint.h"

namespace {

// Writes the high half of each byte first, so 0xBA becomes "ba", in lower case like the expected
// strings.
std::string hex(const std::array<uint8_t, 32> &d)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

// The million bytes are exactly 15625 blocks of 64, so the padding needs a block of its own after
// the last full one.
TEST(Sha256, KnownVectorsAcrossBlockBoundaries)
{
    struct {
        std::string in;
        const char *out;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first padded block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hex(sha256_digest(c.in.data(), c.in.size())), c.out) << c.in.size();
}

TEST(Base64, RoundTripsAndRejectsForeignCharacters)
{
    const std::string sample = "Many hands make light work.";
    // Lengths 0 to 27 cover all three remainders of a division by 3, and so no, one and two
    // padding characters.
    for (size_t n = 0; n <= sample.size(); ++n) {
        auto text = base64_encode(reinterpret_cast<const uint8_t *>(sample.data()), n, true);
        EXPECT_EQ(text.size() % 4, 0u);
        auto back = base64_decode(text);
        ASSERT_TRUE(back.has_value()) << n;
        EXPECT_EQ(*back, sample.substr(0, n));
    }
    // The last argument decides on padding: two bytes give three characters, plus one "=" if it is
    // true.
    EXPECT_EQ(base64_encode(reinterpret_cast<const uint8_t *>("Ma"), 2, true), "TWE=");
    EXPECT_EQ(base64_encode(reinterpret_cast<const uint8_t *>("Ma"), 2, false), "TWE");
    EXPECT_FALSE(base64_decode("TW!u").has_value());
    // Five characters leave one over after the group of four; its 6 bits cannot make a byte, so
    // the text is rejected.
    EXPECT_FALSE(base64_decode("TWFuT").has_value());
}

TEST(Fingerprint, OpenSshShape)
{
    // The digest of "abc" in unpadded base64.
    EXPECT_EQ(sha256_fingerprint("abc", 3), "SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0");
}

} // namespace
