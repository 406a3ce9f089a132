# The self-contained release build (RULE_STATIC_RELEASE=ON): the executable
# is fully static (glibc, the C++ runtime, OpenSSL, zlib, expat, nghttp2,
# c-ares and libcurl linked in), position-independent and hardened, and
# loads nothing at start-up: no program interpreter, no shared library.
# Included before the find_package calls, so that they pick the static
# libraries:
#
# - OpenSSL and zlib through their find modules' own switches;
# - expat and nghttp2 as the .a files that Debian's -dev packages ship;
# - c-ares and libcurl as static builds from Debian's source packages,
#   compiled with the same hardening flags as the project's code and
#   installed under RULE_STATIC_CARES_PREFIX and RULE_STATIC_CURL_PREFIX
#   (scripts/package makes them); libcurl as an imported target with its own
#   link dependencies, so that FindCURL adopts it instead of the system's
#   shared library.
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
set(RULE_STATIC_CARES_PREFIX "" CACHE PATH
  "Install prefix of a static c-ares (lib/libcares.a, include/ares.h)")
foreach(_rule_built IN ITEMS "CURL;lib/libcurl.a;include/curl/curl.h"
                             "CARES;lib/libcares.a;include/ares.h")
  list(GET _rule_built 0 _rule_name)
  list(GET _rule_built 1 _rule_library)
  list(GET _rule_built 2 _rule_header)
  set(_rule_prefix "${RULE_STATIC_${_rule_name}_PREFIX}")
  if(NOT EXISTS "${_rule_prefix}/${_rule_library}" OR NOT EXISTS "${_rule_prefix}/${_rule_header}")
    message(FATAL_ERROR
      "RULE_STATIC_RELEASE needs RULE_STATIC_${_rule_name}_PREFIX naming a static install "
      "(${_rule_library}, ${_rule_header}; got \"${_rule_prefix}\"); scripts/package builds one")
  endif()
endforeach()

# The bill of materials as an ELF package note (scripts/package writes the
# response file; the note's JSON is the one in the zip's bill of materials).
set(RULE_PACKAGE_NOTE "" CACHE FILEPATH
  "Linker response file holding --package-metadata=JSON (scripts/package writes it)")

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS ON)

# FindEXPAT keeps a library already in the cache.
find_library(EXPAT_LIBRARY NAMES libexpat.a REQUIRED)
find_library(RULE_NGHTTP2_LIBRARY NAMES libnghttp2.a REQUIRED)
# c-ares from Debian's source with the package's own patch (scripts/package),
# not Debian's libcares.a; the top-level CMakeLists.txt keeps these.
set(RULE_CARES_INCLUDE_DIR "${RULE_STATIC_CARES_PREFIX}/include" CACHE PATH "" FORCE)
set(RULE_CARES_LIBRARY "${RULE_STATIC_CARES_PREFIX}/lib/libcares.a" CACHE FILEPATH "" FORCE)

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
  INTERFACE_LINK_LIBRARIES "${RULE_NGHTTP2_LIBRARY};${RULE_CARES_LIBRARY};OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;Threads::Threads")

# The deliverable is linked fully static and position-independent
# (-static-pie: glibc and the C++ runtime too, loaded at a random address and
# relocating itself before main); other executables (tools that link only
# parts of the runtime library) keep the shared libraries. Linked
# statically, the C++ runtime's own throws (std::out_of_range and the like)
# also pass through the runtime's __cxa_throw wrapper, so their crash records
# start at the thrower too.
#
# Static glibc resolves names through NSS modules that it loads from the host
# image; this build never asks it to: libcurl resolves through c-ares, the
# glibc functions that could load a module are stubbed out for the
# deliverable (rule/static/), and scripts/package fails on any static link
# warning of that kind.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(_rule_deliverable "$<STREQUAL:$<TARGET_PROPERTY:NAME>,bucket-encryption-rule>")
# Hardened: full RELRO (relocations resolved at start, then read-only), a
# stack that is never executable. Sections that nothing references are
# dropped (-Wl,--gc-sections: some 130 KB of the static libraries' code), and
# the link map is kept beside the executable for the check that glibc's NSS
# is not linked in (rule/static/check_executable.sh).
add_link_options("$<${_rule_deliverable}:-static-pie>"
                 "$<${_rule_deliverable}:LINKER:-z,relro,-z,now,-z,noexecstack>"
                 "$<${_rule_deliverable}:LINKER:--gc-sections>"
                 "$<${_rule_deliverable}:LINKER:-Map=$<TARGET_FILE:bucket-encryption-rule>.map>")
unset(_rule_deliverable)

# The compiler's hardening of the project's code, the same flags as the
# libcurl and c-ares that scripts/package builds (one list for both).
file(STRINGS "${CMAKE_SOURCE_DIR}/cmake/hardening_flags.txt" _rule_hardening REGEX "^-")
add_compile_options(${_rule_hardening})
unset(_rule_hardening)

# The same commit builds the same bytes wherever it is checked out: the
# checkout's path is written as one fixed path in the debug information (and
# __FILE__), and crash records strip that fixed path (RULE_RECORDED_SOURCE_ROOT,
# the runtime's source root). scripts/package sets SOURCE_DATE_EPOCH for the
# rest.
set(RULE_RECORDED_SOURCE_ROOT "/usr/src/bucket-encryption-rule")
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=${RULE_RECORDED_SOURCE_ROOT}")

# Given after the build type's own flags, -g1 wins over their -g. Each
# function and object in a section of its own lets --gc-sections drop the
# unused ones of this project's code too.
add_compile_options(-g1 -ffunction-sections -fdata-sections)
add_link_options(-gz=zlib)
