#include "http_download.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

#include "debug_log.h"
#include "ffdc/ffdc.h"
#include "host_paths.h"
#include "net/curl_handle.h"
#include "owners.h"
#include "regular_file.h"

FILE *ffdcfp = nullptr;

namespace {

// The fixed parts of the URL take 16 characters and the terminator one, which leaves 33 for the
// address.
constexpr size_t url_size = 50;
constexpr size_t archive_name_size = 100;
constexpr mode_t archive_mode = 0644;

constexpr std::chrono::seconds connect_timeout{30};
constexpr long low_speed_bytes = 1;
constexpr std::chrono::seconds low_speed_time{120};

// "/var/tmp/ZYLQBXFFDC/ffdc" + the current UTC time (14 digits) + ".tgz".
bool archive_name(char *buf, size_t size)
{
    time_t now = time(nullptr);
    struct tm utc;
    char stamp[16];
    if (gmtime_r(&now, &utc) == nullptr || strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &utc) == 0)
        return false;
    // 20 characters of directory, 4 of "ffdc", 14 digits and 4 of ".tgz" make 42, well inside the
    // caller's 100.
    int n = snprintf(buf, size, "%sffdc%s.tgz", FFDC_DIR, stamp);
    return n > 0 && static_cast<size_t>(n) < size;
}

// The archive file for the length of the transfer, as the write callback sees it.
class archive_file {
public:
    explicit archive_file(FILE *f) { ffdcfp = f; }
    ~archive_file() { close(); }
    archive_file(const archive_file &) = delete;
    archive_file &operator=(const archive_file &) = delete;
    // true when every byte reached the file.
    bool close()
    {
        // The pointer is cleared before fclose, so the destructor's call after an explicit close
        // finds null and does nothing. fclose flushes the stream's buffer, so a full disk may show
        // up only here.
        FILE *f = ffdcfp;
        ffdcfp = nullptr;
        return f == nullptr || fclose(f) == 0;
    }
};

} // namespace

// libcurl compares the result with the bytes it offered and ends the transfer with an error on a
// mismatch. It passes size as 1, so fwrite's item count is that byte count.
size_t write_data(void *ptr, size_t size, size_t nmemb, void *)
{
    if (ffdcfp == nullptr)
        return 0;
    return fwrite(ptr, size, nmemb, ffdcfp);
}

int download_ffdc_http(const char *qbxip)
{
    curl_library library(CURL_GLOBAL_ALL);
    curl_handle curl(library);
    if (!curl.ok()) {
        fw_log_text(FW_ERROR, "Fwupdate : downloadFFDC on QBXv1, no transfer handle");
        return 1;
    }
    fw_log_text(FW_DEBUG, "Fwupdate : downloadFFDC on QBXv1 after easy init!");

    char url[url_size];
    int n = snprintf(url, sizeof url, "http://%s/ffdc.tgz", qbxip != nullptr ? qbxip : "");
    fw_log(FW_DEBUG, "Fwupdate : ffdc url is %s", url);
    char name[archive_name_size];
    if (n < 0 || static_cast<size_t>(n) >= sizeof url || !archive_name(name, sizeof name)) {
        fw_log(FW_ERROR, "Fwupdate : ffdc url or archive name does not fit");
        return 1;
    }
    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url);
    // Only the QBX's plain HTTP, never another protocol or a redirect to elsewhere.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);

    fw::unique_fd fd = fw::open_regular_file(name, O_WRONLY | O_CREAT | O_TRUNC, archive_mode);
    FILE *f = fd.valid() ? fdopen(fd.get(), "w") : nullptr;
    if (f == nullptr) {
        fw_log(FW_ERROR, "Fwupdate : fopen failed %s", name);
        return 1;
    }
    (void)fd.release(); // the stream owns it now
    archive_file archive(f);

    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_data);
    curl.limit(connect_timeout, low_speed_bytes, low_speed_time);
    CURLcode res = curl_easy_perform(c);
    fw_log(FW_DEBUG, "Fwupdate : write_data finished, the result is %d", static_cast<int>(res));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    bool stored = archive.close();
    fw_log_text(FW_DEBUG, "Fwupdate : downloadFFDC on QBXv1 Exit!!!");

    // An error page is not an archive; neither is a body cut short.
    if (res == CURLE_OK && status >= 200 && status <= 299 && stored)
        return 0;
    if (res == CURLE_OK)
        fw_log(FW_ERROR, "Fwupdate : downloadFFDC on QBXv1, HTTP status %ld%s, archive removed",
               status, stored ? "" : " (not written whole)");
    else
        fw_log(FW_ERROR, "Fwupdate : downloadFFDC on QBXv1, transfer failed, archive removed");
    unlink(fw::host_path(name).c_str());
    return 1;
}
