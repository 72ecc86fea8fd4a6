// The broker handle: one per loaded library, shared by every MI and thread.
#pragma once

#include "cmpidt.h"
#include "cmpift.h"

// The broker handed to the most recent factory call. Every broker service the provider uses
// (strings, object paths, instances, arrays, enumerations of other providers) goes through it.
extern const CMPIBroker *_broker;
