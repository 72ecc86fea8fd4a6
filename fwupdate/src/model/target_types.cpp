// SupportedTargetTypes of the capabilities: the in-band network made ready, the node mapping
// loaded, then the support library asked for the firmware types the QBX can update.
#include "model/target_types.h"

#include <array>
#include <cstring>

#include "debug_log.h"
#include "model_support.h"

namespace {

// A mapping table of this request's own. The library reads the records while other requests
// and jobs may be reloading the shared table in place, so it is handed a table that only this
// thread writes; loading it has every effect of a refresh (the file removed when it cannot be
// read, the same log lines).
class request_mapping {
public:
    request_mapping()
    {
        std::memset(&table_, 0, sizeof table_);
        for (int i = 0; i < MAPPING_MAX_NODES; ++i) {
            MappingRecord &r = table_.records[i];
            r.Node = r.LogicID = i;
            r.DevPath = fields_[i][0].data();
            r.NIC = fields_[i][1].data();
            r.ESXiIP = fields_[i][2].data();
            r.QBXIP = fields_[i][3].data();
        }
    }
    request_mapping(const request_mapping &) = delete;
    request_mapping &operator=(const request_mapping &) = delete;

    MappingTable *get() { return &table_; }

private:
    MappingTable table_;
    std::array<std::array<std::array<char, MAPPING_FIELD_SIZE>, 4>, MAPPING_MAX_NODES> fields_{};
};

} // namespace

std::vector<std::string> split_target_types(const char *buf, size_t size)
{
    std::vector<std::string> names;
    const size_t n = strnlen(buf, size);
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (buf[i] != ';')
            continue;
        names.emplace_back(buf + start, i - start);
        start = i + 1;
    }
    return names;
}

bool set_supported_target_types(const CMPIBroker *mb, CMPIInstance *inst, CMPIStatus *rc)
{
    char buf[TARGET_TYPES_BUFFER_SIZE];
    std::memset(buf, 0, sizeof buf);

    request_mapping mapping;
    if (cfgnetwork(0) != 0) {
        fw_log_text(FW_ERROR, "Fwupdate : make_inst  cfgnetwork fail.");
        set_status(mb, rc, CMPI_RC_ERR_FAILED, MSG_NETWORK_FAILED);
        return false;
    }
    if (GetNetTable(mapping.get()) != 0) {
        fw_log_text(FW_ERROR, "Fwupdate : make_inst GetNetTable fail.");
        set_status(mb, rc, CMPI_RC_ERR_FAILED, MSG_NETWORK_FAILED);
        return false;
    }
    if (fetch_supported_fw_types(mapping.get(), buf, sizeof buf) < 0) {
        set_status(mb, rc, CMPI_RC_ERR_FAILED, MSG_TYPES_FAILED);
        return false;
    }

    const std::vector<std::string> names = split_target_types(buf, sizeof buf);
    CMPIStatus st = {CMPI_RC_OK, nullptr};
    CMPIArray *a = mb->eft->newArray(mb, static_cast<CMPICount>(names.size()), CMPI_string, &st);
    if (a == nullptr || st.rc != CMPI_RC_OK) {
        set_status(mb, rc, CMPI_RC_ERR_FAILED, MSG_ARRAY_FAILED);
        return false;
    }
    for (size_t i = 0; i < names.size(); ++i)
        a->ft->setElementAt(a, static_cast<CMPICount>(i),
                            reinterpret_cast<const CMPIValue *>(names[i].c_str()), CMPI_chars);
    CMPIValue v;
    v.array = a;
    inst->ft->setProperty(inst, "SupportedTargetTypes", &v, CMPI_stringA);
    return true;
}
