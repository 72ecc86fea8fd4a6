// A fresh sandbox root for one test: FWUPDATE_ROOT points at it while the object lives, the
// debug log is switched on in it, and it is removed afterwards.
#pragma once

#include <string>

namespace fwtest {

class TestRoot {
public:
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot &) = delete;
    TestRoot &operator=(const TestRoot &) = delete;

    const std::string &path() const { return path_; }
    // The host path of a logical absolute path.
    std::string host(const std::string &logical) const { return path_ + logical; }
    // Creates an empty file (and its folders) at a logical path.
    void touch(const std::string &logical) const;
    // The debug log's content so far.
    std::string log() const;

private:
    std::string path_;
    std::string old_root_;
    bool had_root_ = false;
};

} // namespace fwtest
