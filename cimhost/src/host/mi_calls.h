// The call into a provider's MI, one function an operation: the MI and its function looked
// up, refused when the provider lacks either, and called with the request's arguments.
#pragma once

#include "host_core.h"

namespace cimhost::detail {

// One MI call's arguments, made in the call's frame.
struct MiCall {
    const Request &req;
    const detail::LoadedProvider &lp;
    const std::string &provider;
    const CMPIContext *ctx;
    const CMPIResult *rslt;
    CMPIObjectPath *path;
    const char **props;
    Outcome *out;
};

using OpCall = Status (*)(const MiCall &);

// The call of one operation.
OpCall call_of(Op op);

} // namespace cimhost::detail
