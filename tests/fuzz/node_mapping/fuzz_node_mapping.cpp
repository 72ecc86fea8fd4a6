// The node mapping file as the in-band network configurator (or anyone able to write it) may
// leave it: the time stamp, the record count, every field lookup and the whole table load.
// The module reads the input from memory (the same readers, through a stream on the text).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../sandbox.h"
#include "util_nic_check.h"

namespace {

// What a rewrite that keeps the header leaves: the first six line reads of 255 bytes at most
// (up to a line feed), each up to its first zero byte.
std::string kept_lines(const uint8_t *data, size_t size)
{
    std::string out;
    size_t at = 0;
    for (int n = 0; n < 6 && at < size; ++n) {
        size_t end = at;
        while (end < size && end - at < 255 && data[end++] != '\n') {
        }
        const char *line = reinterpret_cast<const char *>(data + at);
        out.append(line, strnlen(line, end - at));
        at = end;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Nothing the module opens is a file of the machine's, should it open one after all.
    fwfuzz::sandbox();
    static fw::node_mapping::MemoryFile file("");
    file.assign(reinterpret_cast<const char *>(data), size);
    long stamp = 0;
    (void)gettimestamp(&stamp);
    int count = 0;
    (void)getNodeNumber(&count);
    for (int id = 0; id < 5; ++id) {
        // Exact 20-byte buffers, so that a longer copy is caught.
        std::unique_ptr<char[]> field(new char[MAPPING_FIELD_SIZE]());
        if (getIPMI(field.get(), id) == 0)
            fwfuzz::check_terminated(field.get(), MAPPING_FIELD_SIZE);
        if (getESXiIP(field.get(), id) == 0)
            fwfuzz::check_terminated(field.get(), MAPPING_FIELD_SIZE);
        if (getQBXIP(field.get(), id) == 0)
            fwfuzz::check_terminated(field.get(), MAPPING_FIELD_SIZE);
    }
    static MappingTable t;
    static const bool initialised = InitializeTable(&t) == 0;
    if (!initialised)
        std::abort();
    if (GetNetTable(&t) == 0) {
        if (t.nodeNumber < 1 || t.nodeNumber > MAPPING_MAX_NODES)
            std::abort();
        for (int i = 0; i < t.nodeNumber; ++i) {
            fwfuzz::check_terminated(t.records[i].DevPath, MAPPING_FIELD_SIZE);
            fwfuzz::check_terminated(t.records[i].ESXiIP, MAPPING_FIELD_SIZE);
            fwfuzz::check_terminated(t.records[i].QBXIP, MAPPING_FIELD_SIZE);
        }
    }
    // The header rewrite keeps the lines it read (a failed load removed the file: put it back).
    file.assign(reinterpret_cast<const char *>(data), size);
    (void)updatetimestamp(2);
    if (!file.present() || file.contents() != kept_lines(data, size))
        std::abort();
    return 0;
}
