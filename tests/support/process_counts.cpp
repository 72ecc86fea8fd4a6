#include "process_counts.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fwtest {

namespace {

namespace fs = std::filesystem;

int count_dir(const char *dir)
{
    int n = 0;
    for (auto &e : fs::directory_iterator(dir)) {
        (void)e;
        ++n;
    }
    return n;
}

bool is_system_log(int fd)
{
    struct sockaddr_un peer {};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &len) != 0 ||
        peer.sun_family != AF_UNIX)
        return false;
    return strcmp(peer.sun_path, "/dev/log") == 0;
}

} // namespace

int task_count()
{
    return count_dir("/proc/self/task");
}

int fd_count()
{
    int n = 0;
    for (auto &e : fs::directory_iterator("/proc/self/fd")) {
        int fd = atoi(e.path().filename().c_str());
        if (!is_system_log(fd))
            ++n;
    }
    return n;
}

} // namespace fwtest
