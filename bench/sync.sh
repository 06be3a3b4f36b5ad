#!/usr/bin/env bash
# Sync on loopback with a real server: times the initial sync of large and of many small
# files, one small edit, and quiet cycles, each next to its floor measured in the same run
# (hashing, a loopback HTTPS download, synced writes, and for many small files the durable
# file steps the design requires, bench/floor_small_files.cc) and the ratio, with the
# targets beside them. Prints figures; asserts nothing.
#   bench/sync.sh [--quick]   (--quick: 1/8 of the data, for a fast look)
# VERROW_BENCH_BINARIES=<dir> runs the verrow and bench_floor_small_files found there
# instead of building, so that an earlier build can be measured beside this one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ -n "${VERROW_BENCH_BINARIES:-}" ]; then
  verrow="$VERROW_BENCH_BINARIES/verrow"
  floor_small="$VERROW_BENCH_BINARIES/bench_floor_small_files"
  hash_pass="$VERROW_BENCH_BINARIES/bench_hash_pass"
else
  scripts/build.sh release >/dev/null
  verrow="$PWD/build/release/src/main/verrow"
  floor_small="$PWD/build/release/bench/bench_floor_small_files"
  hash_pass="$PWD/build/release/bench/bench_hash_pass"
fi

scale=1
[ "${1:-}" = "--quick" ] && scale=8
big_files=16
big_mib=$((64 / scale))
small_files=$((10000 / scale))

work="$(mktemp -d -t verrow-bench-XXXXXX)"
server_pid=""
cleanup() {
  local status=$?
  [ "$status" -ne 0 ] && [ -f "$work/serve.log" ] && { echo "server log:" >&2; tail -20 "$work/serve.log" >&2; }
  [ -n "$server_pid" ] && kill -INT "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
elapsed() { python3 -c "print(f'{$2 - $1:.3f}')"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
# Runs a command and prints its seconds; its peak resident memory (KiB) is then `last_peak`,
# its CPU seconds (user and system) `last_cpu` and its page faults `last_faults`, those of
# the command's own process as wait4 reports them, not the wrapper's. The clock runs inside the wrapper, around the
# command alone: starting Python itself takes about half a second on some machines.
timed() {
  local out="$work/rusage"
  python3 - "$out" "$@" <<'PY'
import os, subprocess, sys, time
out = sys.argv[1]
t0 = time.perf_counter()
child = subprocess.Popen(sys.argv[2:])
_, status, usage = os.wait4(child.pid, 0)
seconds = time.perf_counter() - t0
child.returncode = os.waitstatus_to_exitcode(status)
open(out, "w").write(f"{usage.ru_maxrss} {usage.ru_utime + usage.ru_stime:.3f} {seconds:.3f} {usage.ru_minflt}")
sys.exit(child.returncode)
PY
  cut -d' ' -f3 "$out"
}
last_peak() { cut -d' ' -f1 "$work/rusage"; }
last_cpu() { cut -d' ' -f2 "$work/rusage"; }
last_faults() { cut -d' ' -f4 "$work/rusage"; }
server_peak_kib() { awk '/VmHWM/ {print $2}' "/proc/$server_pid/status"; }
# CPU seconds (user and system) the server has used so far.
server_cpu() {
  python3 -c "import os,sys; f=open(sys.argv[1]).read().rsplit(')',1)[1].split(); print((int(f[11])+int(f[12]))/os.sysconf('SC_CLK_TCK'))" \
    "/proc/$server_pid/stat"
}
max() { echo $(( $1 > $2 ? $1 : $2 )); }

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
"$verrow" server-init --data "$work/server" --listen "127.0.0.1:$port" >/dev/null
# The large and the small files live in two accounts, so that neither folder sees the other's.
printf '{"username":"small","display_name":"Small files","password":"benchmark password"}' |
  "$verrow" account-add --data "$work/server" >/dev/null
for mac in a b; do
  "$verrow" device-add --data "$work/server" --name "big-$mac" --output "$work/$mac-big.invitation"
  "$verrow" device-add --data "$work/server" --name "small-$mac" --account small --output "$work/$mac-small.invitation"
done
"$verrow" serve --data "$work/server" 2>"$work/serve.log" &
server_pid=$!
for _ in $(seq 100); do grep -q listening "$work/serve.log" 2>/dev/null && break; sleep 0.05; done
sleep 0.2

pair() { # mac big|small
  "$verrow" pair --invitation "$work/$1-$2.invitation" --folder "$work/$1/$2" --config "$work/$1/$2.json"
}

echo "Verrow sync benchmark: $big_files x $big_mib MiB, $small_files x 4 KiB files (loopback, $(nproc) cores)"

# ---- Floors -------------------------------------------------------------------------------
mkdir -p "$work/data"
for i in $(seq $big_files); do head -c $((big_mib * 1048576)) /dev/urandom > "$work/data/big-$i"; done
t0=$(now); cat "$work/data"/big-* | openssl dgst -sha256 >/dev/null; t1=$(now)
floor_sha_big=$(elapsed "$t0" "$t1")
# The engine's own SHA-256 CPU per GiB for one pass over the data (cached), the unit of the
# required hashing below: the least of three.
sha_per_gib=$(for _ in 1 2 3; do "$hash_pass" "$work/data"/big-*; done | sort -n | head -1)
# The CPU per GiB of the two required writes of a download, the units of the floor below,
# written in the engine's order: for each file of the run's size, its chunks from memory
# into new files of their own (the chunk cache), then the file itself into a new file (the
# staged file), a chunk at a time; every file created, written and flushed. A chunk file's
# pages are let go once its bytes are in the staged file, as the engine does, and the
# staged file's once it is flushed (keeping them is no part of the write), so that the
# next writes reuse them: rewriting one file reuses its pages at once and costs less than
# new files do. The least of three runs of 1 GiB, each into files of its own, kept until
# the bench ends: ext4 without a journal passes over inodes freed in the last minutes when
# it makes a file, and a thousand removed here made each file a download creates cost
# about 0.3 ms more (0.3 s/GiB of its CPU).
read -r write_chunks_per_gib write_files_per_gib <<<"$(python3 - "$work/write-cpu" "$big_mib" <<'PY'
import os, resource, sys
root, chunks_per_file = sys.argv[1], max(1, int(sys.argv[2]) // 4)
block = os.urandom(4 << 20)
def cpu():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime
def let_go(fd):
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)
best = None
for run in range(3):
    d = os.path.join(root, str(run))
    os.makedirs(d)
    chunks = files = 0.0
    for f in range(256 // chunks_per_file):
        t0 = cpu()
        cached = []
        for c in range(chunks_per_file):
            fd = os.open(os.path.join(d, f"{f}-{c}"), os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600)
            os.write(fd, block)
            os.fsync(fd)
            cached.append(fd)
        t1 = cpu()
        staged = os.open(os.path.join(d, str(f)), os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600)
        for fd in cached:
            os.write(staged, block)
            let_go(fd)
        os.fsync(staged)
        let_go(staged)
        chunks += t1 - t0
        files += cpu() - t1
    if best is None or chunks + files < sum(best):
        best = (chunks, files)
print(f"{best[0]:.3f} {best[1]:.3f}")
PY
)"
floor_write_big=$(python3 - "$work/data" "$work/fsync-copy" <<'PY'
import os, sys, time
src, dst = sys.argv[1], sys.argv[2]
t = time.perf_counter()
with open(dst, "wb") as out:
    for name in sorted(os.listdir(src)):
        with open(os.path.join(src, name), "rb") as f:
            while True:
                b = f.read(4 << 20)
                if not b: break
                out.write(b)
    out.flush(); os.fsync(out.fileno())
print(f"{time.perf_counter() - t:.3f}")
PY
)
rm -f "$work/fsync-copy"
# ---- (a) large files ------------------------------------------------------------------------
pair a big >/dev/null; pair b big >/dev/null
cp "$work/data"/big-* "$work/a/big/"
cpu0=$(server_cpu)
up_a=$(timed "$verrow" sync --config "$work/a/big.json"); client_peak_a=$(last_peak); client_cpu_up_a=$(last_cpu)
client_faults_up_a=$(last_faults)
server_cpu_up_a=$(python3 -c "print($(server_cpu) - $cpu0)")
down_a=$(timed "$verrow" sync --config "$work/b/big.json"); client_cpu_down_a=$(last_cpu)
client_faults_down_a=$(last_faults)
client_peak_a=$(max "$(last_peak)" "$client_peak_a")
server_peak_a=$(server_peak_kib)
cmp -s "$work/a/big/big-1" "$work/b/big/big-1" || { echo "large files did not arrive intact" >&2; exit 1; }
# (d) over (a) follows its sync at once, as a watch loop's next pass would: this VM drops
# file pages from its cache within minutes, and later in the run the pass would time the
# disk instead.
quiet_a=$(timed "$verrow" sync --config "$work/a/big.json")

# Loopback HTTPS download floor: fetch every chunk of the data over one connection with curl.
token=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['token'])" "$work/a-big.invitation")
python3 - "$work/b/big/.verrow/state.json" > "$work/chunk-urls" <<PY
import json, sys
state = json.load(open(sys.argv[1]))
for entry in state["files"].values():
    for c in (entry.get("content") or {}).get("chunks", []):
        print(f"url = \"https://127.0.0.1:$port/v1/chunks/{c}\"\noutput = \"/dev/null\"")
PY
python3 -c "import json,sys; open(sys.argv[2],'w').write(json.load(open(sys.argv[1]))['certificate'])" "$work/a-big.invitation" "$work/cert.pem"
# Its CPU is what receiving the data costs any libcurl client (TLS, TCP, HTTP/2), before
# a byte is hashed or written.
floor_https_big=$(timed curl -s --cacert "$work/cert.pem" -H "Authorization: Bearer $token" -K "$work/chunk-urls")
floor_https_cpu=$(last_cpu)

# The state save's pattern, each rename replacing the file before: measured after (a), as
# it frees an inode at each step (see the write floor above).
small_latency=$(python3 - "$work" <<'PY'
import os, sys, time
d = sys.argv[1]
n = 200
t = time.perf_counter()
for i in range(n):
    tmp = os.path.join(d, ".tmp"); fd = os.open(tmp, os.O_CREAT | os.O_WRONLY | os.O_TRUNC, 0o600)
    os.write(fd, b"x" * 4096); os.fsync(fd); os.close(fd)
    os.rename(tmp, os.path.join(d, "small")); dfd = os.open(d, os.O_RDONLY); os.fsync(dfd); os.close(dfd)
print(f"{(time.perf_counter() - t) / n * 1000:.3f}")
PY
)

# ---- (b) many small files -------------------------------------------------------------------
pair a small >/dev/null; pair b small >/dev/null
python3 - "$work/a/small" "$small_files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, f"dir-{i % 100:03d}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"file-{i:05d}.txt"), "wb") as f:
        f.write(os.urandom(4096))
PY
t0=$(now); find "$work/a/small" -path '*/.verrow' -prune -o -type f -print0 | xargs -0 cat | openssl dgst -sha256 >/dev/null; t1=$(now)
floor_sha_small=$(elapsed "$t0" "$t1")
cpu0=$(server_cpu)
up_b=$(timed "$verrow" sync --config "$work/a/small.json"); client_peak_b=$(last_peak); client_cpu_up_b=$(last_cpu)
server_cpu_up_b=$(python3 -c "print($(server_cpu) - $cpu0)")
down_b=$(timed "$verrow" sync --config "$work/b/small.json"); client_cpu_down_b=$(last_cpu)
client_peak_b=$(max "$(last_peak)" "$client_peak_b")
server_peak_b=$(server_peak_kib)
state_bytes=$(stat -c %s "$work/a/small/.verrow/state.json")
# The small account is the one under accounts/ (the large one is the owner's, at the root).
manifest_bytes=$(stat -c %s "$work"/server/accounts/*/manifest.json)
history_bytes=$(find "$work"/server/accounts/*/history -name '*.json' -printf '%s\n' | sort -n | tail -1)

# The design floor of (b), on the same file system: the durable steps of every file alone.
floor_b() { # up|down
  local dir="$work/floor-$1"
  mkdir -p "$dir"
  "$floor_small" "$dir" "$1" "$small_files" 4096 "$history_bytes" "$manifest_bytes" "$state_bytes"
  rm -rf "$dir"
}
read -r floor_up_b floor_up_last floor_up_split <<<"$(floor_b up)"
read -r floor_down_b floor_down_last floor_down_split <<<"$(floor_b down)"

# ---- (c) one small edit -----------------------------------------------------------------------
echo "an edit" >> "$work/a/small/dir-000/file-00000.txt"
edit_up=$(timed "$verrow" sync --config "$work/a/small.json")
edit_down=$(timed "$verrow" sync --config "$work/b/small.json")

# ---- (d) quiet cycles (over (a): right after its sync, above) ---------------------------------
quiet_b=$(timed "$verrow" sync --config "$work/a/small.json")

# ---- (b) per-file cost split, measured after the fact on the small account ------------------
# The same requests a new file costs, sent by curl over one HTTP/2 connection: a HEAD and a
# PUT of a fresh 4 KiB chunk, then a commit of a new path (the manifest then holds all of
# (b), so this is the commit's cost at its largest). The state save is a synced replacement
# of a state.json of the final size.
sample=$((500 / scale))
small_token=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['token'])" "$work/a-small.invitation")
python3 - "$work/split" "$sample" "$port" "$small_token" "$work/cert.pem" <<'PY'
import hashlib, json, os, sys
root, n, port, token, cert = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
os.makedirs(root)
common = f'cacert = "{cert}"\nheader = "Authorization: Bearer {token}"\noutput = "/dev/null"\nsilent\n'
chunks, commits = [], []
for i in range(n):
    data = os.urandom(4096)
    digest = hashlib.sha256(data).hexdigest()
    path = os.path.join(root, f"chunk-{i}")
    open(path, "wb").write(data)
    url = f"https://127.0.0.1:{port}/v1/chunks/{digest}"
    chunks.append(f'url = "{url}"\nhead\n{common}')
    chunks.append(f'url = "{url}"\nupload-file = "{path}"\nheader = "Content-Type: application/octet-stream"\n{common}')
    body = json.dumps({"path": f"split/file-{i}", "expected": None,
                       "content": {"hash": digest, "size": 4096, "chunks": [digest]}})
    commits.append(f'url = "https://127.0.0.1:{port}/v1/commit"\nheader = "Content-Type: application/json"\n'
                   f'data-binary = {json.dumps(body)}\n{common}')
open(os.path.join(root, "chunks.curl"), "w").write("next\n".join(chunks))
open(os.path.join(root, "commits.curl"), "w").write("next\n".join(commits))
PY
t0=$(now); curl -K "$work/split/chunks.curl"; t1=$(now)
split_transfer=$(python3 -c "print(f'{($t1 - $t0) / $sample * 1000:.2f}')")
t0=$(now); curl -K "$work/split/commits.curl"; t1=$(now)
split_commit=$(python3 -c "print(f'{($t1 - $t0) / $sample * 1000:.2f}')")
split_save=$(python3 - "$work/split" "$state_bytes" <<'PY'
import os, sys, time
d, size = sys.argv[1], int(sys.argv[2])
data = os.urandom(size)
n = 20
t = time.perf_counter()
for _ in range(n):
    tmp = os.path.join(d, ".state"); fd = os.open(tmp, os.O_CREAT | os.O_WRONLY | os.O_TRUNC, 0o600)
    os.write(fd, data); os.fsync(fd); os.close(fd)
    os.rename(tmp, os.path.join(d, "state.json")); dfd = os.open(d, os.O_RDONLY); os.fsync(dfd); os.close(dfd)
print(f"{(time.perf_counter() - t) / n * 1000:.2f}")
PY
)

gib=$(python3 -c "print($big_files * $big_mib / 1024)")
mib=$((big_files * big_mib))
report() { python3 -c "$1" "${@:2}"; }

echo
echo "Floors measured in this run"
echo "  SHA-256 of the large data (openssl)      ${floor_sha_big} s"
echo "  HTTPS download of it from verrow serve   ${floor_https_big} s ($(report "print(f'{$mib / $floor_https_big:.0f}')") MiB/s)"
echo "  write of it with a final fsync           ${floor_write_big} s"
echo "  small write + fsync + rename + dir fsync ${small_latency} ms"
echo "  SHA-256 of the small files               ${floor_sha_small} s"
echo "  durable steps of (b), upload             ${floor_up_b} s ($floor_up_split)"
echo "  durable steps of (b), download           ${floor_down_b} s ($floor_down_split)"
echo
echo "(a) $big_files x $big_mib MiB"
report "
up, down, sha, mib, gib = $up_a, $down_a, $floor_sha_big, $mib, $gib
print(f'    upload {up:.2f} s = {mib / up:.0f} MiB/s, download {down:.2f} s = {mib / down:.0f} MiB/s (target >= 300 each)')
print(f'    end to end {up + down:.2f} s = {(up + down) / sha:.2f} x one SHA-256 pass of {sha:.2f} s (target <= 6.5)')
write = $floor_write_big
print(f'    flushed writes alone: the upload stores the data once ({write:.2f} s = {mib / write:.0f} MiB/s),'
      f' the download twice, as chunk cache and assembled file ({2 * write:.2f} s = {mib / (2 * write):.0f} MiB/s);'
      f' upload {up / write:.2f} x and download {down / (2 * write):.2f} x that floor')
# The hashing the design requires, in SHA-256 passes over the data at the engine's own cost
# per pass: an upload's scan (chunk ids and whole hash), its two looks (chunk ids) and the
# check of each chunk sent; a download's check of each chunk stored and of the assembled
# file; the server's check of each chunk received and its commit check (chunk ids and
# whole hash). A download also writes the data twice, as chunk cache and assembled file.
sha, chunks, files = $sha_per_gib, $write_chunks_per_gib, $write_files_per_gib
for label, cpu, passes, target in (('client CPU upload', $client_cpu_up_a, 5, 4.5),
                                   ('client CPU download', $client_cpu_down_a, 3, 3.0),
                                   ('server CPU upload', $server_cpu_up_a, 3, 3.5)):
    per, required = cpu / gib, passes * sha
    print(f'    {label} {per:.2f} s/GiB (target <= {target}): required hashing {passes} x {sha:.2f} = {required:.2f} s/GiB,'
          f' beyond it {per - required:.2f} s/GiB')
floor = 3 * sha + chunks + files
down = $client_cpu_down_a / gib
print(f'    client CPU download {down:.2f} s/GiB = {down / floor:.2f} x its floor of {floor:.2f} s/GiB'
      f' (3 hash passes + the new files written and flushed: chunk cache {chunks:.2f} and staged files'
      f' {files:.2f} s/GiB; target <= 1.5)')
receive = $floor_https_cpu / gib
print(f'    curl receiving the same chunks costs {receive:.2f} s/GiB of CPU: with it the floor is {floor + receive:.2f} s/GiB,'
      f' and the download {down / (floor + receive):.2f} x that')
"
echo "    client peak $((client_peak_a / 1024)) MiB (target < 64), server peak $((server_peak_a / 1024)) MiB (target < 128)"
echo "    client page faults: upload $client_faults_up_a, download $client_faults_down_a (each 4 MiB of fresh memory costs 1,024)"
echo "(b) $small_files x 4 KiB in 100 directories"
report "
up, down, fup, fdown = $up_b, $down_b, $floor_up_b, $floor_down_b
print(f'    upload {up:.2f} s = {up / fup:.2f} x its floor of {fup:.2f} s; download {down:.2f} s = {down / fdown:.2f} x its floor of {fdown:.2f} s (target <= 1.3 each)')
print(f'    client CPU {$client_cpu_up_b:.2f} s up, {$client_cpu_down_b:.2f} s down; server CPU {$server_cpu_up_b:.2f} s')
if $small_files == 10000:
    print(f'    against the figures before (upload 272-341 s, download 130-219 s): {272 / up:.1f}x and {130 / down:.1f}x faster (target >= 5)')
"
echo "    client peak $((client_peak_b / 1024)) MiB (target < 64), server peak $((server_peak_b / 1024)) MiB so far (target < 128)"
echo "    manifest.json $((manifest_bytes / 1024)) KiB and state.json $((state_bytes / 1024)) KiB at the end"
report "
import sys
up, n, quiet, transfer, commit, save = $up_b, $small_files, $quiet_b, $split_transfer, $split_commit, $split_save
per = up / n * 1000
hashing = quiet / n * 1000  # a quiet pass describes every file and sends nothing
# Commit and state save grow with the folder; measured at its final size, a file of (b)
# paid about half of that on average.
rest = per - hashing - transfer - commit / 2 - save / 2
parts = (f'scan and hashing {hashing:.2f} + HEAD/PUT {transfer:.2f}'
         f' + commit round trip {commit / 2:.2f} + state save {save / 2:.2f}')
if rest >= 0:
    print(f'    per file on upload: {per:.2f} ms = {parts} + the rest {rest:.2f}')
else:
    # Each commit and its save run while the next file's chunk goes out.
    print(f'    per file on upload: {per:.2f} ms, less than {parts}, by {-rest:.2f}: the commit overlaps the next HEAD/PUT')
print(f'    (averages over the growth; at the final size a commit round trip takes {commit:.2f} ms and'
      f' a state save {save:.2f} ms)')
"
echo "(c) one small edit"
report "
sha, up, down, last_up, last_down = $floor_sha_small, $edit_up, $edit_down, $floor_up_last / 1000, $floor_down_last / 1000
print(f'    upload {up:.3f} s = {up / (sha + last_up):.2f} x its floor of {sha + last_up:.3f} s; download {down:.3f} s = {down / (sha + last_down):.2f} x its floor of {sha + last_down:.3f} s')
print('    (floor: one SHA-256 pass over (b) and the durable steps of one file at the final sizes)')
"
echo "(d) quiet sync over (a): ${quiet_a} s = $(ratio "$quiet_a" "$floor_sha_big") x one SHA-256 pass (target <= 1)"
echo "    quiet sync over (b): ${quiet_b} s = $(ratio "$quiet_b" "$floor_sha_small") x one SHA-256 pass (target <= 2)"
