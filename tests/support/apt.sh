# shellcheck shell=bash
# Sourced by the test scripts that run KESTRIX with other programs.
#
#   apt_install LOG PACKAGE...
#
# Installs the packages with apt-get, output to LOG; false when that cannot
# be done here (not root, no apt-get, or the packages cannot be had). A
# fresh machine's package lists may be stale or missing: when the first
# try fails, the lists are updated and it is tried once more.
apt_install() {
  local log=$1
  shift
  [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null || return 1
  : >"$log"
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
  "${apt[@]}" install -y -q --no-install-recommends "$@" >>"$log" 2>&1 && return 0
  "${apt[@]}" update -q >>"$log" 2>&1 &&
    "${apt[@]}" install -y -q --no-install-recommends "$@" >>"$log" 2>&1
}
