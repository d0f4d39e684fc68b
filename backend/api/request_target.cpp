#include "api/request_target.h"

#include <sys/socket.h>

#include <algorithm>

namespace kestrova {

bool fitsConnectionMemory(std::string_view target) {
  if (target.size() > kMaxRequestTargetBytes) return false;
  const std::size_t query = target.find('?');
  if (query == std::string_view::npos) return true;
  // The library splits the query at each '&' into one record.
  return static_cast<std::size_t>(std::count(target.begin() + query, target.end(), '&')) <
         kMaxQueryParameters;
}

void refuseRequestTarget(MHD_Connection* connection, bool tls) {
  static constexpr std::string_view kReply =
      "HTTP/1.1 414 URI Too Long\r\nConnection: close\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 12\r\n\r\nURI Too Long";
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (!info) return;
  // Nothing else has been written for this request: a fresh send buffer
  // takes the whole reply.
  if (!tls) (void)send(info->connect_fd, kReply.data(), kReply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  shutdown(info->connect_fd, SHUT_RDWR);
}

}  // namespace kestrova
