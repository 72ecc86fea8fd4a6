// Get Device ID: the decoder on a table of answers, and one read through the transport with
// a silent, a refusing and a well-behaved QBX.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock.h"
#include "fake_bmc.h"
#include "qbx/device_id.h"
#include "qbx/qbx_flash.h"
#include "sandbox_root.h"

namespace {

using bytes = std::vector<unsigned char>;
using qbx_device_id::verdict;

// cc, device id, device revision (SDRs), fw rev 1, fw rev 2 (BCD), IPMI 2.0, support,
// manufacturer 32473 (LE), product 0x0142 (LE), then the auxiliary revision.
const bytes full = {0x00, 0x20, 0x81, 0x01, 0x02, 0x02, 0xBF, 0xD9,
                    0x7E, 0x00, 0x42, 0x01, 0x03, 0x00, 0x00, 0x00};
const bytes base(full.begin(), full.begin() + 12);

bytes with(bytes b, size_t at, unsigned char v)
{
    b[at] = v;
    return b;
}

TEST(DeviceIdDecode, Table)
{
    struct row {
        const char *what;
        bytes answer;
        verdict expected;
        const char *version; // when ok
    } rows[] = {
        {"all fields", full, verdict::ok, "1.02.3"},
        {"no auxiliary revision", base, verdict::ok, "1.02"},
        {"padding after the auxiliary revision",
         [] {
             bytes b = full;
             b.push_back(0xEE);
             return b;
         }(),
         verdict::ok, "1.02.3"},
        {"update in progress bit is not part of the major", with(full, 3, 0x81), verdict::ok,
         "1.02.3"},
        {"largest revision", with(with(base, 3, 0x7F), 4, 0x99), verdict::ok, "127.99"},
        {"completion code", {0xC1}, verdict::completion_code, nullptr},
        {"completion code with data", with(full, 0, 0xD5), verdict::completion_code, nullptr},
        {"empty", {}, verdict::short_answer, nullptr},
        {"one field short", bytes(full.begin(), full.begin() + 11), verdict::short_answer, nullptr},
        {"cut auxiliary revision", bytes(full.begin(), full.begin() + 14), verdict::short_answer,
         nullptr},
        {"minor not BCD (low digit)", with(full, 4, 0x0A), verdict::bad_revision, nullptr},
        {"minor not BCD (high digit)", with(full, 4, 0xA0), verdict::bad_revision, nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        qbx_device_id::device_id d;
        unsigned char cc = 0;
        const unsigned char *p = r.answer.empty() ? nullptr : r.answer.data();
        ASSERT_EQ(qbx_device_id::decode(p, r.answer.size(), &d, &cc), r.expected);
        if (r.expected == verdict::completion_code) {
            EXPECT_EQ(cc, r.answer[0]);
        }
        if (r.version != nullptr) {
            EXPECT_EQ(qbx_device_id::version_text(d), r.version);
        }
    }
}

TEST(DeviceIdDecode, Fields)
{
    qbx_device_id::device_id d;
    ASSERT_EQ(
        qbx_device_id::decode(with(with(full, 3, 0x85), 9, 0xF1).data(), full.size(), &d, nullptr),
        verdict::ok);
    EXPECT_EQ(d.device_id, 0x20);
    EXPECT_EQ(d.device_revision, 1);
    EXPECT_TRUE(d.provides_sdrs);
    EXPECT_EQ(d.major, 5);
    EXPECT_TRUE(d.update_in_progress);
    EXPECT_EQ(d.minor, 2);
    EXPECT_EQ(d.ipmi_version, 0x02);
    EXPECT_EQ(d.additional_support, 0xBF);
    // 20 bits: the high nibble of the third byte is reserved.
    EXPECT_EQ(d.manufacturer_id, 0x17ED9u);
    EXPECT_EQ(d.product_id, 0x0142);
    ASSERT_TRUE(d.has_aux);
    EXPECT_EQ(d.aux[0], 3);
}

class DeviceIdRead : public ::testing::Test {
protected:
    fwtest::SandboxRoot root{fwtest::device_folder};
    fwtest::FakeBmc bmc;
    fw::clock::ScopedVirtualClock clock;
};

TEST_F(DeviceIdRead, AsksAppGetDeviceIdAndNamesEachFailure)
{
    bmc.add_device(root.real("/dev/ipmi0"), fwtest::always(full));
    bmc.add_device(root.real("/dev/ipmi1"), fwtest::silent());
    bmc.add_device(root.real("/dev/ipmi2"), fwtest::always({0xC1}));
    bmc.add_device(root.real("/dev/ipmi3"), fwtest::always({0x00, 0x20, 0x81}));

    auto ok = qbx_device_id::read("/dev/ipmi0");
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(qbx_device_id::version_text(ok.id), "1.02.3");
    ASSERT_EQ(bmc.requests.size(), 1u);
    EXPECT_EQ(bmc.requests[0].netfn, 0x06);
    EXPECT_EQ(bmc.requests[0].cmd, 0x01);
    EXPECT_TRUE(bmc.requests[0].data.empty());

    EXPECT_EQ(qbx_device_id::read("/dev/ipmi1").error,
              "no answer to Get Device ID from /dev/ipmi1");
    EXPECT_EQ(qbx_device_id::read("/dev/ipmi2").error,
              "Get Device ID refused by /dev/ipmi2: completion code 0xc1");
    EXPECT_EQ(qbx_device_id::read("/dev/ipmi3").error,
              "short answer to Get Device ID from /dev/ipmi3 (3 bytes)");
    EXPECT_EQ(qbx_device_id::read("/dev/ipmi9").error, "IPMI device /dev/ipmi9 did not open");
    // Private connections: the update's descriptor is never touched, nothing stays open.
    EXPECT_EQ(kcs_fd, -1);
    EXPECT_EQ(bmc.open_fds(), 0);
}

} // namespace
