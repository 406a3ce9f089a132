# The static release's link-time pieces for bucket-encryption-rule (included
# by the top-level CMakeLists.txt when RULE_STATIC_RELEASE is on; README.md in
# this folder says what each does and what guards it).

# The glibc functions that, linked statically, would load shared objects from
# the host image (NSS modules, dlopen). Each is linked with --wrap, so every
# call from the libraries inside lands on the stand-in of the same name in
# host_library_stubs.cpp and glibc's own is not linked in. This is the one
# list of wrapped names; the stubs file defines __wrap_NAME for each.
set(RULE_STUBBED_NAMES
  getaddrinfo freeaddrinfo getnameinfo gethostbyname getservbyname getservbyport_r dlopen)

target_sources(bucket-encryption-rule PRIVATE "${CMAKE_CURRENT_LIST_DIR}/host_library_stubs.cpp")
foreach(_rule_stubbed IN LISTS RULE_STUBBED_NAMES)
  target_link_options(bucket-encryption-rule PRIVATE "LINKER:--wrap=${_rule_stubbed}")
endforeach()
unset(_rule_stubbed)

# The bill of materials as an ELF package note (.note.package, the JSON note
# that systemd and scanners read), from the response file scripts/package
# writes. GNU ld drops invalid JSON with only a warning: the package check
# reads the note back.
if(RULE_PACKAGE_NOTE)
  target_link_options(bucket-encryption-rule PRIVATE "LINKER:@${RULE_PACKAGE_NOTE}")
  set_property(TARGET bucket-encryption-rule APPEND PROPERTY LINK_DEPENDS "${RULE_PACKAGE_NOTE}")
endif()
