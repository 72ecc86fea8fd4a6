#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "cmpift.h"
#include "dispatch_fixture.h"

// Where the provider finds its job provider, with the libraries in folders of the broker's.
// Each case runs in a process of its own (the binary is registered one process per test even
// where the others run whole): once it holds a job, the job provider stays loaded for the life
// of the process, so a copy an earlier case loaded would be the one found here.
namespace {

using dispatch_fixture::Dispatch;

// The provider loaded from a folder of its own that holds no job provider, and no job
// provider loaded: only the installed job library can take its jobs.
class LoneProvider : public Dispatch {
protected:
    void SetUp() override
    {
        setenv("FWUPDATE_TIME_SCALE", "0.0005", 1);
        root.mkdirs("/opt/providers");
        std::filesystem::create_symlink(FW_BUILD_DIR "/lib/libfwupdate.so",
                                        root.real("/opt/providers/libfwupdate.so"));
        provider_dir = root.real("/opt/providers");
        start("fwupdate", false);
        root.write("/var/tmp/filestore/fw.bin", "payload");
    }
};

TEST_F(LoneProvider, NoJobProviderNoJob)
{
    auto r = call("InstallFromURI", {{"URI", str("/var/tmp/filestore/fw.bin")}});
    EXPECT_EQ(r.status.code, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(r.status.message, "Fail to create job instance");
    EXPECT_EQ(r.return_value.u, 1u);
    r = call("GetFFDC", {{"InstallOptions", u16_array({32769})}});
    EXPECT_EQ(r.status.message, "Fail to create job instance");
    EXPECT_EQ(r.return_value.u, 1u);
    EXPECT_TRUE(no_status_files());
}

TEST_F(LoneProvider, InstanceIdWithoutJobNumberIsAFailedRegistration)
{
    std::filesystem::create_symlink(FW_BUILD_DIR "/lib/libnodash_job_provider.so",
                                    root.real("/usr/lib/cim/libconcretejob.so"));
    auto r = call("InstallFromURI", {{"URI", str("/var/tmp/filestore/fw.bin")}});
    EXPECT_EQ(r.status.message, "Fail to create job instance");
    EXPECT_EQ(r.return_value.u, 1u);
    r = call("GetFFDC", {{"InstallOptions", u16_array({32769})}});
    EXPECT_EQ(r.status.message, "Fail to create job instance");
    EXPECT_TRUE(no_status_files());
    // The slot was given back.
    r = call("InstallFromURI", {{"URI", str("/var/tmp/filestore/none")}});
    EXPECT_EQ(r.status.message, "Invalid URI");
}

// The broker found the providers as copies in a folder of its own, while the installed paths
// lead to other files: every job must be registered in, and read back through, the copies the
// host loaded, whether the job provider was loaded before the first job or only after it.
class CopiedProviders : public Dispatch, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        setenv("FWUPDATE_TIME_SCALE", "0.0005", 1);
        root.mkdirs("/opt/providers");
        for (const char *lib : {"libfwupdate.so", "libconcretejob.so"})
            std::filesystem::copy_file(std::string(FW_BUILD_DIR "/lib/") + lib,
                                       root.real(std::string("/opt/providers/") + lib));
        provider_dir = root.real("/opt/providers");
        start("fwupdate", GetParam());
        if (!GetParam())
            std::filesystem::create_symlink(FW_BUILD_DIR "/lib/libconcretejob.so",
                                            root.real("/usr/lib/cim/libconcretejob.so"));
    }
    // The files this process maps whose name holds `name`.
    static std::set<std::string> mapped(const std::string &name)
    {
        std::ifstream maps("/proc/self/maps");
        std::set<std::string> files;
        for (std::string line; std::getline(maps, line);) {
            const auto slash = line.find('/');
            if (slash != std::string::npos && line.find(name, slash) != std::string::npos)
                files.insert(line.substr(slash));
        }
        return files;
    }
};

TEST_P(CopiedProviders, JobsLiveInTheCopiesTheHostLoaded)
{
    auto r = call("GetFFDC", {{"InstallOptions", u16_array({32769})}});
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    const std::string id = job_id(r);
    wait_ffdc_job(id);
    auto got = host->get_instance(
        {"zyl/cimv2", "ZYL_ConcreteJob", {{"InstanceID", cimhost::Value::string(id)}}});
    ASSERT_TRUE(got.status.ok()) << got.status.message;
    ASSERT_EQ(got.instances.size(), 1u);
    EXPECT_EQ(got.instances[0].property("JobState")->u, 10u);
    const std::set<std::string> one_each[] = {{provider_dir + "/libfwupdate.so"},
                                              {provider_dir + "/libconcretejob.so"}};
    EXPECT_EQ(mapped("libfwupdate.so"), one_each[0]);
    EXPECT_EQ(mapped("libconcretejob.so"), one_each[1]);
}

INSTANTIATE_TEST_SUITE_P(JobProviderLoaded, CopiedProviders, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "First" : "Lazily"; });

} // namespace
