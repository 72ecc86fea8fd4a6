#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ZYL_ConcreteJobInterface.h"
#include "job_registry.h"
#include "sandbox_root.h"

namespace {

using concretejob::progress_of;

// Zeroing the whole struct first leaves the unset text fields as empty strings. The library path
// and the two function names are plain text that the registry resolves later, so a wrong path does
// not show when the job is created.
ConcreteJob_entry update_entry()
{
    ConcreteJob_entry e;
    memset(&e, 0, sizeof e);
    strcpy(e.job_type_id, "FirmwareUpdate");
    strcpy(e.libPath, "/usr/lib/cim/libfwupdate.so");
    strcpy(e.update_handler_name, "GetFirmwareStatus");
    strcpy(e.cleanup_handler_name, "FwUpdateStatusCleanup");
    return e;
}

// Reads the digits after the first dash, so "x-12" gives 12, and an id without a dash gives -1.
// This works only because the registry removes dashes from the type name.
int job_number(const char *id)
{
    const char *dash = strchr(id, '-');
    return dash != nullptr ? atoi(dash + 1) : -1;
}

class JobRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        concretejob::clear_jobs();
        root.mkdirs("/tmp/sfcb");
        root.mkdirs("/usr/lib/cim");
        // The status functions come from the real provider library.
        std::filesystem::create_symlink(FW_BUILD_DIR "/lib/libfwupdate.so",
                                        root.real("/usr/lib/cim/libfwupdate.so"));
    }
    void TearDown() override { concretejob::clear_jobs(); }

    // The status file holds the raw four bytes of the code in the machine's own byte order, not
    // text.
    void write_code(int job, int32_t code)
    {
        root.write("/tmp/sfcb/" + std::to_string(job) + ".flashstat",
                   std::string(reinterpret_cast<const char *>(&code), sizeof code));
    }
    fwtest::SandboxRoot root;
};

TEST_F(JobRegistry, InstanceIdsCarryADistinctJobNumberAfterTheFirstDash)
{
    ConcreteJob_entry e = update_entry();
    // At 43 characters this type name is longer than the 40-byte id buffer, so it has to be
    // shortened while the number stays whole.
    strcpy(e.job_type_id, "Get-FFDC with a very long name that goes on");
    char a[40], b[40];
    ASSERT_EQ(create_job_instance(a, sizeof a, &e), 0);
    ASSERT_EQ(create_job_instance(b, sizeof b, &e), 0);
    EXPECT_LT(strlen(a), 40u);
    EXPECT_NE(job_number(a), job_number(b));
    EXPECT_GT(job_number(a), 0);
    // Only digits follow the dash: the type's own '-' was dropped.
    EXPECT_EQ(std::string(strchr(a, '-') + 1), std::to_string(job_number(a)));
    EXPECT_EQ(concretejob::job_ids().size(), 2u);
}

TEST_F(JobRegistry, UnusableRequestsMakeNoJob)
{
    ConcreteJob_entry e = update_entry();
    char id[40];
    EXPECT_EQ(create_job_instance(id, 8, &e), 1); // InstanceID does not fit
    EXPECT_EQ(create_job_instance(id, sizeof id, nullptr), 1);
    EXPECT_EQ(create_job_instance(nullptr, 40, &e), 1);
    ConcreteJob_entry no_handler = update_entry();
    no_handler.update_handler_name[0] = '\0';
    EXPECT_EQ(create_job_instance(id, sizeof id, &no_handler), 1);
    ConcreteJob_entry unterminated = update_entry();
    // Fills the array to its last byte, leaving no terminating zero. The registry must notice this
    // instead of reading on into the next field.
    memset(unterminated.libPath, 'a', sizeof unterminated.libPath);
    EXPECT_EQ(create_job_instance(id, sizeof id, &unterminated), 1);
    // None of the refused requests may leave a half-made job behind.
    EXPECT_TRUE(concretejob::job_ids().empty());
}

TEST_F(JobRegistry, StateComesFromTheNamedFunctionAndProgressNeverGoesBack)
{
    ConcreteJob_entry e = update_entry();
    char id[40];
    ASSERT_EQ(create_job_instance(id, sizeof id, &e), 0);
    int job = job_number(id);

    // No status yet: the job is new.
    auto v = concretejob::refresh_job(id);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->state, JOB_NEW);

    write_code(job, 0xf3);
    v = concretejob::refresh_job(id);
    EXPECT_EQ(v->state, JOB_RUNNING);
    EXPECT_EQ(v->status_text, "0xf3|updating firmware");
    unsigned flashing = v->percent;
    EXPECT_GT(flashing, 0u);

    // This stage would give 20 by itself, but the job has already reached 60, and the higher
    // figure stands.
    write_code(job, 0xf2); // an earlier stage must not lower the progress
    v = concretejob::refresh_job(id);
    EXPECT_EQ(v->percent, flashing);

    write_code(job, 0x24);
    v = concretejob::refresh_job(id);
    EXPECT_EQ(v->state, JOB_EXCEPTION);
    EXPECT_EQ(v->status_text, "0x24|FTP/SFTP transfer failed.");
    // A failed job keeps the progress it had; it neither drops to 0 nor jumps to 100.
    EXPECT_EQ(v->percent, flashing);

    EXPECT_FALSE(concretejob::refresh_job("ZYL:Nope-999"));
}

TEST_F(JobRegistry, RemovingCallsTheCleanupUnlessTheJobRuns)
{
    ConcreteJob_entry e = update_entry();
    char id[40];
    ASSERT_EQ(create_job_instance(id, sizeof id, &e), 0);
    int job = job_number(id);
    std::string file = "/tmp/sfcb/" + std::to_string(job) + ".flashstat";

    write_code(job, 0xf2);
    // A running job is refused, and its status file has to survive because the updater is still
    // reporting through it.
    EXPECT_EQ(concretejob::remove_job(id), concretejob::remove_result::running);
    EXPECT_TRUE(root.exists(file));

    // Code 0 means the process has completed, so the job may go. The file disappears because
    // removal calls the cleanup function named in the entry.
    write_code(job, 0);
    EXPECT_EQ(concretejob::remove_job(id), concretejob::remove_result::removed);
    EXPECT_FALSE(root.exists(file));
    EXPECT_TRUE(concretejob::job_ids().empty());
    EXPECT_EQ(concretejob::remove_job(id), concretejob::remove_result::unknown);
}

TEST_F(JobRegistry, MissingLibraryKeepsTheLastKnownState)
{
    ConcreteJob_entry e = update_entry();
    // The job is still accepted, and a refresh returns its initial state instead of failing.
    strcpy(e.libPath, "/usr/lib/cim/libnothere.so");
    char id[40];
    ASSERT_EQ(create_job_instance(id, sizeof id, &e), 0);
    auto v = concretejob::refresh_job(id);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->state, JOB_NEW);
    EXPECT_EQ(v->status_text, "");
}

TEST(JobProgress, FollowsTheStagesAndEnds)
{
    // The stages start at 5, 20, 60 and 90, and the result is the larger of that start and the
    // previous figure: 0xf1 after 60 stays at 60. Completion gives 100, while a failure or a text
    // without a stage code keeps the previous value.
    const struct {
        int state;
        const char *text;
        unsigned previous;
        unsigned expected;
    } cases[] = {
        {JOB_RUNNING, "0xf1|Initialization", 0, 5},
        {JOB_RUNNING, "0xf2|Transfering file to QBX", 5, 20},
        {JOB_RUNNING, "0xf3|updating firmware", 20, 60},
        {JOB_RUNNING, "0xf4|QBX rebooting", 60, 90},
        {JOB_RUNNING, "0xf1|Initialization", 60, 60},
        {JOB_RUNNING, "0x1|Process Running", 0, 0},
        {JOB_COMPLETED, "0x0|Process Completed", 60, 100},
        {JOB_EXCEPTION, "0x24|FTP/SFTP transfer failed.", 20, 20},
        {JOB_RUNNING, "garbage", 7, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(progress_of(c.state, c.text, c.previous), c.expected);
    }
}

} // namespace

namespace {

TEST(JobProgress, AShareOfTheSameStageMovesThroughItsBand)
{
    using concretejob::stage_share;
    // A share moves the figure from its stage's start towards the next one: 0xf2 runs from 20 to
    // 60, so 50 gives 20 + 40 x 50 / 100 = 40, and 0xf3 at 50 gives 60 + 15 = 75. The last stage
    // ends at 99, leaving 100 for a completed job.
    const struct {
        const char *text;
        std::optional<stage_share> share;
        unsigned previous;
        unsigned expected;
    } cases[] = {
        {"0xf2|Transfering file to QBX", stage_share{0xf2, 0}, 5, 20},
        {"0xf2|Transfering file to QBX", stage_share{0xf2, 50}, 20, 40},
        {"0xf2|Transfering file to QBX", stage_share{0xf2, 100}, 20, 60},
        {"0xf3|updating firmware", stage_share{0xf3, 50}, 60, 75},
        {"0xf4|QBX rebooting", stage_share{0xf4, 100}, 90, 99},
        {"0xf1|Initialization", stage_share{0xf1, 100}, 0, 20},
        // A share of another stage is an old one: the stage's start.
        {"0xf3|updating firmware", stage_share{0xf2, 100}, 20, 60},
        // Out of range: ignored.
        {"0xf2|Transfering file to QBX", stage_share{0xf2, 101}, 5, 20},
        {"0xf2|Transfering file to QBX", stage_share{0xf2, -1}, 5, 20},
        // Never backwards, even when a later look finds less.
        {"0xf2|Transfering file to QBX", stage_share{0xf2, 10}, 40, 40},
        // A status without a stage code keeps what was there.
        {"0x1|Process Running", stage_share{0x01, 50}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " share " +
                     (c.share ? std::to_string(c.share->percent) : "none"));
        EXPECT_EQ(progress_of(JOB_RUNNING, c.text, c.previous, c.share), c.expected);
    }
}

// The job provider reads the progress file beside the status file; whatever it cannot trust
// leaves the stage's own figure.
TEST_F(JobRegistry, PercentCompleteFollowsTheProgressFileAndFallsBackWithoutOne)
{
    // Giving a file to another user needs root. Without it the file remains the test's own, the
    // record is accepted, and the case expects 40 instead of 20.
    const bool as_root = geteuid() == 0;
    // A good record is exactly seven bytes: two lower-case hex digits of the stage, a space, three
    // decimal digits and a newline. The stage is 0xf2 in all cases, so an accepted 050 gives 40
    // and a refused record gives the stage's start, 20.
    const struct {
        const char *name;
        std::function<void(const std::string &logical)> plant;
        unsigned expected;
    } cases[] = {
        {"half of the upload", [&](const std::string &p) { root.write(p, "f2 050\n"); }, 40},
        {"no file", [](const std::string &) {}, 20},
        {"another stage", [&](const std::string &p) { root.write(p, "f3 050\n"); }, 20},
        {"short", [&](const std::string &p) { root.write(p, "f2 50\n"); }, 20},
        {"longer", [&](const std::string &p) { root.write(p, "f2 050\n7"); }, 20},
        {"over 100", [&](const std::string &p) { root.write(p, "f2 150\n"); }, 20},
        {"upper-case hex", [&](const std::string &p) { root.write(p, "F2 050\n"); }, 20},
        {"empty", [&](const std::string &p) { root.write(p, ""); }, 20},
        {"a link to a good record",
         [&](const std::string &p) {
             root.write("/tmp/elsewhere", "f2 050\n");
             std::filesystem::create_symlink(root.real("/tmp/elsewhere"), root.real(p));
         },
         20},
        {"a FIFO", [&](const std::string &p) { ASSERT_EQ(mkfifo(root.real(p).c_str(), 0644), 0); },
         20},
        {"writable by others",
         [&](const std::string &p) {
             root.write(p, "f2 050\n");
             // The mode is set explicitly because the umask could otherwise remove the write bits
             // that this case is about.
             chmod(root.real(p).c_str(), 0666);
         },
         20},
        {"another user's",
         [&](const std::string &p) {
             root.write(p, "f2 050\n");
             if (as_root) {
                 ASSERT_EQ(chown(root.real(p).c_str(), 65534, 65534), 0);
             }
         },
         as_root ? 20u : 40u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new job per case is essential: progress never goes back, so the 40 reached by the
        // first case would hide the 20 expected by the later ones.
        ConcreteJob_entry e = update_entry();
        char id[40];
        ASSERT_EQ(create_job_instance(id, sizeof id, &e), 0);
        const int job = job_number(id);
        write_code(job, 0xf2);
        const std::string path = "/tmp/sfcb/" + std::to_string(job) + ".progress";
        std::filesystem::remove(root.real(path));
        c.plant(path);
        auto v = concretejob::refresh_job(id);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->state, JOB_RUNNING);
        EXPECT_EQ(v->percent, c.expected);
    }
}

} // namespace

// Numbers are the host's: they continue above the last one taken on the host and above every
// job file of ours still present, whoever made it; a planted file does not move them.
TEST_F(JobRegistry, JobNumbersContinueAboveTheHostsJobFiles)
{
    ConcreteJob_entry e = update_entry();
    char id[40];
    ASSERT_EQ(create_job_instance(id, sizeof id, &e), 0);
    const int first = job_number(id);

    write_code(first + 10, 0); // another process's job
    root.write("/tmp/sfcb/" + std::to_string(first + 12) + ".progress", "f3 050\n");
    const std::string fifo = root.real("/tmp/sfcb/" + std::to_string(first + 40) + ".flashstat");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0); // planted: not a job
    ASSERT_EQ(create_job_instance(id, sizeof id, &e), 0);
    EXPECT_EQ(job_number(id), first + 13);

    // The last number taken is kept beside the files: a job whose files went is not reused.
    root.write("/tmp/sfcb/job_number", std::to_string(first + 20) + "\n");
    ASSERT_EQ(create_job_instance(id, sizeof id, &e), 0);
    EXPECT_EQ(job_number(id), first + 21);
    EXPECT_EQ(root.read("/tmp/sfcb/job_number"), std::to_string(first + 21) + "\n");
}

// A job of a process that ended is served again under its own InstanceID, and numbers taken
// later are above it.
TEST_F(JobRegistry, ARestoredJobIsServedAndNumbersGoOnAboveIt)
{
    ConcreteJob_entry e = update_entry();
    write_code(500, 0x43);
    ASSERT_EQ(restore_job_instance("ZYL:FirmwareUpdate-500", &e), 0);
    ASSERT_EQ(restore_job_instance("ZYL:FirmwareUpdate-500", &e), 0); // once only
    EXPECT_EQ(concretejob::job_ids(), std::vector<std::string>{"ZYL:FirmwareUpdate-500"});
    auto view = concretejob::refresh_job("ZYL:FirmwareUpdate-500");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->state, JOB_EXCEPTION);
    EXPECT_EQ(view->status_text, "0x43|Interrupted: the process running the update ended");
    EXPECT_EQ(restore_job_instance("no dash", &e), 1);

    std::filesystem::remove(root.real("/tmp/sfcb/500.flashstat"));
    char id[40];
    ASSERT_EQ(create_job_instance(id, sizeof id, &e), 0);
    EXPECT_GT(job_number(id), 500);
}
