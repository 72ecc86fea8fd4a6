#include "host/safelock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "debug_log.h"
#include "host_paths.h"
#include "owners.h"
#include "regular_file.h"
#include "write_all.h"

namespace {

// The safelock path is built in a 100-byte buffer.
constexpr size_t SAFELOCK_PATH_SIZE = 100;
// The directory without its final '/': with it, opening a link to a directory would follow it.
constexpr char SAFELOCK_DIR_NAME[] = "/tmp/sfcb";

// A plain file-name component that fits the safelock path.
bool acceptable_name(const char *name)
{
    if (name == nullptr || *name == '\0')
        return false;
    size_t len = strnlen(name, SAFELOCK_MAX_NAME + 1);
    if (len > static_cast<size_t>(SAFELOCK_MAX_NAME))
        return false;
    if (strchr(name, '/') != nullptr)
        return false;
    return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

int create_request_file(const char *logical)
{
    fw::unique_fd fd(
        open(fw::host_path(logical).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return fd.valid() ? 0 : -1;
}

// The safelock directory itself, never through a planted link.
fw::unique_fd open_safelock_dir()
{
    return fw::unique_fd(open(fw::host_path(SAFELOCK_DIR_NAME).c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

} // namespace

int restartSFCB() noexcept
{
    if (create_request_file(RESTART_SFCB_PATH) != 0) {
        fw_log(FW_ERROR, "Fwupdate: can not open file %s\n", RESTART_SFCB_PATH);
        return 1;
    }
    return 0;
}

int restartESXi() noexcept
{
    if (create_request_file(RESTART_ESXI_PATH) != 0) {
        fw_log(FW_ERROR, "Fwupdate:can not open file %s\n", RESTART_ESXI_PATH);
        return 1;
    }
    return 0;
}

int AddSFCBSafelockFlag(int timeout, const char *processName) noexcept
{
    fw_log(FW_DEBUG, "SetSFCBSafelockFlag: Enter \n");
    if (!acceptable_name(processName))
        return 1;

    // A failure to create the directory shows up when the file is opened.
    mkdir(fw::host_path(SAFELOCK_DIR_NAME).c_str(), 0777);

    char path[SAFELOCK_PATH_SIZE];
    snprintf(path, sizeof path, "%s%s%s", SAFELOCK_DIR, processName, SAFELOCK_SUFFIX);

    // /tmp is shared: follow no planted link, neither the directory nor the file, and write
    // into nothing but a regular file.
    fw::unique_fd fd;
    if (fw::unique_fd dir = open_safelock_dir(); dir.valid()) {
        std::string file = std::string(processName) + SAFELOCK_SUFFIX;
        fd = fw::open_regular_file_at(dir.get(), file.c_str(), O_RDWR | O_CREAT | O_TRUNC);
    }
    if (!fd.valid()) {
        fw_log(FW_ERROR, "SetSFCBSafelockFlag:can not open file %s\n", path);
        return 1;
    }
    char line[64];
    int n = snprintf(line, sizeof line, "SFCB Safelock Life:%d\n", timeout);
    bool ok = fw::write_all(fd.get(), line, static_cast<size_t>(n));
    ok = fd.close_now() && ok;
    return ok ? 0 : 1;
}

int RemoveSFCBSafelockFlag(const char *processName) noexcept
{
    fw_log(FW_DEBUG, "RemoveSFCBSafelockFlag: Enter \n");
    if (!acceptable_name(processName))
        return 1;
    fw_log(FW_DEBUG, "RemoveSFCBSafelockFlag: processName is %s \n", processName);
    // A missing file is fine: the name had no safelock. Nothing is removed through a planted
    // directory link.
    if (fw::unique_fd dir = open_safelock_dir(); dir.valid()) {
        std::string file = std::string(processName) + SAFELOCK_SUFFIX;
        unlinkat(dir.get(), file.c_str(), 0);
    }
    return 0;
}
