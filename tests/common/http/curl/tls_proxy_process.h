// Runs tls_proxy.py (beside this file) for a test: a scripted HTTPS endpoint
// behind an HTTP proxy, with a throwaway root CA. Header-only so that test
// programs of other folders can include it as
// "tests/common/http/curl/tls_proxy_process.h".
//
// Typical use:
//   TlsProxyProcess proxy;
//   std::string why;
//   if (!proxy.Start(&why)) GTEST_SKIP() << why;
//   proxy.SetRoutes(R"({"bucket.example.com /?encryption": {"body": "..."}})");
//   NetworkSettings settings;
//   settings.proxy.https_proxy = proxy.proxy_url();
//   settings.roots.file = proxy.root_pem();
//   ... send requests with `settings` ...
//   proxy.Events("request")  // what arrived, with the raw request head
#ifndef TESTS_COMMON_HTTP_CURL_TLS_PROXY_PROCESS_H_
#define TESTS_COMMON_HTTP_CURL_TLS_PROXY_PROCESS_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/host_side/child_process.h"

namespace rule_testing {

// One line of the proxy's log: a flat JSON object, its values as text.
struct ProxyEvent {
  std::map<std::string, std::string> fields;
  std::string Get(const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
  }
};

// Reads one flat JSON object of string, number and literal values, as the
// proxy writes them. "\u00XX" escapes become the single byte XX, which gives
// back the raw bytes of request heads. Returns false on anything else.
inline bool ParseFlatJsonObject(const std::string& line, ProxyEvent* event) {
  size_t i = 0;
  auto skip_space = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  auto read_string = [&](std::string* out) {
    if (i >= line.size() || line[i] != '"') return false;
    for (++i; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') {
        ++i;
        return true;
      }
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (++i >= line.size()) return false;
      switch (line[i]) {
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'u': {
          if (i + 4 >= line.size()) return false;
          unsigned code = std::stoul(line.substr(i + 1, 4), nullptr, 16);
          *out += static_cast<char>(code & 0xff);
          i += 4;
          break;
        }
        default: *out += line[i];
      }
    }
    return false;
  };
  skip_space();
  if (i >= line.size() || line[i++] != '{') return false;
  while (true) {
    skip_space();
    if (i < line.size() && line[i] == '}') return true;
    std::string key;
    std::string value;
    if (!read_string(&key)) return false;
    skip_space();
    if (i >= line.size() || line[i++] != ':') return false;
    skip_space();
    if (i < line.size() && line[i] == '"') {
      if (!read_string(&value)) return false;
    } else {
      while (i < line.size() && line[i] != ',' && line[i] != '}') value += line[i++];
    }
    event->fields[key] = value;
    skip_space();
    if (i < line.size() && line[i] == ',') ++i;
  }
}

class TlsProxyProcess {
 public:
  TlsProxyProcess() = default;
  TlsProxyProcess(const TlsProxyProcess&) = delete;
  TlsProxyProcess& operator=(const TlsProxyProcess&) = delete;
  ~TlsProxyProcess() { Stop(); }

  static std::string ScriptPath() { return RULE_SOURCE_DIR "/tests/common/http/curl/tls_proxy.py"; }

  // The Python 3 interpreter to run the script with, or empty text.
  static std::string FindPython() {
    if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
    return FindOnPath("python3");
  }

  static std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
      std::string candidate = folder + "/" + program;
      if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
  }

  // Starts the proxy and waits until it listens. On failure (python3 or
  // openssl missing, start-up failed) returns false with the reason.
  bool Start(std::string* why) {
    std::string python = FindPython();
    if (python.empty()) return Fail(why, "python3 not found");
    if (FindOnPath("openssl").empty() && ::access("/usr/bin/openssl", X_OK) != 0) {
      return Fail(why, "openssl not found");
    }
    char pattern[] = "/tmp/tls_proxy_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return Fail(why, "cannot make a temporary folder");
    dir_ = pattern;
    std::ofstream(routes_path()) << "{}";
    std::string port_file = dir_ + "/port";
    host::ChildOptions child;
    child.argv = {python,       ScriptPath(), "--port-file", port_file, "--ca-dir",
                  dir_ + "/ca", "--routes",   routes_path(), "--log",   log_path()};
    child.environment = host::OwnEnvironment();
    std::string stderr_path = dir_ + "/stderr.txt";
    child.stderr_path = stderr_path;
    // Not the test's standard output: a proxy left behind by a test process
    // that died must not hold ctest's output pipe open.
    child.stdout_path = "/dev/null";
    common::Result<pid_t> pid = host::StartChild(child);
    if (!pid.ok()) return Fail(why, pid.status().message());
    pid_ = *pid;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
      std::ifstream in(port_file);
      if (in >> port_ && port_ > 0) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return Fail(why, "tls_proxy.py exited: " + ReadFile(stderr_path));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Fail(why, "tls_proxy.py did not start: " + ReadFile(stderr_path));
  }

  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
      dir_.clear();
    }
  }

  int port() const { return port_; }
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The throwaway root CA that signs every host certificate.
  std::string root_pem() const { return dir_ + "/ca/root.pem"; }
  std::string dir() const { return dir_; }
  std::string routes_path() const { return dir_ + "/routes.json"; }
  std::string log_path() const { return dir_ + "/log.jsonl"; }

  // Replaces the routes (see tls_proxy.py); takes effect for the next request.
  void SetRoutes(const std::string& json) const {
    std::string temporary = routes_path() + ".tmp";
    std::ofstream(temporary) << json;
    std::filesystem::rename(temporary, routes_path());
  }

  // Forgets the events logged so far.
  void ClearLog() const { std::ofstream(log_path(), std::ios::trunc); }

  // The logged events, oldest first; only those of `kind` when given.
  std::vector<ProxyEvent> Events(const std::string& kind = "") const {
    std::vector<ProxyEvent> events;
    std::ifstream in(log_path());
    std::string line;
    while (std::getline(in, line)) {
      ProxyEvent event;
      if (!ParseFlatJsonObject(line, &event)) continue;
      if (kind.empty() || event.Get("event") == kind) events.push_back(std::move(event));
    }
    return events;
  }

 private:
  static bool Fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
};

}  // namespace rule_testing

#endif  // TESTS_COMMON_HTTP_CURL_TLS_PROXY_PROCESS_H_
