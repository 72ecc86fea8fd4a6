// One owner per kind of native resource, so that every path out of a scope releases what the
// scope opened: descriptors, streams, directories, loaded libraries, and a guard for any other
// clean-up step.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <memory>
#include <unistd.h>
#include <utility>

#include "host_paths.h"

namespace fw {

// A file descriptor, closed once.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd &&o) noexcept : fd_(o.release()) {}
    unique_fd &operator=(unique_fd &&o) noexcept
    {
        if (this != &o)
            reset(o.release());
        return *this;
    }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes now, for callers that must report a failed close; true when it succeeded (or
    // nothing was open).
    bool close_now()
    {
        int fd = release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_ = -1;
};

// A stdio stream, closed once.
struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};
using unique_file = std::unique_ptr<FILE, file_closer>;

// Closes the stream now, for callers that must report a failed close (a write that never
// reached the file); true when it succeeded (or nothing was open).
inline bool close_now(unique_file &f)
{
    FILE *p = f.release();
    return p == nullptr || fclose(p) == 0;
}

// A directory stream, closed once.
class unique_dir {
public:
    explicit unique_dir(DIR *d) : dir_(d) {}
    ~unique_dir()
    {
        if (dir_ != nullptr)
            closedir(dir_);
    }
    unique_dir(const unique_dir &) = delete;
    unique_dir &operator=(const unique_dir &) = delete;

    DIR *get() const { return dir_; }
    // Closes now; true when it succeeded (or nothing was open).
    bool close_now()
    {
        DIR *d = std::exchange(dir_, nullptr);
        return d == nullptr || closedir(d) == 0;
    }

private:
    DIR *dir_;
};

// Memory from malloc, calloc or realloc, freed once.
struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using unique_malloc = std::unique_ptr<T, free_deleter>;

// A library loaded with dlopen from a logical host path, closed when the owner goes.
class loaded_library {
public:
    loaded_library(const char *logical_path, int flags)
        : handle_(dlopen(host_path(logical_path).c_str(), flags))
    {}
    ~loaded_library()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    loaded_library(const loaded_library &) = delete;
    loaded_library &operator=(const loaded_library &) = delete;

    bool loaded() const { return handle_ != nullptr; }
    void *symbol(const char *name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

private:
    void *handle_;
};

// Runs a clean-up step when the scope ends, unless dismissed.
template <typename Fn>
class scope_guard {
public:
    explicit scope_guard(Fn fn) : fn_(std::move(fn)) {}
    ~scope_guard()
    {
        if (active_)
            fn_();
    }
    scope_guard(const scope_guard &) = delete;
    scope_guard &operator=(const scope_guard &) = delete;
    void dismiss() { active_ = false; }

private:
    Fn fn_;
    bool active_ = true;
};

} // namespace fw
