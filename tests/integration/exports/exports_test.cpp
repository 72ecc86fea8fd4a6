// The provider library shows a broker exactly its thirteen entry points, and the job
// provider exactly its two.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

std::set<std::string> defined_dynamic_symbols(const std::string &library)
{
    std::set<std::string> out;
    std::string cmd = "nm -D --defined-only '" + library + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char line[512];
    while (fgets(line, sizeof line, p) != nullptr) {
        char value[128], type[8], name[256];
        if (sscanf(line, "%127s %7s %255s", value, type, name) == 3)
            out.insert(name);
    }
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

TEST(Exports, ProviderLibraryExportsExactlyItsEntryPoints)
{
    const std::set<std::string> expected = {
        "FirmwareUpdate_Create_InstanceMI", "FirmwareUpdate_Create_MethodMI",
        "FirmwareUpdate_Create_AssociationMI", "FirmwareUpdateInit",
        "GetFirmwareStatus", "FwUpdateStatusCleanup", "GetFFDCStatus", "GetFFDCStatusCleanup",
        "get_vmware_build", "parseMachineType", "get_active_lock", "release_active_lock",
        "release_all_active_locks",
    };
    EXPECT_EQ(defined_dynamic_symbols(FW_BUILD_DIR "/lib/libfwupdate.so"), expected);
}

TEST(Exports, JobProviderExportsItsFactoryAndRegistration)
{
    const std::set<std::string> expected = {"ConcreteJob_Create_InstanceMI", "create_job_instance"};
    EXPECT_EQ(defined_dynamic_symbols(FW_BUILD_DIR "/lib/libconcretejob.so"), expected);
}

}  // namespace

namespace {

// What an installation puts where a broker host looks for it.
TEST(Install, LibrariesClassesAndRegistrationsGoToLibCim)
{
    char tmpl[] = "/tmp/fwinstall-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string prefix = tmpl;
    std::string cmd = "cmake --install '" FW_BUILD_DIR "' --prefix '" + prefix + "' >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    for (const char *f : {"libfwupdate.so", "ZYL_FirmwareUpdate.mof", "fwupdate.reg",
                          "libconcretejob.so", "ZYL_ConcreteJob.mof", "concretejob.reg"}) {
        std::string path = prefix + "/lib/cim/" + f;
        FILE *fp = fopen(path.c_str(), "r");
        EXPECT_NE(fp, nullptr) << path;
        if (fp != nullptr)
            fclose(fp);
    }
    std::string rm = "rm -rf '" + prefix + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
}

}  // namespace
