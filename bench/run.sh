#!/usr/bin/env bash
# Benchmarks quorbell-plugdock against nginx on loopback, each figure beside
# its peer's from the same run, and prints the table of figures and ratios.
#
#   bash bench/run.sh
#
# Installs what it needs (apt-get), builds the Linux release binary into
# build-bench/, starts every server it needs on 127.0.0.1, stops all of them
# again, and writes bench/out/ (results.tsv, results.md, chart.png, logs).
# The table and the chart are then copied to bench/results.md,
# bench/chart.png and the README's "Performance" section.
#
# Knobs (environment): BENCH_HIT_SECONDS (3), BENCH_HIT_ROUNDS (3),
# BENCH_CONNS ("1 16 64 256"), BENCH_PORT_BASE (18900), BENCH_NO_PUBLISH=1
# to leave bench/results.md, bench/chart.png and README.md alone, BENCH_BIN
# to measure another build of the program instead (nothing is built then;
# with BENCH_OUT for its results, to set two builds side by side),
# BENCH_ONLY to run some of the parts ("hit miss prefetch startup"; memory
# comes with hit).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

HIT_SECONDS=${BENCH_HIT_SECONDS:-3}
HIT_ROUNDS=${BENCH_HIT_ROUNDS:-3}
read -r -a CONNS <<<"${BENCH_CONNS:-1 16 64 256}"
SIZES=(1k 16k 256k)
MISS_CLIENTS=50
MISS_DELAY_MS=300
MISS_ROUNDS=3
PF_FILES=1000
PF_BYTES=8192
PF_ROUNDS=3
IDLE_CONNS=1000
STARTS=20
TIME_LIMIT=900 # the whole run, set-up and build included, ends by then

OUT="${BENCH_OUT:-$root/bench/out}"
RUN="$OUT/run"
BIN="${BENCH_BIN:-$root/build-bench/quorbell-plugdock}"
RESULTS="$OUT/results.tsv"

base=${BENCH_PORT_BASE:-18900}
P_UPSTREAM=$base            # fake upstream naming the cached version
P_OURS=$((base + 1))        # hit path
P_NGINX=$((base + 2))       # nginx static
P_SLOW=$((base + 3))        # slow upstream
P_OURS_MISS=$((base + 4))   # coalescing
P_NGINX_PROXY=$((base + 5)) # nginx caching proxy
P_PF_NGINX=$((base + 6))    # prefetch upstream
P_OURS_PF=$((base + 7))
P_OURS_START=$((base + 8))
P_NGINX_START=$((base + 9))

log() { printf '\n== %s\n' "$*" >&2; }
die() {
  printf 'bench: %s\n' "$*" >&2
  exit 1
}

# --- set-up and build -------------------------------------------------------

setup() {
  bash scripts/setup.sh --linux-only
  local missing=()
  for p in nginx-light wrk gnuplot-nox curl procps; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  log "installing ${missing[*]}"
  # nginx's package would start the system's own nginx on port 80; the
  # benchmark starts its own instances on loopback only, so keep that one
  # from starting while the package is installed.
  local policy=/usr/sbin/policy-rc.d added=0
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && added=1
  fi
  export DEBIAN_FRONTEND=noninteractive
  local status=0
  apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}" || status=$?
  if ((added)); then rm -f "$policy"; fi
  ((status == 0)) || die "apt-get failed"

}

build() {
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQPD_LINUX_CURL_PREFIX="$(cat "${QPD_DEPS_ROOT:-$HOME/.cache/quorbell-deps}/current-linux")" >/dev/null
  cmake --build build-bench --target quorbell-plugdock
}

# --- processes we start -----------------------------------------------------

started=()
track() { started+=("$1"); }

stop_pid() { # pid: TERM, wait up to 5 s, then KILL
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local pid
  for pid in "${started[@]}"; do stop_pid "$pid"; done
  started=()
}
watchdog=""
trap 'cleanup; [[ -z $watchdog ]] || stop_pid "$watchdog"' EXIT
trap 'exit 143' TERM INT

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

wait_http() { # port path: until it answers 200, at most 15 s
  local i
  for i in $(seq 150); do
    [[ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "http://127.0.0.1:$1$2")" == 200 ]] && return 0
    sleep 0.1
  done
  die "nothing answers 200 on 127.0.0.1:$1$2"
}

start_ours() { # port upstream-port cache logfile
  "$BIN" serve -port "$1" -upstream "http://127.0.0.1:$2/wps" -cache "$3" -log= 2>"$4" &
  track $!
  wait_http "$1" /__health
}

start_upstream() { # port extra args...
  local port=$1
  shift
  python3 bench/upstream.py --port "$port" "$@" &
  track $!
  wait_http "$port" /_stats
}

# nginx in the foreground of its own master process, everything below dir.
nginx_conf() { # dir port server-block-body [http-block-extra]
  local dir=$1 port=$2 body=$3 extra=${4:-} user=""
  mkdir -p "$dir/tmp" "$dir/logs"
  [[ $EUID == 0 ]] && user="user $(id -un) $(id -gn);"
  cat >"$dir/nginx.conf" <<EOF
$user
worker_processes 2;
worker_rlimit_nofile 8192;
pid $dir/nginx.pid;
error_log $dir/logs/error.log;
events { worker_connections 4096; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  sendfile on;
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  $extra
  server {
    listen 127.0.0.1:$port;
    $body
  }
}
EOF
}

nginx_cmd() { # dir: sets the array nginx_args
  nginx_args=(nginx -p "$1" -e "$1/logs/error.log" -c "$1/nginx.conf" -g "daemon off;")
}

start_nginx() { # dir port probe-path
  nginx_cmd "$1"
  "${nginx_args[@]}" &
  track $!
  nginx_master=$!
  wait_http "$2" "$3"
}


mem_kib() { # field pids...: sum of one /proc status field
  local field=$1 sum=0 pid v
  shift
  for pid in "$@"; do
    v=$(awk -v f="$field:" '$1 == f { print $2 }' "/proc/$pid/status")
    sum=$((sum + ${v:-0}))
  done
  echo "$sum"
}

record() { printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$RESULTS"; }
info() { record info - - - "$1" "$2"; }

json_field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }

# --- 1. hit path ------------------------------------------------------------

to_ms() { # wrk latency text (123.45us, 1.20ms, 2.01s) -> milliseconds
  awk -v t="$1" 'BEGIN {
    v = t + 0
    if (t ~ /us$/) v /= 1000
    else if (t ~ /ms$/) v = v
    else if (t ~ /m$/) v *= 60000
    else if (t ~ /s$/) v *= 1000
    printf "%.3f", v }'
}

run_wrk() { # server port size conns
  local server=$1 port=$2 size=$3 conns=$4 threads=2 out
  ((conns < threads)) && threads=$conns
  out=$(timeout $((HIT_SECONDS + 15)) wrk -t"$threads" -c"$conns" -d"${HIT_SECONDS}s" --latency \
    "http://127.0.0.1:$port/f$size.js")
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    printf 'bench: %s %s %s connections: %s\n' "$server" "$size" "$conns" \
      "$(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ')" >&2
  fi
  record hit "$server" "$size" "$conns" rps "$(awk '/^Requests\/sec/ { print $2 }' <<<"$out")"
  record hit "$server" "$size" "$conns" p99_ms "$(to_ms "$(awk '$1 == "99%" { print $2 }' <<<"$out")")"
}

make_hit_cache() { # cache root with one complete version "bench" holding the test files
  local dir="$1/versions/bench" size
  mkdir -p "$dir"
  for size in "${SIZES[@]}"; do
    # Text, like an add-in's scripts: base64 of random bytes, cut to size.
    head -c $((${size%k} * 1024)) /dev/urandom | base64 -w 76 >"$dir/f$size.js"
    truncate -s $((${size%k} * 1024)) "$dir/f$size.js"
    printf 'text/javascript; charset=utf-8' >"$dir/f$size.js.meta"
  done
  printf 'ok\n' >"$dir/.complete"
  printf 'bench\n' >"$1/current.txt"
}

hit_and_memory() {
  log "1. hit path and 4. memory"
  make_hit_cache "$RUN/cache"
  start_upstream "$P_UPSTREAM" --version bench
  start_ours "$P_OURS" "$P_UPSTREAM" "$RUN/cache" "$RUN/ours-hit.log"
  local ours_pid=${started[-1]}
  nginx_conf "$RUN/nginx-static" "$P_NGINX" "root $RUN/cache/versions/bench;"
  start_nginx "$RUN/nginx-static" "$P_NGINX" /f1k.js
  local nginx_pids
  mapfile -t nginx_pids < <(echo "$nginx_master" && pgrep -P "$nginx_master")

  # Idle after start: the program has answered /__health, nginx one file.
  sleep 1
  record mem ours idle - rss_kib "$(mem_kib VmRSS "$ours_pid")"
  record mem ours idle - anon_kib "$(mem_kib RssAnon "$ours_pid")"
  record mem nginx idle - rss_kib "$(mem_kib VmRSS "${nginx_pids[@]}")"
  record mem nginx idle - anon_kib "$(mem_kib RssAnon "${nginx_pids[@]}")"

  # Same bytes from both, ours from its cache without asking the upstream.
  local size
  for size in "${SIZES[@]}"; do
    cmp -s <(curl -s --max-time 10 "http://127.0.0.1:$P_OURS/f$size.js") \
      <(curl -s --max-time 10 "http://127.0.0.1:$P_NGINX/f$size.js") ||
      die "the two servers send different bytes for f$size.js"
  done
  curl -sI --max-time 10 "http://127.0.0.1:$P_OURS/f1k.js" | grep -qi '^X-Quorbell-Cache: hit' || die "f1k.js is no cache hit"
  [[ "$(curl -s --max-time 10 "http://127.0.0.1:$P_UPSTREAM/_stats")" == '{"/wps/version.json": 1}' ]] ||
    die "the program asked the upstream for more than version.json"

  for size in "${SIZES[@]}"; do # warm both, untimed
    timeout 20 wrk -t2 -c16 -d1s "http://127.0.0.1:$P_OURS/f$size.js" >/dev/null
    timeout 20 wrk -t2 -c16 -d1s "http://127.0.0.1:$P_NGINX/f$size.js" >/dev/null
  done
  local round c
  for round in $(seq "$HIT_ROUNDS"); do
    printf 'round %d of %d\n' "$round" "$HIT_ROUNDS" >&2
    for size in "${SIZES[@]}"; do
      for c in "${CONNS[@]}"; do
        # Who goes first alternates, so neither always runs on the warmer machine.
        if ((round % 2)); then
          run_wrk ours "$P_OURS" "$size" "$c"
          run_wrk nginx "$P_NGINX" "$size" "$c"
        else
          run_wrk nginx "$P_NGINX" "$size" "$c"
          run_wrk ours "$P_OURS" "$size" "$c"
        fi
      done
    done
  done

  sleep 1
  record mem ours after_load - rss_kib "$(mem_kib VmRSS "$ours_pid")"
  record mem ours after_load - anon_kib "$(mem_kib RssAnon "$ours_pid")"
  record mem nginx after_load - rss_kib "$(mem_kib VmRSS "${nginx_pids[@]}")"
  record mem nginx after_load - anon_kib "$(mem_kib RssAnon "${nginx_pids[@]}")"

  local server port holder
  for server in ours nginx; do
    port=$P_OURS
    [[ $server == nginx ]] && port=$P_NGINX
    python3 bench/idle_conns.py --port "$port" --path /f1k.js -n "$IDLE_CONNS" --hold 120 >"$RUN/idle-$server.txt" &
    holder=$!
    track $holder
    for _ in $(seq 600); do
      grep -q ready "$RUN/idle-$server.txt" && break
      kill -0 "$holder" 2>/dev/null || die "idle connections to $server: $(cat "$RUN/idle-$server.txt")"
      sleep 0.1
    done
    grep -q ready "$RUN/idle-$server.txt" || die "idle connections to $server not ready"
    sleep 1
    if [[ $server == ours ]]; then
      record mem ours idle_conns - rss_kib "$(mem_kib VmRSS "$ours_pid")"
      record mem ours idle_conns - anon_kib "$(mem_kib RssAnon "$ours_pid")"
    else
      record mem nginx idle_conns - rss_kib "$(mem_kib VmRSS "${nginx_pids[@]}")"
      record mem nginx idle_conns - anon_kib "$(mem_kib RssAnon "${nginx_pids[@]}")"
    fi
    stop_pid "$holder"
  done
  cleanup
}

# --- 2. miss coalescing -----------------------------------------------------

miss() {
  log "2. miss coalescing"
  mkdir -p "$RUN/miss-cache/versions/bench"
  printf 'ok\n' >"$RUN/miss-cache/versions/bench/.complete"
  printf 'bench\n' >"$RUN/miss-cache/current.txt"
  start_upstream "$P_SLOW" --version bench --delay-ms "$MISS_DELAY_MS"
  start_ours "$P_OURS_MISS" "$P_SLOW" "$RUN/miss-cache" "$RUN/ours-miss.log"
  mkdir -p "$RUN/nginx-proxy/cache"
  nginx_conf "$RUN/nginx-proxy" "$P_NGINX_PROXY" "
    location / {
      proxy_pass http://slow/wps/;
      proxy_http_version 1.1;
      proxy_set_header Connection \"\";
      proxy_cache bench;
      proxy_cache_lock on;
      proxy_cache_valid 200 10m;
    }" "
  proxy_cache_path $RUN/nginx-proxy/cache levels=1:2 keys_zone=bench:10m;
  upstream slow { server 127.0.0.1:$P_SLOW; keepalive 16; }"
  start_nginx "$RUN/nginx-proxy" "$P_NGINX_PROXY" /warm.js

  local round server port result count
  for round in $(seq "$MISS_ROUNDS"); do
    for server in ours nginx; do
      ((round % 2)) || server=$([[ $server == ours ]] && echo nginx || echo ours)
      port=$P_OURS_MISS
      [[ $server == nginx ]] && port=$P_NGINX_PROXY
      # The first miss of an instance also waits for its start-up check and
      # opens the upstream connection; warm both first.
      curl -s -o /dev/null --max-time 10 "http://127.0.0.1:$port/warm-$round.js"
      result=$(timeout 60 python3 bench/burst.py --port "$port" --path "/miss-$server-$round.js" -n "$MISS_CLIENTS") ||
        die "coalescing burst against $server: $result"
      count=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1]).get(sys.argv[2], 0))' \
        "$(curl -s --max-time 10 "http://127.0.0.1:$P_SLOW/_stats")" "/wps/miss-$server-$round.js")
      record miss "$server" - - upstream_requests "$count"
      record miss "$server" - - slowest_ms "$(json_field "$result" slowest_ms)"
      record miss "$server" - - fastest_ms "$(json_field "$result" fastest_ms)"
    done
  done
  cleanup
}

# --- 3. prefetch ------------------------------------------------------------

prefetch() {
  log "3. prefetch"
  local root="$RUN/pf-root/wps" i name
  mkdir -p "$root/js"
  python3 - "$root" "$PF_FILES" "$PF_BYTES" <<'EOF'
import base64, json, os, sys
root, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
names = ["js/m%04d.js" % i for i in range(n)]
for name in names:
    with open(os.path.join(root, name), "wb") as f:
        f.write(base64.b64encode(os.urandom(size))[:size])
with open(os.path.join(root, "filelist.json"), "w") as f:
    json.dump(names, f)
with open(os.path.join(root, "version.json"), "w") as f:
    json.dump({"version": "pf"}, f)
EOF
  # The curl baseline: four processes, each with a quarter of the URLs, each
  # file written into a directory like the program's version directory.
  for i in 0 1 2 3; do : >"$RUN/curl-$i.cfg"; done
  for i in $(seq 0 $((PF_FILES - 1))); do
    name=$(printf 'js/m%04d.js' "$i")
    printf 'url = "http://127.0.0.1:%d/wps/%s"\noutput = "%s/pf-curl/%s"\n' \
      "$P_PF_NGINX" "$name" "$RUN" "$name" >>"$RUN/curl-$((i % 4)).cfg"
  done
  nginx_conf "$RUN/nginx-pf" "$P_PF_NGINX" "root $RUN/pf-root;"
  start_nginx "$RUN/nginx-pf" "$P_PF_NGINX" /wps/version.json

  local round server start end ms got
  for round in $(seq "$PF_ROUNDS"); do
    for server in ours curl; do
      ((round % 2)) || server=$([[ $server == ours ]] && echo curl || echo ours)
      if [[ $server == ours ]]; then
        rm -rf "$RUN/pf-cache"
        ms=$(json_field "$(python3 bench/timing.py until-line --text "缓存已切换到版本" --timeout 120 \
          --log "$RUN/ours-prefetch-$round.log" -- "$BIN" serve -port "$P_OURS_PF" \
          -upstream "http://127.0.0.1:$P_PF_NGINX/wps" -cache "$RUN/pf-cache" -log=)" ms)
        got=$(find "$RUN/pf-cache/versions/pf/js" -name '*.js' | wc -l)
      else
        rm -rf "$RUN/pf-curl"
        start=$(date +%s%N)
        local jobs=()
        for i in 0 1 2 3; do
          timeout 120 curl -s --fail --create-dirs -K "$RUN/curl-$i.cfg" &
          jobs+=($!)
        done
        for i in "${jobs[@]}"; do wait "$i" || die "curl baseline failed"; done
        end=$(date +%s%N)
        ms=$(((end - start) / 1000000))
        got=$(find "$RUN/pf-curl/js" -name '*.js' | wc -l)
      fi
      ((got == PF_FILES)) || die "prefetch by $server left $got of $PF_FILES files"
      record prefetch "$server" - - ms "$ms"
    done
  done
  cleanup
}

# --- 5. start-up ------------------------------------------------------------

startup() {
  log "5. start-up"
  start_upstream "$P_UPSTREAM" --version bench
  local result
  result=$(python3 bench/timing.py startup --port "$P_OURS_START" --path /__health --runs "$STARTS" -- \
    "$BIN" serve -port "$P_OURS_START" -upstream "http://127.0.0.1:$P_UPSTREAM/wps" -cache "$RUN/cache" -log=)
  record startup ours - - median_ms "$(json_field "$result" median_ms)"
  nginx_conf "$RUN/nginx-start" "$P_NGINX_START" "root $RUN/cache/versions/bench;"
  nginx_cmd "$RUN/nginx-start"
  result=$(python3 bench/timing.py startup --port "$P_NGINX_START" --path /f1k.js --runs "$STARTS" -- \
    "${nginx_args[@]}")
  record startup nginx - - median_ms "$(json_field "$result" median_ms)"
  cleanup
}

# --- publishing -------------------------------------------------------------

publish() {
  cp "$OUT/results.md" bench/results.md
  cp "$OUT/chart.png" bench/chart.png
  python3 - README.md "$OUT/results.md" <<'EOF'
import sys
readme, table = sys.argv[1], open(sys.argv[2]).read().rstrip("\n")
begin, end = "<!-- bench:begin -->", "<!-- bench:end -->"
text = open(readme).read()
if begin not in text or end not in text:
    sys.exit("README.md has no bench markers; results stay in bench/results.md")
head, rest = text.split(begin, 1)
_, tail = rest.split(end, 1)
open(readme, "w").write(head + begin + "\n" + table + "\n" + end + tail)
EOF
}

main() {
  # One process, so that stopping it leaves nothing behind.
  python3 -c 'import os, sys, time
time.sleep(float(sys.argv[1]))
print("bench: time limit of %s s reached" % sys.argv[1], file=sys.stderr)
os.kill(int(sys.argv[2]), 15)' "$TIME_LIMIT" $$ &
  watchdog=$!

  setup
  [[ -n ${BENCH_BIN:-} ]] || build
  for p in $(seq "$base" $((base + 9))); do port_free "$p" || die "port $p is taken (set BENCH_PORT_BASE)"; done
  rm -rf "$RUN" "$RESULTS"
  mkdir -p "$RUN"
  info date "$(date '+%Y-%m-%d %H:%M')"
  info cores "$(nproc)"
  info cpu "$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
  info load "$(cut -d' ' -f1-3 /proc/loadavg)"
  info command "bash bench/run.sh"
  info hit_rounds "$HIT_ROUNDS"
  info hit_seconds "$HIT_SECONDS"
  info miss_delay_ms "$MISS_DELAY_MS"
  info miss_rounds "$MISS_ROUNDS"
  info prefetch_files "$PF_FILES"
  info prefetch_bytes "$PF_BYTES"
  info prefetch_rounds "$PF_ROUNDS"
  info idle_conns "$IDLE_CONNS"
  info startup_runs "$STARTS"

  local only=" ${BENCH_ONLY:-hit miss prefetch startup} "
  [[ $only != *" hit "* ]] || hit_and_memory
  [[ $only != *" miss "* ]] || miss
  [[ $only != *" prefetch "* ]] || prefetch
  [[ $only != *" startup "* ]] || startup
  stop_pid "$watchdog"
  watchdog=""

  log "results"
  python3 bench/report.py "$OUT"
  [[ ${BENCH_NO_PUBLISH:-} == 1 || -n ${BENCH_BIN:-}${BENCH_ONLY:-} ]] || publish
  printf '\nTable: %s  Chart: %s\n' "$OUT/results.md" "$OUT/chart.png"
}

main "$@"
