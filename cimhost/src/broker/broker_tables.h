// The broker's function tables handed to providers, and the host behind a broker.
#pragma once

#include "host_core.h"

namespace cimhost {

namespace detail {

extern CMPIBrokerFT broker_ft;
extern CMPIBrokerEncFT broker_enc_ft;
extern CMPIBrokerExtFT broker_ext_ft;
extern CMPIBrokerMemFT broker_mem_ft;

} // namespace detail

// The host whose broker `mb` is, or null when the broker is not one of ours.
inline Host::Impl *host_of(const CMPIBroker *mb)
{
    return mb && mb->bft == &detail::broker_ft ? static_cast<Host::Impl *>(mb->hdl) : nullptr;
}

} // namespace cimhost
