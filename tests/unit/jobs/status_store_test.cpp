/*
 * Checks how job status codes are stored, read back and removed, with real files in a sandbox. The
 * writers take a job number and put a four-byte code into a file for that number and kind of job;
 * the readers and clean-ups take an id string and find the number in it. A reader turns the code
 * into a job state and a "code|text" string. These calls return 0 on success and 1 on refusal, and
 * a refused read leaves the caller's values alone. The later tests put damaged files, links and
 * missing directories in the way.
 */
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ZYL_ConcreteJobInterface.h"
#include "jobs/status_store.h"
#include "sandbox_root.h"

namespace {

// SetUp gives each test an empty status directory. Tests that need it absent or replaced can
// remove it with a plain remove only while it is still empty.
class StatusStore : public ::testing::Test {
protected:
    void SetUp() override { root.mkdirs("/tmp/sfcb"); }

    // Stores the raw integer in the host's byte order without using the writers, so a reader can
    // be tested by itself.
    void put_code(const std::string &logical, int32_t code)
    {
        root.write(logical, std::string(reinterpret_cast<const char *>(&code), sizeof code));
    }

    fwtest::SandboxRoot root;
};

struct update_case {
    int code;
    int state;
    const char *text;
};

TEST_F(StatusStore, UpdateCodesMapToStateAndText)
{
    // An unknown code is reported with the fixed text for 0x20, not with its own number. 0x100f1
    // and -1 show that the whole integer is compared: by its low byte alone, 0x100f1 would pass
    // for 0xf1, "Initialization".
    const update_case cases[] = {
        {0x00, JOB_COMPLETED, "0x0|Process Completed"},
        {0x01, JOB_COMPLETED, "0x1|Completed, need restart system to active FPGA."},
        {0xf1, JOB_RUNNING, "0xf1|Initialization"},
        {0xf3, JOB_RUNNING, "0xf3|updating firmware"},
        {0xf4, JOB_RUNNING, "0xf4|QBX rebooting"},
        {0x04, JOB_EXCEPTION, "0X04|Create update thread fail"},
        {0x24, JOB_EXCEPTION, "0x24|FTP/SFTP transfer failed."},
        {0x42, JOB_EXCEPTION, "0x42|QBX has no response within allocated time after reboot"},
        {0x99, JOB_EXCEPTION, "0x20|Unknown status."},
        {0xff, JOB_EXCEPTION, "0x20|Unknown status."}, // the end row never matches
        {0x100f1, JOB_EXCEPTION, "0x20|Unknown status."},
        {-1, JOB_EXCEPTION, "0x20|Unknown status."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // Every case overwrites the file of the same job 7, so nothing of an earlier code may
        // survive.
        ASSERT_EQ(util_write_update_status(7, c.code), 0);
        int state = -1;
        char text[256];
        char id[] = "ZYL:FirmwareUpdate-7";
        ASSERT_EQ(GetFirmwareStatus(id, &state, text, sizeof text), 0);
        EXPECT_EQ(state, c.state);
        EXPECT_STREQ(text, c.text);
    }
    // Rewritten in place: still one 4-byte code.
    EXPECT_EQ(root.read("/tmp/sfcb/7.flashstat").size(), 4u);
}

TEST_F(StatusStore, FfdcCodesMapToStateAndText)
{
    // Codes 1 and 2 both count as running and share the text of 1. 0xf1 is a running stage for an
    // update but an error here, so the two kinds of job need separate tables.
    const update_case cases[] = {
        {0, JOB_COMPLETED, "0x0|Process Completed"},
        {1, JOB_RUNNING, "0x1|Process Running"},
        {2, JOB_RUNNING, "0x1|Process Running"},
        {3, JOB_EXCEPTION, "0x3|Process Ended With Error"},
        {0xf1, JOB_EXCEPTION, "0x3|Process Ended With Error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(util_write_getFFDC_status(3, c.code), 0);
        int state = -1;
        char text[64];
        char id[] = "ZYL:GetFFDC-3";
        ASSERT_EQ(GetFFDCStatus(id, &state, text, sizeof text), 0);
        EXPECT_EQ(state, c.state);
        EXPECT_STREQ(text, c.text);
    }
    // The two kinds of job never share a file.
    EXPECT_FALSE(root.exists("/tmp/sfcb/3.flashstat"));
}

TEST_F(StatusStore, IdWithoutDashIsRefusedByAllFour)
{
    // Files for job 0 are laid out as bait: if an id without a dash were read as number 0, the
    // calls would find them and succeed.
    put_code("/tmp/sfcb/0.flashstat", 0);
    put_code("/tmp/sfcb/0.getFFDCstat", 0);
    char id[] = "ZYLConcreteJob5";
    int state = 99;
    char text[16] = "untouched";
    EXPECT_EQ(GetFirmwareStatus(id, &state, text, sizeof text), 1);
    EXPECT_EQ(GetFFDCStatus(id, &state, text, sizeof text), 1);
    EXPECT_EQ(FwUpdateStatusCleanup(id), 1);
    EXPECT_EQ(GetFFDCStatusCleanup(id), 1);
    EXPECT_EQ(state, 99);
    EXPECT_STREQ(text, "untouched");
    EXPECT_TRUE(root.exists("/tmp/sfcb/0.flashstat"));
}

TEST_F(StatusStore, JobNumberIsTheNumberAfterTheFirstDash)
{
    put_code("/tmp/sfcb/12.flashstat", 0xf2);
    put_code("/tmp/sfcb/0.flashstat", 0x05);
    int state = 0;
    char text[64];
    // Reading starts after the first dash and stops at the first non-digit, which gives 12; the
    // second dash and 99 play no part.
    char twelve[] = "a-12abc-99";
    ASSERT_EQ(GetFirmwareStatus(twelve, &state, text, sizeof text), 0);
    EXPECT_STREQ(text, "0xf2|Transfering file to QBX");
    // With a dash but no digits the number is 0, so job 0's file is read. Only a missing dash is
    // refused.
    char none[] = "job-x";
    ASSERT_EQ(GetFirmwareStatus(none, &state, text, sizeof text), 0);
    EXPECT_STREQ(text, "0x05|Error with local file");
}

TEST_F(StatusStore, LongTextIsCutAndAlwaysTerminated)
{
    ASSERT_EQ(util_write_update_status(1, 0x1d), 0);
    char id[] = "j-1";
    int state = 0;
    // Room for five characters and the terminator, which leaves "0x1d|" of the full text.
    char text[6];
    memset(text, 'Z', sizeof text);
    ASSERT_EQ(GetFirmwareStatus(id, &state, text, sizeof text), 0);
    EXPECT_STREQ(text, "0x1d|");
    char one[1] = {'Z'};
    // A size of 1 is valid and yields just the terminator, while a size of 0 or a null state
    // pointer is refused.
    ASSERT_EQ(GetFirmwareStatus(id, &state, one, 1), 0);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(GetFirmwareStatus(id, &state, one, 0), 1);
    EXPECT_EQ(GetFirmwareStatus(id, nullptr, text, sizeof text), 1);
}

TEST_F(StatusStore, MissingFileReadsAsNoStateAndLeavesAnEmptyFile)
{
    char id[] = "j-4";
    int state = 42;
    char text[32] = "kept";
    // The failed read creates the file as a side effect; the write further down must cope with
    // finding it empty.
    EXPECT_EQ(GetFirmwareStatus(id, &state, text, sizeof text), 1);
    EXPECT_EQ(state, 42);
    EXPECT_STREQ(text, "kept");
    ASSERT_TRUE(root.exists("/tmp/sfcb/4.flashstat"));
    EXPECT_EQ(root.read("/tmp/sfcb/4.flashstat").size(), 0u);

    ASSERT_EQ(util_write_update_status(4, 0xf1), 0);
    ASSERT_EQ(GetFirmwareStatus(id, &state, text, sizeof text), 0);
    EXPECT_EQ(state, JOB_RUNNING);
}

TEST_F(StatusStore, CleanupRemovesOnlyTheJobsFile)
{
    ASSERT_EQ(util_write_update_status(9, 0), 0);
    ASSERT_EQ(util_write_getFFDC_status(9, 0), 0);
    char id[] = "ZYL:FirmwareUpdate-9";
    EXPECT_EQ(FwUpdateStatusCleanup(id), 0);
    EXPECT_FALSE(root.exists("/tmp/sfcb/9.flashstat"));
    EXPECT_TRUE(root.exists("/tmp/sfcb/9.getFFDCstat"));
    // The file is already gone, so a repeated clean-up reports 1. The FFDC file of the same number
    // needs its own call.
    EXPECT_EQ(FwUpdateStatusCleanup(id), 1);
    EXPECT_EQ(GetFFDCStatusCleanup(id), 0);
    EXPECT_EQ(GetFFDCStatusCleanup(id), 1);
}

TEST_F(StatusStore, WritersFailWithoutTheDirectory)
{
    // The writers are expected to fail here, not to create the directory themselves.
    std::filesystem::remove(root.real("/tmp/sfcb"));
    EXPECT_EQ(util_write_update_status(1, 0xf1), 1);
    EXPECT_EQ(util_write_getFFDC_status(1, 1), 1);
}

TEST_F(StatusStore, MalformedStatusFiles)
{
    char id[] = "j-8";
    int state = 0;
    char text[64];
    // A directory where the file should be: no state, no write, nothing removed.
    root.mkdirs("/tmp/sfcb/8.flashstat");
    EXPECT_EQ(GetFirmwareStatus(id, &state, text, sizeof text), 1);
    EXPECT_EQ(util_write_update_status(8, 0xf2), 1);
    EXPECT_EQ(FwUpdateStatusCleanup(id), 1);
    std::filesystem::remove(root.real("/tmp/sfcb/8.flashstat"));

    // A short file reads as far as it goes; the next write makes it whole again.
    root.write("/tmp/sfcb/8.flashstat", std::string("\xf3", 1));
    // The single byte 0xf3 is taken as the low byte with the rest zero, giving 0xf3, a running
    // state.
    ASSERT_EQ(GetFirmwareStatus(id, &state, text, sizeof text), 0);
    EXPECT_EQ(state, JOB_RUNNING);
    ASSERT_EQ(util_write_update_status(8, 0x24), 0);
    // The length is given because the string would otherwise end at the first zero byte.
    EXPECT_EQ(root.read("/tmp/sfcb/8.flashstat"), std::string("\x24\0\0\0", 4));
}

TEST_F(StatusStore, NewFilesAre0644WhateverTheUmask)
{
    // A umask of 077 would reduce a requested 0644 to 0600, so the mode has to be set
    // independently of it.
    fwtest::ScopedUmask mask(077);
    ASSERT_EQ(util_write_update_status(5, 0xf1), 0);
    struct stat st;
    ASSERT_EQ(stat(root.real("/tmp/sfcb/5.flashstat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(StatusStore, PlantedLinkIsNotFollowed)
{
    root.write("/etc/victim", "precious");
    for (const char *name : {"/tmp/sfcb/6.flashstat", "/tmp/sfcb/6.getFFDCstat"})
        ASSERT_EQ(symlink(root.real("/etc/victim").c_str(), root.real(name).c_str()), 0);
    EXPECT_EQ(util_write_update_status(6, 0xf1), 1);
    EXPECT_EQ(util_write_getFFDC_status(6, 1), 1);
    char id[] = "j-6";
    int state = 0;
    char text[32];
    // Reading through the link is refused as well, not just writing.
    EXPECT_EQ(GetFirmwareStatus(id, &state, text, sizeof text), 1);
    EXPECT_EQ(root.read("/etc/victim"), "precious");
}

TEST_F(StatusStore, PlantedDirectoryLinkIsNotUsed)
{
    // "/tmp/sfcb" itself a link to somebody's directory: nothing is made, read or removed there.
    std::filesystem::remove(root.real("/tmp/sfcb"));
    root.mkdirs("/etc/elsewhere");
    root.write("/etc/elsewhere/3.flashstat", std::string("\xf3\0\0\0", 4));
    ASSERT_EQ(symlink(root.real("/etc/elsewhere").c_str(), root.real("/tmp/sfcb").c_str()), 0);
    EXPECT_EQ(util_write_update_status(4, 0xf1), 1);
    EXPECT_EQ(util_write_getFFDC_status(4, 1), 1);
    // Job 3 has a valid running code behind the link, so its failure shows that the directory was
    // refused, not that the file was missing. Job 5 has no file, and since a failed read normally
    // leaves an empty one, its absence is checked below.
    char id[] = "j-3";
    char fresh[] = "j-5";
    int state = 0;
    char text[32];
    EXPECT_EQ(GetFirmwareStatus(id, &state, text, sizeof text), 1);
    EXPECT_EQ(GetFFDCStatus(fresh, &state, text, sizeof text), 1);
    EXPECT_EQ(FwUpdateStatusCleanup(id), 1);
    EXPECT_FALSE(root.exists("/etc/elsewhere/4.flashstat"));
    EXPECT_FALSE(root.exists("/etc/elsewhere/4.getFFDCstat"));
    EXPECT_FALSE(root.exists("/etc/elsewhere/5.getFFDCstat"));
    EXPECT_TRUE(root.exists("/etc/elsewhere/3.flashstat"));
}

TEST(StatusTable, EndsWithTheEmptyEndRow)
{
    // The last row ends the table and carries 0xff, which is why that code is reported as unknown
    // above.
    EXPECT_EQ(jobstatus[32].status, 0xff);
    EXPECT_STREQ(jobstatus[32].job_status, "");
    char buf[40];
    memset(buf, 0, sizeof buf);
    setFlashStatus(buf, sizeof buf - 1, 0x2c);
    EXPECT_STREQ(buf, "0x2c|QBX reported abormal status");
    memset(buf, 0, sizeof buf);
    // This limit counts characters without a terminator: 4 gives all of "0x20". The zeroed buffer
    // ensures that the string ends there.
    setFlashStatus(buf, 4, 0x77);
    EXPECT_STREQ(buf, "0x20");
}

} // namespace
