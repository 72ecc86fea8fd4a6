// The SFTP push server's answers to the image's writes: how many bytes each write had
// acknowledged. Bytes 0-1 give the image's size, byte 2 the window and byte 3 the read block
// (small, so that small images move the window round its buffer); then two bytes per answer
// (a signed count), and once the input is used up every write is acknowledged whole.
//
// Every write hands the image's bytes from the first one not yet acknowledged, never more than
// the window; the push succeeds exactly when every answer was a count from 1 to what it was
// handed and the whole image was acknowledged, and stops writing at the first other answer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/types.h>

#include "../sandbox.h"
#include "push/image_source.h"
#include "push_window.h"

namespace {

unsigned char image_byte(size_t i)
{
    return static_cast<unsigned char>((i * 131 + i / 251) % 251);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    // Each read of the image is a system call: blocks of at least a quarter of the window keep
    // an input to a few hundred of them.
    const size_t image_size = (size_t{data[0]} << 8 | data[1]) % 2048;
    const size_t in_flight = 8 + data[2] % 248;
    const size_t read_block = in_flight / 4 + 1 + data[3] % (in_flight - in_flight / 4);
    // The image depends on its size alone: written again only when that changes.
    static std::string image;
    static size_t written = SIZE_MAX;
    if (written != image_size) {
        written = image_size;
        image.assign(image_size, '\0');
        for (size_t i = 0; i < image_size; ++i)
            image[i] = static_cast<char>(image_byte(i));
        fwfuzz::put("/image.bin", image.data(), image.size());
    }

    image_source in;
    if (!in.open("/image.bin", image_identity{}))
        std::abort();

    size_t at = 4;
    size_t acked = 0;
    bool refused = false, after_refusal = false;
    const bool ok = push_through_window(
        in,
        [&](const char *p, size_t n) -> ssize_t {
            if (refused)
                after_refusal = true;
            if (n == 0 || n > in_flight || acked + n > image_size ||
                memcmp(p, image.data() + acked, n) != 0)
                std::abort();
            ssize_t w = static_cast<ssize_t>(n);
            if (at + 1 < size) {
                w = static_cast<int16_t>(data[at] << 8 | data[at + 1]);
                at += 2;
            }
            if (w <= 0 || static_cast<size_t>(w) > n)
                refused = true;
            else
                acked += static_cast<size_t>(w);
            return w;
        },
        in_flight, read_block);
    if (after_refusal || ok != (!refused && acked == image_size))
        std::abort();
    return 0;
}
