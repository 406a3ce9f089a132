# Shared helpers for the scripts in this folder. Source it; do not run it.

# Debian packages that building, testing and the local tools need.
RULE_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev libssl-dev zlib1g-dev libexpat1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  python3 python3-h2 openssl ca-certificates
)

# install_missing_packages: installs those of RULE_PACKAGES that are not
# installed yet, with one `apt-get update` first; silent when nothing is missing.
install_missing_packages() {
  local missing=() p
  for p in "${RULE_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# build_project DIR [cmake options...]: configures (once) and builds into DIR.
# Quiet on success; shows the compiler's output on failure.
build_project() {
  local dir="$1"; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  fi
  local log
  log=$(mktemp)
  if ! cmake --build "$dir" -- -j"$(nproc)" >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}
