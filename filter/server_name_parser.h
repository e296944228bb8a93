#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace halvo::filter {

// The server name (RFC 6066 server_name, first entry of the first such extension) of a TLS
// ClientHello at the start of `bytes`. Absent for anything that is not one, is cut short before
// the name, or whose name is not UTF-8. Record and handshake lengths are not checked, so a
// hello split over several records reads as if contiguous. One forward pass; pure.
std::optional<std::string> serverNameFromClientHello(std::span<const std::uint8_t> bytes);

} // namespace halvo::filter
