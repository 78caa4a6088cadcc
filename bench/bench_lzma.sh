#!/usr/bin/env bash
# LZMA codec against xz, on two payloads: the benchmark corpus
# (bench/corpus.py) and executables, the 64-bit DLLs of the system's Wine
# (dpkg -L libwine), in name order up to KOVA_BENCH_DLL_MB megabytes
# (default 128; 0 takes them all).
#
#   size     the installer (kovac's default LZMA settings, then with
#            filter=x86; the block-sorting codec for reference) beside
#            xz -9, xz -9 with the x86 filter (--x86 --lzma2=preset=9e),
#            and xz -9 with kovac's dictionary (8 MB, one block, -T1),
#            without and with the x86 filter; xz compresses a tar of the
#            payload with its files in name order, the order in which the
#            installer holds them
#   build    kovac build -j2 beside xz -9 -T2 (wall clock and CPU seconds,
#            peak memory)
#   install  a silent install under Wine (a wineserver kept running) beside
#            tar -xJf of the xz -9 archive on the host, and xz -d alone
#
# Each timing runs twice; the faster run counts. Outputs are checked
# against the payload. The machine's load average is printed with the
# figures: timings on a busy machine are longer and noisier.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host=${KOVA_HOST:-$root/build/host}
dist=${KOVA_DIST:-$root/build/dist}
kovac=$dist/bin/kovac
[ -x "$kovac" ] || kovac=$host/kovac
stubs=$dist/share/kova/stubs
work=$host/bench-lzma
corpus=$host/bench-corpus
dll_mb=${KOVA_BENCH_DLL_MB:-128}

if [ ! -f "$corpus/.done" ]; then
  rm -rf "$corpus"; mkdir -p "$corpus"
  python3 "$root/bench/corpus.py" "$corpus"
  touch "$corpus/.done"
fi

# The DLL payload: copies, so that nothing of the system is ever touched.
dlls=$work/dlls
if [ ! -f "$work/.dlls-$dll_mb" ]; then
  rm -rf "$dlls" "$work"/.dlls-*; mkdir -p "$dlls"
  limit=$((dll_mb * 1024 * 1024)); total=0
  while IFS= read -r f; do
    [ -f "$f" ] || continue
    size=$(stat -c %s "$f")
    if [ "$dll_mb" -gt 0 ] && [ $((total + size)) -gt "$limit" ]; then break; fi
    cp "$f" "$dlls/"; total=$((total + size))
  done < <(dpkg -L libwine | grep '/x86_64-windows/.*\.dll$' | sort)
  touch "$work/.dlls-$dll_mb"
fi

now() { date +%s.%N; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
# timed OUTVAR COMMAND...: runs three times, each after the page cache's
# writeback of earlier files (sync), keeps the fastest wall time, and the
# CPU seconds (user + system, children included) and peak memory (MB) of
# that run: OUTVAR="wall cpu memory".
timed() {
  local var=$1; shift
  local best=999999 cpu=0 mem=0 t0 t1 wall c m
  for run in 1 2 3; do
    sync
    t0=$(now)
    /usr/bin/time -o "$work/time.txt" -f '%U %S %M' "$@" >/dev/null 2>&1
    t1=$(now)
    c=$(tail -1 "$work/time.txt" | awk '{printf "%.2f", $1 + $2}')
    m=$(tail -1 "$work/time.txt" | awk '{printf "%.0f", $3 / 1024}')
    wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
    if awk -v w="$wall" -v b="$best" 'BEGIN { exit !(w < b) }'; then best=$wall; cpu=$c; mem=$m; fi
  done
  printf -v "$var" '%s %s %s' "$best" "$cpu" "$mem"
}
field() { echo "$1" | cut -d' ' -f"$2"; }
size() { stat -c %s "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

export KOVA_WINEPREFIX=${KOVA_WINEPREFIX:-$(dirname "$host")/wineprefix}
source "$root/scripts/wine-env"
"$root/scripts/wine-session" start
trap '"$root/scripts/wine-session" stop' EXIT

bench_payload() {
  local label=$1 payload=$2
  local out=$work/$label
  rm -rf "$out"; mkdir -p "$out"
  local bytes files
  bytes=$(du -sb "$payload" | cut -f1)
  files=$(find "$payload" -type f | wc -l)
  cat > "$out/bench.kvs" <<KVS
name "LZMA benchmark"
silent on
section {
  output-folder \$INSTDIR
  file "\${PAYLOAD}/*" recursive
}
KVS
  tar --sort=name -C "$payload" -cf "$out/payload.tar" .
  local build="$kovac build $out/bench.kvs -q -j 2 -D PAYLOAD=$payload --stub"

  echo "payload $label: $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MB in $files files (load $(load))"
  local t_kovac t_xz
  timed t_kovac $build "$stubs/kova-x64-lzma.exe" --compressor lzma -o "$out/lzma.exe"
  timed t_xz xz -9 -T2 -k -f "$out/payload.tar"
  mv "$out/payload.tar.xz" "$out/xz9.tar.xz"
  $build "$stubs/kova-x64-lzma.exe" --compressor lzma,filter=x86 -o "$out/lzma-x86.exe"
  $build "$stubs/kova-x64.exe" --compressor block-sort -o "$out/block-sort.exe"
  xz --x86 --lzma2=preset=9e -T2 -c "$out/payload.tar" > "$out/xz9e-x86.xz"
  xz --lzma2=preset=9,dict=8MiB -T1 -c "$out/payload.tar" > "$out/xz9-8m.xz"
  xz --x86 --lzma2=preset=9,dict=8MiB -T1 -c "$out/payload.tar" > "$out/xz9-8m-x86.xz"

  local lz lzx bs x9 x9e x8 x8x stub
  lz=$(size "$out/lzma.exe"); lzx=$(size "$out/lzma-x86.exe"); bs=$(size "$out/block-sort.exe")
  x9=$(size "$out/xz9.tar.xz"); x9e=$(size "$out/xz9e-x86.xz")
  x8=$(size "$out/xz9-8m.xz"); x8x=$(size "$out/xz9-8m-x86.xz")
  stub=$(( ($(size "$stubs/kova-x64-lzma.exe") + 511) / 512 * 512 ))
  # The compressed data alone: the installer less stub, header and trailer.
  local lzd=$((lz - stub - 32)) lzxd=$((lzx - stub - 32))
  echo "  size (installers include the stub, $stub bytes; data: the compressed stream alone):"
  echo "    kovac lzma                  $lz bytes   $(ratio "$lz" "$x9") of xz -9, $(ratio "$lz" "$x8") of xz -9 with 8 MB; data $(ratio "$lzd" "$x9"), $(ratio "$lzd" "$x8")"
  echo "    kovac lzma filter=x86       $lzx bytes   $(ratio "$lzx" "$x9e") of xz --x86 -9e, $(ratio "$lzx" "$x8x") of xz --x86 -9 with 8 MB, $(ratio "$lzx" "$x8") of xz -9 with 8 MB; data $(ratio "$lzxd" "$x9e"), $(ratio "$lzxd" "$x8x"), $(ratio "$lzxd" "$x8")"
  echo "    kovac block-sort            $bs bytes"
  echo "    xz -9                       $x9 bytes"
  echo "    xz --x86 -9e                $x9e bytes"
  echo "    xz -9, 8 MB dictionary      $x8 bytes"
  echo "    xz --x86 -9, 8 MB dict.     $x8x bytes"
  echo "  build, wall (CPU) seconds, peak memory:"
  echo "    kovac -j2 lzma              $(field "$t_kovac" 1) ($(field "$t_kovac" 2)) s, $(field "$t_kovac" 3) MB"
  echo "    xz -9 -T2                   $(field "$t_xz" 1) ($(field "$t_xz" 2)) s, $(field "$t_xz" 3) MB"
  echo "    ratio kovac / xz            $(ratio "$(field "$t_kovac" 1)" "$(field "$t_xz" 1)") wall, $(ratio "$(field "$t_kovac" 2)" "$(field "$t_xz" 2)") CPU (load $(load))"

  local target=$out/installed t_install t_tar t_xzd
  timed t_install bash -c "rm -rf '$target'; wine '$out/lzma.exe' /S '/D=$(winepath -w "$target" 2>/dev/null)' </dev/null"
  diff -r "$payload" "$target" >/dev/null || { echo "installed files differ" >&2; exit 1; }
  rm -rf "$target"
  timed t_tar bash -c "rm -rf '$out/tar-out'; mkdir '$out/tar-out'; tar -C '$out/tar-out' -xJf '$out/xz9.tar.xz'"
  diff -r "$payload" "$out/tar-out" >/dev/null || { echo "tar output differs" >&2; exit 1; }
  rm -rf "$out/tar-out"
  timed t_xzd bash -c "xz -dc '$out/xz9.tar.xz' > '$out/xz-out.tar'"
  rm -f "$out/xz-out.tar"
  echo "  install, wall (CPU; the installer's process without the wineserver) seconds:"
  echo "    silent install under Wine   $(field "$t_install" 1) ($(field "$t_install" 2))"
  echo "    tar -xJf                    $(field "$t_tar" 1) ($(field "$t_tar" 2))"
  echo "    xz -d to a file             $(field "$t_xzd" 1) ($(field "$t_xzd" 2))"
  echo "    ratio install / xz -d       $(ratio "$(field "$t_install" 1)" "$(field "$t_xzd" 1)"), / tar -xJf $(ratio "$(field "$t_install" 1)" "$(field "$t_tar" 1)") (load $(load))"
  rm -f "$out/payload.tar"
}

bench_payload corpus "$corpus"
echo
bench_payload wine-dlls "$dlls"
