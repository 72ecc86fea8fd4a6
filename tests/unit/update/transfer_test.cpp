// The image transfer's stages on a virtual clock: the push parameters, the wait until the
// manager receives, the upload watch with its rule for the upload end, and the flashing watch.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "clock.h"
#include "fake_flash.h"
#include "jobs/job_progress.h"
#include "image_transfer.h"
#include "push_stages.h"
#include "qbx/push_parameters.h"

namespace {

using namespace fakeflash;

constexpr unsigned int H = 0x1A2B0001;

// No transfer worker runs in the watch tests. They set `target.status` themselves to play its
// part, which lets them choose the exact cycle in which it finishes.
class Transfer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(connect_kcs("/dev/ipmi0"), 0); }
    void TearDown() override { disconnect_kcs(); }
    fwtest::SandboxRoot root{fwtest::device_folder};
    // Declared before `flash`, which is constructed from it and from `root`.
    fwtest::FakeBmc bmc;
    FakeFlash flash{bmc, root};
    fw::clock::ScopedVirtualClock clock;
    internal_ftp_target target{};
};

TEST_F(Transfer, PushParametersFromTheInformationItems)
{
    // The table keeps only a pointer to this text, so the string must outlive the loop. Its name
    // part of 100 letters is too long for the file field, which then stays empty.
    const std::string long_path = "/" + std::string(100, 'n');
    const struct {
        const char *filename;
        const char *creds;
        const char *remote_file, *user, *pass, *port;
    } cases[] = {
        {"/upload/firmware.img", "fwuser:fwpass:2121", "firmware.img", "fwuser", "fwpass", "2121"},
        {"/a/b/c.bin", "fwuser:fwpass", "c.bin", "fwuser", "fwpass", "22"},
        {"/x.img", "fwuser:fwpass:21:extra", "x.img", "fwuser", "fwpass", "21"},
        {"/x.img", "onlyuser", "x.img", "onlyuser", "", "22"},
        {"x.img", "", "", "", "", "22"},
        // Values that do not fit their fields are not taken.
        {long_path.c_str(), "u:0123456789012345678901234567890123456789:1234567890", "", "u", "",
         "22"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.creds);
        flash.info = {{"update_filename", c.filename}, {"upload_creds", c.creds}};
        internal_ftp_target t{};
        // The port is filled in beforehand because the query replaces it only when the credentials
        // carry one that fits. "fwuser:fwpass" keeps 22, "fwuser:fwpass:21:extra" gives 21 and
        // drops the rest, and a ten-digit port leaves 22 in place.
        snprintf(t.port, sizeof t.port, "22");
        EXPECT_EQ(get_ftp_parameter(H, t.remote_path, t.remote_file, t.user, t.pass, t.port), 0);
        // The remote path is the same for each case, even for "/a/b/c.bin", so it does not come
        // from the directory in the file name.
        EXPECT_STREQ(t.remote_path, "upload");
        EXPECT_STREQ(t.remote_file, c.remote_file);
        EXPECT_STREQ(t.user, c.user);
        EXPECT_STREQ(t.pass, c.pass);
        EXPECT_STREQ(t.port, c.port);
    }
    // A refused item is the failing query's result, and says which item.
    flash.info = {{"update_filename", "/u/f"}};
    EXPECT_EQ(get_ftp_parameter(H, target.remote_path, target.remote_file, target.user, target.pass,
                                target.port),
              -2);
    EXPECT_NE(root.log().find("Fwupdate : get_ftp_parameter  get upload_creds failed "),
              std::string::npos);
    // The log is searched after all the cases have run, so a password written by one of the
    // earlier queries would be found here too.
    EXPECT_EQ(root.log().find("fwpass"), std::string::npos);
}

TEST_F(Transfer, EntryFailuresBeforeThePush)
{
    char fw[] = "qbx2";
    char image[] = "/images/fw.bin";
    // The local file has to exist, or the cases that expect a later failure would end at the file
    // size check.
    root.touch(image);
    // `result` and `status` are separate answers: -1 comes with 0x21 for unusable credentials but
    // with 0x05 for a missing local file, so a caller needs both. The parameter query itself
    // accepts credentials without a ':', and the refusal comes from ftp_file_to_bmc.
    const struct {
        const char *what;
        std::map<std::string, std::string> info;
        std::set<int> refused;
        const char *local;
        int result, status;
        const char *log;
    } cases[] = {
        {"creds without ':'",
         {{"update_filename", "/upload/f.img"}, {"upload_creds", "fwuser"}},
         {},
         image,
         -1,
         0x21,
         "Fwupdate : ftp_file_to_bmc cred is NULL"},
        {"file name without '/'",
         {{"update_filename", "f.img"}, {"upload_creds", "u:p:21"}},
         {},
         image,
         -1,
         0x21,
         "Fwupdate : ftp_file_to_bmc cred is NULL"},
        {"items refused",
         {},
         {},
         image,
         -2,
         0x21,
         "Fwupdate : ftp_file_to_bmc  get_ftp_parameter error -2"},
        {"local file missing",
         {{"update_filename", "/upload/f.img"}, {"upload_creds", "u:p:21"}},
         {},
         "/images/none.bin",
         -1,
         0x05,
         "Fwupdate : ftp_file_to_bmc  get local file size error 0"},
        {"upload begin refused",
         {{"update_filename", "/upload/f.img"}, {"upload_creds", "u:p:21"}},
         {upload_image_begin},
         image,
         -2,
         0x2a,
         "Fwupdate : ftp_file_to_bmc  upload_image_begin  error -2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        flash.info = c.info;
        flash.refused = c.refused;
        // Reset for each case, so that a code left by the one before cannot satisfy the check.
        int status = 0;
        // The path is copied into a writable array because the table holds only pointers to const
        // text.
        char local[100];
        snprintf(local, sizeof local, "%s", c.local);
        status_file_progress job77(77);
        EXPECT_EQ(ftp_file_to_bmc(H, local, "127.0.0.1", fw, &status, job77), c.result);
        EXPECT_EQ(status, c.status);
        EXPECT_NE(root.log().find(c.log), std::string::npos);
    }
    // Nothing written for the job: failure codes are the caller's to write.
    EXPECT_FALSE(std::ifstream(root.real("/tmp/sfcb/77.flashstat")).good());
}

TEST_F(Transfer, PrepareWaitsThroughTheStartOfTheUpload)
{
    flash.statuses = {Status{ready}, Status{upload_initialization}, silent, Status{uploading}};
    EXPECT_EQ(prepare_for_ftp(H), 0);
    // Four answers take four sleeps, so this wait pauses before its first query as well, unlike
    // wait_for_state. The single silent answer in the middle does not end it.
    EXPECT_EQ(seconds_of(clock->sleeps()), (std::vector<double>{1, 1, 1, 1}));

    // The query count is set back before each new script, since the checks below expect 6 and 500
    // for one call alone.
    flash.status_queries = 0;
    flash.statuses = {Status{upload_initialization}, Status{error}};
    EXPECT_EQ(prepare_for_ftp(H), -6);
    // The three failures share the result -6 and differ only in the log. The newline right after
    // "error" keeps this search from matching the longer messages checked below.
    EXPECT_NE(root.log().find(" ERROR Fwupdate : prepare_for_ftp error\n"), std::string::npos);

    flash.status_queries = 0;
    flash.statuses = {silent};
    EXPECT_EQ(prepare_for_ftp(H), -6);
    EXPECT_EQ(flash.status_queries, 6);
    EXPECT_NE(root.log().find("Fwupdate : prepare_for_ftp error  failed_count  6"),
              std::string::npos);

    flash.status_queries = 0;
    flash.statuses = {Status{upload_initialization}};
    EXPECT_EQ(prepare_for_ftp(H), -6);
    // The budget is 500 queries, one virtual second apart, so this runs without real waiting.
    EXPECT_EQ(flash.status_queries, 500);
    EXPECT_NE(root.log().find("Fwupdate : prepare_for_ftp error  time out"), std::string::npos);
}

TEST_F(Transfer, UploadEndAtOnceWhenTheManagerHasEverythingAndTheWorkerIsDone)
{
    // The worker is done from the start, so the upload end depends only on the manager's report
    // reaching 100, which happens in the second cycle.
    target.status = SUCCESS;
    flash.statuses = {Status{uploading, 50}, Status{uploading, 100}, Status{upload_completed}};
    EXPECT_EQ(ftp_progress(H, &target), 0);
    EXPECT_EQ(flash.count(upload_image_end), 1);
    // Each of the three queries has its 1.25 second pause. The 0.2 and 0.3 belong to the second
    // cycle, where the end is sent; the slower route in the next test shows only the 0.3.
    EXPECT_EQ(seconds_of(clock->sleeps()), (std::vector<double>{1.25, 1.25, 0.2, 0.3, 1.25}));
}

TEST_F(Transfer, UploadEndOnlyAfterNineDoneCyclesWhileTheReportStaysTheSame)
{
    // The manager shows 100 while the worker still sends; the worker is done from cycle 3 on.
    flash.statuses = {Status{uploading, 100}};
    // The callback runs before the answer is chosen and counts queries from 0. Setting SUCCESS in
    // query 2 means the watch first sees it in cycle 3, and cycles 3 to 11 are the nine it needs.
    // Once the end has been sent, the next query already answers upload_completed.
    flash.on_status = [&](int q) {
        if (q == 2)
            target.status = SUCCESS;
        if (flash.count(upload_image_end) > 0)
            flash.statuses = {Status{upload_completed}};
    };
    target.status = RUNNING;
    EXPECT_EQ(ftp_progress(H, &target), 0);
    EXPECT_EQ(flash.count(upload_image_end), 1);
    // Cycles 0..11 (the ninth cycle with the worker done sends it), then one that sees the end.
    std::vector<double> expected(12, 1.25);
    expected.push_back(0.3);
    expected.push_back(1.25);
    EXPECT_EQ(seconds_of(clock->sleeps()), expected);
    // Only the queries before the first upload_image_end are counted: three cycles with the worker
    // not yet seen as done, plus nine with it done.
    int statuses_before_end = 0;
    for (int op : flash.opcodes) {
        if (op == upload_image_end)
            break;
        statuses_before_end += op == get_status;
    }
    EXPECT_EQ(statuses_before_end, 12);
}

TEST_F(Transfer, UploadWatchEndings)
{
    const struct {
        const char *what;
        internal_ftp_status worker;
        std::vector<Step> statuses;
        int result;
        int queries;
        const char *log;
    } cases[] = {
        {"worker failed: within one cycle",
         FAILED,
         {Status{uploading, 10}},
         -8,
         0,
         "Fwupdate : ftp_progress error target->status == FAILED"},
        {"cancelled by the manager",
         RUNNING,
         {Status{uploading, 10}, Status{upload_cancelled}},
         -9,
         2,
         "Fwupdate : ftp_progress error status  114"},
        {"unexpected state",
         RUNNING,
         {Status{uploading, 10}, Status{ready}},
         -8,
         2,
         "Fwupdate : ftp_progress error  default status ."},
        {"silent six times in a row",
         RUNNING,
         {silent},
         -2,
         6,
         "Fwupdate : ftp progress failed failed_count  6 "},
        {"silent five, a good answer, silent five: goes on",
         RUNNING,
         {silent, silent, silent, silent, silent, Status{uploading, 10}, silent, silent, silent,
          silent, silent, Status{update_completed}},
         0,
         12,
         "Fwupdate : ftp_progress enter "},
        {"straight to update_completed",
         RUNNING,
         {Status{uploading, 40}, Status{update_completed}},
         0,
         2,
         "Fwupdate : ftp_progress enter "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        flash.status_queries = 0;
        flash.statuses = c.statuses;
        target.status = c.worker;
        EXPECT_EQ(ftp_progress(H, &target), c.result);
        EXPECT_EQ(flash.status_queries, c.queries);
        EXPECT_NE(root.log().find(c.log), std::string::npos);
    }
}

// A status query answered with a non-zero completion code leaves the last state received in
// place: no watch takes it for a state of its own.
TEST_F(Transfer, ABusyAnswerLeavesTheLastStateInEachWatch)
{
    // Applies to the two upload cases; the other watches are not given the target.
    target.status = SUCCESS;
    // The watches take different arguments, so each case wraps its call in a function without any.
    // The lambdas refer to the fixture and are called only inside this test.
    const struct {
        const char *what;
        std::function<int()> watch;
        std::vector<Step> statuses;
        int queries;
    } cases[] = {
        {"prepare, between two states",
         [&] { return prepare_for_ftp(H); },
         {Status{upload_initialization}, busy, Status{uploading}},
         3},
        {"prepare, first answer", [&] { return prepare_for_ftp(H); }, {busy, Status{uploading}}, 2},
        {"upload watch, while uploading",
         [&] { return ftp_progress(H, &target); },
         {Status{uploading, 30}, busy, Status{uploading, 60}, Status{upload_completed}},
         4},
        {"upload watch, first answer",
         [&] { return ftp_progress(H, &target); },
         {busy, Status{uploading, 60}, Status{upload_completed}},
         3},
        {"flash watch, while updating",
         [&] { return update_progress(H); },
         {Status{updating, 30}, busy, Status{updating, 60}, Status{update_completed, 100}},
         4},
        {"flash watch, first answer",
         [&] { return update_progress(H); },
         {busy, Status{update_completed, 100}},
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        flash.status_queries = 0;
        flash.statuses = c.statuses;
        EXPECT_EQ(c.watch(), 0);
        // A busy answer still counts as a query: the first case needs three, for the initial
        // state, the busy answer and uploading.
        EXPECT_EQ(flash.status_queries, c.queries);
    }
}

TEST_F(Transfer, FlashingWatch)
{
    // A result of 0 covers both a completed update and a used-up budget of 2400 queries, so a
    // caller cannot take it as proof that flashing finished. In the silent case one good answer
    // comes before the six failures, which makes seven queries.
    const struct {
        const char *what;
        std::vector<Step> statuses;
        int result;
        int queries;
    } cases[] = {
        {"completed in the first cycle", {Status{update_completed, 100}}, 0, 1},
        {"progress then completed",
         {Status{updating, 10}, Status{updating, 60}, Status{update_completed, 100}},
         0,
         3},
        {"dead", {Status{updating, 10}, Status{dead}}, -10, 2},
        {"inactive", {Status{inactive}}, -10, 1},
        {"error", {Status{updating, 10}, Status{error}}, -10, 2},
        {"silent six times in a row", {Status{updating, 10}, silent}, -10, 7},
        // Out of time while still updating is not a failure here.
        {"budget used up", {Status{updating, 10}}, 0, 2400},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        flash.status_queries = 0;
        flash.statuses = c.statuses;
        EXPECT_EQ(update_progress(H), c.result);
        EXPECT_EQ(flash.status_queries, c.queries);
    }
    // The log gathers the lines of all the cases, so these messages are looked for once after the
    // loop.
    EXPECT_NE(root.log().find("Fwupdate : update_progress  inactive /dead 255  "),
              std::string::npos);
    EXPECT_NE(root.log().find("Fwupdate : update_progress failed_count 6  "), std::string::npos);
}

} // namespace
