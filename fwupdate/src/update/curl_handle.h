// Owners for libcurl: the library's global state, and one easy handle with the lists it was
// given.
//
// An easy handle keeps pointers to the lists set on it (CURLOPT_QUOTE, ...), so they are freed
// only after the handle is cleaned up; the global state goes after every handle of its scope.
#pragma once

#include <curl/curl.h>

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
