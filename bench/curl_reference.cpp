// curl_reference: the network part of one rule invocation done by the
// smallest libcurl program that can do it, as the baseline that
// scripts/bench compares the rule's warm invocation with.
//
//   curl_reference --proxy URL --cacert FILE
//                  --get URL --get-headers FILE
//                  --post URL --post-headers FILE --post-body FILE
//                  [--iterations N] [--warmup N]
//   curl_reference --cold --get URL --get-headers FILE
//                  --post URL --post-headers FILE --post-body FILE
//
// One iteration is the pair of requests an invocation of the rule makes: the
// GET, then the POST with the body. Each URL has an easy handle of its own,
// configured once, that keeps its connection open across iterations (through
// the proxy, over TLS), as the rule's shared transport keeps its two. The
// header files hold one "Name: value" line per header and go out as they
// are; libcurl adds only Host and Content-Length (and no Accept or Expect).
//
// After N warm-up iterations (default 1: opens both connections), times N
// iterations (default 200) one by one, and the CPU time they take. Every reply must have status
// 200, and the POST's body must not hold an "Error" member. Prints one "name value" line per figure
// (times in ms); exits 1 with a message on a failed request.
//
// --cold: the first pair of a fresh process with the distribution's defaults
// (no proxy and no trusted-root file set: libcurl's built-in bundle and
// folder), as a plain program would make it. Prints reference_cold_ms: from
// the start of main (libcurl's global initialisation, both handles set up)
// to the end of the POST; the time before main (loading the shared libraries)
// is not in it.
#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string proxy, cacert;
  std::string get_url, get_headers;
  std::string post_url, post_headers, post_body;
  int iterations = 200;
  int warmup = 1;
  bool cold = false;
};

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream contents;
  contents << file.rdbuf();
  *out = contents.str();
  return true;
}

size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// User and system CPU time of this process so far.
double ProcessCpuMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// An easy handle for one URL, set up once and performed again and again.
struct Request {
  std::string url;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string body;   // sent with a POST
  std::string reply;  // the last reply's body
};

bool Setup(const Options& options, const std::string& url, const std::string& header_file,
           const std::string* body, Request* request) {
  std::string text;
  if (!ReadFile(header_file, &text)) {
    std::fprintf(stderr, "curl_reference: cannot read %s\n", header_file.c_str());
    return false;
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) request->headers = curl_slist_append(request->headers, line.c_str());
  }
  request->headers = curl_slist_append(request->headers, "Accept:");
  request->headers = curl_slist_append(request->headers, "Expect:");

  request->url = url;
  CURL* easy = request->easy = curl_easy_init();
  if (easy == nullptr) return false;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  if (!options.proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, options.proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  }
  if (!options.cacert.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.cacert.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request->reply);
  if (body != nullptr) {
    request->body = *body;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request->body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request->body.size()));
  }
  return true;
}

// Performs the request; false (with a message) unless it got status 200.
// Adds the connections it had to open to *connections.
bool Perform(Request* request, long* connections) {
  request->reply.clear();
  CURLcode code = curl_easy_perform(request->easy);
  long status = 0, opened = 0;
  curl_easy_getinfo(request->easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(request->easy, CURLINFO_NUM_CONNECTS, &opened);
  *connections += opened;
  if (code != CURLE_OK || status != 200) {
    std::fprintf(stderr, "curl_reference: %s: %s, status %ld: %.200s\n", request->url.c_str(),
                 curl_easy_strerror(code), status, request->reply.c_str());
    return false;
  }
  return true;
}

bool ParseCount(const char* text, int low, int* out) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < low || value > 1000000) return false;
  *out = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto process_begin = Clock::now();
  Options options;
  int first = 1;
  if (argc > 1 && std::string(argv[1]) == "--cold") {
    options.cold = true;
    first = 2;
  }
  bool usable = (argc - first) % 2 == 0;
  for (int i = first; usable && i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--proxy")
      options.proxy = value;
    else if (flag == "--cacert")
      options.cacert = value;
    else if (flag == "--get")
      options.get_url = value;
    else if (flag == "--get-headers")
      options.get_headers = value;
    else if (flag == "--post")
      options.post_url = value;
    else if (flag == "--post-headers")
      options.post_headers = value;
    else if (flag == "--post-body")
      options.post_body = value;
    else if (flag == "--iterations")
      usable = ParseCount(value, 1, &options.iterations);
    else if (flag == "--warmup")
      usable = ParseCount(value, 0, &options.warmup);
    else
      usable = false;
  }
  if (!usable || (!options.cold && (options.proxy.empty() || options.cacert.empty())) ||
      options.get_url.empty() || options.get_headers.empty() || options.post_url.empty() ||
      options.post_headers.empty() || options.post_body.empty()) {
    std::fprintf(stderr,
                 "usage: curl_reference --proxy URL --cacert FILE --get URL --get-headers FILE\n"
                 "       --post URL --post-headers FILE --post-body FILE [--iterations N] "
                 "[--warmup N]\n"
                 "       curl_reference --cold --get URL --get-headers FILE --post URL\n"
                 "       --post-headers FILE --post-body FILE\n");
    return 2;
  }
  std::string body;
  if (!ReadFile(options.post_body, &body)) {
    std::fprintf(stderr, "curl_reference: cannot read %s\n", options.post_body.c_str());
    return 1;
  }

  curl_global_init(CURL_GLOBAL_DEFAULT);
  Request get, post;
  if (!Setup(options, options.get_url, options.get_headers, nullptr, &get) ||
      !Setup(options, options.post_url, options.post_headers, &body, &post)) {
    return 1;
  }

  if (options.cold) {
    long opened = 0;
    if (!Perform(&get, &opened) || !Perform(&post, &opened)) return 1;
    const auto end = Clock::now();
    if (post.reply.find("\"Error\"") != std::string::npos) {
      std::fprintf(stderr, "curl_reference: the POST was answered with an error: %.300s\n",
                   post.reply.c_str());
      return 1;
    }
    std::printf("reference_cold_ms %.3f\n",
                std::chrono::duration<double, std::milli>(end - process_begin).count());
    std::printf("reference_cold_connections %ld\n", opened);
    return 0;
  }

  std::vector<double> pairs;
  long warmup_connections = 0, connections = 0;
  double cpu_before_ms = 0;
  for (int i = 0; i < options.warmup + options.iterations; ++i) {
    bool timed = i >= options.warmup;
    if (i == options.warmup) cpu_before_ms = ProcessCpuMilliseconds();
    long* opened = timed ? &connections : &warmup_connections;
    auto begin = Clock::now();
    if (!Perform(&get, opened) || !Perform(&post, opened)) return 1;
    auto end = Clock::now();
    if (post.reply.find("\"Error\"") != std::string::npos) {
      std::fprintf(stderr, "curl_reference: the POST was answered with an error: %.300s\n",
                   post.reply.c_str());
      return 1;
    }
    if (timed) pairs.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
  }

  const double cpu_ms = ProcessCpuMilliseconds() - cpu_before_ms;
  std::sort(pairs.begin(), pairs.end());
  std::printf("reference_pairs %zu\n", pairs.size());
  std::printf("reference_pair_cpu_ms %.3f\n", cpu_ms / static_cast<double>(pairs.size()));
  std::printf("reference_pair_median_ms %.3f\n", pairs[pairs.size() / 2]);
  std::printf("reference_pair_min_ms %.3f\n", pairs.front());
  std::printf("reference_pair_max_ms %.3f\n", pairs.back());
  std::printf("reference_warmup_connections %ld\n", warmup_connections);
  std::printf("reference_connections %ld\n", connections);
  std::printf("reference_curl_version %s\n", curl_version_info(CURLVERSION_NOW)->version);

  curl_easy_cleanup(get.easy);
  curl_easy_cleanup(post.easy);
  curl_slist_free_all(get.headers);
  curl_slist_free_all(post.headers);
  curl_global_cleanup();
  return 0;
}
