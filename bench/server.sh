#!/usr/bin/env bash
# Request throughput and latency of a real `verrow serve` on 127.0.0.1, with h2load
# (Debian's nghttp2-client): GET /v1/manifest and HEAD /v1/chunks/{id} over HTTP/2 and
# HTTP/1.1, uploads of 4 MiB chunks, the server's peak resident memory idle and under
# hostile clients (under 128 MiB each), and while 32 connections each upload a 4 MiB chunk
# (it must stay under 400 MiB); then the attacks of bench/admission_attacks.py (strangers
# from 16 addresses that try to hold the server's room, connections and header memory; one
# device of the owner account that floods the handlers, resets or reads slowly), each
# beside a paired Mac of another account, bob, whose sync of 20 files of 4 MiB, up and down,
# is timed next to its time alone just before (at most twice that), with the server's peak
# memory (under 256 MiB) and the slowest of single requests of bob's (within 2 s).
# Usage: bench/server.sh   (uses build/release, building it first when it is missing)
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/lib/server.sh
bench_server_init
# Another account, bob, with two Macs paired once the server runs, and a device of his that
# only times single requests.
echo '{"username":"bob","display_name":"Bob","password":"a long enough password"}' |
  "$verrow" account-add --data "$work/root" >/dev/null
for mac in a b probe; do
  "$verrow" device-add --data "$work/root" --name "bob-$mac" --account bob --output "$work/bob-$mac.json" >/dev/null
done
bob_token="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' "$work/bob-probe.json")"
bench_server_start

echo "== server idle resident memory: $idle_mib MiB"

# Hostile clients, without a token: a chunked body whose size line never ends; 200 uploads
# of 4 MiB at once on two HTTP/2 connections; 300 idle TLS connections from one address
# while a request is timed.
reset_peak
python3 - "$port" <<'PY'
import socket, ssl, sys
ctx = ssl.create_default_context(); ctx.check_hostname = False; ctx.verify_mode = ssl.CERT_NONE
ctx.set_alpn_protocols(["http/1.1"])
s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", int(sys.argv[1]))))
s.sendall(b"PUT /v1/chunks/x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n")
zeros, sent = b"0" * 65536, 0
try:
    while sent < 600 << 20:
        s.sendall(zeros); sent += len(zeros)
except OSError:
    pass
print(f"   sent {sent >> 20} MiB of one size line before the server stopped reading")
PY
peak_report "an endless chunk-size line" 128
reset_peak
head -c 4194304 /dev/urandom >"$work/attack"
h2load -n 200 -c 2 -m 100 -d "$work/attack" -H ':method: PUT' "$base/v1/chunks/x" 2>&1 |
  grep -E '^(finished in|status codes:)' | sed 's/^/   /'
peak_report "200 uploads of 4 MiB at once on two HTTP/2 connections" 128
reset_peak
python3 - "$port" "$certificate" "$base" <<'PY'
import socket, ssl, subprocess, sys, time
ctx = ssl.create_default_context(); ctx.check_hostname = False; ctx.verify_mode = ssl.CERT_NONE
held = [ctx.wrap_socket(socket.create_connection(("127.0.0.1", int(sys.argv[1])))) for _ in range(300)]
start = time.time()
code = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--cacert", sys.argv[2],
                       sys.argv[3] + "/v1/manifest"], capture_output=True, text=True).stdout
print(f"   a request beside 300 idle connections: status {code} in {time.time() - start:.2f} s")
PY
peak_report "300 idle TLS connections" 128

# One stored chunk of 4 MiB for HEAD, and a manifest of a few hundred entries for GET.
head -c 4194304 /dev/urandom >"$work/chunk"
chunk_id="$(sha256sum "$work/chunk" | cut -d' ' -f1)"
curl -sf --cacert "$certificate" -H "$auth" -X PUT --data-binary @"$work/chunk" "$base/v1/chunks/$chunk_id"
for i in $(seq 300); do
  curl -sf -o /dev/null --cacert "$certificate" -H "$auth" -H 'content-type: application/json' \
    --data "$(printf '{"path":"docs/file-%04d.txt","expected":null,"content":null}' "$i")" "$base/v1/commit"
done

report() {  # label, MiB uploaded per request (0: none), then h2load arguments
  local label="$1" upload="$2"; shift 2
  local out
  out="$(h2load "$@" 2>&1)"
  echo "== $label"
  grep -E '^(finished in|requests:|status codes:|time for request:)' <<<"$out" | sed 's/^/   /'
  if [ "$upload" != 0 ]; then
    sed -nE 's/^finished in [^,]*, ([0-9.]+) req\/s.*/\1/p' <<<"$out" |
      python3 -c "import sys; r=float(sys.stdin.read()); print(f'   upload: {r*$upload:.1f} MiB/s')"
  fi
  if ! grep -q ' 0 failed, 0 errored' <<<"$out"; then echo "   (some requests failed)"; fi
}

report "GET /v1/manifest, HTTP/2 (8 connections x 10 streams)" 0 \
  -n 20000 -c 8 -m 10 -H "$auth" "$base/v1/manifest"
report "GET /v1/manifest, HTTP/1.1 (8 connections)" 0 \
  --h1 -n 20000 -c 8 -H "$auth" "$base/v1/manifest"
report "HEAD /v1/chunks/{id} of a 4 MiB chunk, HTTP/2 (8 connections x 10 streams)" 0 \
  -n 2000 -c 8 -m 10 -H ':method: HEAD' -H "$auth" "$base/v1/chunks/$chunk_id"
# h2load's HTTP/1.1 client waits for the body that a HEAD answer announces but never
# sends, so HTTP/1.1 HEAD goes through curl: 8 connections, each reused for its requests.
urls=()
for _ in $(seq 400); do urls+=(-o /dev/null "$base/v1/chunks/$chunk_id"); done
start="$(date +%s.%N)"
codes="$(curl -s --http1.1 --head --parallel --parallel-max 8 --cacert "$certificate" -H "$auth" \
  -w '%{http_code}\n' "${urls[@]}" 2>/dev/null | sort | uniq -c | tr -s ' ' | tr '\n' ';')"
end="$(date +%s.%N)"
echo "== HEAD /v1/chunks/{id} of a 4 MiB chunk, HTTP/1.1 (curl, 8 connections)"
python3 -c 'import sys; s=float(sys.argv[2])-float(sys.argv[1]); print(f"   400 requests in {s:.2f} s, {400/s:.1f} req/s, {8*s/400*1000:.2f} ms per request, status codes: {sys.argv[3]}")' \
  "$start" "$end" "$codes"
# The chunk is stored already: each upload is received, hashed and found on disk.
report "PUT /v1/chunks/{id} of 4 MiB (stored already), HTTP/2 (8 connections)" 4 \
  -n 200 -c 8 -d "$work/chunk" -H ':method: PUT' -H "$auth" "$base/v1/chunks/$chunk_id"
report "PUT /v1/chunks/{id} of 4 MiB (stored already), HTTP/1.1 (8 connections)" 4 \
  --h1 -n 200 -c 8 -d "$work/chunk" -H ':method: PUT' -H "$auth" "$base/v1/chunks/$chunk_id"

# 32 connections at once, each storing a new 4 MiB chunk: written, flushed, renamed.
mkdir "$work/new"
args=()
for i in $(seq 32); do
  head -c 4194304 /dev/urandom >"$work/new/$i"
  id="$(sha256sum "$work/new/$i" | cut -d' ' -f1)"
  args+=(-o /dev/null -T "$work/new/$i" "$base/v1/chunks/$id")
done
start="$(date +%s.%N)"
codes="$(curl -s --http1.1 --parallel --parallel-max 32 --cacert "$certificate" -H "$auth" \
  -w '%{http_code}\n' "${args[@]}" 2>/dev/null | sort | uniq -c | tr -s ' ' | tr '\n' ';')"
end="$(date +%s.%N)"
echo "== 32 new 4 MiB chunks over 32 HTTP/1.1 connections at once"
python3 -c 'import sys; s=float(sys.argv[2])-float(sys.argv[1]); print(f"   {s:.2f} s, {128/s:.1f} MiB/s, status codes: {sys.argv[3]}")' \
  "$start" "$end" "$codes"

peak_mib="$(peak_mib)"
verdict="under 400 MiB"
[ "$peak_mib" -lt 400 ] || verdict="OVER 400 MiB"
echo "== server peak resident memory: $peak_mib MiB ($verdict)"

# ---- Strangers that try to hold the room of Macs ------------------------------------------

for mac in a b; do
  mkdir "$work/mac-$mac"
  "$verrow" pair --invitation "$work/bob-$mac.json" --folder "$work/mac-$mac" --config "$work/mac-$mac.json" >/dev/null
done
# One round: Mac a writes 20 new files of 4 MiB and sends them, Mac b fetches them; prints
# the seconds of both syncs together.
mac_round() {
  for i in $(seq -w 20); do head -c 4194304 /dev/urandom >"$work/mac-a/file-$i.bin"; done
  python3 - "$verrow" "$work" <<'PY'
import subprocess, sys, time
verrow, work = sys.argv[1], sys.argv[2]
start = time.perf_counter()
for mac in "ab":
    subprocess.run([verrow, "sync", "--config", f"{work}/mac-{mac}.json"], check=True)
print(f"{time.perf_counter() - start:.2f}")
PY
}
# Requests of bob's third device, one every 0.2 s on a new connection each, until the file
# $1 appears; prints the slowest answer in seconds, and how many were not 200.
probe() {
  python3 - "$1" "$certificate" "$base" "$bob_token" <<'PY'
import os, subprocess, sys, time
stop, certificate, base, token = sys.argv[1:]
slowest, failed, count = 0.0, 0, 0
while not os.path.exists(stop):
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{time_total}", "--max-time", "150",
                          "--cacert", certificate, "-H", f"authorization: Bearer {token}", base + "/v1/manifest"],
                         capture_output=True, text=True).stdout.split()
    count += 1
    failed += len(out) != 2 or out[0] != "200"
    slowest = max(slowest, float(out[1]) if len(out) == 2 else 150.0)
    time.sleep(0.2)
print(f"{slowest:.2f} {failed} {count}")
PY
}
# Waits (up to 30 s) until the server holds few descriptors again: the connections of the
# attack before are closed, so that its teardown is not timed with the next.
settle() {
  local _
  for _ in $(seq 60); do
    [ "$(ls "/proc/$server_pid/fd" | wc -l)" -lt 64 ] && return
    sleep 0.5
  done
}
under_attack() {  # mode, warm-up seconds, label
  settle
  local alone; alone="$(mac_round)"
  reset_peak
  local start_mib; start_mib="$(peak_mib)"
  python3 bench/admission_attacks.py "$1" "$port" 600 "$token" "$chunk_id" >"$work/attack.out" &
  local attacker=$!
  sleep "$2"
  rm -f "$work/probe.stop"
  probe "$work/probe.stop" >"$work/probe.out" &
  local prober=$!
  local took; took="$(mac_round)"
  touch "$work/probe.stop"; wait "$prober"
  kill -TERM "$attacker"; wait "$attacker" || true
  local peak; peak="$(peak_mib)"
  local verdict="under 256 MiB"; [ "$peak" -lt 256 ] || verdict="OVER 256 MiB"
  local times; times="$(python3 -c "print(f'{$took / $alone:.2f}')")"
  local slowest failed count; read -r slowest failed count <"$work/probe.out"
  echo "== $3"
  cat "$work/attack.out"
  echo "   Mac's sync: $took s beside it, $alone s alone just before ($times x); peak memory $peak MiB ($verdict; $start_mib MiB at its start, idle $idle_mib MiB)"
  echo "   another account's requests: slowest $slowest s of $count, $failed not answered 200"
}
# Each attack runs long enough first for the server to have cut or passed over some of its
# connections, which the attacker opens again at once.
under_attack silent-h2 22 "16 addresses x 2 HTTP/2 connections x 3 silent uploads of 4 MiB, a PING every 5 s"
under_attack trickle-h1 22 "16 addresses x 3 HTTP/1.1 uploads of 4 MiB fed one byte every 5 s"
under_attack busy-h2 22 "16 addresses x 64 HTTP/2 connections with one upload that never ends"
under_attack no-ack-h2 10 "16 addresses x 3 HTTP/2 connections that never acknowledge SETTINGS, 100 uploads each"
under_attack headers-h2 10 "16 addresses x 64 HTTP/2 connections with never-ending streams of 60 KB header lists"
under_attack heads-h2 10 "one device (owner account): 64 HTTP/2 connections x 100 HEADs of a 4 MiB chunk in flight"
under_attack resets-h2 10 "one device (owner account): 8 addresses opening chunk HEADs and resetting each at once"
under_attack silent-device-h2 22 "one device (owner account): 16 addresses x 2 HTTP/2 connections x 3 silent uploads"
under_attack readers-h2 10 "one device (owner account): 16 addresses x 2 HTTP/2 connections x 100 GETs of a chunk, 1-byte window"
