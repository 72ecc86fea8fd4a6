#include <atomic>
#include <dlfcn.h>
#include <thread>
#include <vector>

#include "cmpift.h"
#include "update/update_request.h"
#include "provider_fixture.h"

namespace {

// The scripted engine's controls, from the provider library the host loaded.
struct engine_controls {
    void (*script)(int result, int hold);
    int (*wait_running)(int n);
    int (*wait_idle)();
    int (*calls)(fw_update_thread_arg *last, int *is_thread);
    void (*without_ffdc)(int without);
};

class Jobs : public ProviderTest {
protected:
    void SetUp() override
    {
        start("fwupdate_engine_fixture");
        ASSERT_TRUE(host->load_provider("FirmwareUpdate").ok());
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
        ASSERT_TRUE(engine.script && engine.wait_running && engine.wait_idle && engine.calls &&
                    engine.without_ffdc);
        root.write("/var/tmp/filestore/fw.bin", "payload");
    }
    void TearDown() override
    {
        if (engine.script != nullptr) {
            engine.script(0, 0); // let every held run end before the library goes
            engine.wait_idle();
            // The job thread gives the slot back right after the engine returns; give it a
            // moment to leave the library's code before the library may be unloaded.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (int i = 0; i < 200 && host->is_loaded("FirmwareUpdate") && !slot_free(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (lib != nullptr)
            dlclose(lib);
        ProviderTest::TearDown();
    }
    bool slot_free()
    {
        auto rep = host->unload_provider("FirmwareUpdate");
        return rep.unloaded;
    }
    cimhost::Instance job_instance(const std::string &id)
    {
        auto r = host->get_instance({"zyl/cimv2", "ZYL_ConcreteJob", {{"InstanceID", str(id)}}});
        EXPECT_TRUE(r.status.ok()) << r.status.message;
        return r.instances.empty() ? cimhost::Instance{} : r.instances[0];
    }
    // Polls the job object until it leaves the running state (bounded).
    cimhost::Instance finished_job(const std::string &id)
    {
        cimhost::Instance inst;
        for (int i = 0; i < 500; ++i) {
            inst = job_instance(id);
            const cimhost::Value *s = inst.property("JobState");
            if (s != nullptr && s->u != 4 && s->u != 2)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return inst;
    }

    void *lib = nullptr;
    engine_controls engine{};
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
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(root.real("/tmp/sfcb"), ec));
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
    root.write("/var/tmp/filestore/a:b", "payload");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uri);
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
    engine.script(0, 1);
    constexpr int callers = 8;
    std::atomic<int> started{0}, refused{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) {
            }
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
    EXPECT_EQ(status_code(file), 1);
    EXPECT_EQ(job_instance(id).property("JobStatus")->text, "0x1|Process Running");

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
    engine.without_ffdc(1);
    auto r = call("GetFFDC", {{"InstallOptions", u16_array({32769})}});
    engine.without_ffdc(0);
    EXPECT_EQ(r.status.code, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(r.status.message, "Fail to create get FFDC thread.");
    EXPECT_EQ(r.return_value.u, 1u);
    EXPECT_EQ(log_count(" ERROR Fwupdate :  GetFFDC pthread_create fail, return codel is "), 1);
    auto jobs = host->enumerate_instances({"zyl/cimv2", "ZYL_ConcreteJob"});
    ASSERT_EQ(jobs.instances.size(), 1u);
    EXPECT_EQ(jobs.instances[0].property("JobState")->u, 10u);
    EXPECT_EQ(jobs.instances[0].property("JobStatus")->text, "0x3|Process Ended With Error");
    EXPECT_EQ(log_count("Fwupdate :GetFFDC exit"), 0);
    // The slot was given back.
    EXPECT_EQ(call("GetFFDC", {{"InstallOptions", u16_array({32768})}}).return_value.u, 0u);
}

} // namespace
