// The scripted transport of the reply fuzz targets. A fuzz input is read as
// the list of what the network does for each request a client sends, in a
// text form close to HTTP, so that seed files stay readable and mutations of
// them stay meaningful:
//
//   input   = *("@" option LF) step *(LF "%%" LF step)
//   step    = "!fail " text            the transport fails (no reply)
//           / "!timeout " text         the transport times out
//           / reply
//   reply   = status-line LF *(header LF) LF body
//   status-line = ["HTTP/" version " "] 3DIGIT [" " reason]
//   header  = name ":" *" " value      (a trailing CR is dropped)
//
// A status line that does not start with three digits gives status 200.
// The header "X-Fuzz-Body-Error: <text>" marks a reply whose body failed to
// arrive part-way (HttpReply::body_error). Requests beyond the script fail
// as a network failure would.
#ifndef FUZZ_REPLY_SCRIPT_H_
#define FUZZ_REPLY_SCRIPT_H_

#include <cstddef>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "common/http/message.h"
#include "common/http/transport.h"
#include "common/status.h"

namespace fuzzing {

// Scripts longer than this are cut: no client sends more requests than
// (tries) x (1 + redirects), and longer scripts only slow the fuzzer down.
inline constexpr size_t kMaxSteps = 48;

inline constexpr char kBodyErrorHeader[] = "X-Fuzz-Body-Error";

struct ReplyScript {
  std::set<std::string> options;
  std::vector<common::Result<common::http::HttpReply>> steps;
};

namespace internal {

// The next line of *text without its LF (and a trailing CR); consumes it.
inline std::string_view TakeLine(std::string_view* text) {
  size_t end = text->find('\n');
  std::string_view line = text->substr(0, end);
  text->remove_prefix(end == std::string_view::npos ? text->size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

inline int ParseStatus(std::string_view line) {
  if (line.substr(0, 5) == "HTTP/") {
    size_t space = line.find(' ');
    line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
  }
  if (line.size() < 3) return 200;
  int status = 0;
  for (int i = 0; i < 3; ++i) {
    char c = line[i];
    if (c < '0' || c > '9') return 200;
    status = status * 10 + (c - '0');
  }
  return status < 100 ? 200 : status;
}

inline std::string_view ParseReason(std::string_view line) {
  if (line.substr(0, 5) == "HTTP/") {
    size_t space = line.find(' ');
    line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
  }
  if (line.size() <= 4) return {};
  return line.substr(4);
}

inline common::Result<common::http::HttpReply> ParseStep(std::string_view text) {
  if (text.substr(0, 6) == "!fail ") {
    return common::Status::Error(common::http::kNetworkError, std::string(text.substr(6)));
  }
  if (text.substr(0, 9) == "!timeout ") {
    return common::Status::Error(common::http::kTimeoutError, std::string(text.substr(9)));
  }
  common::http::HttpReply reply;
  std::string_view status_line = TakeLine(&text);
  reply.status = ParseStatus(status_line);
  reply.reason = std::string(ParseReason(status_line));
  while (!text.empty()) {
    std::string_view line = TakeLine(&text);
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (common::EqualsIgnoringAsciiCase(name, kBodyErrorHeader)) {
      reply.body_error = common::Status::Error(common::http::kNetworkError, std::string(value));
      continue;
    }
    reply.headers.Add(name, value);
  }
  reply.body = std::string(text);
  return reply;
}

}  // namespace internal

inline ReplyScript ParseReplyScript(std::string_view input) {
  ReplyScript script;
  while (!input.empty() && input.front() == '@') {
    script.options.insert(std::string(internal::TakeLine(&input).substr(1)));
  }
  constexpr std::string_view kSeparator = "\n%%\n";
  while (script.steps.size() < kMaxSteps) {
    size_t end = input.find(kSeparator);
    script.steps.push_back(internal::ParseStep(input.substr(0, end)));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + kSeparator.size());
  }
  return script;
}

// Plays the script's steps in order, one per request; the request line of
// each reply is filled in as a real transport's would be.
class ScriptedTransport : public common::http::Transport {
 public:
  explicit ScriptedTransport(std::vector<common::Result<common::http::HttpReply>> steps)
      : steps_(std::move(steps)) {}

  common::Result<common::http::HttpReply> Send(const common::http::HttpRequest& request) override {
    if (next_ == steps_.size()) {
      return common::Status::Error(common::http::kNetworkError, "end of the fuzz script");
    }
    common::Result<common::http::HttpReply> step = steps_[next_++];
    if (step.ok()) {
      step->request_method = request.method;
      step->request_url = request.url;
    }
    return step;
  }

 private:
  std::vector<common::Result<common::http::HttpReply>> steps_;
  size_t next_ = 0;
};

// RULE_FUZZ_VERBOSE=1 prints each input's outcome, for looking at seeds.
inline bool Verbose() {
  static const bool verbose = [] {
    const char* value = std::getenv("RULE_FUZZ_VERBOSE");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return verbose;
}

// Keeps the compiler from dropping work whose result is otherwise unused.
inline size_t Consume(std::string_view text) {
  volatile size_t sink = text.size();
  return sink;
}

}  // namespace fuzzing

#endif  // FUZZ_REPLY_SCRIPT_H_
