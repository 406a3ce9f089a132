// How much of a reply the HTTPS layer accepts. The object store's encryption
// reply and Config's answer are a few kB; the limits leave a wide margin and
// keep a hostile or broken peer from making the process hold more.
#ifndef COMMON_HTTP_REPLY_LIMITS_H_
#define COMMON_HTTP_REPLY_LIMITS_H_

#include <cstddef>

namespace common::http {

// Body bytes received from the network for one reply, before any decoding.
inline constexpr size_t kMaxReceivedBodyBytes = size_t{1} << 20;  // 1 MiB
// Body bytes after gzip or deflate decoding.
inline constexpr size_t kMaxDecodedBodyBytes = size_t{4} << 20;  // 4 MiB
// Header bytes of one exchange, every header block (1xx ones too) counted.
inline constexpr size_t kMaxHeaderBytes = size_t{256} << 10;  // 256 KiB

// Failure kind of a reply that went past one of the limits.
inline constexpr char kReplyTooLarge[] = "ReplyTooLarge";

}  // namespace common::http

#endif  // COMMON_HTTP_REPLY_LIMITS_H_
