// The job's progress sink: stages to the status file as before, shares of a running stage to
// the progress file beside it, under the status file's rules.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "jobs/job_progress.h"
#include "jobs/status_store.h"
#include "sandbox_root.h"

namespace {

class JobProgressSink : public ::testing::Test {
protected:
    void SetUp() override { root.mkdirs("/tmp/sfcb"); }

    int32_t code() const
    {
        std::string bytes = root.read("/tmp/sfcb/3.flashstat");
        int32_t c = -1;
        if (bytes.size() == sizeof c)
            memcpy(&c, bytes.data(), sizeof c);
        return c;
    }
    std::string progress() const
    {
        return root.exists("/tmp/sfcb/3.progress") ? root.read("/tmp/sfcb/3.progress") : "none";
    }

    fwtest::SandboxRoot root;
};

TEST_F(JobProgressSink, StagesGoToTheStatusFileAndSharesBesideIt)
{
    status_file_progress sink(3);
    const struct {
        update_status stage;
        int percent;
        int32_t code;
        const char *progress;
    } steps[] = {
        {STATUS_INITIALIZATION, progress_sink::unknown_percent, 0xf1, "f1 000\n"},
        {STATUS_PUSHING, progress_sink::unknown_percent, 0xf2, "f2 000\n"},
        {STATUS_PUSHING, 37, 0xf2, "f2 037\n"},
        {STATUS_PUSHING, 100, 0xf2, "f2 100\n"},
        // A share of a stage not yet written writes the stage first.
        {STATUS_TRANSFERRING, 12, 0xf3, "f3 012\n"},
        {STATUS_TRANSFERRING, 250, 0xf3, "f3 100\n"},
        // An end has no share: the progress file keeps the last running stage's.
        {STATUS_TRANSFER, progress_sink::unknown_percent, 0x2a, "f3 100\n"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(std::to_string(s.stage) + " " + std::to_string(s.percent));
        sink.report(s.stage, s.percent);
        EXPECT_EQ(code(), s.code);
        EXPECT_EQ(progress(), s.progress);
    }
    EXPECT_EQ(std::filesystem::status(root.real("/tmp/sfcb/3.progress")).permissions(),
              std::filesystem::perms(0644));

    // The clean-up takes both files.
    char id[] = "ZYL:FirmwareUpdate-3";
    EXPECT_EQ(FwUpdateStatusCleanup(id), 0);
    EXPECT_FALSE(root.exists("/tmp/sfcb/3.flashstat"));
    EXPECT_FALSE(root.exists("/tmp/sfcb/3.progress"));
}

TEST_F(JobProgressSink, NoProgressFileThroughALinkOrInADirectoryOfOthers)
{
    root.write("/tmp/target", "keep");
    std::filesystem::create_symlink(root.real("/tmp/target"), root.real("/tmp/sfcb/3.progress"));
    EXPECT_EQ(util_write_job_progress(3, 0xf2, 50), 1);
    EXPECT_EQ(root.read("/tmp/target"), "keep");
    std::filesystem::remove(root.real("/tmp/sfcb/3.progress"));

    chmod(root.real("/tmp/sfcb").c_str(), 0777);
    EXPECT_EQ(util_write_job_progress(3, 0xf2, 50), 1);
    EXPECT_FALSE(root.exists("/tmp/sfcb/3.progress"));
}

} // namespace
