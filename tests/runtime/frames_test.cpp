// Crash record frames, log lines and listening: the small pure
// pieces of the runtime.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "runtime/crash/stack_frames.h"
#include "runtime/log.h"
#include "runtime/rpc/tcp.h"

namespace runtime {
namespace {

// The folder part of the qualified name, up to its first dot, decides where the file path is cut:
// `rules/check.Evaluate` keeps `rules/check/evaluate.src`, while `a.b` with `/x` finds no folder
// `a` to cut at and keeps the path whole. The label is what follows that dot, so
// `dispatch.Invoke.recover` gives `Invoke.recover`.
TEST(FormatFrameTest, FrameTable) {
  struct Case {
    const char* qualified;
    const char* file;
    int64_t line;
    const char* path;
    const char* label;
    // Narrower than the 64-bit input: a line number that does not fit is clamped, not wrapped, so
    // 1 << 40 becomes 2147483647.
    int32_t want_line;
  } cases[] = {
      {"rules/check.Evaluate", "/srv/build/rules/check/evaluate.src", 42,
       "rules/check/evaluate.src", "Evaluate", 42},
      {"dispatch.Invoke.recover", "/opt/lib/dispatch/invoke.src", 7, "dispatch/invoke.src",
       "Invoke.recover", 7},
      {"start", "boot.src", 1, "boot.src", "start", 1},
      {"rule.putRuleResule", "/work/main/rule/report.cpp", 88, "rule/report.cpp", "putRuleResule",
       88},
      {"", "", 0, "", "", 0},
      {"a.b", "/x", int64_t{1} << 40, "/x", "b", std::numeric_limits<int32_t>::max()},
  };
  for (const Case& c : cases) {
    InvokeResponse_Error_StackFrame frame = FormatFrame(c.qualified, c.file, c.line);
    EXPECT_EQ(frame.Path, c.path) << c.qualified;
    EXPECT_EQ(frame.Label, c.label) << c.qualified;
    EXPECT_EQ(frame.Line, c.want_line) << c.qualified;
  }
}

// The folder in the qualified name comes from the file, not from the namespace:
// `ns::Foo::operator()` in `/a/b/c.cpp` becomes `b.Foo::operator()`. Each result is passed on to
// FormatFrame, which needs that folder to shorten the path and the dot to find the label. Mangled
// and already readable names are both accepted.
TEST(FormatFrameTest, CppFunctionNamesKeepPathAndLabelMeaningful) {
  struct Case {
    const char* function;
    const char* file;
    const char* qualified;
  } cases[] = {
      {"_ZN4rule13putRuleResuleERKNS_13ClientContextE", "/work/main/rule/report.cpp",
       "rule.putRuleResule"},
      {"_ZN7runtime6InvokeERKSt8functionIFN6common6ResultINSt7__cxx1112basic_stringIcSt11char_"
       "traitsIcESaIcEEEEERKNS_17InvocationContextESt17basic_string_viewIcS8_EEERKNS_"
       "13InvokeRequestE",
       "/work/main/runtime/invoke.cpp", "runtime.Invoke"},
      {"runtime::(anonymous namespace)::RunAlone(int) [clone .cold]", "/r/runtime/invoke.cpp",
       "runtime.RunAlone"},
      {"int ns::Foo::bar<int>(int)", "/a/b/c.cpp", "b.Foo::bar"},
      {"ns::Foo::operator()(int) const", "/a/b/c.cpp", "b.Foo::operator()"},
      {"rule::check()::{lambda(int)#1}::operator()(int) const", "/a/rule/c.cpp",
       "rule.check()::{lambda(int)#1}::operator()"},
      {"operator()", "/a/b/c.cpp", "b.operator()"},
      {"main", "main.cpp", "main"},
      {"ns::operator/(A, B)", "/a/b/c.cpp", "b.operator_"},
  };
  for (const Case& c : cases) {
    std::string qualified = QualifiedFunctionName(c.function, c.file);
    EXPECT_EQ(qualified, c.qualified) << c.function;
    InvokeResponse_Error_StackFrame frame = FormatFrame(qualified, c.file, 1);
    // For `main` there is no dot: find returns npos, adding 1 wraps to 0, and the whole name is
    // the expected label.
    EXPECT_EQ(frame.Label, std::string(c.qualified).substr(std::string(c.qualified).find('.') + 1))
        << c.function;
  }
  // Below the source root the whole folder path names the function, so a
  // file in a nested folder keeps its full path; elsewhere the last folder.
  struct RootCase {
    const char* file;
    const char* root;
    const char* path;
  };
  // The root matches whole folder names, with or without a trailing slash, so `/wx` is not below
  // `/w`. A file directly in the root has no folder below it and falls back to the last folder,
  // giving `w/main.cpp`; an empty root does the same for every file.
  const RootCase root_cases[] = {
      {"/w/runtime/rpc/connection.cpp", "/w", "runtime/rpc/connection.cpp"},
      {"/w/runtime/rpc/connection.cpp", "/w/", "runtime/rpc/connection.cpp"},
      {"/w/rule/report.cpp", "/w", "rule/report.cpp"},
      {"/w/main.cpp", "/w", "w/main.cpp"},
      {"/usr/include/c++/12/bits/std_function.h", "/w", "bits/std_function.h"},
      {"/wx/rule/report.cpp", "/w", "rule/report.cpp"},
      {"/w/runtime/rpc/connection.cpp", "", "rpc/connection.cpp"},
  };
  for (const RootCase& c : root_cases) {
    // The function name is the same in each row, so only the file and the root can change the
    // path.
    EXPECT_EQ(
        FormatFrame(QualifiedFunctionName("_ZN4rule13putRuleResuleEv", c.file, c.root), c.file, 3)
            .Path,
        c.path)
        << c.file << " under " << c.root;
  }
  EXPECT_EQ(FormatFrame(QualifiedFunctionName("_ZN4rule13putRuleResuleEv", "/w/rule/report.cpp"),
                        "/w/rule/report.cpp", 3)
                .Path,
            "rule/report.cpp");
}

TEST(UnqualifiedTypeNameTest, DropsNamespaces) {
  EXPECT_EQ(UnqualifiedTypeName(typeid(std::out_of_range)), "out_of_range");
  EXPECT_EQ(UnqualifiedTypeName(typeid(int)), "int");
  EXPECT_EQ(UnqualifiedTypeName(typeid(InvokeResponse)), "InvokeResponse");
}

// The time is local, so the digits depend on the machine's time zone and only their shape is
// checked. regex_match must cover the whole line, which also pins the single newline at the end.
TEST(LogTest, LineIsLocalDateTimeSpaceMessageNewline) {
  std::string line = FormatLogLine(1700000000, "listen tcp 0.0.0.0:1: bind: x");
  EXPECT_TRUE(std::regex_match(
      line,
      std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} listen tcp 0\.0\.0\.0:1: bind: x\n)")))
      << line;
}

TEST(ListenTest, Failures) {
  // Port 0 lets the system pick a free port. `taken` must stay alive through the loop below, since
  // it holds the port that the last case expects to find in use.
  auto taken = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(taken.ok());
  std::string taken_address = "127.0.0.1:" + std::to_string((*taken)->port());
  struct Case {
    std::string address;
    std::string message;
  } cases[] = {
      {"0.0.0.0:99999", "listen tcp 0.0.0.0:99999: invalid port"},
      {"0.0.0.0:http", "listen tcp 0.0.0.0:http: unknown port"},
      {"0.0.0.0:-1", "listen tcp 0.0.0.0:-1: unknown port"},
      {"nowhere:80", "listen tcp nowhere:80: invalid IP address nowhere"},
      {taken_address, "listen tcp " + taken_address + ": bind: address already in use"},
  };
  for (const Case& c : cases) {
    auto listener = Listener::Listen(c.address);
    ASSERT_FALSE(listener.ok()) << c.address;
    EXPECT_EQ(listener.status().message(), c.message);
  }
  // An empty port behaves like port 0, and port() reports the number actually bound.
  auto chosen = Listener::Listen("0.0.0.0:");
  ASSERT_TRUE(chosen.ok());
  EXPECT_GT((*chosen)->port(), 0);
}

}  // namespace
}  // namespace runtime
