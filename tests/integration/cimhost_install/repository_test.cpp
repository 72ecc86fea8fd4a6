// The class repository of an installation: built from the schema and the staging folder,
// rebuilt only when they changed, never replaced by a set with an error in it; and the
// installed tool reads it alone.
#include "install_root.h"

#include "wbemcli_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using installtest::InstallRoot;
using installtest::write_file;
using wbemtest::Outcome;
using wbemtest::run;

namespace {

class InstalledRepository : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root.ok()); }

    Outcome cimhost(std::vector<std::string> args) const
    {
        args.insert(args.begin(), root.cimhost());
        // The providers' log by default: in the installed root, not the user's shared one.
        return run(args, {"XDG_RUNTIME_DIR=" + root.path().string()});
    }
    Outcome build(bool if_needed = false) const
    {
        return if_needed ? cimhost({"repository", "--if-needed"}) : cimhost({"repository"});
    }
    std::string sources() const { return wbemtest::slurp(root / kRepo + "/sources"); }

    // In root / kRepo + "/sources" the slash binds tighter than the plus, so the real path of the
    // repository is made first and the rest is appended to it.
    static constexpr const char *kRepo = "/var/lib/cimhost/repository";
    InstallRoot root;
};

TEST_F(InstalledRepository, BuiltFromTheStagingFolderAndReadByTheInstalledTool)
{
    // Before the first build the tool says what is missing.
    Outcome none = cimhost({"ein", "zyl/cimv2:ZYL_ConcreteJob"});
    EXPECT_EQ(none.code, 2);
    EXPECT_EQ(none.err, "cimhost: no class repository at " + (root / kRepo) +
                            " (build it with: cimhost repository)\n");

    Outcome b = build();
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(b.out, "cimhost repository: built " + (root / kRepo) +
                         " from 14 files: 37 classes, 10 registrations\n");
    for (const char *f : {"/schema/cim_core.mof", "/mof/ZYL_FirmwareUpdate.mof",
                          "/mof/ZYL_ConcreteJob.mof", "/reg/fwupdate.reg", "/reg/concretejob.reg"})
        EXPECT_TRUE(fs::exists(root / kRepo + f)) << f;
    // The staged classes are served: the job class from the repository, its provider loaded
    // from the installation's /usr/lib/cim.
    Outcome gc = cimhost({"gc", "zyl/cimv2:ZYL_ConcreteJob"});
    EXPECT_EQ(gc.code, 0) << gc.err;
    EXPECT_EQ(gc.out.rfind("localhost:5988/zyl/cimv2:ZYL_ConcreteJob InstanceID=", 0), 0u)
        << gc.out;
    Outcome ein = cimhost({"--root", root.path().string(), "ein", "zyl/cimv2:ZYL_ConcreteJob"});
    EXPECT_EQ(ein.code, 0) << ein.err;
    EXPECT_EQ(ein.out, "");
}

TEST_F(InstalledRepository, RebuiltIfNeededOnlyWhenTheSourcesChanged)
{
    ASSERT_EQ(build().code, 0);
    const std::string first = sources();
    Outcome same = build(true);
    EXPECT_EQ(same.code, 0) << same.err;
    EXPECT_EQ(same.out, "cimhost repository: " + (root / kRepo) + " is up to date\n");

    const std::string staged = root / "/usr/share/cimhost/stage/mof/ZYL_Extra.mof";
    struct Step {
        const char *what;
        std::function<void()> change;
        size_t files;
    };
    const Step steps[] = {
        {"a provider's files added",
         [&] { write_file(staged, "#pragma namespace(\"zyl/cimv2\")\nclass ZYL_Extra {};\n"); },
         15},
        {"a staged file changed",
         [&] { write_file(staged, "#pragma namespace(\"zyl/cimv2\")\nclass ZYL_Extra2 {};\n"); },
         15},
        {"a provider's files removed", [&] { fs::remove(staged); }, 14},
    };
    std::string before = first;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // A change within the same clock tick still changes the size or the name.
        s.change();
        Outcome b = build(true);
        EXPECT_EQ(b.code, 0) << b.err;
        EXPECT_EQ(b.out.rfind("cimhost repository: built " + (root / kRepo) + " from " +
                                  std::to_string(s.files) + " files",
                              0),
                  0u)
            << b.out;
        EXPECT_NE(sources(), before);
        before = sources();
    }
    EXPECT_FALSE(fs::exists(root / kRepo + "/mof/ZYL_Extra.mof"));
    // Nothing of the builds is left beside the repository.
    for (const auto &e : fs::directory_iterator(root / "/var/lib/cimhost"))
        EXPECT_TRUE(e.path().filename() == "repository" ||
                    e.path().filename() == ".repository.lock")
            << e.path();
}

TEST_F(InstalledRepository, AStagedFileWithAnErrorLeavesTheRepositoryAsItWas)
{
    ASSERT_EQ(build().code, 0);
    const std::string built = sources();
    const std::string stage = root / "/usr/share/cimhost/stage";
    struct Case {
        std::string file, text, message;
    };
    const Case cases[] = {
        {"/mof/Broken.mof", "class ZYL_Broken {\n  string ;\n};\n", "/mof/Broken.mof:2: "},
        // As a MOF compiler does: a qualifier without a declaration.
        {"/mof/Undeclared.mof", "[Frobnicate]\nclass ZYL_Odd {\n  [Key] string Id;\n};\n",
         "/mof/Undeclared.mof:1: qualifier Frobnicate of class ZYL_Odd is not declared"},
        {"/reg/unknown.reg",
         "[ZYL_Nowhere]\n provider: Other\n location: other\n type: instance\n"
         " namespace: zyl/cimv2\n",
         "/reg/unknown.reg:1: class ZYL_Nowhere is registered but declared in no MOF file"},
        {"/reg/regroup.reg",
         "[ZYL_ConcreteJob]\n provider: ConcreteJob\n location: concretejob\n type: instance\n"
         " namespace: zyl/cimv2\n group: elsewhere\n",
         "/reg/regroup.reg:1: provider ConcreteJob is put into group elsewhere, but "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        write_file(stage + c.file, c.text);
        for (bool if_needed : {false, true}) {
            Outcome b = build(if_needed);
            EXPECT_EQ(b.code, 1);
            EXPECT_EQ(b.err.rfind("cimhost repository: " + stage + c.message, 0), 0u) << b.err;
            EXPECT_NE(b.err.find("; " + (root / kRepo) + " is left as it was\n"), std::string::npos)
                << b.err;
        }
        EXPECT_EQ(sources(), built);
        fs::remove(stage + c.file);
    }
    // The classes it had are still served.
    EXPECT_EQ(cimhost({"gc", "zyl/cimv2:ZYL_ConcreteJob"}).code, 0);
}

} // namespace
