// Status and Result: details travel with a failure, and misuse stops the
// process instead of reading what is not there.
#include "common/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common {
namespace {

// Serves as the detail type: asking with detail<ReplyRecord>() finds the record, while asking the
// same Status for a std::string gives null.
struct ReplyRecord {
  int status = 0;
  std::vector<std::string> notes;
};

TEST(StatusTest, DetailTravelsWithCopiesAndAnswersOnlyToItsType) {
  Status plain = Status::Error("Plain", "no detail");
  EXPECT_EQ(plain.detail<ReplyRecord>(), nullptr);

  Status carried = Status::WithDetail("Reply", "503 from the peer", ReplyRecord{503, {"a"}});
  Status copy = carried;
  // The failure goes through a copy and then into a Result, so the record read below is two steps
  // away from `carried`.
  Result<int> result = copy;
  EXPECT_FALSE(carried.ok());
  EXPECT_EQ(result.status().kind(), "Reply");
  EXPECT_EQ(result.status().message(), "503 from the peer");
  const ReplyRecord* record = result.status().detail<ReplyRecord>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->status, 503);
  EXPECT_EQ(record->notes, std::vector<std::string>{"a"});
  EXPECT_EQ(result.status().detail<std::string>(), nullptr);
  EXPECT_TRUE(Status().ok());
}

// gtest runs each statement in a child process, so the abort ends only that child, and the text is
// matched against its standard error.
TEST(StatusDeathTest, MisuseAbortsWithItsName) {
  EXPECT_DEATH(
      {
        Result<std::string> failed = Status::Error("Gone", "no value");
        std::string copy = failed.value();
      },
      "status misuse: the value of a failed Result was read");
  // The braces in Status{} matter: `made(Status())` would declare a function, and nothing would
  // run.
  EXPECT_DEATH({ Result<int> made(Status{}); }, "status misuse: a Result made from an ok Status");
  EXPECT_DEATH({ Status failure = Status::Error("", "m"); },
               "status misuse: a failure needs a kind");
  EXPECT_DEATH({ Failure thrown{Status{}}; }, "status misuse: a Failure made from an ok Status");
}

}  // namespace
}  // namespace common
