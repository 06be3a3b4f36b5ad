#!/usr/bin/env bash
# A sync over a slow link: a 16 MiB file (four chunks) uploaded, then downloaded, through a
# loopback relay that carries 400 kbit/s each way, shared by every connection, as a Mac at
# the edge of the Wi-Fi has. A 4 MiB chunk alone then takes about 84 s of the 120 s that a
# request may take, so the client sends one chunk at a time. Prints the times; asserts
# nothing. Takes about 12 minutes.
#   bench/slow_link.sh [kbit/s]   (default 400)
# VERROW_BENCH_BINARIES=<dir> runs the verrow found there instead of building.
set -euo pipefail
source "$(dirname "$0")/lib/server_and_macs.sh"
kbits="${1:-400}"

server_init
relay_port="$(free_port)"
for mac in a b; do device "$mac"; done
serve

# The relay: every byte each way waits for its turn on one link of the given rate.
python3 - "$relay_port" "$port" "$kbits" <<'PY' &
import asyncio, sys, time
listen, target, rate = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]) * 1000 / 8

class Link:
    def __init__(self):
        self.free_at = time.monotonic()
    async def carry(self, n):
        now = time.monotonic()
        self.free_at = max(self.free_at, now) + n / rate
        await asyncio.sleep(max(0.0, self.free_at - now))

up, down = Link(), Link()

async def pump(reader, writer, link):
    try:
        while data := await reader.read(4096):
            await link.carry(len(data))
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()

async def serve(client_reader, client_writer):
    server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
    await asyncio.gather(pump(client_reader, server_writer, up), pump(server_reader, client_writer, down))

async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", listen)
    async with server:
        await server.serve_forever()

asyncio.run(main())
PY
keep $!
sleep 0.5

for mac in a b; do
  pair "$mac"
  # The certificate names the server's address, not its port: the relay is verified unchanged.
  python3 - "$work/$mac.json" "$port" "$relay_port" <<'PY'
import json, sys
path, port, relay = sys.argv[1], sys.argv[2], sys.argv[3]
config = json.load(open(path))
config["invitation"]["server"] = config["invitation"]["server"].replace(f":{port}", f":{relay}")
json.dump(config, open(path, "w"))
PY
done

head -c $((16 << 20)) /dev/urandom > "$work/a/file"
timed_sync() { # mac
  local t0 t1
  t0=$(date +%s.%N)
  if "$verrow" sync --config "$work/$1.json" 2>"$work/$1.log"; then
    t1=$(date +%s.%N)
    python3 -c "print(f'{$t1 - $t0:.0f} s')"
  else
    echo "failed: $(tail -1 "$work/$1.log")"
  fi
}
echo "16 MiB over a $kbits kbit/s link"
echo "  upload:   $(timed_sync a)"
echo "  download: $(timed_sync b)"
cmp -s "$work/a/file" "$work/b/file" && echo "  the file arrived intact" || echo "  the file did NOT arrive intact"
