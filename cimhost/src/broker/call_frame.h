// One provider call's surroundings: an arena that owns every object the broker makes during
// the call (on this thread), made current for the call, and the call's CMPIContext.
#pragma once

#include <cimhost/host.h>

#include "objects.h"

namespace cimhost::detail {

struct CallFrame {
    explicit CallFrame(std::vector<NamedValue> entries)
        : scope(&arena), ctx(new_context(std::move(entries)))
    {}
    CallFrame(const CallFrame &) = delete;
    CallFrame &operator=(const CallFrame &) = delete;

    Arena arena;
    ArenaScope scope;
    CMPIContext *ctx;
};

// A provider's returned status as a C++ value (message read before the arena goes).
inline Status status_of(const CMPIStatus &st)
{
    return Status{st.rc, string_text(st.msg)};
}

} // namespace cimhost::detail
