# Shared helpers for the scripts in this folder. Source it; do not run it.

# Debian packages that building, testing and the local tools need.
RULE_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev libssl-dev zlib1g-dev libexpat1-dev libc-ares-dev libnghttp2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format
  python3 python3-h2 openssl ca-certificates
  python3-jsonschema python3-rfc3987
)

# install_missing_packages [--update] [PACKAGE...]: installs those of
# RULE_PACKAGES and of the PACKAGEs that are not installed yet, with one
# `apt-get update` first (with sudo when not root); silent when nothing is
# missing. --update runs that `apt-get update` even when nothing is missing
# (for a caller that has just added package sources).
install_missing_packages() {
  local update=0
  [ "${1:-}" != "--update" ] || { update=1; shift; }
  local missing=() p
  for p in "${RULE_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && [ "$update" -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  [ ${#missing[@]} -eq 0 ] || echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  [ ${#missing[@]} -eq 0 ] && return 0
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Temporary files and folders made with new_temp, and the emulator started
# with start_emulator, go when the script ends: at its exit, on an error
# under `set -e`, and on Ctrl-C (INT) or TERM.
RULE_TEMPS=()
emulator_pid=""
rule_script_cleanup() {
  stop_emulator
  [ ${#RULE_TEMPS[@]} -eq 0 ] || rm -rf -- "${RULE_TEMPS[@]}"
}
trap rule_script_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# new_temp VAR [mktemp options...]: makes a temporary file (-d: folder) with
# mktemp, puts its path in the variable VAR and removes it when the script
# ends.
new_temp() {
  local rule_temp_path
  rule_temp_path=$(mktemp "${@:2}") || return 1
  RULE_TEMPS+=("$rule_temp_path")
  printf -v "$1" '%s' "$rule_temp_path"
}

# build_project [--configure] DIR [cmake options...] [-- TARGET...]:
# configures DIR with the cmake options when it holds no build.ninja yet (or
# every time, with --configure: for options that change between runs), then
# builds the targets (all when none are named), at low priority. Quiet on
# success; shows the compiler's output on failure and returns 1. With
# RULE_BUILD_LOG=FILE set, the build's output is kept in FILE.
build_project() {
  local always_configure=0
  [ "$1" != "--configure" ] || { always_configure=1; shift; }
  local dir="$1"; shift
  local options=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
  [ $# -eq 0 ] || { shift; targets=("$@"); }
  if [ "$always_configure" -eq 1 ] || [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null || return 1
  fi
  local log="${RULE_BUILD_LOG:-}"
  [ -n "$log" ] || new_temp log
  local target_options=() status=0
  [ ${#targets[@]} -eq 0 ] || target_options=(--target "${targets[@]}")
  nice cmake --build "$dir" "${target_options[@]}" -- -j"$(nproc)" >"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || cat "$log"
  [ -n "${RULE_BUILD_LOG:-}" ] || rm -f "$log"
  return "$status"
}

# project_version: the project's version, read from the project() line of
# CMakeLists.txt, its one home; fails, saying so, when that line names none.
project_version() {
  local version
  version=$(sed -nE 's/^project\([^)]* VERSION ([0-9]+\.[0-9]+\.[0-9]+)[ )].*/\1/p' CMakeLists.txt)
  if [ -z "$version" ]; then
    echo "$(basename "$0"): CMakeLists.txt's project() line names no VERSION x.y.z" >&2
    return 1
  fi
  echo "$version"
}

# cmake_setting NAME: the value that CMakeLists.txt gives NAME in a line
# `set(NAME VALUE)`; fails, saying so, when it gives none.
cmake_setting() {
  local value
  value=$(sed -nE "s/^set\($1 ([^ )]+)\).*/\1/p" CMakeLists.txt | head -n 1)
  if [ -z "$value" ]; then
    echo "$(basename "$0"): CMakeLists.txt sets no $1" >&2
    return 1
  fi
  echo "$value"
}

# gcc_major: the major version of GCC that builds and packages the project
# (RULE_GCC_MAJOR, the one home of it, in CMakeLists.txt).
gcc_major() { cmake_setting RULE_GCC_MAJOR; }

# optimisation_flag: the compiler's optimisation flag for optimised builds
# (RULE_OPTIMISATION, the one home of it, in CMakeLists.txt).
optimisation_flag() { cmake_setting RULE_OPTIMISATION; }

# The local cloud emulator's credentials; the rule gets the same ones, as the
# function host would hand over the role's temporary credentials.
EMULATOR_SECRET_ID="AKIDEXAMPLE"
EMULATOR_SECRET_KEY="emulator-secret-key"
EMULATOR_TOKEN="emulator-session-token"

# start_emulator WORK LOG [emulator options...]: starts tools/cloud-emulator
# in the background on a free port, with those credentials, its state in
# WORK/state and its output in LOG, and waits (at most 10 s) until it
# listens. Sets emulator_pid and emulator_port. When it does not start,
# prints "SCRIPT: the cloud emulator did not start:" and LOG on standard
# error and returns 1.
start_emulator() {
  local work="$1" log="$2"; shift 2
  rm -f "$work/port"
  tools/cloud-emulator --port 0 --port-file "$work/port" --state-dir "$work/state" \
    --secret-id "$EMULATOR_SECRET_ID" --secret-key "$EMULATOR_SECRET_KEY" \
    --token "$EMULATOR_TOKEN" "$@" >"$log" 2>&1 &
  emulator_pid=$!
  local _
  for _ in $(seq 1 100); do
    [ -s "$work/port" ] && break
    sleep 0.1
  done
  if [ ! -s "$work/port" ]; then
    echo "$(basename "$0"): the cloud emulator did not start:" >&2; cat "$log" >&2
    return 1
  fi
  emulator_port=$(cat "$work/port")
}

# stop_emulator: stops the emulator that start_emulator started, with Ctrl-C
# as a user stops it (it then logs its summary), and waits for it.
stop_emulator() {
  if [ -n "$emulator_pid" ]; then
    kill -INT "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
    emulator_pid=""
  fi
}
