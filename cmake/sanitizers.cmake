# Sanitizer builds (RULE_SANITIZE), applied to every target of the build,
# the libraries, executables, tests and tools alike:
#
#   address  AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer;
#            every report ends the process, so a test cannot pass over one.
#   thread   ThreadSanitizer.
#
# Included before any target is defined, so that add_compile_options and
# add_link_options reach them all. scripts/sanitize builds and runs both.
set(RULE_SANITIZE "" CACHE STRING "Sanitizers for every target: empty (none), address or thread")
set_property(CACHE RULE_SANITIZE PROPERTY STRINGS "" address thread)

if(RULE_SANITIZE STREQUAL "")
  return()
endif()
if(RULE_FUZZ)
  message(FATAL_ERROR "RULE_SANITIZE and RULE_FUZZ do not mix: the fuzz build chooses its "
                      "own sanitizers; use a build folder for each")
endif()
if(RULE_STATIC_RELEASE)
  message(FATAL_ERROR "RULE_SANITIZE needs the shared system libraries: turn RULE_STATIC_RELEASE off")
endif()

if(RULE_SANITIZE STREQUAL "address")
  set(rule_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(RULE_SANITIZE STREQUAL "thread")
  set(rule_sanitize_flags -fsanitize=thread)
else()
  message(FATAL_ERROR "RULE_SANITIZE must be empty, \"address\" or \"thread\" "
                      "(got \"${RULE_SANITIZE}\")")
endif()

# Frame pointers give the sanitizers' stack traces (taken on every
# allocation and every reported access) all their frames cheaply. -O1 (after
# the build type's -O2, so it wins) builds about a third faster under the
# sanitizers' instrumentation and keeps more frames in reports; the tests
# lose little speed by it.
add_compile_options(${rule_sanitize_flags} -fno-omit-frame-pointer -O1)
add_link_options(${rule_sanitize_flags})

# The sanitizers' run-time options, linked into every program (see
# sanitizer_options.cpp).
add_library(rule_sanitizer_options OBJECT "${CMAKE_CURRENT_LIST_DIR}/sanitizer_options.cpp")
link_libraries(rule_sanitizer_options)
