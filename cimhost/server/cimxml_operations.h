// The operation dispatcher: one parsed CIM-XML request onto the cimhost::Host, and the
// response body for it. Intrinsic operations map onto the host's operations (PropertyList
// applied to what the providers return), class operations onto the class repository, and
// extrinsic calls are typed through the repository, since clients send untyped text.
#pragma once

#include "cimxml_request.h"

#include <cimhost/host.h>

#include <memory>
#include <string>

namespace cimhost::cimxml {

// The open enumerations of the pull operations (cimxml_operations.cpp).
class EnumerationContexts;

struct CallContext {
    std::string host; // written into the paths of the answer (the request's Host header)
};

class Dispatcher {
public:
    explicit Dispatcher(Host &host);
    ~Dispatcher();

    // The whole response body (an ERROR inside it for CIM-level failures).
    std::string handle(const Request &req, const CallContext &ctx);

    // Namespaces served: those of the registrations and of the classes' #pragma namespace.
    bool namespace_known(const std::string &ns) const;

    // Limits of the pull operations' enumeration contexts.
    static constexpr size_t max_open_enumerations = 256;
    static constexpr unsigned default_operation_timeout = 60; // seconds
    static constexpr unsigned max_operation_timeout = 300;

private:
    Host &host_;
    std::unique_ptr<EnumerationContexts> contexts_;
};

// Whether namespace ns holds class cls: a class of the schema (declared without a namespace),
// one declared for ns (#pragma namespace) or registered there, or a superclass of these.
bool class_in_namespace(Host &host, const std::string &cls, const std::string &ns);

// Applies a PropertyList: only the listed properties (compared ignoring case) stay.
void apply_property_list(Instance *inst, const PropertyList &props);

} // namespace cimhost::cimxml
