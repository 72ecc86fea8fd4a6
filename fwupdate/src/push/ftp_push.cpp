#include "ftp_push.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "clock.h"
#include "debug_log.h"
#include "host_paths.h"
#include "owners.h"
#include "net/curl_handle.h"
#include "push/image_source.h"
#include "push_worker.h"

sem_t ftp_started_event;
pthread_t internal_ftp_pid;

namespace {

constexpr int max_attempts = 20;
constexpr unsigned retry_pause_ms = 300;
constexpr curl_off_t max_send_speed = 0x3C000; // 240 KiB/s
// A server that does not take a connection or stops reading must not hold the worker.
constexpr std::chrono::seconds connect_timeout{30};
constexpr long low_speed_limit_bytes = 1;
constexpr std::chrono::seconds low_speed_time{60};
// About a quarter of a second at the rate cap: a peer that stops reading is seen within that.
constexpr int send_buffer_bytes = 32 * 1024;

push_worker_slot ftp_slot{&ftp_started_event, &internal_ftp_pid,
                          "Fwupdate : pthread_create ftp timeout ", false};

// The file name goes into the URL as one literal path segment: characters that a URL
// would treat as syntax ('#', '?', '%', ';', blanks, ...) are escaped.
std::string url_segment(const char *name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
        unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

// Only a decimal port of 1..65535 goes into the URL: the field comes from the QBX, and text
// such as "@other-host" or "21/dir" would move the login and the image somewhere else.
bool decimal_port(const char *port)
{
    if (port[0] == '\0' || strlen(port) > 5)
        return false;
    long n = 0;
    for (const char *p = port; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + (*p - '0');
    }
    return n >= 1 && n <= 65535;
}

// libcurl's reader: the announced bytes, and an abort (the upload fails) when the image was
// cut, grew or was replaced while it was pushed.
size_t read_image(char *buf, size_t size, size_t count, void *source)
{
    auto *in = static_cast<image_source *>(source);
    ssize_t n = in->read(buf, size * count);
    if (n < 0 || (n == 0 && !in->unchanged())) {
        fw_log(FW_ERROR, "Fwupdate:send ftp  the image changed while it was pushed");
        return CURL_READFUNC_ABORT;
    }
    return static_cast<size_t>(n);
}

// Wipes the login text when the worker leaves.
struct secret_buffer {
    char text[256] = {0};
    ~secret_buffer() { explicit_bzero(text, sizeof text); }
};

} // namespace

void signal_ftp_started()
{
    sem_post(&ftp_started_event);
}

int start_ftp(internal_ftp_target *target)
{
    return start_push_worker(ftp_slot, send_ftp, target);
}

int stop_ftp()
{
    return join_push_worker(ftp_slot);
}

void *send_ftp(void *arg)
{
    auto *t = static_cast<internal_ftp_target *>(arg);
    fw_log(FW_DEBUG, "Fwupdate:send ftp enter  %s,%s,%s,%s,%s,%s  ", t->host, t->port,
           t->local_file, t->local_file, t->remote_path, t->remote_file);

    if (!decimal_port(t->port)) {
        t->status = FAILED;
        signal_ftp_started();
        fw_log(FW_ERROR, "Fwupdate:send ftp  port is not a number from 1 to 65535");
        return nullptr;
    }
    std::string url =
        std::string("ftp://") + t->host + ":" + t->port + "/" + url_segment(t->remote_file);
    secret_buffer userpwd;
    snprintf(userpwd.text, sizeof userpwd.text, "%s:%s", t->user, t->pass);

    image_source in;
    if (!in.open(t->local_file, t->announced)) {
        t->status = FAILED;
        signal_ftp_started();
        fw_log(FW_ERROR, "Fwupdate:send ftp get the file size of the local file failed");
        return nullptr;
    }

    {
        // Declared in the order of making, so that leaving releases them in reverse.
        curl_library library(CURL_GLOBAL_NOTHING);
        curl_handle curl(library);
        if (!curl.ok()) {
            fw_log(FW_ERROR, "Fwupdate:send ftp  curl is NULL");
            signal_ftp_started();
            t->status = FAILED;
        } else {
            CURL *c = curl.get();
            curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(c, CURLOPT_URL, url.c_str());
            curl_easy_setopt(c, CURLOPT_USERPWD, userpwd.text);
            if (t->remote_path[0] != '\0') {
                char cwd[20];
                snprintf(cwd, sizeof cwd, "%s%s", "CWD ", t->remote_path);
                curl_easy_setopt(c, CURLOPT_QUOTE, curl.list_of(cwd));
            }
            curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 0L);
            curl_easy_setopt(c, CURLOPT_READFUNCTION, &read_image);
            curl_easy_setopt(c, CURLOPT_READDATA, &in);
            curl_easy_setopt(c, CURLOPT_MAX_SEND_SPEED_LARGE, max_send_speed);
            curl.limit(connect_timeout, low_speed_limit_bytes, low_speed_time);
            curl.bound_send_buffer(send_buffer_bytes);

            signal_ftp_started();

            bool done = false;
            for (int attempt = 1; attempt <= max_attempts; ++attempt) {
                if (t->status != RUNNING)
                    break;
                curl.stop_when_stalled(low_speed_time); // counted afresh for each attempt
                CURLcode rc = curl_easy_perform(c);
                if (rc == CURLE_OK) {
                    t->status = SUCCESS;
                    done = true;
                    break;
                }
                if (rc != CURLE_COULDNT_CONNECT)
                    break;
                fw::clock::sleep_ms(retry_pause_ms);
            }
            if (!done) {
                fw_log(FW_ERROR, "Fwupdate:send ftp  curl failed");
                t->status = FAILED;
            }
        }
    }
    fw_log(FW_DEBUG, "Fwupdate:send ftp  out");
    return nullptr;
}
