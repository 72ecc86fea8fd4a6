// The builders of the profile's one instance per class, shared by the instance and the
// association operations. Nothing is cached: each call builds its answer anew, partly by
// asking the broker for instances of other classes (the host's computer system, and the
// provider's own classes, which the broker passes back to this provider).
#pragma once

#include "cmpidt.h"
#include "cmpift.h"

// The object path of the one instance of ref's class, in ref's namespace; null with the
// status in rc on failure ("Class not found." for a class outside the six).
CMPIObjectPath *make_obj_path(const CMPIBroker *mb, const CMPIContext *ctx,
                              const CMPIObjectPath *ref, CMPIStatus *rc);

// 1 when `asked` names the instance whose path is `instance`: the same class (ignoring case)
// and the same keys, each equal to the instance's (names ignoring case, strings exactly,
// integers by value, references by their class and keys); else 0.
bool names_instance(const CMPIObjectPath *asked, const CMPIObjectPath *instance);

// The one instance of ref's class with the properties the list asks for (null: all); null
// with the status in rc on failure. The capabilities' SupportedTargetTypes, when asked for,
// needs the in-band network and the support library.
CMPIInstance *make_inst(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *ref,
                        const char **properties, CMPIStatus *rc);

// Adds to op the non-null keys of the first instance name the broker enumerates for op's
// class, from the last key to the first. No instance leaves op as it is, with status OK.
void enum_instance_names(const CMPIBroker *mb, const CMPIContext *ctx, CMPIObjectPath *op,
                         CMPIStatus *rc);

// Sets on inst the non-null properties of the first instance the broker enumerates for op's
// class with the property list. No instance leaves inst as it is, with status OK.
void enum_instances(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op,
                    const char **properties, CMPIInstance *inst, CMPIStatus *rc);

// 1 when the property list asks for `property`: a null list (all properties) or an entry
// equal to it ignoring case; 0 otherwise, also for a null property. An empty list (only its
// terminating null) asks for none.
int ExistsInList(const char **properties, const char *property);
