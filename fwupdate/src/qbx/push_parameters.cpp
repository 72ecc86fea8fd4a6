#include "qbx/push_parameters.h"

#include <cstdio>
#include <cstring>
#include <string.h>

#include "debug_log.h"
#include "owners.h"
#include "qbx/qbx_flash.h"

namespace {

constexpr int info_buf_size = 272;

using namespace qbx_push;

// Copies [begin, end) into out when it fits a field of `size` bytes; a value that does not
// fit is not taken, so the field keeps its value.
void take(char *out, size_t size, const char *begin, const char *end)
{
    size_t n = static_cast<size_t>(end - begin);
    if (n >= size)
        return;
    memcpy(out, begin, n);
    out[n] = '\0';
}

} // namespace

void parse_update_filename(const char *value, char *filename)
{
    if (const char *slash = strrchr(value, '/'); slash != nullptr)
        take(filename, remote_file_size, slash + 1, slash + 1 + strlen(slash + 1));
}

void parse_upload_creds(const char *value, char *username, char *password, char *port)
{
    // user:password:port; a fourth and further fields are ignored.
    const char *end = value + strlen(value);
    const char *c1 = strchr(value, ':');
    if (c1 == nullptr) {
        if (value[0] != '\0')
            take(username, user_size, value, end);
        return;
    }
    take(username, user_size, value, c1);
    const char *c2 = strchr(c1 + 1, ':');
    if (c2 == nullptr) {
        take(password, password_size, c1 + 1, end);
        return;
    }
    take(password, password_size, c1 + 1, c2);
    const char *c3 = strchr(c2 + 1, ':');
    take(port, port_size, c2 + 1, c3 != nullptr ? c3 : end);
}

int get_ftp_parameter(unsigned int handler, char *path, char *filename, char *username,
                      char *password, char *port)
{
    snprintf(path, remote_path_size, "%s", "upload");

    char buf[info_buf_size] = {};
    // "upload_creds" holds the password: the buffer is wiped on every way out.
    fw::scope_guard wipe([&buf] { explicit_bzero(buf, sizeof buf); });
    int rc = get_flash_information(handler, "update_filename", buf);
    if (rc < 0) {
        fw_log_text(FW_ERROR, "Fwupdate : get_ftp_parameter  get update_filename failed ");
        return rc;
    }
    parse_update_filename(buf, filename);

    memset(buf, 0, sizeof buf);
    rc = get_flash_information(handler, "upload_creds", buf);
    if (rc < 0) {
        fw_log_text(FW_ERROR, "Fwupdate : get_ftp_parameter  get upload_creds failed ");
        return rc;
    }
    parse_upload_creds(buf, username, password, port);
    return rc;
}
