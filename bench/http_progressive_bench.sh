#!/usr/bin/env bash
# How fast the module answers a progressive MP4 compared with httpd sending
# the same number of bytes as a static file, from the same server in the
# same run: builds mod_quillon as Release, makes a 60-second 720p H.264 +
# AAC file with ffmpeg, starts a private httpd pinned to one core and drives
# it with wrk pinned to another, and prints requests per second and server
# CPU time per request for both, and their ratio (goal: at least 0.8).
#
# Only the loopback is used. Knobs (environment): BENCH_SECONDS (10, per
# measurement), BENCH_ROUNDS (2; the two kinds alternate), BENCH_CONNECTIONS
# (4), BENCH_SERVER_CPU (0), BENCH_CLIENT_CPU (1), BENCH_DIR (folder for the
# media, configuration and logs; /var/tmp/quillon-bench-<user>),
# QUILLON_BUILD_DIR (build, shared with scripts/test), QUILLON_JOBS (2).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

seconds=${BENCH_SECONDS:-10}
rounds=${BENCH_ROUNDS:-2}
connections=${BENCH_CONNECTIONS:-4}
server_cpu=${BENCH_SERVER_CPU:-0}
client_cpu=${BENCH_CLIENT_CPU:-1}
work=${BENCH_DIR:-/var/tmp/quillon-bench-$(id -un)}
build=${QUILLON_BUILD_DIR:-$top/build}
jobs=${QUILLON_JOBS:-2}

die() { echo "http_progressive_bench: $*" >&2; exit 1; }
step() { printf '== %s\n' "$*" >&2; }

for tool in ffmpeg wrk taskset curl python3 /usr/sbin/apache2; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is missing (scripts/setup installs it)"
done

step "building mod_quillon (Release) in $build"
"$top/scripts/configure" "$build" >/dev/null
cmake --build "$build" --parallel "$jobs" --target mod_quillon >/dev/null

media="$work/media"
mkdir -p "$media/static" "$work/logs" "$work/run" "$work/modules"
if [ ! -s "$media/movie.mp4" ]; then
  step "making a 60 s 720p H.264 + AAC file with ffmpeg (once)"
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=1280x720:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 \
    -c:v libx264 -preset veryfast -threads "$jobs" -g 50 -pix_fmt yuv420p \
    -c:a aac -b:a 128k "$media/movie.tmp.mp4"
  mv "$media/movie.tmp.mp4" "$media/movie.mp4"
fi
install -m 0644 "$build/mod_quillon/mod_quillon.so" "$work/modules/mod_quillon.so"
chmod 0755 "$work" "$media" "$media/static" "$work/modules"
chmod -R a+rX "$media"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
modules=/usr/lib/apache2/modules
conf="$work/httpd.conf"
user_lines=""
if [ "$(id -u)" -eq 0 ]; then user_lines=$'User www-data\nGroup www-data'; fi
# One child with enough threads for every connection; no access log, so
# both kinds of answer pay the same fixed costs.
cat >"$conf" <<EOF
ServerRoot "$work"
Listen 127.0.0.1:$port
ServerName 127.0.0.1
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule mime_module $modules/mod_mime.so
LoadModule alias_module $modules/mod_alias.so
LoadModule quillon_module "$work/modules/mod_quillon.so"
$user_lines
PidFile "$work/run/httpd.pid"
DefaultRuntimeDir "$work/run"
ErrorLog "$work/logs/error.log"
LogLevel warn
TypesConfig /etc/mime.types
StartServers 1
ServerLimit 1
ThreadsPerChild 32
MaxRequestWorkers 32
MinSpareThreads 1
MaxSpareThreads 32
KeepAlive On
MaxKeepAliveRequests 0
DocumentRoot "$media"
<Directory "$media">
  Require all granted
  AllowOverride None
</Directory>
Alias /progressive "$media"
<Location "/progressive">
  SetHandler quillon.extensions
</Location>
EOF

: >"$work/logs/error.log"
rm -f "$work/run/httpd.pid"
step "starting httpd on core $server_cpu at $base"
taskset -c "$server_cpu" /usr/sbin/apache2 -f "$conf" -k start
stop_server() {
  local pid
  pid=$(cat "$work/run/httpd.pid" 2>/dev/null || true)
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
}
trap stop_server EXIT INT TERM

for _ in $(seq 1 75); do
  [ -s "$work/run/httpd.pid" ] && curl -s -o /dev/null --max-time 1 "$base/" && break
  sleep 0.2
done
server_pid=$(cat "$work/run/httpd.pid" 2>/dev/null) || die "httpd did not start (see $work/logs/error.log)"

progressive="$base/progressive/movie.mp4"
static="$base/static/same-size.mp4"
# The static file holds the very bytes of the progressive answer.
answer=$(curl -s -o "$media/static/same-size.mp4" --max-time 60 \
  -w '%{http_code} %{content_type}' "$progressive") || true
[ "$answer" = "200 video/mp4" ] || die "the module answers '$answer' for $progressive"
chmod a+r "$media/static/same-size.mp4"
bytes=$(stat -c %s "$media/static/same-size.mp4")
static_bytes=$(curl -s -o /dev/null --max-time 60 -w '%{size_download}' "$static")
[ "$static_bytes" = "$bytes" ] || die "the static copy answers $static_bytes bytes, not $bytes"

# CPU time (clock ticks) of the server: its parent and its children.
server_ticks() {
  local total=0 p stat fields
  for p in "$server_pid" $(pgrep -P "$server_pid" || true); do
    stat=$(cat "/proc/$p/stat" 2>/dev/null) || continue
    read -r -a fields <<<"${stat##*) }"
    total=$((total + fields[11] + fields[12]))
  done
  echo "$total"
}
hz=$(getconf CLK_TCK)

declare -A requests=() ticks=() elapsed=()
measure() { # kind url
  local kind=$1 url=$2 before after out count
  before=$(server_ticks)
  out=$(taskset -c "$client_cpu" wrk -t1 -c"$connections" -d"${seconds}s" "$url")
  after=$(server_ticks)
  count=$(awk '/requests in/ { print $1 }' <<<"$out")
  grep -q 'Non-2xx' <<<"$out" && die "wrk saw failed answers for $url:
$out"
  requests[$kind]=$(( ${requests[$kind]:-0} + count ))
  ticks[$kind]=$(( ${ticks[$kind]:-0} + after - before ))
  elapsed[$kind]=$(( ${elapsed[$kind]:-0} + seconds ))
}

step "warming up"
taskset -c "$client_cpu" wrk -t1 -c"$connections" -d2s "$static" >/dev/null
taskset -c "$client_cpu" wrk -t1 -c"$connections" -d2s "$progressive" >/dev/null
for round in $(seq 1 "$rounds"); do
  step "round $round of $rounds: ${seconds}s each, $connections connections"
  measure static "$static"
  measure progressive "$progressive"
done

if grep -qE 'caught SIG(SEGV|BUS|ABRT)|exit signal|terminate called' "$work/logs/error.log"; then
  die "the server crashed; see $work/logs/error.log"
fi

python3 - "$bytes" "$hz" "${requests[static]}" "${ticks[static]}" "${elapsed[static]}" \
  "${requests[progressive]}" "${ticks[progressive]}" "${elapsed[progressive]}" <<'PY'
import sys
bytes_, hz = int(sys.argv[1]), int(sys.argv[2])
rows = {}
for name, args in (("static file", sys.argv[3:6]), ("progressive MP4", sys.argv[6:9])):
    count, ticks, seconds = (int(a) for a in args)
    rps = count / seconds
    cpu_ms = ticks * 1000.0 / hz / count if count else float("nan")
    rows[name] = (rps, cpu_ms, rps * bytes_ / 1e6)
print(f"answer size: {bytes_} bytes (60 s of 720p H.264 + AAC)")
print(f"{'':18}{'req/s':>10}{'server CPU ms/req':>20}{'MB/s':>10}")
for name, (rps, cpu_ms, mbps) in rows.items():
    print(f"{name:18}{rps:10.1f}{cpu_ms:20.2f}{mbps:10.0f}")
ratio = rows["progressive MP4"][0] / rows["static file"][0]
cpu_ratio = rows["static file"][1] / rows["progressive MP4"][1]
print(f"throughput ratio progressive/static: {ratio:.2f} (goal >= 0.8)")
print(f"CPU efficiency ratio static/progressive per request: {cpu_ratio:.2f}")
PY
