// The SFTP login in the QBX's answer, read only within the bytes received. No I/O, so that it
// can be fuzzed alone.
#include <cstring>
#include <string.h>

#include "ffdc/sftp_records.h"

int decode_sftp_credential(const unsigned char *resp, size_t len, sftp_credential_struct *out)
{
    explicit_bzero(out, sizeof *out);
    // cc, U
    if (resp == nullptr || len < 2 || resp[0] != 0)
        return -1;
    const size_t user_len = resp[1];
    const size_t user_at = 2;
    // U bytes of user name, then P
    if (user_at + user_len >= len)
        return -1;
    const size_t pass_len = resp[user_at + user_len];
    const size_t pass_at = user_at + user_len + 1;
    if (pass_at + pass_len > len)
        return -1;
    // One length byte holds at most 255, and each field keeps its terminator.
    static_assert(sizeof out->userName > 255 && sizeof out->password > 255);
    out->userNameLength = static_cast<int>(user_len);
    memcpy(out->userName, resp + user_at, user_len);
    out->userName[user_len] = '\0';
    out->passwordLength = static_cast<int>(pass_len);
    memcpy(out->password, resp + pass_at, pass_len);
    out->password[pass_len] = '\0';
    return 0;
}
