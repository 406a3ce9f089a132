// libcrypto probes the processor's features (OPENSSL_cpuid_setup: a dozen
// CPUID instructions, each a trap to the hypervisor in a virtual machine,
// about 45 microseconds in all) from its .init section, so a process that
// links it statically pays for the probe before main, ahead of its first
// Ping reply, although the rule uses OpenSSL from its first invocation only.
//
// The fully static release links with --wrap=OPENSSL_cpuid_setup: the call
// from .init, the first of all, lands here and is skipped; every later call
// makes the probe. OpenSSL's own initialisation calls it first thing
// (ossl_init_base, run once by OPENSSL_init_crypto, which the rule calls
// before anything else of OpenSSL and which every EVP function runs
// anyway), so OpenSSL never works without it. Until the probe has run,
// OPENSSL_ia32cap_P holds no features: code that reads it would take the
// baseline x86-64 path, which is correct, only slower.
#include <atomic>

extern "C" {

void __real_OPENSSL_cpuid_setup(void);

void __wrap_OPENSSL_cpuid_setup(void) {
  static std::atomic<bool> start_up_call_skipped{false};
  if (!start_up_call_skipped.exchange(true)) return;
  __real_OPENSSL_cpuid_setup();
}

}  // extern "C"
