// HTTP requests and replies as plain values, and the header list they carry.
//
// Header names keep the letter case in which they were set (the signers and
// the wire care about it); look-ups ignore case, as HTTP does.
#ifndef COMMON_HTTP_MESSAGE_H_
#define COMMON_HTTP_MESSAGE_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/deadline.h"
#include "common/status.h"

namespace common::http {

class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  // The first value of `name` (case-insensitive), or nullopt.
  std::optional<std::string> Get(std::string_view name) const;
  // Every value of `name`, in the order they were added.
  std::vector<std::string> GetAll(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of `name` with `value`; the new entry keeps the
  // position of the first old one, or goes last.
  void Set(std::string_view name, std::string_view value);
  // Appends one more value of `name`.
  void Add(std::string_view name, std::string_view value);
  // Removes every value of `name`.
  void Remove(std::string_view name);

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

// The clock of deadlines and time limits (common/deadline.h).
using Clock = common::DeadlineClock;

struct HttpRequest {
  std::string method = "GET";
  std::string url;   // absolute: scheme://host[:port]/path[?query]
  std::string host;  // the Host line: host name and, when the URL has one, ":" port
  Headers headers;
  std::string body;
  // Limit on the whole exchange, connect to last body byte; zero means none.
  std::chrono::milliseconds timeout{0};
  // Instant after which the exchange is abandoned (the caller's context).
  Deadline deadline;
  // Which try of its call this request is, from 1; a redirect hop keeps its
  // request's. Transports ignore it; a journal of the requests records it.
  int attempt = 1;
};

struct HttpReply {
  int status = 0;
  std::string reason;  // the reason phrase, e.g. "Bad Gateway" (may be empty)
  Headers headers;
  std::string body;  // the whole body as received (gzip already undone)
  // Set when the headers arrived but reading the body failed (time limit,
  // connection lost); `body` then holds what was read.
  Status body_error;
  // The request that produced this reply (after redirects, the last hop).
  std::string request_method;
  std::string request_url;
  // How many redirects were followed before this reply: 0 when the request's
  // own address answered it.
  int redirects = 0;

  // "502 Bad Gateway": the status code and reason phrase as received; the
  // standard phrase when the server sent none.
  std::string StatusText() const;
};

}  // namespace common::http

#endif  // COMMON_HTTP_MESSAGE_H_
