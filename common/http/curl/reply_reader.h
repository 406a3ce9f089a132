// Reads a reply as libcurl hands it over: its header lines one at a time
// (every header block, interim 1xx blocks included, then any trailers), then
// the body in chunks. Pure: it sees text only, so that it can be tested
// without a socket.
//
// Only the final (non-1xx) header block is kept, folded continuation lines
// joined to their field; trailers are dropped. Headers past kMaxHeaderBytes
// and a body past kMaxReceivedBodyBytes (reply_limits.h) stop the reading.
#ifndef COMMON_HTTP_CURL_REPLY_READER_H_
#define COMMON_HTTP_CURL_REPLY_READER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/http/message.h"

namespace common::http {

class ReplyReader {
 public:
  // Why the reading stopped early; kNone while it goes on.
  enum class Stop { kNone, kHeadersTooLarge, kBodyTooLarge, kCallbackFailed };

  // Takes one header line, its line end included or not. False when the
  // reading must stop (see stop()); never throws, since it runs inside a
  // libcurl callback.
  bool TakeHeaderLine(std::string_view line) noexcept;

  // Appends a chunk of the body. False when the reading must stop.
  bool TakeBody(std::string_view data) noexcept;

  // Whether the final (non-1xx) header block has ended.
  bool headers_complete() const { return headers_complete_; }
  // The first reason the reading stopped, or kNone.
  Stop stop() const { return stop_; }
  // The reply read so far: status, reason and headers of the last complete
  // block, and the body.
  HttpReply& reply() { return reply_; }

 private:
  void StopReading(Stop reason) noexcept;
  void StartHeaderBlock(std::string_view status_line);
  void TakeLine(std::string_view line);

  HttpReply reply_;
  bool in_headers_ = false;
  std::vector<Headers::Entry> fields_;  // of the header block being read
  bool headers_complete_ = false;
  size_t header_bytes_ = 0;
  Stop stop_ = Stop::kNone;
};

// The failure kind and cause of a reading stopped for `stop`: kReplyTooLarge
// for the limits, kNetworkError otherwise.
std::pair<const char*, std::string> StopCause(ReplyReader::Stop stop);

}  // namespace common::http

#endif  // COMMON_HTTP_CURL_REPLY_READER_H_
