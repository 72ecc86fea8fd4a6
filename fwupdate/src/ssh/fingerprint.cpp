/*
 * Hashes bytes with SHA-256 and turns bytes into base64 text and back through libcrypto. A
 * fingerprint is the digest encoded without padding, behind a fixed prefix. Decoding strips and
 * then restores the padding, so padded and unpadded text give the same bytes.
 */
#include "ssh/fingerprint.h"

#include <cstring>
#include <openssl/evp.h>
#include <vector>

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::array<uint8_t, 32> sha256_digest(const void *data, size_t len)
{
    std::array<uint8_t, 32> out{};
    unsigned int n = 0;
    EVP_Digest(data, len, out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

std::string base64_encode(const uint8_t *data, size_t len, bool pad)
{
    // Four characters for every three bytes begun, and the terminator EVP_EncodeBlock adds.
    std::vector<unsigned char> out(4 * ((len + 2) / 3) + 1);
    // For a 32-byte digest the buffer holds 4 * 11 + 1 = 45 bytes; n is 44, without the
    // terminator, and one '=' goes when pad is false.
    int n = EVP_EncodeBlock(out.data(), data, static_cast<int>(len));
    std::string text(reinterpret_cast<const char *>(out.data()),
                     n > 0 ? static_cast<size_t>(n) : 0);
    if (!pad)
        while (!text.empty() && text.back() == '=')
            text.pop_back();
    return text;
}

std::optional<std::string> base64_decode(std::string_view text)
{
    // A remainder of one character is refused below: its 6 bits cannot make a byte.
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // EVP_DecodeBlock passes over blanks around the text; a key has none.
    if (text.size() % 4 == 1 || text.find_first_not_of(alphabet) != std::string_view::npos)
        return std::nullopt;
    std::string padded(text);
    // 43 characters need one '=' to reach 44; these decode to 33 bytes, and taking off the one pad
    // leaves the 32 real ones.
    const size_t pads = (4 - padded.size() % 4) % 4;
    padded.append(pads, '=');
    std::vector<unsigned char> out(padded.size() / 4 * 3 + 1);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(padded.data()),
                            static_cast<int>(padded.size()));
    // The decoder counts the bytes the padding stands for.
    if (n < 0 || static_cast<size_t>(n) < pads)
        return std::nullopt;
    return std::string(reinterpret_cast<const char *>(out.data()), static_cast<size_t>(n) - pads);
}

std::string sha256_fingerprint(const void *key, size_t len)
{
    auto d = sha256_digest(key, len);
    return "SHA256:" + base64_encode(d.data(), d.size(), false);
}
