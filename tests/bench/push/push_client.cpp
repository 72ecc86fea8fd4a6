// One image push by the provider's own workers (send_sftp or send_ftp, started and joined as
// the image transfer does), for the push benchmark to time and measure as a process.
//
//   FWUPDATE_ROOT=/sandbox push_client sftp|ftp HOST PORT USER PASSWORD_FILE IMAGE REMOTE_FILE
//
// IMAGE is the logical path inside FWUPDATE_ROOT; the file goes to "upload/REMOTE_FILE".
// The password is read from a file so that it never shows in a process list. Exit code 0
// when the push reported SUCCESS. `push_client --versions` prints the libraries' versions.
#include <curl/curl.h>
#include <libssh2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "ftp_push.h"
#include "sftp_push.h"

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--versions") == 0) {
        std::printf("libssh2 %s, libcurl %s\n", LIBSSH2_VERSION,
                    curl_version_info(CURLVERSION_NOW)->version);
        return 0;
    }
    if (argc != 8 || (std::strcmp(argv[1], "sftp") != 0 && std::strcmp(argv[1], "ftp") != 0)) {
        std::fprintf(
            stderr, "usage: push_client sftp|ftp HOST PORT USER PASSWORD_FILE IMAGE REMOTE_FILE\n");
        return 2;
    }
    const bool sftp = std::strcmp(argv[1], "sftp") == 0;
    std::ifstream pw_in(argv[5], std::ios::binary);
    std::string password((std::istreambuf_iterator<char>(pw_in)), std::istreambuf_iterator<char>());
    internal_ftp_target t{};
    int fits = 1;
    fits &= std::snprintf(t.host, sizeof t.host, "%s", argv[2]) < int(sizeof t.host);
    fits &= std::snprintf(t.port, sizeof t.port, "%s", argv[3]) < int(sizeof t.port);
    fits &= std::snprintf(t.user, sizeof t.user, "%s", argv[4]) < int(sizeof t.user);
    fits &= std::snprintf(t.pass, sizeof t.pass, "%s", password.c_str()) < int(sizeof t.pass);
    fits &=
        std::snprintf(t.local_file, sizeof t.local_file, "%s", argv[6]) < int(sizeof t.local_file);
    fits &= std::snprintf(t.remote_path, sizeof t.remote_path, "%s", "upload") <
            int(sizeof t.remote_path);
    fits &= std::snprintf(t.remote_file, sizeof t.remote_file, "%s", argv[7]) <
            int(sizeof t.remote_file);
    if (!fits || password.empty()) {
        std::fprintf(stderr, "push_client: an argument does not fit the push record\n");
        return 2;
    }

    int rc = sftp ? start_sftp(&t) : start_ftp(&t);
    while (rc == 0 && t.status == RUNNING)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sftp ? stop_sftp() : stop_ftp();
    bool ok = rc == 0 && t.status == SUCCESS;
    std::fprintf(stderr, "push_client: %s\n", ok ? "SUCCESS" : "FAILED");
    return ok ? 0 : 1;
}
