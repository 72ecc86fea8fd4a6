/*
 * Holds the shared broker handle, null until one is stored.
 */
#include "cim/broker.h"

const CMPIBroker *_broker = nullptr;
