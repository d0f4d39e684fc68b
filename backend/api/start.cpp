// The server's start as the program announces it: the listen address, the
// operator port and where its live view is, or the fatal line.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "api/access.h"
#include "api/listener.h"
#include "api/server.h"
#include "log/log.h"

namespace kestrova {
namespace {

// Where an operator's browser finds the live view: the configured address,
// or for every address each of the machine's own (loopback only when there
// is no other).
std::string liveViewAddresses(const std::string& host, std::uint16_t port, bool tls) {
  std::vector<std::string> hosts;
  if (!host.empty() && host != "0.0.0.0") {
    hosts.push_back(host);
  } else if (ifaddrs* interfaces = nullptr; getifaddrs(&interfaces) == 0) {
    for (ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
      if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
      if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
      sockaddr_in address;
      std::memcpy(&address, entry->ifa_addr, sizeof address);
      std::string text = addressText(ntohl(address.sin_addr.s_addr));
      if (std::find(hosts.begin(), hosts.end(), text) == hosts.end()) hosts.push_back(text);
    }
    freeifaddrs(interfaces);
  }
  if (hosts.empty()) hosts.push_back("127.0.0.1");
  std::string urls;
  for (const std::string& name : hosts) {
    if (!urls.empty()) urls += ", ";
    urls += fmt::format("{}://{}:{}/viewer", tls ? "https" : "http", name, port);
  }
  return urls;
}

}  // namespace

std::unique_ptr<ApiServer> StartAPIServer(const Services& services,
                                          const ServerSettings& settings) {
  const std::string& host = settings.host;
  std::string address = listenAddress(host, settings.port);
  const bool https = !settings.tlsCert.empty() || !settings.tlsKey.empty();
  logf("Starting API server on {}{}", address, https ? " (HTTPS)" : "");
  auto server = ApiServer::Start(services, settings);
  if (!server) fatalf("Failed to start API server: {}", server.error());
  if ((*server)->operatorPort() != 0) {
    logf("Operator port on {}: live view at {}", listenAddress(host, (*server)->operatorPort()),
         liveViewAddresses(host, (*server)->operatorPort(), (*server)->servesTls()));
  } else if (!(*server)->operatorProblem().empty()) {
    logf("Warning: No operator port: {}; the pages are served on the API's port alone",
         (*server)->operatorProblem());
  }
  return std::move(*server);
}

}  // namespace kestrova
