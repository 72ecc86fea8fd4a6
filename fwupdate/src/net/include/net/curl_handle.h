// Owners for libcurl: the library's global state, and one easy handle with the lists it was
// given and the time limits of its transfers.
//
// An easy handle keeps pointers to the lists set on it (CURLOPT_QUOTE, ...), so they are freed
// only after the handle is cleaned up; the global state goes after every handle of its scope.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <vector>

// curl_global_init for the scope; declare it before the handles of the scope.
class curl_library {
public:
    curl_library() { curl_global_init(0); }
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
    CURL *easy_;
    std::vector<curl_slist *> lists_;
};
