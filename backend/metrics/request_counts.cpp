/*
 * Counts replies in a fixed table of atomics, a row per route and a column per status, so counting
 * never allocates. slotOf turns a path into a row, count adds to it, and appendTo writes the cells
 * that are not zero.
 */
#include "metrics/request_counts.h"

#include <algorithm>

namespace kestrova {

void RequestCounts::setRoutes(const std::vector<std::string_view>& paths) {
  std::call_once(routesGiven_, [&] {
    const std::size_t count = std::min(paths.size(), kMaxRoutes);
    std::copy_n(paths.begin(), count, labels_.begin());
    // Stored last, with release order, so a thread that reads this count also sees the finished
    // labels.
    routeCount_.store(count, std::memory_order_release);
  });
}

std::size_t RequestCounts::slotOf(std::string_view path) const {
  // Until setRoutes has run the range is empty and every path gets kOtherRoute.
  const auto end = labels_.begin() + routeCount_.load(std::memory_order_acquire);
  const auto found = std::find(labels_.begin(), end, path);
  return found == end ? kOtherRoute : static_cast<std::size_t>(found - labels_.begin());
}

void RequestCounts::count(std::size_t slot, unsigned status) {
  // This also keeps the index within the row: status 404 is column 304.
  if (slot > kOtherRoute || status < kFirstStatus || status > kLastStatus) return;
  counts_[slot][status - kFirstStatus].fetch_add(1, std::memory_order_relaxed);
}

void RequestCounts::appendTo(Exposition& out) const {
  out.family("kestrova_requests_total", Exposition::Type::kCounter,
             "HTTP requests answered, by route and reply status; paths outside the route table "
             "count as route \"other\".");
  const std::size_t routes = routeCount_.load(std::memory_order_acquire);
  // With 5 routes, slots 0 to 4 have labels, 5 to 30 are skipped as empty, and 31 is "other".
  for (std::size_t slot = 0; slot <= kOtherRoute; ++slot) {
    const std::string_view route = slot < routes         ? std::string_view(labels_[slot])
                                   : slot == kOtherRoute ? "other"
                                                         : "";
    for (unsigned status = kFirstStatus; status <= kLastStatus; ++status) {
      const auto value = counts_[slot][status - kFirstStatus].load(std::memory_order_relaxed);
      if (value == 0 || route.empty()) continue;
      const std::string code = std::to_string(status);
      out.sample("kestrova_requests_total", {{"route", route}, {"status", code}}, value);
    }
  }
}

}  // namespace kestrova
