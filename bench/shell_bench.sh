#!/usr/bin/env bash
# Start-up, memory at rest and idle cost of the shell, each against its goal,
# from one run. Builds nothing; BUILD_DIR needs ferlix-desktop, minimal_webview
# and bench_exec_clock (building minimal_webview builds the timer) and the
# resources laid out by scripts/layout-resources.sh:
#
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERLIX_BENCH=ON
#   ninja -C build/bench ferlix-desktop minimal_webview
#   scripts/layout-resources.sh build/bench
#   bench/shell_bench.sh build/bench
#
# Without a display it runs itself on a virtual one (Xvfb, a D-Bus session and
# the trayer tray). Knobs: RUNS (start-up runs of each program, 15),
# MEMORY_RUNS (3), SETTLE (seconds idle before the memory is read, 10),
# IDLE (seconds of the idle-cost window, 60).
#
# 1. Start-up: exec to the splash page loaded and painted. The shell reports
#    through FERLIX_BENCH_REPORT; minimal_webview opens splash/index.html in a
#    1280 x 840 window. Median over RUNS, after one warm-up run of each.
# 2. Memory at rest: PSS (smaps_rollup) of the program and its descendants,
#    the Host and other Node processes left out, idle on the development
#    Host's /ferlix/chat; minimal_webview shows the same URL of a Host that
#    this script starts. Median over MEMORY_RUNS.
# 3. Idle cost: utime + stime of the shell process over IDLE seconds, on the
#    chat page with the Host up.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)

if [[ -z "${DISPLAY:-}" && -z "${SHELL_BENCH_SESSION:-}" ]]; then
  # The session's daemons chatter on standard error; the script keeps its own
  # standard error on descriptor 3.
  export SHELL_BENCH_SESSION=1
  exec 3>&2
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
    "$root/scripts/desktop-session.sh" "$0" "$build" 2>/dev/null
fi
if [[ -n "${SHELL_BENCH_SESSION:-}" ]] && { true >&3; } 2>/dev/null; then
  exec 2>&3 3>&-
fi

RUNS=${RUNS:-15}
MEMORY_RUNS=${MEMORY_RUNS:-3}
SETTLE=${SETTLE:-10}
IDLE=${IDLE:-60}

shell_bin="$build/ferlix-desktop"
minimal_bin="$build/bench/minimal_webview"
exec_clock="$build/bench/bench_exec_clock"
for file in "$shell_bin" "$minimal_bin" "$exec_clock"; do
  [[ -x "$file" ]] || { echo "shell_bench: $file is missing; build it first (see the top of $0)" >&2; exit 1; }
done
for dir in "$build/resources/runtime" "$build/resources/node/bin"; do
  [[ -d "$dir" ]] || { echo "shell_bench: $dir is missing; run scripts/layout-resources.sh $1" >&2; exit 1; }
done
node_bin=$(readlink -f "$build/resources/node/bin/node")
splash="$root/splash/index.html"

work=$(mktemp -d "${TMPDIR:-/tmp}/shell-bench.XXXXXX")
started_pids=()

# Every process this script started, with all of its descendants.
descendants() {
  local -a queue=("$@") found=()
  local pid child
  while ((${#queue[@]})); do
    pid=${queue[0]}
    queue=("${queue[@]:1}")
    found+=("$pid")
    for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do
      queue+=("$child")
    done
  done
  echo "${found[@]}"
}

# Freezes the tree first so nothing new is spawned while it is taken down.
stop_tree() {
  local pids pid
  pids=$(descendants "$@")
  for pid in $pids; do kill -STOP "$pid" 2>/dev/null || true; done
  pids="$pids $(descendants "$@")"
  for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
}

cleanup() {
  ((${#started_pids[@]})) && stop_tree "${started_pids[@]}"
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  "$node_bin" -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'
}

# A fresh user for one run: home, XDG directories, qel home, access log.
new_user() {
  local dir="$work/$1"
  mkdir -p "$dir"/{home,config,state,cache,data,qel,runtime}
  chmod 700 "$dir/runtime"
  echo "$dir"
}

user_env() {
  local dir=$1
  echo HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" \
    XDG_CACHE_HOME="$dir/cache" XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/runtime" \
    QEL_HOME="$dir/qel" FERLIX_DEV_ACCESS_LOG="$dir/access.log"
}

# An installation of the shell of its own, configured for a free port.
new_install() {
  local dir=$1 port
  mkdir -p "$dir/install/resources"
  ln "$shell_bin" "$dir/install/ferlix-desktop" 2>/dev/null || cp "$shell_bin" "$dir/install/ferlix-desktop"
  ln -s "$build/resources/runtime" "$dir/install/resources/runtime"
  ln -s "$build/resources/node" "$dir/install/resources/node"
  port=$(free_port)
  printf '{"host": "127.0.0.1", "port": %s}\n' "$port" >"$dir/install/resources/launch.json"
  echo "$port"
}

wait_for() { # SECONDS COMMAND...: polls every 20 ms
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.02
  done
}

field() { awk -v key="$1" '$1 == key { print $2; exit }' "$2"; }

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

verdict() { awk -v v="$1" -v goal="$2" -v op="$3" 'BEGIN { ok = (op == "<=") ? v <= goal : v < goal; print ok ? "met" : "MISSED" }'; }

# utime + stime of one process, in clock ticks.
cpu_ticks() {
  local stat
  stat=$(<"/proc/$1/stat")
  stat=${stat##*) }
  read -r -a f <<<"$stat"
  echo $((f[11] + f[12]))
}

pss_kib() { awk '$1 == "Pss:" { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }

# PSS divides shared pages among every process that maps them, so WebKit
# processes of others on this machine lower the figures of both sides.
foreign_webkit() {
  local ours pid count=0
  ours=" $(descendants "${started_pids[@]}") "
  for pid in $(pgrep -f 'WebKit(Web|Network)Process' || true); do
    [[ "$ours" == *" $pid "* ]] || count=$((count + 1))
  done
  ((count == 0)) || echo "    note: $count WebKit processes not started here share the libraries" >&2
}

# PSS of a tree without the Node processes (the Host and its seed runs);
# prints the total in KiB and a breakdown on standard error.
tree_pss() {
  local total=0 pid kib name
  for pid in $(descendants "$1"); do
    [[ "$(readlink -f "/proc/$pid/exe" 2>/dev/null)" == "$node_bin" ]] && continue
    kib=$(pss_kib "$pid")
    name=$(cat "/proc/$pid/comm" 2>/dev/null || echo gone)
    echo "    $name ($pid): $((kib / 1024)) MiB" >&2
    total=$((total + kib))
  done
  echo "$total"
}

start_shell() { # USER_DIR REPORT: starts the shell; its pid in $shell_pid
  local dir=$1 report=$2
  env $(user_env "$dir") FERLIX_BENCH_REPORT="$report" \
    "$exec_clock" "$dir/install/ferlix-desktop" </dev/null >"$dir/stdout" 2>"$dir/stderr" &
  shell_pid=$!
  started_pids+=("$shell_pid")
}

forget() { # PID: taken down and no longer to be cleaned up
  stop_tree "$1"
  local -a rest=()
  local p
  for p in "${started_pids[@]}"; do [[ "$p" != "$1" ]] && rest+=("$p"); done
  started_pids=("${rest[@]}")
}

startup_shell() { # NAME: ms from exec to the splash loaded and painted in $result
  local dir
  dir=$(new_user "$1")
  new_install "$dir" >/dev/null
  start_shell "$dir" "$dir/painted"
  if ! wait_for 60 test -s "$dir/painted"; then
    echo "shell_bench: the shell reported no first paint; see $dir" >&2
    return 1
  fi
  forget "$shell_pid"
  result=$(($(field painted "$dir/painted") - $(field exec "$dir/stdout")))
}

startup_minimal() { # NAME: the same in $result
  local dir exec_ms loaded painted
  dir=$(new_user "$1")
  env $(user_env "$dir") "$exec_clock" "$minimal_bin" "$splash" --exit-after-load \
    </dev/null >"$dir/stdout" 2>"$dir/stderr"
  exec_ms=$(field exec "$dir/stdout")
  loaded=$(awk '$2 == "loaded" { print $3 }' "$dir/stdout")
  painted=$(awk '$2 == "painted" { print $3 }' "$dir/stdout")
  result=$(((loaded > painted ? loaded : painted) - exec_ms))
}

echo "shell_bench: $(uname -m), $(nproc) cores, build $build"
echo

# 1. Start-up, the two programs taking turns.
startup_shell warm-shell
startup_minimal warm-minimal
shell_ms=() minimal_ms=()
for ((i = 1; i <= RUNS; i++)); do
  startup_shell "shell-$i"
  shell_ms+=("$result")
  startup_minimal "minimal-$i"
  minimal_ms+=("$result")
done
startup_shell_med=$(median "${shell_ms[@]}")
startup_minimal_med=$(median "${minimal_ms[@]}")
startup_ratio=$(ratio "$startup_shell_med" "$startup_minimal_med")
echo "start-up (exec to splash loaded and painted), $RUNS runs each"
echo "  shell:           ${shell_ms[*]} ms, median $startup_shell_med ms"
echo "  minimal_webview: ${minimal_ms[*]} ms, median $startup_minimal_med ms"
echo "  ratio $startup_ratio (goal <= 1.1: $(verdict "$startup_ratio" 1.1 '<='))"
# Other work on the machine spreads the runs; the fastest of each is the
# least disturbed, shown beside the median.
fastest() { printf '%s\n' "$@" | sort -n | head -1; }
echo "  (fastest runs: shell $(fastest "${shell_ms[@]}") ms, minimal_webview $(fastest "${minimal_ms[@]}") ms," \
  "ratio $(ratio "$(fastest "${shell_ms[@]}")" "$(fastest "${minimal_ms[@]}")"); load average $(cut -d' ' -f1-3 /proc/loadavg))"
echo

# 2. Memory at rest on the chat page, and 3. the idle cost on the last run.
shell_kib=() minimal_kib=()
idle_line=""
for ((i = 1; i <= MEMORY_RUNS; i++)); do
  dir=$(new_user "memory-shell-$i")
  new_install "$dir" >/dev/null
  start_shell "$dir" "$dir/painted"
  if ! wait_for 120 grep -qs '^GET /ferlix/chat ' "$dir/access.log"; then
    echo "shell_bench: the shell never loaded the chat page; see $dir" >&2
    exit 1
  fi
  sleep "$SETTLE"
  echo "  shell run $i, on the chat page for $SETTLE s:" >&2
  foreign_webkit
  shell_kib+=("$(tree_pss "$shell_pid")")

  if ((i == MEMORY_RUNS)); then
    others=$(descendants "$shell_pid")
    before=$(cpu_ticks "$shell_pid")
    declare -A others_before=()
    for pid in $others; do others_before[$pid]=$(cpu_ticks "$pid" 2>/dev/null || echo 0); done
    sleep "$IDLE"
    after=$(cpu_ticks "$shell_pid")
    hz=$(getconf CLK_TCK)
    idle_s=$(awk -v t=$((after - before)) -v hz="$hz" 'BEGIN { printf "%.3f", t / hz }')
    idle_line="  shell process: $idle_s s of CPU in $IDLE s (goal < 0.05 s: $(verdict "$idle_s" 0.05 '<'))"
    for pid in $others; do
      [[ "$pid" == "$shell_pid" ]] && continue
      now=$(cpu_ticks "$pid" 2>/dev/null) || continue
      idle_line+=$'\n'"  (for information) $(cat "/proc/$pid/comm"): $(awk -v t=$((now - ${others_before[$pid]})) -v hz="$hz" 'BEGIN { printf "%.3f", t / hz }') s"
    done
  fi
  forget "$shell_pid"

  dir=$(new_user "memory-minimal-$i")
  port=$(free_port)
  env $(user_env "$dir") "$node_bin" "$build/resources/runtime/qel/lib/bin.js" web --host 127.0.0.1 \
    --port "$port" --no-open </dev/null >"$dir/host.out" 2>"$dir/host.err" &
  host_pid=$!
  started_pids+=("$host_pid")
  wait_for 30 grep -qs '^http://' "$dir/host.out"
  env $(user_env "$dir") "$minimal_bin" "http://127.0.0.1:$port/ferlix/chat" \
    </dev/null >"$dir/stdout" 2>"$dir/stderr" &
  minimal_pid=$!
  started_pids+=("$minimal_pid")
  wait_for 60 grep -qs ' loaded ' "$dir/stdout"
  sleep "$SETTLE"
  echo "  minimal_webview run $i, on the chat page for $SETTLE s:" >&2
  foreign_webkit
  minimal_kib+=("$(tree_pss "$minimal_pid")")
  forget "$minimal_pid"
  forget "$host_pid"
done
mem_shell_med=$(median "${shell_kib[@]}")
mem_minimal_med=$(median "${minimal_kib[@]}")
mem_ratio=$(ratio "$mem_shell_med" "$mem_minimal_med")
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
echo "memory at rest (PSS with web processes, without the Host), $MEMORY_RUNS runs each"
echo "  shell:           $(for k in "${shell_kib[@]}"; do printf '%s ' "$(mib "$k")"; done)MiB, median $(mib "$mem_shell_med") MiB"
echo "  minimal_webview: $(for k in "${minimal_kib[@]}"; do printf '%s ' "$(mib "$k")"; done)MiB, median $(mib "$mem_minimal_med") MiB"
echo "  ratio $mem_ratio (goal <= 1.15: $(verdict "$mem_ratio" 1.15 '<='))"
echo
echo "idle cost (CPU time over $IDLE s, Host up, chat page shown)"
echo "$idle_line"
