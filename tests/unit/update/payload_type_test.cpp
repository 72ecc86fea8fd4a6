// Reading the firmware type out of payload files.
#include <gtest/gtest.h>

#include "sandbox_root.h"

#include <cstring>
#include <random>
#include <vector>

#include "update/payload_type.h"

namespace {

// The cases below show its effect: once this text occurs in the XML, a type element standing
// before it no longer counts and only one after it is read.
const std::string marker = "ZYLVantorglideFWUpdFmt";

// The two tags take 15 + 16 = 31 bytes, so a two-letter type such as "ab" makes the 33-byte
// element that one case below is named after.
std::string element(const std::string &text)
{
    return "<firmware_type>" + text + "</firmware_type>";
}

// A payload: some binary-ish lead, the XML start tag, then the XML text.
std::string payload(const std::string &xml, const std::string &lead = "\x7f"
                                                                      "ELF....")
{
    // The rest of the declaration, 34 bytes with its newline, comes after "<?xml" and so counts as
    // part of the XML text. The default lead is split after \x7f because the hex escape would
    // otherwise take in the E that follows.
    return lead + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + xml;
}

// For a refused payload `type` is empty, which makes the test demand an untouched output buffer as
// well as the code in `rc`.
struct TypeCase {
    const char *name;
    std::string content;
    int rc;
    std::string type;
};

// googletest finds this overload through the argument's type; without it a failing case would be
// shown as raw bytes.
void PrintTo(const TypeCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each case under a fresh sandbox root.
class PayloadRoot : public ::testing::Test {
protected:
    std::string put(const std::string &logical, const std::string &data)
    {
        return root.write(logical, data);
    }
    // googletest builds a new fixture object for each test, so no payload file is carried over
    // from one parameter case to the next.
    fwtest::SandboxRoot root;
};

class PayloadType : public PayloadRoot, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(PayloadType, Reads)
{
    const TypeCase &c = GetParam();
    std::string path = put("/var/tmp/payload.bin", c.content);
    // The zero fill is what the tail check compares against. At 256 bytes the buffer is twice the
    // 128 that the longest accepted type needs with its terminator, so an overrun lands in bytes
    // the loop looks at.
    char fw_type[256] = {0};
    EXPECT_EQ(get_fw_type(path.data(), fw_type), c.rc);
    EXPECT_EQ(std::string(fw_type), c.type);
    // Nothing is written past the value and its terminator.
    for (size_t i = c.type.size() + 1; i < sizeof fw_type; ++i)
        ASSERT_EQ(fw_type[i], 0) << i;
}

const std::string filler(200, 'a');

// The lambda turns `name` into part of the test name, so names must be unique and hold only
// letters, digits and underscores. The last case puts its element 34 + 8200 = 8234 bytes behind
// "<?xml", past the 8191 bytes that are read.
INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadType,
    ::testing::Values(
        TypeCase{"plain", payload("<payload>" + element("qbx2") + "</payload>"), 0, "qbx2"},
        TypeCase{"blanks_around", payload("<payload>" + element("  bios ") + "</payload>"), 0,
                 "bios"},
        TypeCase{"single_char", payload("<payload>" + element("x") + "</payload>"), -3, ""},
        TypeCase{"empty", payload("<payload>" + element("") + "</payload>"), -3, ""},
        TypeCase{"only_blanks", payload("<payload>" + element("    ") + "</payload>"), -3, ""},
        TypeCase{"unclosed", payload("<payload><firmware_type>qbx2</payload>" + filler), -3, ""},
        TypeCase{"no_element", payload("<payload><type>qbx2</type></payload>" + filler), -3, ""},
        TypeCase{"no_start_tag", "<payload>" + element("qbx2") + "</payload>" + filler, -3, ""},
        // The second '<' only resets the match: this start tag is not seen.
        TypeCase{"doubled_lt", "<<?xml>" + element("qbx2") + filler, -3, ""},
        TypeCase{"tag_then_element_33_bytes", "<?xml" + element("ab"), 0, "ab"},
        TypeCase{"marker_skips_earlier_element",
                 payload(element("bios") + "<hdr>" + marker + "</hdr>" + element("qbx2")), 0,
                 "qbx2"},
        TypeCase{"element_only_before_marker",
                 payload(element("bios") + "<hdr>" + marker + "</hdr>" + filler), -3, ""},
        TypeCase{"type_127", payload(element(std::string(127, 't')) + filler), 0,
                 std::string(127, 't')},
        TypeCase{"type_128_refused", payload(element(std::string(128, 't')) + filler), -3, ""},
        TypeCase{"element_beyond_window", payload(std::string(8200, 'p') + element("qbx2")), -3,
                 ""}),
    [](const auto &info) { return std::string(info.param.name); });

class PayloadScan : public PayloadRoot {};

// An absent file and a file without a usable type both give -3, so the code alone does not tell
// them apart.
TEST_F(PayloadScan, MissingFileGivesTypeError)
{
    char fw_type[256] = {0};
    char path[] = "/var/tmp/absent.bin";
    EXPECT_EQ(get_fw_type(path, fw_type), -3);
}

// The start tag must be complete within the first 400001 bytes.
TEST_F(PayloadScan, StartTagScanLimit)
{
    // `start_byte` counts from 1 and is the place of the '<'. The tag is five bytes long, so
    // 399997 ends it at byte 400001, just inside the limit, and 399998 ends it one byte too late.
    for (auto [start_byte, found] : {std::pair{399997L, true}, std::pair{399998L, false}}) {
        std::string content(static_cast<size_t>(start_byte - 1), 'z');
        content += "<?xml" + element("qbx2") + filler;
        std::string path = put("/var/tmp/big.bin", content);
        char fw_type[256] = {0};
        EXPECT_EQ(get_fw_type(path.data(), fw_type), found ? 0 : -3) << start_byte;
    }
}

TEST_F(PayloadScan, WindowSizeAndMarkerOffset)
{
    // The text is 100 + 22 + 10000 bytes, more than one window, and the marker's offset is counted
    // from the first byte after "<?xml", not from the start of the file.
    std::string xml = std::string(100, ' ') + marker + std::string(10000, 'q');
    std::string path = put("/var/tmp/p.bin", "lead<?xml" + xml);
    std::vector<char> buf(8192, 0);
    int offset = -1;
    EXPECT_EQ(getXMLData(buf.data(), path.data(), &offset), 8191);
    EXPECT_EQ(offset, 100);
    EXPECT_EQ(buf[8191], 0);
    EXPECT_EQ(std::string(buf.data(), 8191), xml.substr(0, 8191));

    // Without the marker the offset is left alone.
    path = put("/var/tmp/q.bin", "<?xml" + std::string(50, 'q'));
    // Both the buffer and the offset are reset, since the 100 from the first call would otherwise
    // still be there and the unchanged -1 could not be checked.
    std::fill(buf.begin(), buf.end(), 0);
    offset = -1;
    EXPECT_EQ(getXMLData(buf.data(), path.data(), &offset), 50);
    EXPECT_EQ(offset, -1);
}

// True when `type`, then blanks only, then the closing tag occur in `content`.
bool closed_value_in(const std::string &content, const std::string &type)
{
    // One occurrence without a closing tag proves nothing, so the search goes on one byte further
    // and finds overlapping ones too. In "qbx2 x qbx2  </firmware_type>" the first is rejected at
    // the x and the second is accepted after its two blanks.
    for (size_t pos = content.find(type); pos != std::string::npos;
         pos = content.find(type, pos + 1)) {
        size_t end = pos + type.size();
        while (end < content.size() && content[end] == ' ')
            ++end;
        // 16 is the length of the closing tag. `end` is at most the size, so compare does not
        // throw, and a shorter rest simply compares unequal.
        if (content.compare(end, 16, "</firmware_type>") == 0)
            return true;
    }
    return false;
}

// Random payloads built from the pieces the reader looks for: whatever it answers must be
// a value it really found, bounded and trimmed, and ASan watches every read.
TEST_F(PayloadScan, RandomPayloadsReplay)
{
    // Some pieces are near misses: a cut start tag, a lone '<', and a run of 130 letters that is
    // over the 127 limit. The NUL needs the count constructor, as a "\0" literal would become an
    // empty string.
    const std::vector<std::string> pieces = {"<?xml",
                                             "<firmware_type>",
                                             "</firmware_type>",
                                             marker,
                                             " ",
                                             "  ",
                                             "qbx2",
                                             "bios",
                                             "<",
                                             "?",
                                             std::string(1, '\0'),
                                             "x",
                                             std::string(130, 'L'),
                                             "\n",
                                             "<?xm"};
    // The fixed seed and plain remainders give the same payloads on each run, so a reported round
    // number can be replayed.
    std::mt19937 gen(20261222);
    int found = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string content;
        // Between 0 and 23 pieces are joined, so the empty file is among the inputs.
        int n = static_cast<int>(gen() % 24);
        for (int i = 0; i < n; ++i) {
            if (gen() % 5 == 0)
                content.push_back(static_cast<char>(gen() & 0xFF));
            else
                content += pieces[gen() % pieces.size()];
        }
        std::string path = put("/var/tmp/fuzz.bin", content);
        char fw_type[256];
        // Clearing the buffer lets a refusal be checked for having written nothing at its start.
        memset(fw_type, 0, sizeof fw_type);
        int rc = get_fw_type(path.data(), fw_type);
        ASSERT_TRUE(rc == 0 || rc == -3) << round;
        if (rc != 0) {
            ASSERT_EQ(fw_type[0], 0) << round;
            continue;
        }
        ++found;
        std::string type(fw_type);
        ASSERT_GE(type.size(), 2u) << round;
        ASSERT_LE(type.size(), 127u) << round;
        ASSERT_NE(type.front(), ' ') << round;
        ASSERT_NE(type.back(), ' ') << round;
        ASSERT_TRUE(closed_value_in(content, type)) << round;
    }
    // Without this count, a reader that refused every payload would pass the loop.
    EXPECT_GT(found, 20) << "the generator must reach the success path too";
}

} // namespace
