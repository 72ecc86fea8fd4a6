/*
 * Counts the process's threads and its open descriptors, the latter by walking /proc/self/fd and
 * skipping sockets connected to the system log.
 */
#include "process_counts.h"
#include "thread_census.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fwtest {

namespace {

namespace fs = std::filesystem;

bool is_system_log(int fd)
{
    // Zero-filled, so a peer without a path compares as an empty string.
    struct sockaddr_un peer {};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &len) != 0 ||
        peer.sun_family != AF_UNIX)
        return false;
    return strcmp(peer.sun_path, "/dev/log") == 0;
}

} // namespace

// The sanitizer runtime's own threads are left out (see thread_census.h).
int task_count()
{
    return static_cast<int>(thread_count());
}

int fd_count()
{
    int n = 0;
    // The walk's own descriptor is listed too; it adds one to each count, so differences between
    // two counts stay right.
    for (auto &e : fs::directory_iterator("/proc/self/fd")) {
        int fd = atoi(e.path().filename().c_str());
        if (!is_system_log(fd))
            ++n;
    }
    return n;
}

} // namespace fwtest
