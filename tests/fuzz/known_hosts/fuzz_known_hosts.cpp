// The known-hosts file as anything may have left it, and the fingerprint encoding: base64 both
// ways and the SHA-256 fingerprint text of any key.
//
// Input byte 0 picks: even reads the rest as a known-hosts file, odd as base64 text and as a
// raw key.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <libssh2.h>

#include "ssh/fingerprint.h"
#include "ssh/host_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        static LIBSSH2_SESSION *session = [] {
            libssh2_init(0);
            return libssh2_session_init();
        }();
        LIBSSH2_KNOWNHOSTS *hosts = libssh2_knownhost_init(session);
        if (hosts == nullptr)
            std::abort();
        if (read_known_hosts(hosts, text) < 0)
            std::abort();
        libssh2_knownhost_free(hosts);
        return 0;
    }
    if (auto raw = base64_decode(text)) {
        // What decodes encodes to text that decodes to the same bytes.
        const auto *bytes = reinterpret_cast<const uint8_t *>(raw->data());
        for (bool pad : {false, true}) {
            auto again = base64_decode(base64_encode(bytes, raw->size(), pad));
            if (!again || *again != *raw)
                std::abort();
        }
    }
    std::string fp = sha256_fingerprint(text.data(), text.size());
    if (fp.size() != 50 || fp.compare(0, 7, "SHA256:") != 0)
        std::abort();
    return 0;
}
