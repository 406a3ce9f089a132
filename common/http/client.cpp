#include "common/http/client.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/ascii.h"
#include "common/deadline.h"
#include "common/http/url.h"

namespace common::http {
namespace {

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether credentials meant for `initial_host` may follow the request to
// `destination_host`: the same host or one of its subdomains.
bool SameOrSubdomain(const std::string& destination_host, const std::string& initial_host) {
  if (destination_host == initial_host) return true;
  std::string suffix = "." + initial_host;
  return destination_host.size() > suffix.size() &&
         destination_host.compare(destination_host.size() - suffix.size(), suffix.size(), suffix) ==
             0;
}

template <size_t N>
void RemoveAll(Headers* headers, const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) headers->Remove(name);
}

// Credentials of this system's two services travel in Authorization,
// X-TC-Token and x-cos-security-token.
constexpr std::array<std::string_view, 6> kCredentialHeaders = {
    "Authorization", "Www-Authenticate", "Cookie", "Cookie2", "X-TC-Token", "x-cos-security-token"};
// Headers that describe a body; meaningless once a redirect drops it.
constexpr std::array<std::string_view, 4> kBodyHeaders = {"Content-Length", "Content-Type",
                                                          "Content-Encoding", "Content-Md5"};

// What earlier hops took away stays away on later ones.
struct RedirectState {
  bool strip_credentials = false;
  bool body_dropped = false;
};

// Follows one redirect: builds the next hop from the caller's `initial`
// request, the hop that got the redirect and the resolved `target`.
HttpRequest NextHop(const HttpRequest& initial, const HttpRequest& previous, int status,
                    const Url& target, bool location_relative, RedirectState* state) {
  HttpRequest next;
  next.attempt = initial.attempt;
  next.timeout = initial.timeout;
  next.deadline = previous.deadline;
  next.url = target.String();
  next.headers = initial.headers;
  next.method = previous.method;
  if (status == 307 || status == 308) {
    next.body = previous.body;
  } else {
    // 301, 302 and 303 turn into a body-less GET (a HEAD stays a HEAD).
    if (next.method != "GET" && next.method != "HEAD") next.method = "GET";
    state->body_dropped = true;
  }
  if (state->body_dropped) RemoveAll(&next.headers, kBodyHeaders);
  // A Host that the caller set apart from the URL survives only a redirect
  // that stays on the same server (a relative Location).
  Result<Url> initial_url = ParseUrl(initial.url);
  bool custom_host = initial_url.ok() && !initial.host.empty() && initial.host != initial_url->host;
  next.host = custom_host && location_relative ? initial.host : target.host;
  if (!initial_url.ok() || !SameOrSubdomain(target.Hostname(), initial_url->Hostname())) {
    state->strip_credentials = true;
  }
  if (state->strip_credentials) RemoveAll(&next.headers, kCredentialHeaders);
  // The Referer names the page that redirected, unless that would leak an
  // https address into a plain http request.
  Result<Url> previous_url = ParseUrl(previous.url);
  if (!next.headers.Has("Referer") && previous_url.ok() &&
      !(previous_url->scheme == "https" && target.scheme == "http")) {
    Url referer = *previous_url;
    referer.userinfo.clear();
    referer.has_fragment = false;
    referer.fragment.clear();
    next.headers.Set("Referer", referer.String());
  }
  return next;
}

}  // namespace

std::string SameServerOnly(const Url& origin, const Url& target) {
  if (target.scheme != origin.scheme) return "it changes the scheme";
  if (!EqualsIgnoringAsciiCase(target.Hostname(), origin.Hostname()) ||
      target.PortOrDefault() != origin.PortOrDefault()) {
    return "it leads to another server";
  }
  return "";
}

Client::Client(Transport* transport, RedirectPolicy policy)
    : transport_(transport), policy_(std::move(policy)) {}

std::string Client::Refusal(const std::string& origin_text, const Url& from,
                            const Url& target) const {
  if (from.scheme == "https" && target.scheme != "https") return "it leaves https";
  Result<Url> origin = ParseUrl(origin_text);
  if (!origin.ok()) return "the original address does not parse";
  return policy_ ? policy_(*origin, target) : SameServerOnly(*origin, target);
}

Result<HttpReply> Client::Do(HttpRequest request, Redirects follow) {
  Transport& transport = *transport_;
  // The time limit covers the whole exchange, redirects included.
  if (request.timeout.count() > 0) {
    request.deadline = EarlierOf(request.deadline, Clock::now() + request.timeout);
  }
  const HttpRequest& initial = request;
  HttpRequest hop = request;
  RedirectState state;
  for (int redirects = 0;; ++redirects) {
    Result<HttpReply> reply = transport.Send(hop);
    if (!reply.ok()) return reply;
    reply->request_method = hop.method;
    reply->request_url = hop.url;
    reply->redirects = redirects;
    std::optional<std::string> location = reply->headers.Get("Location");
    // A redirect without a Location is handed back as it is.
    if (follow == Redirects::kHandBack || !IsRedirect(reply->status) || !location) return reply;

    Result<Url> base = ParseUrl(hop.url);
    Result<Url> reference = ParseUrl(*location);
    if (!base.ok() || !reference.ok()) {
      std::string cause = "failed to parse Location header \"" + *location + "\": " +
                          (base.ok() ? reference.status().message() : base.status().message());
      return Status::Error(kNetworkError, ExchangeErrorText(initial.method, hop.url, cause));
    }
    Url target = ResolveReference(*base, *reference);
    target.has_fragment = false;
    target.fragment.clear();
    if (redirects == kMaxRedirects) {
      return Status::Error(
          kNetworkError,
          ExchangeErrorText(initial.method, target.String(),
                            "stopped after " + std::to_string(kMaxRedirects) + " redirects"));
    }
    if (std::string refusal = Refusal(initial.url, *base, target); !refusal.empty()) {
      return Status::Error(kRedirectRefused, ExchangeErrorText(initial.method, hop.url,
                                                               "redirect to \"" + target.String() +
                                                                   "\" refused: " + refusal));
    }
    bool relative = !reference->IsAbsolute() && !reference->has_authority;
    hop = NextHop(initial, hop, reply->status, target, relative, &state);
  }
}

}  // namespace common::http
