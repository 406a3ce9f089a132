// A name-service module that only shows whether it was loaded.
//
// The portable check places it in the image as libnss_probe.so.2 and names it
// first on the "hosts:" line of /etc/nsswitch.conf. A program whose name
// lookups go through the C library's name-service switch loads it; one that
// reads /etc/hosts and /etc/resolv.conf itself never does. Loading it (its
// constructor) and every host lookup through it create the file MARK_PATH;
// the lookups then answer "not found", so the next source on the line is
// asked.
//
// It depends on nothing, not even the C library (the system calls are made
// directly), so that it loads in an image that has no C library:
//
//   gcc -nostdlib -shared -fPIC -fno-stack-protector -O2
//       -Wl,-soname,libnss_probe.so.2 -Wl,-z,defs -o libnss_probe.so.2 nss_probe.c

#ifndef MARK_PATH  // tests build it with a mark of their own (-DMARK_PATH=...)
#define MARK_PATH "/nss-probe-was-loaded"
#endif

enum { kSysOpen = 2, kSysClose = 3 };
enum { kWriteCreate = 01 | 0100 };  // O_WRONLY | O_CREAT
enum { kNssStatusNotFound = 0, kEnoent = 2, kHostNotFound = 1 };

static long SystemCall3(long number, long a, long b, long c) {
  long result;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c)
                   : "rcx", "r11", "memory");
  return result;
}

static void LeaveMark(void) {
  long fd = SystemCall3(kSysOpen, (long)MARK_PATH, kWriteCreate, 0644);
  if (fd >= 0) SystemCall3(kSysClose, fd, 0, 0);
}

__attribute__((constructor)) static void OnLoad(void) { LeaveMark(); }

static int NotFound(int* errnop, int* h_errnop) {
  LeaveMark();
  *errnop = kEnoent;
  *h_errnop = kHostNotFound;
  return kNssStatusNotFound;
}

// The entry points the C library looks up for "hosts:", newest first. Their
// result buffers are never touched.
int _nss_probe_gethostbyname4_r(const char* name, void** pat, char* buffer, unsigned long length,
                                int* errnop, int* h_errnop, int* ttlp) {
  (void)name, (void)pat, (void)buffer, (void)length, (void)ttlp;
  return NotFound(errnop, h_errnop);
}

int _nss_probe_gethostbyname3_r(const char* name, int af, void* host, char* buffer,
                                unsigned long length, int* errnop, int* h_errnop, int* ttlp,
                                char** canonp) {
  (void)name, (void)af, (void)host, (void)buffer, (void)length, (void)ttlp, (void)canonp;
  return NotFound(errnop, h_errnop);
}

int _nss_probe_gethostbyname2_r(const char* name, int af, void* host, char* buffer,
                                unsigned long length, int* errnop, int* h_errnop) {
  (void)name, (void)af, (void)host, (void)buffer, (void)length;
  return NotFound(errnop, h_errnop);
}

int _nss_probe_gethostbyname_r(const char* name, void* host, char* buffer, unsigned long length,
                               int* errnop, int* h_errnop) {
  (void)name, (void)host, (void)buffer, (void)length;
  return NotFound(errnop, h_errnop);
}
