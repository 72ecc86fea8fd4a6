/*
 * Sets the time limits and socket options of a libcurl easy handle. Connect and low-speed limits
 * are scaled by the system clock's factor before libcurl gets them, while a progress callback
 * measures stalls on that clock itself. The callbacks receive pointers to members, so the object
 * must stay in place while libcurl can call them.
 */
#include "net/curl_handle.h"

#include <algorithm>
#include <cmath>
#include <sys/socket.h>

#include "clock.h"

namespace {

constexpr long min_connect_timeout_real_ms = 2000;

// At a scale of 0.5, 10 s become 5000 ms, while 3 s become 1500 and are raised to 2000. The
// minimum also keeps out 0, which libcurl takes as its default timeout.
long scaled_ms(std::chrono::seconds s)
{
    long v = static_cast<long>(
        std::ceil(static_cast<double>(s.count()) * 1000.0 * fw::clock::time_scale()));
    return v < min_connect_timeout_real_ms ? min_connect_timeout_real_ms : v;
}

// Rounds up: 5 s at a scale of 0.5 are 2.5, so 3.
long scaled_whole_seconds(std::chrono::seconds s)
{
    long v = static_cast<long>(std::ceil(static_cast<double>(s.count()) * fw::clock::time_scale()));
    return v < 1 ? 1 : v;
}

} // namespace

void curl_handle::limit(std::chrono::seconds connect_timeout, long low_speed_bytes,
                        std::chrono::seconds low_speed_time)
{
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, scaled_ms(connect_timeout));
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, low_speed_bytes);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, scaled_whole_seconds(low_speed_time));
}

void curl_handle::stop_when_stalled(std::chrono::seconds limit)
{
    using namespace std::chrono;
    // One real second in the system's units.
    const auto floor =
        duration_cast<fw::clock::duration>(duration<double>(1.0 / fw::clock::time_scale()));
    stall_ = stall_watch{};
    stall_.limit = std::max<fw::clock::duration>(limit, floor);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &curl_handle::on_progress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, &stall_);
    // libcurl calls the progress function only when this is off.
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
}

int curl_handle::on_progress(void *watch, curl_off_t, curl_off_t dlnow, curl_off_t,
                             curl_off_t ulnow)
{
    auto *w = static_cast<stall_watch *>(watch);
    const auto now = fw::clock::now();
    const curl_off_t moved = dlnow + ulnow;
    // Each transfer starts its counts at zero again.
    if (moved != w->moved) {
        w->moved = moved;
        w->since = now;
        return 0;
    }
    // A nonzero result makes libcurl abort the transfer.
    return now - w->since >= w->limit ? 1 : 0;
}

void curl_handle::bound_send_buffer(int bytes)
{
    // Kept in a member because libcurl reads it later, whenever it creates a socket.
    send_buffer_ = bytes;
    curl_easy_setopt(easy_, CURLOPT_SOCKOPTFUNCTION, &curl_handle::on_socket);
    curl_easy_setopt(easy_, CURLOPT_SOCKOPTDATA, &send_buffer_);
}

int curl_handle::on_socket(void *bytes, curl_socket_t fd, curlsocktype)
{
    // A buffer that cannot be bounded only delays the stall; the transfer goes on.
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, bytes, sizeof(int));
    return CURL_SOCKOPT_OK;
}
