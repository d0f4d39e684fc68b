#pragma once
// The request bodies held at once, by all connections together: a bound on
// the memory that clients sending large bodies at the same time can take.
#include <cstddef>
#include <mutex>
#include <string_view>

#include "http/http.h"

namespace kestrova {

class BodyBudget {
 public:
  // `capacity`: the bytes all bodies may hold together; `maxBodyBytes`: the
  // largest one body may grow to.
  BodyBudget(std::size_t capacity, std::size_t maxBodyBytes)
      : capacity_(capacity), maxBodyBytes_(maxBodyBytes) {}

  // Appends `bytes` to `body`, growing its buffer within the budget;
  // `heldBytes` is what the body has taken from it so far. False when the
  // budget has no room left (the body is left as it was).
  bool append(RequestBody& body, std::size_t& heldBytes, std::string_view bytes);
  // Frees `body` and gives its `heldBytes` back.
  void release(RequestBody& body, std::size_t& heldBytes);

  std::size_t capacity() const { return capacity_; }
  std::size_t held();

 private:
  bool hold(std::size_t bytes);

  // A burst of bodies larger than this is followed by giving the freed
  // memory back to the system.
  static constexpr std::size_t kTrimAfterPeakBytes = 64u << 20;

  const std::size_t capacity_;
  const std::size_t maxBodyBytes_;
  std::mutex mu_;
  std::size_t held_ = 0;
  std::size_t peakSinceTrim_ = 0;
};

}  // namespace kestrova
