/*
 * Reads two identification texts for the host, one from a version file and one from the broker's
 * object model, into buffers the caller supplies. The version path is plain file reading: one
 * bounded line, a label check, then removal of the newline. The machine type path asks the broker
 * for instances, takes the first one and walks its properties twice, since the first walk finds
 * the array position that the second walk reads from. Both paths keep no state between calls and
 * write their result as a terminated string. The small helpers in the unnamed namespace turn
 * broker values into plain C strings and record failures in the caller's status.
 */
#include "host/host_id.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

#include "cmpimacs.h"
#include "debug_log.h"
#include "host_paths.h"
#include "owners.h"

namespace {

constexpr int VERSION_LINE_SIZE = 200; // at most 199 characters of the first line
constexpr char VERSION_LABEL[] = "product-version = ";
// The label's last character, a space, is left out, so "product-version =" followed directly by
// the value still matches, while "product-version=" does not.
constexpr size_t VERSION_LABEL_COMPARED = 17; // up to and including '='
constexpr size_t MACHINE_TYPE_LEN = 4;

constexpr char DESCRIPTIONS_PROPERTY[] = "IdentifyingDescriptions";
constexpr char INFO_PROPERTY[] = "OtherIdentifyingInfo";
constexpr char MODEL_DESCRIPTION[] = "CIM:Model:SerialNumber";

// The text of a string element or property; null when it holds none.
const char *text_of(const CMPIData &d)
{
    if (CMIsNullValue(d))
        return nullptr;
    // The array bit is masked off so that only the element type decides how the value is read.
    CMPIType base = d.type & ~CMPI_ARRAY;
    if (base == CMPI_chars)
        return d.value.chars;
    if (base == CMPI_string && d.value.string != nullptr)
        return CMGetCharPtr(d.value.string);
    return nullptr;
}

// The code is set even without a usable broker; only the message is then null, because the broker
// has to create the string.
void set_status(const CMPIBroker *mb, CMPIStatus *rc, CMPIrc code, const char *message)
{
    if (rc == nullptr)
        return;
    rc->rc = code;
    rc->msg =
        (mb != nullptr && mb->eft != nullptr) ? mb->eft->newString(mb, message, nullptr) : nullptr;
}

// Visits the instance's non-null properties from the last to the first, logging each name.
template <typename Fn>
void walk_properties_backwards(const CMPIInstance *inst, CMPIStatus *rc, Fn &&fn)
{
    CMPICount count = inst->ft->getPropertyCount(inst, rc);
    // The counter runs from count down to 1 and is used as i - 1, so the index never goes below
    // zero and an instance without properties is not entered.
    for (CMPICount i = count; i > 0; --i) {
        CMPIString *name = nullptr;
        CMPIData d = inst->ft->getPropertyAt(inst, i - 1, &name, rc);
        if (CMIsNullValue(d))
            continue;
        const char *n = name != nullptr ? CMGetCharPtr(name) : nullptr;
        if (n == nullptr)
            continue;
        fw_log(FW_DEBUG, "The property name is %s\n", n);
        fn(n, d);
    }
}

} // namespace

extern "C" int get_vmware_build(char *version) noexcept
{
    fw_log(FW_DEBUG, "Get_Vmware_build entered");
    fw::unique_file f(fopen(fw::host_path(VMK_VERSION_PATH).c_str(), "r"));
    if (!f) {
        fw_log(FW_ERROR, "get_vmware_build can not open file %s\n", VMK_VERSION_PATH);
        return 2;
    }
    fw_log(FW_DEBUG, "Get_Vmware_build open file success!%s", VMK_VERSION_PATH);
    // Tested after the open, so a missing file gives 2 even when version is null.
    if (version == nullptr)
        return -1;
    version[0] = '\0';
    // An empty file gives an empty line, which does not carry the label.
    if (fgets(version, VERSION_LINE_SIZE, f.get()) == nullptr)
        version[0] = '\0';
    fw_log(FW_DEBUG, "Get_Vmware_build oneline length is %d", static_cast<int>(strlen(version)));
    int result = strncmp(version, VERSION_LABEL, VERSION_LABEL_COMPARED) == 0 ? 0 : -1;
    // fgets stops at the first newline, so there is at most one, at the end. A line cut at 199
    // characters has none and stays as read.
    char *newline = strrchr(version, '\n');
    if (newline != nullptr)
        *newline = '\0';
    f.reset();
    fw_log(FW_DEBUG, "Get_Vmware_build version is!%s", version);
    return result;
}

extern "C" char *parseMachineType(const CMPIBroker *mb, const CMPIContext *ctx,
                                  const CMPIObjectPath *op, const char **properties,
                                  CMPIInstance *inst, CMPIStatus *rc, char *machineType) noexcept
{
    (void)inst;
    // Stands in for a null rc, so the code below can read rc->rc without testing the pointer each
    // time.
    CMPIStatus local = {CMPI_RC_OK, nullptr};
    if (rc == nullptr)
        rc = &local;
    // Emptied before the first early return, so every failure leaves an empty string in a non-null
    // buffer.
    if (machineType != nullptr)
        machineType[0] = '\0';

    fw_log(FW_DEBUG, "Get_Vmware_build enter parse machine type");
    if (mb == nullptr || mb->bft == nullptr || op == nullptr || machineType == nullptr) {
        set_status(mb, rc, CMPI_RC_ERR_INVALID_PARAMETER, "Fail to Get key");
        return machineType;
    }
    CMPIEnumeration *en = mb->bft->enumerateInstances(mb, ctx, op, properties, rc);
    fw_log(FW_DEBUG, "Get_Vmware_build enter parse machine type and after EnumInstances");
    if (en == nullptr || rc->rc != CMPI_RC_OK) {
        fw_log(FW_ERROR, "Get_Vmware_build enter parse machine type and after EnumInstances, en is "
                         "null or rc is not OK");
        // An error reported by the broker is kept; the general failure is set only when the
        // enumeration is null although the status says OK.
        if (rc->rc == CMPI_RC_OK)
            set_status(mb, rc, CMPI_RC_ERR_FAILED, "Fail to Get key");
        return machineType;
    }

    const CMPIInstance *first = nullptr;
    if (en->ft->hasNext(en, rc)) {
        fw_log(FW_DEBUG,
               "Get_Vmware_build enter parse machine type and after EnumInstances,CMHasNext");
        CMPIData d = en->ft->getNext(en, rc);
        if (!CMIsNullValue(d) && (d.type == CMPI_instance))
            first = d.value.inst;
    }
    if (first == nullptr || first->ft == nullptr) {
        set_status(mb, rc, CMPI_RC_ERR_FAILED, "Fail to Get key");
        return machineType;
    }

    // The position must be known before the values are read, whatever order the properties come
    // in. With descriptions {"A", "CIM:Model:SerialNumber"} index becomes 1, and info {"x",
    // "7915AC1"} then yields "7915AC1". Without a matching description index stays 0.
    CMPICount index = 0;
    bool index_found = false;
    walk_properties_backwards(first, rc, [&](const char *name, const CMPIData &d) {
        if (index_found || strcasecmp(name, DESCRIPTIONS_PROPERTY) != 0 || !CMIsArray(d) ||
            d.value.array == nullptr)
            return;
        CMPICount size = d.value.array->ft->getSize(d.value.array, rc);
        for (CMPICount i = 0; i < size; ++i) {
            const char *element = text_of(d.value.array->ft->getElementAt(d.value.array, i, rc));
            if (element != nullptr && strcasecmp(element, MODEL_DESCRIPTION) == 0) {
                fw_log(FW_DEBUG, "The property string is %s\n and indexOfMachineTypeInfo is %d",
                       element, static_cast<int>(i));
                index = i;
                index_found = true;
                // Leaves only this visit; the walk goes on, and index_found makes the later visits
                // return at once.
                return;
            }
        }
    });

    const char *model = nullptr;
    walk_properties_backwards(first, rc, [&](const char *name, const CMPIData &d) {
        if (model != nullptr || strcasecmp(name, INFO_PROPERTY) != 0 || !CMIsArray(d) ||
            d.value.array == nullptr)
            return;
        CMPICount size = d.value.array->ft->getSize(d.value.array, rc);
        // The two arrays may differ in length, so the position is checked against this one too.
        if (index >= size)
            return;
        model = text_of(d.value.array->ft->getElementAt(d.value.array, index, rc));
        if (model != nullptr)
            fw_log(FW_DEBUG, "The property string is %s\n", model);
    });

    if (model == nullptr) {
        set_status(mb, rc, CMPI_RC_ERR_NOT_FOUND, "Fail to Get machine type");
        return machineType;
    }
    // A model text shorter than four characters gives what it has.
    size_t n = strnlen(model, MACHINE_TYPE_LEN);
    // n is at most 4, so the terminator lands at index 4 at the latest, within five bytes:
    // "7915AC1" gives "7915", "79" stays "79".
    memcpy(machineType, model, n);
    machineType[n] = '\0';
    return machineType;
}
