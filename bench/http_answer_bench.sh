#!/usr/bin/env bash
# How fast the module answers each kind of request compared with httpd
# sending the same bytes as a static file, from the same server in the same
# run: builds mod_quillon as Release (or takes BENCH_MODULE), makes a
# 60-second 720p H.264 + AAC file with ffmpeg (a key frame every 4 s), starts
# a private httpd pinned to one core with one child and drives it with wrk
# pinned to another. For each kind it prints requests per second and server
# CPU time per request, beside a static copy of the very bytes of the
# answer sent with sendfile (the fastest this httpd can), and the ratio of
# their CPU times per request (static over module: 1 is as cheap as a
# static file).
#
# Kinds: master (HLS master playlist), media (HLS media playlist), ts (a
# 4-second TS segment), ismc (Smooth manifest), ismv (a 4-second Smooth
# fragment), progressive (the whole file as progressive MP4),
# progressive-video (its video track alone, as progressive MP4: the
# samples laid out afresh rather than sent as stored). A kind with
# ":long" (ts:long, ...) asks the same of a 2-hour presentation (the file
# repeated 120 times; made once, 2.3 GB) at its middle: the report then
# also compares its cost with the 1-minute one's.
#
# A kind with ":afresh" (ismv:afresh, dash:afresh, hls-fmp4:afresh, ...)
# asks for the same segment made afresh: wrk adds afresh=<n> to the query,
# a new n for every request, an option that no output reads, so that the
# answer keeps its bytes and its ETag (checked before measuring) while no
# request finds the segment kept by an earlier one. Each answer is made as
# the first request for a segment makes it -- from the kept presentation
# and sample tables, the fragment written afresh -- and is kept in turn,
# under its own key, in the bounded cache of kept segments (which drops
# the oldest). Without the suffix a segment kind measures the kept answer
# (BENCH_FIRST_BYTE's client always asks the kind's own URL).
#
# The kind "aes" asks for the same TS segment as "ts" encrypted with
# AES-128: its presentation's manifest gives a content key for HLS (a fixed
# key of the benchmark's own, written beside the media here).
#
# The kind "hls-fmp4" asks for a 4-second fMP4 (CMAF) HLS video segment, as
# the media playlist of the video variant of the fMP4 master playlist
# (?hls_trov=true) names it.
#
# The kind "dash" asks for a 2-second MPEG-DASH video segment, as the MPD
# of the presentation names it (by time); "dash-cenc" for the same segment
# encrypted with Common Encryption (cenc) under a fixed key of the
# benchmark's own, given in a manifest written beside the media here. The
# kind "mpd" asks for the MPD itself, in time-template mode (SegmentTimeline;
# the option in the URL), "mpd:long" for that of the 2-hour presentation.
#
# The kind "hds-input" asks for the same 4-second TS segment as "ts", of
# the same movie stored as an HDS presentation (ffmpeg's hds muxer, 4 s
# fragments) that the module reads over loopback HTTP from the same server
# as an input: the report says what each such answer fetches.
#
# The kind "f4f" asks for a 4-second HDS fragment of the movie (the
# fragment that "ts" is the segment of), made from the stored file: FLV tag
# headers built, the sample payloads streamed.
#
# The kind "id3" asks for the HLS media playlist of the 2-hour presentation
# with timed metadata: a `.meta` list of one ID3 tag every 2 s (3,600 tag
# files), which every playlist made afresh reads whole.
#
# The kinds "ts-input" and "mp4-input" ask for the same 4-second TS
# segment (the middle one) of a 10-minute presentation (the movie ten
# times over, made once) whose server manifest names the movie remuxed
# into an MPEG-TS file, and the MP4 file itself: the report gives what the
# TS input's segment costs beside the MP4 input's (goal <= 2). The kinds
# "srt-input" and "stpp" ask for the same WebVTT segment of the HLS
# subtitle rendition (the middle one) of 10 minutes of cues, one every
# 2 s, given as an SRT file and as the stpp track ffmpeg makes of it
# (goal <= 2 as well).
#
# The kind "ingest" pushes a 10-minute 720p fragmented MP4 (the movie ten
# times over, as ffmpeg writes it for a live push: empty moov, a fragment
# per key frame) into a new publishing point with one chunked POST, as fast
# as the module stores it, BENCH_ROUNDS times, and reports MB/s stored
# beside appending the same bytes to a file in 8 KiB writes on the same
# disk in the same run (the 8 KiB reads in which the module takes the
# body), and the server's CPU time per GB beside the append's. Both write
# through the page cache; the module syncs its media bytes (fdatasync of
# each batch: when the body pauses, and every 250 ms or 32 MiB while it
# arrives without pause) before committing their rows, and that is counted
# in its figure, while the plain append does not sync. Its database commits do
# not sync (WAL, synchronous=NORMAL); only its WAL checkpoints (every
# 1,000 pages and when the request ends) and the replaced .isml sync their
# small files. Each timed phase begins after a
# sync, so that neither pays for the write-back of the other's dirty pages,
# and a second line gives both until their bytes are on disk (each phase
# followed by a timed sync). The same body posted to a path that does not
# exist, which httpd reads whole and drops, shows what the transfer alone
# allows: the push cannot be faster than that.
#
# The kind "live" asks for a 2-second Smooth fragment (live-ismv) and a
# 4-second HLS TS segment (live-ts: the default grid of a publishing
# point's HLS) of a live publishing point, at its middle, from
# one that holds 1 minute and from one that holds BENCH_LIVE_HOURS (24) of
# 2-second fragments (live-ismv:long, live-ts:long), in the shipped
# configuration's /live location. Both are made once by
# bench/pubpoint_generator: a 1-minute 360p H.264 fragmented MP4 pushed
# through the ingest, its fragments then stored again with their times
# moved on (24 hours: 43,200 fragments, 2.2 GB). The report compares each
# with the 1-minute one's cost: lookups in the database are indexed, so
# the length of the archive should not show (goal: at most 1.1 times).
# The kind live-dash (and live-dash:long) asks for the 2-second MPEG-DASH
# video segment at the same time, as the point's MPD names it. The kinds
# live-ismc, live-media and live-mpd (and their ":long") ask for the Smooth
# manifest, the HLS media playlist and the MPD of the same publishing points (the
# DVR window's last 30 s; the child keeps each finished answer while the
# point's database sees no commit, at most a second, so most are the kept
# one checked against the database); "live" asks for all eight.
# Live manifests and playlists should reach 0.7 of their static copies'
# CPU time, and live segments 0.8 of the stored road's ratio (live-ts
# against ts, live-ismv against ismv: the report compares them when both
# kinds are measured in the run).
#
# The kind "thumbnail" asks for JPEG pictures of the movie's video at
# BENCH_THUMBNAILS (30) distinct times (a wrk script walks the list, so
# that no two answers in a row are the same picture; the times fall
# anywhere in the 4 s groups of pictures), and runs ffmpeg -ss T -i movie
# -frames:v 1 for the same times, pinned to the server's core, in the same
# run: thumbnails per second of both and their ratio (goal >= 1: a picture
# costs no process start). Before it measures, it checks that every time
# gives a picture of its own (no cache answering them all alike).
#
# Below that table a second one gives, for each kind, the median over the
# rounds of the CPU time per request, split into user and system time, of
# the module and of its static copy, and the median of the rounds' ratios
# (each round's static copy over the module's answer of the same round)
# with the least and the greatest. On a shared virtual machine the CPU time
# of the very same answers moves by up to 1.6x from round to round and from
# one start of httpd to the next, in user and system time alike and in the
# static copy's too (the core's own speed, measured apart, stays within
# 3 %): a round and its static copy a second apart share most of such a
# slow spell, so the median of the paired ratios moves far less than the
# mean CPU time does. For figures to compare between runs give many short
# rounds (BENCH_ROUNDS=10 BENCH_SECONDS=1) and take that median ratio.
#
# Each kind's latency follows: wrk's p50 and p99 and their ratio, the
# module's beside its static copy's. With BENCH_COPY=1 the static copy is
# also sent by httpd without sendfile (read and written through user space,
# as the module writes the bytes it builds): the floor for an answer whose
# bytes the CPU copies.
#
# With BENCH_FIFO=1 a second latency report follows, "run to completion":
# the same measurements with every thread of the server under SCHED_FIFO
# (chrt -f 1; needs root or CAP_SYS_NICE). While it runs, other tasks
# bound to the server's core get 5 % of it: give the server a core of its
# own (BENCH_SERVER_CPU), never one that others time. It tells something
# when the connections keep the server's core busy (BENCH_CONNECTIONS=16):
# under the default scheduler the 16 or so worker threads with an answer
# to send then share the core in slices, and which of them runs next
# decides the tail: even the static copy's p99/p50 is 6-8 there. Under
# SCHED_FIFO a worker runs until it waits (for the socket or the next
# request), so answers go out about one after another, as from a
# single-threaded event loop, and the static copy's p99/p50 comes to 2-3.6.
# What is left of its tail is the kernel keeping 5 % of each second for
# other tasks (sched_rt_runtime_us: a stall of up to 50 ms once a second
# while the core is saturated) and the time the machine's host takes the
# core away (steal): the report ends with the steal on both cores and the
# load average, to tell a quiet run from a noisy one. With a core not
# saturated (4 connections) both reports show the machine's noise alone.
#
# Each kind's latency line also gives that of a static answer of the
# module's CPU cost ("same CPU"): the static copy again, from a bench-only
# httpd module (bench/busy_static_module.cpp, loaded in this benchmark's
# configuration only) that first spends the CPU time per request by which
# the module's answer exceeded the static copy's so far in the run, then
# lets httpd send the file. Where the module's tail is longer than the
# static copy's but not than this one's, what is left is how httpd and the
# kernel share one core among workers that each need that much CPU per
# answer, not a stall of the module's own. BENCH_SAME_CPU=0 leaves it out.
#
# With BENCH_FIRST_BYTE=1 each latency report also gives, for the module
# and the static copy, the p50 and p99 of the time to an answer's first
# byte and to its last, from bench/first_byte_client (the same connections
# kept busy, timed from when each request is written): how much of an
# answer's time passes before it starts.
#
# With BENCH_LOAD=1 a load phase follows: 64 connections on a TS segment
# and on a media playlist, and for each the child's resident memory after
# warming up and at the end, and the madvise/munmap/mmap calls per request
# (strace) -- a child that keeps its memory makes none.
#
# With BENCH_CALLGRIND=1 the benchmark counts instructions instead of
# timing: once every kind's URL and static copy are found, httpd is started
# again as one process (-X) under valgrind's callgrind, and for each kind
# the answer and then its static copy are asked 3 times to warm up, the
# counters zeroed, then asked BENCH_CALLGRIND_ANSWERS (20) times over one
# kept-alive connection and dumped (callgrind_control -z, -d). It prints
# the user-space instructions per answer of the whole process, httpd's
# included, beside the static copy's, which unlike CPU time do not move
# with the machine's load; the dumps stay in BENCH_DIR/callgrind for
# callgrind_annotate.
#
# Only the loopback is used. Knobs (environment): BENCH_KINDS (the six
# first kinds above and progressive-video, in that order), BENCH_LIVE_HOURS (24), BENCH_LOAD (0),
# BENCH_LOAD_SECONDS (10), BENCH_COPY (0), BENCH_FIFO (0), BENCH_FIRST_BYTE (0), BENCH_SAME_CPU (1), BENCH_SECONDS (5, per measurement), BENCH_ROUNDS
# (2; module and static alternate), BENCH_THUMBNAILS (30), BENCH_CONNECTIONS (4), BENCH_SERVER_CPU (0),
# BENCH_CLIENT_CPU (1), BENCH_CALLGRIND (0), BENCH_CALLGRIND_ANSWERS (20), BENCH_MODULE (a built mod_quillon.so to measure
# instead of building one), BENCH_DIR (folder for the media, configuration
# and logs; /var/tmp/quillon-bench-<user>), QUILLON_BUILD_DIR (build, shared
# with scripts/test), QUILLON_JOBS (2).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

kinds=${BENCH_KINDS:-master media ts ismc ismv progressive progressive-video}
kinds=" $kinds "
kinds=${kinds// live / live-ismv live-ismv:long live-ts live-ts:long live-dash live-dash:long live-ismc live-ismc:long live-media live-media:long live-mpd live-mpd:long }
ingest=0
if [[ " $kinds " == *" ingest "* ]]; then
  ingest=1
  kinds=$(tr ' ' '\n' <<<"$kinds" | grep -vx ingest | tr '\n' ' ' || true)
fi
thumbnail=0
if [[ " $kinds " == *" thumbnail "* ]]; then
  thumbnail=1
  kinds=$(tr ' ' '\n' <<<"$kinds" | grep -vx thumbnail | tr '\n' ' ' || true)
fi
thumbnails=${BENCH_THUMBNAILS:-30}
load=${BENCH_LOAD:-0}
copy_floor=${BENCH_COPY:-0}
run_to_completion=${BENCH_FIFO:-0}
first_byte=${BENCH_FIRST_BYTE:-0}
same_cpu=${BENCH_SAME_CPU:-1}
load_seconds=${BENCH_LOAD_SECONDS:-10}
seconds=${BENCH_SECONDS:-5}
rounds=${BENCH_ROUNDS:-2}
connections=${BENCH_CONNECTIONS:-4}
server_cpu=${BENCH_SERVER_CPU:-0}
client_cpu=${BENCH_CLIENT_CPU:-1}
work=${BENCH_DIR:-/var/tmp/quillon-bench-$(id -un)}
build=${QUILLON_BUILD_DIR:-$top/build}
jobs=${QUILLON_JOBS:-2}
module=${BENCH_MODULE:-}
callgrind=${BENCH_CALLGRIND:-0}
callgrind_answers=${BENCH_CALLGRIND_ANSWERS:-20}
live_hours=${BENCH_LIVE_HOURS:-24}

die() { echo "http_answer_bench: $*" >&2; exit 1; }
step() { printf '== %s\n' "$*" >&2; }

for tool in ffmpeg wrk taskset curl python3 /usr/sbin/apache2; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is missing (scripts/setup installs it)"
done

if [ -z "$module" ]; then
  step "building mod_quillon (Release) in $build"
  "$top/scripts/configure" "$build" >/dev/null
  cmake --build "$build" --parallel "$jobs" --target mod_quillon >/dev/null
  module="$build/mod_quillon/mod_quillon.so"
fi
[ -s "$module" ] || die "no module at $module"
live_kinds=$(tr ' ' '\n' <<<"$kinds" | grep '^live-' || true)
vod_long=$(tr ' ' '\n' <<<"$kinds" | grep -v '^live-' | grep ':long' || true)
generator=$build/bench/pubpoint_generator
first_byte_client=$build/bench/first_byte_client
busy_module=${BENCH_BUSY_MODULE:-$build/bench/quillon_bench_busy.so}
if [ "$same_cpu" = 1 ] && [ -z "${BENCH_BUSY_MODULE:-}" ]; then
  step "building the same-CPU static handler in $build"
  [ -f "$build/build.ninja" ] || "$top/scripts/configure" "$build" >/dev/null
  cmake --build "$build" --parallel "$jobs" --target quillon_bench_busy >/dev/null
fi
if [ "$first_byte" = 1 ]; then
  step "building the first-byte client in $build"
  [ -f "$build/build.ninja" ] || "$top/scripts/configure" "$build" >/dev/null
  cmake --build "$build" --parallel "$jobs" --target first_byte_client >/dev/null
fi
if [ -n "$live_kinds" ]; then
  step "building the publishing-point generator in $build"
  [ -f "$build/build.ninja" ] || "$top/scripts/configure" "$build" >/dev/null
  cmake --build "$build" --parallel "$jobs" --target pubpoint_generator >/dev/null
fi

media="$work/media"
mkdir -p "$media/static" "$work/logs" "$work/run" "$work/modules"
if [ ! -s "$media/movie.mp4" ]; then
  step "making a 60 s 720p H.264 + AAC file with ffmpeg (once)"
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=1280x720:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 \
    -c:v libx264 -preset veryfast -threads "$jobs" -g 100 -keyint_min 100 \
    -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 128k "$media/movie.tmp.mp4"
  mv "$media/movie.tmp.mp4" "$media/movie.mp4"
fi
if [[ -n "$vod_long" || " $kinds " == *" id3 "* ]] && [ ! -s "$media/long.mp4" ]; then
  step "making a 2-hour presentation: the file 120 times over (once)"
  for _ in $(seq 1 120); do echo "file 'movie.mp4'"; done >"$media/long.txt"
  ffmpeg -nostdin -hide_banner -loglevel error -y -f concat -safe 0 \
    -i "$media/long.txt" -c copy "$media/long.tmp.mp4"
  mv "$media/long.tmp.mp4" "$media/long.mp4"
fi
# The benchmark's own AES-128 key; the key URL is only announced, never
# fetched.
bench_key_group='<meta name="hls_playout" content="aes"/><paramGroup id="hls">
<meta name="key_id" content="B0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"/>
<meta name="content_key" content="C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF"/>
<meta name="license_server_url" content="http://127.0.0.1/bench.key"/></paramGroup>'
# The benchmark's own Common Encryption key for MPEG-DASH, under a DRM
# system that MPEG-DASH signals (one without PSSH data).
bench_cenc_group='<paramGroup id="widevine">
<meta name="key_id" content="D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF"/>
<meta name="content_key" content="E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEF"/></paramGroup>'
for name in movie long; do
  for variant in clear aes cenc; do
    file=$name.ism head=""
    if [ "$variant" = aes ]; then file=$name-aes.ism head="<head>$bench_key_group</head>"; fi
    if [ "$variant" = cenc ]; then file=$name-cenc.ism head="<head>$bench_cenc_group</head>"; fi
    cat >"$media/$file" <<SMIL
<smil>$head<body><switch>
<video src="$name.mp4"><param name="trackID" value="1" valuetype="data"/></video>
<audio src="$name.mp4"><param name="trackID" value="2" valuetype="data"/></audio>
</switch></body></smil>
SMIL
  done
done
# The thumbnail kind names the video track by name and bit rate.
cat >"$media/thumb.ism" <<SMIL
<smil><body><switch>
<video src="movie.mp4" systemBitrate="1000000"><param name="trackID" value="1" valuetype="data"/>
<param name="trackName" value="video" valuetype="data"/></video>
</switch></body></smil>
SMIL
if [[ " $kinds " == *" id3 "* ]] && [ ! -s "$media/tags/tags.meta" ]; then
  step "writing a .meta list of 3,600 ID3 tags, one every 2 s (once)"
  mkdir -p "$media/tags"
  python3 - "$media/tags" <<'PY'
import sys
folder = sys.argv[1]
def syncsafe(n):
    return bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])
lines = []
for i in range(3600):
    body = b"\x03" + b"bench\x00" + f"tag {i}".encode()
    frame = b"TXXX" + syncsafe(len(body)) + b"\x00\x00" + body
    with open(f"{folder}/tag_{i}.id3", "wb") as out:
        out.write(b"ID3\x04\x00\x00" + syncsafe(len(frame)) + frame)
    lines.append(f"{2 * i} id3 tag_{i}.id3")
with open(f"{folder}/tags.meta.tmp", "w") as out:
    out.write("\n".join(lines) + "\n")
PY
  mv "$media/tags/tags.meta.tmp" "$media/tags/tags.meta"
fi
cat >"$media/long-id3.ism" <<SMIL
<smil><head><meta name="timed_metadata" content="true"/></head><body><switch>
<video src="long.mp4"><param name="trackID" value="1" valuetype="data"/></video>
<audio src="long.mp4"><param name="trackID" value="2" valuetype="data"/></audio>
<meta src="tags/tags.meta"/>
</switch></body></smil>
SMIL
if [[ " $kinds " == *" hds-input "* ]] && [ ! -s "$media/hds/index.f4m" ]; then
  step "packaging the movie as HDS with ffmpeg (once)"
  rm -rf "$media/hds.tmp"
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$media/movie.mp4" -c copy \
    -f hds -min_frag_duration 4000000 "$media/hds.tmp"
  rm -rf "$media/hds"
  mv "$media/hds.tmp" "$media/hds"
fi
if [[ " $kinds " == *" ts-input "* || " $kinds " == *" mp4-input "* ]] &&
   [ ! -s "$media/ten.ts" ]; then
  step "making a 10-minute presentation as MP4 and as MPEG-TS: the movie 10 times over (once)"
  # The audio is encoded again: copied, each join would move its times
  # back by the encoder's priming, which a transport stream cannot carry.
  for _ in $(seq 1 10); do echo "file 'movie.mp4'"; done >"$media/ten.txt"
  ffmpeg -nostdin -hide_banner -loglevel error -y -f concat -safe 0 \
    -i "$media/ten.txt" -c:v copy -c:a aac -b:a 128k "$media/ten.tmp.mp4"
  mv "$media/ten.tmp.mp4" "$media/ten.mp4"
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$media/ten.mp4" -c copy \
    -f mpegts "$media/ten.tmp.ts"
  mv "$media/ten.tmp.ts" "$media/ten.ts"
fi
for input in ts mp4; do
  cat >"$media/ten-$input.ism" <<SMIL
<smil><body><switch>
<video src="ten.$input"/>
<audio src="ten.$input"/>
</switch></body></smil>
SMIL
done
if [[ " $kinds " == *" srt-input "* || " $kinds " == *" stpp "* ]] &&
   [ ! -s "$media/cues.mp4" ]; then
  step "writing 10 minutes of SRT cues, and their stpp track with ffmpeg (once)"
  python3 - "$media/cues.srt" <<'PY'
import sys
def clock(ms):
    return f"{ms // 3600000:02}:{ms // 60000 % 60:02}:{ms // 1000 % 60:02},{ms % 1000:03}"
with open(sys.argv[1], "w") as out:
    for i in range(300):
        out.write(f"{i + 1}\n{clock(i * 2000 + 200)} --> {clock(i * 2000 + 1800)}\n"
                  f"Cue number {i}, a line of\nsubtitles for the benchmark\n\n")
PY
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$media/cues.srt" -c:s ttml \
    -f mp4 "$media/cues.tmp.mp4"
  mv "$media/cues.tmp.mp4" "$media/cues.mp4"
fi
for input in srt mp4; do
  cat >"$media/cues-$input.ism" <<SMIL
<smil><head><meta name="hls_client_manifest_version" content="4"/></head><body><switch>
<video src="ten.mp4"><param name="trackID" value="1" valuetype="data"/></video>
<textstream src="cues.$input"/>
</switch></body></smil>
SMIL
done
if [ "$ingest" = 1 ] && [ ! -s "$media/ingest.mp4" ]; then
  step "making a 10-minute fragmented MP4 for the ingest: the movie 10 times over (once)"
  for _ in $(seq 1 10); do echo "file 'movie.mp4'"; done >"$media/ingest.txt"
  ffmpeg -nostdin -hide_banner -loglevel error -y -f concat -safe 0 \
    -i "$media/ingest.txt" -c copy -f mp4 \
    -movflags frag_keyframe+empty_moov+default_base_moof "$media/ingest.tmp.mp4"
  mv "$media/ingest.tmp.mp4" "$media/ingest.mp4"
fi
# The publishing points of the ingest kind, written by the server's user.
mkdir -p "$work/live"
if [ "$(id -u)" -eq 0 ]; then chown www-data:www-data "$work/live"; fi
# The live kinds' publishing points: one folder each (a stream's media file
# is named after the stream), made once per length and kept.
if [ -n "$live_kinds" ] && [ ! -s "$media/live.mp4" ]; then
  step "making a 1-minute 360p fragmented MP4 with 2-second fragments (once)"
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=640x360:rate=25 -t 60 \
    -c:v libx264 -preset veryfast -threads "$jobs" -g 50 -keyint_min 50 \
    -sc_threshold 0 -pix_fmt yuv420p -b:v 200k -maxrate 200k -bufsize 400k \
    -movflags frag_keyframe+empty_moov+default_base_moof "$media/live.tmp.mp4"
  mv "$media/live.tmp.mp4" "$media/live.mp4"
fi
make_pubpoint() { # folder seconds
  local folder=$work/live/$1
  [ "$(cat "$folder/made" 2>/dev/null)" = "$2" ] && return
  step "generating a publishing point of $2 s in $folder (once)"
  rm -rf "$folder"
  mkdir -p "$folder"
  "$generator" "$media/live.mp4" "$folder/channel.isml" video "$2" >&2 ||
    die "the generator failed for $folder"
  echo "$2" >"$folder/made"
}
if [ -n "$live_kinds" ]; then
  make_pubpoint live-1m 60
  make_pubpoint "live-${live_hours}h" $((live_hours * 3600))
  if [ "$(id -u)" -eq 0 ]; then chown -R www-data:www-data "$work/live"; fi
fi
install -m 0644 "$module" "$work/modules/mod_quillon.so"
busy_lines=""
if [ "$same_cpu" = 1 ]; then
  [ -s "$busy_module" ] || die "no same-CPU static handler at $busy_module"
  install -m 0644 "$busy_module" "$work/modules/quillon_bench_busy.so"
  busy_lines="LoadModule quillon_bench_busy_module \"$work/modules/quillon_bench_busy.so\"
Alias /busy \"$media/static\"
<Location \"/busy\">
  SetHandler quillon-bench-busy
</Location>"
fi
chmod 0755 "$work" "$media" "$media/static" "$work/modules"
chmod -R a+rX "$media"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
modules=/usr/lib/apache2/modules
conf="$work/httpd.conf"
# The HDS input is fetched from this server; its fetches alone are logged,
# to tell what an answer costs in requests.
hds_lines=""
if [[ " $kinds " == *" hds-input "* ]]; then
  cat >"$media/hds-input.ism" <<SMIL
<smil><body><switch>
<video src="$base/hds/index.f4m"/>
<audio src="$base/hds/index.f4m"/>
</switch></body></smil>
SMIL
  hds_lines="LoadModule setenvif_module $modules/mod_setenvif.so
SetEnvIf Request_URI ^/hds/ hds_fetch
CustomLog \"$work/logs/hds.log\" \"%U\" env=hds_fetch"
fi
user_lines=""
if [ "$(id -u)" -eq 0 ]; then user_lines=$'User www-data\nGroup www-data'; fi
# One child with enough threads for every connection; no access log, so
# both kinds of answer pay the same fixed costs. The module's locations
# are those the packaged configuration describes.
cat >"$conf" <<CONF
ServerRoot "$work"
Listen 127.0.0.1:$port
ServerName 127.0.0.1
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule authz_host_module $modules/mod_authz_host.so
LoadModule mime_module $modules/mod_mime.so
LoadModule alias_module $modules/mod_alias.so
LoadModule quillon_module "$work/modules/mod_quillon.so"
$user_lines
$hds_lines
$busy_lines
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
# The static copies go out as fast as this httpd can send a file; /copy
# sends them read and written through user space.
EnableSendfile On
Alias /copy "$media/static"
<Location "/copy">
  EnableSendfile Off
  EnableMMAP Off
</Location>
DocumentRoot "$media"
<Directory "$media">
  Require all granted
  AllowOverride None
</Directory>
<Location "/vod">
  KvxHandleIsm On
</Location>
Alias /vod "$media"
Alias /live "$work/live"
<Directory "$work/live">
  Require all granted
  AllowOverride None
</Directory>
<Location "/live">
  KvxHandleIsm On
  KvxAllowWrites On
  <LimitExcept GET HEAD OPTIONS>
    Require ip 127.0.0.1 ::1
  </LimitExcept>
</Location>
Alias /progressive "$media"
<Location "/progressive">
  SetHandler quillon.extensions
</Location>
CONF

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

# CPU time (clock ticks) of the server, its parent and its children: user
# and system apart, and their sum.
server_user_sys() {
  local user=0 sys=0 p stat fields
  for p in "$server_pid" $(pgrep -P "$server_pid" || true); do
    stat=$(cat "/proc/$p/stat" 2>/dev/null) || continue
    read -r -a fields <<<"${stat##*) }"
    user=$((user + fields[11])) sys=$((sys + fields[12]))
  done
  echo "$user $sys"
}
server_ticks() {
  local user sys
  read -r user sys < <(server_user_sys)
  echo "$((user + sys))"
}
hz=$(getconf CLK_TCK)

if [ "$ingest" = 1 ]; then
  push="$media/ingest.mp4"
  push_bytes=$(stat -c %s "$push")
  step "ingest: pushing $((push_bytes >> 20)) MiB $rounds times, and appending them to a file"
  # Each timed phase starts with no dirty pages (sync, untimed): neither
  # pays for the write-back of what the other left in the page cache.
  pushed=0 appended=0 push_ticks=0 append_cpu=0 stored_bytes=0 push_sync=0 append_sync=0
  dropped=0
  now() { date +%s.%N; }
  add() { python3 -c "print($1 + $2 - $3)"; } # total end start
  for round in $(seq 1 "$rounds"); do
    rm -rf "${work:?}/live/bench."*
    sync
    before=$(server_ticks)
    out=$(taskset -c "$client_cpu" curl -s -o /dev/null --max-time 600 -w '%{http_code} %{time_total}' \
      -X POST -H 'Transfer-Encoding: chunked' --data-binary @"$push" \
      "$base/live/bench.isml/Streams(bench)")
    push_ticks=$((push_ticks + $(server_ticks) - before))
    start=$(now); sync; push_sync=$(add "$push_sync" "$(now)" "$start")
    [ "${out%% *}" = 200 ] || die "the module answers ${out%% *} for the ingest push (see $work/logs/error.log)"
    pushed=$(python3 -c "print($pushed + ${out#* })")
    [ -s "$work/live/bench.isml.d/bench.ismv" ] || die "the push stored no media file"
    stored_bytes=$(stat -c %s "$work/live/bench.isml.d/bench.ismv")
    rm -f "$work/live/append.bin"
    sync
    start=$(now)
    cpu=$( { /usr/bin/time -f '%U %S' taskset -c "$server_cpu" dd if="$push" \
      of="$work/live/append.bin" bs=8192 oflag=append conv=notrunc status=none; } 2>&1)
    appended=$(add "$appended" "$(now)" "$start")
    append_cpu=$(python3 -c "print($append_cpu + ${cpu% *} + ${cpu#* })")
    start=$(now); sync; append_sync=$(add "$append_sync" "$(now)" "$start")
    # The same body to a path that does not exist: httpd reads it whole and
    # drops it (404), what any push over this connection costs at least.
    out=$(taskset -c "$client_cpu" curl -s -o /dev/null --max-time 600 -w '%{http_code} %{time_total}' \
      -X POST -H 'Transfer-Encoding: chunked' --data-binary @"$push" "$base/ingest-dropped-body")
    [ "${out%% *}" = 404 ] || die "httpd answers ${out%% *} for the dropped body"
    dropped=$(python3 -c "print($dropped + ${out#* })")
  done
  python3 - "$push_bytes" "$rounds" "$pushed" "$appended" "$push_ticks" "$hz" \
    "$append_cpu" "$stored_bytes" "$push_sync" "$append_sync" "$dropped" <<'PY'
import sys
size, rounds = int(sys.argv[1]), int(sys.argv[2])
pushed, appended = float(sys.argv[3]), float(sys.argv[4])
push_cpu, append_cpu = int(sys.argv[5]) / int(sys.argv[6]), float(sys.argv[7])
stored_bytes = int(sys.argv[8])
push_sync, append_sync = float(sys.argv[9]), float(sys.argv[10])
dropped = float(sys.argv[11])
mb = size * rounds / 1e6
stored, plain = mb / pushed, mb / appended
print(f"ingest: {stored:.1f} MB/s stored through the module, {plain:.1f} MB/s appended"
      f" to a file; ratio {stored / plain:.2f} (goal >= 0.5)")
print(f"ingest: httpd reading the same body and dropping it: {mb / dropped:.1f} MB/s"
      f" (the module stores at {stored / (mb / dropped):.2f} of that)")
on_disk, plain_on_disk = mb / (pushed + push_sync), mb / (appended + append_sync)
print(f"ingest: until on disk (each followed by a sync): {on_disk:.1f} MB/s stored,"
      f" {plain_on_disk:.1f} MB/s appended; ratio {on_disk / plain_on_disk:.2f}")
gb = mb / 1e3
print(f"ingest: server CPU {push_cpu / gb:.2f} s per GB pushed, the append's"
      f" {append_cpu / gb:.2f} s per GB; media file {stored_bytes / size:.3f} x the bytes pushed")
PY
  rm -rf "${work:?}/live/bench."* "${work:?}/live/append.bin"
  [ -n "${kinds// /}" ] || exit 0
fi

if [ "$thumbnail" = 1 ]; then
  # Distinct times over the minute, 1.96 s apart: each lands elsewhere in
  # its group of pictures.
  times=$(python3 -c "print(' '.join('%.2f' % (0.52 + 1.96 * k) for k in range($thumbnails)))")
  count=$(wc -w <<<"$times")
  step "thumbnail: $count pictures at distinct times, through the module and with ffmpeg"
  rm -rf "$work/thumbs"
  mkdir -p "$work/thumbs"
  lua="$work/thumbs/walk.lua"
  {
    echo "local paths = {"
    for t in $times; do echo "  \"/vod/thumb.ism/thumb-video=1000000-${t}s.jpg\","; done
    echo "}"
    echo "local n = 0"
    echo "request = function()"
    echo "  n = n % #paths + 1"
    echo "  return wrk.format(\"GET\", paths[n])"
    echo "end"
  } >"$lua"
  # Every time its own picture, each a JPEG: a cache that answered them
  # all alike would make the figure meaningless.
  for t in $times; do
    answer=$(curl -s -o "$work/thumbs/module-$t.jpg" --max-time 60 -w '%{http_code} %{content_type}' \
      "$base/vod/thumb.ism/thumb-video=1000000-${t}s.jpg") || true
    [ "$answer" = "200 image/jpeg" ] || die "the module answers '$answer' for the picture at ${t}s"
  done
  distinct=$(sha256sum "$work"/thumbs/module-*.jpg | awk '{ print $1 }' | sort -u | wc -l)
  [ "$distinct" = "$count" ] || die "only $distinct distinct pictures for $count times"
  taskset -c "$client_cpu" wrk -t1 -c"$connections" -d1s -s "$lua" "$base" >/dev/null
  module_count=0 module_ticks=0 ffmpeg_seconds=0 ffmpeg_count=0
  for round in $(seq 1 "$rounds"); do
    step "thumbnail round $round of $rounds: wrk ${seconds}s, then ffmpeg over the $count times"
    before=$(server_ticks)
    out=$(taskset -c "$client_cpu" wrk -t1 -c"$connections" -d"${seconds}s" -s "$lua" "$base")
    module_ticks=$((module_ticks + $(server_ticks) - before))
    grep -q 'Non-2xx' <<<"$out" && die "wrk saw failed thumbnail answers:
$out"
    module_count=$((module_count + $(awk '/requests in/ { print $1 }' <<<"$out")))
    start=$(date +%s.%N)
    for t in $times; do
      taskset -c "$server_cpu" ffmpeg -nostdin -hide_banner -loglevel error -y -ss "$t" \
        -i "$media/movie.mp4" -frames:v 1 "$work/thumbs/ffmpeg-$t.jpg" ||
        die "ffmpeg made no picture at ${t}s"
    done
    ffmpeg_seconds=$(python3 -c "print($ffmpeg_seconds + $(date +%s.%N) - $start)")
    ffmpeg_count=$((ffmpeg_count + count))
  done
  python3 - "$module_count" "$((seconds * rounds))" "$module_ticks" "$hz" "$ffmpeg_count" \
    "$ffmpeg_seconds" "$(nproc)" <<'PY'
import sys
module_count, module_seconds = int(sys.argv[1]), int(sys.argv[2])
ticks, hz = int(sys.argv[3]), int(sys.argv[4])
ffmpeg_count, ffmpeg_seconds = int(sys.argv[5]), float(sys.argv[6])
module_rate, ffmpeg_rate = module_count / module_seconds, ffmpeg_count / ffmpeg_seconds
print(f"thumbnail: {module_rate:.1f} pictures/s through the module (one httpd child, one core,"
      f" CPU {ticks * 1000 / hz / max(module_count, 1):.1f} ms each), {ffmpeg_rate:.1f}/s with"
      f" ffmpeg -ss T -i movie -frames:v 1 on that core; ratio {module_rate / ffmpeg_rate:.2f}"
      f" (goal >= 1); {sys.argv[7]} cores")
PY
  [ -n "${kinds// /}" ] || exit 0
fi

# The URL of each kind: the playlists and the manifest name the segment and
# fragment that the benchmark asks for (4 s long: the second of the
# 1-minute presentation, the middle one of the 2-hour one).
url_of() { # kind[:long]
  local kind=${1%%:*} name=movie nth=2
  if [ "$kind" != "$1" ]; then name=long; nth=900; fi
  local presentation="$base/vod/$name.ism"
  case $kind in
    master) echo "$presentation/$name.m3u8" ;;
    media) echo "$presentation/$(curl -sf "$presentation/$name.m3u8" | grep -v '^#' | grep . | head -1)" ;;
    ts) echo "$presentation/$(curl -sf "$(url_of "${1/ts/media}")" | grep -v '^#' | grep . | sed -n "${nth}p")" ;;
    hds-input)
      presentation="$base/vod/hds-input.ism"
      local playlist
      playlist="$presentation/$(curl -sf "$presentation/hds-input.m3u8" | grep -v '^#' | grep . | head -1)"
      echo "$presentation/$(curl -sf "$playlist" | grep -v '^#' | grep . | sed -n "${nth}p")" ;;
    aes)
      presentation="$base/vod/$name-aes.ism"
      local playlist
      playlist="$presentation/$(curl -sf "$presentation/$name-aes.m3u8" | grep -v '^#' | grep . | head -1)"
      echo "$presentation/$(curl -sf "$playlist" | grep -v '^#' | grep . | sed -n "${nth}p")" ;;
    ismc) echo "$presentation/Manifest" ;;
    hls-fmp4)
      # The nth segment of the fMP4 HLS media playlist of the video variant.
      local playlist
      playlist="$presentation/$(curl -sf "$presentation/$name.m3u8?hls_trov=true" | grep -v '^#' | grep . | grep video | head -1)"
      echo "$presentation/$(curl -sf "$playlist" | grep -v '^#' | grep . | sed -n "${nth}p")" ;;
    f4f)
      # The track specs of the first media playlist of the master playlist
      # name the same tracks in an HDS fragment name.
      local stem
      stem=$(curl -sf "$presentation/$name.m3u8" | grep -v '^#' | grep . | head -1)
      echo "$presentation/${stem%.m3u8}-Seg1-Frag$nth" ;;
    ismv) curl -sf "$presentation/Manifest" | python3 -c '
import sys, xml.etree.ElementTree as et
root = et.fromstring(sys.stdin.read())
video = next(s for s in root.iter("StreamIndex") if s.get("Type") == "video")
level = video.find("QualityLevel").get("Bitrate")
times, t = [], 0
for c in video.iter("c"):
    t = int(c.get("t", t))
    for _ in range(int(c.get("r", 1))):
        times.append(t)
        t += int(c.get("d"))
t = times[int(sys.argv[2]) - 1]
url = video.get("Url").replace("{bitrate}", level).replace("{Bitrate}", level)
print(sys.argv[1] + "/" + url.replace("{start time}", str(t)).replace("{start_time}", str(t)))
' "$presentation" "$nth" ;;
    progressive) echo "$base/progressive/$name.mp4" ;;
    progressive-video) echo "$base/progressive/$name.mp4?filter=type%3D%3D%22video%22" ;;
    mpd) echo "$presentation/$name.mpd?mpd_segment_template=time" ;;
    dash|dash-cenc)
      if [ "$kind" = dash-cenc ]; then presentation="$base/vod/$name-cenc.ism" name=$name-cenc; fi
      # The nth video segment of the SegmentTimeline (2 s each: the middle
      # one of the 2-hour presentation).
      if [ "$nth" != 2 ]; then nth=1800; fi
      curl -sf "$presentation/$name.mpd" | python3 -c '
import sys, xml.etree.ElementTree as et
ns = {"d": "urn:mpeg:dash:schema:mpd:2011"}
root = et.fromstring(sys.stdin.read())
period = root.find("d:Period", ns)
video = next(a for a in period.findall("d:AdaptationSet", ns) if a.get("contentType") == "video")
template = video.find("d:SegmentTemplate", ns)
times, t = [], 0
for s in template.find("d:SegmentTimeline", ns).findall("d:S", ns):
    t = int(s.get("t", t))
    for _ in range(int(s.get("r", 0)) + 1):
        times.append(t)
        t += int(s.get("d"))
n = int(sys.argv[2])
url = template.get("media").replace("$RepresentationID$", video.find("d:Representation", ns).get("id"))
url = url.replace("$Time$", str(times[n - 1])).replace("$Number$", str(n))
print(sys.argv[1] + "/" + period.findtext("d:BaseURL", "", ns) + url)
' "$presentation" "$nth" ;;
    live-ismv|live-ts|live-dash|live-ismc|live-media|live-mpd)
      presentation="$base/live/live-1m/channel.isml" nth=30
      if [ "$kind" != "$1" ]; then
        presentation="$base/live/live-${live_hours}h/channel.isml" nth=$((live_hours * 1800 + 30))
      fi
      live_url "$kind" "$presentation" "$nth" ;;
    ts-input|mp4-input)
      # The middle 4-second segment of the 10-minute presentation.
      presentation="$base/vod/ten-${kind%-input}.ism"
      local playlist
      playlist="$presentation/$(curl -sf "$presentation/ten-${kind%-input}.m3u8" | grep -v '^#' | grep . | head -1)"
      echo "$presentation/$(curl -sf "$playlist" | grep -v '^#' | grep . | sed -n 75p)" ;;
    srt-input|stpp)
      # The middle WebVTT segment of the subtitle rendition.
      local input=srt
      if [ "$kind" = stpp ]; then input=mp4; fi
      presentation="$base/vod/cues-$input.ism"
      local playlist
      playlist="$presentation/$(curl -sf "$presentation/cues-$input.m3u8" | sed -n 's/.*TYPE=SUBTITLES.*URI="\([^"]*\)".*/\1/p' | head -1)"
      local segments
      segments=$(curl -sf "$playlist" | grep -v '^#' | grep .)
      echo "$presentation/$(sed -n "$(( ($(wc -l <<<"$segments") + 1) / 2 ))p" <<<"$segments")" ;;
    id3) echo "$base/vod/long-id3.ism/$(curl -sf "$base/vod/long-id3.ism/long-id3.m3u8" | grep -v '^#' | grep . | head -1)" ;;
    *) die "no such kind: $1" ;;
  esac
}

# The URL of a live kind: the fragment or segment that starts at `seconds`
# into the publishing point (30 s into the 1-minute one, 30 s into a copy
# of that minute at the middle of the long one: the same bytes but for
# their times). Its Smooth fragment time is that of the
# manifest's timescale; its HLS segment number is that of the fixed grid
# of the playlist's segments (the playlist itself lists only the DVR
# window's, at the end).
live_url() { # kind presentation seconds
  local kind=$1 presentation=$2 seconds=$3
  case $kind in
    live-ismc) echo "$presentation/Manifest" ;;
    live-mpd) echo "$presentation/channel.mpd" ;;
    live-dash) curl -sf "$presentation/channel.mpd" | python3 -c '
import sys, xml.etree.ElementTree as et
ns = {"d": "urn:mpeg:dash:schema:mpd:2011"}
root = et.fromstring(sys.stdin.read())
period = root.findall("d:Period", ns)[-1]
video = next(a for a in period.findall("d:AdaptationSet", ns) if a.get("contentType") == "video")
template = video.find("d:SegmentTemplate", ns)
scale = int(template.get("timescale", "1"))
url = template.get("media").replace("$RepresentationID$", video.find("d:Representation", ns).get("id"))
print(sys.argv[1] + "/" + period.findtext("d:BaseURL", "", ns) + url.replace("$Time$", str(int(sys.argv[2]) * scale)))
' "$presentation" "$seconds" ;;
    live-media) echo "$presentation/$(curl -sf "$presentation/channel.m3u8" | grep -v '^#' | grep . | head -1)" ;;
    live-ismv) curl -sf "$presentation/Manifest" | python3 -c '
import sys, xml.etree.ElementTree as et
root = et.fromstring(sys.stdin.read())
video = next(s for s in root.iter("StreamIndex") if s.get("Type") == "video")
level = video.find("QualityLevel").get("Bitrate")
scale = int(video.get("TimeScale", root.get("TimeScale", "10000000")))
t = int(sys.argv[2]) * scale
url = video.get("Url").replace("{bitrate}", level).replace("{Bitrate}", level)
print(sys.argv[1] + "/" + url.replace("{start time}", str(t)).replace("{start_time}", str(t)))
' "$presentation" "$seconds" ;;
    live-ts)
      local playlist
      playlist="$presentation/$(curl -sf "$presentation/channel.m3u8" | grep -v '^#' | grep . | head -1)"
      curl -sf "$playlist" | python3 -c '
import re, sys
lines = sys.stdin.read().splitlines()
length = next(float(l.split(":")[1].split(",")[0]) for l in lines if l.startswith("#EXTINF:"))
name = next(l for l in lines if l and not l.startswith("#"))
number = round(int(sys.argv[2]) / length)
print(sys.argv[1] + "/" + re.sub(r"-[0-9]+(\.[a-z0-9]+)$", "-%d\\1" % number, name))
' "$presentation" "$seconds" ;;
  esac
}

# A kind with ":afresh" is asked through a wrk script that adds
# afresh=<number> to its query, a new number for every request: an option
# no output reads, so the answer is the kind's own, byte for byte and tag
# for tag (checked here), but it lies under a key of its own, and no request
# finds a segment kept by another. Each is made as a first request makes it,
# from the kept presentation, and kept in turn: the bounded cache of kept
# segments then drops the oldest.
declare -A afresh_script=()
afresh_next=0
write_afresh_script() { # kind url
  local target=$2 separator='?'
  [[ "$target" == *'?'* ]] && separator='&'
  afresh_script[$1]="$work/afresh-${1//:/-}.lua"
  cat >"${afresh_script[$1]}" <<LUA
local n = 0
init = function(args) n = tonumber(args[1]) end
request = function()
  n = n + 1
  return wrk.format("GET", "/${target#"$base"/}${separator}afresh=" .. n)
end
LUA
}
# The answer's ETag header and the SHA-256 of its body, for comparing them.
answer_digest() { # url
  local file
  file=$(mktemp)
  curl -s -D - -o "$file" --max-time 60 "$1" | tr -d '\r' | awk 'tolower($1) == "etag:" { print $2 }'
  sha256sum "$file" | cut -d' ' -f1
  rm -f "$file"
}

# Instructions per answer: httpd restarted as one process (-X) under
# callgrind, each kind's answer and its static copy asked 3 times to warm
# up, the counters zeroed, then asked BENCH_CALLGRIND_ANSWERS (20) times
# over one kept-alive connection and dumped. The totals are every user-space
# instruction of the process (httpd's own included) over those answers;
# unlike CPU time they do not move with the machine's load. An afresh kind
# asks with a new afresh=<n> each time, as wrk does.
callgrind_ir() { # url first-afresh-number|"" count
  local target=$1 from=$2 count=$3 separator='?' i
  [[ "$target" == *'?'* ]] && separator='&'
  local -a args=()
  for i in $(seq 1 "$count"); do
    if [ -n "$from" ]; then
      args+=(-o /dev/null "$target${separator}afresh=$((from + i))")
    else
      args+=(-o /dev/null "$target")
    fi
  done
  curl -sf --max-time 600 "${args[@]}" || die "an answer failed under callgrind: $target"
}
callgrind_dump() { # label: dumps and prints the newest dump's total
  "${as_user[@]}" callgrind_control -d "$1" "$vg_pid" >/dev/null 2>&1 || die "callgrind_control could not dump"
  local newest
  newest=$(ls -t "$work"/callgrind/callgrind.out.* | head -1)
  awk '$1 == "totals:" || $1 == "summary:" { print $2; exit }' "$newest"
}
count_instructions() {
  command -v valgrind >/dev/null 2>&1 || die "valgrind is missing (scripts/setup installs it)"
  stop_server
  rm -f "$work/run/httpd.pid" "$work"/callgrind/callgrind.out.*
  # As root, valgrind (and callgrind_control, which reaches it) runs as the
  # server's user from the start: httpd changing its user would leave
  # callgrind_control no way to reach it.
  local cg_conf=$work/callgrind.conf
  as_user=()
  mkdir -p "$work/callgrind"
  rm -f "$work/callgrind/httpd.pid"
  sed -e '/^User /d' -e '/^Group /d' -e "s|^PidFile .*|PidFile \"$work/callgrind/httpd.pid\"|" \
    -e "s|^DefaultRuntimeDir .*|DefaultRuntimeDir \"$work/callgrind\"|" \
    -e "s|^ErrorLog .*|ErrorLog \"$work/callgrind/error.log\"|" "$conf" >"$cg_conf"
  if [ "$(id -u)" -eq 0 ]; then
    chown www-data:www-data "$work/callgrind"
    as_user=(setpriv --reuid www-data --regid www-data --init-groups)
  fi
  step "restarting httpd as one process under callgrind on core $server_cpu"
  taskset -c "$server_cpu" "${as_user[@]}" valgrind --tool=callgrind --dump-instr=no \
    --callgrind-out-file="$work/callgrind/callgrind.out.%p" \
    /usr/sbin/apache2 -f "$cg_conf" -X >"$work/logs/callgrind.log" 2>&1 &
  vg_pid=$!
  for _ in $(seq 1 300); do
    curl -s -o /dev/null --max-time 2 "$base/" && break
    sleep 0.2
  done
  curl -s -o /dev/null --max-time 2 "$base/" || die "httpd did not start under callgrind (see $work/logs/callgrind.log)"
  local kind n=$callgrind_answers afresh module static
  printf '%-22s%14s%14s%8s\n' "instructions/answer" module static ratio
  for kind in $kinds; do
    afresh=""
    if [ "$kind" != "${kind%:afresh}" ]; then afresh=$((++afresh_next * 100000000)); fi
    callgrind_ir "${url[$kind]}" "$afresh" 3
    "${as_user[@]}" callgrind_control -z "$vg_pid" >/dev/null 2>&1
    callgrind_ir "${url[$kind]}" "${afresh:+$((afresh + 3))}" "$n"
    module=$(callgrind_dump "$kind")
    callgrind_ir "$base/static/${kind//:/-}.bin" "" 3
    "${as_user[@]}" callgrind_control -z "$vg_pid" >/dev/null 2>&1
    callgrind_ir "$base/static/${kind//:/-}.bin" "" "$n"
    static=$(callgrind_dump "static $kind")
    printf '%-22s%14d%14d%8.2f\n' "$kind" $((module / n)) $((static / n)) \
      "$(python3 -c "print($module / max($static, 1))")"
  done
  kill -TERM "$vg_pid" 2>/dev/null || true
  wait "$vg_pid" 2>/dev/null || true
}

declare -A url=() bytes=()
for kind in $kinds; do
  url[$kind]=$(url_of "${kind%:afresh}") || die "no URL for $kind"
  # The static copy holds the very bytes of the module's answer.
  copy="$media/static/${kind//:/-}.bin"
  answer=$(curl -s -o "$copy" --max-time 60 -w '%{http_code}' "${url[$kind]}") || true
  [ "$answer" = 200 ] || die "the module answers '$answer' for ${url[$kind]}"
  if [ "$kind" != "${kind%:afresh}" ]; then
    write_afresh_script "$kind" "${url[$kind]}"
    separator='?'
    [[ "${url[$kind]}" == *'?'* ]] && separator='&'
    [ "$(answer_digest "${url[$kind]}${separator}afresh=0")" = "$(answer_digest "${url[$kind]}")" ] ||
      die "$kind: the answer with afresh=0 is not the very answer of ${url[$kind]}"
  fi
  step "$kind: ${url[$kind]}"
  chmod a+r "$copy"
  bytes[$kind]=$(stat -c %s "$copy")
done

# The long publishing point's fragment and segment are the short one's
# bytes with other times: answers of another size mean that the generator
# or the read side lost or added samples.
for kind in live-ismv live-ts; do
  if [ -n "${bytes[$kind]:-}" ] && [ -n "${bytes[$kind:long]:-}" ] &&
     [ "${bytes[$kind]}" != "${bytes[$kind:long]}" ]; then
    die "$kind: ${bytes[$kind]} bytes from 1 minute but ${bytes[$kind:long]} from $live_hours hours"
  fi
done

if [ "$callgrind" = 1 ]; then
  count_instructions
  exit 0
fi

fetches=""
if [ -n "${url[hds-input]:-}" ]; then
  : >"$work/logs/hds.log"
  curl -s -o /dev/null "${url[hds-input]}"
  sleep 0.2
  fetches=$(sort "$work/logs/hds.log" | uniq -c | awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }')
  fetches="hds-input: each answer fetches $(wc -l <"$work/logs/hds.log") resources: $fetches"
fi

# Steal and all time of a core so far, in ticks: how much of the measured
# time the machine's host gave to others.
core_ticks() { # cpu
  awk -v cpu="cpu$1" '$1 == cpu { t = 0; for (i = 2; i <= 9; i++) t += $i; print $9, t }' /proc/stat
}
declare -A requests=() ticks=() latency=() first=() split=()
server_steal=0 server_all=0 client_steal=0 client_all=0
# wrk's arguments for one measurement of `kind` at `url`: through its
# script, from a number no request has used yet, for an afresh kind.
wrk_target() { # kind url
  if [ -n "$1" ] && [ -n "${afresh_script[$1]:-}" ]; then
    afresh_next=$((afresh_next + 100000000))
    printf '%s\n' -s "${afresh_script[$1]}" "$2" -- "$afresh_next"
  else
    printf '%s\n' "$2"
  fi
}
measure() { # key url [kind]
  local key=$1 target=$2 before after out count s0 a0 c0 d0 s1 a1 c1 d1 u0 y0 u1 y1
  local -a args
  mapfile -t args < <(wrk_target "${3:-}" "$target")
  read -r s0 a0 < <(core_ticks "$server_cpu")
  read -r c0 d0 < <(core_ticks "$client_cpu")
  read -r u0 y0 < <(server_user_sys)
  out=$(taskset -c "$client_cpu" wrk -t1 -c"$connections" -d"${seconds}s" --latency "${args[@]}")
  read -r u1 y1 < <(server_user_sys)
  before=$((u0 + y0)) after=$((u1 + y1))
  read -r s1 a1 < <(core_ticks "$server_cpu")
  read -r c1 d1 < <(core_ticks "$client_cpu")
  server_steal=$((server_steal + s1 - s0)) server_all=$((server_all + a1 - a0))
  client_steal=$((client_steal + c1 - c0)) client_all=$((client_all + d1 - d0))
  count=$(awk '/requests in/ { print $1 }' <<<"$out")
  grep -q 'Non-2xx' <<<"$out" && die "wrk saw failed answers for $target:
$out"
  requests[$key]=$(( ${requests[$key]:-0} + count ))
  # Each round's requests and user and system ticks, for the medians.
  split[$key]+=" $count $((u1 - u0)) $((y1 - y0))"
  ticks[$key]=$(( ${ticks[$key]:-0} + after - before ))
  # wrk's 50th and 99th percentiles of this round, in ms.
  latency[$key]+=$(awk '$1 == "50%" || $1 == "99%" {
      v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
      printf " %g", v * (u == "us" ? 0.001 : u == "s" ? 1000 : u == "m" ? 60000 : 1) }' <<<"$out")
}

# The times to the first and to the last byte (p50, p99) of one round.
measure_first() { # key url
  local out
  out=$(taskset -c "$client_cpu" "$first_byte_client" "$port" "/${2#"$base"/}" "$connections" "$seconds") ||
    die "the first-byte client failed for $2"
  first[$1]+=$(awk '{ printf " %s %s %s %s", $4, $5, $7, $8 }' <<<"$out")
}
# The CPU time per request (us) by which the module's answer of a kind has
# exceeded its static copy's so far in the run.
extra_cpu_us() { # kind
  awk -v tm="${ticks[$1]:-0}" -v nm="${requests[$1]:-0}" -v ts="${ticks[static $1]:-0}" \
      -v ns="${requests[static $1]:-0}" -v hz="$hz" 'BEGIN {
    us = (nm ? tm / nm : 0) - (ns ? ts / ns : 0); us = us * 1e6 / hz
    printf "%d", (us > 0 ? us : 0) }'
}
# One round of a kind: its static copy, the copy without sendfile, the
# module's answer and the static copy of the module's CPU cost; keys start
# with the prefix of the scheduler's report.
measure_kind() { # prefix kind
  local at=$1 kind=$2
  measure "${at}static $kind" "$base/static/${kind//:/-}.bin"
  if [ "$copy_floor" = 1 ]; then measure "${at}copy $kind" "$base/copy/${kind//:/-}.bin"; fi
  measure "$at$kind" "${url[$kind]}" "$kind"
  if [ "$same_cpu" = 1 ]; then
    measure "${at}busy $kind" "$base/busy/${kind//:/-}.bin?cpu_us=$(extra_cpu_us "$kind")"
  fi
  if [ "$first_byte" = 1 ]; then
    measure_first "${at}static $kind" "$base/static/${kind//:/-}.bin"
    measure_first "$at$kind" "${url[$kind]}"
  fi
}

step "warming up"
for kind in $kinds; do
  mapfile -t args < <(wrk_target "$kind" "${url[$kind]}")
  taskset -c "$client_cpu" wrk -t1 -c"$connections" -d1s "${args[@]}" >/dev/null
done
for round in $(seq 1 "$rounds"); do
  step "round $round of $rounds: ${seconds}s each, $connections connections"
  for kind in $kinds; do measure_kind "" "$kind"; done
done

# Run to completion: every thread of the server under SCHED_FIFO for the
# second latency report, then back to the default scheduler.
server_policy() { # chrt policy and priority
  local p
  for p in "$server_pid" $(pgrep -P "$server_pid" || true); do
    chrt -a "$1" -p "$2" "$p" >/dev/null 2>&1 || return 1
  done
}
fifo_note=""
if [ "$run_to_completion" = 1 ]; then
  if server_policy -f 1; then
    for round in $(seq 1 "$rounds"); do
      step "run to completion (SCHED_FIFO), round $round of $rounds"
      for kind in $kinds; do measure_kind "fifo " "$kind"; done
    done
    server_policy -o 0 || die "could not give the server back to the default scheduler"
  else
    server_policy -o 0 || true
    fifo_note="no run-to-completion report: chrt -f needs root or CAP_SYS_NICE"
  fi
fi

if grep -qE 'caught SIG(SEGV|BUS|ABRT)|exit signal|terminate called' "$work/logs/error.log"; then
  die "the server crashed; see $work/logs/error.log"
fi

report="" split_report=""
for kind in $kinds; do
  split_report+="$kind${split[$kind]} |${split[static $kind]}"$'\n'
  report+="$kind ${bytes[$kind]} ${requests[$kind]} ${ticks[$kind]} ${requests[static $kind]} ${ticks[static $kind]}"$'\n'
done
# The latency of each kind: wrk's p50 and p99 (the medians of the rounds')
# beside the static copy's. One child on one core serving many connections
# queues even a static file: the static copy's p99/p50 is the floor.
latency_report="" fifo_report=""
for kind in $kinds; do
  latency_report+="$kind${latency[$kind]} |${latency[static $kind]} |${latency[copy $kind]:-}"
  latency_report+=" |${first[$kind]:-} |${first[static $kind]:-} |${latency[busy $kind]:-}"
  latency_report+=" |${requests[busy $kind]:-0} ${ticks[busy $kind]:-0}"$'\n'
  if [ -n "${latency[fifo $kind]:-}" ]; then
    fifo_report+="$kind${latency[fifo $kind]} |${latency[fifo static $kind]} |${latency[fifo copy $kind]:-}"
    fifo_report+=" |${first[fifo $kind]:-} |${first[fifo static $kind]:-} |${latency[fifo busy $kind]:-}"
    fifo_report+=" |${requests[fifo busy $kind]:-0} ${ticks[fifo busy $kind]:-0}"$'\n'
  fi
done
machine="during the latency measurements: steal $((server_steal * 100 / (server_all > 0 ? server_all : 1)))% of the server's core,"
machine+=" $((client_steal * 100 / (client_all > 0 ? client_all : 1)))% of wrk's; load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
python3 - "$hz" "$(( seconds * rounds ))" <<PY
import sys
hz, seconds = int(sys.argv[1]), int(sys.argv[2])
cost = {}
# The least ratio each kind should reach.
# The ratio is the static copy's CPU time per request over the module's:
# requests per second of large answers are bound by wrk's own core.
goals = {"master": 0.7, "media": 0.7, "ismc": 0.7, "mpd:long": 0.7,
         "ts": 0.5, "aes": 0.5, "progressive": 0.9, "ismv": 0.6, "dash": 0.6,
         "hls-fmp4": 0.6, "ismv:afresh": 0.6, "dash:afresh": 0.6, "hls-fmp4:afresh": 0.6,
         "f4f": 0.3, "live-ismc": 0.7, "live-ismc:long": 0.7, "live-media": 0.7,
         "live-media:long": 0.7, "live-mpd": 0.7, "live-mpd:long": 0.7}
ratio = {}
width = max([12] + [len(line.split()[0]) + 2 for line in """$report""".split("\n") if line])
print(f"{'answer':{width}}{'bytes':>10}{'req/s':>10}{'static':>10}{'ratio':>8}{'goal':>8}"
      f"{'CPU ms/req':>12}{'static':>9}")
for line in """$report""".split("\n"):
    if not line:
        continue
    kind, size, count, ticks, static_count, static_ticks = line.split()
    count, static_count = int(count), int(static_count)
    ms = lambda t, n: int(t) * 1000.0 / hz / n if n else float("nan")
    module_ms, static_ms = ms(ticks, count), ms(static_ticks, static_count)
    print(f"{kind:{width}}{int(size):10}{count / seconds:10.1f}{static_count / seconds:10.1f}"
          f"{static_ms / module_ms if module_ms else 0:8.2f}"
          f"{'>= ' + str(goals[kind]) if kind in goals else '':>8}"
          f"{ms(ticks, count):12.3f}{ms(static_ticks, static_count):9.3f}")
    cost[kind] = ms(ticks, count)
    ratio[kind] = static_ms / module_ms if module_ms else 0
from statistics import median
# Each round's CPU time per request, user and system apart, and the median
# over the rounds: a round in which the machine's shared caches, memory or
# host slowed the core counts once rather than in the mean.
print(f"CPU ms/req by round (median of the rounds, user + system), the static copy's,"
      f" and the median of the rounds' ratios with their least and greatest")
for line in """$split_report""".split("\n"):
    if not line:
        continue
    head, static = line.split("|")
    kind, *module = head.split()
    rounds = lambda v: [(int(v[i + 1]) * 1000.0 / hz / int(v[i]), int(v[i + 2]) * 1000.0 / hz / int(v[i]))
                        for i in range(0, len(v), 3) if int(v[i])]
    mod, sta = rounds(module), rounds(static.split())
    if not mod or not sta:
        continue
    both = lambda r: (f"{median(u + s for u, s in r):6.3f} ({median(u for u, _ in r):.3f}"
                      f" + {median(s for _, s in r):.3f})")
    each = [(su + ss) / (mu + ms) for (mu, ms), (su, ss) in zip(mod, sta) if mu + ms]
    print(f"  {kind:{width}}{both(mod)}   static {both(sta)}   ratio {median(each):.2f}"
          f" ({min(each):.2f}-{max(each):.2f}) over {len(each)} rounds")
def latencies(title, report):
    print(f"{title}, {$connections} connections: p50 and p99 in ms (median of the rounds),"
          f" p99/p50 of the module (goal <= 2) and of the static copy")
    for line in report.split("\n"):
        if not line:
            continue
        head, static, copy, first, static_first, busy, busy_cost = line.split("|")
        kind, *module = head.split()
        pick = lambda v, i, n=2: median(float(x) for x in v[i::n]) if v[i::n] else float("nan")
        tail = lambda v: pick(v, 1) / pick(v, 0)
        said = lambda v: (f"p50 {pick(v, 0):8.2f} p99 {pick(v, 1):8.2f}"
                          f" p99/p50 {tail(v):5.2f}")
        print(f"  {kind:{width}}{said(module)}   static {said(static.split())}"
              + (f"   copy {said(copy.split())}" if copy.split() else ""))
        # The static copy of the module's CPU cost, and the module's tail
        # against both static answers'.
        if busy.split():
            count, ticks = (int(x) for x in busy_cost.split())
            print(f"  {'':{width}}same CPU ({ticks * 1000.0 / hz / count if count else 0:.3f} ms/req)"
                  f" static {said(busy.split())}   module's p99/p50 {tail(module) / tail(static.split()):.2f}x"
                  f" the static copy's (goal <= 1.5), {tail(module) / tail(busy.split()):.2f}x"
                  f" the same-CPU copy's")
        # first_byte_client's rounds: first byte p50 p99, last byte p50 p99.
        ends = lambda v: (f"first byte p50 {pick(v, 0, 4):7.2f} p99 {pick(v, 1, 4):7.2f},"
                          f" last p50 {pick(v, 2, 4):7.2f} p99 {pick(v, 3, 4):7.2f}")
        if first.split():
            print(f"  {'':{width}}{ends(first.split())}   static {ends(static_first.split())}")
latencies("latency", """$latency_report""")
if """$fifo_report""":
    latencies("latency run to completion (server under SCHED_FIFO)", """$fifo_report""")
if """$fifo_note""":
    print("""$fifo_note""")
print("""$machine""")
if """$fetches""":
    print("""$fetches""")
for kind, base, what in (("ts-input", "mp4-input", "the MP4 input's"),
                         ("srt-input", "stpp", "the stored stpp track's")):
    if kind in cost and base in cost:
        print(f"{kind}: the answer costs {cost[kind] / cost[base]:.2f}x {what} (goal <= 2)")
for kind, value in cost.items():
    short = kind.split(":")[0]
    if kind.endswith(":long") and short in cost:
        what = ("a $live_hours-hour publishing point's" if short.startswith("live-")
                else "a 2-hour presentation's")
        goal = "<= 1.1" if short.startswith("live-") else "for segments <= 1.2"
        print(f"{short}: {what} answer costs {value / cost[short]:.2f}x"
              f" the 1-minute one's (goal {goal})")
# A live segment against the same kind of segment of a stored file: each
# ratio is against its own static copy, as the answers differ in size.
for live, stored in (("live-ts", "ts"), ("live-ismv", "ismv"), ("live-dash", "dash")):
    for kind in (live, live + ":long"):
        if kind in ratio and stored in ratio and ratio[stored]:
            print(f"{kind}: ratio {ratio[kind]:.2f}, {ratio[kind] / ratio[stored]:.2f} of"
                  f" the stored road's ({stored}: {ratio[stored]:.2f}; goal >= 0.8)")
PY

[ "$load" = 1 ] || exit 0
command -v strace >/dev/null 2>&1 || die "strace is missing (scripts/setup installs it)"
child=$(pgrep -P "$server_pid" | head -1)
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$child/status"; }
for kind in ts media; do
  target=$(url_of "$kind")
  step "load: 64 connections on $kind for ${load_seconds}s, twice"
  taskset -c "$client_cpu" wrk -t1 -c64 -d"${load_seconds}s" "$target" >/dev/null
  warm=$(rss)
  strace -f -c -e trace=madvise,munmap,mmap,brk -o "$work/strace.txt" -p "$child" 2>/dev/null &
  tracer=$!
  sleep 1
  out=$(taskset -c "$client_cpu" wrk -t1 -c64 -d"${load_seconds}s" "$target")
  kill -INT "$tracer" 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  count=$(awk '/requests in/ { print $1 }' <<<"$out")
  python3 - "$kind" "$warm" "$(rss)" "$count" "$work/strace.txt" <<'PY'
import sys
kind, warm, end, count, trace = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
calls = {}
for line in open(trace):
    parts = line.split()
    if len(parts) >= 5 and parts[-1] in ("madvise", "munmap", "mmap", "brk"):
        calls[parts[-1]] = int(parts[3])
print(f"load {kind}: {count} requests, RSS {warm} kB after warm-up, {end} kB at the end; "
      + ", ".join(f"{name} {calls.get(name, 0) / max(count, 1):.3f}/request"
                  for name in ("madvise", "munmap", "mmap", "brk")))
PY
done
