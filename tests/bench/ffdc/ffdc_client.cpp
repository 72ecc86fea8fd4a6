// One FFDC download by the provider's own SFTP client (sftp_download, as a collection runs
// it), for the FFDC benchmark to time and measure as a process.
//
//   FWUPDATE_ROOT=/sandbox ffdc_client HOST PORT USER PASSWORD_FILE
//
// The archive goes into the FFDC directory inside FWUPDATE_ROOT under its own name, which is
// printed on standard output. The password is read from a file so that it never shows in a
// process list. Exit code 0 when the download succeeded.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "ffdc/ffdc.h"
#include "ffdc/sftp_download.h"

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: ffdc_client HOST PORT USER PASSWORD_FILE\n");
        return 2;
    }
    std::ifstream pw_in(argv[4], std::ios::binary);
    std::string password((std::istreambuf_iterator<char>(pw_in)), std::istreambuf_iterator<char>());
    sftp_date_struct d{};
    int fits = 1;
    fits &= std::snprintf(d.hostname, sizeof d.hostname, "%s", argv[1]) < int(sizeof d.hostname);
    fits &= std::snprintf(d.port, sizeof d.port, "%s", argv[2]) < int(sizeof d.port);
    fits &= std::snprintf(d.userid, sizeof d.userid, "%s", argv[3]) < int(sizeof d.userid);
    fits &= std::snprintf(d.passwd, sizeof d.passwd, "%s", password.c_str()) < int(sizeof d.passwd);
    std::snprintf(d.local_file_path, sizeof d.local_file_path, "%s", FFDC_DIR);
    std::snprintf(d.remote_file_path, sizeof d.remote_file_path, "%s", FFDC_REMOTE_DIR);
    if (!fits || password.empty()) {
        std::fprintf(stderr, "ffdc_client: an argument does not fit the download record\n");
        return 2;
    }
    int rc = sftp_download(&d);
    explicit_bzero(d.passwd, sizeof d.passwd);
    explicit_bzero(password.data(), password.size());
    if (rc != 0) {
        std::fprintf(stderr, "ffdc_client: FAILED (%d) %s\n", d.status, d.message);
        return 1;
    }
    std::printf("%s\n", d.local_file_path);
    return 0;
}
