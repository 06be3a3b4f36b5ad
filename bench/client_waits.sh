#!/usr/bin/env bash
# How the sync client waits: the poll calls of one `verrow sync` that uploads 128 MiB and of
# one that downloads it (strace), and the CPU a sync uses while its upload waits for the
# server to take a body (its account's share of the body room held by slow HTTP/1.1
# uploads of another device of the same account, each just fast enough to keep its room).
# Prints figures; asserts nothing. Needs strace.
#   bench/client_waits.sh
# VERROW_BENCH_BINARIES=<dir> runs the verrow found there instead of building.
set -euo pipefail
command -v strace >/dev/null || { echo "strace missing" >&2; exit 1; }
source "$(dirname "$0")/lib/server_and_macs.sh"

server_init
# The waiting Mac has an account of its own, so that it has nothing to download first.
printf '{"username":"waiting","display_name":"Waiting","password":"benchmark password"}' |
  "$verrow" account-add --data "$work/server" >/dev/null
for mac in a b; do device "$mac"; done
device c --account waiting
device holder --account waiting
serve
for mac in a b c; do pair "$mac"; done

# The poll and ppoll calls of a command, summed over its threads.
polls() {
  strace -f -c -e trace=poll,ppoll -o "$work/strace" "$@" >/dev/null
  awk '$NF ~ /^p?poll$/ {n += $4} END {print n + 0}' "$work/strace"
}

for i in 1 2; do head -c $((64 << 20)) /dev/urandom > "$work/a/big-$i"; done
up=$(polls "$verrow" sync --config "$work/a.json")
down=$(polls "$verrow" sync --config "$work/b.json")
cmp -s "$work/a/big-1" "$work/b/big-1" || { echo "the files did not arrive intact" >&2; exit 1; }
echo "poll calls of one sync that uploads 128 MiB: $up (target < 10000); that downloads it: $down"

# Another device of the waiting account holds its account's whole share of the body room
# with HTTP/1.1 uploads of a chunk's size, each sending 32 KiB a second: twice the least
# pace that keeps a body's room, so the server keeps them (a body would take two minutes).
# Meanwhile a sync's upload waits. Its CPU over 10 s of that, in percent of a core.
holder_token=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['token'])" "$work/holder.invitation")
python3 - "$port" "$work/holders.pid" "$holder_token" <<'PY' &
import os, socket, ssl, sys, time
os.setsid()
open(sys.argv[2], "w").write(str(os.getpid()))
token = sys.argv[3].encode()
ctx = ssl.create_default_context(); ctx.check_hostname = False; ctx.verify_mode = ssl.CERT_NONE
ctx.set_alpn_protocols(["http/1.1"])
held = []
for i in range(4):  # the account's share: four bodies of a chunk's size
    s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", int(sys.argv[1]))))
    s.sendall(b"PUT /v1/chunks/" + b"%064x" % i + b" HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer " + token +
              b"\r\nContent-Type: application/octet-stream\r\nContent-Length: 4194304\r\n\r\n")
    held.append(s)
piece = b"x" * 4096
for _ in range(8 * 40):  # 40 s at most, 8 pieces a second on each connection
    for s in held:
        s.sendall(piece)
    time.sleep(0.125)
PY
sleep 1
head -c $((8 << 20)) /dev/urandom > "$work/c/waiting"
${WAIT_TRACE:-} "$verrow" sync --config "$work/c.json" >/dev/null 2>"$work/waiting.log" &
sync_pid=$!
sleep 2
read -r t0 < <(awk '{print $14 + $15}' "/proc/$sync_pid/stat" 2>/dev/null || echo 0)
sleep 10
read -r t1 < <(awk '{print $14 + $15}' "/proc/$sync_pid/stat" 2>/dev/null || echo "$t0")
still="no: the figure is void ($(tail -c 300 "$work/waiting.log"))"
kill -0 "$sync_pid" 2>/dev/null && still="yes"
kill "$sync_pid" 2>/dev/null || true
wait "$sync_pid" 2>/dev/null || true
[ -n "${WAIT_DEBUG:-}" ] && cat "$work/waiting.log" >&2
kill -- -"$(cat "$work/holders.pid")" 2>/dev/null || true
python3 -c "import os; print(f'CPU of a sync whose upload waits: {($t1 - $t0) / os.sysconf(\"SC_CLK_TCK\") / 10 * 100:.1f} % of a core (target < 5); still waiting at the end: $still')"
