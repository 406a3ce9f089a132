/*
 * Builds a retry-wait function that keeps its bounds and random source, and works out a fresh wait
 * on each call.
 */
#include "cloudapi/settings.h"

#include <algorithm>
#include <cmath>

namespace cloudapi {

RetryWait FullJitterBackoff(double base_seconds, double cap_seconds,
                            std::function<std::optional<uint64_t>()> random) {
  return [base_seconds, cap_seconds, random = std::move(random)](int n) {
    // With base 1 and cap 20, retry 3 spans 8 seconds and retry 5 is cut from 32 to 20.
    const double span = std::min(cap_seconds, std::ldexp(base_seconds, std::min(n, 62)));
    const std::optional<uint64_t> drawn = random ? random() : std::nullopt;
    if (!drawn.has_value()) return span;
    // The 63-bit draw as a fraction of its range.
    return span * std::ldexp(static_cast<double>(*drawn & ((uint64_t{1} << 63) - 1)), -63);
  };
}

}  // namespace cloudapi
