#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/exposition.h"

namespace kestrova {

// Replies by route and status. The routes are the server's own paths, given
// once before it serves; a request to any other path counts as route
// "other", so what clients send can never add labels. Counting takes no lock.
class RequestCounts {
 public:
  static constexpr std::size_t kMaxRoutes = 31;
  static constexpr std::size_t kOtherRoute = kMaxRoutes;

  // The route paths, in slot order; past kMaxRoutes they count as "other".
  // Only the first list given counts.
  void setRoutes(const std::vector<std::string_view>& paths);
  // The slot of a route path, kOtherRoute for any path not given.
  std::size_t slotOf(std::string_view path) const;
  void count(std::size_t slot, unsigned status);

  void appendTo(Exposition& out) const;

 private:
  static constexpr unsigned kFirstStatus = 100, kLastStatus = 599;

  std::once_flag routesGiven_;
  std::array<std::string, kMaxRoutes> labels_;
  std::atomic<std::size_t> routeCount_{0};  // the labels before it are set for good
  std::array<std::array<std::atomic<std::uint64_t>, kLastStatus - kFirstStatus + 1>, kMaxRoutes + 1>
      counts_{};
};

}  // namespace kestrova
