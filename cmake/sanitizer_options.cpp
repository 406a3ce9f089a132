// Run-time options of the sanitizer builds (RULE_SANITIZE), compiled into
// every program of such a build. The end-to-end tests start the rule
// executable with an environment of their own, so options given in the
// environment would not reach it; these do. ASAN_OPTIONS, UBSAN_OPTIONS and
// TSAN_OPTIONS, where they do arrive, still override them.
//
// The sanitizer runtime calls these functions, when a program defines them,
// before it reads the environment.

extern "C" {

#if defined(__SANITIZE_ADDRESS__)
// Leak checking at exit stays on (the default): the runtime's singletons are
// reachable from static pointers, and the per-call threads of the server
// end before a test's process does. The other checks are off by default only
// because of their cost.
__attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:"
         "strict_init_order=1:strict_string_checks=1";
}

// UndefinedBehaviorSanitizer comes with AddressSanitizer in these builds.
__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}
#endif

#if defined(__SANITIZE_THREAD__)
// A race ends the process, so that a race inside a program that a test
// started (and whose standard error nobody reads) still fails the test.
__attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1";
}

// OpenSSL and libcurl come from the system, built without ThreadSanitizer.
// OpenSSL frees its shared objects (TLS sessions that libcurl shares between
// connections, certificates) when an atomic reference count drops to zero;
// those atomics run in uninstrumented code, so ThreadSanitizer cannot see
// that a reader on one thread was done before another thread freed the
// object, and reports a race that is none. Memory accesses that these
// libraries make through intercepted functions (free, memcpy) are therefore
// not checked; the project's own accesses, and every lock, still are.
__attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  return "called_from_lib:libcrypto.so\n"
         "called_from_lib:libssl.so\n"
         "called_from_lib:libcurl.so\n";
}
#endif

}  // extern "C"
