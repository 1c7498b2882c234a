# shellcheck shell=bash
# Sourced by the benchmark's scripts from the top of the tree: the
# benchmark's tools built, its races run and summed up, and its table.
#
# The caller sets W, the scratch directory; bench_build sets KX (KESTRIX,
# Release) and the tools' paths.
# shellcheck disable=SC2034  # the paths and lists are the callers'.

# bench_build [valgrind]: installs what is missing with apt-get, then builds
# KESTRIX and the benchmark's tools.
bench_build() {
  local need=() jobs
  jobs=$(nproc 2>/dev/null || echo 2)
  [ -x /usr/bin/time ] || need+=(time)
  command -v strace >/dev/null || need+=(strace)
  [ "${1:-}" != valgrind ] || command -v valgrind >/dev/null || need+=(valgrind)
  command -v cmake >/dev/null || need+=(cmake)
  command -v g++ >/dev/null || need+=(g++)
  if [ ${#need[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null
    apt-get install -y -q "${need[@]}" >/dev/null
  fi

  echo "Building (Release) ..." >&2
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-bench -j "$jobs" >/dev/null
  cmake -S bench -B build-bench-tools -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-bench-tools -j "$jobs" >/dev/null
  KX=$PWD/build-bench/kestrix
  T=$PWD/build-bench-tools
  GEN=$T/kestrix_generate
  FLOOR=$T/kestrix_floor
  ROUNDS=$T/kestrix_rounds
  SYNC_ORDER=$T/kestrix_sync_order
  NOSYNC=$T/libkestrix_nosync.so
  NOCOPY=$T/libkestrix_nocopy.so
}

# The table of figures: row FIGURE MEASURED GOAL VERDICT.
table=()
row() { table+=("| $1 | $2 | $3 | $4 |"); }

print_table() {
  echo "| Figure | Measured | Goal | Verdict |"
  echo "|---|---|---|---|"
  printf '%s\n' "${table[@]}"
}

# rounds OUT ROUNDS NAME PREPARE COMMAND ...: kestrix_rounds' summary in
# $W/OUT.rounds, every run in $W/OUT.raw.
rounds() {
  local out=$1
  shift
  "$ROUNDS" "$1" "$W/$out.raw" "${@:2}" >"$W/$out.rounds" 2>"$W/$out.err" ||
    { cat "$W/$out.err" >&2; exit 1; }
}
# stat OUT time|ratio NAMES FIELD: a figure of the summary (FIELD: median,
# q1, q3, min, max).
stat_of() {
  local out=$1 kind=$2 names=$3 field=$4 col
  case $field in median) col=0 ;; q1) col=1 ;; q3) col=2 ;; min) col=3 ;; max) col=4 ;; esac
  local n
  n=$(wc -w <<<"$names")
  awk -v k="$kind" -v names="$names" -v n="$n" -v c="$col" '
    $1 == k { s = $2; for (i = 3; i <= 1 + n; i++) s = s " " $i
              if (s == names) { print $(2 + n + c); found = 1 } }
    END { if (!found) exit 1 }' "$W/$out.rounds"
}
ms() { awk -v s="$1" 'BEGIN {printf "%.0f", s * 1000}'; }
# A median of wall times with its spread: "123 ms (110-140)".
timing() {
  echo "$(ms "$(stat_of "$1" time "$2" median)") ms ($(ms "$(stat_of "$1" time "$2" min)")-$(ms "$(stat_of "$1" time "$2" max)"))"
}
# The median of the per-round ratios A/B, with their range: "1.23x (1.10-1.40)".
ratio() {
  local out=$1 names=$2
  awk -v m="$(stat_of "$out" ratio "$names" median)" -v lo="$(stat_of "$out" ratio "$names" min)" \
    -v hi="$(stat_of "$out" ratio "$names" max)" 'BEGIN {printf "%.2fx (%.2f-%.2f)", m, lo, hi}'
}

# strace_summary NAME: the table of `strace -c -U name,calls,errors` in
# $W/NAME.strace.raw as "syscall calls errors" lines in $W/NAME.strace.
strace_summary() {
  awk 'NR > 2 && $1 !~ /^-/ && $1 != "total" {print $1, $2, ($3 == "" ? 0 : $3)}' \
    "$W/$1.strace.raw" >"$W/$1.strace"
}
# calls NAME calls|errors SYSCALL...: their sum in $W/NAME.strace.
calls() {
  local name=$1 col=$2
  shift 2
  awk -v col="$col" -v list=" $* " '
    index(list, " " $1 " ") { s += (col == "calls" ? $2 : $3) } END { print s + 0 }' "$W/$name.strace"
}
SYNCS="fsync fdatasync syncfs sync_file_range"
STATS="newfstatat statx fstat lstat stat fstatat64 stat64 lstat64 fstat64"
per_copy() { awk -v a="$1" -v c="$2" 'BEGIN {printf "%.1f", a / c}'; }
# The calls of each kind that a run made, as "fsync 12, syncfs 3".
kinds() {
  local name=$1 col=$2 s out=""
  shift 2
  for s in "$@"; do
    local k
    k=$(calls "$name" "$col" "$s")
    [ "$k" = 0 ] || out+="${out:+, }$s $k"
  done
  echo "${out:-none}"
}
