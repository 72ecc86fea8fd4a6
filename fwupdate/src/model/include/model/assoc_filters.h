// The association graph of the profile, fixed, as four filters: each turns the source class
// and one filter argument of a traversal into the class names that survive it.
//
// A filter writes one name ("%s") or two ("%s;%s", in the graph's order) into `output` (at
// most len bytes with the terminator) and returns CMPI_RC_OK, or a failure code with output
// untouched; the status never carries a message. Names are compared ignoring letter case and
// a null filter argument means no filter. is_reference 0 asks for the associated classes
// (associators), 1 for the association classes (references).
#pragma once

#include "cmpidt.h"
#include "cmpift.h"

// Size of the caller's buffers for a filter's answer.
inline constexpr int FILTER_BUFFER_SIZE = 256;

// 1 when class `child` in namespace `ns` is `parent` or derives from it (asked of the
// broker), else 0, also when the broker cannot tell.
int child_of(const char *ns, const char *parent, const char *child);

// The association class named must lie at or below the association's parent
// ("CIM_Dependency", "CIM_ElementCapabilities"). Another value: CMPI_RC_ERR_FAILED; a source
// class outside the graph: CMPI_RC_ERR_INVALID_CLASS.
CMPIStatus assoc_class_filter(const char *classname, const char *assocClass, char *output, int len,
                              int is_reference);

// The candidate must lie at or below the class named; the first candidate that does wins.
CMPIStatus result_class_filter(const char *classname, const char *resultClass, char *output,
                               int len);

// The source's role in the association.
CMPIStatus role_filter(const char *classname, const char *role, char *output, int len,
                       int is_reference);

// The associated object's role.
CMPIStatus result_role_filter(const char *classname, const char *resultRole, char *output, int len);
