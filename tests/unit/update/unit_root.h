// A fresh sandbox root for one unit test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class UnitRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/fwupd-unit-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("FWUPDATE_ROOT", root_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("FWUPDATE_ROOT");
        std::filesystem::remove_all(root_);
    }

    // Writes `data` at the logical path and returns that path.
    std::string put(const std::string &logical, const std::string &data)
    {
        std::filesystem::path p = root_.string() + logical;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
        return logical;
    }

    std::filesystem::path root_;
};
