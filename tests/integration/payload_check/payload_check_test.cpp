// What `cimhost payload` says about payloads an update takes and refuses, asked of the built
// provider, and that it leaves everything as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "sandbox_root.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int code = -1;
    std::string out;
};

ToolRun payload(const std::string &root, const std::string &file)
{
    const std::string cmd = std::string(FW_BUILD_DIR "/bin/cimhost payload --root '") + root +
                            "' '" + file + "' 2>/dev/null";
    ToolRun r;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = pclose(p);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string payload_bytes(const std::string &type, size_t image)
{
    std::string p = "PKG\x01<?xml version=\"1.0\"?>\nZYLVantorglideFWUpdFmt\n<payload>\n"
                    "  <firmware_type>" +
                    type + "</firmware_type>\n</payload>\n";
    p.append(image, '\x5a');
    return p;
}

TEST(PayloadCheck, SaysWhatAnUpdateWouldDecide)
{
    fwtest::SandboxRoot root;
    root.write("/var/tmp/fw/qbx2.bin", payload_bytes("qbx2", 1000));
    root.write("/var/tmp/fw/plain.bin", std::string(5000, 'x'));
    root.write("/var/tmp/fw/long-type.bin", payload_bytes(std::string(128, 't'), 10));
    const std::string deep = "/var/tmp/" + std::string(90, 'd') + "/fw.bin";
    root.write(deep, payload_bytes("bios", 10));
    root.mkdirs("/var/tmp/fw/dir");
    ASSERT_EQ(mkfifo(root.real("/var/tmp/fw/fifo").c_str(), 0600), 0);
    const size_t good_size = payload_bytes("qbx2", 1000).size();

    const struct {
        std::string file;
        int code;
        std::string out;
    } rows[] = {
        {"/var/tmp/fw/qbx2.bin", 0,
         "type: qbx2\nsize: " + std::to_string(good_size) +
             " bytes\nan update would take it: yes (whether the QBX offers the type is the "
             "QBX's to say)\n"},
        {"/var/tmp/fw/plain.bin", 2,
         "type: none\nsize: 5000 bytes\nan update would take it: no, no firmware type in the "
         "payload\n"},
        // A type longer than a flash-manager string item could never be sent.
        {"/var/tmp/fw/long-type.bin", 2, "type: none\nsize: "},
        {deep, 2,
         "type: none\nsize: unknown\nan update would take it: no, the path is longer than 99 "
         "characters\n"},
        {"/var/tmp/fw/missing.bin", 2,
         "type: none\nsize: unknown\nan update would take it: no, no file at the path\n"},
        // Never read: the check must not hang on a FIFO.
        {"/var/tmp/fw/fifo", 2,
         "type: none\nsize: unknown\nan update would take it: no, not a regular file that can "
         "be read\n"},
        {"/var/tmp/fw/dir", 2,
         "type: none\nsize: unknown\nan update would take it: no, not a regular file that can "
         "be read\n"},
    };
    std::vector<std::string> before;
    for (const auto &e : fs::recursive_directory_iterator(root.dir()))
        before.push_back(e.path().string());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.file);
        ToolRun r = payload(root.dir(), row.file);
        EXPECT_EQ(r.code, row.code);
        const std::string head = "payload: " + row.file + "\n";
        ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
        EXPECT_EQ(r.out.substr(head.size(), row.out.size()), row.out);
    }
    // Nothing made, taken or removed: no lock, no status, the payloads still there.
    std::vector<std::string> after;
    for (const auto &e : fs::recursive_directory_iterator(root.dir()))
        after.push_back(e.path().string());
    EXPECT_EQ(after, before);
}

} // namespace
