// Statuses and names read from the broker's objects, as the builders need them.
#include "model_support.h"

// The message is made only when there is both a text and a broker to make it; otherwise msg is
// null, which also clears a message left from an earlier status.
void set_status(const CMPIBroker *mb, CMPIStatus *rc, CMPIrc code, const char *message)
{
    if (rc == nullptr)
        return;
    rc->rc = code;
    rc->msg =
        message != nullptr && mb != nullptr ? mb->eft->newString(mb, message, nullptr) : nullptr;
}

// Callers have to tell two kinds of false apart by rc: with OK there was nothing to copy, with an
// error the request fails. *first is written only when the enumeration has an element.
bool first_enumerated(const CMPIBroker *mb, CMPIEnumeration *en, const CMPIStatus &st,
                      CMPIType type, CMPIData *first, CMPIStatus *rc)
{
    if (rc != nullptr)
        *rc = st;
    if (en == nullptr || st.rc != CMPI_RC_OK)
        return false;
    if (!en->ft->hasNext(en, nullptr))
        return false;
    *first = en->ft->getNext(en, nullptr);
    // The value is a union, so the pointer is read through the member that belongs to the expected
    // type.
    const bool null_object =
        type == CMPI_ref ? first->value.ref == nullptr : first->value.inst == nullptr;
    if (first->type != type || (first->state & CMPI_nullValue) != 0 || null_object) {
        set_status(mb, rc, CMPI_RC_ERR_FAILED, MSG_NO_KEY);
        return false;
    }
    return true;
}

// The text belongs to the broker's string and is valid only as long as that string is.
const char *chars_or_empty(const CMPIString *s)
{
    const char *c = s != nullptr && s->ft != nullptr ? s->ft->getCharPtr(s, nullptr) : nullptr;
    return c != nullptr ? c : "";
}

const char *path_namespace(const CMPIObjectPath *op)
{
    return op != nullptr ? chars_or_empty(op->ft->getNameSpace(op, nullptr)) : "";
}

const char *path_class(const CMPIObjectPath *op)
{
    return op != nullptr ? chars_or_empty(op->ft->getClassName(op, nullptr)) : "";
}
