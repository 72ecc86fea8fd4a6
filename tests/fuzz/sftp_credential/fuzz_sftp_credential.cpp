// The decoder of the QBX's SFTP login answer on arbitrary bytes: it reads nothing past the
// answer, and what it accepts is exactly what the answer holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ffdc/sftp_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so that a read past the end is caught.
    std::unique_ptr<unsigned char[]> answer(new unsigned char[size > 0 ? size : 1]);
    if (size > 0)
        memcpy(answer.get(), data, size);
    sftp_credential_struct cred;
    memset(&cred, 0x5A, sizeof cred);
    int r = decode_sftp_credential(size > 0 ? answer.get() : nullptr, size, &cred);
    if (r != 0 && r != -1)
        std::abort();
    if (memchr(cred.userName, '\0', sizeof cred.userName) == nullptr ||
        memchr(cred.password, '\0', sizeof cred.password) == nullptr)
        std::abort();
    if (r != 0)
        return 0;
    const size_t u = static_cast<size_t>(cred.userNameLength);
    const size_t p = static_cast<size_t>(cred.passwordLength);
    if (size < 3 + u + p || data[0] != 0 || data[1] != u || data[2 + u] != p ||
        memcmp(cred.userName, data + 2, u) != 0 || memcmp(cred.password, data + 3 + u, p) != 0 ||
        cred.userName[u] != '\0' || cred.password[p] != '\0')
        std::abort();
    return 0;
}
