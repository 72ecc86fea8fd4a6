/*
 * Creates, removes and sweeps the marker files by which separate runs agree on who works on a
 * payload. Taking a lock scans the payload's directory for a related lock name, then creates the
 * file exclusively; releasing it rebuilds the same name and unlinks it, and the sweep unlinks the
 * entries that match an id. The file system holds the whole state, so nothing is kept in memory
 * between calls. Exceptions are turned into -1 because they must not leave these noexcept
 * functions.
 */
#include "active_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "host_paths.h"
#include "owners.h"
#include "regular_file.h"

namespace {

// snprintf returns the length it wanted to write, so a result of size or more means truncation: a
// 256-byte buffer takes names of up to 255 characters.
bool lock_file_name(char *buf, size_t size, const char *path, const char *id)
{
    int n = snprintf(buf, size, "%s%s%s", path, id, ACTIVE_LOCK_SUFFIX);
    return n >= 0 && static_cast<size_t>(n) < size;
}

} // namespace

extern "C" {

int get_active_lock(const char *path, const char *id) noexcept
{
    if (path == nullptr || id == nullptr)
        return -1;
    const char *slash = strrchr(path, '/');
    if (slash == nullptr)
        return -1;
    // For "/tmp/a" the slash is at offset 4, giving the directory "/tmp" and the base name "a".
    size_t dir_len = static_cast<size_t>(slash - path);
    char dir[ACTIVE_LOCK_PATH_SIZE];
    if (dir_len >= sizeof dir)
        return -1;
    memcpy(dir, path, dir_len);
    dir[dir_len] = '\0';
    const char *base = slash + 1;

    // An empty directory part (a payload right under "/") cannot be opened: such a payload
    // is never locked.
    char lock[ACTIVE_LOCK_PATH_SIZE];
    if (!lock_file_name(lock, sizeof lock, path, id))
        return -1;
    try {
        if (dir_len == 0)
            return -1;
        fw::unique_dir d(opendir(fw::host_path(dir).c_str()));
        if (d.get() == nullptr)
            return -1;
        errno = 0;
        while (struct dirent *e = readdir(d.get())) {
            // Both parts may stand anywhere in the name and the id is not looked at, so the
            // payload "a.bin" is also held back by "xa.bin7.!lock".
            if (strstr(e->d_name, base) != nullptr &&
                strstr(e->d_name, ACTIVE_LOCK_SUFFIX) != nullptr)
                return -1;
        }
        if (!d.close_now())
            return -1;
        // The exclusive creation decides between two runs that passed the scan together;
        // O_EXCL also refuses anything planted under the lock's name.
        fw::unique_fd fd = fw::open_regular_file(lock, O_WRONLY | O_CREAT | O_EXCL);
        if (!fd.valid())
            return -1;
        // The mode given at creation is cut by the umask; fchmod is not.
        fchmod(fd.get(), 0644);
        return 0;
    } catch (...) {
        return -1;
    }
}

int release_active_lock(const char *path, const char *id) noexcept
{
    if (path == nullptr || id == nullptr)
        return -1;
    char lock[ACTIVE_LOCK_PATH_SIZE];
    if (!lock_file_name(lock, sizeof lock, path, id))
        return 0; // such a lock can never have been taken
    try {
        std::string real = fw::host_path(lock);
        struct stat st;
        if (lstat(real.c_str(), &st) != 0)
            return 0;
        return unlink(real.c_str()) == 0 ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

int release_all_active_locks(const char *dir, const char *id) noexcept
{
    if (dir == nullptr || id == nullptr)
        return -1;
    try {
        fw::unique_dir d(opendir(fw::host_path(dir).c_str()));
        if (d.get() == nullptr)
            return -1;
        std::string marker = std::string(id) + ACTIVE_LOCK_SUFFIX;
        while (struct dirent *e = readdir(d.get())) {
            if (strstr(e->d_name, marker.c_str()) == nullptr)
                continue;
            std::string victim = std::string(dir) + e->d_name;
            unlink(fw::host_path(victim).c_str()); // failures are ignored
        }
        return d.close_now() ? 0 : -1;
    } catch (...) {
        return -1;
    }
}
}
