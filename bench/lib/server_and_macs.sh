# Sourced by the benchmarks that sync paired Macs against a real `verrow serve` on
# 127.0.0.1. Sets `verrow` (the engine to measure) and `work` (a folder of the run's own,
# removed at exit together with every process given to `keep`), and offers the steps that
# set a server and its Macs up:
#   server_init            a server in $work/server on a free port, `port`
#   device NAME [ARG...]   an invitation $work/NAME.invitation (ARG: more device-add arguments)
#   serve                  starts the server and waits until it listens
#   pair NAME              pairs $work/NAME with the config $work/NAME.json
#   keep PID               PID is interrupted and waited for at exit
# VERROW_BENCH_BINARIES=<dir> runs the verrow found there instead of building.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
if [ -n "${VERROW_BENCH_BINARIES:-}" ]; then
  verrow="$VERROW_BENCH_BINARIES/verrow"
else
  scripts/build.sh release >/dev/null
  verrow="$PWD/build/release/src/main/verrow"
fi

work="$(mktemp -d -t "verrow-$(basename "$0" .sh)-XXXXXX")"
kept_pids=()
keep() { kept_pids+=("$1"); }
leave_work() {
  local status=$?
  if [ "$status" -ne 0 ] && [ -f "$work/serve.log" ]; then echo "server log:" >&2; tail -20 "$work/serve.log" >&2; fi
  for pid in "${kept_pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap leave_work EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

server_init() {
  port="$(free_port)"
  "$verrow" server-init --data "$work/server" --listen "127.0.0.1:$port" >/dev/null
}

device() {  # NAME [device-add arguments...]
  local name="$1"; shift
  "$verrow" device-add --data "$work/server" --name "$name" --output "$work/$name.invitation" "$@"
}

serve() {
  "$verrow" serve --data "$work/server" 2>"$work/serve.log" &
  keep $!
  for _ in $(seq 100); do grep -q listening "$work/serve.log" 2>/dev/null && return; sleep 0.05; done
  echo "the server did not start listening" >&2
  return 1
}

pair() {  # NAME
  "$verrow" pair --invitation "$work/$1.invitation" --folder "$work/$1" --config "$work/$1.json" >/dev/null
}
