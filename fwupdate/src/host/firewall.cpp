#include "host/firewall.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "clock.h"
#include "debug_log.h"
#include "host_paths.h"
#include "owners.h"
#include "regular_file.h"
#include "write_all.h"

namespace {

constexpr std::string_view ENABLING_LINE = "/firewall/services/enabled = \"true\"\n";
constexpr std::string_view DISABLING_LINE = "/firewall/services/enabled = \"false\"\n";

// The configuration is read in chunks of at most 119 characters; a longer line is several
// chunks, each treated as a line of its own.
constexpr size_t CHUNK_MAX = 119;

// The agent's flag is tested 14 times, 5 seconds apart: at 0, 5, ..., 65 seconds; the wait
// ends at 70.
constexpr int FLAG_WAIT_TRIES = 14;
constexpr unsigned FLAG_WAIT_STEP_SECONDS = 5;

// Both rewrites use the same work file.
std::mutex &rewrite_mutex()
{
    static std::mutex m;
    return m;
}

// The configuration's chunks, bytes kept as they are (NUL and '%' included), read in blocks:
// a byte at a time, the reader cost more than anything done with the chunks.
class chunk_reader {
public:
    explicit chunk_reader(FILE *f) : f_(f) {}
    // The next chunk. False at the end or on a read error (tell them apart with ferror).
    bool next(std::string &chunk)
    {
        chunk.clear();
        while (chunk.size() < CHUNK_MAX) {
            if (at_ == len_) {
                len_ = fread(block_, 1, sizeof block_, f_);
                at_ = 0;
                if (len_ == 0)
                    break;
            }
            size_t take = std::min(CHUNK_MAX - chunk.size(), len_ - at_);
            const void *nl = memchr(block_ + at_, '\n', take);
            if (nl != nullptr)
                take = static_cast<size_t>(static_cast<const char *>(nl) - (block_ + at_)) + 1;
            chunk.append(block_ + at_, take);
            at_ += take;
            if (nl != nullptr)
                break;
        }
        return !chunk.empty();
    }

private:
    FILE *f_;
    char block_[4096];
    size_t at_ = 0;
    size_t len_ = 0;
};

} // namespace

bool copy_firewall_setting(FILE *in, int Operation,
                           bool (*write)(void *sink, const char *bytes, size_t size), void *sink)
{
    const std::string_view from = Operation == 2 ? ENABLING_LINE : DISABLING_LINE;
    const std::string_view to = Operation == 2 ? DISABLING_LINE : ENABLING_LINE;
    chunk_reader chunks(in);
    std::string chunk;
    while (chunks.next(chunk)) {
        const std::string_view line = chunk == from ? to : std::string_view(chunk);
        if (!write(sink, line.data(), line.size()))
            return false;
    }
    return !ferror(in);
}

int firewall_status_in(FILE *in)
{
    chunk_reader chunks(in);
    std::string chunk;
    bool disabled_seen = false;
    while (chunks.next(chunk)) {
        if (chunk == DISABLING_LINE) {
            disabled_seen = true;
            break;
        }
    }
    if (!disabled_seen)
        return 0;
    // Disabled unless an enabling line follows; a disabling line that ends the file counts as
    // disabled too.
    while (chunks.next(chunk)) {
        if (chunk == ENABLING_LINE)
            return 0;
    }
    return 1;
}

int rewrite_firewall_setting(int Operation)
{
    std::lock_guard<std::mutex> g(rewrite_mutex());
    const std::string conf_path = fw::host_path(ESX_CONF_PATH);
    const std::string work_path = fw::host_path(ESX_CONF_WORK_PATH);

    fw::unique_file in(fopen(conf_path.c_str(), "r"));
    if (!in) {
        fw_log(FW_DEBUG, "can not open file %s\n", ESX_CONF_PATH);
        return -1;
    }
    struct stat st {};
    if (fstat(fileno(in.get()), &st) != 0)
        st.st_mode = 0644;

    fw::unique_fd fd(open(work_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        fw_log(FW_DEBUG, "can not open file /etc/vmware/esx1.conf\n");
        return -1;
    }
    // The replacement keeps the configuration's permission bits and, where allowed, its owner.
    fchmod(fd.get(), st.st_mode & 07777);
    if (fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
        // Not privileged: the copy keeps the caller as owner.
    }
    int fd_number = fd.get();

    const bool copied = copy_firewall_setting(
        in.get(), Operation,
        [](void *sink, const char *bytes, size_t size) {
            return fw::write_all(*static_cast<int *>(sink), bytes, size);
        },
        &fd_number);
    // A half-read or half-written copy must never replace the configuration.
    bool ok = copied && fsync(fd.get()) == 0;
    in.reset();
    ok = fd.close_now() && ok;
    if (!ok)
        return -1;
    if (rename(work_path.c_str(), conf_path.c_str()) != 0)
        return -1;
    return 0;
}

namespace {

bool flag_present()
{
    struct stat st;
    return lstat(fw::host_path(FIREWALL_FLAG_PATH).c_str(), &st) == 0;
}

} // namespace

int SetFirewallFlag() noexcept
{
    // /tmp is shared: never follow a planted link, never wait on a planted FIFO.
    fw::unique_fd fd = fw::open_regular_file(FIREWALL_FLAG_PATH, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd.valid()) {
        fw_log(FW_DEBUG, "SetFirewallFlag:can not open file %s\n", FIREWALL_FLAG_PATH);
        return 1;
    }
    fd.reset();
    for (int i = 0; i < FLAG_WAIT_TRIES; ++i) {
        if (!flag_present())
            return 0;
        fw::clock::sleep_seconds(FLAG_WAIT_STEP_SECONDS);
    }
    fw_log(FW_ERROR, "SetFirewallFlag:  fail ");
    return 1;
}

int firewallOperation(int Operation) noexcept
{
    try {
        if (rewrite_firewall_setting(Operation) != 0)
            return -1;
    } catch (...) {
        return -1;
    }
    // The setting is on disk; the agent only applies it.
    SetFirewallFlag();
    return 0;
}

int EnableEsxiFirewall() noexcept
{
    int result = firewallOperation(1);
    int err = errno;
    char text[128];
    const char *msg = strerror_r(err, text, sizeof text);
    fw_log(FW_DEBUG, "Fwupdate :  EnableFirewall %s", msg);
    return result;
}

int DisableEsxiFirewall() noexcept
{
    return firewallOperation(2);
}

int GetEsxiFirewallStatus() noexcept
{
    try {
        fw::unique_file in(fopen(fw::host_path(ESX_CONF_PATH).c_str(), "r"));
        if (!in) {
            fw_log(FW_ERROR, "GetEsxiFirewallStatus: can not open file %s\n", ESX_CONF_PATH);
            return 2;
        }
        return firewall_status_in(in.get());
    } catch (...) {
        return 2;
    }
}
