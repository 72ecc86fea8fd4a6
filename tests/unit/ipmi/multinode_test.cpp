// Multi-node discovery: the descriptor parser, the chunked read and the whole start-up walk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "fake_bmc.h"
#include "ipmi.h"
#include "multinode.h"
#include "sandbox_root.h"

namespace {

using bytes = std::vector<unsigned char>;
using fwtest::BmcReply;
using fwtest::BmcRequest;

// Builds descriptors out of tag, length and value entries and feeds them to the code under test at
// three levels. The parser tests pass the bytes in directly, the ChunkRead tests serve them in
// pieces from a fake device, and the Discovery tests let setup_multinode do the whole walk. A node
// package is itself an entry whose value holds further entries, and the length is a single byte,
// so a value can have at most 255 bytes. Read buffers and node lists end up owned by the test,
// which has to release them.
bytes tlv(unsigned char tag, bytes value)
{
    bytes out{tag, static_cast<unsigned char>(value.size())};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Without extra the value takes 50 bytes: 18 for the UUID, 4 for its checksum, 10 for the serial
// number and 3 for each of the six one-byte entries. With its own tag and length a package is 52
// bytes. The UUID runs from 0xA0 to 0xAF, so a shifted copy shows.
bytes node_pkg(unsigned char logical, unsigned char partition, bytes extra = {})
{
    bytes uuid(16);
    for (int i = 0; i < 16; ++i)
        uuid[i] = static_cast<unsigned char>(0xA0 + i);
    return tlv(NODE_TLV_PACKAGE,
               cat({tlv(NODE_UUID, uuid), tlv(NODE_UUID_CHECKSUM, {0x12, 0x34}),
                    tlv(NODE_SERIAL_NUMBER, {'S', 'E', 'R', 'I', 'A', 'L', '0', '0'}),
                    tlv(NODE_TYPE, {1}), tlv(NODE_POWER_STATE, {1}),
                    tlv(LOGICAL_NODE_ID, {logical}), tlv(PARTITION_ID, {partition}),
                    tlv(PARTITION_COUNT, {2}), tlv(PARTITION_FLAGS, {0x80}), extra}));
}

// 13 bytes in all. The node count has to come before the first node package, since the parser
// refuses the other order.
bytes header(unsigned char count)
{
    return cat({tlv(SIGNATURE, {'Z', 'Y', 'L', 'C'}), tlv(COMPLEX_ID, {0x00, 0x07}),
                tlv(COMPLEX_NODE_COUNT, {count})});
}

// The destructor releases the node list even when an ASSERT leaves the test early. cx starts
// zeroed, so if the parser never sets a list, free gets a null pointer, which it accepts.
struct Parsed {
    int rc;
    complex_data cx{};
    ~Parsed() { std::free(cx.node_list); }
};

void parse(bytes d, Parsed &p)
{
    p.rc =
        parse_complex_descriptor(d.empty() ? nullptr : d.data(), static_cast<int>(d.size()), &p.cx);
}

TEST(ComplexDescriptor, ParsesNodesAndPassesOverUnknownTags)
{
    // Tags to be passed over stand at both levels: 0x77 before the signature and 0x99 inside the
    // first package. The second package comes after all of them, so one wrongly skipped length
    // would spoil the values checked in n1.
    bytes d = cat({tlv(0x77, {1, 2, 3}), header(2), tlv(LINK_TLV_PACKAGE, {LINK_STATUS, 1, 1}),
                   node_pkg(0, 0, tlv(0x99, {9, 9})), node_pkg(1, 0)});
    Parsed p;
    parse(d, p);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(std::memcmp(p.cx.signature, "ZYLC", 4), 0);
    EXPECT_EQ(p.cx.complex_id[0], 0x00);
    EXPECT_EQ(p.cx.complex_id[1], 0x07);
    ASSERT_EQ(p.cx.complex_node_count, 2);
    const node_entry &n1 = p.cx.node_list[1];
    EXPECT_EQ(n1.uuid[15], 0xAF);
    EXPECT_EQ(n1.uuid_checksum[1], 0x34);
    EXPECT_EQ(std::memcmp(n1.serial, "SERIAL00", 8), 0);
    EXPECT_EQ(n1.type, 1);
    EXPECT_EQ(n1.logical_id, 1);
    EXPECT_EQ(n1.partition_count, 2);
    EXPECT_EQ(n1.partition_flags, 0x80);
    EXPECT_EQ(n1.dev_path[0], '\0');
    EXPECT_EQ(num_nodes_in_partition(&p.cx, 0), 2);
    EXPECT_EQ(num_nodes_in_partition(&p.cx, 1), 0);
}

TEST(ComplexDescriptor, RefusesMalformedDescriptors)
{
    bytes good = cat({header(1), node_pkg(0, 0)});
    bytes past_end = good;
    // The descriptor ends with the tag, length and value of PARTITION_FLAGS, so the second byte
    // from the end is that length. It goes from 1 to 0x7F while the length of the package around
    // it stays the same.
    past_end[past_end.size() - 2] = 0x7F; // the last node tag claims more than is there
    const struct {
        const char *what;
        bytes d;
    } cases[] = {
        {"signature of length 3", cat({tlv(SIGNATURE, {1, 2, 3}), header(1)})},
        {"node count 0", tlv(COMPLEX_NODE_COUNT, {0})},
        {"node count of length 2", tlv(COMPLEX_NODE_COUNT, {1, 1})},
        {"complex id of length 1", tlv(COMPLEX_ID, {1})},
        {"node package before the count", cat({node_pkg(0, 0), header(1)})},
        {"more packages than the count", cat({header(1), node_pkg(0, 0), node_pkg(1, 0)})},
        {"a second count", cat({header(1), tlv(COMPLEX_NODE_COUNT, {4})})},
        {"node tag of a wrong length",
         cat({header(1), tlv(NODE_TLV_PACKAGE, tlv(LOGICAL_NODE_ID, {0, 0}))})},
        {"top-level length past the end", cat({header(1), bytes{0x77, 10, 1}})},
        {"a lone tag byte at the end", cat({header(1), bytes{0x77}})},
        {"node tag running past its package", past_end},
        {"node package cut after a tag",
         cat({header(1), tlv(NODE_TLV_PACKAGE, {LOGICAL_NODE_ID})})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Parsed p;
        // An exact-size heap copy so that the sanitizer build sees any read past the data.
        std::vector<unsigned char> exact(c.d);
        exact.shrink_to_fit();
        parse(exact, p);
        EXPECT_EQ(p.rc, -1);
    }
    // The same bytes without the change parse well, so past_end is refused for its altered length
    // alone.
    Parsed ok;
    parse(good, ok);
    EXPECT_EQ(ok.rc, 0);
}

// A QBX serving a descriptor in chunks; `plan` gives each answer's completion code and size.
struct ChunkServer {
    bytes descriptor;
    std::vector<size_t> sizes;     // data bytes per chunk
    unsigned char max_count = 255; // larger counts get 0xC9
    std::vector<bytes> chunk_requests;

    fwtest::BmcHandler handler()
    {
        // The handler keeps a pointer to this server, so the server must outlive it; in return a
        // test can change max_count between requests.
        return [this](const BmcRequest &r) {
            // Recorded before the size check, so refused requests appear in the list too.
            chunk_requests.push_back(r.data);
            unsigned offset = r.data[0] | (r.data[1] << 8);
            if (r.data[2] > max_count)
                return std::vector<BmcReply>{fwtest::reply({0xC9})};
            size_t start = 0, i = 0;
            // Finds the chunk that begins at the requested offset: with sizes 250, 70, 10 and
            // offset 250 it stops at i = 1, start = 250. This works only while offsets fall on
            // chunk borders, so each size must fit the accepted count, and the sizes must add up
            // to the descriptor length.
            while (i < sizes.size() && start < offset)
                start += sizes[i++];
            size_t n = std::min<size_t>({sizes[i], r.data[2]});
            size_t next = start + n;
            bool last = next >= descriptor.size();
            // The next offset is sent high byte first, the reverse of the request. 0xCA announces
            // more data, while 0x00 ends the transfer.
            bytes ans{static_cast<unsigned char>(last ? 0x00 : 0xCA),
                      static_cast<unsigned char>(last ? 0 : next >> 8),
                      static_cast<unsigned char>(last ? 0 : next & 0xFF)};
            ans.insert(ans.end(), descriptor.begin() + start, descriptor.begin() + next);
            return std::vector<BmcReply>{fwtest::reply(ans)};
        };
    }
};

class ChunkRead : public ::testing::Test {
protected:
    int read(fwtest::BmcHandler h, bytes &out)
    {
        bmc.add_device(root.real("/dev/ipmi0"), std::move(h));
        int fd = connect_ipmi("/dev/ipmi0");
        // Start values that a correct call cannot leave in place: size must become 0 on failure,
        // and a success that did not set buf would hand free a bad pointer. The buffer belongs to
        // the caller only when rc is 0.
        unsigned char *buf = reinterpret_cast<unsigned char *>(0x1);
        int size = -5;
        int rc = read_complex_descriptor(fd, &buf, &size);
        disconnect_ipmi(fd);
        if (rc == 0) {
            out.assign(buf, buf + size);
            std::free(buf);
        } else {
            EXPECT_EQ(size, 0);
        }
        return rc;
    }
    // Declared before bmc, so it is destroyed after it, and the fake device never outlasts its
    // sandbox.
    fwtest::SandboxRoot root{fwtest::device_folder};
    fwtest::FakeBmc bmc;
};

TEST_F(ChunkRead, JoinsThreeChunksInOrder)
{
    ChunkServer s;
    // Multiplying by 7 repeats a value only after 256 bytes, so lost or swapped chunks show. A
    // length of 330 also forces an offset above 255: the last request is for 320, sent as 0x40,
    // 0x01.
    for (int i = 0; i < 330; ++i)
        s.descriptor.push_back(static_cast<unsigned char>(i * 7));
    s.sizes = {250, 70, 10};
    bytes got;
    ASSERT_EQ(read(s.handler(), got), 0);
    EXPECT_EQ(got, s.descriptor);
    ASSERT_EQ(s.chunk_requests.size(), 3u);
    EXPECT_EQ(s.chunk_requests[0], (bytes{0x00, 0x00, 0xFF}));
    EXPECT_EQ(s.chunk_requests[1], (bytes{250, 0x00, 0xFF})) << "offset low byte first";
    EXPECT_EQ(s.chunk_requests[2], (bytes{320 & 0xFF, 320 >> 8, 0xFF}));
}

TEST_F(ChunkRead, HalvesTheCountWhileItIsTooLarge)
{
    ChunkServer s;
    s.descriptor.assign(100, 0x33);
    s.sizes = {10, 30, 30, 30};
    bool first = true;
    auto inner = s.handler();
    // The first chunk comes at 255; afterwards the QBX accepts at most 31.
    auto h = [&](const BmcRequest &r) {
        auto out = inner(r);
        if (first) {
            first = false;
            // The limit drops only after the first answer, because a refusal of the very first
            // request leads to the fallback to 58 instead of halving.
            s.max_count = 31;
        }
        return out;
    };
    bytes got;
    ASSERT_EQ(read(h, got), 0);
    EXPECT_EQ(got, s.descriptor);
    std::vector<int> counts;
    for (auto &r : s.chunk_requests)
        counts.push_back(r[2]);
    // 255 brings the first 10 bytes; then 255, 127 and 63 are refused and 31 is accepted. The
    // count stays at 31 for the remaining three chunks of 30 bytes.
    EXPECT_EQ(counts, (std::vector<int>{255, 255, 127, 63, 31, 31, 31}));
}

TEST_F(ChunkRead, FallsBackTo58WhenTheFirstRequestIsRefused)
{
    ChunkServer s;
    s.descriptor.assign(60, 0x44);
    s.sizes = {58, 2};
    // The opening request for 255 is refused, and the reader repeats offset 0 with 58 instead of
    // trying 127. It then keeps 58 even for the last 2 bytes.
    s.max_count = 58;
    bytes got;
    ASSERT_EQ(read(s.handler(), got), 0);
    EXPECT_EQ(got, s.descriptor);
    ASSERT_EQ(s.chunk_requests.size(), 3u);
    EXPECT_EQ(s.chunk_requests[1], (bytes{0x00, 0x00, 58}));
    EXPECT_EQ(s.chunk_requests[2], (bytes{58, 0x00, 58}));
}

TEST_F(ChunkRead, FailsOnBadAnswers)
{
    int calls = 0;
    const struct {
        const char *what;
        fwtest::BmcHandler h;
    } cases[] = {
        {"more to follow at offset 0", fwtest::always({0xCA, 0x00, 0x00, 1, 2})},
        {"another completion code", fwtest::always({0xC1, 0x00, 0x10, 1})},
        {"an answer of two bytes", fwtest::always({0x00, 0x00})},
        {"no answer", fwtest::silent()},
        {"endless chunks",
         [&](const BmcRequest &) {
             // Each answer points to offset 16 again and claims more to follow, so only the
             // reader's own limit ends the loop.
             ++calls;
             return std::vector<BmcReply>{fwtest::reply({0xCA, 0x00, 0x10, 1, 2, 3})};
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bytes got;
        EXPECT_EQ(read(c.h, got), -1);
    }
    EXPECT_EQ(calls, 1024) << "chunk requests are bounded";
}

// A machine for the whole discovery: each device answers scalability, local node information
// and the descriptor.
struct Node {
    // Same order as the answer bytes: {0, 0, 1} means not standalone, logical node 0, partition 1.
    unsigned char standalone, logical, partition;
};

// Each device of a machine serves the same descriptor; what tells them apart is the local node
// answer from n. Everything is captured by value, so the handler may outlive its arguments. With
// the default scal the walk prints "setup_multinode return 1", with 0x80 it prints 0 and stops.
fwtest::BmcHandler machine_node(const bytes &descriptor, Node n, unsigned char scal = 0x20)
{
    return [=](const BmcRequest &r) {
        if (r.netfn == 0x3A && r.cmd == 0xC1)
            return std::vector<BmcReply>{fwtest::reply({0x00, scal, 0x01})};
        if (r.netfn == 0x30 && r.cmd == 0x72)
            return std::vector<BmcReply>{
                fwtest::reply({0x00, n.standalone, n.logical, n.partition})};
        if (r.netfn == 0x30 && r.cmd == 0x50) { // chunks of at most 200 bytes
            size_t offset = r.data[0] | (r.data[1] << 8);
            // A four-node descriptor has 13 + 4 * 52 = 221 bytes, so discovery has to join two
            // chunks, of 200 and 21 bytes.
            size_t next = std::min({descriptor.size(), offset + 200, offset + r.data[2]});
            bool last = next == descriptor.size();
            bytes ans{static_cast<unsigned char>(last ? 0x00 : 0xCA),
                      static_cast<unsigned char>(next >> 8), static_cast<unsigned char>(next)};
            ans.insert(ans.end(), descriptor.begin() + offset, descriptor.begin() + next);
            return std::vector<BmcReply>{fwtest::reply(ans)};
        }
        return std::vector<BmcReply>{fwtest::reply({0xC1})};
    };
}

class Discovery : public ::testing::Test {
protected:
    void add(const std::string &dev, fwtest::BmcHandler h)
    {
        // The file makes the name appear in a listing of /dev, while the fake answers for the same
        // path once it is opened.
        root.touch("/dev/" + dev);
        bmc.add_device(root.real("/dev/" + dev), std::move(h));
    }
    int run(multinode_info &info)
    {
        // The walk prints a line after each step, so the captured text tells a test how far it
        // got.
        testing::internal::CaptureStdout();
        int rc = setup_multinode(&info);
        out = testing::internal::GetCapturedStdout();
        return rc;
    }
    fwtest::SandboxRoot root{fwtest::device_folder};
    fwtest::FakeBmc bmc;
    std::string out;
};

TEST_F(Discovery, TiesEachDeviceToItsNodes)
{
    // Four nodes in two partitions of two; the host sits in partition 1 with nodes 0 and 1.
    bytes d = cat({header(4), node_pkg(0, 0), node_pkg(1, 0), node_pkg(0, 1), node_pkg(1, 1)});
    add("ipmi0", machine_node(d, {0, 0, 1}));
    add("ipmi1", machine_node(d, {1, 1, 1}));
    // No handler stands behind this name; it must neither be tied to a node nor stop the walk.
    root.touch("/dev/null_not_a_bmc");
    multinode_info info{};
    ASSERT_EQ(run(info), 0);
    EXPECT_EQ(out, "setup_multinode return 1\nread_complex_descriptor return 0\n"
                   "parse_complex_descriptor return 0\nget_local_node_info return 0\n");
    EXPECT_EQ(info.multinode_supported, 1);
    EXPECT_EQ(info.complex_node_count, 4);
    EXPECT_EQ(info.partition_node_count, 2);
    // The list keeps the order of the packages, and index 2 is logical node 0 of partition 1, just
    // what ipmi0 reports about itself. Both numbers have to match: index 0 is also logical node 0,
    // but in partition 0, and its path stays empty.
    EXPECT_EQ(info.primary_index, 2);
    node_entry *n = info.parsed_complex.node_list;
    EXPECT_STREQ(n[0].dev_path, "");
    EXPECT_STREQ(n[2].dev_path, "/dev/ipmi0");
    EXPECT_STREQ(n[3].dev_path, "/dev/ipmi1");
    EXPECT_EQ(n[3].is_standalone, 1);
    EXPECT_EQ(bmc.open_fds(), 0) << "every device is closed again";
    clean_parsed_complex(&info);
    EXPECT_EQ(info.parsed_complex.node_list, nullptr);
    // A second call must be harmless, which rests on the first one having set the list pointer to
    // null.
    clean_parsed_complex(&info);
}

TEST_F(Discovery, CutsALargePartitionToFourNodes)
{
    bytes d = header(6);
    for (unsigned char i = 0; i < 6; ++i)
        d = cat({d, node_pkg(i, 3)});
    add("ipmi0", machine_node(d, {0, 0, 3}));
    multinode_info info{};
    ASSERT_EQ(run(info), 0);
    EXPECT_EQ(info.complex_node_count, 6);
    // All six packages lie in partition 3 and each states a partition count of 2, so the 4 comes
    // from counting the nodes and stopping there. The count for the complex stays at 6.
    EXPECT_EQ(info.partition_node_count, 4);
    clean_parsed_complex(&info);
}

TEST_F(Discovery, ReportsFailuresAsMinusOne)
{
    multinode_info info{};
    EXPECT_EQ(run(info), -1) << "no /dev/ipmi0";
    EXPECT_EQ(out, "");

    add("ipmi0", machine_node(header(1), {1, 0, 0}, 0x80));
    info = {};
    EXPECT_EQ(run(info), -1);
    EXPECT_EQ(out, "setup_multinode return 0\n");
    EXPECT_EQ(info.multinode_supported, 0);

    // This fake takes over the path from the fixture's one: the "return 1" expected below can come
    // only from its handler, as the earlier one leads to 0.
    fwtest::FakeBmc bad;
    bad.add_device(root.real("/dev/ipmi0"),
                   machine_node(cat({tlv(SIGNATURE, {1, 2, 3})}), {1, 0, 0}));
    info = {};
    // Set beforehand so that the 0 checked below shows the failed start-up clearing the field,
    // although the scalability step had succeeded.
    info.multinode_supported = 1;
    EXPECT_EQ(run(info), -1);
    EXPECT_EQ(out, "setup_multinode return 1\nread_complex_descriptor return 0\n"
                   "parse_complex_descriptor return -1\n");
    EXPECT_EQ(info.multinode_supported, 0);
    EXPECT_EQ(bad.open_fds(), 0);
    // Cleaning up must also work after a failed start-up.
    clean_parsed_complex(&info);
}

TEST(DeviceList, ListsIpmiNodesAndRefusesWhatDoesNotFit)
{
    fwtest::SandboxRoot root{fwtest::device_folder};
    root.touch("/dev/ipmi0");
    root.touch("/dev/ipmi1");
    root.touch("/dev/tty0");
    char list[64] = {};
    int count = -1;
    ASSERT_EQ(get_lan_over_usb_path(list, sizeof list, &count), 0);
    EXPECT_EQ(count, 2);
    std::string s = list;
    // The order of a directory listing is not fixed, so either order is accepted. The entries are
    // logical paths, without the sandbox prefix.
    EXPECT_TRUE(s == "/dev/ipmi0;/dev/ipmi1;" || s == "/dev/ipmi1;/dev/ipmi0;") << s;

    // Each entry takes 11 characters with its semicolon, so 15 bytes hold one entry and its
    // terminator but not two. The call must fail and still leave a terminated string.
    char small[15] = {};
    EXPECT_EQ(get_lan_over_usb_path(small, sizeof small, &count), -1);
    EXPECT_EQ(std::strlen(small) < sizeof small, true);
}

} // namespace
