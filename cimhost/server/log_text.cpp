#include "log_text.h"

#include <cstdio>

namespace cimhost::server {

std::string escaped(const std::string &text, size_t max)
{
    std::string out;
    const size_t n = std::min(text.size(), max);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\' || c == '\'' || c < 0x20 || c >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    if (text.size() > max)
        out += "...";
    return out;
}

bool LineLimit::allow(unsigned long *held_back, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (now - window_ >= period_) {
        window_ = now;
        in_window_ = 0;
    }
    if (in_window_ >= burst_) {
        ++held_;
        return false;
    }
    ++in_window_;
    *held_back = held_;
    held_ = 0;
    return true;
}

unsigned long LineLimit::flush(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_ == 0 || now - window_ < period_)
        return 0;
    unsigned long n = held_;
    held_ = 0;
    window_ = now;
    in_window_ = 0;
    return n;
}

} // namespace cimhost::server
