#include <gtest/gtest.h>

#include "common/http/message.h"

namespace common::http {
namespace {

using Entries = std::vector<Headers::Entry>;

TEST(HeadersTest, LookUpIgnoresCaseAndKeepsNamesAsSet) {
  Headers headers;
  headers.Add("X-Cos-Meta", "one");
  headers.Add("content-type", "text/xml");
  headers.Add("x-cos-meta", "two");

  EXPECT_EQ(headers.Get("X-COS-META"), "one");
  EXPECT_EQ(headers.GetAll("x-Cos-meta"), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(headers.Has("Content-Type"));
  EXPECT_FALSE(headers.Has("Content"));
  EXPECT_EQ(headers.Get("Missing"), std::nullopt);
  EXPECT_TRUE(headers.GetAll("Missing").empty());
  EXPECT_EQ(headers.entries(),
            (Entries{{"X-Cos-Meta", "one"}, {"content-type", "text/xml"}, {"x-cos-meta", "two"}}));
}

TEST(HeadersTest, SetReplacesEveryValueInPlaceOfTheFirst) {
  Headers headers;
  headers.Add("A", "1");
  headers.Add("b", "2");
  headers.Add("C", "3");
  headers.Add("B", "4");

  headers.Set("B", "new");
  EXPECT_EQ(headers.entries(), (Entries{{"A", "1"}, {"B", "new"}, {"C", "3"}}));
  headers.Set("D", "last");
  EXPECT_EQ(headers.entries().back(), (Headers::Entry{"D", "last"}));
  // The arguments may name an entry of the list itself.
  headers.Set(headers.entries()[0].first, headers.entries()[2].second);
  EXPECT_EQ(headers.Get("a"), "3");
}

TEST(HeadersTest, RemoveDropsEveryValue) {
  Headers headers;
  headers.Add("Keep", "1");
  headers.Add("Drop", "2");
  headers.Add("DROP", "3");
  headers.Remove(headers.entries()[1].first);
  EXPECT_EQ(headers.entries(), (Entries{{"Keep", "1"}}));
  headers.Remove("keep");
  EXPECT_TRUE(headers.empty());
}

TEST(HttpReplyTest, StatusTextUsesTheReceivedOrTheStandardPhrase) {
  struct Case {
    int status;
    std::string reason;
    std::string expected;
  };
  const Case cases[] = {
      {502, "Bad Gateway", "502 Bad Gateway"},
      {200, "Fine By Me", "200 Fine By Me"},
      {404, "", "404 Not Found"},  // HTTP/2 carries no phrase
      {503, "", "503 Service Unavailable"},
      {599, "", "599"},  // no standard phrase either
  };
  for (const Case& c : cases) {
    HttpReply reply;
    reply.status = c.status;
    reply.reason = c.reason;
    EXPECT_EQ(reply.StatusText(), c.expected);
  }
}

}  // namespace
}  // namespace common::http
