// Stand-ins for the glibc functions that, in a statically linked program,
// load shared objects from the host image: NSS modules for names and
// services (named by the image's /etc/nsswitch.conf, built for the image's
// own C library) and dlopen itself. The fully static release links with
// --wrap for each, so every call from the libraries inside lands here and
// fails cleanly; glibc's own versions are not even linked in.
//
// None is reached in normal operation: libcurl resolves names through
// c-ares with numeric ports (ares_getaddrinfo with ARES_AI_NUMERICSERV,
// never ares_getnameinfo), and OpenSSL runs without a configuration file, so
// nothing asks it to load a module or engine, and its socket helpers
// (BIO_lookup, BIO_gethostbyname) are unused. The stubs make sure that a
// path overlooked here fails as "not found" instead of loading a foreign
// library.
#include <dlfcn.h>
#include <netdb.h>

#include <cerrno>
#include <cstddef>

extern "C" {

int __wrap_getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** result) {
  if (result != nullptr) *result = nullptr;
  return EAI_FAIL;
}

int __wrap_getnameinfo(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int) {
  return EAI_FAIL;
}

// Nothing above ever returns a list to free.
void __wrap_freeaddrinfo(addrinfo*) {}

hostent* __wrap_gethostbyname(const char*) {
  h_errno = NO_RECOVERY;
  return nullptr;
}

servent* __wrap_getservbyname(const char*, const char*) { return nullptr; }

int __wrap_getservbyport_r(int, const char*, servent*, char*, size_t, servent** result) {
  if (result != nullptr) *result = nullptr;
  return ENOENT;
}

void* __wrap_dlopen(const char*, int) { return nullptr; }

}  // extern "C"
