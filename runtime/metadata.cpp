/*
 * Turns three environment variables into one process-wide record, a function-local static built
 * empty on first use. SetMetadata replaces it without a lock and Metadata returns a reference to
 * that same object, so the replacement must come before other threads read it.
 */
#include "runtime/metadata.h"

#include <charconv>

#include "common/env.h"

namespace runtime {
namespace {

FunctionMetadata& MutableMetadata() {
  static FunctionMetadata metadata;
  return metadata;
}

}  // namespace

int64_t ParseMemorySize(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Parse as an unsigned magnitude so that -9223372036854775808 fits.
  uint64_t magnitude = 0;
  // The end check makes "128MB" give 0; "+-5" gives 0 too, as from_chars takes no sign for an
  // unsigned type.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (!negative) return magnitude <= kMaxPositive ? static_cast<int64_t>(magnitude) : 0;
  if (magnitude > kMaxPositive + 1) return 0;
  // Unsigned subtraction wraps: 5 becomes 2^64 - 5, which converts to -5.
  return static_cast<int64_t>(0 - magnitude);
}

FunctionMetadata ReadFunctionMetadata() {
  FunctionMetadata metadata;
  metadata.FunctionName = common::GetEnv("FUNCTION_NAME");
  metadata.MemoryLimitInMB = ParseMemorySize(common::GetEnv("FUNCTION_MEMORY_SIZE"));
  metadata.FunctionVersion = common::GetEnv("FUNCTION_VERSION");
  return metadata;
}

const FunctionMetadata& Metadata() { return MutableMetadata(); }

void SetMetadata(FunctionMetadata metadata) { MutableMetadata() = std::move(metadata); }

}  // namespace runtime
