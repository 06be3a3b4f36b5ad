#!/usr/bin/env bash
# The main job on loopback: a server and two paired "Macs" keep one folder in step, and a
# conflicting edit keeps both versions. Installs what is missing and builds first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_log="$(mktemp -t verrow-build-XXXXXX)"
scripts/build.sh release >"$build_log" 2>&1 || { cat "$build_log"; exit 1; }
rm -f "$build_log"
verrow="$PWD/build/release/src/main/verrow"

work="$(mktemp -d -t verrow-demo-XXXXXX)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill -INT "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

say() { printf '\n== %s\n' "$*"; }
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"

say "A server root on 127.0.0.1:$port"
"$verrow" server-init --data "$work/server" --listen "127.0.0.1:$port"
ls "$work/server"

say "Two devices for the owner account: one invitation file each"
"$verrow" device-add --data "$work/server" --name studio --output "$work/studio.invitation"
"$verrow" device-add --data "$work/server" --name laptop --output "$work/laptop.invitation"

say "The server runs (HTTPS, pinned self-signed certificate)"
"$verrow" serve --data "$work/server" 2>"$work/serve.log" &
server_pid=$!
for _ in $(seq 50); do grep -q listening "$work/serve.log" 2>/dev/null && break; sleep 0.1; done
sleep 0.3
cat "$work/serve.log"

say "Each Mac pairs its folder"
"$verrow" pair --invitation "$work/studio.invitation" --folder "$work/studio/Verrow" --config "$work/studio/client.json"
"$verrow" pair --invitation "$work/laptop.invitation" --folder "$work/laptop/Verrow" --config "$work/laptop/client.json"
echo "paired $work/studio/Verrow and $work/laptop/Verrow"

say "The studio Mac gets a few files and syncs"
mkdir -p "$work/studio/Verrow/notes"
echo "Shopping: bread, olives" > "$work/studio/Verrow/notes/list.txt"
echo "Draft of the letter" > "$work/studio/Verrow/letter.txt"
head -c 5000000 /dev/urandom > "$work/studio/Verrow/photo.raw"
"$verrow" sync --config "$work/studio/client.json"
echo "uploaded: $(cd "$work/studio/Verrow" && find . -path ./.verrow -prune -o -type f -print | sort | tr '\n' ' ')"

say "The laptop syncs and receives them"
"$verrow" sync --config "$work/laptop/client.json"
(cd "$work/laptop/Verrow" && find . -path ./.verrow -prune -o -type f -print | sort)
cmp "$work/studio/Verrow/photo.raw" "$work/laptop/Verrow/photo.raw" && echo "photo.raw is identical on both Macs"

say "Both Macs edit letter.txt before syncing"
echo "Studio's version of the letter" > "$work/studio/Verrow/letter.txt"
echo "Laptop's version of the letter" > "$work/laptop/Verrow/letter.txt"
"$verrow" sync --config "$work/studio/client.json"
"$verrow" sync --config "$work/laptop/client.json"
"$verrow" sync --config "$work/studio/client.json"

say "No edit is lost: the laptop's version is kept as a conflict copy, on both Macs"
for mac in studio laptop; do
  echo "-- $mac"
  (cd "$work/$mac/Verrow" && for f in letter*; do printf '%s: %s\n' "$f" "$(cat "$f")"; done)
done
echo "-- the laptop's replaced local copy also sits in its recovery folder:"
(cd "$work/laptop/Verrow/.verrow/recovered" && find . -name file -exec sh -c 'printf "%s: %s\n" "$1" "$(cat "$1")"' _ {} \;)

say "The server's history keeps every revision"
"$verrow" history --config "$work/studio/client.json" | grep -c '"revision"' | xargs echo "history records:"

say "Ctrl-C stops the server gracefully"
kill -INT "$server_pid"
wait "$server_pid" && echo "server exited with status 0"
server_pid=""
