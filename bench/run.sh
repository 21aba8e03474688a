#!/usr/bin/env bash
# Side-by-side benchmark of the launcher against nginx and lighttpd on one
# generated web root. See bench/README.md. Everything runs on loopback; every
# load run is bounded by time (DURATION seconds).
#
# Environment: ROUNDS (5), DURATION (5 s per wrk run), STARTS (9 starts for
# the start-up time), BENCH_PORT (18797, the launcher's build-time port),
# PEER_PORT_BASE (18800: four more ports from there), BUILD_DIR
# (build-bench), RESULTS (where the raw figures and table go; a temp folder),
# LAYOUTS ("A B"), SHARED_CPUS (13,14: layout A's server and client),
# SERVER_CPUS (11,12) and CLIENT_CPUS (13,14) for layout B, SYSCALLS (1:
# count each server's system calls per request under strace; 0 skips it),
# ALT_THREADS (1: the serving threads of lumvera_bench_serve, lumvera-1t).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ROUNDS=${ROUNDS:-5}
DURATION=${DURATION:-5}
STARTS=${STARTS:-9}
BENCH_PORT=${BENCH_PORT:-18797}
PEER_PORT_BASE=${PEER_PORT_BASE:-18800}
BUILD_DIR=${BUILD_DIR:-$ROOT/build-bench}
LAYOUTS=${LAYOUTS:-A B}
SHARED_CPUS=${SHARED_CPUS:-13,14}
SERVER_CPUS=${SERVER_CPUS:-11,12}
CLIENT_CPUS=${CLIENT_CPUS:-13,14}
SYSCALLS=${SYSCALLS:-1}

log() { printf '[bench] %s\n' "$*" >&2; }

# --- tools ------------------------------------------------------------------
need=()
for tool in nginx:nginx lighttpd:lighttpd wrk:wrk hyperfine:hyperfine curl:curl \
            cmake:cmake ninja:ninja-build python3:python3 strace:strace; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || [[ -x /usr/sbin/${tool%%:*} ]] || need+=("${tool#*:}")
done
if ((${#need[@]})); then
  log "installing ${need[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
# Debian's nginx unit must not hold port 80 or get in the way; we start our own.
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
LIGHTTPD=$(command -v lighttpd || echo /usr/sbin/lighttpd)
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

# --- build ------------------------------------------------------------------
log "building the release launcher in $BUILD_DIR (port $BENCH_PORT)"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMVERA_TESTS=OFF \
  -DLUMVERA_BENCH=ON -DLUMVERA_PORT="$BENCH_PORT" >/dev/null
cmake --build "$BUILD_DIR" -j2 --target lumvera lumvera_bench_first_reply lumvera_bench_idle_conns \
  lumvera_bench_serve >/dev/null
TOOLS=$BUILD_DIR/bench

# --- the web root -----------------------------------------------------------
WORK=$(mktemp -d /tmp/lumvera-bench.XXXXXX)
chmod 755 "$WORK"  # nginx workers run as nobody
RESULTS=${RESULTS:-$WORK/results}
mkdir -p "$RESULTS" "$WORK/web/assets" "$WORK/bin" "$WORK/nobrowser"
RAW=$RESULTS/raw.tsv
: >"$RAW"

PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ -z ${KEEP_WORK:-} ]]; then
    # Keep only the results when they live inside the work folder.
    find "$WORK" -mindepth 1 -maxdepth 1 ! -name results -exec rm -rf {} + 2>/dev/null || true
    rmdir "$WORK" 2>/dev/null || true
  fi
}
trap cleanup EXIT

web=$WORK/web
python3 - "$web" <<'EOF'
import os, sys
web = sys.argv[1]
body = "<!doctype html><title>bench</title>\n"
with open(f"{web}/index.html", "w") as f:
    f.write((body + "x" * 1024)[:1024])
with open(f"{web}/app.js", "w") as f:
    f.write(("console.log(1);\n" * 1024)[:16384])
with open(f"{web}/app.wasm", "wb") as f:
    f.write(os.urandom(1 << 20))
with open(f"{web}/movie.mp4", "wb") as f:
    for _ in range(64):
        f.write(os.urandom(1 << 20))
# The 1 GiB download: one random MiB over and over (fast to write; the
# servers read every byte of it all the same), kept in the page cache.
block = os.urandom(1 << 20)
with open(f"{web}/huge.bin", "wb") as f:
    for _ in range(1024):
        f.write(block)
for i in range(200):
    with open(f"{web}/assets/tile-{i:03}.png", "wb") as f:
        f.write(os.urandom(512 + 37 * i))
EOF
chmod -R a+rX "$web"

printf '#!/bin/sh\nexit 0\n' >"$WORK/nobrowser/xdg-open"
chmod +x "$WORK/nobrowser/xdg-open"
# A copy with no "web" beside it: from $WORK it serves the relative "web".
cp "$BUILD_DIR/lumvera" "$WORK/bin/lumvera"

# --- servers ----------------------------------------------------------------
# The service alone runs with ALT_THREADS serving threads (1): set to 2 it
# shows what a thread per core would give where the launcher's rule gives one.
ALT=lumvera-${ALT_THREADS:-1}t
read -ra SERVERS <<<"${BENCH_SERVERS:-lumvera $ALT nginx-2w nginx-1w lighttpd}"
declare -A PORT=(
  [lumvera]=$BENCH_PORT
  [$ALT]=$((PEER_PORT_BASE + 0))
  [nginx-2w]=$((PEER_PORT_BASE + 1))
  [nginx-1w]=$((PEER_PORT_BASE + 2))
  [lighttpd]=$((PEER_PORT_BASE + 3))
)
for s in "${SERVERS[@]}"; do
  if (echo >"/dev/tcp/127.0.0.1/${PORT[$s]}") 2>/dev/null; then
    log "port ${PORT[$s]} (for $s) is in use; set BENCH_PORT / PEER_PORT_BASE"
    exit 1
  fi
done

nginx_conf() {  # workers port
  local dir=$WORK/nginx-$1w
  mkdir -p "$dir/tmp"
  cat >"$dir/nginx.conf" <<EOF
daemon off;
worker_processes $1;
worker_rlimit_nofile 16384;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 8192; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  keepalive_timeout 120s;
  keepalive_requests 100000000;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  server {
    listen 127.0.0.1:$2;
    root $web;
    index index.html;
  }
}
EOF
  echo "$dir/nginx.conf"
}

lighttpd_conf() {  # port
  cat >"$WORK/lighttpd.conf" <<EOF
server.document-root = "$web"
server.bind = "127.0.0.1"
server.port = $1
server.errorlog = "$WORK/lighttpd.error.log"
server.network-backend = "sendfile"
server.max-keep-alive-requests = 100000000
server.max-keep-alive-idle = 120
server.max-fds = 16384
server.max-connections = 8192
index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html", ".js" => "text/javascript",
                   ".wasm" => "application/wasm", ".mp4" => "video/mp4",
                   ".png" => "image/png", "" => "application/octet-stream")
EOF
  echo "$WORK/lighttpd.conf"
}

NGINX2_CONF=$(nginx_conf 2 "${PORT[nginx-2w]}")
NGINX1_CONF=$(nginx_conf 1 "${PORT[nginx-1w]}")
LIGHTTPD_CONF=$(lighttpd_conf "${PORT[lighttpd]}")

# The command line of each server; all run from $WORK in the foreground.
server_cmd() {
  case $1 in
    lumvera) echo "$WORK/bin/lumvera" ;;
    "$ALT") echo "$TOOLS/lumvera_bench_serve ${PORT[$ALT]} ${ALT_THREADS:-1} web" ;;
    nginx-2w) echo "$NGINX -e $WORK/nginx-2w/error.log -c $NGINX2_CONF" ;;
    nginx-1w) echo "$NGINX -e $WORK/nginx-1w/error.log -c $NGINX1_CONF" ;;
    lighttpd) echo "$LIGHTTPD -D -f $LIGHTTPD_CONF" ;;
  esac
}

declare -A SPID
# Servers run on the layout's server cores (CPUS), the launcher's thread
# count following them as it would on a machine of that many cores.
CPUS=$SHARED_CPUS
start_server() {
  local s=$1
  # shellcheck disable=SC2046
  (cd "$WORK" && PATH="$WORK/nobrowser:$PATH" exec taskset -c "$CPUS" $(server_cmd "$s") </dev/null >"$WORK/$s.out" 2>&1) &
  SPID[$s]=$!
  PIDS+=("$!")
  local i
  for i in $(seq 200); do
    curl -fsS -o /dev/null "http://127.0.0.1:${PORT[$s]}/" 2>/dev/null && return 0
    sleep 0.05
  done
  log "$s did not come up; its output:"
  cat "$WORK/$s.out" >&2
  exit 1
}

stop_server() {
  local s=$1 pid=${SPID[$1]}
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  local i
  for i in $(seq 100); do
    (echo >"/dev/tcp/127.0.0.1/${PORT[$s]}") 2>/dev/null || return 0
    sleep 0.05
  done
}

record() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$RAW"; }  # server metric round value

# --- start-up: process start to the first 200 --------------------------------
# Measured first: the load runs leave tens of thousands of sockets in
# TIME-WAIT for a minute, and every connect (the pollers' and the launcher's
# own probe) then pays for the search of a free local port.
log "start to first 200: $STARTS starts each"
for s in "${SERVERS[@]}"; do
  # shellcheck disable=SC2046
  line=$(cd "$WORK" && PATH="$WORK/nobrowser:$PATH" taskset -c "$SHARED_CPUS" \
    "$TOOLS/lumvera_bench_first_reply" "${PORT[$s]}" / "$STARTS" -- $(server_cmd "$s")) || {
    log "$s: start-up measurement failed"
    continue
  }
  record "$s" start_ms 1 "$(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$line")"
done

# --- memory: fresh servers, idle then 1000 idle keep-alive connections -------
log "memory: idle and with 1000 kept-alive connections"
for s in "${SERVERS[@]}"; do
  start_server "$s"
  sleep 0.5
  line=$(taskset -c "$SHARED_CPUS" "$TOOLS/lumvera_bench_idle_conns" "${PORT[$s]}" / 1000 "${SPID[$s]}") || {
    log "$s: not all 1000 connections stayed open: $line"
  }
  idle=$(sed -n 's/.*idle_kib=\([0-9]*\).*/\1/p' <<<"$line")
  loaded=$(sed -n 's/.*loaded_kib=\([0-9]*\).*/\1/p' <<<"$line")
  record "$s" rss_idle 1 "$(awk -v k="$idle" 'BEGIN{printf "%.2f", k/1024}')"
  record "$s" rss_1000 1 "$(awk -v k="$loaded" 'BEGIN{printf "%.2f", k/1024}')"
  stop_server "$s"
done

# --- throughput: interleaved rounds -----------------------------------------
# The 1 KiB page is asked for as "/": the launcher answers "/index.html" with
# a redirect to "./", so every server is measured on the address it serves.
# wrk's figures to numbers: latency to microseconds, transfer to MiB/s.
parse_wrk() {  # file server round prefix
  python3 - "$@" >>"$RAW" <<'EOF'
import re, sys
path, server, rnd, prefix = sys.argv[1:5]
text = open(path).read()
def usec(v):
    m = re.match(r"([\d.]+)(us|ms|s|m)$", v)
    n, u = float(m.group(1)), m.group(2)
    return n * {"us": 1, "ms": 1e3, "s": 1e6, "m": 6e7}[u]
def mib(v):
    m = re.match(r"([\d.]+)([KMGT]?B)$", v)
    n, u = float(m.group(1)), m.group(2)
    return n * {"B": 1, "KB": 1 << 10, "MB": 1 << 20, "GB": 1 << 30, "TB": 1 << 40}[u] / (1 << 20)
out = []
rps = re.search(r"Requests/sec:\s+([\d.]+)", text)
out.append(("rps", float(rps.group(1))))
p50 = re.search(r"^\s+50%\s+(\S+)", text, re.M)
p99 = re.search(r"^\s+99%\s+(\S+)", text, re.M)
if p50: out.append(("p50", usec(p50.group(1))))
if p99: out.append(("p99", usec(p99.group(1))))
tr = re.search(r"Transfer/sec:\s+(\S+)", text)
out.append(("mibs", mib(tr.group(1))))
bad = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", text)
out.append(("non2xx", int(bad.group(1)) if bad else 0))
errs = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
out.append(("errors", sum(int(x) for x in errs.groups()) if errs else 0))
ticks = re.search(r"cpu_ticks: (\d+) at (\d+) per second", text)
done = re.search(r"(\d+) requests in", text)
if ticks and done and int(done.group(1)):
    seconds = int(ticks.group(1)) / int(ticks.group(2))
    out.append(("cpu_us", seconds * 1e6 / int(done.group(1))))
    read = re.search(r"requests in [\d.]+\w+, ([\d.]+[KMGT]?B) read", text)
    if read and mib(read.group(1)) > 0:
        out.append(("cpu_ms_per_gib", seconds * 1e3 * 1024 / mib(read.group(1))))
for k, v in out:
    print(f"{server}\t{prefix}_{k}\t{rnd}\t{v:.2f}")
EOF
}

# CPU time (clock ticks) used so far by a server: the process, its threads
# and its child processes (nginx's workers). Unlike req/s this hardly moves
# when other load shares the machine.
tree_pids() {
  local child
  echo "$1"
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree_pids "$child"; done
}
cpu_ticks() {
  local total=0 pid ticks
  for pid in $(tree_pids "$1"); do
    ticks=$(awk '{print $14 + $15}' /proc/"$pid"/stat 2>/dev/null || echo 0)
    total=$((total + ticks))
  done
  echo "$total"
}
CLK_TCK=$(getconf CLK_TCK)

run_wrk() {  # server round prefix wrk-args...
  local s=$1 r=$2 prefix=${LAYOUT}_$3
  shift 3
  local out=$RESULTS/wrk-$s-$prefix-$r.txt before after
  before=$(cpu_ticks "${SPID[$s]}")
  taskset -c "$WRK_CPUS" wrk -t"$WRK_THREADS" -d"${DURATION}s" "$@" >"$out" 2>&1 || true
  after=$(cpu_ticks "${SPID[$s]}")
  echo "cpu_ticks: $((after - before)) at $CLK_TCK per second" >>"$out"
  parse_wrk "$out" "$s" "$r" "$prefix"
}

# System calls of each kind of request: the server's calls (every thread
# and worker, under strace -c) over a short fixed-time run, per request
# answered. strace slows the server many times over, so these runs give no
# other figure.
count_syscalls() {  # server prefix wrk-args...
  local s=$1 prefix=${LAYOUT}_$2
  shift 2
  local out=$RESULTS/strace-$s-$prefix.txt tracer pid
  local -a attach=()
  for pid in $(tree_pids "${SPID[$s]}"); do attach+=(-p "$pid"); done
  strace -f -c -o "$out" "${attach[@]}" 2>/dev/null &
  tracer=$!
  sleep 0.5
  taskset -c "$WRK_CPUS" wrk -t1 -d2s "$@" >"$out.wrk" 2>&1 || true
  kill -INT "$tracer" 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  python3 - "$out" "$out.wrk" "$s" "$prefix" >>"$RAW" <<'PYEOF'
import re, sys
trace, wrk, server, prefix = sys.argv[1:5]
text = open(trace).read()
total = re.search(r"^\s*100\.00\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?total", text, re.M)
done = re.search(r"(\d+) requests in", open(wrk).read())
if total and done and int(done.group(1)):
    calls = int(total.group(1))
    print(f"{server}\t{prefix}_syscalls\t1\t{calls / int(done.group(1)):.2f}")
PYEOF
}

# Every server answers what the load runs ask for.
check() {  # server path expected-status [header]
  local code
  code=$(curl -s -o /dev/null -w '%{http_code}' ${4:+-H "$4"} "http://127.0.0.1:${PORT[$1]}$2")
  if [[ $code != "$3" ]]; then
    log "$1 answered $code for $2 ${4:-} (expected $3)"
    exit 1
  fi
}
MULTI_RANGE="Range: bytes=0-99,1000-1999"

layout_settings() {
  case $1 in
    # The browser's share of the machine: server and client on the same two cores.
    A) CPUS=$SHARED_CPUS WRK_CPUS=$SHARED_CPUS WRK_THREADS=1 ;;
    # The server on two cores of its own, the client on two others.
    B) CPUS=$SERVER_CPUS WRK_CPUS=$CLIENT_CPUS WRK_THREADS=2 ;;
  esac
}

for LAYOUT in $LAYOUTS; do
  layout_settings "$LAYOUT"
  # Fresh processes for the load runs: having held 1000 connections changes
  # how an allocator behaves afterwards, and that is not what they measure.
  for s in "${SERVERS[@]}"; do start_server "$s"; done
  for s in "${SERVERS[@]}"; do
    check "$s" / 200
    check "$s" /app.js 200
    check "$s" /app.wasm 206 "Range: bytes=1000-1999"
    check "$s" /movie.mp4 200
    check "$s" /huge.bin 200
    check "$s" /assets/tile-199.png 200
  done
  for s in "${SERVERS[@]}"; do
    [[ $s == lumvera || $s == nginx-* ]] && check "$s" /app.wasm 206 "$MULTI_RANGE"
  done

  log "layout $LAYOUT (server on $CPUS, wrk -t$WRK_THREADS on $WRK_CPUS): $ROUNDS rounds of ${DURATION}s wrk runs"
  for r in $(seq "$ROUNDS"); do
    # Rotate the order so no server always runs first or last.
    order=("${SERVERS[@]:$(((r - 1) % ${#SERVERS[@]}))}" "${SERVERS[@]:0:$(((r - 1) % ${#SERVERS[@]}))}")
    log "layout $LAYOUT round $r: ${order[*]}"
    for s in "${order[@]}"; do
      base="http://127.0.0.1:${PORT[$s]}"
      run_wrk "$s" "$r" small -c32 --latency "$base/"
      run_wrk "$s" "$r" medium -c8 "$base/app.js"
      run_wrk "$s" "$r" range -c8 -H "Range: bytes=1000-1999" "$base/app.wasm"
      if [[ $s == lumvera || $s == nginx-* ]]; then
        run_wrk "$s" "$r" multi -c8 -H "$MULTI_RANGE" "$base/app.wasm"
      fi
      run_wrk "$s" "$r" close -c8 -H "Connection: close" "$base/"
      run_wrk "$s" "$r" keep256 -c256 "$base/"
      run_wrk "$s" "$r" large -c4 "$base/movie.mp4"
      run_wrk "$s" "$r" large64 -c64 --timeout 30s "$base/movie.mp4"
      WRK_THREADS=1 run_wrk "$s" "$r" huge1 -c1 --timeout 30s "$base/huge.bin"
      run_wrk "$s" "$r" huge4 -c4 --timeout 30s "$base/huge.bin"
    done
  done
  if [[ $SYSCALLS == 1 && $LAYOUT == A ]]; then
    log "system calls per request"
    for s in "${SERVERS[@]}"; do
      base="http://127.0.0.1:${PORT[$s]}"
      count_syscalls "$s" small -c8 "$base/"
      count_syscalls "$s" medium -c8 "$base/app.js"
      count_syscalls "$s" range -c8 -H "Range: bytes=1000-1999" "$base/app.wasm"
      count_syscalls "$s" close -c8 -H "Connection: close" "$base/"
    done
  fi
  [[ $LAYOUT == "${LAYOUTS##* }" ]] || for s in "${SERVERS[@]}"; do stop_server "$s"; done
done

# A second launcher start while one serves: probe, open the browser, exit.
log "launcher hand-over to the running instance"
if (cd "$WORK" && PATH="$WORK/nobrowser:$PATH" hyperfine -N --runs 20 --warmup 2 \
      --export-json "$RESULTS/handover.json" "$WORK/bin/lumvera" >"$RESULTS/handover.txt" 2>&1); then
  python3 - "$RESULTS/handover.json" >>"$RAW" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print(f"lumvera\thandover_ms\t1\t{r['median'] * 1000:.2f}")
EOF
fi

for s in "${SERVERS[@]}"; do stop_server "$s"; done

# --- the table --------------------------------------------------------------
python3 - "$RAW" "$LAYOUTS" "${SERVERS[@]}" <<'EOF' | tee "$RESULTS/table.md"
import statistics, sys
from collections import defaultdict
raw, layouts, servers = sys.argv[1], sys.argv[2].split(), sys.argv[3:]
reference = "nginx-2w" if "nginx-2w" in servers else next(s for s in servers if not s.startswith("lumvera"))
ours = [s for s in servers if s.startswith("lumvera")]
values = defaultdict(dict)  # (server, metric) -> {round: value}
for line in open(raw):
    s, metric, rnd, v = line.rstrip("\n").split("\t")
    values[(s, metric)][rnd] = float(v)
def med(s, m):
    v = values.get((s, m))
    return statistics.median(v.values()) if v else None
def round_ratio(s, m):
    # The median of the rounds' own ratios: a round shares its moment of
    # the machine with the reference's run of the same round.
    mine, ref = values.get((s, m), {}), values.get((reference, m), {})
    ratios = [mine[r] / ref[r] for r in mine if r in ref and ref[r]]
    return statistics.median(ratios) if ratios else None
load_rows = [
    ("small_rps", "keep-alive 1 KiB /, 32 conns: req/s", True),
    ("small_p50", "  p50 latency (µs)", False),
    ("small_p99", "  p99 latency (µs)", False),
    ("small_cpu_us", "  server CPU per request (µs)", False),
    ("small_syscalls", "  system calls per request", False),
    ("keep256_rps", "keep-alive 1 KiB /, 256 conns: req/s", True),
    ("medium_rps", "16 KiB /app.js, 8 conns: req/s", True),
    ("medium_cpu_us", "  server CPU per request (µs)", False),
    ("medium_syscalls", "  system calls per request", False),
    ("range_rps", "single range of /app.wasm, 8 conns: req/s", True),
    ("range_cpu_us", "  server CPU per request (µs)", False),
    ("range_syscalls", "  system calls per request", False),
    ("multi_rps", "two-range multipart of /app.wasm, 8 conns: req/s", True),
    ("close_rps", "connection per request, 8 conns: req/s", True),
    ("close_cpu_us", "  server CPU per request (µs)", False),
    ("close_syscalls", "  system calls per request", False),
    ("large_mibs", "64 MiB /movie.mp4, 4 conns: MiB/s", True),
    ("large_cpu_ms_per_gib", "  server CPU per GiB sent (ms)", False),
    ("large64_mibs", "64 MiB /movie.mp4, 64 conns: MiB/s", True),
    ("huge1_mibs", "1 GiB /huge.bin, 1 conn: MiB/s", True),
    ("huge1_cpu_ms_per_gib", "  server CPU per GiB sent (ms)", False),
    ("huge4_mibs", "1 GiB /huge.bin, 4 conns: MiB/s", True),
]
once_rows = [
    ("start_ms", "process start to first 200 (ms)", False),
    ("rss_idle", "RSS idle (MiB)", False),
    ("rss_1000", "RSS with 1000 idle keep-alive conns (MiB)", False),
    ("handover_ms", "second launcher start hands over (ms)", False),
]
def fmt(v):
    if v is None: return "–"
    return f"{v:,.0f}" if v >= 100 else f"{v:.2f}" if v < 10 else f"{v:.1f}"
def table(title, rows, prefix):
    print(f"### {title}")
    print()
    head = ["figure"] + servers + [f"{s} / {reference}" for s in ours]
    print("| " + " | ".join(head) + " |")
    print("|" + "|".join(["---"] + ["---:"] * (len(head) - 1)) + "|")
    for key, label, higher in rows:
        key = prefix + key
        cells = [med(s, key) for s in servers]
        if all(c is None for c in cells): continue
        ratios = []
        for s in ours:
            r = round_ratio(s, key)
            ratios.append("–" if r is None else f"{r:.2f}× {'↑' if higher else '↓'}")
        flags = []
        for s in servers:
            bad = (med(s, key.rsplit("_", 1)[0] + "_non2xx") or 0) if key.endswith("_rps") else 0
            flags.append(" (!non-2xx)" if bad else "")
        print("| " + " | ".join([label] + [fmt(c) + f for c, f in zip(cells, flags)] + ratios) + " |")
    print()
names = {"A": "Layout A: server and wrk -t1 sharing two cores",
         "B": "Layout B: server on two cores, wrk -t2 on two others"}
for layout in layouts:
    table(names.get(layout, layout), load_rows, layout + "_")
table("Once per server", once_rows, "")
print(f"Medians over the rounds; a ratio is the median of the per-round ratios to {reference}; "
      "↑ higher is better, ↓ lower is better. System calls: layout A, under strace, per request answered.")
EOF
log "raw figures and wrk outputs: $RESULTS"
