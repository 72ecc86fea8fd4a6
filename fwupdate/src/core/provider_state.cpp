/*
 * Defines the broker pointer, null until something outside this file sets it.
 */
#include "core/provider_state.h"

const CMPIBroker *_broker = nullptr;
