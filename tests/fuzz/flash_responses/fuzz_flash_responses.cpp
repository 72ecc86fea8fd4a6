// Every answer decoder of the QBX commands on arbitrary answers: the input, after a selector
// byte, is what the QBX answers (completion code first).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fake_bmc.h"
#include "qbx/flash_wire.h"
#include "qbx/qbx_flash.h"

namespace {

constexpr char root[] = "/nonexistent-fwfuzz";

void check_terminated(const char *buf, size_t cap)
{
    if (memchr(buf, '\0', cap) == nullptr)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // Nothing may reach a real device or the real debug log.
    setenv("FWUPDATE_ROOT", root, 1);
    const uint8_t which = data[0];
    std::vector<unsigned char> answer(data + 1, data + size);

    // The pure decoders first, on an exact-size copy.
    std::vector<unsigned char> exact(answer);
    exact.shrink_to_fit();
    const unsigned char *a = exact.empty() ? nullptr : exact.data();
    unsigned char empty = 0;
    if (a == nullptr)
        a = &empty;
    (void)qbx_wire::judge(a, exact.size());
    unsigned int h;
    (void)qbx_wire::read_handle(a, exact.size(), &h);
    flash_state st{};
    (void)qbx_wire::read_status(a, exact.size(), &st);
    char text[20] = {};
    if (qbx_wire::read_first_string(a, exact.size(), text, sizeof text - 1) > 19)
        std::abort();
    check_terminated(text, sizeof text);
    int t = qbx_wire::decode_bmc_type(a, exact.size());
    if (t < -1 || t > 2)
        std::abort();
    qbx_wire::fpga_answer f = qbx_wire::decode_fpga_answer(a, exact.size());
    check_terminated(f.value, sizeof f.value);

    // Then whole operations, with the input as the device's answer.
    fwtest::FakeBmc bmc;
    bmc.add_device(std::string(root) + "/dev/ipmi0", fwtest::always(answer));
    if (connect_kcs("/dev/ipmi0") != 0)
        std::abort();
    unsigned int handle = QBX_FLASH_NO_HANDLE;
    char info[272] = {};
    int mode = 0, type = 0;
    qbx_flash_mgr_api_version ver{};
    switch (which % 7) {
    case 0: (void)create_ipmi_transaction(&handle); break;
    case 1: (void)get_flash_status(1, &st); break;
    case 2:
        (void)get_flash_information(1, "upload_creds", info);
        check_terminated(info, sizeof info);
        break;
    case 3: (void)get_secure_mode(&mode); break;
    case 4: (void)get_bmc_type(&type); break;
    case 5: (void)get_api_ver(&ver); break;
    default: (void)getQBXv2_FPGAstatus("/dev/ipmi0"); break;
    }
    disconnect_kcs();
    return 0;
}
