// What the server reads from a request's HTTP headers beside libmicrohttpd: whether the
// framing is one that every parser reads alike, and whether CIMMethod and CIMObject name what
// the body does.
#pragma once

#include "cimxml_request.h"

#include <string>
#include <vector>

namespace cimhost::server {

// The reason to refuse the framing, or nullptr: Content-Length values (every header of that
// name, in order) and whether a Transfer-Encoding header came.
const char *framing_problem(const std::vector<std::string> &content_lengths,
                            bool transfer_encoding);

// %XX sequences decoded; a '%' without two hex digits stays as it is.
std::string percent_decoded(const std::string &s);

// CIMMethod and CIMObject (percent-encoded) against the parsed request.
bool headers_match(const std::string &cim_method, const std::string &cim_object,
                   const cimxml::Request &r);

} // namespace cimhost::server
