// One whole FFDC collection, from the in-band network to the stored archive.
#include <memory>
#include <new>

#include "debug_log.h"
#include "ffdc/ffdc.h"
#include "util_nic_check.h"

namespace {

// The controller-type cell of one collection, published in `platformtype` while it lives.
class platform_cell {
public:
    platform_cell() : cell_(new (std::nothrow) int(0)) { platformtype = cell_.get(); }
    ~platform_cell() { platformtype = nullptr; }
    platform_cell(const platform_cell &) = delete;
    platform_cell &operator=(const platform_cell &) = delete;
    bool ok() const { return cell_ != nullptr; }
    int value() const { return *cell_; }

private:
    std::unique_ptr<int> cell_;
};

} // namespace

int GetFFDC()
{
    fw_log_text(FW_DEBUG, "Fwupdate :  GetFFDC enter");
    // The run is counted in fup_thread_num by the caller's job slot, held until this returns.
    platform_cell cell;
    if (!cell.ok())
        return -1;
    if (cfgnetwork(0) != 0) {
        fw_log_text(FW_ERROR, "Fwupdate : GetFFDC  cfgnetwork fail.");
        return -1;
    }
    if (GetNetTable(&table) != 0) {
        fw_log_text(FW_ERROR, "Fwupdate :  GetFFDC  GetNetTable fail.");
        return -1;
    }
    if (initFFDCGeneration() != 0)
        return -1;
    return downloadFFDC(cell.value(), table.records[0].QBXIP);
}
