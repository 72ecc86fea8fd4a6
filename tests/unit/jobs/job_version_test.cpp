// An update job's version file: its fixed-size record, read back only when it has that exact
// form, written under the status file's rules and removed with the status file.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "job_version_file.h"
#include "jobs/status_store.h"
#include "sandbox_root.h"

namespace {

std::string record(const std::string &text)
{
    std::string r = text;
    r.resize(JOB_VERSION_RECORD_SIZE, '\0');
    return r;
}

TEST(JobVersionRecord, DecodesOnlyTheExactForm)
{
    const struct {
        const char *what;
        std::string bytes;
        bool ok;
        const char *text;
    } rows[] = {
        {"text and NULs", record("Firmware version: 1.00.0 -> 1.02.3"), true,
         "Firmware version: 1.00.0 -> 1.02.3"},
        {"empty text", record(""), true, ""},
        {"longest text", record(std::string(JOB_VERSION_RECORD_SIZE - 1, 'v')), true, nullptr},
        {"no NUL at all", std::string(JOB_VERSION_RECORD_SIZE, 'v'), false, nullptr},
        {"one byte short", record("a").substr(1), false, nullptr},
        {"one byte long", record("a") + '\0', false, nullptr},
        {"a control character", record("a\nb"), false, nullptr},
        {"a byte past the NULs",
         [] {
             std::string r = record("a");
             r[100] = 'x';
             return r;
         }(),
         false, nullptr},
        {"a byte above ASCII", record("\xc3\xa9"), false, nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        std::string text = "untouched";
        EXPECT_EQ(decode_job_version(row.bytes.data(), static_cast<int>(row.bytes.size()), &text),
                  row.ok);
        if (row.text != nullptr) {
            EXPECT_EQ(text, row.text);
        }
    }
    char out[JOB_VERSION_RECORD_SIZE];
    EXPECT_FALSE(encode_job_version(std::string(JOB_VERSION_RECORD_SIZE, 'v'), out));
    EXPECT_FALSE(encode_job_version("tab\there", out));
}

TEST(JobVersionFile, WrittenInPlaceRefusedThroughALinkRemovedWithTheStatus)
{
    fwtest::SandboxRoot root;
    root.mkdirs("/tmp/sfcb");
    ASSERT_EQ(util_write_update_status(4, 0xf1), 0);
    ASSERT_EQ(util_write_job_version(4, "Firmware version before the update: 1.00.0"), 0);
    ASSERT_EQ(util_write_job_version(4, "Firmware version: 1.00.0 -> 1.02.3"), 0);
    EXPECT_EQ(root.read("/tmp/sfcb/4.version"), record("Firmware version: 1.00.0 -> 1.02.3"));
    EXPECT_EQ(util_write_job_version(4, "bad\ttext"), 1);

    root.write("/tmp/target", "keep");
    std::filesystem::create_symlink(root.real("/tmp/target"), root.real("/tmp/sfcb/5.version"));
    EXPECT_EQ(util_write_job_version(5, "x"), 1);
    EXPECT_EQ(root.read("/tmp/target"), "keep");

    char id[] = "ZYL:FirmwareUpdate-4";
    EXPECT_EQ(FwUpdateStatusCleanup(id), 0);
    EXPECT_FALSE(root.exists("/tmp/sfcb/4.version"));
}

} // namespace
