# Checks of the finished static executable, sourced by scripts/package. Each
# function prints what is wrong on standard error and returns 1, or returns 0.

# check_link_warnings LOG: fails on any static link warning ("Using 'X' in
# statically linked applications requires at runtime the shared libraries"):
# such a function loads shared objects from the host image. The ones the
# libraries inside reference are replaced by failing stand-ins
# (host_library_stubs.cpp, names listed in link.cmake); a new one must be
# looked at.
check_link_warnings() {
  if grep -q "in statically linked applications requires at runtime" "$1"; then
    grep "in statically linked applications" "$1" >&2
    echo "package: the static executable links functions that load glibc's shared libraries" >&2
    return 1
  fi
}

# check_no_nss MAP: fails if the link map MAP shows glibc's NSS dispatcher
# (nsswitch.o) linked in: the code that loads the modules the host's
# /etc/nsswitch.conf names. glibc marks only some of its entry points with a
# link warning (getnameinfo, for one, has none), so the map is checked too.
check_no_nss() {
  if grep -Eq 'libc\.a\((nsswitch|nss_module)\.o\)' "$1"; then
    echo "package: glibc's NSS is linked into the static executable; what pulls it in:" >&2
    grep -EA1 'libc\.a\((nsswitch|nss_module)\.o\)$' "$1" >&2 || true
    return 1
  fi
}

# check_static_pie EXE: fails unless EXE is a static position-independent
# executable: no program interpreter and no NEEDED entry (it loads nothing),
# but a dynamic section for its own relocations.
check_static_pie() {
  local exe="$1"
  if readelf -lW "$exe" | grep -Eq '^\s*INTERP\s'; then
    echo "package: $exe names a program interpreter:" >&2
    readelf -lW "$exe" | grep -E 'interpreter' >&2
    return 1
  fi
  if readelf -dW "$exe" | grep -q '(NEEDED)'; then
    echo "package: $exe needs shared libraries:" >&2
    readelf -dW "$exe" | grep '(NEEDED)' >&2
    return 1
  fi
}

# check_hardening EXE: fails unless EXE has the hardening that the link asks
# for: an ELF type DYN with the PIE flag (loaded at a random address), BIND_NOW
# and a GNU_RELRO segment (full RELRO: relocations resolved at start, then
# read-only), a GNU_STACK segment that is not executable, and no segment that
# is both writable and executable.
check_hardening() {
  local exe="$1" headers dynamic segments problems=()
  headers=$(readelf -hW "$exe")
  dynamic=$(readelf -dW "$exe")
  # One line per segment: type, offsets and sizes, flags (R, RW, R E, RWE),
  # alignment.
  segments=$(readelf -lW "$exe" | grep -E '^\s*[A-Z_]+\s+0x')
  grep -Eq '^\s*Type:\s+DYN ' <<<"$headers" ||
    problems+=("not position-independent: $(grep -E '^\s*Type:' <<<"$headers" | xargs)")
  grep -Eq '\(FLAGS_1\).*\bPIE\b' <<<"$dynamic" || problems+=("no PIE flag in FLAGS_1")
  grep -Eq '\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b|\(BIND_NOW\)' <<<"$dynamic" ||
    problems+=("no BIND_NOW (relocations resolved lazily, RELRO only partial)")
  grep -Eq '^\s*GNU_RELRO\s' <<<"$segments" || problems+=("no GNU_RELRO segment")
  local stack wx
  stack=$(grep -E '^\s*GNU_STACK\s' <<<"$segments" || true)
  [ -n "$stack" ] || problems+=("no GNU_STACK segment (the stack would be executable)")
  ! grep -Eq '\sRWE\s' <<<"$stack" || problems+=("the stack is executable: $stack")
  wx=$(grep -E '\sRWE\s' <<<"$segments" || true)
  [ -z "$wx" ] || problems+=("segments both writable and executable: $wx")
  if readelf -dW "$exe" | grep -q '(TEXTREL)'; then
    problems+=("text relocations (code pages written at start)")
  fi
  if [ ${#problems[@]} -gt 0 ]; then
    printf 'package: %s is not hardened as linked for:\n' "$exe" >&2
    printf '  - %s\n' "${problems[@]}" >&2
    return 1
  fi
}

# check_package_note EXE: fails unless EXE carries its package note (GNU ld
# drops a note whose JSON it cannot parse with only a warning).
check_package_note() {
  if ! readelf -nW "$1" | grep -q 'FDO_PACKAGING_METADATA'; then
    echo "package: $1 carries no package note (.note.package): was its JSON dropped?" >&2
    return 1
  fi
}
