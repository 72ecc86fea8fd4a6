#include "multinode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>

#include "host_paths.h"
#include "ipmi.h"
#include "owners.h"

namespace {

constexpr char primary_device[] = "/dev/ipmi0";

constexpr unsigned char oem_netfn = 0x3A;
constexpr unsigned char scalability_cmd = 0xC1;
constexpr unsigned char scalability_multinode_bit = 0x20;
constexpr unsigned char node_netfn = 0x30;
constexpr unsigned char local_node_cmd = 0x72;
constexpr unsigned char descriptor_cmd = 0x50;

constexpr unsigned char cc_last_chunk = 0x00;
constexpr unsigned char cc_more_chunks = 0xCA;
constexpr unsigned char cc_count_too_large = 0xC9;

constexpr unsigned short answer_size = 128;
// Chunk answers may be as long as the driver delivers.
constexpr unsigned short chunk_answer_size = 272;
// The count travels in one byte, so 255 is the largest request. With three leading bytes the
// answer is 258 bytes long and fits the 272-byte buffer.
constexpr unsigned char first_count = 255;
constexpr unsigned char fallback_count = 58;
// A QBX that keeps announcing more chunks must not keep the start-up busy for ever.
constexpr int max_chunk_requests = 1024;
constexpr int max_partition_nodes = 4;
constexpr int device_list_size = 1024;

// The step results go to standard output, not to the debug log.
void say(const char *step, int value)
{
    std::printf("%s return %d\n", step, value);
    std::fflush(stdout);
}

int request_chunk(int fd, unsigned offset, unsigned char count, unsigned char *resp,
                  unsigned short *len)
{
    // The offset goes out low byte first, whereas the answer carries the next offset high byte
    // first. Offset 258 is sent as 0x02, 0x01.
    unsigned char req[3] = {static_cast<unsigned char>(offset & 0xFF),
                            static_cast<unsigned char>((offset >> 8) & 0xFF), count};
    // The same buffer serves every chunk, so clearing it keeps bytes of the previous answer from
    // being read as part of a shorter one.
    std::memset(resp, 0, chunk_answer_size);
    *len = chunk_answer_size;
    return send_kcs_IPMI_command(fd, descriptor_cmd, req, sizeof req, resp, len, node_netfn);
}

bool node_field(node_entry &node, unsigned char tag, const unsigned char *value, int length)
{
    auto copy = [&](void *dst, int want) {
        // Known fields must have exactly the expected length. That bounds the copy into the
        // fixed-size member, and one mismatch makes the whole descriptor fail.
        if (length != want)
            return false;
        std::memcpy(dst, value, static_cast<size_t>(want));
        return true;
    };
    switch (tag) {
    case NODE_UUID: return copy(node.uuid, 16);
    case NODE_SERIAL_NUMBER: return copy(node.serial, 8);
    case NODE_UUID_CHECKSUM: return copy(node.uuid_checksum, 2);
    case NODE_TYPE: return copy(&node.type, 1);
    case NODE_POWER_STATE: return copy(&node.power_state, 1);
    case LOGICAL_NODE_ID: return copy(&node.logical_id, 1);
    case PARTITION_ID: return copy(&node.partition_id, 1);
    case PARTITION_COUNT: return copy(&node.partition_count, 1);
    case PARTITION_FLAGS: return copy(&node.partition_flags, 1);
    default: return true; // not ours: passed over
    }
}

int parse_node_package(node_entry &node, const unsigned char *pkg, int size)
{
    int pos = 0;
    while (pos < size) {
        if (size - pos < 2)
            return -1;
        unsigned char tag = pkg[pos];
        int length = pkg[pos + 1];
        // The two header bytes are already known to be there, so the subtraction cannot go
        // negative. With size 10 and pos 6, two value bytes remain and a length of 3 is refused.
        if (length > size - pos - 2)
            return -1;
        if (!node_field(node, tag, pkg + pos + 2, length))
            return -1;
        pos += 2 + length;
    }
    return 0;
}

} // namespace

// Nulling the pointer makes a second call harmless and lets a later parse accept a node count
// again. The count itself stays as it was, so readers must test node_list first.
void clean_parsed_complex(multinode_info *nodes_info)
{
    if (nodes_info == nullptr)
        return;
    std::free(nodes_info->parsed_complex.node_list);
    nodes_info->parsed_complex.node_list = nullptr;
}

// Returns 1 for multi-node, 0 for not, and -1 when the request fails or its completion code is not
// zero. The zeroed buffer makes an answer holding only the completion code read as 0.
int get_scalability(int fd)
{
    unsigned char resp[answer_size] = {};
    unsigned short len = answer_size;
    if (send_kcs_IPMI_command(fd, scalability_cmd, nullptr, 0, resp, &len, oem_netfn) != 0 ||
        resp[0] != 0)
        return -1;
    if (resp[1] & scalability_multinode_bit) {
        say("setup_multinode", 1);
        return 1;
    }
    say("setup_multinode", 0);
    return 0;
}

int get_local_node_info(int fd, unsigned char *is_standalone, unsigned char *node_logical_id,
                        unsigned char *node_partition_id)
{
    unsigned char resp[answer_size] = {};
    unsigned short len = answer_size;
    // Four bytes are needed: the completion code and the three values. The outputs are written
    // only after this test, so a failure leaves the caller's variables untouched.
    if (send_kcs_IPMI_command(fd, local_node_cmd, nullptr, 0, resp, &len, node_netfn) != 0 ||
        resp[0] != 0 || len < 4)
        return -1;
    *is_standalone = resp[1];
    *node_logical_id = resp[2];
    *node_partition_id = resp[3];
    return 0;
}

int read_complex_descriptor(int fd, unsigned char **complex_descriptor, int *size)
{
    *size = 0;
    size_t cap = 128;
    // Handed to the caller (who frees it) only once the last chunk is in.
    fw::unique_malloc<unsigned char> buf(static_cast<unsigned char *>(std::calloc(cap, 1)));
    if (!buf)
        return -1;
    auto fail = [&](int rc) {
        *complex_descriptor = nullptr;
        *size = 0;
        return rc;
    };

    unsigned char resp[chunk_answer_size];
    unsigned short len = 0;
    int requests = 1;
    unsigned char count = first_count;
    int rc = request_chunk(fd, 0, count, resp, &len);
    if (rc != 0 || (resp[0] != cc_last_chunk && resp[0] != cc_more_chunks)) {
        count = fallback_count;
        ++requests;
        rc = request_chunk(fd, 0, count, resp, &len);
    }
    size_t held = 0;
    for (;;) {
        if (rc != 0)
            return fail(rc);
        if ((resp[0] != cc_last_chunk && resp[0] != cc_more_chunks) || len <= 2)
            return fail(-1);
        unsigned next = (static_cast<unsigned>(resp[1]) << 8) | resp[2];
        size_t chunk = static_cast<size_t>(len) - 3;
        if (cap - held < chunk) {
            // Doubled, not grown by one chunk: a thousand small chunks would otherwise copy
            // what is held a thousand times.
            size_t grown = std::max(cap * 2, held + chunk);
            auto *p = static_cast<unsigned char *>(std::realloc(buf.get(), grown));
            if (p == nullptr)
                return fail(-1);
            (void)buf.release(); // realloc took the old block
            buf.reset(p);
            cap = grown;
        }
        std::memcpy(buf.get() + held, resp + 3, chunk);
        held += chunk;
        *size = static_cast<int>(held);
        if (resp[0] == cc_last_chunk) {
            *complex_descriptor = buf.release();
            return 0;
        }
        if (next == 0)
            return fail(-1);
        do {
            if (requests >= max_chunk_requests)
                return fail(-1);
            ++requests;
            rc = request_chunk(fd, next, count, resp, &len);
            if (rc != 0 || resp[0] != cc_count_too_large || count <= 1)
                break;
            count = static_cast<unsigned char>(count / 2);
        } while (true);
    }
}

// The node count record must come before the first node package, since it allocates the list the
// packages fill in order. On failure a list already allocated stays in `complex` for
// clean_parsed_complex. Values are copied, so the raw descriptor may be freed afterwards.
int parse_complex_descriptor(unsigned char *complex_descriptor, int descriptor_size,
                             complex_data *complex)
{
    if (complex == nullptr || descriptor_size < 0 ||
        (complex_descriptor == nullptr && descriptor_size > 0))
        return -1;
    std::memset(complex->signature, 0, sizeof complex->signature);
    const unsigned char *d = complex_descriptor;
    int node = -1;
    int pos = 0;
    while (pos < descriptor_size) {
        if (descriptor_size - pos < 2)
            return -1;
        unsigned char tag = d[pos];
        int length = d[pos + 1];
        if (length > descriptor_size - pos - 2)
            return -1;
        const unsigned char *value = d + pos + 2;
        switch (tag) {
        case SIGNATURE:
            if (length != 4)
                return -1;
            std::memcpy(complex->signature, value, 4);
            break;
        case COMPLEX_ID:
            if (length != 2)
                return -1;
            std::memcpy(complex->complex_id, value, 2);
            break;
        case COMPLEX_NODE_COUNT:
            // A second count would leave the node list and the count disagreeing.
            if (length != 1 || value[0] == 0 || complex->node_list != nullptr)
                return -1;
            complex->complex_node_count = value[0];
            complex->node_list =
                static_cast<node_entry *>(std::calloc(value[0], sizeof(node_entry)));
            if (complex->node_list == nullptr)
                return -1;
            break;
        case NODE_TLV_PACKAGE:
            // Packages map to list entries by position, starting at 0. A package beyond the
            // announced count is refused; entries that get no package stay zeroed.
            ++node;
            if (complex->node_list == nullptr || node >= complex->complex_node_count)
                return -1;
            if (parse_node_package(complex->node_list[node], value, length) != 0)
                return -1;
            break;
        default: break; // LINK_TLV_PACKAGE and unknown tags
        }
        pos += 2 + length;
    }
    return 0;
}

int get_lan_over_usb_path(char *ipmi_path, int size, int *dev_count)
{
    *dev_count = 0;
    if (ipmi_path == nullptr || size <= 0)
        return -1;
    fw::unique_dir dir(opendir(fw::host_path("/dev").c_str()));
    if (dir.get() == nullptr)
        return -1;
    // New entries are appended to the text already in the buffer, so the caller must pass a
    // terminated string, empty for a fresh list.
    size_t used = strnlen(ipmi_path, static_cast<size_t>(size));
    if (used >= static_cast<size_t>(size))
        return -1;
    while (struct dirent *e = readdir(dir.get())) {
        if (std::strstr(e->d_name, "ipmi") == nullptr)
            continue;
        int n = std::snprintf(ipmi_path + used, static_cast<size_t>(size) - used, "/dev/%s;",
                              e->d_name);
        // snprintf returns the length it wanted, without the terminator, so equality also means
        // the text was cut. "/dev/ipmi0;" is 11 characters and needs 12 bytes. The partial entry
        // is removed, leaving a list of whole entries.
        if (n < 0 || static_cast<size_t>(n) >= static_cast<size_t>(size) - used) {
            ipmi_path[used] = '\0';
            return -1;
        }
        used += static_cast<size_t>(n);
        ++*dev_count;
    }
    return dir.close_now() ? 0 : -1;
}

int num_nodes_in_partition(complex_data *complex, int partition_number)
{
    if (complex == nullptr || complex->node_list == nullptr)
        return 0;
    int n = 0;
    for (int i = 0; i < complex->complex_node_count; ++i)
        if (complex->node_list[i].partition_id == partition_number)
            ++n;
    return n;
}

int setup_multinode(multinode_info *nodes_info)
{
    if (nodes_info == nullptr)
        return -1;
    ipmi_device dev;
    if (!dev.open(primary_device))
        return -1;
    // A machine that is not multi-node ends here with -1 as well, before nodes_info has been
    // changed.
    if (get_scalability(dev.fd()) != 1)
        return -1;

    unsigned char *raw_descriptor = nullptr;
    int descriptor_size = 0;
    int rc = read_complex_descriptor(dev.fd(), &raw_descriptor, &descriptor_size);
    fw::unique_malloc<unsigned char> descriptor(raw_descriptor);
    say("read_complex_descriptor", rc);
    if (rc != 0) {
        nodes_info->multinode_supported = 0;
        return -1;
    }
    rc = parse_complex_descriptor(descriptor.get(), descriptor_size, &nodes_info->parsed_complex);
    say("parse_complex_descriptor", rc);
    descriptor.reset();
    if (rc != 0) {
        nodes_info->multinode_supported = 0;
        return -1;
    }
    nodes_info->multinode_supported = 1;
    nodes_info->complex_node_count = nodes_info->parsed_complex.complex_node_count;

    unsigned char standalone = 0, logical_id = 0, partition_id = 0;
    rc = get_local_node_info(dev.fd(), &standalone, &logical_id, &partition_id);
    say("get_local_node_info", rc);
    if (rc != 0) {
        nodes_info->multinode_supported = 0;
        return -1;
    }
    // Counted for the partition of the node behind the primary device. The cap limits only the
    // reported number; the matching below still runs over all nodes of the complex.
    int in_partition = num_nodes_in_partition(&nodes_info->parsed_complex, partition_id);
    nodes_info->partition_node_count =
        in_partition > max_partition_nodes ? max_partition_nodes : in_partition;

    char list[device_list_size] = {};
    int dev_count = 0;
    if (get_lan_over_usb_path(list, sizeof list, &dev_count) != 0)
        return -1;

    complex_data &cx = nodes_info->parsed_complex;
    // Cuts the list in place: for "/dev/ipmi0;/dev/ipmi1;" each ';' becomes a terminator and path
    // moves to the character after it, until it meets the final zero.
    for (char *path = list; *path != '\0';) {
        char *end = std::strchr(path, ';');
        if (end == nullptr)
            break;
        *end = '\0';
        // Opening closes the device held before, the primary one included, so one descriptor is
        // open at a time. A path that does not open ends the walk with success, and matches
        // already made are kept.
        if (!dev.open(path))
            return 0;
        if (get_local_node_info(dev.fd(), &standalone, &logical_id, &partition_id) != 0) {
            nodes_info->multinode_supported = 0;
            return -1;
        }
        for (int i = 0; i < cx.complex_node_count; ++i) {
            node_entry &e = cx.node_list[i];
            // Both ids must agree, as the descriptor can list nodes of several partitions.
            if (e.logical_id != logical_id || e.partition_id != partition_id)
                continue;
            // Paths come from a /dev listing of "/dev/ipmiN" names; the cap only
            // states the bound to the compiler.
            std::snprintf(e.dev_path, sizeof e.dev_path, "%.*s",
                          static_cast<int>(sizeof e.dev_path - 1), path);
            e.is_standalone = standalone;
            if (logical_id == 0)
                nodes_info->primary_index = i;
        }
        path = end + 1;
    }
    return 0;
}
