// The function's metadata, read from the environment once at start-up and
// fixed afterwards.
#ifndef RUNTIME_METADATA_H_
#define RUNTIME_METADATA_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace runtime {

struct FunctionMetadata {
  std::string FunctionName;     // "FUNCTION_NAME"
  int64_t MemoryLimitInMB = 0;  // "FUNCTION_MEMORY_SIZE"
  std::string FunctionVersion;  // "FUNCTION_VERSION"
};

// A decimal integer with an optional sign; 0 for empty text, any other
// character, or a value outside the 64-bit range.
int64_t ParseMemorySize(std::string_view text);

// The metadata as the environment holds it now.
FunctionMetadata ReadFunctionMetadata();

// The process's metadata: what Start read (empty before it).
const FunctionMetadata& Metadata();

// Fixes the process's metadata; called once by Start before serving.
void SetMetadata(FunctionMetadata metadata);

}  // namespace runtime

#endif  // RUNTIME_METADATA_H_
