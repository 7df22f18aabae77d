#!/usr/bin/env bash
# Times the fast relaxation on every bundled drawing: cycles, processing time
# (best of three) and the continuum deviation, one line each. The README's table
# of the two relaxations comes from it. Usage: scripts/relax_timings.sh [binary]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$root/build/quorvant}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root"/examples/*.bmp "$work"/
cd "$work"
for run in disc:500 ellipse:500 annulus:500 twodiscs:500 lshape:500 notch:500 lshape:2000 notch:2000; do
  name=${run%%:*} charges=${run##*:}
  times=()
  for attempt in 1 2 3; do
    "$bin" bmp="$name.bmp" relax=fast charges="$charges" > out.txt 2> err.txt
    times+=("$(sed -n 's/^processing time: *//p' out.txt)")
  done
  printf '%-9s %5s charges: %s cycles, processing %s, %s\n' "$name" "$charges" \
    "$(awk '/update cycles/ {print $1}' out.txt)" "$(printf '%s / ' "${times[@]}" | sed 's| / $||')" \
    "$(grep -o 'deviates by [0-9.]*%' err.txt)"
done
