/*
 * Checks how a reply is assembled from the header lines and body pieces that arrive one by one.
 * Header lines build up the status, reason and headers of the final block, and body pieces are
 * appended. Either kind is refused once its size limit is passed, and the reader then holds a stop
 * reason. StopCause turns that reason into an error kind and message.
 */
#include "common/http/curl/reply_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/http/reply_limits.h"
#include "common/http/transport.h"

namespace common::http {
namespace {

// Feeds `lines` (each with its line end) and reports whether all were taken.
bool Feed(ReplyReader* reader, const std::vector<std::string>& lines) {
  // Ends at the first refused line, as a transfer would, so later lines never reach the reader.
  for (const std::string& line : lines) {
    if (!reader->TakeHeaderLine(line)) return false;
  }
  return true;
}

TEST(ReplyReaderTest, KeepsTheFinalHeaderBlock) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int status;
    std::string reason;
    std::vector<Headers::Entry> headers;
    bool complete;
  };
  // A 1xx block sets the status but doesn't complete the headers, and the next status line
  // discards what it held. A folded line is joined to the value before it with one space, while
  // blanks inside a reason are kept. Lines after the final block's blank line change nothing.
  const Case cases[] = {
      {"plain reply",
       {"HTTP/1.1 200 OK\r\n", "Content-Type: text/xml\r\n", "X-Multi: a\r\n", "X-Multi: b\r\n",
        "\r\n"},
       200,
       "OK",
       {{"Content-Type", "text/xml"}, {"X-Multi", "a"}, {"X-Multi", "b"}},
       true},
      {"HTTP/2 status line without reason", {"HTTP/2 204 \r\n", "\r\n"}, 204, "", {}, true},
      {"interim block dropped",
       {"HTTP/1.1 100 Continue\r\n", "X-Interim: 1\r\n", "\r\n", "HTTP/1.1 201 Created\r\n",
        "X-Final: 2\r\n", "\r\n"},
       201,
       "Created",
       {{"X-Final", "2"}},
       true},
      {"only an interim block", {"HTTP/1.1 100 Continue\r\n", "\r\n"}, 100, "Continue", {}, false},
      {"block not ended", {"HTTP/1.1 200 OK\r\n", "X-A: 1\r\n"}, 200, "OK", {}, false},
      {"folded line and blanks trimmed",
       {"HTTP/1.1 599 Odd  Reason \r\n", "X-Fold :  first\r\n", "\t second \r\n", "\r\n"},
       599,
       "Odd  Reason",
       {{"X-Fold", "first second"}},
       true},
      {"bad status and a line without colon",
       {"HTTP/1.1 2x0 Broken\r\n", "no colon here\r\n", "\r\n"},
       0,
       "x0 Broken",
       {},
       false},
      {"trailers not kept",
       {"HTTP/1.1 200 OK\r\n", "X-A: 1\r\n", "\r\n", "X-Trailer: t\r\n", "\r\n"},
       200,
       "OK",
       {{"X-A", "1"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyReader reader;
    // Malformed lines are taken too: a bad status shows up as status 0 and incomplete headers, not
    // as a refusal.
    ASSERT_TRUE(Feed(&reader, c.lines));
    EXPECT_EQ(reader.reply().status, c.status);
    EXPECT_EQ(reader.reply().reason, c.reason);
    EXPECT_EQ(reader.reply().headers.entries(), c.headers);
    EXPECT_EQ(reader.headers_complete(), c.complete);
    EXPECT_EQ(reader.stop(), ReplyReader::Stop::kNone);
  }
}

TEST(ReplyReaderTest, StopsAtTheHeaderLimit) {
  ReplyReader reader;
  ASSERT_TRUE(reader.TakeHeaderLine("HTTP/1.1 200 OK\r\n"));
  // Each line is 1009 bytes: 7 for the name and separator, 1000 for the value and 2 for the line
  // end.
  const std::string line = "X-Big: " + std::string(1000, 'h') + "\r\n";
  size_t taken = 0;
  while (reader.TakeHeaderLine(line)) {
    taken += line.size();
    // Counts accepted lines only, without the status line. It also ends the loop if the reader
    // never refuses.
    ASSERT_LE(taken, kMaxHeaderBytes);
  }
  EXPECT_EQ(reader.stop(), ReplyReader::Stop::kHeadersTooLarge);
  EXPECT_FALSE(reader.headers_complete());
  const auto [kind, cause] = StopCause(reader.stop());
  EXPECT_EQ(std::string(kind), kReplyTooLarge);
  EXPECT_EQ(cause, "reply headers larger than " + std::to_string(kMaxHeaderBytes) + " bytes");
  // The first reason is kept.
  EXPECT_FALSE(reader.TakeBody(std::string(kMaxReceivedBodyBytes + 1, 'b')));
  EXPECT_EQ(reader.stop(), ReplyReader::Stop::kHeadersTooLarge);
}

TEST(ReplyReaderTest, AppendsTheBodyUpToItsLimit) {
  ReplyReader reader;
  EXPECT_TRUE(reader.TakeBody("0123"));
  EXPECT_TRUE(reader.TakeBody("4567"));
  EXPECT_EQ(reader.reply().body, "01234567");
  // Eight bytes are already held, so this piece fills the body to exactly the limit, which is
  // still accepted. The single byte after it is the first to be refused.
  EXPECT_TRUE(reader.TakeBody(std::string(kMaxReceivedBodyBytes - 8, 'b')));
  EXPECT_EQ(reader.reply().body.size(), kMaxReceivedBodyBytes);
  EXPECT_FALSE(reader.TakeBody("x"));
  EXPECT_EQ(reader.stop(), ReplyReader::Stop::kBodyTooLarge);
  const auto [kind, cause] = StopCause(reader.stop());
  EXPECT_EQ(std::string(kind), kReplyTooLarge);
  EXPECT_EQ(cause, "reply body larger than " + std::to_string(kMaxReceivedBodyBytes) + " bytes");
}

TEST(ReplyReaderTest, AFailedCallbackIsANetworkError) {
  // No reader is needed: the stop reason alone determines the kind and the message. Unlike the two
  // size limits, this one counts as a network error.
  const auto [kind, cause] = StopCause(ReplyReader::Stop::kCallbackFailed);
  EXPECT_EQ(std::string(kind), kNetworkError);
  EXPECT_EQ(cause, "out of memory while reading the reply");
}

}  // namespace
}  // namespace common::http
