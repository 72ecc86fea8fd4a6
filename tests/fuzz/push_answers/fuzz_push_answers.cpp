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
    // Any read block from one byte to the whole window: the image is read from memory, so
    // small blocks cost no system calls.
    const size_t image_size = (size_t{data[0]} << 8 | data[1]) % 2048;
    const size_t in_flight = 8 + data[2] % 248;
    const size_t read_block = 1 + data[3] % in_flight;
    // The image depends on its size alone: made again only when that changes. It is read from
    // memory: the window's work is the same whatever holds the bytes.
    static std::string image;
    static size_t made = SIZE_MAX;
    if (made != image_size) {
        made = image_size;
        image.assign(image_size, '\0');
        for (size_t i = 0; i < image_size; ++i)
            image[i] = static_cast<char>(image_byte(i));
    }

    image_source in;
    in.open_bytes(image.data(), image.size());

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
