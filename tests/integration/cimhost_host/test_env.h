// Shared set-up of the host tests: a fresh root per test and the fixture's files.
#pragma once

#include <cimhost/host.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace cimhost_test {

// Takes a bare file name and gives its path in the source tree, so the tests don't depend on the
// folder they are started from.
inline std::string fixture_file(const std::string &name)
{
    return std::string(FW_SOURCE_DIR) + "/tests/fixtures/cimhost_fixture/" + name;
}

inline std::vector<std::string> schema_mofs()
{
    std::vector<std::string> out;
    for (const auto &e :
         std::filesystem::directory_iterator(std::string(FW_SOURCE_DIR) + "/cimhost/mof"))
        if (e.path().extension() == ".mof")
            out.push_back(e.path().string());
    // A directory_iterator gives its entries in no fixed order; sorting makes the files load in
    // the same order on every run.
    std::sort(out.begin(), out.end());
    return out;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Only whole lines count: among the lines "ab", "abc" and "ab", looking for "ab" gives 2.
inline size_t count_lines(const std::string &text, const std::string &line)
{
    size_t n = 0;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l == line)
            ++n;
    return n;
}

// Each test gets its own FWUPDATE_ROOT and fixture log.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so the template has to be a writable array.
        char tmpl[] = "/tmp/cimhost-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // Both variables are set before the first host() call makes the Host, so they are in place
        // for all that it does.
        setenv("FWUPDATE_ROOT", root_.c_str(), 1);
        log_ = root_ + "/fixture.log";
        setenv("CIMHOST_FIXTURE_LOG", log_.c_str(), 1);
    }
    void TearDown() override
    {
        // The host goes first, while the log variable and the folder still exist for whatever its
        // destructor sets off.
        host_.reset();
        unsetenv("CIMHOST_FIXTURE_LOG");
        std::filesystem::remove_all(root_);
    }

    cimhost::Host &host(cimhost::HostOptions opts = {})
    {
        // The first call makes and loads the host; later calls return that same one and ignore
        // their options, so a test with special options must pass them in its first call.
        if (!host_) {
            host_ = std::make_unique<cimhost::Host>(opts);
            std::vector<std::string> mofs = schema_mofs();
            mofs.push_back(fixture_file("cimhost_fixture.mof"));
            cimhost::Status st = host_->load_mof(mofs);
            EXPECT_TRUE(st.ok()) << st.message;
            st = host_->load_registrations({fixture_file("cimhost_fixture.reg")});
            EXPECT_TRUE(st.ok()) << st.message;
        }
        return *host_;
    }
    std::string log() const { return read_file(log_); }

    std::string root_, log_;
    std::unique_ptr<cimhost::Host> host_;
};

inline cimhost::ObjectPath fix(const std::string &cls, const std::string &id = "")
{
    cimhost::ObjectPath p("test/fixture", cls);
    // Without an id the path carries no key and names just the class.
    if (!id.empty())
        p.set_key("InstanceID", cimhost::Value::string(id));
    return p;
}

inline std::vector<std::string> ids(const std::vector<cimhost::ObjectPath> &paths)
{
    std::vector<std::string> out;
    for (const auto &p : paths) {
        const cimhost::Value *k = p.key("InstanceID");
        // A path without the key still takes a place in the result, so a comparison with the
        // expected ids fails visibly.
        out.push_back(k ? k->text : "?");
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline std::vector<std::string> ids(const std::vector<cimhost::Instance> &insts)
{
    std::vector<cimhost::ObjectPath> paths;
    for (const auto &i : insts)
        paths.push_back(i.path);
    return ids(paths);
}

} // namespace cimhost_test
