// The property-list test of the builders.
#include <strings.h>

#include "model/profile_builders.h"

// The null property is tested first, so it gives 0 even with a null list, which otherwise means
// all properties.
int ExistsInList(const char **properties, const char *property)
{
    if (property == nullptr)
        return 0;
    if (properties == nullptr)
        return 1;
    for (const char **p = properties; *p != nullptr; ++p)
        if (strcasecmp(*p, property) == 0)
            return 1;
    return 0;
}
