#!/usr/bin/env bash
# The DOS program's speed in DOSBox: 100 kB from LANFERRY.COM's start until
# both sides are done, DOS to Linux, Linux to DOS and DOS to DOS, through the
# tests' tunnel relay on 127.0.0.1. DOSBox's own start and exit are measured
# alone (the program run with no arguments) and taken off. The Linux side
# starts first, so the time counts from the DOS program's start.
#   bench/dos/dosspeed.sh [BUILD [CYCLES [RUNS]]]    CYCLES: max or a number
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cycles=${2:-max}
runs=${3:-3}
[ "$cycles" = max ] || cycles="fixed $cycles"
com=$build/LANFERRY.COM
lanferry=$build/lanferry
relay=$build/tests/realnet/ipxtunnel
for f in "$com" "$lanferry" "$relay"; do [ -x "$f" ] || [ -f "$f" ] || { echo "missing $f"; exit 1; }; done
scratch=$(mktemp -d /tmp/lanferry-dosspeed-XXXXXX)
relaypid=
trap '[ -n "$relaypid" ] && kill "$relaypid" 2>/dev/null; rm -rf "$scratch"' EXIT

"$relay" --seconds 600 >"$scratch/relay.out" 2>/dev/null &
relaypid=$!
for _ in $(seq 100); do grep -q '^port ' "$scratch/relay.out" 2>/dev/null && break; sleep 0.05; done
port=$(awk '/^port /{print $2}' "$scratch/relay.out")
head -c 100000 /dev/urandom >"$scratch/SEND.BIN"

now() { date +%s.%N; }
# dosbox DIR COMMAND...: a DOSBox of its own on DIR, connected to the relay,
# running the command lines; started in the background, its pid in $!.
dosbox_start() {
  local dir=$1; shift
  mkdir -p "$dir"
  cp "$com" "$dir/LANFERRY.COM"
  printf '%s\r\n' "$@" >"$dir/RUN.BAT"
  cat >"$dir.conf" <<CONF
[sdl]
output=surface
[cpu]
cycles=$cycles
[mixer]
nosound=true
[ipx]
ipx=true
[autoexec]
mount c "$dir"
c:
ipxnet connect 127.0.0.1 $port
call RUN.BAT
exit
CONF
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME="$scratch" dosbox -conf "$dir.conf" -exit \
    >/dev/null 2>&1 &
}
linux_start() {  # DIR ARGS...
  local dir=$1; shift
  mkdir -p "$dir"
  (cd "$dir" && IPXNET=dosbox:127.0.0.1:$port exec "$lanferry" "$@" </dev/null >out 2>err) &
}
median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f\n", b-a}'; }

one() {  # KIND RUN: seconds from DOSBox's start until the sender is done, and
          # until both are (the receiving side's end wait included)
  local kind=$1 k=$2 d=$scratch/$1$2 t0 t1 ts p1 p2
  case $kind in
    base)
      t0=$(now); dosbox_start "$d/a" "LANFERRY > OUT.TXT"; wait $!; t1=$(now); ts=$t1 ;;
    dos2linux)
      linux_start "$d/l" -r 5000; p1=$!; sleep 0.5
      mkdir -p "$d/a"; cp "$scratch/SEND.BIN" "$d/a/"
      t0=$(now); dosbox_start "$d/a" "LANFERRY -s SEND.BIN 5000 > OUT.TXT"; p2=$!
      wait $p2; ts=$(now); wait $p1; t1=$(now)
      cmp -s "$scratch/SEND.BIN" "$d/l/SEND.BIN" || echo "$kind: differs" >&2 ;;
    linux2dos)
      mkdir -p "$d/l"; cp "$scratch/SEND.BIN" "$d/l/"
      linux_start "$d/l" -s SEND.BIN 5000; p1=$!; sleep 0.5
      t0=$(now); dosbox_start "$d/a" "LANFERRY -r 5000 > OUT.TXT"; p2=$!
      wait $p1; ts=$(now); wait $p2; t1=$(now)
      cmp -s "$scratch/SEND.BIN" "$d/a/SEND.BIN" || echo "$kind: differs" >&2 ;;
    dos2dos)
      mkdir -p "$d/a"; cp "$scratch/SEND.BIN" "$d/a/"
      t0=$(now); dosbox_start "$d/b" "LANFERRY -r 5000 > OUT.TXT"; p1=$!
      dosbox_start "$d/a" "LANFERRY -s SEND.BIN 5000 > OUT.TXT"; p2=$!
      wait $p2; ts=$(now); wait $p1; t1=$(now)
      cmp -s "$scratch/SEND.BIN" "$d/b/SEND.BIN" || echo "$kind: differs" >&2 ;;
  esac
  echo "$(elapsed "$t0" "$ts") $(elapsed "$t0" "$t1")"
}

declare -A sent both
for kind in base dos2linux linux2dos dos2dos; do
  results=$(for k in $(seq "$runs"); do one "$kind" "$k"; done)
  sent[$kind]=$(awk '{print $1}' <<<"$results" | median)
  both[$kind]=$(awk '{print $2}' <<<"$results" | median)
done
base=${both[base]}
echo "cycles: $cycles; medians of $runs runs; DOSBox's own start and exit (taken off): $base s"
for kind in dos2linux linux2dos dos2dos; do
  s=$(elapsed "$base" "${sent[$kind]}"); b=$(elapsed "$base" "${both[$kind]}")
  echo "$kind: sender done after $s s, both after $b s"
done
