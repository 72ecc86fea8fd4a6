// The FFDC download: by HTTP from a QBXv1, by SFTP (up to three attempts) from a QBXv2.
#include <cstring>
#include <memory>
#include <new>
#include <string.h>

#include "debug_log.h"
#include "ffdc/ffdc.h"
#include "ffdc/sftp_download.h"
#include "http_download.h"
#include "owners.h"

namespace {

constexpr int sftp_attempts = 3;

// A record holding a login, wiped and freed when it goes.
template <typename T>
struct wiping_delete {
    void operator()(T *p) const
    {
        explicit_bzero(p, sizeof *p);
        delete p;
    }
};
template <typename T>
using secret_ptr = std::unique_ptr<T, wiping_delete<T>>;

template <typename T>
secret_ptr<T> make_secret()
{
    return secret_ptr<T>(new (std::nothrow) T{});
}

int download_by_sftp()
{
    auto credential = make_secret<sftp_credential_struct>();
    int result = 1;
    if (credential != nullptr && getSFTPCredential(credential.get()) == 0) {
        fw_log_text(FW_DEBUG, "Fwupdate : downloadFFDC Before Constructing the target");
        auto target = make_secret<sftp_date_struct>();
        auto attempt = make_secret<sftp_date_struct>();
        if (target != nullptr && attempt != nullptr) {
            constructSFTPArgs(target.get(), credential.get());
            // No pause between attempts; each starts from the record as it was made.
            for (int left = sftp_attempts; left > 0; --left) {
                *attempt = *target;
                if (sftp_download(attempt.get()) == 0) {
                    result = 0;
                    break;
                }
                fw_log(FW_DEBUG, "Fwupdate : downloadFFDC use sftp to download again  %d", left);
            }
        }
        fw_log_text(FW_DEBUG, "Fwupdate : Get Credential of QBXv2 success!");
    }
    fw_log_text(FW_DEBUG, "Fwupdate : downloadFFDC on QBX2");
    return result;
}

} // namespace

int downloadFFDC(int platform, char *qbxip)
{
    switch (platform) {
    case 1: return download_ffdc_http(qbxip);
    case 2:
    case 3: return download_by_sftp();
    default:
        fw_log(FW_DEBUG, "Fwupdate : downloadFFDC unsurpported platform %d", platform);
        return 1;
    }
}
