// Decoding of gzip bodies, for replies the transport asked to be compressed.
#ifndef COMMON_HTTP_GZIP_H_
#define COMMON_HTTP_GZIP_H_

#include <string>
#include <string_view>

#include "common/status.h"

namespace common::http {

// Failure kind of Gunzip.
inline constexpr char kGzipError[] = "GzipError";

// Appends to `out` the data of `compressed`: one gzip member or several back
// to back. Empty input decodes to nothing. On corrupt or truncated input
// returns a failure ("gzip: <what is wrong>" or "unexpected EOF") and leaves
// in `out` what decoded before the fault.
Status Gunzip(std::string_view compressed, std::string* out);

}  // namespace common::http

#endif  // COMMON_HTTP_GZIP_H_
