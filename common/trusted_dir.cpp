#include "trusted_dir.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "host_paths.h"

namespace fw {

bool trusted_owner_uid(unsigned uid)
{
    return uid == geteuid() || uid == 0;
}

bool trusted_directory(const char *logical)
{
    if (logical == nullptr)
        return false;
    try {
        // Without its final '/', or lstat would look through a link.
        std::string dir = host_path(logical);
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        struct stat st;
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !trusted_owner_uid(st.st_uid))
            return false;
        return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
    } catch (...) {
        return false;
    }
}

} // namespace fw
