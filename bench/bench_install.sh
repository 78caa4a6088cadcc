#!/usr/bin/env bash
# End-to-end install benchmark: the time a silent install of a generated
# payload of about 90 MB takes under Wine (with the stub's decoding workers,
# and with none), beside the time `lbzip2 -d -n2` and `bzip2 -d` take on the
# host to decode the very same compressed blocks, written as a bzip2 file
# (kova2bz2) and decoded into a file. The install is checked against the
# payload; the bzip2 tools check every block's CRC.
#
# The payload is three copies of the benchmark corpus (bench/corpus.py:
# prose, tables, JSON, sparse data, machine code, random bytes), each copy
# made distinct by a first line of its own so that no file is stored twice.
# Each side is timed twice; the faster run counts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host=${KOVA_HOST:-$root/build/host}
dist=${KOVA_DIST:-$root/build/dist}
kovac=$dist/bin/kovac
[ -x "$kovac" ] || kovac=$host/kovac
stub=$dist/share/kova/stubs/kova-x64.exe
work=$host/bench-install
corpus=$host/bench-corpus
copies=3

if [ ! -f "$corpus/.done" ]; then
  rm -rf "$corpus"; mkdir -p "$corpus"
  python3 "$root/bench/corpus.py" "$corpus"
  touch "$corpus/.done"
fi

payload=$work/payload
if [ ! -f "$work/.payload-done-$copies" ]; then
  rm -rf "$work"; mkdir -p "$payload"
  for i in $(seq 1 $copies); do
    mkdir -p "$payload/copy$i"
    for f in "$corpus"/*; do
      { echo "copy $i of $(basename "$f")"; cat "$f"; } > "$payload/copy$i/$(basename "$f")"
    done
  done
  touch "$work/.payload-done-$copies"
fi
bytes=$(du -sb "$payload" | cut -f1)
files=$(find "$payload" -type f | wc -l)
mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }')

# The installer and the reference archive (not timed here).
cat > "$work/bench.kvs" <<KVS
name "Install benchmark"
silent on
section {
  output-folder \$INSTDIR
  file "\${PAYLOAD}/*" recursive
}
KVS
if [ ! -f "$work/setup.exe" ] || [ "$stub" -nt "$work/setup.exe" ] || [ "$kovac" -nt "$work/setup.exe" ]; then
  "$kovac" build "$work/bench.kvs" -q --stub "$stub" -D "PAYLOAD=$payload" -o "$work/setup.exe"
fi
"$host/kova2bz2" "$work/setup.exe" "$work/blocks.bz2"

now() { date +%s.%N; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }

# The bzip2 tools on the host, decoding the installer's blocks into a file.
decode_best() {
  local t=999999
  for run in 1 2 3; do
    rm -f "$work/decoded"
    sync  # (no writeback of earlier runs' files during this one)
    local start; start=$(now)
    "$@" < "$work/blocks.bz2" > "$work/decoded"
    local end; end=$(now)
    t=$(best "$t" "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')")
  done
  echo "$t"
}
lbzip2_best=$(decode_best lbzip2 -d -n2)
lbzip1_best=$(decode_best lbzip2 -d -n1)
bzip2_best=$(decode_best bzip2 -d)
rm -f "$work/decoded"

# The silent install under Wine, with a running wineserver so that Wine's own
# start-up (over a second otherwise) is not counted.
export KOVA_WINEPREFIX=${KOVA_WINEPREFIX:-$(dirname "$host")/wineprefix}
source "$root/scripts/wine-env"
"$root/scripts/wine-session" start
trap '"$root/scripts/wine-session" stop' EXIT
target=$work/installed
# Processors the stub sees (the user environment overrides the system's).
processors() {
  if [ -n "$1" ]; then
    wine reg add 'HKCU\Environment' /v NUMBER_OF_PROCESSORS /d "$1" /f </dev/null >/dev/null 2>&1
  else
    wine reg delete 'HKCU\Environment' /v NUMBER_OF_PROCESSORS /f </dev/null >/dev/null 2>&1 || true
  fi
}
install_best() {
  local t=999999 folder
  folder=$(winepath -w "$target" 2>/dev/null)  # (a Wine program itself: not timed)
  for run in 1 2 3; do
    rm -rf "$target"
    sync
    local start; start=$(now)
    wine "$work/setup.exe" /S "/D=$folder" </dev/null >/dev/null 2>&1 || {
      echo "the installer failed (exit $?)" >&2; exit 1; }
    local end; end=$(now)
    t=$(best "$t" "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')")
  done
  echo "$t"
}
processors ""
wine cmd /c 'echo %NUMBER_OF_PROCESSORS%' </dev/null >"$work/cpus" 2>/dev/null
cpus=$(tr -d '\r' < "$work/cpus")
install_best=$(install_best)
diff -r "$payload" "$target" > /dev/null || { echo "installed files differ" >&2; exit 1; }
processors 1
install_one=$(install_best)
processors ""
rm -rf "$target"

installer=$(stat -c %s "$work/setup.exe")
load=$(cut -d' ' -f1-3 /proc/loadavg)
awk -v mb="$mb" -v files="$files" -v i="$install_best" -v i1="$install_one" -v cpus="$cpus" \
    -v l2="$lbzip2_best" -v l1="$lbzip1_best" -v b="$bzip2_best" -v inst="$installer" -v load="$load" 'BEGIN {
  printf "payload: %s MB in %d files; installer %.1f MB; load average %s\n", mb, files, inst / 1048576, load
  printf "silent install under Wine (%d processors): %6.2f s  (%.1f MB/s)\n", cpus, i, mb / i
  printf "silent install, one processor:             %6.2f s  (%.1f MB/s)\n", i1, mb / i1
  printf "lbzip2 -d -n2, same blocks, into a file:   %6.2f s  (%.1f MB/s)\n", l2, mb / l2
  printf "lbzip2 -d -n1, same blocks, into a file:   %6.2f s  (%.1f MB/s)\n", l1, mb / l1
  printf "bzip2 -d, same blocks, into a file:        %6.2f s  (%.1f MB/s)\n", b, mb / b
  printf "ratio install / lbzip2 -n2: %.2f;  install / bzip2 -d: %.2f\n", i / l2, i / b
}'
