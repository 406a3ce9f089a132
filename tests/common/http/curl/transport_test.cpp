// The libcurl transport end to end, against tls_proxy.py: a proxy that
// answers CONNECT and serves TLS with certificates from a throwaway root.
#include "common/http/curl/transport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/ascii.h"
#include "common/http/client.h"
#include "common/http/curl/bound_transport.h"
#include "common/http/curl/roots_share.h"
#include "tests/common/http/curl/hashed_entry_name.h"
#include "tests/common/http/curl/scratch_folder.h"
#include "tests/common/http/curl/tls_proxy_process.h"

namespace common::http {
namespace {

using rule_testing::ProxyEvent;
using rule_testing::TlsProxyProcess;

// Requests for this name go to the proxy as a CONNECT, and the proxy answers them itself. Routes
// name this host or match it with "*".
constexpr char kBucketHost[] = "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com";

// The target is appended as it is, so it must begin with a slash.
std::string BucketUrl(const std::string& target) {
  return std::string("https://") + kBucketHost + target;
}

// Sets the address and the Host header separately; a test that changes the host in the URL may
// have to change both.
HttpRequest Get(const std::string& target) {
  HttpRequest request;
  request.url = BucketUrl(target);
  request.host = kBucketHost;
  return request;
}

// The header lines of a logged request head, without the request line.
std::vector<std::string> HeadLines(const ProxyEvent& event) {
  // Walks from one CRLF to the next. For "GET / HTTP/1.1\r\nHost: h\r\n\r\n" start is 14 and end
  // is 23, which gives "Host: h"; the next CRLF is found at 25, right after the last one, and ends
  // the loop.
  std::vector<std::string> lines;
  std::string head = event.Get("head");
  size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    size_t end = head.find("\r\n", start + 2);
    // Two line ends in a row are the blank line that closes the head. A last line without its CRLF
    // is dropped.
    if (end == std::string::npos || end == start + 2) break;
    lines.push_back(head.substr(start + 2, end - start - 2));
    start = end;
  }
  return lines;
}

// ASCII case is ignored, so "accept-encoding: gzip" counts for "Accept-Encoding:". Only the start
// is compared: "Accept-Encoding: gzip, br" would count for "Accept-Encoding: gzip" as well.
int CountLinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  int count = 0;
  for (const std::string& line : lines) {
    if (EqualsIgnoringAsciiCase(line.substr(0, prefix.size()), prefix)) ++count;
  }
  return count;
}

// How many descriptors this process has open.
size_t OpenDescriptors() {
  // Listing the folder opens a descriptor that is counted too. It adds the same to each call, so
  // compare two counts and do not rely on one alone. Descriptors of the whole process are
  // included, so no other thread may be opening files or connections meanwhile.
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Shares one proxy process among the tests of the suite. The log and the settings start afresh for
// each test, but the routes do not: they stay until replaced, so a test has to set its own before
// it sends.
class CurlTransportTest : public ::testing::Test {
 protected:
  // Runs once, before the first test. When the proxy cannot start, the object is deleted, which
  // also stops a half-started child and removes its folder; a null proxy_ then tells SetUp to
  // skip, with the reason kept in skip_reason_.
  static void SetUpTestSuite() {
    proxy_ = new TlsProxyProcess();
    if (!proxy_->Start(&skip_reason_)) {
      delete proxy_;
      proxy_ = nullptr;
    }
  }
  // Deleting stops the child, waits for it and removes its folder with the root certificate and
  // the log. After a failed start the pointer is null and the delete does nothing.
  static void TearDownTestSuite() {
    delete proxy_;
    proxy_ = nullptr;
  }

  // The skip returns at once, before proxy_ is used, and keeps the test body from running.
  // Clearing the log lets tests count events from zero.
  void SetUp() override {
    if (proxy_ == nullptr) GTEST_SKIP() << "tls_proxy.py unavailable: " << skip_reason_;
    proxy_->ClearLog();
    settings_ = ThroughTheProxy();
  }

  // The settings of a request through the test's proxy, trusting its root.
  static NetworkSettings ThroughTheProxy() {
    // Static and built anew on each call, so a test can take fresh settings for each of its cases.
    // The proxy must be running.
    NetworkSettings settings;
    settings.proxy.https_proxy = proxy_->proxy_url();
    settings.roots.file = proxy_->root_pem();
    return settings;
  }

  // Counts only requests that came through a tunnel. Tunnels and TLS handshakes are logged as
  // "connect" and "handshake", which is how tests tell reuse from a new connection.
  std::vector<ProxyEvent> Requests() const { return proxy_->Events("request"); }

  // Static because GoogleTest makes a new fixture object for each test, while the proxy has to
  // outlive them.
  static TlsProxyProcess* proxy_;
  static std::string skip_reason_;
  NetworkSettings settings_;
};

TlsProxyProcess* CurlTransportTest::proxy_ = nullptr;
std::string CurlTransportTest::skip_reason_;

TEST_F(CurlTransportTest, GetsTheScriptedReplyWithTheHeadersAsSent) {
  // A route is keyed by host and target. Headers are given as a list of pairs here because X-Multi
  // has to be sent twice.
  proxy_->SetRoutes(R"({"examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com /?encryption":
      {"status": 200, "headers": [["Content-Type", "application/xml"], ["x-cos-request-id", "r1"],
                                  ["X-Multi", "a"], ["X-Multi", "b"]],
       "body": "<ServerSideEncryptionConfiguration/>"}})");
  CurlTransport transport;
  HttpRequest request = Get("/?encryption");
  request.headers.Set("X-Custom-Header", "Value");
  request.headers.Set("x-cos-lower", "kept");
  request.headers.Set("X-Empty", "");
  request.headers.Set("Host", "ignored.example");  // the `host` field wins

  Result<HttpReply> reply = transport.Send(request, settings_);
  ASSERT_TRUE(reply.ok()) << reply.status().message();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->StatusText(), "200 OK");
  EXPECT_EQ(reply->body, "<ServerSideEncryptionConfiguration/>");
  EXPECT_TRUE(reply->body_error.ok());
  // Lookups ignore the case of the name, while entries() keeps the order and spelling received;
  // that is why the second entry is checked by index below.
  EXPECT_EQ(reply->headers.Get("content-type"), "application/xml");
  EXPECT_EQ(reply->headers.GetAll("x-multi"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reply->headers.entries()[1].first, "x-cos-request-id");  // names as received
  EXPECT_EQ(reply->request_url, request.url);

  std::vector<ProxyEvent> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Get("target"), "/?encryption");
  // The request line has 3 + 1 + 12 + 1 + 8 characters and its CRLF two more, 27 in all.
  EXPECT_EQ(requests[0].Get("head").substr(0, 27), "GET /?encryption HTTP/1.1\r\n");
  std::vector<std::string> lines = HeadLines(requests[0]);
  // Both counts are needed: the first shows that there is a single Host line, the second that it
  // carries the `host` field and not "ignored.example".
  EXPECT_EQ(CountLinesStartingWith(lines, "Host:"), 1);
  EXPECT_EQ(CountLinesStartingWith(lines, std::string("Host: ") + kBucketHost), 1);
  EXPECT_EQ(CountLinesStartingWith(lines, "Accept-Encoding: gzip"), 1);
  EXPECT_EQ(CountLinesStartingWith(lines, "Expect:"), 0);
  EXPECT_EQ(CountLinesStartingWith(lines, "Accept:"), 0);
  EXPECT_EQ(CountLinesStartingWith(lines, "User-Agent:"), 0);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "X-Custom-Header: Value"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "x-cos-lower: kept"), lines.end());
  // libcurl takes "Name:" with nothing after it as an order to leave the header out, so an empty
  // value needs its special form to reach the wire.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "X-Empty:"), lines.end());
}

TEST_F(CurlTransportTest, PostsTheBodyWithoutExpectOrAddedContentType) {
  proxy_->SetRoutes(R"({"* /post": {"status": 200, "body": "ok"}})");
  CurlTransport transport;
  HttpRequest request = Get("/post");
  request.method = "POST";
  request.body = std::string(5000, 'b');  // large enough for libcurl to want Expect

  Result<HttpReply> reply = transport.Send(request, settings_);
  ASSERT_TRUE(reply.ok()) << reply.status().message();
  std::vector<ProxyEvent> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Get("method"), "POST");
  EXPECT_EQ(requests[0].Get("body"), request.body);
  std::vector<std::string> lines = HeadLines(requests[0]);
  EXPECT_EQ(CountLinesStartingWith(lines, "Expect:"), 0);
  // For a POST libcurl would name a form content type by default; the caller set none, so none may
  // appear.
  EXPECT_EQ(CountLinesStartingWith(lines, "Content-Type:"), 0);
  EXPECT_EQ(CountLinesStartingWith(lines, "Content-Length: 5000"), 1);
}

TEST_F(CurlTransportTest, AcceptEncodingAndGzipDecoding) {
  proxy_->SetRoutes(R"({"* /gz": {"gzip": true, "headers": {"X-Kept": "1"},
                                  "body": "decoded text of some length"}})");
  // One request and what is expected of it, both on the wire and in the reply.
  struct Case {
    std::string method;
    std::string own_header;            // "Name: value" set by the caller, or empty
    std::string wire_accept_encoding;  // empty: none on the wire
    bool decoded;
  };
  // The transport asks for gzip and decodes it only for a request without a Range or an
  // Accept-Encoding of its own, and not for HEAD. In the other rows the reply is handed over as it
  // came.
  const Case cases[] = {
      {"GET", "", "gzip", true},
      {"GET", "Range: bytes=0-3", "", false},
      {"HEAD", "", "", false},
      {"GET", "accept-encoding: gzip", "gzip", false},  // the caller decodes its own
      {"GET", "Accept-Encoding: identity", "identity", false},
  };
  CurlTransport transport;
  for (const Case& c : cases) {
    // Exactly one request is expected per case, so those of the earlier cases must go first.
    proxy_->ClearLog();
    HttpRequest request = Get("/gz");
    request.method = c.method;
    if (!c.own_header.empty()) {
      // For "Range: bytes=0-3" the colon is at 5: the name is the first five characters and the
      // value starts at 7, past the colon and the space.
      size_t colon = c.own_header.find(':');
      request.headers.Set(c.own_header.substr(0, colon), c.own_header.substr(colon + 2));
    }
    Result<HttpReply> reply = transport.Send(request, settings_);
    ASSERT_TRUE(reply.ok()) << reply.status().message();
    std::vector<ProxyEvent> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    std::vector<std::string> lines = HeadLines(requests[0]);
    SCOPED_TRACE(c.method + " " + c.own_header);
    EXPECT_EQ(CountLinesStartingWith(lines, "Accept-Encoding:"),
              c.wire_accept_encoding.empty() ? 0 : 1);
    if (!c.wire_accept_encoding.empty()) {
      EXPECT_EQ(CountLinesStartingWith(lines, "Accept-Encoding: " + c.wire_accept_encoding), 1);
    }
    EXPECT_EQ(reply->headers.Get("X-Kept"), "1");
    // Both headers describe the compressed bytes, so they must go once the body is decoded and
    // must stay when it is not.
    EXPECT_EQ(reply->headers.Has("Content-Encoding"), !c.decoded);
    EXPECT_EQ(reply->headers.Has("Content-Length"), !c.decoded);
    if (c.decoded) {
      EXPECT_EQ(reply->body, "decoded text of some length");
    } else if (c.method == "HEAD") {
      EXPECT_EQ(reply->body, "");
    } else {
      // A gzip stream starts with the bytes 1f 8b. The route compresses whatever was asked for, so
      // even the "identity" request gets them.
      EXPECT_EQ(reply->body.substr(0, 2), "\x1f\x8b");  // left compressed
    }
  }
}

TEST_F(CurlTransportTest, UndecodableGzipSetsBodyError) {
  proxy_->SetRoutes(
      R"({"* /badgz": {"headers": {"Content-Encoding": "gzip"}, "body": "not gzip"}})");
  CurlTransport transport;
  // A body that cannot be decoded does not fail the call: status and headers are still of use, and
  // the error travels in body_error.
  Result<HttpReply> reply = transport.Send(Get("/badgz"), settings_);
  ASSERT_TRUE(reply.ok()) << reply.status().message();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body_error.kind(), "GzipError");
  EXPECT_FALSE(reply->headers.Has("Content-Encoding"));
}

TEST_F(CurlTransportTest, ReusesTheConnection) {
  proxy_->SetRoutes(R"({"* *": {"status": 200, "body": "again"}})");
  CurlTransport transport;
  for (int i = 0; i < 3; ++i) {
    Result<HttpReply> reply = transport.Send(Get("/n" + std::to_string(i)), settings_);
    ASSERT_TRUE(reply.ok()) << reply.status().message();
  }
  // Three different targets on one host, sent one after another, need one tunnel and one handshake
  // between them.
  EXPECT_EQ(proxy_->Events("handshake").size(), 1u);
  EXPECT_EQ(proxy_->Events("connect").size(), 1u);
  EXPECT_EQ(Requests().size(), 3u);
}

// Shares are known by their roots' files: every spelling of the roots' path
// shares the first connection; other files get shares of their own, of
// which the few used last are kept and the others closed with their
// connections. Each connection is one tunnel through the proxy.
TEST_F(CurlTransportTest, SharesFollowTheRootsFilesAndAFewAreKept) {
  proxy_->SetRoutes(R"({"* *": {"status": 200, "body": "trusted"}})");
  const std::string root = proxy_->root_pem();
  // With a root at "/t/ca/root.pem" the folder is "/t/ca" and the name "/root.pem", slash
  // included. The first spelling below is then "/t/ca/./root.pem": another text for the same file.
  const std::string folder = root.substr(0, root.rfind('/'));
  const std::string name = root.substr(root.rfind('/'));
  CurlTransport transport;
  // The URL stays the same from call to call, so only the roots can be the cause of a new tunnel.
  auto send_trusting = [&](const std::string& bundle) {
    settings_.roots.file = bundle;
    Result<HttpReply> reply = transport.Send(Get("/roots"), settings_);
    EXPECT_TRUE(reply.ok()) << bundle << ": " << reply.status().message();
  };
  send_trusting(root);
  // Taken with one share and its open connection in place, so this count already includes one of
  // the connections expected at the end.
  const size_t descriptors_with_one_share = OpenDescriptors();
  for (const std::string& spelling :
       {folder + "/." + name, folder + "//" + name, folder + "/./." + name}) {
    send_trusting(spelling);
  }
  EXPECT_EQ(proxy_->Events("connect").size(), 1u);

  // Copies of the root, one more than are kept: the first share is let go.
  std::vector<std::string> copies;
  // With the root itself this makes one share more than the cache holds, so the last copy pushes
  // out the root's share, the one used longest ago.
  for (size_t i = 0; i < RootsShareCache::kDefaultCapacity; ++i) {
    copies.push_back(root + ".copy" + std::to_string(i));
    std::filesystem::copy_file(root, copies.back(),
                               std::filesystem::copy_options::overwrite_existing);
    send_trusting(copies.back());
  }
  EXPECT_EQ(proxy_->Events("connect").size(), 1u + copies.size());
  // The newest share is still kept, so no tunnel is added.
  send_trusting(copies.back());
  EXPECT_EQ(proxy_->Events("connect").size(), 1u + copies.size());
  // The root's share is gone, so this opens a new tunnel and pushes out the oldest copy in turn.
  // The number of shares kept stays at the capacity.
  send_trusting(root);
  EXPECT_EQ(proxy_->Events("connect").size(), 2u + copies.size());
  // Each share let go closed its connection: one is open per share kept.
  EXPECT_EQ(OpenDescriptors(), descriptors_with_one_share + RootsShareCache::kDefaultCapacity - 1);
  // The copies lie in the proxy's own folder, which lasts until the end of the suite.
  for (const std::string& copy : copies) std::filesystem::remove(copy);
}

// A share is let go while a pooled handle that served it waits idle (two
// exchanges at once left two handles): the handle must not keep the share,
// or its connections would stay open for ever.
TEST_F(CurlTransportTest, AShareLetGoIsClosedThoughAnIdleHandleServedIt) {
  // The delay makes the two exchanges overlap, so that neither can use the other's handle.
  proxy_->SetRoutes(R"({"* /slow": {"delay": 0.3, "body": "late"},
                        "* *": {"status": 200, "body": "trusted"}})");
  const std::string root = proxy_->root_pem();
  CurlTransport transport;
  // The thread reads settings_ by reference, so the settings may change only after the join.
  std::thread other([&] { EXPECT_TRUE(transport.Send(Get("/slow"), settings_).ok()); });
  EXPECT_TRUE(transport.Send(Get("/slow"), settings_).ok());
  other.join();
  // Normally two, but one if the thread starts so late that it finds the first connection free. It
  // is counted rather than assumed, and the sum at the end uses it.
  const size_t connections_at_start = proxy_->Events("connect").size();
  const size_t descriptors_at_start = OpenDescriptors();
  std::vector<std::string> copies;
  for (size_t i = 0; i < RootsShareCache::kDefaultCapacity; ++i) {
    copies.push_back(root + ".idle" + std::to_string(i));
    std::filesystem::copy_file(root, copies.back(),
                               std::filesystem::copy_options::overwrite_existing);
    settings_.roots.file = copies.back();
    Result<HttpReply> reply = transport.Send(Get("/roots"), settings_);
    EXPECT_TRUE(reply.ok()) << reply.status().message();
  }
  // One connection more per copy; the first share's connections closed.
  EXPECT_EQ(OpenDescriptors(), descriptors_at_start + copies.size() - connections_at_start);
  for (const std::string& copy : copies) std::filesystem::remove(copy);
}

TEST_F(CurlTransportTest, SeveralThreadsSendAtOnce) {
  proxy_->SetRoutes(R"({"* *": {"status": 200, "body": "parallel"}})");
  CurlTransport transport;
  constexpr int kThreads = 4;
  constexpr int kEach = 5;
  // Sized before the threads start and with one slot for each, so no lock is needed.
  std::vector<int> successes(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Result<HttpReply> reply = transport.Send(Get("/t" + std::to_string(t)), settings_);
        if (reply.ok() && reply->body == "parallel") ++successes[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(successes, std::vector<int>(kThreads, kEach));
  // An upper bound only: a thread has one request under way at a time, and may take over a
  // connection that another has left idle.
  EXPECT_LE(proxy_->Events("connect").size(), static_cast<size_t>(kThreads));
}

// Over HTTP/1.1 (all the test's server speaks) a preparation keeps no
// connection, only its TLS session: it opens a tunnel and does the
// handshake, sends nothing, and the request opens a tunnel of its own. The
// request waits for the preparation in flight; once a request has left a
// connection open, Prepare does nothing.
TEST_F(CurlTransportTest, PrepareConnectsAheadAndSendsNothing) {
  proxy_->SetRoutes(R"({"* *": {"status": 200, "body": "prepared"}})");
  CurlTransport transport;
  transport.Prepare(BucketUrl("/"), settings_);
  Result<HttpReply> reply = transport.Send(Get("/after"), settings_);
  ASSERT_TRUE(reply.ok()) << reply.status().message();
  std::vector<ProxyEvent> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Get("target"), "/after");
  // One tunnel from the preparation and one from the request. The single request logged above
  // shows that the preparation sent none.
  EXPECT_EQ(proxy_->Events("connect").size(), 2u);

  transport.Prepare(BucketUrl("/"), settings_);
  transport.Prepare("http://plain.example/", settings_);  // https only
  ASSERT_TRUE(transport.Send(Get("/again"), settings_).ok());
  // Still two: the request before left its connection open, so the first Prepare had nothing to
  // do, and the one for plain http was passed over.
  EXPECT_EQ(proxy_->Events("connect").size(), 2u);
  EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(CurlTransportTest, StatusLineAsReceived) {
  proxy_->SetRoutes(R"({"* /bad": {"status": 502, "body": "upstream"},
                        "* /odd": {"status": 599, "reason": "Odd Reason"}})");
  CurlTransport transport;
  Result<HttpReply> bad = transport.Send(Get("/bad"), settings_);
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(bad->StatusText(), "502 Bad Gateway");
  EXPECT_EQ(bad->body, "upstream");
  Result<HttpReply> odd = transport.Send(Get("/odd"), settings_);
  ASSERT_TRUE(odd.ok());
  // No standard phrase belongs to 599, so this text can only have come from the status line
  // received.
  EXPECT_EQ(odd->StatusText(), "599 Odd Reason");
}

TEST_F(CurlTransportTest, FailuresBeforeTheReply) {
  proxy_->SetRoutes(R"({"* /slow": {"delay": 3, "body": "late"},
                        "CONNECT refused.example.com": {"status": 502}})");
  // Each case starts from a good request for "/x" and spoils one thing in `prepare`. Only the
  // start of the message is compared, since what follows may be libcurl's wording. A false
  // nothing_sent does not mean that something went out: the unsupported scheme expects it too.
  struct Case {
    std::string name;
    std::function<void(HttpRequest*, NetworkSettings*)> prepare;
    std::string kind;
    std::string message_start;
    // Whether the failure says the request never left (NothingSent).
    bool nothing_sent = false;
  };
  const std::string slow = BucketUrl("/slow");
  // Messages open with the method, first letter large and the rest small, then the URL in quotes:
  // GET gives "Get" and POST gives "Post".
  const Case cases[] = {
      {"untrusted root", [](HttpRequest*, NetworkSettings* s) { s->roots.file.clear(); },
       kNetworkError, "Get \"" + BucketUrl("/x") + "\": ", true},
      {"roots file that is not a regular file",
       [](HttpRequest*, NetworkSettings* s) { s->roots.file = "/dev/zero"; }, kNetworkError,
       "Get \"" + BucketUrl("/x") +
           "\": error setting certificate file: /dev/zero: not a regular file but a character "
           "device"},
      {"roots folder that is not a directory",
       [](HttpRequest*, NetworkSettings* s) { s->roots.folders = "/dev/null"; }, kNetworkError,
       "Get \"" + BucketUrl("/x") +
           "\": error setting certificate path: /dev/null: not a directory but a character "
           "device"},
      {"request time limit",
       [](HttpRequest* r, NetworkSettings*) {
         r->url = BucketUrl("/slow");
         // The route waits 3 seconds, ten times this limit, so the time-out comes first even on a
         // slow machine.
         r->timeout = std::chrono::milliseconds(300);
       },
       kTimeoutError, "Get \"" + slow + "\": "},
      {"deadline",
       [](HttpRequest* r, NetworkSettings*) {
         r->url = BucketUrl("/slow");
         r->method = "POST";
         // A deadline is a point in time, not a length. It is worked out when the case runs, so
         // the time spent on earlier cases does not use it up.
         r->deadline = Clock::now() + std::chrono::milliseconds(300);
       },
       kTimeoutError, "Post \"" + slow + "\": "},
      {"deadline already passed",
       [](HttpRequest* r, NetworkSettings*) {
         r->deadline = Clock::now() - std::chrono::milliseconds(1);
       },
       kTimeoutError, "Get \"" + BucketUrl("/x") + "\": context deadline exceeded"},
      {"proxy refuses the tunnel",
       [](HttpRequest* r, NetworkSettings*) {
         // The 502 here is the proxy's answer to CONNECT, not a reply from the server, so it has
         // to come back as an error and not as a status.
         r->url = "https://refused.example.com/";
         r->host = "refused.example.com";
       },
       kNetworkError, "Get \"https://refused.example.com/\": ", true},
      {"proxy name that does not resolve",
       [](HttpRequest*, NetworkSettings* s) { s->proxy.https_proxy = "http://proxy.invalid:3128"; },
       kNetworkError, "Get \"" + BucketUrl("/x") + "\": ", true},
      {"connection refused",
       [](HttpRequest* r, NetworkSettings* s) {
         // Without a proxy the connection goes straight to port 1 of this machine, where no server
         // is expected to listen.
         s->proxy.https_proxy.clear();
         r->url = "https://127.0.0.1:1/";
         r->host = "127.0.0.1:1";
       },
       kNetworkError, "Get \"https://127.0.0.1:1/\": ", true},
      {"header value with a line break",
       [](HttpRequest* r, NetworkSettings*) { r->headers.Set("X-Injected", "a\r\nEvil: 1"); },
       kNetworkError,
       "Get \"" + BucketUrl("/x") + "\": invalid header field value for \"X-Injected\""},
      {"unsupported scheme", [](HttpRequest* r, NetworkSettings*) { r->url = "ftp://h/"; },
       kNetworkError, "Get \"ftp://h/\": unsupported protocol scheme \"ftp\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh settings, so that what one case changes does not reach the next.
    NetworkSettings settings = ThroughTheProxy();
    HttpRequest request = Get("/x");
    c.prepare(&request, &settings);
    // A new transport too: a connection left open by an earlier case could otherwise carry the
    // request and hide the failure.
    CurlTransport transport;
    Result<HttpReply> reply = transport.Send(request, settings);
    ASSERT_FALSE(reply.ok()) << reply->status;
    EXPECT_EQ(reply.status().kind(), c.kind);
    EXPECT_EQ(reply.status().message().substr(0, c.message_start.size()), c.message_start)
        << reply.status().message();
    EXPECT_EQ(NothingWasSent(reply.status()), c.nothing_sent) << reply.status().message();
  }
}

// The roots looked up in a hashed folder: the proxy's root as the entry for
// its subject serves; an entry that is no regular file fails the handshake at
// once, naming it, even when a later folder holds the root, and nothing is
// sent.
TEST_F(CurlTransportTest, HashedFolderEntriesServeOnlyAsRegularFiles) {
  proxy_->SetRoutes(R"({"* *": {"status": 200, "body": "trusted"}})");
  rule_testing::ScratchFolder scratch("transport-hashed");
  // A hashed folder is searched by a file name derived from the certificate's subject, so the copy
  // is found only under that name.
  const std::string entry_name = rule_testing::HashedEntryNameOfFile(proxy_->root_pem());
  ASSERT_FALSE(entry_name.empty());
  const std::string good = scratch.Folder("good");
  std::filesystem::copy_file(proxy_->root_pem(), good + "/" + entry_name);
  const std::string fifo_folder = scratch.Folder("fifo");
  const std::string fifo = fifo_folder + "/" + entry_name;
  // An ordinary open of this entry during the handshake would wait for a writer, so the lookup has
  // to check the kind of file first.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CurlTransport transport;
  // No bundle named: the system's roots, the folders before them.
  settings_.roots = {"", good};
  Result<HttpReply> reply = transport.Send(Get("/good"), settings_);
  ASSERT_TRUE(reply.ok()) << reply.status().message();
  EXPECT_EQ(reply->body, "trusted");

  // The folder with the FIFO comes first in the list, so the lookup meets it before the good one.
  settings_.roots = {"", fifo_folder + ":" + good};
  Result<HttpReply> refused = transport.Send(Get("/fifo"), settings_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().kind(), kNetworkError);
  EXPECT_EQ(refused.status().message(), "Get \"" + BucketUrl("/fifo") +
                                            "\": error setting certificate file: " + fifo +
                                            ": not a regular file but a FIFO");
  // Only "/good" got through; the second request ended in its handshake.
  EXPECT_EQ(Requests().size(), 1u);
  // One tunnel each: the refused handshake was not tried again with the
  // system's bundle, which a missing issuer would have been.
  EXPECT_EQ(proxy_->Events("connect").size(), 2u);
}

TEST_F(CurlTransportTest, FailuresWhileReadingTheBody) {
  // Both routes deliver the first half of the ten bytes. One then pauses for 3 seconds, the other
  // ends the body early.
  proxy_->SetRoutes(R"({"* /stall": {"body": "0123456789", "body_delay": 3},
                        "* /cut": {"body": "0123456789", "truncate": true}})");
  struct Case {
    std::string target;
    std::string kind;
  };
  for (const Case& c : {Case{"/stall", kTimeoutError}, Case{"/cut", kNetworkError}}) {
    SCOPED_TRACE(c.target);
    CurlTransport transport;
    HttpRequest request = Get(c.target);
    // Long enough for the tunnel, the handshake and the first half of the body, but well short of
    // the pause of 3 seconds.
    request.timeout = std::chrono::milliseconds(700);
    Result<HttpReply> reply = transport.Send(request, settings_);
    // Status and headers have arrived, so Send succeeds even though the limit runs out later. The
    // same limit reached before the reply makes Send itself fail, as in FailuresBeforeTheReply.
    ASSERT_TRUE(reply.ok()) << reply.status().message();
    EXPECT_EQ(reply->status, 200);
    // The part that did arrive is kept, so a caller must look at body_error before taking the body
    // as complete.
    EXPECT_EQ(reply->body, "01234");
    EXPECT_EQ(reply->body_error.kind(), c.kind) << reply->body_error.message();
    EXPECT_FALSE(reply->body_error.message().empty());
  }
}

TEST_F(CurlTransportTest, TlsHandshakeLimit) {
  proxy_->SetRoutes(R"({"CONNECT stalled.example.com": {"stall_handshake": true}})");
  CurlTransportOptions options;
  // The request sets no time limit of its own, so only this option can end the wait. The message
  // names the handshake, which tells it apart from a request that ran out of time.
  options.tls_handshake_timeout = std::chrono::milliseconds(500);
  CurlTransport transport(options);
  HttpRequest request;
  request.url = "https://stalled.example.com/";
  Result<HttpReply> reply = transport.Send(request, settings_);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.status().kind(), kTimeoutError);
  EXPECT_EQ(reply.status().message(),
            "Get \"https://stalled.example.com/\": TLS handshake timeout");
  // The request is sent only after the handshake, so none of it can have left.
  EXPECT_TRUE(NothingWasSent(reply.status()));
}

TEST_F(CurlTransportTest, NoProxyIsRespected) {
  proxy_->SetRoutes(R"({"* *": {"body": "via proxy"}})");
  // An entry with a leading dot covers the names below it: "bucket.example.invalid" matches
  // ".example.invalid". The space after the comma must not spoil the match.
  settings_.proxy.no_proxy = "unrelated.org, .example.invalid";
  CurlTransport transport;
  HttpRequest direct;
  direct.url = "https://bucket.example.invalid/";  // never resolves
  // The wildcard route would have answered this had it gone through the proxy, so the failure
  // shows that the proxy was passed by.
  Result<HttpReply> reply = transport.Send(direct, settings_);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.status().kind(), kNetworkError);

  Result<HttpReply> proxied = transport.Send(Get("/"), settings_);
  ASSERT_TRUE(proxied.ok()) << proxied.status().message();
  EXPECT_EQ(proxied->body, "via proxy");
  std::vector<ProxyEvent> connects = proxy_->Events("connect");
  // One tunnel, and for the bucket's host: the direct request left no trace at the proxy.
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].Get("host"), kBucketHost);
}

TEST_F(CurlTransportTest, ClientFollowsRedirectsOverOneConnection) {
  proxy_->SetRoutes(R"({"* /old": {"status": 302, "headers": {"Location": "/new?x=1"}},
                        "* /new": {"body": "moved here"}})");
  CurlTransport transport;
  HttpRequest request = Get("/old");
  request.method = "POST";
  request.body = "payload";
  // Joins the transport and the settings into the one object that Client sends through, so the
  // redirected request uses the same proxy and roots as the first.
  BoundTransport bound(transport, settings_);
  Result<HttpReply> reply = Client(&bound).Do(request);
  ASSERT_TRUE(reply.ok()) << reply.status().message();
  EXPECT_EQ(reply->body, "moved here");
  // The Location header holds only a path and a query; it is resolved against the URL of the first
  // request, and the reply reports the URL that was reached.
  EXPECT_EQ(reply->request_url, BucketUrl("/new?x=1"));
  std::vector<ProxyEvent> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  // After a 302 the POST goes on as a GET, and its body is dropped.
  EXPECT_EQ(requests[1].Get("method"), "GET");
  EXPECT_EQ(requests[1].Get("target"), "/new?x=1");
  EXPECT_EQ(requests[1].Get("body"), "");
  EXPECT_EQ(proxy_->Events("handshake").size(), 1u);
}

}  // namespace
}  // namespace common::http
