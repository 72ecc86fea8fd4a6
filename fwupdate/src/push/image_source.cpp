#include "push/image_source.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "host_paths.h"
#include "regular_file.h"

image_identity identity_of(const struct stat &st)
{
    image_identity id;
    id.known = true;
    id.size = st.st_size;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.modified = st.st_mtim;
    return id;
}

bool same_image(const image_identity &id, const struct stat &st)
{
    return id.known && id.size == st.st_size && id.device == st.st_dev && id.inode == st.st_ino &&
           id.modified.tv_sec == st.st_mtim.tv_sec && id.modified.tv_nsec == st.st_mtim.tv_nsec;
}

bool image_source::open(const char *logical, const image_identity &announced)
{
    bytes_ = nullptr;
    fd_ = fw::open_regular_file(logical, O_RDONLY, 0, fw::final_link::follow);
    struct stat st;
    if (!fd_.valid() || fstat(fd_.get(), &st) != 0) {
        fd_.reset();
        return false;
    }
    if (announced.known && !same_image(announced, st)) {
        fd_.reset();
        return false;
    }
    id_ = identity_of(st);
    path_ = fw::host_path(logical);
    offset_ = 0;
    return true;
}

void image_source::open_bytes(const char *bytes, size_t size)
{
    fd_.reset();
    id_ = image_identity{};
    id_.known = true;
    id_.size = static_cast<off_t>(size);
    path_.clear();
    offset_ = 0;
    bytes_ = bytes;
}

ssize_t image_source::read(char *buf, size_t n)
{
    if (!fd_.valid() && bytes_ == nullptr)
        return -1;
    const off_t left = id_.size - offset_;
    if (left <= 0)
        return 0;
    if (static_cast<off_t>(n) > left)
        n = static_cast<size_t>(left);
    if (bytes_ != nullptr) {
        memcpy(buf, bytes_ + offset_, n);
        offset_ += static_cast<off_t>(n);
        return static_cast<ssize_t>(n);
    }
    ssize_t r;
    do {
        r = ::read(fd_.get(), buf, n);
    } while (r < 0 && errno == EINTR);
    if (r <= 0)
        return -1; // an end before the announced size is a cut file
    offset_ += r;
    return r;
}

bool image_source::unchanged() const
{
    if (bytes_ != nullptr)
        return offset_ == id_.size;
    if (!fd_.valid() || offset_ != id_.size)
        return false;
    char extra;
    ssize_t r;
    do {
        r = pread(fd_.get(), &extra, 1, id_.size);
    } while (r < 0 && errno == EINTR);
    if (r != 0)
        return false; // grown past the announced end, or unreadable
    struct stat open_file, named;
    return fstat(fd_.get(), &open_file) == 0 && same_image(id_, open_file) &&
           stat(path_.c_str(), &named) == 0 && same_image(id_, named);
}
