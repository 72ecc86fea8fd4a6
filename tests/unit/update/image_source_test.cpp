// The image as a push worker reads it: exactly the announced bytes, and a final check that
// fails for a file that was cut, grew, was rewritten or replaced while it was read.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "sandbox_root.h"
#include "push/image_source.h"

namespace {

const std::string image_path = "/var/tmp/fw/image.bin";

std::string image_bytes(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}

// Reads the whole image in blocks of `block`: its length, or -1 when a read failed.
long long read_all(image_source &in, std::string &out, size_t block = 4096)
{
    std::string buf(block, '\0');
    for (;;) {
        ssize_t n = in.read(buf.data(), buf.size());
        if (n < 0)
            return -1;
        if (n == 0)
            return static_cast<long long>(out.size());
        out.append(buf.data(), static_cast<size_t>(n));
    }
}

image_identity announced_now(const std::string &real)
{
    struct stat st;
    EXPECT_EQ(stat(real.c_str(), &st), 0);
    return identity_of(st);
}

TEST(ImageSource, AnUnchangedImageIsReadExactlyAndPassesTheCheck)
{
    fwtest::SandboxRoot root;
    for (size_t size : {size_t{0}, size_t{1}, size_t{102400}, size_t{300000}}) {
        const std::string data = image_bytes(size);
        root.write(image_path, data);
        image_source in;
        ASSERT_TRUE(in.open(image_path.c_str(), announced_now(root.real(image_path)))) << size;
        std::string got;
        EXPECT_EQ(read_all(in, got, 30000), static_cast<long long>(size));
        EXPECT_EQ(got, data);
        EXPECT_TRUE(in.unchanged()) << size;
    }
}

struct ChangeCase {
    const char *name;
    std::function<void(const std::string &real)> change; // done after half the image was read
    bool read_fails;                                     // the cut shows while reading
};

TEST(ImageSource, AChangeDuringTheReadFailsTheImage)
{
    const ChangeCase cases[] = {
        {"cut", [](const std::string &p) { ASSERT_EQ(truncate(p.c_str(), 1000), 0); }, true},
        {"grown",
         [](const std::string &p) {
             FILE *f = fopen(p.c_str(), "ab");
             ASSERT_NE(f, nullptr);
             fputc('x', f);
             fclose(f);
         },
         false},
        {"rewritten in place, same size",
         [](const std::string &p) {
             FILE *f = fopen(p.c_str(), "r+b");
             ASSERT_NE(f, nullptr);
             fputc('x', f);
             fclose(f);
             // A later modification time, in case the clock's grain hides the write.
             struct timeval later[2] = {{time(nullptr) + 5, 0}, {time(nullptr) + 5, 0}};
             utimes(p.c_str(), later);
         },
         false},
        {"replaced by another file",
         [](const std::string &p) {
             const std::string other = p + ".new";
             FILE *f = fopen(other.c_str(), "wb");
             ASSERT_NE(f, nullptr);
             fclose(f);
             ASSERT_EQ(truncate(other.c_str(), 200000), 0);
             ASSERT_EQ(rename(other.c_str(), p.c_str()), 0);
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::SandboxRoot root;
        root.write(image_path, image_bytes(200000));
        const std::string real = root.real(image_path);
        image_source in;
        ASSERT_TRUE(in.open(image_path.c_str(), announced_now(real)));
        std::string half(100000, '\0');
        ASSERT_EQ(in.read(half.data(), half.size()), 100000);
        c.change(real);
        std::string rest;
        const long long n = read_all(in, rest);
        if (c.read_fails) {
            EXPECT_EQ(n, -1);
        } else {
            EXPECT_EQ(n, 100000); // never more than announced
            EXPECT_FALSE(in.unchanged());
        }
    }
}

TEST(ImageSource, AFileOtherThanTheAnnouncedOneIsNotOpened)
{
    fwtest::SandboxRoot root;
    root.write(image_path, image_bytes(5000));
    const image_identity announced = announced_now(root.real(image_path));
    root.write(image_path, image_bytes(4000)); // between the announcement and the worker's open
    image_source in;
    EXPECT_FALSE(in.open(image_path.c_str(), announced));
    // Nothing announced: the file as the worker opens it is the one checked.
    EXPECT_TRUE(in.open(image_path.c_str(), image_identity{}));
    EXPECT_EQ(in.size(), 4000);
}

} // namespace
