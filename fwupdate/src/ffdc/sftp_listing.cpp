#include "sftp_listing.h"

#include <cstring>

namespace {

constexpr size_t kept_name_length = 4;

} // namespace

int first_archive_entry(const sftp_next_entry &next, char *name, size_t cap)
{
    for (;;) {
        const int len = next(name, cap);
        if (len <= 0 || static_cast<size_t>(len) > kept_name_length)
            return len;
    }
}

bool take_archive_name(const char *name, size_t len, sftp_date_struct *d)
{
    if (len != strlen(name) || strchr(name, '/') != nullptr || strcmp(name, ".") == 0 ||
        strcmp(name, "..") == 0)
        return false;
    if (strlen(d->local_file_path) + len >= sizeof d->local_file_path ||
        strlen(d->remote_file_path) + len >= sizeof d->remote_file_path)
        return false;
    strncat(d->remote_file_path, name,
            sizeof d->remote_file_path - strlen(d->remote_file_path) - 1);
    strncat(d->local_file_path, name, sizeof d->local_file_path - strlen(d->local_file_path) - 1);
    return true;
}
