#!/usr/bin/env bash
# End-to-end install benchmark: the time a silent install of a generated
# payload of more than 200 MB takes under Wine, beside the time tar with
# bzip2 -d needs on the host to unpack the same files from a .tar.bz2, and
# the ratio of the two. Both outputs are checked against the payload.
#
# The payload is seven copies of the benchmark corpus (bench/corpus.py: prose,
# tables, JSON, sparse data, machine code, random bytes), each copy made
# distinct by a first line of its own so that no file is stored twice.
# Each side is timed twice into a fresh folder; the faster run counts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host=${KOVA_HOST:-$root/build/host}
dist=${KOVA_DIST:-$root/build/dist}
kovac=$dist/bin/kovac
[ -x "$kovac" ] || kovac=$host/kovac
stub=$dist/share/kova/stubs/kova-x64.exe
work=$host/bench-install
corpus=$host/bench-corpus
copies=7

if [ ! -f "$corpus/.done" ]; then
  rm -rf "$corpus"; mkdir -p "$corpus"
  python3 "$root/bench/corpus.py" "$corpus"
  touch "$corpus/.done"
fi

payload=$work/payload
if [ ! -f "$work/.payload-done" ]; then
  rm -rf "$work"; mkdir -p "$payload"
  for i in $(seq 1 $copies); do
    mkdir -p "$payload/copy$i"
    for f in "$corpus"/*; do
      { echo "copy $i of $(basename "$f")"; cat "$f"; } > "$payload/copy$i/$(basename "$f")"
    done
  done
  touch "$work/.payload-done"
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
if [ ! -f "$work/payload.tar.bz2" ]; then
  tar -C "$payload" -cf - . | bzip2 -9 > "$work/payload.tar.bz2"
fi

now() { date +%s.%N; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }

# tar + bzip2 -d on the host.
tar_best=999999
for run in 1 2; do
  rm -rf "$work/tar-out"; mkdir -p "$work/tar-out"
  start=$(now)
  tar -C "$work/tar-out" -xjf "$work/payload.tar.bz2"
  end=$(now)
  tar_best=$(best "$tar_best" "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')")
done
diff -r "$payload" "$work/tar-out" > /dev/null || { echo "tar output differs" >&2; exit 1; }
rm -rf "$work/tar-out"

# The silent install under Wine, with a running wineserver so that Wine's own
# start-up (over a second otherwise) is not counted.
export KOVA_WINEPREFIX=${KOVA_WINEPREFIX:-$(dirname "$host")/wineprefix}
source "$root/scripts/wine-env"
"$root/scripts/wine-session" start
trap '"$root/scripts/wine-session" stop' EXIT
target=$work/installed
install_best=999999
for run in 1 2; do
  rm -rf "$target"
  start=$(now)
  wine "$work/setup.exe" /S "/D=$(winepath -w "$target" 2>/dev/null)" </dev/null >/dev/null 2>&1 || {
    echo "the installer failed (exit $?)" >&2; exit 1; }
  end=$(now)
  install_best=$(best "$install_best" "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')")
done
diff -r "$payload" "$target" > /dev/null || { echo "installed files differ" >&2; exit 1; }
rm -rf "$target"

installer=$(stat -c %s "$work/setup.exe")
archive=$(stat -c %s "$work/payload.tar.bz2")
awk -v mb="$mb" -v files="$files" -v i="$install_best" -v t="$tar_best" \
    -v inst="$installer" -v arch="$archive" 'BEGIN {
  printf "payload: %s MB in %d files; installer %.1f MB, .tar.bz2 %.1f MB\n", mb, files, inst / 1048576, arch / 1048576
  printf "silent install under Wine:   %6.2f s  (%.1f MB/s)\n", i, mb / i
  printf "tar + bzip2 -d on the host:  %6.2f s  (%.1f MB/s)\n", t, mb / t
  printf "ratio install / tar+bzip2:   %6.2f\n", i / t
}'
