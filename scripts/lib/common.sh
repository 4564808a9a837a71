# Shared by scripts/run and scripts/test: package installation and CMake builds.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# Parallel jobs of the builds and the test runs: one a core, unless $JOBS is set.
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

# Debian 12 packages, in two lists. Compiling the core and its tests needs only the
# first (the sanitizer builds leave the window out; they and the fuzz build compile with
# clang), so scripts/test starts those builds while the second installs: the window's
# libraries and what the tests run (a display, a private keyring, Chromium, the
# sanitizers' symbolizer for file and line in their reports). Unpacking
# the second list takes most of the time a fresh machine spends on packages.
BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git lld
  libsqlite3-dev libgit2-dev libboost1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libicu-dev libfontconfig-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsecret-1-dev
  bubblewrap util-linux
  clang-19 libclang-rt-19-dev
)
DESKTOP_AND_TEST_PACKAGES=(
  libgtk-3-dev libwebkit2gtk-4.1-dev
  llvm-19
  xvfb xauth dbus dbus-x11 gnome-keyring
  imagemagick xdotool xclip
  chromium
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# install_missing_packages [packages...]: installs those not installed yet (default:
# both lists), and Node.js when missing.
install_missing_packages() {
  local wanted=("$@") missing=()
  [ ${#wanted[@]} -gt 0 ] || wanted=("${BUILD_PACKAGES[@]}" "${DESKTOP_AND_TEST_PACKAGES[@]}")
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# The main build (build/, shared by scripts/run and scripts/test): optimised, with line
# tables (file and line in backtraces and debuggers) instead of the full debug
# information, which makes the Asio and Beast coroutine code compile several times slower.
MAIN_BUILD=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
            -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

# cmake_build <build dir> [cmake options...]: configures and builds everything.
# $BUILD_TYPE sets the build type and $BUILD_NICENESS the compilers' scheduling
# priority (see nice).
cmake_build() {
  cmake_configure "$@"
  cmake_build_targets "$1"
}
cmake_configure() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
}
# cmake_build_targets <build dir> [targets...]: builds the targets (default: all).
cmake_build_targets() {
  local dir="$1"; shift
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  nice -n "${BUILD_NICENESS:-0}" cmake --build "$dir" -j "$JOBS" "${targets[@]}"
}
