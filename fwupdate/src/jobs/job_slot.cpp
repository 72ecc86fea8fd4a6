#include "jobs/job_slot.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "jobs/status_store.h"
#include "regular_file.h"

std::atomic<int> fup_thread_num{0};

namespace {

enum class host_lock { taken, busy, unavailable };

// The host's lock on a descriptor of its own: a second open file description, even in this
// process, is refused while the first holds it.
host_lock take_host_lock(int *fd_out)
{
    if (status_directory_state() != status_dir_state::usable)
        return host_lock::unavailable;
    // Not inherited by a child process, which would keep the host locked after we end.
    fw::unique_fd fd =
        fw::open_regular_file(JOB_SLOT_LOCK_PATH, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (!fd.valid())
        return host_lock::unavailable;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || (st.st_uid != geteuid() && st.st_uid != 0))
        return host_lock::unavailable;
    fchmod(fd.get(), 0644);
    int r;
    do {
        r = flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0)
        return errno == EWOULDBLOCK ? host_lock::busy : host_lock::unavailable;
    *fd_out = fd.release();
    return host_lock::taken;
}

void lower_count()
{
    // Never below zero.
    int cur = fup_thread_num.load();
    while (cur > 0 && !fup_thread_num.compare_exchange_weak(cur, cur - 1)) {
    }
}

} // namespace

job_slot job_slot::take() noexcept
{
    job_slot s;
    int expected = 0;
    if (!fup_thread_num.compare_exchange_strong(expected, 1))
        return s;
    try {
        int fd = -1;
        switch (take_host_lock(&fd)) {
        case host_lock::taken: s.lock_fd_ = fd; break;
        case host_lock::unavailable: break;
        case host_lock::busy: lower_count(); return s;
        }
    } catch (...) {
        lower_count();
        return s;
    }
    s.held_ = true;
    return s;
}

job_slot &job_slot::operator=(job_slot &&o) noexcept
{
    if (this != &o) {
        give_back();
        held_ = std::exchange(o.held_, false);
        lock_fd_ = std::exchange(o.lock_fd_, -1);
    }
    return *this;
}

void job_slot::give_back() noexcept
{
    if (!std::exchange(held_, false))
        return;
    // The host's lock first: a request of this process that sees the count at zero must find
    // the host free as well.
    if (lock_fd_ >= 0)
        close(std::exchange(lock_fd_, -1));
    lower_count();
}
