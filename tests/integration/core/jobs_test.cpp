#include <atomic>
#include <dlfcn.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "cmpift.h"
#include "update/update_request.h"
#include "provider_fixture.h"

namespace {

// The scripted engine's controls, from the provider library the host loaded.
struct engine_controls {
    // Sets the result and the hold for runs. Calling it with hold 0 also releases runs already
    // held, and because the engine reads the result after the hold, a released run returns the
    // value given by the releasing call.
    void (*script)(int result, int hold);
    // Both waits return 0 when the state is reached and 1 after about 10 s without it.
    int (*wait_running)(int n);
    int (*wait_idle)();
    // Returns the number of runs so far and copies the last install record and thread flag into
    // pointers that are not null. An FFDC run raises the count but leaves the record as it was.
    int (*calls)(fw_update_thread_arg *last, int *is_thread);
    void (*without_ffdc)(int without);
};

class Jobs : public ProviderTest {
protected:
    void SetUp() override
    {
        start("fwupdate_engine_fixture");
        ASSERT_TRUE(host->load_provider("FirmwareUpdate").ok());
        // Finds the copy the host has loaded and adds a reference to it. That reference keeps the
        // control pointers valid even after slot_free() has made the host unload the provider.
        lib = dlopen(library_path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        ASSERT_NE(lib, nullptr);
        engine.script =
            reinterpret_cast<decltype(engine.script)>(dlsym(lib, "fixture_engine_script"));
        engine.wait_running = reinterpret_cast<decltype(engine.wait_running)>(
            dlsym(lib, "fixture_engine_wait_running"));
        engine.wait_idle =
            reinterpret_cast<decltype(engine.wait_idle)>(dlsym(lib, "fixture_engine_wait_idle"));
        engine.calls = reinterpret_cast<decltype(engine.calls)>(dlsym(lib, "fixture_engine_calls"));
        engine.without_ffdc = reinterpret_cast<decltype(engine.without_ffdc)>(
            dlsym(lib, "fixture_engine_without_ffdc"));
        // dlsym gives null for a missing symbol. Stopping here keeps the tests from calling
        // through a null pointer.
        ASSERT_TRUE(engine.script && engine.wait_running && engine.wait_idle && engine.calls &&
                    engine.without_ffdc);
        root.write("/var/tmp/filestore/fw.bin", "payload");
    }
    void TearDown() override
    {
        // The pointer is still null if SetUp stopped before the lookup, and then no run can be
        // held.
        if (engine.script != nullptr) {
            engine.script(0, 0); // let every held run end before the library goes
            engine.wait_idle();
            // The job thread gives the slot back right after the engine returns; give it a
            // moment to leave the library's code before the library may be unloaded.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // slot_free() unloads the provider as soon as it may, which also ends the loop. 200
            // turns of 10 ms limit the wait to about 2 s.
            for (int i = 0; i < 200 && host->is_loaded("FirmwareUpdate") && !slot_free(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Comes after the waits above, because giving up the last reference may unmap code that a
        // job thread is still running.
        if (lib != nullptr)
            dlclose(lib);
        ProviderTest::TearDown();
    }
    // Probes by really unloading: the provider refuses while a job or run holds the slot. When
    // this returns true the host no longer has the provider loaded, so it belongs at the end of a
    // test.
    bool slot_free()
    {
        auto rep = host->unload_provider("FirmwareUpdate");
        return rep.unloaded;
    }
    cimhost::Instance job_instance(const std::string &id)
    {
        auto r = host->get_instance({"zyl/cimv2", "ZYL_ConcreteJob", {{"InstanceID", str(id)}}});
        EXPECT_TRUE(r.status.ok()) << r.status.message;
        // A failed lookup is recorded without stopping the test and gives an empty instance, which
        // is why finished_job() checks its property pointer for null.
        return r.instances.empty() ? cimhost::Instance{} : r.instances[0];
    }
    // Polls the job object until it leaves the running state (bounded).
    cimhost::Instance finished_job(const std::string &id)
    {
        cimhost::Instance inst;
        for (int i = 0; i < 500; ++i) {
            inst = job_instance(id);
            const cimhost::Value *s = inst.property("JobState");
            // States 2 (new) and 4 (running) keep the poll going, while 7 (completed) and 10
            // (exception) end it. After about 5 s the last instance is returned as it is, and the
            // caller's own state check then fails.
            if (s != nullptr && s->u != 4 && s->u != 2)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return inst;
    }

    // The standard times: CIM datetimes in UTC, in their order, within this test's run.
    void expect_standard_times(const cimhost::Instance &job, bool started)
    {
        auto text = [&](const char *name) -> std::string {
            const cimhost::Value *v = job.property(name);
            if (v == nullptr || v->null)
                return {};
            EXPECT_EQ(v->type, CMPI_dateTime) << name;
            return v->text;
        };
        const std::string submitted = text("TimeSubmitted"), start = text("StartTime"),
                          change = text("TimeOfLastStateChange"), elapsed = text("ElapsedTime");
        ASSERT_EQ(submitted.size(), 25u) << submitted;
        EXPECT_EQ(submitted.substr(21), "+000");
        EXPECT_GE(submitted, test_start_);
        EXPECT_GE(change, submitted);
        if (!started)
            return;
        ASSERT_EQ(start.size(), 25u) << start;
        EXPECT_GE(start, submitted);
        EXPECT_GE(change, start);
        ASSERT_EQ(elapsed.size(), 25u) << elapsed;
        EXPECT_EQ(elapsed.substr(21), ":000");
        EXPECT_EQ(elapsed.substr(0, 8), "00000000"); // well under a day
    }

    void *lib = nullptr;
    engine_controls engine{};
    const std::string test_start_ = [] {
        char buf[32];
        const time_t now = time(nullptr) - 1;
        struct tm t;
        gmtime_r(&now, &t);
        strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &t);
        return std::string(buf);
    }();
};

TEST_F(Jobs, AsynchronousInstallRunsAsAJob)
{
    engine.script(0, 1);
    auto r = call("InstallFromURI", {{"URI", str("file:///var/tmp/filestore/fw.bin")}});
    ASSERT_TRUE(r.status.ok()) << r.status.message;
    EXPECT_EQ(r.return_value.u, 4096u);
    std::string id = job_id(r);
    ASSERT_NE(id, "");
    const cimhost::Value *job = r.out_arg("Job");
    EXPECT_EQ(job->ref->class_name, "ZYL_ConcreteJob");
    EXPECT_EQ(job->ref->name_space, "zyl/cimv2");
    int n = job_number(id);
    std::string file = "/tmp/sfcb/" + std::to_string(n) + ".flashstat";
    EXPECT_EQ(status_code(file), 0xf1);

    ASSERT_EQ(engine.wait_running(1), 0);
    fw_update_thread_arg got{};
    int is_thread = -1;
    EXPECT_EQ(engine.calls(&got, &is_thread), 1);
    EXPECT_STREQ(got.path, "/var/tmp/filestore/fw.bin");
    EXPECT_EQ(got.update_operation, 0);
    EXPECT_EQ(got.reboot_option, 1);
    EXPECT_EQ(got.jobid, n);
    EXPECT_EQ(is_thread, 1);

    // While it runs: the job object is running, new work is refused, the library stays.
    auto running = job_instance(id);
    EXPECT_EQ(running.property("JobState")->u, 4u);
    EXPECT_EQ(running.property("JobStatus")->text, "0xf1|Initialization");
    expect_standard_times(running, true);
    EXPECT_EQ(*running.property("OperationalStatus"), u16_array({2}));
    EXPECT_EQ(running.property("ErrorCode"), nullptr);
    EXPECT_EQ(running.property("ErrorDescription"), nullptr);
    EXPECT_EQ(call("InstallFromURI", {{"URI", str("/var/tmp/filestore/fw.bin")}}).status.message,
              "An installation process is running");
    auto ffdc = call("GetFFDC", {{"InstallOptions", u16_array({32768})}});
    EXPECT_EQ(ffdc.status.message, "An installation process is running");
    EXPECT_EQ(ffdc.return_value.u, 1u);
    auto rep = host->unload_provider("FirmwareUpdate");
    EXPECT_TRUE(rep.kept_loaded);
    ASSERT_FALSE(rep.cleanups.empty());
    EXPECT_EQ(rep.cleanups[0].first, "instance");
    EXPECT_EQ(rep.cleanups[0].second, CMPI_RC_DO_NOT_UNLOAD);
    EXPECT_EQ(host->delete_instance(running.path).status.code, CMPI_RC_ERR_FAILED);
    {
        // A broker that must unload anyway is never refused.
        auto factory = reinterpret_cast<CMPIInstanceMI *(*)(const CMPIBroker *, const CMPIContext *,
                                                            CMPIStatus *)>(
            dlsym(lib, "FirmwareUpdate_Create_InstanceMI"));
        ASSERT_NE(factory, nullptr);
        cimhost::Host::CallScope scope(*host);
        CMPIInstanceMI *mi = factory(host->broker(), scope.context(), nullptr);
        EXPECT_EQ(mi->ft->cleanup(mi, scope.context(), 0).rc, CMPI_RC_DO_NOT_UNLOAD);
        EXPECT_EQ(mi->ft->cleanup(mi, scope.context(), 1).rc, CMPI_RC_OK);
    }

    engine.script(0, 0);
    auto done = finished_job(id);
    EXPECT_EQ(done.property("JobState")->u, 7u);
    EXPECT_EQ(done.property("JobStatus")->text, "0x0|Process Completed");
    EXPECT_EQ(done.property("PercentComplete")->u, 100u);
    expect_standard_times(done, true);
    EXPECT_EQ(*done.property("OperationalStatus"), u16_array({2, 17}));
    EXPECT_EQ(*done.property("ErrorCode"), u16(0));
    EXPECT_EQ(done.property("ErrorDescription"), nullptr);
    // An ended job's times stay as they were.
    auto again = job_instance(id);
    for (const char *p : {"StartTime", "ElapsedTime", "TimeOfLastStateChange"})
        EXPECT_EQ(*again.property(p), *done.property(p)) << p;

    // Deleting the job object removes its status file.
    EXPECT_TRUE(host->delete_instance(done.path).status.ok());
    EXPECT_FALSE(root.exists(file));
    auto gone = host->get_instance(done.path);
    EXPECT_EQ(gone.status.code, CMPI_RC_ERR_NOT_FOUND);
}

TEST_F(Jobs, FailedJobReadsAsException)
{
    engine.script(-8, 0);
    auto r = call("InstallFromURI", {{"URI", str("/var/tmp/filestore/fw.bin")},
                                     {"InstallOptions", u16_array({1, 32769})},
                                     {"Update_Operation", u8(3)},
                                     {"reboot_option", u8(0)}});
    ASSERT_EQ(r.return_value.u, 4096u);
    auto done = finished_job(job_id(r));
    EXPECT_EQ(done.property("JobState")->u, 10u);
    EXPECT_EQ(done.property("JobStatus")->text, "0x3e|Unable to update firmware");
    expect_standard_times(done, true);
    EXPECT_EQ(*done.property("OperationalStatus"), u16_array({6, 17}));
    EXPECT_EQ(*done.property("ErrorCode"), u16(0x3e));
    EXPECT_EQ(*done.property("ErrorDescription"), str("Unable to update firmware"));
    fw_update_thread_arg got{};
    engine.calls(&got, nullptr);
    EXPECT_EQ(got.update_operation, 3);
    EXPECT_EQ(got.reboot_option, 0);
}

TEST_F(Jobs, SynchronousInstallAnswersWithTheResult)
{
    engine.script(-8, 0);
    auto r = call("InstallFromURI", {{"URI", str("/var/tmp/filestore/fw.bin")},
                                     {"InstallOptions", u16_array({32768})}});
    EXPECT_EQ(r.status.code, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(r.status.message, "Fail to update software - FTP transfer error");
    EXPECT_EQ(r.return_value.u, 4u);
    EXPECT_EQ(r.out_arg("Job"), nullptr);
    int is_thread = -1;
    engine.calls(nullptr, &is_thread);
    EXPECT_EQ(is_thread, 0);

    engine.script(0, 0);
    r = call("InstallFromURI",
             {{"URI", str("/var/tmp/filestore/fw.bin")}, {"InstallOptions", u16_array({32768})}});
    EXPECT_TRUE(r.status.ok());
    EXPECT_EQ(r.status.message, "");
    EXPECT_EQ(r.return_value.u, 0u);
    EXPECT_TRUE(fwtest::no_job_files(root.real("/tmp/sfcb")));
    // The slot was given back after each run.
    EXPECT_TRUE(slot_free());
}

TEST_F(Jobs, LocalPathOfTheUri)
{
    engine.script(0, 0);
    const struct {
        const char *uri;
        const char *path;
    } cases[] = {
        {"/var/tmp/filestore/fw.bin", "/var/tmp/filestore/fw.bin"},
        {"file:/var/tmp/filestore/fw.bin", "/var/tmp/filestore/fw.bin"},
        {"file://var/tmp/filestore/fw.bin", "/var/tmp/filestore/fw.bin"},
        {"file:///var/tmp/filestore/fw.bin", "/var/tmp/filestore/fw.bin"},
        {"x:////var/tmp/filestore/fw.bin", "/var/tmp/filestore/fw.bin"},
        {"file:///var/tmp/filestore/a:b", "/var/tmp/filestore/a:b"},
    };
    // The file has to exist, since a URI without a file behind it is refused before the engine is
    // reached.
    root.write("/var/tmp/filestore/a:b", "payload");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uri);
        // The synchronous option makes sure that the run is over, and its record in place, when
        // calls() is read.
        auto r =
            call("InstallFromURI", {{"URI", str(c.uri)}, {"InstallOptions", u16_array({32768})}});
        EXPECT_EQ(r.return_value.u, 0u) << r.status.message;
        fw_update_thread_arg got{};
        engine.calls(&got, nullptr);
        EXPECT_STREQ(got.path, c.path);
    }
    // Values other than the two run options are ignored: a job.
    auto r = call("InstallFromURI", {{"URI", str("/var/tmp/filestore/fw.bin")},
                                     {"InstallOptions", u16_array({4, 5})}});
    EXPECT_EQ(r.return_value.u, 4096u);
}

TEST_F(Jobs, OfRequestsArrivingTogetherExactlyOneIsAdmitted)
{
    // The hold lets the admitted request keep the slot until the others have asked. Without it a
    // quick run could end in between, and a second request would rightly be admitted.
    engine.script(0, 1);
    constexpr int callers = 8;
    std::atomic<int> started{0}, refused{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&, i] {
            // The threads spin until all have been created, so that their requests arrive as close
            // together as possible.
            while (!go.load()) {
            }
            // Odd callers ask for a collection and even ones for an install, four of each, so both
            // methods compete for the slot.
            auto r = i % 2 ? call("GetFFDC", {{"InstallOptions", u16_array({32769})}})
                           : call("InstallFromURI", {{"URI", str("/var/tmp/filestore/fw.bin")}});
            if (r.return_value.u == 4096u)
                started++;
            else if (r.status.message == "An installation process is running" &&
                     r.return_value.u == 1u)
                refused++;
        });
    go = true;
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(started.load(), 1);
    // Only the two expected answers are counted. With 8 callers there must be 1 start and 7
    // refusals, so any other answer leaves a sum too small.
    EXPECT_EQ(refused.load(), callers - 1);
}

TEST_F(Jobs, FfdcJob)
{
    engine.script(0, 1);
    auto r = call("GetFFDC", {{"InstallOptions", u16_array({32769})}});
    ASSERT_TRUE(r.status.ok()) << r.status.message;
    EXPECT_EQ(r.return_value.u, 4096u);
    ASSERT_NE(r.out_arg("DestinationURI"), nullptr);
    EXPECT_EQ(r.out_arg("DestinationURI")->text, "/var/tmp/ZYLQBXFFDC/");
    std::string id = job_id(r);
    std::string file = "/tmp/sfcb/" + std::to_string(job_number(id)) + ".getFFDCstat";
    ASSERT_EQ(engine.wait_running(1), 0);
    // Collections have codes of their own: 1 while running, 0 when done and 3 after an error. The
    // scripted collection writes no status, so these codes come from the provider.
    EXPECT_EQ(status_code(file), 1);
    EXPECT_EQ(job_instance(id).property("JobStatus")->text, "0x1|Process Running");

    // Releases the run with result 1, which the provider records as code 3.
    engine.script(1, 0);
    auto done = finished_job(id);
    EXPECT_EQ(done.property("JobState")->u, 10u);
    EXPECT_EQ(status_code(file), 3);

    engine.script(0, 0);
    r = call("GetFFDC", {}); // arguments present but no options: a job too
    ASSERT_EQ(r.return_value.u, 4096u);
    done = finished_job(job_id(r));
    EXPECT_EQ(done.property("JobState")->u, 7u);
    EXPECT_EQ(done.property("JobStatus")->text, "0x0|Process Completed");
}

TEST_F(Jobs, FfdcJobWhoseThreadCannotStart)
{
    // A build without the collection: the job is registered, but its work cannot start.
    log_on();
    // Swaps in an engine whose collection entry is null.
    engine.without_ffdc(1);
    auto r = call("GetFFDC", {{"InstallOptions", u16_array({32769})}});
    // Put back before the checks, because the last request of this test needs a collection that
    // runs.
    engine.without_ffdc(0);
    EXPECT_EQ(r.status.code, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(r.status.message, "Fail to create get FFDC thread.");
    EXPECT_EQ(r.return_value.u, 1u);
    EXPECT_EQ(log_count(" ERROR Fwupdate :  GetFFDC pthread_create fail, return codel is "), 1);
    auto jobs = host->enumerate_instances({"zyl/cimv2", "ZYL_ConcreteJob"});
    ASSERT_EQ(jobs.instances.size(), 1u);
    // The job was registered before its start failed, so it must be closed with an error;
    // otherwise a client would poll it for ever.
    EXPECT_EQ(jobs.instances[0].property("JobState")->u, 10u);
    EXPECT_EQ(jobs.instances[0].property("JobStatus")->text, "0x3|Process Ended With Error");
    EXPECT_EQ(log_count("Fwupdate :GetFFDC exit"), 0);
    // The slot was given back.
    EXPECT_EQ(call("GetFFDC", {{"InstallOptions", u16_array({32768})}}).return_value.u, 0u);
}

} // namespace

// The job that the job provider numbers next: one more than the last job it made.
int next_job_after(const std::string &instance_id)
{
    // For ZYL:FirmwareUpdate-77 this gives 78. It holds only as long as no other job is made in
    // between.
    return job_number(instance_id) + 1;
}

// A status that cannot be written refuses the job: nothing is run, the slot is free again.
TEST_F(Jobs, AJobWhoseFirstStatusCannotBeWrittenIsNotStarted)
{
    engine.script(0, 0);
    // A normal job shows which number the job provider has reached; the names of the FIFOs below
    // are derived from it.
    auto first = call("InstallFromURI", {{"URI", str("/var/tmp/filestore/fw.bin")}});
    ASSERT_EQ(first.return_value.u, 4096u) << first.status.message;
    ASSERT_EQ(finished_job(job_id(first)).property("JobState")->u, 7u);
    const int calls_before = engine.calls(nullptr, nullptr);

    // FIFOs planted where the next two jobs' statuses go: opening them must not block the
    // broker.
    const int next = next_job_after(job_id(first));
    // If the first job was 5, the install becomes job 6 and uses 6.flashstat. A refused job still
    // uses up its number, so the collection becomes job 7 and uses 7.getFFDCstat.
    for (const std::string &name :
         {std::to_string(next) + ".flashstat", std::to_string(next + 1) + ".getFFDCstat"}) {
        std::string fifo = root.real("/tmp/sfcb/" + name);
        // Opening a FIFO for writing normally blocks until a reader appears, and here none ever
        // does. A blocking open would hang the request itself.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    }
    auto r = call("InstallFromURI", {{"URI", str("/var/tmp/filestore/fw.bin")}});
    EXPECT_EQ(r.status.code, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(r.status.message, "Fail to write job status");
    EXPECT_EQ(r.return_value.u, 1u);
    // The caller gets no reference to a job that was never started.
    EXPECT_EQ(r.out_arg("Job"), nullptr);
    auto f = call("GetFFDC", {{"InstallOptions", u16_array({32769})}});
    EXPECT_EQ(f.status.message, "Fail to write job status");
    EXPECT_EQ(f.return_value.u, 1u);
    EXPECT_EQ(engine.calls(nullptr, nullptr), calls_before) << "a job ran without a status";

    // The slot was given back: the next request is a job again.
    auto again = call("InstallFromURI", {{"URI", str("/var/tmp/filestore/fw.bin")}});
    EXPECT_EQ(again.return_value.u, 4096u) << again.status.message;
    // Waits for the job's end so that the test does not finish with a run under way.
    finished_job(job_id(again));
}

// A status file replaced by a FIFO while the job runs: the job provider's read does not block,
// and the job's later status writes fail with an ERROR line.
TEST_F(Jobs, AStatusFileReplacedByAFifoIsNeitherReadNorWritten)
{
    log_on();
    // The hold keeps the job alive while its file is exchanged.
    engine.script(-8, 1);
    auto r = call("InstallFromURI", {{"URI", str("/var/tmp/filestore/fw.bin")}});
    ASSERT_EQ(r.return_value.u, 4096u);
    ASSERT_EQ(engine.wait_running(1), 0);
    const std::string id = job_id(r);
    const std::string file =
        root.real("/tmp/sfcb/" + std::to_string(job_number(id)) + ".flashstat");
    EXPECT_EQ(job_instance(id).property("JobStatus")->text, "0xf1|Initialization");
    // The name stays and only the kind of file changes, so the provider meets the FIFO at the path
    // it already uses.
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);

    // Read again: the job provider keeps what it knew.
    EXPECT_EQ(job_instance(id).property("JobStatus")->text, "0xf1|Initialization");
    // Once released, the engine tries to write 0xf3 and then 0x3e, and both go to the FIFO. That
    // is why the check below accepts one or more error lines.
    engine.script(-8, 0);
    engine.wait_idle();
    // The engine's failure could not be recorded: said at ERROR, the job keeps its last state.
    for (int i = 0; i < 200 && log_count(" ERROR util_write_update_status GetFileLock  fail.") == 0;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(log_count(" ERROR util_write_update_status GetFileLock  fail."), 1);
    // Neither code could be recorded, so the job object still shows the running state it knew
    // last.
    EXPECT_EQ(job_instance(id).property("JobState")->u, 4u);
}

// The status directory is used only when no other user can put files into it; a status file
// that another user owns is never read.
TEST_F(Jobs, AStatusDirectoryOpenToOtherUsersIsNotUsed)
{
    // Only root may give a file to another user with chown.
    if (geteuid() != 0)
        GTEST_SKIP() << "SKIPPED: needs root to give files to another user";
    using status_fn = int (*)(char *, int *, char *, int);
    // Called directly, so that the status of job 77 can be asked for without registering such a
    // job.
    auto get_status = reinterpret_cast<status_fn>(dlsym(lib, "GetFirmwareStatus"));
    ASSERT_NE(get_status, nullptr);
    const uid_t other = 65534;
    const std::string dir = root.real("/tmp/sfcb");
    // Another user's "completed" status for job 77.
    auto plant_completed = [&] {
        // Four zero bytes are code 0, so a reader that accepted the file would report the job as
        // completed.
        const std::string f = root.write("/tmp/sfcb/77.flashstat", std::string(4, '\0'));
        ASSERT_EQ(chown(root.real(f).c_str(), other, other), 0);
    };
    auto read_77 = [&] {
        char id[] = "ZYL:FirmwareUpdate-77";
        int state = -1;
        char text[64] = {};
        return get_status(id, &state, text, sizeof text);
    };
    engine.script(0, 0);
    // The usable column is about new jobs only. The planted file belongs to another user and must
    // be ignored in every row. Write access for group or others rules a directory out unless the
    // sticky bit is set, since that bit stops users from removing or renaming files they do not
    // own.
    const struct {
        const char *what;
        uid_t owner;
        mode_t mode;
        bool usable;
    } cases[] = {
        {"another user's directory", other, 0755, false},
        {"writable by everyone", 0, 0777, false},
        {"writable by the group", 0, 0775, false},
        {"sticky and writable by everyone", 0, 01777, true},
        {"ours alone", 0, 0755, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts with a fresh directory, so no owner, mode or status file carries over
        // from the row before.
        std::filesystem::remove_all(dir);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(chown(dir.c_str(), c.owner, c.owner), 0);
        // Set separately because mkdir cuts its mode by the umask, which would take away the very
        // write bits under test.
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        plant_completed();
        EXPECT_EQ(read_77(), 1) << "another user's status file was read";

        const int calls_before = engine.calls(nullptr, nullptr);
        auto r = call("InstallFromURI", {{"URI", str("/var/tmp/filestore/fw.bin")}});
        if (c.usable) {
            EXPECT_EQ(r.return_value.u, 4096u) << r.status.message;
            // Waits for the end of the job before the next row removes the directory under it.
            EXPECT_EQ(finished_job(job_id(r)).property("JobState")->u, 7u);
        } else {
            EXPECT_EQ(r.status.message, "Fail to write job status");
            EXPECT_EQ(r.return_value.u, 1u);
            // The refusal has to come before the engine is called, so the count must not move.
            EXPECT_EQ(engine.calls(nullptr, nullptr), calls_before);
        }
    }
}
