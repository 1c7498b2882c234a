# shellcheck shell=bash
# Sourced by scripts/run-sample and scripts/test: makes sure the tools of the
# build are there before the build starts, and installs what is missing.
#
#   kestrix_needs build      CMake (3.25 or later), make, a C++ compiler
#   kestrix_needs tests      the same, GoogleTest, and jq (which reads the
#                            status for scripts in a test)
#
# A missing tool is installed with apt-get: directly as root, through sudo
# otherwise, after one line saying what is installed. Where that cannot be
# done, one line names the command to run, and the script stops.
# KESTRIX_NO_SETUP=1 skips the checks (tools found some other way, for
# example through CMAKE_PREFIX_PATH).

kestrix_have_cxx() {
  local cxx
  for cxx in ${CXX:-} c++ g++ clang++; do
    command -v "$cxx" >/dev/null && return 0
  done
  return 1
}

kestrix_have_gtest() {
  local dir
  for dir in /usr/include /usr/local/include; do
    [ -f "$dir/gtest/gtest.h" ] && return 0
  done
  return 1
}

# True when the cmake found is at least the version the project asks for.
kestrix_cmake_new_enough() {
  local version
  version=$(cmake --version 2>/dev/null | sed -n '1s/^cmake version \([0-9][0-9.]*\).*/\1/p')
  [ -n "$version" ] || return 1
  printf '%s\n%s\n' 3.25 "$version" | sort -C -V
}

kestrix_needs() {
  [ "${KESTRIX_NO_SETUP:-}" != 1 ] || return 0
  local packages=()
  if ! command -v cmake >/dev/null || ! kestrix_cmake_new_enough; then packages+=(cmake); fi
  # CMake's default generator runs make; another generator brings its own tool.
  if [ -z "${CMAKE_GENERATOR:-}" ] && ! command -v make >/dev/null; then packages+=(make); fi
  kestrix_have_cxx || packages+=(g++)
  if [ "${1:-build}" = tests ] && ! kestrix_have_gtest; then packages+=(libgtest-dev); fi
  if [ "${1:-build}" = tests ] && ! command -v jq >/dev/null; then packages+=(jq); fi
  [ ${#packages[@]} -gt 0 ] || return 0

  local install="apt-get install -y ${packages[*]}"
  local sudo=()
  if ! command -v apt-get >/dev/null; then
    echo "Missing ${packages[*]}: install them with this system's package manager (Debian, Ubuntu: $install)." >&2
    exit 1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "Missing ${packages[*]}: as root, run: $install" >&2
      exit 1
    fi
    sudo=(sudo)
    install="sudo $install"
  fi
  echo "Installing ${packages[*]}, which the build needs: $install"
  if ! { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
      -o DPkg::Lock::Timeout=600 "${packages[@]}"; } >"${TMPDIR:-/tmp}/kestrix-setup.log" 2>&1; then
    echo "Could not install ${packages[*]} (see ${TMPDIR:-/tmp}/kestrix-setup.log); run: $install" >&2
    exit 1
  fi
  if ! command -v cmake >/dev/null || ! kestrix_cmake_new_enough; then
    echo "CMake 3.25 or later is needed; this system's is $(cmake --version 2>/dev/null | head -1): see https://cmake.org/download/" >&2
    exit 1
  fi
}
