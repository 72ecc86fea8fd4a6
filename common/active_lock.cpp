#include "active_lock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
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

// A lock taken here holds an exclusive kernel lock (flock) on its file for as long as it is
// held. A lock file whose kernel lock is free was left by a process that died holding it (the
// kernel dropped the lock with the process), or by one that predates the kernel lock: it never
// refuses its payload again. The file is made locked under a name of its own and linked into
// place, so that it never shows under the lock's name without its kernel lock.
std::mutex held_mutex;
std::map<std::string, int> held_locks; // logical lock path -> descriptor holding its flock

bool flock_now(int fd, int op)
{
    int r;
    do {
        r = flock(fd, op);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

// Removes the lock file `name` of directory `dir` (host paths) when it is one of identity `id`
// (taken by this code) left by a dead holder; true when it was removed. Locks of another
// identity belong to other programs and are respected.
bool remove_if_stale(const std::string &dir, const char *name, const char *id)
{
    const std::string marker = std::string(id) + ACTIVE_LOCK_SUFFIX;
    if (strstr(name, marker.c_str()) == nullptr)
        return false;
    const std::string real = dir + "/" + name;
    fw::unique_fd fd = fw::open_regular_file_at(AT_FDCWD, real.c_str(), O_RDONLY);
    if (!fd.valid() || !flock_now(fd.get(), LOCK_EX | LOCK_NB))
        return false; // a live holder, or nothing we may judge
    // Still the file we judged, not one made since under the same name.
    struct stat open_st, path_st;
    if (fstat(fd.get(), &open_st) != 0 || lstat(real.c_str(), &path_st) != 0 ||
        open_st.st_ino != path_st.st_ino || open_st.st_dev != path_st.st_dev)
        return false;
    return unlink(real.c_str()) == 0;
}

std::atomic<unsigned long> made_counter{0};

// Links the locked file `fd` under the lock's name; false when the name is taken.
bool link_fd(int fd, const std::string &real_lock)
{
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc, AT_FDCWD, real_lock.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// A lock file without a name yet (O_TMPFILE), locked, mode 0644: no scan can see it, let alone
// judge it stale, before it is locked. Where the file system has no unnamed files, a named one
// unique to this call (threads of one process share the pid), which no payload's scan matches;
// `temp_name` gets that name, for the caller to remove once linked.
fw::unique_fd make_locked_lock_file(const std::string &real_dir, std::string &temp_name)
{
    temp_name.clear();
    fw::unique_fd fd(open(real_dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
    if (!fd.valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        char name[96];
        snprintf(name, sizeof name, "/.tmp.%ld.%lu%s", static_cast<long>(getpid()),
                 made_counter.fetch_add(1), ACTIVE_LOCK_SUFFIX);
        temp_name = real_dir + name;
        fd = fw::unique_fd(
            open(temp_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd.valid())
            temp_name.clear();
    }
    if (!fd.valid())
        return fd;
    fchmod(fd.get(), 0644);
    if (!flock_now(fd.get(), LOCK_EX | LOCK_NB)) {
        if (!temp_name.empty())
            unlink(temp_name.c_str());
        temp_name.clear();
        return fw::unique_fd();
    }
    return fd;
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
        const std::string real_dir = fw::host_path(dir);
        fw::unique_dir d(opendir(real_dir.c_str()));
        if (d.get() == nullptr)
            return -1;
        errno = 0;
        while (struct dirent *e = readdir(d.get())) {
            if (strstr(e->d_name, base) != nullptr &&
                strstr(e->d_name, ACTIVE_LOCK_SUFFIX) != nullptr &&
                !remove_if_stale(real_dir, e->d_name, id))
                return -1;
        }
        if (!d.close_now())
            return -1;
        // Made and locked before it has the lock's name, then linked under it: the link's
        // exclusive creation decides between two runs that passed the scan together, and also
        // refuses anything planted under the lock's name.
        std::string temp_name;
        fw::unique_fd fd = make_locked_lock_file(real_dir, temp_name);
        if (!fd.valid())
            return -1;
        const bool linked = link_fd(fd.get(), fw::host_path(lock));
        if (!temp_name.empty())
            unlink(temp_name.c_str());
        if (!linked)
            return -1;
        std::lock_guard<std::mutex> g(held_mutex);
        auto [it, fresh] = held_locks.emplace(lock, -1);
        if (!fresh)
            close(it->second);
        it->second = fd.release();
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
        int rc = 0;
        if (lstat(real.c_str(), &st) == 0)
            rc = unlink(real.c_str()) == 0 ? 0 : -1;
        // The kernel lock goes after the file, so no one judges it stale while it is there.
        std::lock_guard<std::mutex> g(held_mutex);
        auto it = held_locks.find(lock);
        if (it != held_locks.end()) {
            close(it->second);
            held_locks.erase(it);
        }
        return rc;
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
