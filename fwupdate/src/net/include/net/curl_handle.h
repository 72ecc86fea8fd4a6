// Owners for libcurl: the library's global state, and one easy handle with the lists it was
// given and the time limits of its transfers.
//
// An easy handle keeps pointers to the lists set on it (CURLOPT_QUOTE, ...), so they are freed
// only after the handle is cleaned up; the global state goes after every handle of its scope.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <vector>

#include "clock.h"

// curl_global_init for the scope, with the parts its user asks for (the push none, the FFDC
// download all); declare it before the handles of the scope.
class curl_library {
public:
    explicit curl_library(long flags) { curl_global_init(flags); }
    ~curl_library() { curl_global_cleanup(); }
    curl_library(const curl_library &) = delete;
    curl_library &operator=(const curl_library &) = delete;
};

class curl_handle {
public:
    explicit curl_handle(const curl_library &) : easy_(curl_easy_init()) {}
    ~curl_handle()
    {
        if (easy_ != nullptr)
            curl_easy_cleanup(easy_);
        for (curl_slist *l : lists_)
            curl_slist_free_all(l);
    }
    curl_handle(const curl_handle &) = delete;
    curl_handle &operator=(const curl_handle &) = delete;

    bool ok() const { return easy_ != nullptr; }
    CURL *get() const { return easy_; }

    // Bounds the transfers on the system's clock: a connect time-out, and an abort when fewer
    // than `low_speed_bytes` a second move for `low_speed_time`. libcurl counts real time, so
    // the limits are scaled like every wait of the system, with floors (2 s to connect, 1 s of
    // low speed) so that a small time scale does not cut short a slow but live peer.
    void limit(std::chrono::seconds connect_timeout, long low_speed_bytes,
               std::chrono::seconds low_speed_time);

    // Aborts a transfer when no byte has moved for `limit` on the system's clock (like every
    // wait of the system it follows the time scale, with a floor of 1 real second). Unlike the
    // low-speed limit above, which libcurl averages over the last five real seconds, it counts
    // from the last byte, so a peer that stopped is given up `limit` after it stopped.
    void stop_when_stalled(std::chrono::seconds limit);

    // Holds the kernel's send buffer of each connection to `bytes`. libcurl counts the bytes it
    // hands to the kernel, and an autotuned buffer takes megabytes that a stopped peer never
    // reads before the count stops: at a capped rate that hides a dead peer for many seconds.
    void bound_send_buffer(int bytes);

    // A one-line list that lives as long as the handle, to set on it; nullptr when it cannot be
    // made.
    curl_slist *list_of(const char *line)
    {
        curl_slist *l = curl_slist_append(nullptr, line);
        if (l != nullptr)
            lists_.push_back(l);
        return l;
    }

private:
    struct stall_watch {
        fw::clock::duration limit{};
        curl_off_t moved = -1; // bytes up and down at the last change
        fw::clock::duration since{};
    };
    static int on_progress(void *watch, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                           curl_off_t ulnow);
    static int on_socket(void *bytes, curl_socket_t fd, curlsocktype purpose);

    CURL *easy_;
    std::vector<curl_slist *> lists_;
    stall_watch stall_;
    int send_buffer_ = 0;
};
