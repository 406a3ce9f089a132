/*
 * Runs Client over a FakeTransport that gives scripted replies and records the requests handed to
 * it, so that a test can look at what each redirect hop would have sent. Lambdas such as the one
 * from FirstThenOk pick the reply by the number of the call, and PostRequest supplies a body and
 * credentials for the hops to keep or lose. The policy given to Client decides which targets may
 * be followed; without one, a stricter default applies. The tests cover the rewriting of method,
 * headers and URL, refused targets, the limit of ten redirects and the deadline that the hops
 * share.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "common/http/client.h"
#include "tests/common/http/fake_transport.h"

namespace common::http {
namespace {

using http_testing::FakeTransport;

// An empty `location` sets no Location header at all, which is how a 302 that cannot be followed
// is made.
HttpReply Reply(int status, std::string location = "") {
  HttpReply reply;
  reply.status = status;
  if (!location.empty()) reply.headers.Set("Location", location);
  return reply;
}

// Answers the first call with `first`, later calls with 200.
FakeTransport::Answer FirstThenOk(HttpReply first) {
  // `first` is captured by value because the lambda outlives this function's parameter. `call`
  // counts from 1.
  return [first](const HttpRequest&, int call) -> Result<HttpReply> {
    return call == 1 ? first : Reply(200);
  };
}

// Holds three credential headers, in mixed letter case, beside X-Trace, an ordinary header that
// should survive a redirect.
HttpRequest PostRequest() {
  HttpRequest request;
  request.method = "POST";
  request.url = "https://api.example.com/a/b";
  request.host = "api.example.com";
  request.body = "{\"k\":1}";
  request.headers.Set("Content-Type", "application/json");
  request.headers.Set("Authorization", "secret");
  request.headers.Set("X-TC-Token", "session");
  request.headers.Set("x-cos-security-token", "session");
  request.headers.Set("X-Trace", "t1");
  return request;
}

// A policy that lets every redirect through (https to http aside, which the
// client never follows).
std::string FollowAnything(const Url&, const Url&) { return ""; }

TEST(ClientRedirectTest, MethodAndBodyPerStatus) {
  struct Case {
    int status;
    std::string method;
    std::string body;
  };
  const Case cases[] = {
      {301, "GET", ""},           {302, "GET", ""},           {303, "GET", ""},
      {307, "POST", "{\"k\":1}"}, {308, "POST", "{\"k\":1}"},
  };
  for (const Case& c : cases) {
    FakeTransport transport(FirstThenOk(Reply(c.status, "/next")));
    Result<HttpReply> reply = Client(&transport).Do(PostRequest());
    ASSERT_TRUE(reply.ok()) << c.status;
    EXPECT_EQ(reply->status, 200);
    ASSERT_EQ(transport.requests.size(), 2u);
    // requests[0] is the caller's own request, requests[1] the one made from the redirect.
    const HttpRequest& hop = transport.requests[1];
    EXPECT_EQ(hop.method, c.method) << c.status;
    EXPECT_EQ(hop.body, c.body) << c.status;
    // Content-Type describes the body, so it goes when a 301, 302 or 303 turns the POST into a GET
    // without one, and stays for 307 and 308.
    EXPECT_EQ(hop.headers.Has("Content-Type"), !c.body.empty()) << c.status;
    EXPECT_EQ(hop.url, "https://api.example.com/next");
    EXPECT_EQ(hop.headers.Get("X-Trace"), "t1");
    EXPECT_EQ(hop.headers.Get("Referer"), "https://api.example.com/a/b");
    // The reply describes the last request sent, not the one passed to Do: after a 303 it says GET
    // and /next.
    EXPECT_EQ(reply->request_method, c.method);
    EXPECT_EQ(reply->request_url, "https://api.example.com/next");
  }
}

TEST(ClientRedirectTest, TargetHostAndCredentialsPerLocation) {
  struct Case {
    std::string location;
    std::string url;
    std::string host;
    // Stands for all three credential headers, not for Authorization alone.
    bool keeps_authorization;
  };
  // Relative locations resolve against /a/b: "../c/./d" climbs from /a/ to / and drops the dot,
  // giving /c/d, and the fragment is not sent. A bare query keeps the path. Credentials stay with
  // the same host and its subdomains, even on another port, but do not go up to the parent
  // example.com.
  const Case cases[] = {
      {"../c/./d?x=1#frag", "https://api.example.com/c/d?x=1", "api.example.com", true},
      {"?only=query", "https://api.example.com/a/b?only=query", "api.example.com", true},
      {"https://eu.api.example.com:8443/z", "https://eu.api.example.com:8443/z",
       "eu.api.example.com:8443", true},
      {"//elsewhere.net/z", "https://elsewhere.net/z", "elsewhere.net", false},
      {"https://example.com/z", "https://example.com/z", "example.com", false},
  };
  for (const Case& c : cases) {
    FakeTransport transport(FirstThenOk(Reply(307, c.location)));
    // The default policy would refuse the targets on other servers, and there would be no second
    // request whose credentials could be checked.
    ASSERT_TRUE(Client(&transport, FollowAnything).Do(PostRequest()).ok()) << c.location;
    ASSERT_EQ(transport.requests.size(), 2u);
    EXPECT_EQ(transport.requests[1].url, c.url) << c.location;
    EXPECT_EQ(transport.requests[1].host, c.host) << c.location;
    for (const char* credential : {"Authorization", "X-TC-Token", "x-cos-security-token"}) {
      EXPECT_EQ(transport.requests[1].headers.Has(credential), c.keeps_authorization)
          << c.location << " " << credential;
    }
  }
}

TEST(ClientRedirectTest, RefusedRedirectsSendNothingMore) {
  struct Case {
    std::string location;
    bool permissive_policy;
    std::string cause;
  };
  const Case cases[] = {
      // Never from https to anything else, whatever the policy.
      {"http://api.example.com/a/b", true, "it leaves https"},
      {"ftp://api.example.com/a/b", true, "it leaves https"},
      // The default policy keeps to the server of the request.
      {"http://api.example.com/a/b", false, "it leaves https"},
      {"https://eu.api.example.com/z", false, "it leads to another server"},
      {"https://api.example.com:8443/z", false, "it leads to another server"},
      {"//elsewhere.net/z", false, "it leads to another server"},
  };
  for (const Case& c : cases) {
    FakeTransport transport(FirstThenOk(Reply(302, c.location)));
    Client client = c.permissive_policy ? Client(&transport, FollowAnything) : Client(&transport);
    Result<HttpReply> reply = client.Do(PostRequest());
    ASSERT_FALSE(reply.ok()) << c.location;
    EXPECT_EQ(reply.status().kind(), kRedirectRefused) << c.location;
    EXPECT_NE(reply.status().message().find("refused: " + c.cause), std::string::npos)
        << reply.status().message();
    // rfind from position 0 can match only at the start, so this checks the message's prefix,
    // which names the original request.
    EXPECT_EQ(
        reply.status().message().rfind("Post \"https://api.example.com/a/b\": redirect to ", 0), 0u)
        << reply.status().message();
    EXPECT_EQ(transport.requests.size(), 1u) << c.location;
  }
  // The same server on its default port is the same server.
  FakeTransport transport(FirstThenOk(Reply(302, "https://API.example.com:443/z")));
  // The host's capital letters make no difference either, so the default policy lets this redirect
  // through.
  EXPECT_TRUE(Client(&transport).Do(PostRequest()).ok());
  EXPECT_EQ(transport.requests.size(), 2u);
}

TEST(ClientRedirectTest, CustomHostSurvivesOnlyRelativeRedirects) {
  // Both locations lead to the same server. The relative one keeps the caller's host; the absolute
  // one names a host itself, and that replaces it.
  for (const auto& [location, host] : std::vector<std::pair<std::string, std::string>>{
           {"/next", "virtual.example"}, {"https://10.0.0.1/next", "10.0.0.1"}}) {
    HttpRequest request;
    request.url = "https://10.0.0.1/start";
    request.host = "virtual.example";
    FakeTransport transport(FirstThenOk(Reply(302, location)));
    ASSERT_TRUE(Client(&transport).Do(request).ok());
    EXPECT_EQ(transport.requests[1].host, host) << location;
  }
}

TEST(ClientRedirectTest, FollowsTenRedirectsAndFailsOnTheEleventh) {
  auto endless = [](const HttpRequest&, int call) -> Result<HttpReply> {
    // Call n answers with /rn, so the number in a URL tells which reply led there.
    return Reply(302, "/r" + std::to_string(call));
  };
  FakeTransport transport(endless);
  HttpRequest request;
  request.url = "https://bucket.example.com/?encryption";
  Result<HttpReply> reply = Client(&transport).Do(request);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.status().kind(), kNetworkError);
  // Request 1 is the caller's and requests 2 to 11 follow /r1 to /r10. The eleventh reply points
  // to /r11, which is one redirect too many: the error names that target, and it is never
  // requested.
  EXPECT_EQ(reply.status().message(),
            "Get \"https://bucket.example.com/r11\": stopped after 10 redirects");
  EXPECT_EQ(transport.requests.size(), 11u);  // every hop went through the transport

  auto ten_then_ok = [](const HttpRequest&, int call) -> Result<HttpReply> {
    return call <= 10 ? Reply(302, "/r" + std::to_string(call)) : Reply(200);
  };
  FakeTransport enough(ten_then_ok);
  reply = Client(&enough).Do(request);
  ASSERT_TRUE(reply.ok());
  // Ten redirects are still within the limit: the eleventh request, to /r10, gets the 200.
  EXPECT_EQ(reply->request_url, "https://bucket.example.com/r10");
  EXPECT_EQ(enough.requests.size(), 11u);
}

TEST(ClientRedirectTest, RepliesThatAreNotFollowed) {
  // A redirect without Location, and a HEAD keeps its method.
  FakeTransport no_location(FirstThenOk(Reply(302)));
  Result<HttpReply> reply = Client(&no_location).Do(PostRequest());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(no_location.requests.size(), 1u);

  HttpRequest head;
  head.method = "HEAD";
  head.url = "https://h.example/";
  FakeTransport transport(FirstThenOk(Reply(301, "/plain")));
  ASSERT_TRUE(Client(&transport).Do(head).ok());
  // A 301 turns a POST into a GET, but a HEAD must not become a request that fetches a body.
  EXPECT_EQ(transport.requests[1].method, "HEAD");
}

// The reply says how many redirects led to it; a caller that follows none
// gets the redirect itself, and nothing is sent to its target.
TEST(ClientRedirectTest, RepliesCountTheirHopsAndRedirectsCanBeHandedBack) {
  auto two_then_ok = [](const HttpRequest&, int call) -> Result<HttpReply> {
    return call <= 2 ? Reply(307, "/r" + std::to_string(call)) : Reply(200);
  };
  FakeTransport followed(two_then_ok);
  Result<HttpReply> reply = Client(&followed).Do(PostRequest());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->redirects, 2);

  FakeTransport direct(FirstThenOk(Reply(200)));
  reply = Client(&direct).Do(PostRequest());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->redirects, 0);

  for (int status : {301, 302, 303, 307, 308}) {
    FakeTransport handed_back(two_then_ok);
    // The queued reply is served ahead of two_then_ok, so each status in turn is the first answer.
    handed_back.Queue(Reply(status, "https://api.example.com/elsewhere"));
    // The permissive policy shows that kHandBack alone stops the redirect. The result is an ok
    // reply, not a kRedirectRefused error.
    reply = Client(&handed_back, FollowAnything).Do(PostRequest(), Redirects::kHandBack);
    ASSERT_TRUE(reply.ok()) << status;
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->redirects, 0);
    // No hop was made, so even a 303 leaves the method as it was sent.
    EXPECT_EQ(reply->request_method, "POST");
    EXPECT_EQ(handed_back.requests.size(), 1u) << status;
  }
}

TEST(ClientRedirectTest, FailuresPassThrough) {
  FakeTransport broken([](const HttpRequest&, int) -> Result<HttpReply> {
    // A transport's error keeps its kind and text; the client adds no prefix of its own.
    return Status::Error(kTimeoutError, "Get \"https://h/\": Operation timed out");
  });
  Result<HttpReply> reply = Client(&broken).Do(PostRequest());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.status().kind(), kTimeoutError);
  EXPECT_EQ(reply.status().message(), "Get \"https://h/\": Operation timed out");

  // The port is not a number, so there is no target URL to report: the message names the request
  // that received the reply.
  FakeTransport bad_location(FirstThenOk(Reply(302, "https://h:port/")));
  reply = Client(&bad_location).Do(PostRequest());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.status().kind(), kNetworkError);
  EXPECT_EQ(reply.status().message(),
            "Post \"https://api.example.com/a/b\": failed to parse Location header "
            "\"https://h:port/\": parse \"https://h:port/\": invalid port \":port\" after host");
}

TEST(ClientRedirectTest, TimeLimitCoversAllHops) {
  FakeTransport transport(FirstThenOk(Reply(302, "/next")));
  HttpRequest request = PostRequest();
  request.timeout = std::chrono::seconds(60);
  // Read before Do, so that the deadline, set later, can be no earlier than this plus 60 seconds.
  Clock::time_point before = Clock::now();
  ASSERT_TRUE(Client(&transport).Do(request).ok());
  ASSERT_EQ(transport.requests.size(), 2u);
  ASSERT_TRUE(transport.requests[0].deadline.has_value());
  EXPECT_GE(*transport.requests[0].deadline, before + request.timeout);
  // The hop gets the same instant, not another 60 seconds counted from the redirect.
  EXPECT_EQ(transport.requests[1].deadline, transport.requests[0].deadline);
}

}  // namespace
}  // namespace common::http
