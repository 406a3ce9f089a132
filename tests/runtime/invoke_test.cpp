// One invocation from InvokeRequest to InvokeResponse: the handler adapter,
// client context, environment, deadline, error records and crash records.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json/json.h"
#include "common/local_time.h"
#include "runtime/crash/stack_trace.h"
#include "runtime/invoke.h"
#include "tests/runtime/test_handlers.h"

extern char** environ;

namespace runtime {
namespace {

using runtime_test::TestEvent;
using runtime_test::TestHandler;

// Sets the payload alone, so a test that needs a client context, an environment or a deadline
// fills it in on the returned request.
InvokeRequest Request(std::string payload) {
  InvokeRequest request;
  request.Payload = std::move(payload);
  return request;
}

// A handler that records what it saw.
struct Recorder {
  // Stays 0 when Invoke gives up before it reaches the handler, which is how the tests tell a
  // refused request from a handler that ran and failed.
  int calls = 0;
  TestEvent event;
  Instant deadline;
  std::string seen_variable;  // the value of RT_TEST_SEEN during the call
  // What the handler returns; a test sets it before invoking to make the handler fail.
  common::Status result;

  // The handler captures this Recorder by address, so the Recorder must outlive each Handler made
  // from it. Handlers taken from the same Recorder share its fields: `calls` adds up over
  // invocations, while the other recorded fields hold what the latest call saw.
  Handler handler() {
    return MakeHandler<TestEvent>(
        TestHandler([this](const InvocationContext& context, TestEvent e) {
          ++calls;
          event = e;
          deadline = context.deadline_instant();
          seen_variable = context.variables().Get("RT_TEST_SEEN");
          return result;
        }));
  }
};

TEST(InvokeTest, SuccessRepliesNull) {
  FunctionEnvironment environment;
  Recorder recorder;
  InvokeResponse response =
      Invoke(recorder.handler(), Request("{\"Name\":\"bucket\"}"), &environment);
  EXPECT_EQ(response.Payload, "null");
  EXPECT_FALSE(response.Error.has_value());
  EXPECT_EQ(recorder.calls, 1);
  EXPECT_EQ(recorder.event.Name, "bucket");
}

common::Status PlainHandler(const InvocationContext&, TestEvent event) {
  return event.Name == "bad" ? common::Status::Error("Refused", "bad name") : common::Status();
}

TEST(InvokeTest, PlainFunctionIsAdaptedAsMainDoesIt) {
  FunctionEnvironment environment;
  // PlainHandler goes in as a bare function pointer, where Recorder wraps a lambda in a
  // TestHandler; both must come out of MakeHandler as the same Handler type.
  Handler handler = MakeHandler<TestEvent>(&PlainHandler);
  EXPECT_EQ(Invoke(handler, Request("{\"Name\":\"good\"}"), &environment).Payload, "null");
  InvokeResponse refused = Invoke(handler, Request("{\"Name\":\"bad\"}"), &environment);
  ASSERT_TRUE(refused.Error.has_value());
  EXPECT_EQ(refused.Error->Type, "Refused");
}

// Covers failures that are reported and not thrown. A payload that does not decode must stop
// before the handler, so those rows expect 0 calls; the last row decodes "{}" and fails in the
// handler itself, so it expects 1.
TEST(InvokeTest, FailuresBecomeErrorRecords) {
  FunctionEnvironment environment;
  struct Case {
    const char* name;
    std::string payload;
    common::Status handler_result;
    const char* type;
    const char* message;  // null: only the type is checked
    int calls;
  } cases[] = {
      {"empty payload", "", {}, "SyntaxError", "unexpected end of JSON input", 0},
      {"cut-off payload", "{\"Name\":", {}, "SyntaxError", "unexpected end of JSON input", 0},
      {"payload of the wrong kind", "[1]", {}, "UnmarshalTypeError", nullptr, 0},
      {"handler failure", "{}", common::Status::Error("BucketError", "no such bucket"),
       "BucketError", "no such bucket", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    recorder.result = c.handler_result;
    InvokeResponse response = Invoke(recorder.handler(), Request(c.payload), &environment);
    ASSERT_TRUE(response.Error.has_value());
    EXPECT_EQ(response.Payload, "");
    EXPECT_EQ(response.Error->Type, c.type);
    if (c.message != nullptr) {
      EXPECT_EQ(response.Error->Message, c.message);
    }
    // A returned failure carries no stack trace and does not ask the process to exit.
    // CrashRecordTest expects the opposite on both points for a handler that throws.
    EXPECT_TRUE(response.Error->StackTrace.empty());
    EXPECT_FALSE(response.Error->ShouldExit);
    EXPECT_EQ(recorder.calls, c.calls);
  }
}

TEST(InvokeTest, NilHandlerRefusesEveryInvocation) {
  FunctionEnvironment environment;
  // The second round shows that a refusal leaves nothing behind that would change the answer to
  // the next invocation.
  for (int i = 0; i < 2; ++i) {
    InvokeResponse response = Invoke(Handler(), Request("{}"), &environment);
    ASSERT_TRUE(response.Error.has_value());
    EXPECT_EQ(response.Error->Type, "errorString");
    EXPECT_EQ(response.Error->Message, "handler is nil");
    EXPECT_FALSE(response.Error->ShouldExit);
  }
  // Here the Handler itself is set but wraps an empty TestHandler. The check is only that this
  // does not count as success; which error comes back is left open.
  EXPECT_FALSE(Invoke(MakeHandler<TestEvent>(TestHandler()), Request("{}"), &environment).Payload ==
               "null");
}

// The function's variables starting from `name` = `value`.
FunctionEnvironment EnvironmentWith(const std::string& name, const std::string& value) {
  // The variable is in place before the environment is constructed, so it counts as present at
  // start-up and not as set by an invocation.
  common::Variables start_up;
  start_up.Set(name, value);
  return FunctionEnvironment(std::move(start_up));
}

TEST(InvokeTest, ClientContextThatDoesNotDecodeStopsBeforeTheEnvironment) {
  struct Case {
    const char* client_context;
    const char* type;  // null: served
  } cases[] = {
      {"", nullptr},
      {"{}", nullptr},
      {"[]", "UnmarshalTypeError"},
      {"{\"env\":{\"a\":1}}", "UnmarshalTypeError"},
      {"{", "SyntaxError"},
  };
  // Each case sends the same well-formed environment, so the value of RT_TEST_CC afterwards tells
  // how far Invoke got: "after" means the environment was applied, "before" means the client
  // context stopped it first. An empty client context counts as none and is served, while an `env`
  // whose value is a number and not a string is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client_context);
    FunctionEnvironment environment = EnvironmentWith("RT_TEST_CC", "before");
    Recorder recorder;
    InvokeRequest request = Request("{}");
    request.ClientContext = c.client_context;
    request.Environment = "{\"RT_TEST_CC\":\"after\"}";
    InvokeResponse response = Invoke(recorder.handler(), request, &environment);
    if (c.type == nullptr) {
      EXPECT_EQ(response.Payload, "null");
      EXPECT_EQ(environment.variables().Get("RT_TEST_CC"), "after");
      EXPECT_EQ(recorder.calls, 1);
    } else {
      ASSERT_TRUE(response.Error.has_value());
      EXPECT_EQ(response.Error->Type, c.type);
      EXPECT_EQ(environment.variables().Get("RT_TEST_CC"), "before");
      EXPECT_EQ(recorder.calls, 0);
    }
  }
}

TEST(InvokeTest, EnvironmentIsAppliedBeforeTheHandlerAndStays) {
  FunctionEnvironment environment;
  Recorder recorder;
  InvokeRequest first = Request("{}");
  // One usable name among two that cannot be used: one starts with '=', the other is empty. They
  // are passed over without failing the invocation or holding back the good one, so the size
  // checked below is 1.
  first.Environment = "{\"RT_TEST_SEEN\":\"one\",\"=bad\":\"skipped\",\"\":\"empty\"}";
  ASSERT_EQ(Invoke(recorder.handler(), first, &environment).Payload, "null");
  EXPECT_EQ(recorder.seen_variable, "one");
  EXPECT_EQ(environment.variables().size(), 1u);  // the names no environment holds skipped
  // This request has no environment of its own, and that must not clear what the first one set.
  ASSERT_EQ(Invoke(recorder.handler(), Request("{}"), &environment).Payload, "null");
  EXPECT_EQ(recorder.seen_variable, "one");  // seen by a later invocation too
}

// The variables the process started with are the function's, and an
// invocation sets one anew for itself and the invocations after it.
TEST(InvokeTest, StartUpVariablesAreSeenUntilAnInvocationReplacesThem) {
  FunctionEnvironment environment = EnvironmentWith("RT_TEST_SEEN", "at start");
  Recorder recorder;
  ASSERT_EQ(Invoke(recorder.handler(), Request("{}"), &environment).Payload, "null");
  EXPECT_EQ(recorder.seen_variable, "at start");
  InvokeRequest replacing = Request("{}");
  replacing.Environment = "{\"RT_TEST_SEEN\":\"replaced\"}";
  ASSERT_EQ(Invoke(recorder.handler(), replacing, &environment).Payload, "null");
  EXPECT_EQ(recorder.seen_variable, "replaced");
  ASSERT_EQ(Invoke(recorder.handler(), Request("{}"), &environment).Payload, "null");
  EXPECT_EQ(recorder.seen_variable, "replaced");
}

// The TLS key-log variable is not the function's, and no invocation sets it:
// libcurl would write the session secrets to the file it names.
TEST(InvokeTest, TlsKeyLogVariableIsNeverAmongTheVariables) {
  // The name is offered by both routes, first at start-up and then in a request. In each case it
  // is dropped silently: the invocation still replies "null" and does not fail.
  FunctionEnvironment environment = EnvironmentWith(kTlsKeyLogVariable, "/tmp/keys-at-start");
  EXPECT_EQ(environment.variables().Find(kTlsKeyLogVariable), nullptr);
  Recorder recorder;
  InvokeRequest request = Request("{}");
  request.Environment = std::string("{\"") + kTlsKeyLogVariable + "\":\"/tmp/keys\"}";
  ASSERT_EQ(Invoke(recorder.handler(), request, &environment).Payload, "null");
  EXPECT_EQ(environment.variables().Find(kTlsKeyLogVariable), nullptr);
}

TEST(InvokeTest, EnvironmentThatDoesNotDecodeSetsNothing) {
  FunctionEnvironment environment;
  Recorder recorder;
  InvokeRequest request = Request("{}");
  // RT_TEST_A is valid and comes before the number that spoils RT_TEST_B. Finding RT_TEST_A unset
  // shows that the whole text is decoded before the first variable is set, so a bad entry cannot
  // leave half an environment behind.
  request.Environment = "{\"RT_TEST_A\":\"x\",\"RT_TEST_B\":5}";
  InvokeResponse response = Invoke(recorder.handler(), request, &environment);
  ASSERT_TRUE(response.Error.has_value());
  EXPECT_EQ(response.Error->Type, "UnmarshalTypeError");
  EXPECT_EQ(environment.variables().Find("RT_TEST_A"), nullptr);
  EXPECT_EQ(environment.variables().Find("RT_TEST_B"), nullptr);
  EXPECT_EQ(recorder.calls, 0);
}

// An environment of `count` variables RT_TEST_BOUND_<i>, each of `value_bytes`.
std::string EnvironmentOf(size_t count, size_t value_bytes) {
  // Builds the JSON by hand: a count of 2 with 3 value bytes gives
  // {"RT_TEST_BOUND_0":"vvv","RT_TEST_BOUND_1":"vvv"}. Nothing needs escaping because the values
  // are only the letter v. A count of 0 would give {}.
  std::string text = "{";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    text += "\"RT_TEST_BOUND_" + std::to_string(i) + "\":\"" + std::string(value_bytes, 'v') + "\"";
  }
  return text + "}";
}

// Checks the bounds on the number of names, the length of one value and the total bytes, each with
// a case that fits and a case that does not. In the last case the division rounds down, so the
// values alone come to at most kMaxEnvironmentBytes, and the environment is still expected to be
// refused.
TEST(InvokeTest, EnvironmentBeyondItsBoundsSetsNothing) {
  struct Case {
    const char* name;
    size_t count, value_bytes;
    bool applied;
  } cases[] = {
      {"most names", kMaxEnvironmentNames, 1, true},
      {"one name too many", kMaxEnvironmentNames + 1, 1, false},
      {"longest value", 1, kMaxEnvironmentValueBytes, true},
      {"value one byte too long", 1, kMaxEnvironmentValueBytes + 1, false},
      {"most bytes", 15, kMaxEnvironmentValueBytes, true},
      {"too many bytes", kMaxEnvironmentBytes / kMaxEnvironmentValueBytes,
       kMaxEnvironmentValueBytes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FunctionEnvironment environment;
    Recorder recorder;
    InvokeRequest request = Request("{}");
    request.Environment = EnvironmentOf(c.count, c.value_bytes);
    InvokeResponse response = Invoke(recorder.handler(), request, &environment);
    // With one name too many, this is the very name that goes over. Looking up both it and
    // RT_TEST_BOUND_0 tells a refusal of the whole environment from one cut off at the bound. With
    // a count of 1 both are the same name.
    const std::string last = "RT_TEST_BOUND_" + std::to_string(c.count - 1);
    if (c.applied) {
      EXPECT_EQ(response.Payload, "null");
      EXPECT_EQ(environment.variables().Get(last).size(), c.value_bytes);
      EXPECT_EQ(recorder.calls, 1);
    } else {
      ASSERT_TRUE(response.Error.has_value());
      EXPECT_EQ(response.Error->Type, kEnvironmentTooLarge);
      EXPECT_NE(response.Error->Message.find("none applied"), std::string::npos)
          << response.Error->Message;
      EXPECT_EQ(environment.variables().Find("RT_TEST_BOUND_0"), nullptr);
      EXPECT_EQ(environment.variables().Find(last), nullptr);
      EXPECT_EQ(recorder.calls, 0);
    }
  }
}

// The entry of the process environment that holds `name`, as the C library
// keeps it ("NAME=VALUE"); null when there is none.
const char* ProcessEntry(const std::string& name) {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The '=' test keeps a longer name with the same beginning from matching: RT_TEST_SAME must
    // not find "RT_TEST_SAMEX=1". Indexing at name.size() stays inside the entry, since equal
    // prefixes mean it has at least that many characters before its terminator.
    if (std::strncmp(*entry, name.c_str(), name.size()) == 0 && (*entry)[name.size()] == '=') {
      // Returns the pointer held in the environment and not a copy, so that a caller can compare
      // addresses as well as text.
      return *entry;
    }
  }
  return nullptr;
}

// Invocations set the function's variables, never the process environment:
// a variable of the process keeps its own string, whatever value an
// invocation gives the function's variable of that name.
TEST(InvokeTest, EnvironmentLeavesTheProcessEnvironmentAlone) {
  FunctionEnvironment environment;
  // A string of the test's own as the variable: replacing it would put a
  // copy of the library's in its place.
  static char same[] = "RT_TEST_SAME=kept";
  // putenv places the array itself in the environment, and the test never takes it out again. That
  // is why `same` is static: a local array would leave a dangling entry once the test returned.
  ASSERT_EQ(::putenv(same), 0);
  Recorder recorder;
  InvokeRequest request = Request("{}");
  request.Environment = "{\"RT_TEST_SAME\":\"kept\",\"RT_TEST_SEEN\":\"changed\"}";
  ASSERT_EQ(Invoke(recorder.handler(), request, &environment).Payload, "null");
  // Compares addresses, not text. The invocation sent the value the variable already had, so a
  // comparison of strings would not notice the entry being replaced by an equal one.
  EXPECT_EQ(ProcessEntry("RT_TEST_SAME"), same);
  EXPECT_EQ(recorder.seen_variable, "changed");
  // A name the process never had must not appear there either, although the handler saw its value
  // during the call.
  EXPECT_EQ(ProcessEntry("RT_TEST_SEEN"), nullptr);
  request.Environment = "{\"RT_TEST_SAME\":\"other\"}";
  ASSERT_EQ(Invoke(recorder.handler(), request, &environment).Payload, "null");
  EXPECT_EQ(environment.variables().Get("RT_TEST_SAME"), "other");
  EXPECT_EQ(ProcessEntry("RT_TEST_SAME"), same);
  EXPECT_EQ(std::strcmp(same, "RT_TEST_SAME=kept"), 0);  // the process's own string, untouched
}

// TZ is the one variable that reaches the process environment: the C
// library takes the local time of the log lines from it there.
TEST(InvokeTest, TimeZoneOfAnInvocationIsTheLogLinesLocalTime) {
  FunctionEnvironment environment;
  Recorder recorder;
  InvokeRequest request = Request("{}");
  // POSIX counts the offset in TZ as positive to the west, so "UTC-8" means local time is UTC plus
  // eight hours. 1700000200 is 22:16:40 UTC on 14 November 2023, which becomes 06:16:40 on the
  // 15th.
  request.Environment = "{\"TZ\":\"UTC-8\"}";  // eight hours east of UTC
  ASSERT_EQ(Invoke(recorder.handler(), request, &environment).Payload, "null");
  EXPECT_EQ(common::LocalTimestamp(1700000200), "2023/11/15 06:16:40");
  // A second zone in the same process shows that a later TZ takes effect too, and that the first
  // one is not kept by the C library.
  request.Environment = "{\"TZ\":\"UTC\"}";
  ASSERT_EQ(Invoke(recorder.handler(), request, &environment).Payload, "null");
  EXPECT_EQ(common::LocalTimestamp(1700000200), "2023/11/14 22:16:40");
}

TEST(InvokeTest, DeadlineCarriesNanoseconds) {
  FunctionEnvironment environment;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    // The wanted nanoseconds lie in 0 to 999,999,999, with whole seconds carried by rounding down.
    // For -5 s and -2,000,000,001 ns the carry is -3 s with 999,999,999 ns left over, giving -8 s.
    // Where the carry would overflow int64_t the result stops at the end of the range: kMax with
    // 999,999,999 ns, or kMin with 0 ns.
    int64_t seconds, nanos, want_seconds, want_nanos;
  } cases[] = {
      {10, 1'500'000'000, 11, 500'000'000},
      {10, -1, 9, 999'999'999},
      {0, 0, 0, 0},
      {-5, -2'000'000'001, -8, 999'999'999},
      {kMax, 1'000'000'000, kMax, 999'999'999},
      {kMin, -1'000'000'000, kMin, 0},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    InvokeRequest request = Request("{}");
    request.Deadline = {c.seconds, c.nanos};
    ASSERT_EQ(Invoke(recorder.handler(), request, &environment).Payload, "null");
    EXPECT_EQ(recorder.deadline.seconds, c.want_seconds) << c.seconds << " " << c.nanos;
    EXPECT_EQ(recorder.deadline.nanos, c.want_nanos) << c.seconds << " " << c.nanos;
  }
  // Checks the conversion to the system clock on its own: 11 s and 500,000,000 ns are 11,500 ms
  // after the epoch.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(
                SystemTimeOf(NormalizeInstant(11, 500'000'000)).time_since_epoch())
                .count(),
            11'500);
}

// Must not be inlined: the frame tests look for this function by name as the place of the throw,
// and an inlined copy would have no call frame of its own.
__attribute__((noinline)) void ThrowFailureFromHelper(const std::string& message) {
  throw common::Failure(common::Status::Error("NoResourceError", message));
}

// A handler that crashes with what `raise` throws.
Handler CrashingHandler(void (*raise)()) {
  // `raise` is a plain function pointer, so the lambdas passed in cannot capture anything. The
  // return after it is not reached when `raise` throws; it gives the lambda its result type.
  return MakeHandler<TestEvent>(TestHandler([raise](const InvocationContext&, TestEvent) {
    raise();
    return common::Status();
  }));
}

// Neither an exception class, text nor a number, so the record can offer nothing but the type's
// name as its message.
struct Unusual {};

// Goes through the kinds of value a handler can throw. A common::Failure reports the type held in
// its status, NoResourceError, and not its C++ class. Other types are named without their
// namespace, so std::out_of_range becomes out_of_range, and both std::string and C text become
// string. The row thrown by the standard library leaves the message unchecked, since its wording
// is the library's own.
TEST(CrashRecordTest, TypeAndMessageOfWhatWasThrown) {
  FunctionEnvironment environment;
  struct Case {
    const char* name;
    void (*raise)();
    const char* type;
    const char* message;
  } cases[] = {
      {"Failure", [] { ThrowFailureFromHelper("event names no resource"); }, "NoResourceError",
       "event names no resource"},
      {"std::exception", [] { throw std::out_of_range("index 3"); }, "out_of_range", "index 3"},
      {"thrown inside the standard library", [] { (void)std::string().at(3); }, "out_of_range",
       nullptr},
      {"text", [] { throw std::string("plain text"); }, "string", "plain text"},
      {"C text", [] { throw "c text"; }, "string", "c text"},
      {"integer", [] { throw 7; }, "int", "7"},
      {"other value", [] { throw Unusual(); }, "Unusual", "exception of type Unusual"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InvokeResponse response = Invoke(CrashingHandler(c.raise), Request("{}"), &environment);
    ASSERT_TRUE(response.Error.has_value());
    EXPECT_EQ(response.Payload, "");
    EXPECT_EQ(response.Error->Type, c.type);
    if (c.message != nullptr) {
      EXPECT_EQ(response.Error->Message, c.message);
    }
    // Unlike a failure the handler returns, a throw asks for the process to exit after the reply.
    EXPECT_TRUE(response.Error->ShouldExit);
    const auto& frames = response.Error->StackTrace;
    ASSERT_FALSE(frames.empty());
    EXPECT_LE(frames.size(), 32u);
    // The first frame is the place in Invoke that caught the exception, not the place of the
    // throw, so it is the same for each kind of value.
    EXPECT_EQ(frames[0].Path, "runtime/invoke.cpp");
    EXPECT_EQ(frames[0].Label, "Invoke");
    EXPECT_GT(frames[0].Line, 0);
  }
  // The crash released the stretch that runs alone: the next one is served.
  Recorder recorder;
  EXPECT_EQ(Invoke(recorder.handler(), Request("{}"), &environment).Payload, "null");
}

bool HasFrame(const std::vector<InvokeResponse_Error_StackFrame>& frames, const std::string& path,
              const std::string& label) {
  for (const auto& frame : frames) {
    if (frame.Path == path && frame.Label == label) return true;
  }
  return false;
}

// Needs the executable linked with --wrap=__cxa_throw (see runtime/crash/stack_trace.h).
TEST(CrashRecordTest, FramesRunFromTheCatchThroughTheThrowOutward) {
  FunctionEnvironment environment;
  InvokeResponse response =
      Invoke(CrashingHandler([] { ThrowFailureFromHelper("x"); }), Request("{}"), &environment);
  ASSERT_TRUE(response.Error.has_value());
  const auto& frames = response.Error->StackTrace;
  // Three is the least that can hold the expected order: the catch in Invoke, the function that
  // threw, and Invoke again further out.
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0].Label, "Invoke");
  EXPECT_EQ(frames[1].Path, "tests/runtime/invoke_test.cpp");
  EXPECT_EQ(frames[1].Label, "ThrowFailureFromHelper");
  EXPECT_TRUE(HasFrame(frames, "runtime/invoke.cpp", "Invoke"));
  // Starts at 1 because frame 0 is already labelled Invoke and would satisfy the search by itself,
  // as it does for HasFrame above.
  for (size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].Label == "Invoke") return;  // the throw travelled out through Invoke
  }
  ADD_FAILURE() << "no Invoke frame after the throw";
}

// Recurse(100) puts 101 frames of its own on the stack, for depths 100 down to 0, before the
// throw. That is far more than the 32 a record keeps, provided the calls are neither inlined nor
// turned into jumps.
__attribute__((noinline)) void Recurse(int depth) {
  if (depth < 0) return;
  if (depth == 0) {
    ThrowFailureFromHelper("deep");
  } else {
    Recurse(depth - 1);
  }
  asm volatile("");  // keeps the call from becoming a jump
}

TEST(CrashRecordTest, AtMost32Frames) {
  FunctionEnvironment environment;
  InvokeResponse response =
      Invoke(CrashingHandler([] { Recurse(100); }), Request("{}"), &environment);
  ASSERT_TRUE(response.Error.has_value());
  // Exactly 32, with the catch frame counted among them and still first: what gets cut is the
  // outer end of the stack.
  EXPECT_EQ(response.Error->StackTrace.size(), 32u);
  EXPECT_EQ(response.Error->StackTrace[0].Label, "Invoke");
}

}  // namespace
}  // namespace runtime
