// The provider library shows a broker exactly its thirteen entry points, and the job
// provider exactly its two.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "cmpift.h"

namespace {

// Runs nm on the library and gathers the symbol names in a set, so their order does not matter. If
// nm cannot be started the set is empty, which then differs from the caller's expected names.
std::set<std::string> defined_dynamic_symbols(const std::string &library)
{
    std::set<std::string> out;
    // -D reads the dynamic symbol table, and --defined-only drops the symbols that the library
    // merely imports. The quotes keep a path with spaces in one piece for the shell.
    std::string cmd = "nm -D --defined-only '" + library + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char line[512];
    while (fgets(line, sizeof line, p) != nullptr) {
        char value[128], type[8], name[256];
        // Each width is one below its buffer's size, leaving room for the terminating null. A line
        // such as "0000000000001139 T get_vmware_build" has three fields and adds its last one; a
        // line with fewer is skipped.
        if (sscanf(line, "%127s %7s %255s", value, type, name) == 3)
            out.insert(name);
    }
    // pclose returns the command's exit status, so a missing nm or an unreadable library is
    // reported here as well as by the set comparison.
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

TEST(Exports, ProviderLibraryExportsExactlyItsEntryPoints)
{
    const std::set<std::string> expected = {
        "FirmwareUpdate_Create_InstanceMI",
        "FirmwareUpdate_Create_MethodMI",
        "FirmwareUpdate_Create_AssociationMI",
        "FirmwareUpdateInit",
        "GetFirmwareStatus",
        "FwUpdateStatusCleanup",
        "GetFFDCStatus",
        "GetFFDCStatusCleanup",
        "get_vmware_build",
        "parseMachineType",
        "FirmwareUpdateCheckPayload",
        "get_active_lock",
        "release_active_lock",
        "release_all_active_locks",
    };
    EXPECT_EQ(defined_dynamic_symbols(FW_BUILD_DIR "/lib/libfwupdate.so"), expected);
}

TEST(Exports, JobProviderExportsItsFactoryAndRegistration)
{
    const std::set<std::string> expected = {"ConcreteJob_Create_InstanceMI", "create_job_instance",
                                            "restore_job_instance"};
    EXPECT_EQ(defined_dynamic_symbols(FW_BUILD_DIR "/lib/libconcretejob.so"), expected);
}

// The MI records a broker gets from the factories: CMPI 2.0 tables with the provider's MI
// names and every slot filled, the same record at every call.
TEST(Exports, FactoriesHandOutVersionedMiRecords)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/fwmi-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Set before dlopen, so that code run by the load or by the factories already sees the
    // temporary root.
    setenv("FWUPDATE_ROOT", tmpl, 1);
    // RTLD_NOW resolves every function reference at once, so an unresolved one fails here and not
    // at a later call.
    void *lib = dlopen(FW_BUILD_DIR "/lib/libfwupdate.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using inst_factory = CMPIInstanceMI *(*)(const CMPIBroker *, const CMPIContext *, CMPIStatus *);
    using meth_factory = CMPIMethodMI *(*)(const CMPIBroker *, const CMPIContext *, CMPIStatus *);
    using assoc_factory =
        CMPIAssociationMI *(*)(const CMPIBroker *, const CMPIContext *, CMPIStatus *);
    auto make_inst = reinterpret_cast<inst_factory>(dlsym(lib, "FirmwareUpdate_Create_InstanceMI"));
    auto make_meth = reinterpret_cast<meth_factory>(dlsym(lib, "FirmwareUpdate_Create_MethodMI"));
    auto make_assoc =
        reinterpret_cast<assoc_factory>(dlsym(lib, "FirmwareUpdate_Create_AssociationMI"));
    ASSERT_TRUE(make_inst && make_meth && make_assoc);

    // Starts from an error code so that a factory storing CMPI_RC_OK would be noticed.
    CMPIStatus rc = {CMPI_RC_ERR_NOT_FOUND, nullptr};
    // Broker and context are null: the factories must hand out their records without using either.
    CMPIInstanceMI *inst = make_inst(nullptr, nullptr, &rc);
    CMPIMethodMI *meth = make_meth(nullptr, nullptr, &rc);
    CMPIAssociationMI *assoc = make_assoc(nullptr, nullptr, &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_NOT_FOUND) << "the factories leave rc alone";
    ASSERT_TRUE(inst && meth && assoc);
    // The same pointer again means that a repeated call builds no second record.
    EXPECT_EQ(make_inst(nullptr, nullptr, &rc), inst);
    EXPECT_EQ(make_meth(nullptr, nullptr, &rc), meth);
    EXPECT_EQ(make_assoc(nullptr, nullptr, &rc), assoc);
    EXPECT_EQ(inst->hdl, nullptr);
    EXPECT_EQ(meth->hdl, nullptr);
    EXPECT_EQ(assoc->hdl, nullptr);

    const CMPIInstanceMIFT *i = inst->ft;
    EXPECT_EQ(i->ftVersion, 200);
    EXPECT_EQ(i->miVersion, 200);
    EXPECT_STREQ(i->miName, "instanceFirmwareUpdate");
    // Operations that the provider refuses need a function too, because a broker calls through
    // these pointers.
    EXPECT_TRUE(i->cleanup && i->enumerateInstanceNames && i->enumerateInstances &&
                i->getInstance && i->createInstance && i->modifyInstance && i->deleteInstance &&
                i->execQuery);
    const CMPIMethodMIFT *m = meth->ft;
    EXPECT_EQ(m->ftVersion, 200);
    EXPECT_EQ(m->miVersion, 200);
    EXPECT_STREQ(m->miName, "methodFirmwareUpdate");
    EXPECT_TRUE(m->cleanup && m->invokeMethod);
    const CMPIAssociationMIFT *a = assoc->ft;
    EXPECT_EQ(a->ftVersion, 200);
    EXPECT_EQ(a->miVersion, 200);
    EXPECT_STREQ(a->miName, "associationFirmwareUpdate");
    EXPECT_TRUE(a->cleanup && a->associators && a->associatorNames && a->references &&
                a->referenceNames);

    // The records and their tables belong to the library, so it is closed only after the last look
    // at them.
    dlclose(lib);
    // The variable is process-wide and would otherwise reach tests that run later.
    unsetenv("FWUPDATE_ROOT");
    std::filesystem::remove_all(tmpl);
}

} // namespace

namespace {

// What an installation puts where a broker host looks for it (staged under DESTDIR, as a
// package build does: the settings' /etc is outside the prefix).
TEST(Install, EveryFileGoesWhereTheHostLooksForIt)
{
    char tmpl[] = "/tmp/fwinstall-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dest = tmpl;
    // FW_BUILD_DIR is a string literal that the compiler joins to its neighbours. Only standard
    // output is discarded, so install errors stay visible.
    std::string cmd = "DESTDIR='" + dest + "' cmake --install '" FW_BUILD_DIR "' >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    // Each path starts with a slash and is appended to the staging directory: "/usr/bin/cimhost"
    // becomes "/tmp/fwinstall-XXXXXX/usr/bin/cimhost", with the X characters replaced.
    for (const char *f :
         {"/usr/lib/cim/libfwupdate.so", "/usr/lib/cim/libconcretejob.so",
          "/usr/lib/cim/libcimfwupdate.so", "/usr/share/cimhost/stage/mof/ZYL_FirmwareUpdate.mof",
          "/usr/share/cimhost/stage/reg/fwupdate.reg",
          "/usr/share/cimhost/stage/mof/ZYL_ConcreteJob.mof",
          "/usr/share/cimhost/stage/reg/concretejob.reg", "/usr/share/cimhost/schema/cim_core.mof",
          "/usr/bin/cimhost", "/etc/cimhost/cimhost.conf", "/etc/cimhost/esx_computer_system.txt",
          "/usr/lib/systemd/system/cimhost.service"}) {
        std::string path = dest + f;
        FILE *fp = fopen(path.c_str(), "r");
        // A non-fatal check, so one run names every missing or unreadable file.
        EXPECT_NE(fp, nullptr) << path;
        if (fp != nullptr)
            fclose(fp);
    }
    std::string rm = "rm -rf '" + dest + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
}

} // namespace
