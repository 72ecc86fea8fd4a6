#include "net/curl_handle.h"

#include <cmath>

#include "clock.h"

namespace {

constexpr long min_connect_timeout_real_ms = 2000;

long scaled_ms(std::chrono::seconds s)
{
    long v = static_cast<long>(
        std::ceil(static_cast<double>(s.count()) * 1000.0 * fw::clock::time_scale()));
    return v < min_connect_timeout_real_ms ? min_connect_timeout_real_ms : v;
}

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
