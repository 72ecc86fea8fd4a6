#include "push_window.h"

#include <algorithm>
#include <cstring>
#include <memory>

bool push_through_window(image_source &in, const window_write &write, size_t in_flight,
                         size_t read_block)
{
    // The window [head, tail) of `buf`; it moves to the front when it reaches the end.
    const size_t capacity = 2 * in_flight;
    std::unique_ptr<char[]> buf(new char[capacity]);
    size_t head = 0, tail = 0;
    bool end_of_file = false;
    for (;;) {
        while (!end_of_file && tail - head < in_flight) {
            if (tail == capacity) {
                memmove(buf.get(), buf.get() + head, tail - head);
                tail -= head;
                head = 0;
            }
            size_t room = std::min(capacity - tail, in_flight - (tail - head));
            ssize_t n = in.read(buf.get() + tail, std::min(room, read_block));
            if (n < 0)
                return false; // cut while it was pushed, or unreadable
            tail += static_cast<size_t>(n);
            end_of_file = n == 0;
        }
        if (head == tail)
            return in.unchanged();
        ssize_t w = write(buf.get() + head, tail - head);
        // Blocking writes with data in flight end with an answer or an error; a zero would
        // only ever repeat. More than was handed is no answer to this write.
        if (w <= 0 || static_cast<size_t>(w) > tail - head)
            return false;
        head += static_cast<size_t>(w);
    }
}
