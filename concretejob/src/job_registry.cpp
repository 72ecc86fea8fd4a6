#include "job_registry.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_paths.h"
#include "owners.h"
#include "regular_file.h"
#include "trusted_dir.h"

namespace concretejob {

namespace {

struct job_record {
    std::string instance_id;
    ConcreteJob_entry entry;
    int state = JOB_NEW;
    std::string status_text;
    unsigned percent = 0;
    job_times times;
};

std::mutex registry_mutex;
std::vector<job_record> jobs; // guarded by registry_mutex

// Job numbers are the host's, not the process's: the service and the tool (or two tools) share
// the jobs' status files, so two live jobs must never carry one number. A number is taken
// under an exclusive lock of the numbering file beside the status files, after the highest of
// the last number taken on the host, every number still present in a file name there, and this
// process's own; so no number is handed out again while a file of its job is left.
constexpr const char JOB_FILES_DIR[] = "/tmp/sfcb";
constexpr const char JOB_NUMBER_FILE[] = "/tmp/sfcb/job_number";

std::mutex numbering_mutex;
unsigned last_job_number = 0; // guarded by numbering_mutex

// The number a job file's name starts with ("12.flashstat"), or 0.
unsigned number_of_job_file(const char *name)
{
    if (!isdigit(static_cast<unsigned char>(name[0])))
        return 0;
    char *end = nullptr;
    unsigned long v = strtoul(name, &end, 10);
    if (*end != '.' || v > 0x7fffffffUL)
        return 0;
    return static_cast<unsigned>(v);
}

unsigned highest_job_file_number()
{
    unsigned high = 0;
    fw::unique_dir d(opendir(fw::host_path(JOB_FILES_DIR).c_str()));
    if (d.get() == nullptr)
        return 0;
    while (struct dirent *e = readdir(d.get())) {
        const unsigned n = number_of_job_file(e->d_name);
        if (n <= high)
            continue;
        // Only a job's own file counts: a regular file of ours, never what someone planted.
        struct stat st;
        if (fstatat(dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && fw::trusted_owner_uid(st.st_uid))
            high = n;
    }
    return high;
}

// The last number taken on the host, from the numbering file held locked by `fd`.
unsigned read_number(int fd)
{
    char buf[16] = {};
    ssize_t n;
    do {
        n = pread(fd, buf, sizeof buf - 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return 0;
    char *end = nullptr;
    const unsigned long v = strtoul(buf, &end, 10);
    return end != buf && (*end == '\n' || *end == '\0') && v <= 0x7fffffffUL
               ? static_cast<unsigned>(v)
               : 0;
}

void write_number(int fd, unsigned number)
{
    char buf[16];
    const int len = snprintf(buf, sizeof buf, "%u\n", number);
    if (pwrite(fd, buf, static_cast<size_t>(len), 0) == len)
        (void)ftruncate(fd, len);
}

// Never returns a number of this process's that is in use; the host's numbers when the shared
// directory can be trusted.
unsigned take_job_number()
{
    std::lock_guard<std::mutex> g(numbering_mutex);
    unsigned next = last_job_number + 1;
    if (fw::trusted_directory(JOB_FILES_DIR)) {
        fw::unique_fd fd = fw::open_regular_file(JOB_NUMBER_FILE, O_RDWR | O_CREAT, 0644);
        struct stat st;
        if (fd.valid() && fstat(fd.get(), &st) == 0 && fw::trusted_owner_uid(st.st_uid)) {
            fchmod(fd.get(), 0644);
            int r;
            do {
                r = flock(fd.get(), LOCK_EX);
            } while (r != 0 && errno == EINTR);
            if (r == 0) {
                const unsigned host_last = read_number(fd.get());
                const unsigned in_files = highest_job_file_number();
                if (host_last + 1 > next)
                    next = host_last + 1;
                if (in_files + 1 > next)
                    next = in_files + 1;
                write_number(fd.get(), next);
                flock(fd.get(), LOCK_UN);
            }
        }
    }
    last_job_number = next;
    return next;
}

// Every number taken from now on is above `number`.
void note_job_number(unsigned number)
{
    std::lock_guard<std::mutex> g(numbering_mutex);
    if (number > last_job_number)
        last_job_number = number;
}

// A library opened for one call and closed again. The provider that registered the job is
// normally loaded already under the path it gave: that copy is taken (another reference on
// it), so that no second copy is loaded beside the broker's; else the path on the host.
class library {
public:
    explicit library(const char *path) : handle_(dlopen(path, RTLD_LAZY | RTLD_NOLOAD))
    {
        if (handle_ == nullptr)
            handle_ = dlopen(fw::host_path(path).c_str(), RTLD_LAZY);
    }
    ~library()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    library(const library &) = delete;
    library &operator=(const library &) = delete;
    void *symbol(const char *name) const
    {
        if (handle_ == nullptr || name == nullptr || *name == '\0')
            return nullptr;
        return dlsym(handle_, name);
    }

private:
    void *handle_;
};

bool terminated_within(const char *field)
{
    return memchr(field, '\0', CONCRETEJOB_FIELD_SIZE) != nullptr;
}

// The job type as it appears in an InstanceID: letters and digits only (a '-' would move the
// job number), at most 20 of them.
std::string id_text(const char *job_type)
{
    std::string out;
    for (const char *p = job_type; *p != '\0' && out.size() < 20; ++p)
        if (isalnum(static_cast<unsigned char>(*p)))
            out.push_back(*p);
    return out.empty() ? std::string("Job") : out;
}

job_record *find(const std::string &id)
{
    for (auto &j : jobs)
        if (j.instance_id == id)
            return &j;
    return nullptr;
}

// The stage code at the start of a status text ("0xf2|..."), or -1.
long stage_code(const std::string &text)
{
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return -1;
    char *end = nullptr;
    long v = strtol(text.c_str() + 2, &end, 16);
    if (end == text.c_str() + 2 || *end != '|')
        return -1;
    return v;
}

} // namespace

unsigned progress_of(int state, const std::string &status_text, unsigned previous,
                     std::optional<stage_share> share)
{
    // The running stages of an update, each a band of the whole weighted by how long it
    // usually takes: initialisation, transfer to the QBX, flashing, QBX reboot. A stage starts
    // at the low end of its band; the share its provider reports moves it through the band.
    struct band {
        long stage;
        unsigned low, high;
    };
    static constexpr band bands[] = {{0xf1, 5, 20}, {0xf2, 20, 60}, {0xf3, 60, 90}, {0xf4, 90, 99}};

    unsigned p = previous;
    if (state == JOB_COMPLETED) {
        p = 100;
    } else if (state == JOB_RUNNING) {
        const long code = stage_code(status_text);
        for (const band &b : bands) {
            if (b.stage != code)
                continue;
            p = b.low;
            // A share of another stage is an older one: the stage has only begun.
            if (share && share->stage == code && share->percent >= 0 && share->percent <= 100)
                p = b.low + (b.high - b.low) * static_cast<unsigned>(share->percent) / 100;
            break;
        }
        if (p > 99)
            p = 99;
    }
    return p > previous ? p : previous;
}

int register_job(const ConcreteJob_entry *entry, char *id, int size)
{
    if (entry == nullptr || id == nullptr || size <= 0)
        return 1;
    if (!terminated_within(entry->job_type_id) || !terminated_within(entry->libPath) ||
        !terminated_within(entry->update_handler_name) ||
        !terminated_within(entry->cleanup_handler_name))
        return 1;
    if (entry->libPath[0] == '\0' || entry->update_handler_name[0] == '\0' ||
        entry->cleanup_handler_name[0] == '\0')
        return 1;

    unsigned number = take_job_number();
    char text[CONCRETEJOB_INSTANCEID_SIZE];
    int n = snprintf(text, sizeof text, "ZYL:%s-%u", id_text(entry->job_type_id).c_str(), number);
    if (n < 0 || n >= size || static_cast<size_t>(n) >= sizeof text)
        return 1;

    job_record rec;
    rec.instance_id = text;
    rec.entry = *entry;
    rec.times.submitted = std::chrono::system_clock::now();
    {
        std::lock_guard<std::mutex> g(registry_mutex);
        jobs.push_back(std::move(rec));
    }
    memcpy(id, text, static_cast<size_t>(n) + 1);
    return 0;
}

int restore_job(const ConcreteJob_entry *entry, const char *id)
{
    if (entry == nullptr || id == nullptr ||
        memchr(id, '\0', CONCRETEJOB_INSTANCEID_SIZE) == nullptr)
        return 1;
    if (!terminated_within(entry->libPath) || !terminated_within(entry->update_handler_name) ||
        !terminated_within(entry->cleanup_handler_name) || !terminated_within(entry->job_type_id))
        return 1;
    const char *dash = strchr(id, '-');
    if (dash == nullptr || entry->libPath[0] == '\0' || entry->update_handler_name[0] == '\0')
        return 1;
    note_job_number(static_cast<unsigned>(atoi(dash + 1)));
    std::lock_guard<std::mutex> g(registry_mutex);
    if (find(id) != nullptr)
        return 0;
    job_record rec;
    rec.instance_id = id;
    rec.entry = *entry;
    jobs.push_back(std::move(rec));
    return 0;
}

std::vector<std::string> job_ids()
{
    std::lock_guard<std::mutex> g(registry_mutex);
    std::vector<std::string> out;
    out.reserve(jobs.size());
    for (auto &j : jobs)
        out.push_back(j.instance_id);
    return out;
}

void forget_jobs()
{
    std::lock_guard<std::mutex> g(registry_mutex);
    jobs.clear();
}

std::optional<job_view> refresh_job(const std::string &instance_id)
{
    ConcreteJob_entry entry;
    {
        std::lock_guard<std::mutex> g(registry_mutex);
        job_record *j = find(instance_id);
        if (j == nullptr)
            return std::nullopt;
        entry = j->entry;
    }

    // The status call may wait on the job's status file: never under the registry lock.
    int state = 0;
    char text[256] = {0};
    bool known = false;
    {
        library lib(entry.libPath);
        auto fn = reinterpret_cast<ConcreteJob_status_fn>(lib.symbol(entry.update_handler_name));
        if (fn != nullptr) {
            char id[CONCRETEJOB_INSTANCEID_SIZE];
            snprintf(id, sizeof id, "%s", instance_id.c_str());
            known = fn(id, &state, text, static_cast<int>(sizeof text)) == 0;
            text[sizeof text - 1] = '\0';
        }
    }
    // Read after the status: a share written for a later stage than the status read does not
    // match it and is left aside.
    std::optional<stage_share> share;
    if (known && state == JOB_RUNNING)
        share = read_job_progress(instance_id);

    std::lock_guard<std::mutex> g(registry_mutex);
    job_record *j = find(instance_id);
    if (j == nullptr)
        return std::nullopt;
    if (known) {
        note_state(&j->times, j->state, state, std::chrono::system_clock::now());
        j->state = state;
        j->status_text = text;
        j->percent = progress_of(state, j->status_text, j->percent, share);
    }
    return job_view{j->instance_id, j->entry.job_type_id, j->state,
                    j->status_text, j->percent,           j->times};
}

remove_result remove_job(const std::string &instance_id)
{
    // Read the state once more so that a job finished since the last look can go.
    auto view = refresh_job(instance_id);
    if (!view)
        return remove_result::unknown;
    if (view->state == JOB_RUNNING)
        return remove_result::running;

    ConcreteJob_entry entry;
    {
        std::lock_guard<std::mutex> g(registry_mutex);
        bool found = false;
        for (auto it = jobs.begin(); it != jobs.end(); ++it) {
            if (it->instance_id == instance_id) {
                entry = it->entry;
                jobs.erase(it);
                found = true;
                break;
            }
        }
        if (!found)
            return remove_result::unknown;
    }
    library lib(entry.libPath);
    auto fn = reinterpret_cast<ConcreteJob_cleanup_fn>(lib.symbol(entry.cleanup_handler_name));
    if (fn != nullptr) {
        char id[CONCRETEJOB_INSTANCEID_SIZE];
        snprintf(id, sizeof id, "%s", instance_id.c_str());
        fn(id);
    }
    return remove_result::removed;
}

void clear_jobs()
{
    std::lock_guard<std::mutex> g(registry_mutex);
    jobs.clear();
}

} // namespace concretejob
