/*
 * Checks how a request's method and headers become the header lines handed to libcurl. Fields are
 * validated first, then written out with the host in front and with blank entries that switch off
 * headers libcurl would add by itself. The resulting strings are finally copied into a curl_slist,
 * which must hold the same lines in the same order.
 */
#include "common/http/curl/request_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/http/transport.h"

namespace common::http {
namespace {

using Lines = std::vector<std::string>;

// The URL is the same for all requests here; the Host line comes from the host argument of
// RequestHeaderLines, not from this URL.
HttpRequest WithHeaders(const std::string& method, const std::vector<Headers::Entry>& headers) {
  HttpRequest request;
  request.method = method;
  request.url = "https://bucket.example.com/";
  for (const auto& [name, value] : headers) request.headers.Add(name, value);
  return request;
}

TEST(RequestLinesTest, TheHostOnceTheRequestsOwnAndBlankOverrides) {
  struct Case {
    const char* name;
    std::vector<Headers::Entry> headers;
    bool add_gzip;
    Lines lines;
  };
  // In libcurl's notation "Name:" without a value removes a header, while "Name;" sends one with
  // an empty value, hence "X-Empty;". The blank Accept and Content-Type lines appear only when the
  // request has none of its own, otherwise they would compete with the request's choice.
  const Case cases[] = {
      {"none of its own",
       {},
       true,
       {"Host: h.example", "Accept-Encoding: gzip", "Expect:", "Accept:", "Content-Type:"}},
      {"names as given, empty values kept",
       {{"x-cos-lower", "kept"}, {"X-Empty", ""}},
       false,
       {"Host: h.example", "x-cos-lower: kept", "X-Empty;", "Expect:", "Accept:", "Content-Type:"}},
      {"lines the transport writes or never sends left out",
       {{"Host", "ignored"},
        {"content-length", "9"},
        {"Transfer-Encoding", "chunked"},
        {"Expect", "100-continue"}},
       false,
       {"Host: h.example", "Expect:", "Accept:", "Content-Type:"}},
      {"its own Accept and Content-Type",
       {{"Accept", "*/*"}, {"Content-Type", "application/json"}},
       false,
       {"Host: h.example", "Accept: */*", "Content-Type: application/json", "Expect:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Lines> lines =
        RequestHeaderLines(WithHeaders("GET", c.headers), "h.example", c.add_gzip);
    ASSERT_TRUE(lines.ok()) << lines.status().message();
    EXPECT_EQ(*lines, c.lines);
    Result<Slist> list = ToSlist(*lines);
    ASSERT_TRUE(list.ok());
    Lines listed;
    // The list stays owned by `list`, so the walk copies each string and frees nothing.
    for (const curl_slist* item = list->get(); item != nullptr; item = item->next) {
      listed.push_back(item->data);
    }
    EXPECT_EQ(listed, c.lines);
  }
}

TEST(RequestLinesTest, RefusesFieldsThatCouldBreakTheHead) {
  struct Case {
    Headers::Entry header;
    std::string message;
  };
  // The explicit length of 3 keeps the NUL inside the string; built from the bare literal it would
  // end after "a" and be valid. The messages quote the field's name but not its value.
  const Case cases[] = {
      {{"X-Injected", "a\r\nEvil: 1"}, "invalid header field value for \"X-Injected\""},
      {{"X-Nul", std::string("a\0b", 3)}, "invalid header field value for \"X-Nul\""},
      {{"X-Del", "a\x7f"}, "invalid header field value for \"X-Del\""},
      {{"Bad Name", "v"}, "invalid header field name \"Bad Name\""},
      {{"Bad:Name", "v"}, "invalid header field name \"Bad:Name\""},
  };
  for (const Case& c : cases) {
    Result<Lines> lines = RequestHeaderLines(WithHeaders("GET", {c.header}), "h", false);
    ASSERT_FALSE(lines.ok()) << c.message;
    EXPECT_EQ(lines.status().kind(), kNetworkError);
    EXPECT_EQ(lines.status().message(), c.message);
  }
  // Tab is a control character too, but HTTP permits it inside a field value.
  EXPECT_TRUE(IsFieldValue("tab\tallowed"));
}

TEST(RequestLinesTest, GzipIsAskedForUnlessTheRequestChoosesOtherwise) {
  struct Case {
    std::string method;
    std::vector<Headers::Entry> headers;
    bool wants_gzip;
  };
  // The lower-case accept-encoding row shows that names are matched without regard to case. Any
  // value of that header counts as the request's own choice.
  const Case cases[] = {
      {"GET", {}, true},
      {"POST", {}, true},
      {"HEAD", {}, false},
      {"GET", {{"Range", "bytes=0-3"}}, false},
      {"GET", {{"accept-encoding", "identity"}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WantsGzip(WithHeaders(c.method, c.headers)), c.wants_gzip) << c.method;
  }
}

TEST(RequestLinesTest, MethodsAreTokens) {
  // The last string, with the hyphen in M-SEARCH, covers the punctuation that HTTP permits in a
  // token.
  for (const char* method : {"GET", "PUT", "M-SEARCH", "x!#$%&'*+.^_`|~"}) {
    EXPECT_TRUE(IsToken(method)) << method;
  }
  // The empty string has no forbidden character, yet it is refused because a token needs at least
  // one.
  for (const char* method : {"", "GE T", "GET\r\n", "G(ET)", "G\"ET"}) {
    EXPECT_FALSE(IsToken(method)) << method;
  }
}

}  // namespace
}  // namespace common::http
