// Small helpers over the broker interface: statuses with broker-made messages, typed reading
// of method arguments, and method results.
#pragma once

#include <cstdint>

#include "cmpidt.h"
#include "cmpift.h"

// A status whose message (when given) is a string made by the broker.
CMPIStatus make_status(CMPIrc rc, const char *message = nullptr);

// The text of a broker string, or nullptr.
const char *string_chars(const CMPIString *s);

// Reads an argument only when it is present, has a value and is of exactly the type asked
// for; otherwise false and the output untouched.
bool arg_chars(const CMPIArgs *in, const char *name, const char **value);
bool arg_uint8(const CMPIArgs *in, const char *name, uint8_t *value);
bool arg_uint32(const CMPIArgs *in, const char *name, uint32_t *value);

// What an "InstallOptions" argument (an array of uint16) asks for; both false when it is
// missing, of another type, or holds neither value.
struct install_options {
    bool is_uint16_array = false;
    bool synchronous = false;  // 32768 present
    bool asynchronous = false; // 32769 present
};
install_options read_install_options(const CMPIArgs *in);

// Delivers a method's return value as uint32 and ends the result.
void return_uint32(const CMPIResult *rslt, uint32_t value);

// The job object's path: class "ZYL_ConcreteJob" in ref's namespace, key "InstanceID".
CMPIObjectPath *job_reference(const CMPIObjectPath *ref, const char *instance_id);
