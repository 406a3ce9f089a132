// Stand-ins for the glibc functions that, in a statically linked program,
// load shared objects from the host image: NSS modules for names and
// services (named by the image's /etc/nsswitch.conf, built for the image's
// own C library) and dlopen itself. The static release links with --wrap for
// each (the list: link.cmake beside this file), so every call from the
// libraries inside lands here and fails cleanly; glibc's own versions are not
// even linked in.
//
// None is reached in normal operation: libcurl resolves names through
// c-ares with numeric ports (ares_getaddrinfo with ARES_AI_NUMERICSERV,
// never ares_getnameinfo), and OpenSSL runs without a configuration file, so
// nothing asks it to load a module or engine, and its socket helpers
// (BIO_lookup, BIO_gethostbyname) are unused. A path overlooked here fails
// as "not found" instead of loading a foreign library, and says so on
// standard error, so that it is not mistaken for a DNS failure.
#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

// One line on standard error naming the stand-in that was called. Only
// write(2): the caller may hold any lock, or run in any thread.
void ReportStandInReached(const char* name) {
  constexpr char kPrefix[] = "bucket-encryption-rule: ";
  constexpr char kSuffix[] =
      " was called; the static build answers it with a failing stand-in "
      "(rule/static/host_library_stubs.cpp) instead of loading a library from the host image\n";
  const int saved_errno = errno;
  ssize_t ignored = write(STDERR_FILENO, kPrefix, sizeof(kPrefix) - 1);
  ignored = write(STDERR_FILENO, name, std::strlen(name));
  ignored = write(STDERR_FILENO, kSuffix, sizeof(kSuffix) - 1);
  (void)ignored;
  errno = saved_errno;
}

}  // namespace

extern "C" {

int __wrap_getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** result) {
  ReportStandInReached("getaddrinfo");
  if (result != nullptr) *result = nullptr;
  return EAI_FAIL;
}

int __wrap_getnameinfo(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int) {
  ReportStandInReached("getnameinfo");
  return EAI_FAIL;
}

// Nothing above ever returns a list to free.
void __wrap_freeaddrinfo(addrinfo*) { ReportStandInReached("freeaddrinfo"); }

hostent* __wrap_gethostbyname(const char*) {
  ReportStandInReached("gethostbyname");
  h_errno = NO_RECOVERY;
  return nullptr;
}

servent* __wrap_getservbyname(const char*, const char*) {
  ReportStandInReached("getservbyname");
  return nullptr;
}

int __wrap_getservbyport_r(int, const char*, servent*, char*, size_t, servent** result) {
  ReportStandInReached("getservbyport_r");
  if (result != nullptr) *result = nullptr;
  return ENOENT;
}

void* __wrap_dlopen(const char*, int) {
  ReportStandInReached("dlopen");
  return nullptr;
}

}  // extern "C"
