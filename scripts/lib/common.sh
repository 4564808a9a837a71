# Shared by scripts/run and scripts/test: package installation and CMake builds.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# Parallel jobs of the builds and the test runs: one a core, unless $JOBS is set.
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

# Debian 12 packages the build, the tests and the application need.
DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git lld
  libsqlite3-dev libgit2-dev libboost1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  clang-19 libclang-rt-19-dev
  xvfb xauth dbus dbus-x11 gnome-keyring
  imagemagick xdotool xclip
  chromium
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing_packages() {
  local missing=()
  for pkg in "${DEBIAN_PACKAGES[@]}"; do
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
