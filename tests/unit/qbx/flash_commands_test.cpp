// The flash-manager requests byte by byte, the decoding of their answers and the rules that
// all operations share.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "fake_bmc.h"
#include "qbx/flash_wire.h"
#include "qbx/qbx_flash.h"
#include "sandbox_root.h"

namespace {

using bytes = std::vector<unsigned char>;
using fwtest::BmcReply;
using fwtest::BmcRequest;

// Four different bytes, so that a handle written or read in the wrong byte order cannot pass.
constexpr unsigned int H = 0x1A2B3C4D;

// A string item is one header byte, 0x80 with the length in the low seven bits, then the
// characters without a terminator. "qbx2" becomes 0x84 and four bytes. The text must be shorter
// than 128 characters, or the length would run into the top bit.
bytes str_item(const std::string &s)
{
    bytes b{static_cast<unsigned char>(0x80 | s.size())};
    for (char c : s)
        b.push_back(static_cast<unsigned char>(c));
    return b;
}

// A 32-bit item: 0x44, then the value with the most significant byte first, so H gives 44 1A 2B 3C
// 4D. It is also used for other numbers, such as the upload size.
bytes handle_item(unsigned int h = H)
{
    return {0x44, static_cast<unsigned char>(h >> 24), static_cast<unsigned char>(h >> 16),
            static_cast<unsigned char>(h >> 8), static_cast<unsigned char>(h)};
}

// A request is a four-byte header (opcode, two zero bytes, length of the items) followed by the
// items. The length is one byte and does not count the header: closing H gives 04 00 00 05 and the
// five-byte handle item.
bytes msg(unsigned char opcode, std::initializer_list<bytes> items)
{
    bytes body;
    for (const bytes &i : items)
        body.insert(body.end(), i.begin(), i.end());
    bytes m{opcode, 0x00, 0x00, static_cast<unsigned char>(body.size())};
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// An accepted answer carrying items.
bytes accepted(unsigned char opcode, bytes items = {})
{
    // Completion code 0, the opcode echoed, flags with bit 0 set for accepted, a zero byte, then
    // the length of the items. Decoders find the first item header at index 5.
    bytes a{0x00, opcode, 0x01, 0x00, static_cast<unsigned char>(items.size())};
    a.insert(a.end(), items.begin(), items.end());
    return a;
}

// The builders return the length of the item, which the caller needs to place the next one.
// Filling the buffer with 0xEE first shows exactly which bytes they write.
TEST(PayloadBuilders, WriteTheItemEncodings)
{
    unsigned char buf[32];
    std::memset(buf, 0xEE, sizeof buf);
    unsigned int v = 0x80;
    ASSERT_EQ(build_dword_payload(buf, &v, 1), 5);
    EXPECT_EQ(bytes(buf, buf + 5), (bytes{0x44, 0x00, 0x00, 0x00, 0x80}));

    std::memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(build_string_payload(buf, "VAVADU"), 7);
    // Eight bytes are compared although the item is seven long: a terminator is written behind it
    // and not counted. The buffer therefore needs room for one byte more than the returned length.
    EXPECT_EQ(bytes(buf, buf + 8), (bytes{0x86, 'V', 'A', 'V', 'A', 'D', 'U', 0x00}));

    unsigned char two[] = {0xAB, 0xCD};
    ASSERT_EQ(build_byte_payload(buf, two, 2), 3);
    EXPECT_EQ(bytes(buf, buf + 3), (bytes{0x12, 0xAB, 0xCD}));
}

class Flash : public ::testing::Test {
protected:
    void SetUp() override
    {
        bmc.add_device(root.real("/dev/ipmi0"), [this](const BmcRequest &r) {
            return std::vector<BmcReply>{fwtest::reply(answer(r))};
        });
        // ASSERT, because without an open descriptor the operations of the test would all fail for
        // the wrong reason.
        ASSERT_EQ(connect_kcs("/dev/ipmi0"), 0);
    }
    void TearDown() override { disconnect_kcs(); }

    // The request data of the only request sent, checking the framing.
    bytes only_request()
    {
        // EXPECT does not stop the test, so the empty case is handled below before the first
        // element is read.
        EXPECT_EQ(bmc.requests.size(), 1u);
        if (bmc.requests.empty())
            return {};
        EXPECT_EQ(bmc.requests[0].netfn, 0x3A);
        EXPECT_EQ(bmc.requests[0].cmd, 0xF0);
        return bmc.requests[0].data;
    }

    // The device path comes from root, so root is declared first and outlives bmc.
    fwtest::SandboxRoot root{fwtest::device_folder};
    fwtest::FakeBmc bmc;
    // Accepts whatever is asked and echoes the opcode, which is the first data byte. Requests
    // without data get 0 in its place.
    std::function<bytes(const BmcRequest &)> answer = [](const BmcRequest &r) {
        return accepted(r.data.empty() ? 0 : r.data[0]);
    };
};

// Compares complete requests, so a change in item order, a length or an opcode shows up. The
// create and information rows are spelled out byte by byte, which keeps the table from depending
// on the helpers alone. In the information row the length 0x13 is 19: 5 for the handle, 12 for
// "reset_delay" with its header, and 2 for the last item.
TEST_F(Flash, EveryOperationSendsItsExactRequest)
{
    char info[272] = {};
    flash_state st{};
    int secure = -1;
    qbx_flash_mgr_api_version ver{};
    // Creating needs an empty handle and destroying a held one, and both change the variable, so
    // each has its own.
    unsigned int fresh = QBX_FLASH_NO_HANDLE;
    unsigned int held = H;
    const struct {
        const char *what;
        std::function<int()> call;
        bytes expected;
    } cases[] = {
        {"create",
         [&] { return create_ipmi_transaction(&fresh); },
         {0x01, 0x00, 0x00, 0x07, 0x86, 'V', 'A', 'V', 'A', 'D', 'U'}},
        {"open", [&] { return open_ipmi_transaction(H, "qbx2", 0); },
         msg(3, {handle_item(), str_item("qbx2")})},
        {"open for SFTP", [&] { return open_ipmi_transaction(H, "qbx2", 1); },
         msg(3, {handle_item(), str_item("qbx2"), handle_item(0x80)})},
        {"attribute", [&] { return set_update_operations(H, "backup"); },
         msg(20, {handle_item(), str_item("update_operation"), str_item("backup")})},
        {"status", [&] { return get_flash_status(H, &st); }, msg(9, {handle_item()})},
        {"information",
         [&] { return get_flash_information(1, "reset_delay", info); },
         {0x0A, 0x00, 0x00, 0x13, 0x44, 0x00, 0x00, 0x00, 0x01, 0x8B, 'r', 'e',
          's',  'e',  't',  '_',  'd',  'e',  'l',  'a',  'y',  0x11, 0x00}},
        {"upload begin", [&] { return upload_firmware_begin(H, 0x01020304); },
         msg(23, {handle_item(), handle_item(0x01020304)})},
        {"upload end", [&] { return upload_firmware_end(H); }, msg(24, {handle_item()})},
        {"cancel", [&] { return cancel_ipmi_transaction(H); }, msg(14, {handle_item()})},
        {"close", [&] { return close_ipmi_transaction(H); }, msg(4, {handle_item()})},
        {"destroy", [&] { return destroy_ipmi_transaction(&held); }, msg(2, {handle_item()})},
        {"activate", [&] { return activate_ipmi_transaction(H); }, msg(17, {handle_item()})},
        {"api version", [&] { return get_api_ver(&ver); }, {0x00, 0x00, 0x00, 0x00}},
        {"secure mode", [&] { return get_secure_mode(&secure); },
         msg(22, {str_item("secure_mode")})},
    };
    // Answers carry enough items for every decoder.
    answer = [](const BmcRequest &r) {
        // One item serves the different decoders: four bytes are enough for a handle, for the four
        // status fields and for the two version numbers, and 0x84 also reads as a string of four
        // characters for the secure mode.
        return accepted(r.data[0], {0x84, 0x1A, 0x2B, 0x3C, 0x4D});
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // only_request expects exactly one request, so those of the earlier rows must go.
        bmc.requests.clear();
        EXPECT_EQ(c.call(), qbx_flash_ok);
        EXPECT_EQ(only_request(), c.expected);
    }
}

// The handle is checked before anything is sent. Creating has the opposite rule: it refuses a
// variable that already holds a handle and leaves it as it was, so an open transaction is not lost
// by overwriting it.
TEST_F(Flash, OperationsOnNoHandleSendNothing)
{
    char info[272] = {};
    flash_state st{};
    unsigned int none = QBX_FLASH_NO_HANDLE;
    unsigned int held = H;
    const std::function<int()> calls[] = {
        [&] { return open_ipmi_transaction(none, "qbx2", 0); },
        [&] { return set_update_operations(none, "primary"); },
        [&] { return get_flash_status(none, &st); },
        [&] { return get_flash_information(none, "reset_delay", info); },
        [&] { return upload_firmware_begin(none, 10); },
        [&] { return upload_firmware_end(none); },
        [&] { return cancel_ipmi_transaction(none); },
        [&] { return close_ipmi_transaction(none); },
        [&] { return activate_ipmi_transaction(none); },
        [&] { return destroy_ipmi_transaction(&none); },
        [&] { return create_ipmi_transaction(&held); }, // already holds one
    };
    for (const auto &call : calls)
        EXPECT_EQ(call(), qbx_flash_ipmi_error);
    EXPECT_TRUE(bmc.requests.empty());
    EXPECT_EQ(held, H);
}

// Three kinds of bad answer are told apart. A non-zero completion code still returns qbx_flash_ok
// and leaves the outputs alone, so a caller cannot take ok as proof that a value was filled in. A
// refused answer and one that is too short or absent return qbx_flash_ipmi_error, again with the
// outputs unchanged.
TEST_F(Flash, AppliesTheCommonRulesToAnswers)
{
    flash_state st{};
    // Known values, so that a decoder writing to st after a bad answer is noticed.
    st.status = ready;
    st.progress = 7;
    unsigned int handle = QBX_FLASH_NO_HANDLE;
    unsigned int held = H;
    char info[272] = {};

    // A non-zero completion code: result 0, nothing taken.
    answer = [](const BmcRequest &) {
        // Apart from the first byte this looks like an accepted status answer full of 0xFF, so
        // taking any of it would change st.
        return bytes{0xC1, 0x09, 0x01, 0x00, 0x04, 0x14, 0xFF, 0xFF, 0xFF, 0xFF};
    };
    EXPECT_EQ(get_flash_status(H, &st), qbx_flash_ok);
    EXPECT_EQ(st.status, ready);
    EXPECT_EQ(st.progress, 7);
    EXPECT_EQ(create_ipmi_transaction(&handle), qbx_flash_ok);
    EXPECT_EQ(handle, QBX_FLASH_NO_HANDLE);
    EXPECT_EQ(destroy_ipmi_transaction(&held), qbx_flash_ok);
    // The handle is given up only after an accepted answer; here destroy returned ok and the
    // caller still holds H.
    EXPECT_EQ(held, H);
    EXPECT_EQ(get_flash_information(H, "update_filename", info), qbx_flash_ok);
    EXPECT_EQ(info[0], '\0');

    // Flags bit 0 clear: refused.
    answer = [](const BmcRequest &r) { return bytes{0x00, r.data[0], 0xFE, 0x0E, 0x00}; };
    EXPECT_EQ(get_flash_status(H, &st), qbx_flash_ipmi_error);
    EXPECT_EQ(open_ipmi_transaction(H, "bios", 0), qbx_flash_ipmi_error);
    EXPECT_EQ(upload_firmware_end(H), qbx_flash_ipmi_error);
    EXPECT_EQ(destroy_ipmi_transaction(&held), qbx_flash_ipmi_error);
    EXPECT_EQ(held, H) << "a refused destroy keeps the handle";
    EXPECT_EQ(create_ipmi_transaction(&handle), qbx_flash_ipmi_error);
    EXPECT_EQ(handle, QBX_FLASH_NO_HANDLE);
    EXPECT_NE(root.log().find(" ERROR Fwupdate : create_ipmi_transaction failed\n"),
              std::string::npos);

    // An accepted answer too short to hold what the operation reads.
    answer = [](const BmcRequest &r) {
        return bytes{0x00, r.data[0], 0x01, 0x00, 0x02, 0x14, 0x40};
    };
    EXPECT_EQ(get_flash_status(H, &st), qbx_flash_ipmi_error);
    EXPECT_EQ(st.status, ready);
    EXPECT_EQ(create_ipmi_transaction(&handle), qbx_flash_ipmi_error);

    // No answer at all.
    answer = nullptr;
    // A second controller is needed because the first one calls the now empty answer function,
    // which would throw instead of staying silent.
    fwtest::FakeBmc quiet;
    quiet.add_device(root.real("/dev/ipmi1"), fwtest::silent());
    // All operations share one descriptor, so changing the device means closing it and connecting
    // again.
    disconnect_kcs();
    ASSERT_EQ(connect_kcs("/dev/ipmi1"), 0);
    EXPECT_EQ(get_flash_status(H, &st), qbx_flash_ipmi_error);
    EXPECT_EQ(close_ipmi_transaction(H), qbx_flash_ipmi_error);
}

// Each answer uses different values in neighbouring fields, so swapped fields are noticed.
TEST_F(Flash, DecodesTheAnswers)
{
    unsigned int handle = QBX_FLASH_NO_HANDLE;
    answer = [](const BmcRequest &) { return accepted(1, {0x44, 0x1A, 0x2B, 0x3C, 0x4D}); };
    ASSERT_EQ(create_ipmi_transaction(&handle), qbx_flash_ok);
    EXPECT_EQ(handle, 0x1A2B3C4Du) << "most significant byte first";

    answer = [](const BmcRequest &) { return accepted(2); };
    ASSERT_EQ(destroy_ipmi_transaction(&handle), qbx_flash_ok);
    EXPECT_EQ(handle, QBX_FLASH_NO_HANDLE);

    flash_state st{};
    // After the item header come status, last error, progress and previous state, one byte each.
    // The 0xFF must come out as 255 and not as -1, and 0x32 gives a progress of 50.
    answer = [](const BmcRequest &) { return accepted(9, {0x14, 0xFF, 0x0C, 0x32, 0x71}); };
    ASSERT_EQ(get_flash_status(H, &st), qbx_flash_ok);
    EXPECT_EQ(st.status, dead);
    EXPECT_EQ(static_cast<int>(st.status), 255);
    EXPECT_EQ(st.last_error, transfer_error);
    EXPECT_EQ(st.progress, 0x32);
    EXPECT_EQ(st.previous_state, uploading);

    qbx_flash_mgr_api_version ver{};
    answer = [](const BmcRequest &) { return accepted(0, {0x12, 0x03, 0x07}); };
    ASSERT_EQ(get_api_ver(&ver), qbx_flash_ok);
    EXPECT_EQ(ver.major, 3);
    EXPECT_EQ(ver.minor, 7);
}

// The copy is limited by both the length in the item header and the bytes that really arrived, and
// no terminator is added. Callers must clear the buffer beforehand if they want to read it as a
// string.
TEST_F(Flash, CopiesInformationWithoutTerminatorAndWithinTheAnswer)
{
    char info[272];
    std::memset(info, 'X', sizeof info);
    answer = [](const BmcRequest &) { return accepted(10, str_item("45")); };
    ASSERT_EQ(get_flash_information(H, "reset_delay", info), qbx_flash_ok);
    // The third byte still holds the filler, which proves that nothing was written behind the two
    // characters.
    EXPECT_EQ(std::string(info, 3), "45X");

    // A header claiming 127 characters in an answer holding 5: only those are copied.
    std::memset(info, 0, sizeof info);
    answer = [](const BmcRequest &) { return accepted(10, {0xFF, 'a', 'b', 'c', 'd', 'e'}); };
    ASSERT_EQ(get_flash_information(H, "update_filename", info), qbx_flash_ok);
    EXPECT_STREQ(info, "abcde");

    // An accepted answer without any item: nothing to copy.
    std::memset(info, 0, sizeof info);
    answer = [](const BmcRequest &) { return bytes{0x00, 10, 0x01, 0x00, 0x00}; };
    ASSERT_EQ(get_flash_information(H, "update_filename", info), qbx_flash_ok);
    EXPECT_STREQ(info, "");

    // Credentials are copied, never logged.
    answer = [](const BmcRequest &) { return accepted(10, str_item("fwuser:s3cret:21")); };
    ASSERT_EQ(get_flash_information(H, "upload_creds", info), qbx_flash_ok);
    EXPECT_EQ(root.log().find("s3cret"), std::string::npos);
}

// Looks for "yes" anywhere in the text, so "mode: Yes" counts. The search runs on a copy cut to 19
// characters and a terminator, so a "yes" beyond that is not seen and gives 0, as in the last row.
TEST_F(Flash, SecureModeLooksForYesInAnyCase)
{
    const struct {
        std::string text;
        int mode;
    } cases[] = {{"YES", 1},
                 {"yes", 1},
                 {"mode: Yes", 1},
                 {"no", 0},
                 {"ye", 0},
                 {"", 0},
                 {"this answer is much longer than twenty yes", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        answer = [&](const BmcRequest &) { return accepted(22, str_item(c.text)); };
        int mode = -1;
        ASSERT_EQ(get_secure_mode(&mode), qbx_flash_ok);
        EXPECT_EQ(mode, c.mode);
    }
    EXPECT_NE(root.log().find(" DEBUG Fwupdate : qbx_flash secure mode YES\n"), std::string::npos);
    EXPECT_NE(root.log().find("secure mode this answer is much\n"), std::string::npos)
        << "a long answer is cut to the 20-byte buffer";

    // Flags are 0, so the answer is refused: the error is logged and mode keeps its 5.
    answer = [](const BmcRequest &) { return bytes{0x00, 22, 0x00, 0x00, 0x00}; };
    int mode = 5;
    EXPECT_EQ(get_secure_mode(&mode), qbx_flash_ipmi_error);
    EXPECT_EQ(mode, 5);
    EXPECT_NE(root.log().find(" ERROR Fwupdate : qbx_flash qbx_flash_ipmi_error\n"),
              std::string::npos);
}

// The byte after the completion code gives type 1 when it is 0x80 and the last byte is 0. A last
// byte of 1 gives type 2 whatever stands before it, and two zero bytes give 0. An error code or a
// missing last byte returns -1 and leaves the type at 42.
TEST_F(Flash, ControllerType)
{
    const struct {
        bytes ans;
        int rc, type;
    } cases[] = {
        {{0x00, 0x80, 0x00}, 0, 1}, {{0x00, 0x80, 0x01}, 0, 2},   {{0x00, 0x00, 0x01}, 0, 2},
        {{0x00, 0x00, 0x00}, 0, 0}, {{0xC1, 0x80, 0x00}, -1, 42}, {{0x00, 0x80}, -1, 42},
    };
    for (const auto &c : cases) {
        answer = [&](const BmcRequest &) { return c.ans; };
        bmc.requests.clear();
        int type = 42;
        EXPECT_EQ(get_bmc_type(&type), c.rc);
        EXPECT_EQ(type, c.type);
        ASSERT_EQ(bmc.requests.size(), 1u);
        EXPECT_EQ(bmc.requests[0].netfn, 0x3A);
        EXPECT_EQ(bmc.requests[0].cmd, 0xC1);
        // This request goes out without the four-byte flash header, under its own command number.
        EXPECT_TRUE(bmc.requests[0].data.empty());
    }
    EXPECT_NE(root.log().find(" DEBUG Fwupdate : get bmc ok  !!! \n"), std::string::npos);
}

TEST_F(Flash, RefusesRequestsThatDoNotFitBeforeSending)
{
    // Handle item (5) + string item (1 + n) + header (4) must stay within 128 bytes.
    std::string fits(118, 't');
    // One character more makes 5 + 120 + 4 = 129 bytes, just over the limit.
    std::string too_long(119, 't');
    EXPECT_EQ(open_ipmi_transaction(H, fits.c_str(), 0), qbx_flash_ok);
    ASSERT_EQ(bmc.requests.size(), 1u);
    EXPECT_EQ(bmc.requests[0].data.size(), 128u);
    // The length byte leaves out the header: 128 - 4 = 124.
    EXPECT_EQ(bmc.requests[0].data[3], 124);

    bmc.requests.clear();
    // 128 no longer fits in the seven length bits of a string item, so such a name must be refused
    // before it is encoded.
    std::string huge(128, 't');
    EXPECT_EQ(open_ipmi_transaction(H, too_long.c_str(), 0), qbx_flash_fail);
    // The flag is another five-byte item, which brings the request that just fitted to 133 bytes.
    EXPECT_EQ(open_ipmi_transaction(H, fits.c_str(), 1), qbx_flash_fail)
        << "the flag no longer fits";
    EXPECT_EQ(open_ipmi_transaction(H, huge.c_str(), 0), qbx_flash_fail);
    EXPECT_EQ(set_update_operations(H, huge.c_str()), qbx_flash_fail);
    char info[272] = {};
    EXPECT_EQ(get_flash_information(H, huge.c_str(), info), qbx_flash_fail);
    // A request that does not fit is refused whole; no shortened one reaches the controller.
    EXPECT_TRUE(bmc.requests.empty());
}

// kcs_fd is global, so this test also relies on earlier ones having disconnected. Sending without
// a connection fails at once, and a failed connect must leave the descriptor negative so that
// later calls still see it as closed.
TEST(Kcs, TheSharedDescriptor)
{
    fwtest::SandboxRoot root{fwtest::device_folder};
    fwtest::FakeBmc bmc;
    ASSERT_EQ(kcs_fd, -1);
    unsigned char resp[128];
    // Passed by address, holding the size of resp on entry.
    unsigned short len = sizeof resp;
    EXPECT_EQ(send_IPMI_command(0x08, nullptr, 0, resp, &len, 0x06), qbx_flash_ipmi_error);
    EXPECT_TRUE(bmc.requests.empty());

    EXPECT_EQ(connect_kcs("/dev/ipmi0"), qbx_flash_ipmi_error);
    EXPECT_LT(kcs_fd, 0);

    // The same path that could not be opened above now has a device, so connecting succeeds after
    // an earlier failure without any reset.
    bmc.add_device(root.real("/dev/ipmi0"), fwtest::always({0x00}));
    ASSERT_EQ(connect_kcs("/dev/ipmi0"), qbx_flash_ok);
    EXPECT_GE(kcs_fd, 0);
    EXPECT_EQ(send_IPMI_command(0x08, nullptr, 0, resp, &len, 0x06), qbx_flash_ok);
    disconnect_kcs();
    // Back to -1, the value for "not connected", and the fake controller confirms that the
    // descriptor was really closed and not just forgotten.
    EXPECT_EQ(kcs_fd, -1);
    EXPECT_EQ(bmc.open_fds(), 0);
}

} // namespace
