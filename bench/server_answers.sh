#!/usr/bin/env bash
# The HTTP/2 answers a real `verrow serve` on 127.0.0.1 holds at once: its peak resident
# memory, next to its idle figure, while h2load asks for a 4 MiB chunk 100 times at once on
# each of 32 connections, and while readers with a zero receive window ask for it 100 times
# on each of 4 connections (and a Mac's GET of the chunk is timed beside them). Both must
# stay under 256 MiB.
# Usage: bench/server_answers.sh   (uses build/release, building it first when it is missing)
set -euo pipefail
cd "$(dirname "$0")/.."

verrow="${VERROW_BIN:-build/release/src/main/verrow}"
[ -x "$verrow" ] || scripts/build.sh release
command -v h2load >/dev/null || { echo "h2load missing: install nghttp2-client (scripts/setup.sh)" >&2; exit 1; }

work="$(mktemp -d)"
server_pid=""
readers_pid=""
cleanup() {
  if [ -n "$readers_pid" ]; then kill "$readers_pid" 2>/dev/null || true; wait "$readers_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill -INT "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
base="https://127.0.0.1:$port"
"$verrow" server-init --data "$work/root" --listen "127.0.0.1:$port" >/dev/null
"$verrow" device-add --data "$work/root" --name bench --output "$work/invitation.json" >/dev/null
token="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' "$work/invitation.json")"
python3 -c 'import json,sys; open(sys.argv[2], "w").write(json.load(open(sys.argv[1]))["certificate"])' \
  "$work/invitation.json" "$work/certificate.pem"
auth="authorization: Bearer $token"

"$verrow" serve --data "$work/root" 2>"$work/serve.log" &
server_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null --cacert "$work/certificate.pem" "$base/v1/manifest" && break
  sleep 0.1
done

head -c 4194304 /dev/urandom >"$work/chunk"
chunk_id="$(sha256sum "$work/chunk" | cut -d' ' -f1)"
curl -sf --cacert "$work/certificate.pem" -H "$auth" -X PUT --data-binary @"$work/chunk" "$base/v1/chunks/$chunk_id"

# Peak resident memory since the last reset, in MiB; the reset starts a new peak.
peak_mib() { echo $(($(awk '/^VmHWM:/ {print $2}' "/proc/$server_pid/status") / 1024)); }
reset_peak() { echo 5 >"/proc/$server_pid/clear_refs"; }
report() {  # label
  local peak; peak="$(peak_mib)"
  local verdict="under 256 MiB"; [ "$peak" -lt 256 ] || verdict="OVER 256 MiB"
  echo "== peak resident memory under $1: $peak MiB ($verdict; idle $idle_mib MiB)"
}
idle_mib="$(peak_mib)"
echo "== server idle resident memory: $idle_mib MiB"

# Readers whose stream window is zero (2^0 - 1): they take nothing of what they ask for.
reset_peak
h2load -n 400 -c 4 -m 100 -w 0 -H "$auth" "$base/v1/chunks/$chunk_id" >/dev/null 2>&1 &
readers_pid=$!
sleep 5
start="$(date +%s.%N)"
code="$(curl -s -o /dev/null -w '%{http_code}' --cacert "$work/certificate.pem" -H "$auth" "$base/v1/chunks/$chunk_id")"
end="$(date +%s.%N)"
python3 -c 'import sys; print(f"   a GET of the chunk beside them: status {sys.argv[3]} in {float(sys.argv[2]) - float(sys.argv[1]):.2f} s")' \
  "$start" "$end" "$code"
sleep 5
report "4 readers with a zero window x 100 GETs of a 4 MiB chunk, held 10 s"
kill "$readers_pid" 2>/dev/null || true; wait "$readers_pid" 2>/dev/null || true; readers_pid=""

reset_peak
out="$(h2load -n 3200 -c 32 -m 100 -H "$auth" "$base/v1/chunks/$chunk_id" 2>&1)"
grep -E '^(finished in|requests:|status codes:)' <<<"$out" | sed 's/^/   /'
report "h2load, 32 connections x 100 GETs of a 4 MiB chunk"
