# Sourced by the server benchmarks: a real `verrow serve` on a free port of 127.0.0.1 with
# one device of the owner account, and how to read the server's peak memory.
#   bench_server_init        makes the store in $work/root and the device; sets port, base,
#                            token, auth and certificate (verrow and work are set on sourcing)
#   bench_server_start       starts `serve` and waits until it answers; sets server_pid and
#                            idle_mib
#   bench_also_kill PID      one more process for the exit to end
#   peak_mib / reset_peak    the server's peak resident memory since the last reset, in MiB
# Uses build/release, building it first when it is missing; needs h2load (nghttp2-client).

verrow="${VERROW_BIN:-build/release/src/main/verrow}"
[ -x "$verrow" ] || scripts/build.sh release
command -v h2load >/dev/null || { echo "h2load missing: install nghttp2-client (scripts/setup.sh)" >&2; exit 1; }

work="$(mktemp -d)"
server_pid=""
bench_pids=()
bench_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  if [ -n "$server_pid" ]; then kill -INT "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap bench_cleanup EXIT
bench_also_kill() { bench_pids+=("$1"); }

bench_server_init() {
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  base="https://127.0.0.1:$port"
  "$verrow" server-init --data "$work/root" --listen "127.0.0.1:$port" >/dev/null
  "$verrow" device-add --data "$work/root" --name bench --output "$work/invitation.json" >/dev/null
  token="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' "$work/invitation.json")"
  auth="authorization: Bearer $token"
  certificate="$work/certificate.pem"
  python3 -c 'import json,sys; open(sys.argv[2], "w").write(json.load(open(sys.argv[1]))["certificate"])' \
    "$work/invitation.json" "$certificate"
}

bench_server_start() {
  "$verrow" serve --data "$work/root" 2>"$work/serve.log" &
  server_pid=$!
  local _
  for _ in $(seq 100); do
    curl -s -o /dev/null --cacert "$certificate" "$base/v1/manifest" && break
    sleep 0.1
  done
  idle_mib="$(peak_mib)"
}

peak_mib() { echo $(($(awk '/^VmHWM:/ {print $2}' "/proc/$server_pid/status") / 1024)); }
# The reset starts a new peak.
peak_report() {  # label, the bound in MiB
  local peak; peak="$(peak_mib)"
  local verdict="under $2 MiB"; [ "$peak" -lt "$2" ] || verdict="OVER $2 MiB"
  echo "== peak resident memory under $1: $peak MiB ($verdict; idle $idle_mib MiB)"
}
reset_peak() { echo 5 >"/proc/$server_pid/clear_refs"; }
