#!/usr/bin/env bash
# The HTTP/2 answers a real `verrow serve` on 127.0.0.1 holds at once: its peak resident
# memory, next to its idle figure, while h2load asks for a 4 MiB chunk 100 times at once on
# each of 32 connections, and while readers with a zero receive window ask for it 100 times
# on each of 4 connections (and a Mac's GET of the chunk is timed beside them), and while
# 64 HTTP/1.1 readers ask for it and never read. Each must stay under 256 MiB.
# Usage: bench/server_answers.sh   (uses build/release, building it first when it is missing)
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/lib/server.sh
bench_server_init
bench_server_start

head -c 4194304 /dev/urandom >"$work/chunk"
chunk_id="$(sha256sum "$work/chunk" | cut -d' ' -f1)"
curl -sf --cacert "$certificate" -H "$auth" -X PUT --data-binary @"$work/chunk" "$base/v1/chunks/$chunk_id"

echo "== server idle resident memory: $idle_mib MiB"

# Readers whose stream window is zero (2^0 - 1): they take nothing of what they ask for.
reset_peak
h2load -n 400 -c 4 -m 100 -w 0 -H "$auth" "$base/v1/chunks/$chunk_id" >/dev/null 2>&1 &
readers_pid=$!
bench_also_kill "$readers_pid"
sleep 5
start="$(date +%s.%N)"
code="$(curl -s -o /dev/null -w '%{http_code}' --cacert "$certificate" -H "$auth" "$base/v1/chunks/$chunk_id")"
end="$(date +%s.%N)"
python3 -c 'import sys; print(f"   a GET of the chunk beside them: status {sys.argv[3]} in {float(sys.argv[2]) - float(sys.argv[1]):.2f} s")' \
  "$start" "$end" "$code"
sleep 5
peak_report "4 readers with a zero window x 100 GETs of a 4 MiB chunk, held 10 s" 256
kill "$readers_pid" 2>/dev/null || true; wait "$readers_pid" 2>/dev/null || true

reset_peak
out="$(h2load -n 3200 -c 32 -m 100 -H "$auth" "$base/v1/chunks/$chunk_id" 2>&1)"
grep -E '^(finished in|requests:|status codes:)' <<<"$out" | sed 's/^/   /'
peak_report "h2load, 32 connections x 100 GETs of a 4 MiB chunk" 256

# HTTP/1.1 readers that ask for the chunk and never read, from 16 addresses: 4 connections
# each, with a small receive buffer.
reset_peak
python3 - "$port" "$token" "$chunk_id" <<'PY'
import socket, ssl, sys, time
port, token, chunk = int(sys.argv[1]), sys.argv[2], sys.argv[3]
ctx = ssl.create_default_context(); ctx.check_hostname = False; ctx.verify_mode = ssl.CERT_NONE
ctx.set_alpn_protocols(["http/1.1"])
held = []
for i in range(64):
    raw = socket.socket()
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    raw.bind((f"127.0.0.{101 + i % 16}", 0))
    raw.connect(("127.0.0.1", port))
    s = ctx.wrap_socket(raw)
    s.sendall(f"GET /v1/chunks/{chunk} HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer {token}\r\n\r\n".encode())
    held.append(s)
time.sleep(10)
PY
peak_report "64 HTTP/1.1 readers of a 4 MiB chunk that never read, held 10 s" 256
