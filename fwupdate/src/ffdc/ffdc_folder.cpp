#include "ffdc_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "debug_log.h"
#include "ffdc/ffdc.h"
#include "host_paths.h"
#include "owners.h"

namespace {

constexpr mode_t folder_mode = 0775;
constexpr size_t kept_name_length = 4;

// The directory without its trailing '/', so that a link in its place is not followed.
std::string folder_host_path()
{
    std::string logical(FFDC_DIR);
    while (logical.size() > 1 && logical.back() == '/')
        logical.pop_back();
    return fw::host_path(logical);
}

// Another user's directory, or one that others may write into, could have the new archive
// replaced or read; a link could turn the clean-up onto any directory.
bool usable(const struct stat &st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & S_IWOTH) == 0;
}

void refuse_folder()
{
    fw_log(FW_ERROR, "Fwupdate : %s is not a directory of the provider's own, FFDC not stored",
           FFDC_DIR);
}

// Removes one entry as remove() does (a file, or an empty directory), relative to the opened
// directory so that nothing outside it is reached.
bool remove_entry(int dirfd, const char *name)
{
    if (unlinkat(dirfd, name, 0) == 0)
        return true;
    return (errno == EISDIR || errno == EPERM) && unlinkat(dirfd, name, AT_REMOVEDIR) == 0;
}

} // namespace

int clear_ffdc_folder()
{
    fw_log(FW_DEBUG, "Fwupdate : Checking the dir,  %s", FFDC_DIR);
    const std::string path = folder_host_path();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        const bool made = mkdir(path.c_str(), folder_mode) == 0;
        fw::unique_fd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir.valid() || fstat(dir.get(), &st) != 0 || !usable(st)) {
            refuse_folder();
            return -1;
        }
        // The mode asked of mkdir is cut by the umask; the directory is to end 0775.
        if (made)
            fchmod(dir.get(), folder_mode);
        return 0;
    }
    fw_log(FW_DEBUG, "Fwupdate : Checked the dir,  %s", FFDC_DIR);
    fw::unique_fd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid() || fstat(dir.get(), &st) != 0 || !usable(st)) {
        refuse_folder();
        return -1;
    }

    struct dirent **names = nullptr;
    int n = scandirat(dir.get(), ".", &names, nullptr, alphasort);
    fw_log(FW_DEBUG, "Fwupdate : Checking the dir,  %s", FFDC_DIR);
    if (n < 0) {
        fw_log_text(FW_DEBUG, "scandir error!");
        return 0;
    }
    fw::unique_malloc<struct dirent *> list(names);
    while (n-- > 0) {
        fw::unique_malloc<struct dirent> entry(names[n]);
        const char *name = entry->d_name;
        fw_log(FW_DEBUG, "FileName under FFDC folder is %s", name);
        if (strlen(name) <= kept_name_length)
            continue;
        if (remove_entry(dir.get(), name))
            fw_log_text(FW_DEBUG, "File successfully deleted");
        else
            fw_log_text(FW_ERROR, "Error deleting file");
    }
    return 0;
}
