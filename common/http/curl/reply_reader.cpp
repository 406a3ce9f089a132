/*
 * Builds a reply from the header lines and body pieces handed to it, within fixed size bounds.
 * TakeHeaderLine counts and passes each line to TakeLine, where a status line starts a fresh
 * header block and an empty line closes it; TakeBody appends to the body. Both return false to
 * stop the transfer, after StopReading has kept the reason, which StopCause turns into an error
 * code and message.
 */
#include "common/http/curl/reply_reader.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/http/reply_limits.h"
#include "common/http/transport.h"

namespace common::http {
namespace {

// Blanks at both ends, and a line end left at the end, are not part of a
// header's name or value.
std::string_view TrimSpace(std::string_view text) { return TrimEnd(Trim(text), " \t\r\n"); }

}  // namespace

bool ReplyReader::TakeHeaderLine(std::string_view line) noexcept {
  // Trailers count as well, and StartHeaderBlock leaves the sum alone, so interim replies and the
  // final one share a single bound.
  header_bytes_ += line.size();
  if (header_bytes_ > kMaxHeaderBytes) {
    StopReading(Stop::kHeadersTooLarge);
    return false;
  }
  try {
    TakeLine(line);
  } catch (...) {
    StopReading(Stop::kCallbackFailed);
    return false;
  }
  return true;
}

bool ReplyReader::TakeBody(std::string_view data) noexcept {
  std::string& body = reply_.body;
  // Compares with the room left instead of adding sizes, which could overflow: with a bound of 100
  // and 90 bytes held, 10 more fit and 11 do not. The min keeps the subtraction from wrapping.
  if (data.size() > kMaxReceivedBodyBytes - std::min(body.size(), kMaxReceivedBodyBytes)) {
    StopReading(Stop::kBodyTooLarge);
    return false;
  }
  try {
    body.append(data);
  } catch (...) {
    StopReading(Stop::kCallbackFailed);
    return false;
  }
  return true;
}

void ReplyReader::StopReading(Stop reason) noexcept {
  if (stop_ == Stop::kNone) stop_ = reason;  // the first reason is kept
}

void ReplyReader::StartHeaderBlock(std::string_view status_line) {
  // Drops what an earlier block left, so the headers of an interim reply do not mix with the final
  // ones.
  reply_.headers = Headers();
  fields_.clear();
  reply_.status = 0;
  reply_.reason.clear();
  in_headers_ = true;
  headers_complete_ = false;
  // "HTTP/1.1 502 Bad Gateway", "HTTP/2 200 "
  size_t space = status_line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = status_line.substr(space + 1);
  int status = 0;
  size_t digits = 0;
  while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
    status = status * 10 + (rest[digits] - '0');
    ++digits;
  }
  // Fewer than three digits give status 0, so the block never counts as complete. "HTTP/2 200 "
  // gives 200 and an empty reason.
  reply_.status = digits == 3 ? status : 0;
  reply_.reason = std::string(TrimSpace(rest.substr(digits)));
}

void ReplyReader::TakeLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    StartHeaderBlock(line);
  } else if (line.empty()) {
    if (in_headers_) {
      // Fields reach the headers at the end of the block, because a folded line may still extend
      // the last value until then.
      for (const auto& [name, value] : fields_) reply_.headers.Add(name, value);
      fields_.clear();
      // A 1xx block is interim: another status line follows it.
      headers_complete_ = reply_.status >= 200;
    }
    in_headers_ = false;
  } else if (in_headers_) {
    if ((line[0] == ' ' || line[0] == '\t') && !fields_.empty()) {
      // A folded continuation line extends the previous value.
      fields_.back().second += " ";
      fields_.back().second += TrimSpace(line);
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      fields_.emplace_back(TrimSpace(line.substr(0, colon)), TrimSpace(line.substr(colon + 1)));
    }
  }
  // Lines after the final header block are trailers; they are not kept.
}

std::pair<const char*, std::string> StopCause(ReplyReader::Stop stop) {
  switch (stop) {
    case ReplyReader::Stop::kHeadersTooLarge:
      return {kReplyTooLarge,
              "reply headers larger than " + std::to_string(kMaxHeaderBytes) + " bytes"};
    case ReplyReader::Stop::kBodyTooLarge:
      return {kReplyTooLarge,
              "reply body larger than " + std::to_string(kMaxReceivedBodyBytes) + " bytes"};
    case ReplyReader::Stop::kCallbackFailed:
    case ReplyReader::Stop::kNone: break;
  }
  return {kNetworkError, "out of memory while reading the reply"};
}

}  // namespace common::http
