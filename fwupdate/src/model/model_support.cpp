// Statuses and names read from the broker's objects, as the builders need them.
#include "model_support.h"

void set_status(const CMPIBroker *mb, CMPIStatus *rc, CMPIrc code, const char *message)
{
    if (rc == nullptr)
        return;
    rc->rc = code;
    rc->msg =
        message != nullptr && mb != nullptr ? mb->eft->newString(mb, message, nullptr) : nullptr;
}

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
