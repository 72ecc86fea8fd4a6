#include "unreleased_transactions.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "clock.h"
#include "debug_log.h"
#include "qbx/qbx_flash.h"
#include "regular_file.h"
#include "trusted_dir.h"

namespace {

constexpr unsigned teardown_pause_s = 10;
constexpr const char RECORD_DIR[] = "/tmp/sfcb";
constexpr size_t max_record_bytes = 64 * 1024;

struct unreleased {
    std::string device;
    unsigned int handle;
    bool operator==(const unreleased &o) const { return device == o.device && handle == o.handle; }
};

// Serialises this process's changes; the file's lock serialises processes.
std::mutex unreleased_mutex;
std::vector<unreleased> memory_list; // when the directory cannot be trusted

std::vector<unreleased> parse(const std::string &text)
{
    std::vector<unreleased> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        const std::string line = text.substr(pos, nl == std::string::npos ? nl : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        const size_t sp = line.rfind(' ');
        if (sp == std::string::npos || sp == 0)
            continue;
        char *end = nullptr;
        const unsigned long h = strtoul(line.c_str() + sp + 1, &end, 16);
        if (end == line.c_str() + sp + 1 || *end != '\0' || h > 0xffffffffUL)
            continue;
        out.push_back({line.substr(0, sp), static_cast<unsigned int>(h)});
    }
    return out;
}

std::string format(const std::vector<unreleased> &list)
{
    std::string out;
    char line[32];
    for (const auto &u : list) {
        snprintf(line, sizeof line, " 0x%08x\n", u.handle);
        out += u.device + line;
    }
    return out;
}

// Applies `change` to the recorded list, on the file under its lock when the directory can be
// trusted, else in memory.
template <typename Change>
void update_records(Change change)
{
    std::lock_guard<std::mutex> lock(unreleased_mutex);
    fw::unique_fd fd;
    if (fw::trusted_directory(RECORD_DIR))
        fd = fw::open_regular_file(UNRELEASED_TRANSACTIONS_PATH, O_RDWR | O_CREAT, 0644);
    struct stat st;
    if (fd.valid() && (fstat(fd.get(), &st) != 0 || !fw::trusted_owner_uid(st.st_uid)))
        fd.reset();
    int r = -1;
    if (fd.valid()) {
        do {
            r = flock(fd.get(), LOCK_EX);
        } while (r != 0 && errno == EINTR);
    }
    if (r != 0) {
        change(memory_list);
        return;
    }
    fchmod(fd.get(), 0644);
    std::string text;
    char buf[4096];
    ssize_t n;
    off_t off = 0;
    while (text.size() < max_record_bytes && (n = pread(fd.get(), buf, sizeof buf, off)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        off += n;
    }
    std::vector<unreleased> list = parse(text);
    const std::vector<unreleased> before = list;
    change(list);
    if (list == before)
        return;
    const std::string out = format(list);
    if (ftruncate(fd.get(), 0) != 0 ||
        (!out.empty() &&
         pwrite(fd.get(), out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())))
        fw_log_text(FW_ERROR, "Fwupdate : record of open QBX transactions not written");
}

} // namespace

void record_transaction(unsigned int handle)
{
    if (handle == QBX_FLASH_NO_HANDLE)
        return;
    const unreleased u{kcs_device_path(), handle};
    update_records([&](std::vector<unreleased> &list) {
        if (std::find(list.begin(), list.end(), u) == list.end())
            list.push_back(u);
    });
}

void forget_transaction(unsigned int handle)
{
    if (handle == QBX_FLASH_NO_HANDLE)
        return;
    const unreleased u{kcs_device_path(), handle};
    update_records([&](std::vector<unreleased> &list) {
        list.erase(std::remove(list.begin(), list.end(), u), list.end());
    });
}

void remember_unreleased_transaction(unsigned int handle)
{
    if (handle == QBX_FLASH_NO_HANDLE)
        return;
    record_transaction(handle);
    fw_log(FW_ERROR, "Fwupdate : transaction 0x%x not released by the QBX, ended at the next run",
           handle);
}

int release_unreleased_transactions()
{
    std::vector<unsigned int> mine;
    const std::string device = kcs_device_path();
    update_records([&](std::vector<unreleased> &list) {
        auto of_device = [&](const unreleased &u) { return u.device == device; };
        for (const auto &u : list)
            if (of_device(u))
                mine.push_back(u.handle);
        list.erase(std::remove_if(list.begin(), list.end(), of_device), list.end());
    });
    for (unsigned int handle : mine) {
        cancel_ipmi_transaction(handle);
        fw::clock::sleep_seconds(teardown_pause_s);
        close_ipmi_transaction(handle);
        fw::clock::sleep_seconds(teardown_pause_s);
        unsigned int h = handle;
        const int rc = destroy_ipmi_transaction(&h);
        fw_log(rc == qbx_flash_ok ? FW_DEBUG : FW_ERROR,
               "Fwupdate : earlier transaction 0x%x ended, rc=%d", handle, rc);
    }
    return static_cast<int>(mine.size());
}
