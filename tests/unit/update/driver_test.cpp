// The update driver up to the push, on a virtual clock: setup failures and their codes, the
// retry budget with its pauses, and the open flag alternating on a QBXv2 outside secure mode.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "clock.h"
#include "fake_flash.h"
#include "jobs/job_progress.h"
#include "update/update_driver.h"
#include "util_nic_check.h"

namespace {

using namespace fakeflash;

// Holds one node, a minimal image and a job with number 5. That number appears in `args`, in
// `job_status` and in the name of the status file, and the three must agree.
class Driver : public ::testing::Test {
protected:
    // SetupFailures also calls this by hand before each case, so it must restore everything a case
    // may change in the image, the table and the arguments.
    void SetUp() override
    {
        // Creates the directory in which the job's status file is written.
        root.touch("/tmp/sfcb/.keep");
        root.touch("/var/tmp/fw.bin");
        // The smallest image the driver accepts here: an XML start, the format marker and the
        // firmware_type element from which the type is read.
        std::ofstream(root.real("/var/tmp/fw.bin"))
            << "<?xml version=\"1.0\"?>ZYLVantorglideFWUpdFmt<firmware_type>qbx2</firmware_type>"
               "image bytes follow";
        ASSERT_EQ(InitializeTable(&table), 0);
        set_nodes({"/dev/ipmi0"});
        memset(&args, 0, sizeof args);
        snprintf(args.path, sizeof args.path, "/var/tmp/fw.bin");
        args.jobid = 5;
        args.reboot_option = 1;
    }
    // The table is not a member of the fixture and outlives it, so it is left without nodes for
    // the next test.
    void TearDown() override { table.nodeNumber = 0; }

    void set_nodes(const std::vector<std::string> &devices)
    {
        table.nodeNumber = static_cast<int>(devices.size());
        for (size_t i = 0; i < devices.size(); ++i) {
            snprintf(table.records[i].DevPath, MAPPING_FIELD_SIZE, "%s", devices[i].c_str());
            snprintf(table.records[i].QBXIP, MAPPING_FIELD_SIZE, "127.0.0.%zu", i + 2);
            snprintf(table.records[i].ESXiIP, MAPPING_FIELD_SIZE, "127.0.0.1");
        }
    }
    // The job's status code, -1 when none was written.
    int status_code() const
    {
        std::ifstream f(root.real("/tmp/sfcb/5.flashstat"), std::ios::binary);
        int32_t v = -1;
        // The code is stored as four raw bytes in the machine's own order. A missing or shorter
        // file counts as no status.
        if (!f.read(reinterpret_cast<char *>(&v), 4))
            return -1;
        return v;
    }

    fwtest::SandboxRoot root{fwtest::device_folder};
    fwtest::FakeBmc bmc;
    FakeFlash flash{bmc, root};
    fw::clock::ScopedVirtualClock clock;
    fw_update_thread_arg args;
    status_file_progress job_status{5};
};

// Each case breaks one step of the setup and checks the result, the status code in the job's file
// and the log line. In none of them may a transaction be created or a descriptor stay open. Result
// and code are separate: a missing device gives -2 and an unsupported controller -1, yet both
// write 0x07.
TEST_F(Driver, SetupFailures)
{
    const struct {
        const char *what;
        std::function<void()> arrange;
        int result, code;
        const char *log;
    } cases[] = {
        {"controller type 0", [&] { flash.scalability[1] = 0; }, -1, 0x07,
         "Fwupdate : update_firmware , not support BMC type"},
        {"secure mode refused", [&] { flash.refused = {get_application_information}; }, -12, 0x14,
         "Fwupdate : update_firmware , get_secure_mode failed"},
        {"no firmware type",
         [&] {
             std::ofstream(root.real("/var/tmp/fw.bin"))
                 << "<?xml version=\"1.0\"?> nothing to see here";
         },
         -3, 0x09, "Fwupdate : update_firmware , get_fw_type failed"},
        {"first node's device missing",
         [&] {
             // The second node's device does exist, so the failure must come from the first one
             // alone.
             set_nodes({"/dev/ipmi7", "/dev/ipmi0"});
         },
         -2, 0x07, "Fwupdate : update_firmware , connect_kcs failed, /dev/ipmi7!!!!!!!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the previous case; the two lines after it do the same for the fake manager, which
        // SetUp does not touch.
        SetUp();
        flash.scalability[1] = 0x01;
        flash.refused = {};
        c.arrange();
        flash.opcodes.clear();
        EXPECT_EQ(update_firmware(nullptr, 0, &args, nullptr, 1, job_status), c.result);
        EXPECT_EQ(status_code(), c.code);
        EXPECT_EQ(flash.count(create_transaction), 0);
        EXPECT_EQ(kcs_fd, -1);
        EXPECT_EQ(bmc.open_fds(), 0);
        EXPECT_NE(root.log().find(c.log), std::string::npos);
    }
}

TEST_F(Driver, EveryAttemptOfTheBudgetWithItsPauses)
{
    // Refusing the first step of the transaction makes every attempt fail at the same point, so
    // the pauses show the whole retry budget.
    flash.refused = {create_transaction};
    EXPECT_EQ(update_firmware(nullptr, 0, &args, nullptr, 1, job_status), -2);
    EXPECT_EQ(status_code(), 0x12);
    // One first attempt and ten retries. The last number in the loop log lines counts down from 10
    // to 0, which makes 11.
    EXPECT_EQ(flash.count(create_transaction), 11);
    std::vector<double> expected;
    for (int i = 0; i < 11; ++i) {
        expected.push_back(0.1); // after the device open
        expected.push_back(0.2); // after the failed step
    }
    EXPECT_EQ(seconds_of(clock->sleeps()), expected);
    EXPECT_NE(root.log().find("Fwupdate : update_firmware , loop  1:0:10 "), std::string::npos);
    EXPECT_NE(root.log().find("Fwupdate : update_firmware , loop  1:0:0 "), std::string::npos);
    EXPECT_EQ(kcs_fd, -1);
    EXPECT_EQ(bmc.open_fds(), 0);
}

// On a QBXv2 outside secure mode the open flag starts as true and flips with each attempt: true,
// false, true and so on. In the other two cases it stays false for all 11 attempts.
TEST_F(Driver, OpenFlagAlternatesOnlyOnAQbxV2OutsideSecureMode)
{
    const struct {
        const char *what;
        unsigned char byte1, byte2;
        const char *secure;
        bool first_flag;
        bool alternates;
    } cases[] = {
        {"QBXv2 outside secure mode", 0x00, 0x01, "no", true, true},
        {"QBXv2 in secure mode", 0x00, 0x01, "yes", false, false},
        {"QBXv1", 0x80, 0x00, "yes", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        flash.scalability[0] = c.byte1;
        flash.scalability[1] = c.byte2;
        flash.secure_mode = c.secure;
        // Creation succeeds and only the open is refused, so each attempt records one flag.
        flash.refused = {open_transaction};
        flash.open_flags.clear();
        flash.opcodes.clear();
        // A clock for each case, so that the pauses counted below belong to this run alone.
        fw::clock::ScopedVirtualClock local;
        EXPECT_EQ(update_firmware(nullptr, 0, &args, nullptr, 0, no_progress()), -2);
        ASSERT_EQ(flash.open_flags.size(), 11u);
        for (size_t i = 0; i < 11; ++i)
            EXPECT_EQ(flash.open_flags[i], c.alternates ? i % 2 == 0 : c.first_flag) << i;
        // Each refused open is followed by destroying the transaction.
        EXPECT_EQ(flash.count(destroy_transaction), 11);
        // Three pauses for each of the 11 attempts, one more than when the creation itself is
        // refused.
        EXPECT_EQ(seconds_of(local->sleeps()).size(), 33u);
    }
    // A synchronous run writes no status.
    EXPECT_EQ(status_code(), -1);
}

} // namespace
