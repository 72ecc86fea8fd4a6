#include "util_nic_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "clock.h"
#include "debug_log.h"
#include "host_paths.h"
#include "owners.h"
#include "regular_file.h"

MappingTable table;

namespace {

// One line read of the mapping file: lines are shorter than 256 bytes with their line feed.
constexpr int LINE_READ_SIZE = 256;
constexpr int TIMESTAMP_FIELD_START = 29; // the blank after the header's colon
constexpr int TIMESTAMP_MAX_DIGITS = 12;

constexpr int FIELD_DEVPATH = 2;
constexpr int FIELD_ESXIIP = 4;
constexpr int FIELD_QBXIP = 5;

// The configurator gets 26 tests 5 seconds apart: 130 seconds.
constexpr int CFG_WAIT_TRIES = 26;
constexpr unsigned CFG_WAIT_STEP_SECONDS = 5;

// Serialises table refreshes and configuration requests of all threads (the hand-shake with the
// configurator and the mapping file it writes).
std::mutex &table_mutex()
{
    static std::mutex m;
    return m;
}

// Guards the tables' buffers, which InitializeTable hands out and GetNetTable fills. Taken
// after table_mutex where both are held, and never across a wait for the configurator, so a
// start-up does not wait behind a job's network request.
std::mutex &buffers_mutex()
{
    static std::mutex m;
    return m;
}

// Buffers handed out by InitializeTable, so that a repeated call recognises its own buffers
// and reuses them instead of leaking them (or trusting whatever a fresh table holds). They are
// freed when the module goes away (process exit, or the library unloaded by its broker).
class buffer_registry {
public:
    ~buffer_registry()
    {
        for (MappingRecord &r : table.records)
            r.DevPath = r.NIC = r.ESXiIP = r.QBXIP = nullptr;
        for (char *p : buffers_)
            free(p);
    }
    bool owns(const char *p) const { return buffers_.count(const_cast<char *>(p)) != 0; }
    void add(char *p) { buffers_.insert(p); }

private:
    std::unordered_set<char *> buffers_;
};

buffer_registry &owned_buffers()
{
    static buffer_registry r;
    return r;
}

fw::node_mapping::MemoryFile *memory_file = nullptr;

fw::unique_file open_mapping(const char *mode)
{
    if (memory_file != nullptr)
        return fw::unique_file(memory_file->open(mode));
    return fw::unique_file(fopen(fw::host_path(NODE_MAPPING_PATH).c_str(), mode));
}

void delete_mapping()
{
    if (memory_file != nullptr) {
        memory_file->remove();
        return;
    }
    unlink(fw::host_path(NODE_MAPPING_PATH).c_str());
}

bool flag_present()
{
    struct stat st;
    return lstat(fw::host_path(NETWORK_FLAG_PATH).c_str(), &st) == 0;
}

void strip_line_feed(char *line)
{
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n')
        line[n - 1] = '\0';
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The lookup behind getIPMI, getESXiIP and getQBXIP: the first record line whose second field
// is the decimal text of logicID gives its field tokenIndex. A field that does not fit the
// 20-byte buffers, or a line ending before the field, is not found.
int parseToken(char *token, int logicID, int tokenIndex)
{
    if (token == nullptr)
        return 1;
    fw::unique_file f = open_mapping("r");
    if (!f)
        return 1;
    char id_text[16];
    snprintf(id_text, sizeof id_text, "%d", logicID);

    char line[LINE_READ_SIZE];
    for (int lineno = 0; fgets(line, sizeof line, f.get()) != nullptr; ++lineno) {
        strip_line_feed(line);
        if (lineno < 2 || strlen(line) <= 1)
            continue;
        // Fields are separated by one or more spaces; a tab belongs to its field.
        const char *fields[6] = {};
        size_t lengths[6] = {};
        int count = 0;
        const char *p = line;
        while (*p != '\0' && count < 6) {
            while (*p == ' ')
                ++p;
            if (*p == '\0')
                break;
            const char *start = p;
            while (*p != '\0' && *p != ' ')
                ++p;
            fields[count] = start;
            lengths[count] = static_cast<size_t>(p - start);
            ++count;
        }
        if (count < 2 || lengths[1] != strlen(id_text) ||
            strncmp(fields[1], id_text, lengths[1]) != 0)
            continue;
        if (tokenIndex < 0 || tokenIndex >= count ||
            lengths[tokenIndex] >= static_cast<size_t>(MAPPING_FIELD_SIZE))
            return 1;
        memcpy(token, fields[tokenIndex], lengths[tokenIndex]);
        token[lengths[tokenIndex]] = '\0';
        return 0;
    }
    return 1;
}

int get_net_table_locked(MappingTable *tablep)
{
    if (tablep == nullptr) {
        fw_log(FW_ERROR, "GetNetTable :  (table ==NULL) ");
        return -1;
    }
    long stamp = 0;
    if (gettimestamp(&stamp) != 0) {
        delete_mapping();
        fw_log(FW_ERROR, "GetNetTable :  gettimestamp fail ");
        return -1;
    }
    tablep->lastUpdatedTime = static_cast<time_t>(stamp);
    fw_log(FW_DEBUG, "GetNetTable :  gettimestamp %ld ",
           static_cast<long>(tablep->lastUpdatedTime));

    if (getNodeNumber(&tablep->nodeNumber) != 0) {
        delete_mapping();
        fw_log(FW_ERROR, "GetNetTable :  getNodeNumber fail ");
        return -1;
    }
    if (tablep->nodeNumber < 1) {
        delete_mapping();
        fw_log(FW_ERROR, "GetNetTable :  nodeNumber %d ", tablep->nodeNumber);
        return -1;
    }
    if (tablep->nodeNumber > MAPPING_MAX_NODES) {
        fw_log(FW_ERROR, "GetNetTable :  nodeNumber %d, only the first %d nodes are loaded ",
               tablep->nodeNumber, MAPPING_MAX_NODES);
        tablep->nodeNumber = MAPPING_MAX_NODES;
    }
    for (int i = 0; i < tablep->nodeNumber; ++i) {
        MappingRecord &r = tablep->records[i];
        if (r.QBXIP == nullptr || r.ESXiIP == nullptr || r.DevPath == nullptr) {
            // A table that InitializeTable never saw has nowhere to put the values.
            fw_log(FW_ERROR, "GetNetTable :  table not initialised ");
            return -1;
        }
        if (getQBXIP(r.QBXIP, i) != 0) {
            delete_mapping();
            fw_log(FW_ERROR, "GetNetTable :   %d getQBXIP fail ", i);
            return -1;
        }
        if (getESXiIP(r.ESXiIP, i) != 0) {
            delete_mapping();
            fw_log(FW_ERROR, "GetNetTable :   %d getESXiIP fail ", i);
            return -1;
        }
        if (getIPMI(r.DevPath, i) != 0) {
            delete_mapping();
            fw_log(FW_ERROR, "GetNetTable :   %d  getIPMI fail ", i);
            return -1;
        }
        fw_log(FW_DEBUG, "GetNetTable :   %d ipmi dev  %s  ", i, r.DevPath);
        fw_log(FW_DEBUG, "GetNetTable :   %d qbx ip  %s  ", i, r.QBXIP);
        fw_log(FW_DEBUG, "GetNetTable :   %d ESXi ip  %s  ", i, r.ESXiIP);
    }
    return 0;
}

int raise_network_flag()
{
    // /tmp is shared: never follow a planted link, never wait on a planted FIFO.
    fw::unique_fd fd = fw::open_regular_file(NETWORK_FLAG_PATH, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd.valid())
        return -1;
    ssize_t n;
    do {
        n = write(fd.get(), "0", 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? 0 : -1;
}

int cfgnetwork_locked(int flag)
{
    long stamp = 0;
    if (flag != 1 && gettimestamp(&stamp) == 0) {
        long now = static_cast<long>(time(nullptr));
        fw_log(FW_DEBUG, "cfgnetwork :  time is %ld.%ld.", now, stamp);
        // A time stamp ahead of the clock is no proof of a recent configuration (a clock set
        // back, a file written wrongly): taken as recent it would be fresh forever.
        if (stamp <= now && now - stamp < MAPPING_MAX_AGE_SECONDS)
            return 0;
    }
    fw_log(FW_DEBUG, "cfgnetwork :  need recfg");
    if (raise_network_flag() != 0)
        return -1;
    for (int i = 0; i < CFG_WAIT_TRIES; ++i) {
        if (!flag_present())
            return 0;
        fw::clock::sleep_seconds(CFG_WAIT_STEP_SECONDS);
    }
    unlink(fw::host_path(NETWORK_FLAG_PATH).c_str());
    fw_log(FW_ERROR, "cfgnetwork :  timeout");
    return -1;
}

} // namespace

int InitializeTable(MappingTable *tablep)
{
    fw_log(FW_DEBUG, "enter  InitializeTable \n");
    if (tablep == nullptr)
        return -1;
    std::lock_guard<std::mutex> g(buffers_mutex());
    auto &owned = owned_buffers();
    tablep->nodeNumber = 0;
    for (int i = 0; i < MAPPING_MAX_NODES; ++i) {
        MappingRecord &r = tablep->records[i];
        for (char **field : {&r.DevPath, &r.ESXiIP, &r.QBXIP, &r.NIC}) {
            if (*field != nullptr && owned.owns(*field))
                continue;
            char *buf = static_cast<char *>(calloc(MAPPING_FIELD_SIZE, 1));
            if (buf == nullptr)
                return -1;
            owned.add(buf);
            *field = buf;
        }
        r.Node = i;
        r.LogicID = i;
    }
    fw_log(FW_DEBUG, "exit  InitializeTable \n");
    return 0;
}

int gettimestamp(long *timestamp)
{
    fw_log(FW_DEBUG, "gettimestamp :  enter.");
    fw::unique_file f = open_mapping("r");
    if (!f)
        return -1;
    char line[LINE_READ_SIZE];
    bool found = false;
    while (fgets(line, sizeof line, f.get()) != nullptr) {
        if (strstr(line, NODE_MAPPING_HEADER) != nullptr) {
            found = true;
            break;
        }
    }
    f.reset();
    if (!found)
        return -1;
    strip_line_feed(line);
    // Read from the 30th character of the line, wherever the header text stands in it.
    const char *p = line + TIMESTAMP_FIELD_START;
    while (is_blank(*p))
        ++p;
    long value = 0;
    for (int n = 0; n < TIMESTAMP_MAX_DIGITS && *p >= '0' && *p <= '9'; ++n, ++p)
        value = value * 10 + (*p - '0');
    if (timestamp != nullptr)
        *timestamp = value;
    return 0;
}

int getNodeNumber(int *nodeNumber)
{
    if (nodeNumber == nullptr)
        return -1;
    *nodeNumber = 0;
    fw::unique_file f = open_mapping("r");
    if (!f)
        return 1;
    int lines = 0;
    char line[LINE_READ_SIZE];
    while (fgets(line, sizeof line, f.get()) != nullptr) {
        if (strlen(line) >= 2)
            ++lines;
    }
    *nodeNumber = lines - 2;
    return 0;
}

int getIPMI(char *IPMI, int logicID)
{
    return parseToken(IPMI, logicID, FIELD_DEVPATH);
}
int getESXiIP(char *ip, int logicID)
{
    return parseToken(ip, logicID, FIELD_ESXIIP);
}
int getQBXIP(char *ip, int logicID)
{
    return parseToken(ip, logicID, FIELD_QBXIP);
}

int GetNetTable(MappingTable *tablep)
{
    std::lock_guard<std::mutex> g(table_mutex());
    std::lock_guard<std::mutex> b(buffers_mutex());
    return get_net_table_locked(tablep);
}

int cfgnetwork(int flag)
{
    std::lock_guard<std::mutex> g(table_mutex());
    return cfgnetwork_locked(flag);
}

int updatetimestamp(int flag)
{
    std::lock_guard<std::mutex> g(table_mutex());
    long now = static_cast<long>(time(nullptr));
    char slots[6][LINE_READ_SIZE] = {};
    int read = 0;
    {
        fw::unique_file f = open_mapping("r");
        if (!f)
            return 1;
        while (read < 6 && fgets(slots[read], LINE_READ_SIZE, f.get()) != nullptr)
            ++read;
    }
    if (flag == 0 || flag == 1)
        snprintf(slots[0], LINE_READ_SIZE, "%s%ld\n", NODE_MAPPING_HEADER, flag == 0 ? now : 0L);
    fw::unique_file f = open_mapping("w");
    if (!f)
        return 0;
    fputs(slots[0], f.get());
    for (int i = 1; i < read; ++i)
        fputs(slots[i], f.get());
    return 0;
}

namespace fw::node_mapping {

MemoryFile::MemoryFile(std::string text) : text_(std::move(text))
{
    if (memory_file != nullptr)
        abort(); // one at a time
    memory_file = this;
}

MemoryFile::~MemoryFile()
{
    memory_file = nullptr;
    free(written_);
}

void MemoryFile::assign(const char *bytes, size_t size)
{
    free(written_);
    written_ = nullptr;
    written_size_ = 0;
    text_.assign(bytes, size);
    present_ = true;
}

const char *MemoryFile::data() const
{
    return written_ != nullptr ? written_ : text_.data();
}

size_t MemoryFile::size() const
{
    return written_ != nullptr ? written_size_ : text_.size();
}

std::string MemoryFile::contents() const
{
    return present_ ? std::string(data(), size()) : std::string();
}

namespace {

// A read stream on a text in memory. The stream buffer is the memory file's own while no other
// stream has it: the text is in memory already, and a buffer allocated per open (4 kB, for
// each of the thirty opens of an input) was most of the fuzz target's time.
struct text_reader {
    const char *at;
    size_t left;
    bool *buffer_taken; // null when the stream has a buffer of its own
};

ssize_t read_text(void *cookie, char *buf, size_t size)
{
    auto *r = static_cast<text_reader *>(cookie);
    const size_t n = std::min(size, r->left);
    memcpy(buf, r->at, n);
    r->at += n;
    r->left -= n;
    return static_cast<ssize_t>(n);
}

int close_text(void *cookie)
{
    auto *r = static_cast<text_reader *>(cookie);
    if (r->buffer_taken != nullptr)
        *r->buffer_taken = false;
    delete r;
    return 0;
}

} // namespace

FILE *MemoryFile::open(const char *mode)
{
    if (mode[0] == 'w') {
        // The previous contents are gone once the stream exists, as with a truncating open.
        char *old = written_;
        written_ = nullptr;
        written_size_ = 0;
        text_.clear();
        free(old);
        present_ = true;
        return open_memstream(&written_, &written_size_);
    }
    if (!present_) {
        errno = ENOENT;
        return nullptr;
    }
    auto *r = new (std::nothrow) text_reader{data(), size(), nullptr};
    if (r == nullptr)
        return nullptr;
    FILE *f = fopencookie(r, "r", cookie_io_functions_t{read_text, nullptr, nullptr, close_text});
    if (f == nullptr) {
        delete r;
        return nullptr;
    }
    if (!buffer_taken_ && setvbuf(f, buffer_, _IOFBF, sizeof buffer_) == 0) {
        buffer_taken_ = true;
        r->buffer_taken = &buffer_taken_;
    }
    return f;
}

} // namespace fw::node_mapping
