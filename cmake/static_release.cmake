# The self-contained release build (RULE_STATIC_RELEASE=ON): the executable
# is fully static (glibc, the C++ runtime, OpenSSL, zlib, expat, nghttp2,
# c-ares and libcurl linked in) and loads nothing at start-up: no program
# interpreter, no shared library. Included before the find_package calls, so
# that they pick the static libraries:
#
# - OpenSSL and zlib through their find modules' own switches;
# - expat, nghttp2 and c-ares as the .a files that Debian's -dev packages ship;
# - libcurl as an imported target over a static build of it installed under
#   RULE_STATIC_CURL_PREFIX (scripts/package makes one), with its own link
#   dependencies, so that FindCURL adopts it instead of the system's shared
#   library.
#
# Debug information stays in the executable: crash records read function,
# file and line from it through libbacktrace. Level 1 (-g1) keeps exactly
# that (functions, inlined calls, line tables) without the descriptions of
# local variables, which crash records never use; it is also compressed.
# Together they shrink the executable from about 16 MB to about 9 MB.
if(NOT RULE_STATIC_RELEASE)
  return()
endif()

set(RULE_STATIC_CURL_PREFIX "" CACHE PATH
  "Install prefix of a static libcurl (lib/libcurl.a, include/curl/curl.h)")
if(NOT EXISTS "${RULE_STATIC_CURL_PREFIX}/lib/libcurl.a" OR
   NOT EXISTS "${RULE_STATIC_CURL_PREFIX}/include/curl/curl.h")
  message(FATAL_ERROR
    "RULE_STATIC_RELEASE needs RULE_STATIC_CURL_PREFIX naming a static libcurl "
    "install (got \"${RULE_STATIC_CURL_PREFIX}\"); scripts/package builds one")
endif()

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS ON)

# FindEXPAT keeps a library already in the cache.
find_library(EXPAT_LIBRARY NAMES libexpat.a REQUIRED)
find_library(RULE_NGHTTP2_STATIC NAMES libnghttp2.a REQUIRED)
find_library(RULE_CARES_STATIC NAMES libcares.a REQUIRED)

# FindCURL keeps an existing CURL::libcurl target and cached paths; the
# target carries libcurl's own dependencies in link order. The targets it
# names are defined by the find_package calls that follow this file.
set(CURL_NO_CURL_CMAKE ON)
set(CURL_INCLUDE_DIR "${RULE_STATIC_CURL_PREFIX}/include" CACHE PATH "" FORCE)
set(CURL_LIBRARY "${RULE_STATIC_CURL_PREFIX}/lib/libcurl.a" CACHE FILEPATH "" FORCE)
add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${CURL_LIBRARY}"
  IMPORTED_LINK_INTERFACE_LANGUAGES "C"
  INTERFACE_INCLUDE_DIRECTORIES "${CURL_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "${RULE_NGHTTP2_STATIC};${RULE_CARES_STATIC};OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;Threads::Threads")

# The deliverable is linked fully static (-static: glibc and the C++ runtime
# too), at a fixed address. Other executables (tools that link only parts of
# the runtime library) keep the shared libraries.
#
# Linked statically, the C++ runtime's own throws (std::out_of_range and the
# like) also pass through the runtime's __cxa_throw wrapper, so their crash
# records start at the thrower too. At a fixed address the executable needs
# no relocations at start: position-independent, it would carry some 20,000
# that dirty about a hundred pages of OpenSSL's method tables before main.
#
# Static glibc resolves names through NSS modules that it loads from the host
# image; this build never asks it to: libcurl resolves through c-ares, the
# glibc functions that could load a module are stubbed out for the
# deliverable (CMakeLists.txt, rule/static/), and scripts/package fails on
# any static link warning of that kind.
set(_rule_deliverable "$<STREQUAL:$<TARGET_PROPERTY:NAME>,bucket-encryption-rule>")
# Sections that nothing references are dropped (-Wl,--gc-sections: some 130
# KB of the static libraries' code), and the link map is kept beside the
# executable for scripts/package's check that glibc's NSS is not linked in.
add_link_options("$<${_rule_deliverable}:-static>" "$<${_rule_deliverable}:-no-pie>"
                 "$<${_rule_deliverable}:LINKER:--gc-sections>"
                 "$<${_rule_deliverable}:LINKER:-Map=$<TARGET_FILE:bucket-encryption-rule>.map>")
unset(_rule_deliverable)
# Given after the build type's own flags, -g1 wins over their -g. Each
# function and object in a section of its own lets --gc-sections drop the
# unused ones of this project's code too.
add_compile_options(-g1 -ffunction-sections -fdata-sections)
add_link_options(-gz=zlib)
