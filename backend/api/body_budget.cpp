#include "api/body_budget.h"

#include <malloc.h>

#include <algorithm>

#include "records/json.h"

namespace kestrova {

bool BodyBudget::append(RequestBody& body, std::size_t& heldBytes, std::string_view bytes) {
  // Room past the end for the JSON parser to read without a copy.
  const std::size_t needed = body.size() + bytes.size() + kJsonPadding;
  if (needed > body.capacity()) {
    std::size_t grown = std::max(needed, body.capacity() + body.capacity() / 2);
    grown = std::min(grown, std::max(needed, maxBodyBytes_ + kJsonPadding));
    if (!hold(grown - heldBytes)) return false;
    heldBytes = grown;
    if (!body.reserve(grown)) return false;
  }
  body.append(bytes.data(), bytes.size());
  return true;
}

bool BodyBudget::hold(std::size_t bytes) {
  std::lock_guard lock(mu_);
  if (held_ + bytes > capacity_) return false;
  held_ += bytes;
  peakSinceTrim_ = std::max(peakSinceTrim_, held_);
  return true;
}

void BodyBudget::release(RequestBody& body, std::size_t& heldBytes) {
  body.release();
  bool trim = false;
  {
    std::lock_guard lock(mu_);
    held_ -= heldBytes;
    // Once a burst of large bodies is over, give their memory back to the
    // system rather than keep it for the next burst.
    if (held_ == 0 && peakSinceTrim_ > kTrimAfterPeakBytes) {
      peakSinceTrim_ = 0;
      trim = true;
    }
  }
  heldBytes = 0;
  if (trim) malloc_trim(0);
}

std::size_t BodyBudget::held() {
  std::lock_guard lock(mu_);
  return held_;
}

}  // namespace kestrova
