// A host with the provider and the job provider loaded as a broker loads them, under a
// fresh sandbox root.
#pragma once

#include <cimhost/host.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sandbox_root.h"

class ProviderTest : public ::testing::Test {
protected:
    // library: "fwupdate" (the real provider) or "fwupdate_engine_fixture".
    void start(const std::string &library = "fwupdate", bool job_provider = true);
    void TearDown() override;

    static cimhost::ObjectPath service();
    cimhost::MethodResult call(const std::string &method,
                               const std::vector<cimhost::NamedValue> &args = {});
    cimhost::MethodResult call_on(const cimhost::ObjectPath &path, const std::string &method,
                                  const std::vector<cimhost::NamedValue> &args = {});

    // Lines of the debug log holding `text`.
    int log_count(const std::string &text) const;
    void log_on() { root.write("/tmp/ZYLQBXLOG", ""); }

    // Status code in a job's status file; -1 when missing, -2 when not 4 bytes.
    int status_code(const std::string &file) const;

    fwtest::SandboxRoot root;
    std::unique_ptr<cimhost::Host> host;
    std::string library_path;
    // The folder the host loads the providers from; empty: the build's lib/.
    std::string provider_dir;
};

// Helpers for argument values.
cimhost::Value u8(unsigned v);
cimhost::Value u16(unsigned v);
cimhost::Value u32(unsigned v);
cimhost::Value u16_array(std::vector<unsigned> v);
cimhost::Value str(const std::string &s);

// The job number of an InstanceID (after its first '-'), -1 without '-'.
int job_number(const std::string &instance_id);
// The InstanceID of the "Job" out-argument, or "".
std::string job_id(const cimhost::MethodResult &r);
