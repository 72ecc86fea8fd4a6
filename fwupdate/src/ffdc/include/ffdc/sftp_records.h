// The FFDC download's SFTP login, as the QBX hands it out over IPMI, and the record of one
// SFTP download with its outcome. Both hold credentials: no user name or password field is
// ever logged, and every holder wipes them after use.
#pragma once

#include <cstddef>

struct sftp_credential_struct {
    int userNameLength; // as the QBX sent it
    char userName[256]; // terminated
    int passwordLength; // as the QBX sent it
    char password[256]; // terminated
};

struct sftp_date_struct {
    char hostname[64];          // server address, dotted decimal
    char userid[256];           // user name
    char passwd[256];           // password
    char port[10];              // decimal text
    char local_file_path[256];  // the FFDC directory; the download appends the archive's name
    char remote_file_path[256]; // the server's FFDC directory; the same
    int status;                 // outcome code
    char message[400];          // outcome text
};

// The answer to the SFTP credential request (completion code first: cc, U, U bytes of user
// name, P, P bytes of password) as `len` bytes at `resp`. 0 with the login in *out; -1 when
// the completion code is not 0 or the lengths run past the bytes received (*out then holds
// no part of the answer). Reads nothing beyond resp[len - 1].
int decode_sftp_credential(const unsigned char *resp, size_t len, sftp_credential_struct *out);
