#pragma once
// Request targets that libmicrohttpd cannot hold, refused before it parses
// them.
#include <microhttpd.h>

#include <cstddef>
#include <string_view>

namespace kestrova {

// libmicrohttpd 0.9.75 keeps a record (56 bytes) per query parameter in the
// connection's 32 KiB of memory, half of which holds the request as read;
// when the records do not fit it queues an error reply that it then never
// sends, and the connection hangs. Request targets within these bounds always
// fit; longer ones are refused before the library parses them, as servers
// commonly do beyond 8 KiB.
constexpr std::size_t kMaxRequestTargetBytes = 8192;
constexpr std::size_t kMaxQueryParameters = 200;

// Whether the library can hold `target` (the request line's URI) in the
// connection's memory.
bool fitsConnectionMemory(std::string_view target);

// Answers 414 on the connection's socket before the library reads the request
// line any further, then shuts the socket both ways: the library sees the
// hang-up and closes the connection. Over TLS the reply would have to be
// encrypted by the library, which has not got that far: the socket is only
// shut.
void refuseRequestTarget(MHD_Connection* connection, bool tls);

}  // namespace kestrova
