// SHA-256 fingerprints of SSH host keys in the form OpenSSH shows them ("SHA256:" and the
// unpadded base64 of the digest), with libcrypto's digest and base64.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

std::array<uint8_t, 32> sha256_digest(const void *data, size_t len);

std::string base64_encode(const uint8_t *data, size_t len, bool pad);
// Empty optional on any character outside the alphabet or a bad length; trailing '=' are
// optional.
std::optional<std::string> base64_decode(std::string_view text);

std::string sha256_fingerprint(const void *key, size_t len);
