# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # variables shared with the sourcing script
# Sourced by tests/ftp/run and tests/ftp/hostile: what both set up the same
# way, on the shipped FTP set-up (examples/ftp, or the directory
# KESTRIX_FTP_SHIPPED names). The sourcing script sets `here`, its own
# directory, first.
#
#   ftp_program [PATH]         the program under test ($kestrix; default
#                              build/kestrix) and the set-up ($shipped)
#   ftp_tools TOOL[:PKG]...    root, and the tools, installed with apt-get
#                              when missing; skips with one "SKIPPED:" line
#                              (exit 0) when that cannot be done. Sets
#                              $vsftpd, and $logrotate when asked for
#   ftp_work NAME              the work directory $work, $tag, and the
#                              clean-up whatever happens: the process groups
#                              in pids, the processes in bg, the accounts in
#                              accounts. fail() counts in $failures
#   ftp_sysop                  the sysop ($sysop, as_sysop): owns $c (drive
#                              C:, made by make-system) and runs KESTRIX
#   ftp_feed K LOGIN           feed K made by add-feed with a random
#                              password: login[K], pass[K], out[K], in[K],
#                              and $work/curl.K for curl -K
#   ftp_start_vsftpd           vsftpd on the shipped vsftpd.conf with this
#                              test's values: $port, $url, $vsftpd_pid

ftp_program() {
  root=$(cd "$here/../.." && pwd)
  shipped=${KESTRIX_FTP_SHIPPED:-$root/examples/ftp}
  kestrix=${1:-$root/build/kestrix}
  case $kestrix in /*) ;; *) kestrix=$PWD/$kestrix ;; esac
  [ -x "$kestrix" ] || { echo "FAILED: no program at $kestrix" >&2; exit 1; }
  local f
  for f in vsftpd.conf kestrix-ftp.pam kestrix-ftp.logrotate add-feed; do
    [ -f "$shipped/$f" ] || { echo "FAILED: no $f in $shipped" >&2; exit 1; }
  done
}

sbin() { command -v "$1" || { [ ! -x "/usr/sbin/$1" ] || echo "/usr/sbin/$1"; }; }

ftp_tools() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: needs root, to make the feeds' accounts and run vsftpd with chroot"
    exit 0
  fi
  local tool need=()
  for tool in useradd userdel chpasswd setpriv; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing"; exit 0; }
  done
  for tool in vsftpd "$@"; do
    [ -n "$(sbin "${tool%%:*}")" ] || need+=("${tool#*:}")
  done
  if [ ${#need[@]} -gt 0 ]; then
    # The package's own service stays off: the test starts its own server.
    # shellcheck source=tests/support/apt.sh
    . "$root/tests/support/apt.sh"
    if ! apt_install /tmp/kestrix-ftp-apt.log "${need[@]}"; then
      echo "SKIPPED: ${need[*]} missing, and apt-get cannot install them here (see /tmp/kestrix-ftp-apt.log)"
      exit 0
    fi
  fi
  vsftpd=$(sbin vsftpd) logrotate=$(sbin logrotate)
}

ftp_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  chmod 755 "$work"
  tag=$$
  pam_service=kestrix-ftp-test-$tag
  accounts=() pids=() bg=()
  failures=0
  trap ftp_cleanup EXIT
  trap 'exit 130' INT TERM HUP
}

ftp_cleanup() {
  # Each was started with setsid: it leads a process group of its own.
  local pid account
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  # These are single processes of this script's; a stopped one is let go on
  # first, or it would never see the signal.
  for pid in "${bg[@]}"; do
    if kill -CONT "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  done
  wait 2>/dev/null || true
  for account in "${accounts[@]}"; do
    userdel "$account" 2>/dev/null || true
    ! getent group "$account" >/dev/null || groupdel "$account" 2>/dev/null || true
  done
  rm -f "/etc/pam.d/$pam_service"
  if [ "${KESTRIX_FTP_KEEP:-}" = 1 ]; then echo "work directory kept: $work"; else rm -rf "$work"; fi
}

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

password() { head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20; }

ftp_sysop() {
  sysop=kxs$tag
  useradd --system --user-group --no-create-home --home-dir / --shell "$(command -v nologin)" "$sysop"
  accounts+=("$sysop")
  chown -R "$sysop:" "$c"
}
as_sysop() { setpriv --reuid="$sysop" --regid="$sysop" --init-groups -- "$@"; }

declare -A login pass out in
ftp_feed() {
  local k=$1
  login[$k]=$2
  pass[$k]=$(password)
  "$shipped/add-feed" "${login[$k]}" "$c/FTP/F$k" "$sysop" "$work/feeds" "$work/xferlog" \
    >"$work/add-feed.$k"
  accounts+=("${login[$k]}")
  echo "${login[$k]}:${pass[$k]}" | chpasswd
  out[$k]=$c/FTP/F$k/out in[$k]=$c/FTP/F$k/in
  (umask 077 && printf 'user = "%s:%s"\n' "${login[$k]}" "${pass[$k]}" >"$work/curl.$k")
}

# set_option KEY VALUE: the one line of KEY, commented out or not, becomes
# KEY=VALUE; a key the shipped file lacks is an error.
set_option() {
  local n
  n=$(grep -c "^#\?$1=" "$work/vsftpd.conf" || true)
  [ "$n" -eq 1 ] || { echo "FAILED: $1 is not once in the shipped vsftpd.conf" >&2; exit 1; }
  sed -i "s|^#\?$1=.*|$1=$2|" "$work/vsftpd.conf"
}
write_config() {
  cp "$shipped/vsftpd.conf" "$work/vsftpd.conf"
  set_option listen_address 127.0.0.1
  set_option listen_port "$1"
  set_option pasv_address 127.0.0.1
  set_option pasv_min_port $(($1 + 1))
  set_option pasv_max_port $(($1 + 60))
  set_option userlist_file "$work/feeds"
  set_option pam_service_name "$pam_service"
  set_option vsftpd_log_file "$work/vsftpd.log"
  set_option xferlog_file "$work/xferlog"
  set_option secure_chroot_dir "$work/empty"
}
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

ftp_start_vsftpd() {
  local try
  install -m 644 "$shipped/kestrix-ftp.pam" "/etc/pam.d/$pam_service"
  mkdir -p "$work/empty"
  port='' vsftpd_pid=''
  for _ in $(seq 1 20); do
    try=$((20000 + RANDOM % 40000))
    port_free "$try" || continue
    write_config "$try"
    setsid "$vsftpd" "$work/vsftpd.conf" >"$work/vsftpd.out" 2>&1 &
    vsftpd_pid=$!
    for _ in $(seq 1 50); do
      kill -0 "$vsftpd_pid" 2>/dev/null || break
      port_free "$try" || { port=$try; break; }
      sleep 0.1
    done
    [ -z "$port" ] || break
    kill -- "-$vsftpd_pid" 2>/dev/null || true
    wait "$vsftpd_pid" 2>/dev/null || true
  done
  if [ -z "$port" ]; then
    echo "FAILED: vsftpd did not start:" >&2
    cat "$work/vsftpd.out" >&2
    exit 1
  fi
  pids+=("$vsftpd_pid")
  url=ftp://127.0.0.1:$port
}
