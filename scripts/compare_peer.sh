#!/usr/bin/env bash
# Compares quorvant's capacitance per unit length with atlc's (finite differences,
# Debian package atlc) on the drawings of make_lines.py, one table line each, and
# times quorvant on two large drawings. Every command runs pinned to the same two
# processors (0 and 1, or PEER_CPUS) so the times compare; each program's output
# is kept in FOLDER/logs.
# usage: scripts/compare_peer.sh FOLDER
#   QUORVANT          the binary (default build/quorvant under the repository)
#   QUORVANT_TIMEOUT  seconds after which one quorvant run is stopped (default 3600)
#   PEER_CPUS         the processors to pin to (default 0,1)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${QUORVANT:-$root/build/quorvant}")"
limit=${QUORVANT_TIMEOUT:-3600}
cpus=${PEER_CPUS:-0,1}
[ $# -eq 1 ] || { echo "usage: $0 FOLDER" >&2; exit 2; }
for n in coax squarecoax stripline coupled bigcoax bigdisc dielcoax filledcoax microbox; do
  [ -f "$1/$n.bmp" ] || { python3 "$root/scripts/make_lines.py" "$1"; break; }
done
cd "$1"
mkdir -p logs

# timed LOG CMD...: runs CMD pinned with its output in LOG; prints "WALL s PEAK MiB"
# and, when the run failed or was stopped, its exit code.
timed() {
  local log=$1; shift
  taskset -c "$cpus" /usr/bin/time -o "$log.time" -f '%e %M %x' timeout "$limit" "$@" >"$log" 2>&1 || true
  tail -n 1 "$log.time" | awk '{ printf "%.2f s %.0f MiB", $1, $2 / 1024
    if ($3 == 124) printf " (stopped)"; else if ($3) printf " (exit %d)", $3 }'
}
# atlc prints C to 3 figures only; in vacuum C = 1 / (c Z0) gives it to Z0's 5.
c_of_z() { awk -v z="$1" 'BEGIN { if (z == "") print "-"; else printf "%.3f", 1e12 / (299792458 * z) }'; }
field() { grep -o "$1= *[0-9.]*" "$2" | head -1 | sed 's/.*= *//' || true; }
# qv_pair LOG: C between the two conductors; qv_modes LOG: odd and even C of the
# two strips, the ground being the conductor whose outline spans the widest x.
qv_pair() { sed -n 's/^between conductors 0 and 1: C = \([0-9.e+-]*\) pF\/m.*/\1/p' "$1" | head -n 1 | grep . || echo -; }
# qv_line LOG NAME: one figure of the line "between conductors 0 and 1: C = .., C0 = .., eeff = .., Z0 = .."
qv_line() { grep '^between conductors 0 and 1: C = .*, C0 = ' "$1" | grep -o "$2 = [0-9.e+-]*" | head -n 1 | sed 's/.* = //' | grep . || echo -; }
qv_modes() {
  awk '/^conductor [0-9]+: outline/ { k = $2 + 0; span[k] = $8 - $6 }
       /^conductor [0-9]+: +[-0-9]/ { k = $2 + 0; for (j = 3; j <= NF; ++j) m[k, j - 3] = $j; ++rows }
       END { if (rows != 3) { print "- -"; exit } g = 0; for (k in span) if (span[k] > span[g]) g = k
             s = 0; for (k = 0; k < 3; ++k) if (k != g) strip[s++] = k; a = strip[0]; b = strip[1]
             printf "%.3f %.3f", (m[a,a] + m[b,b]) / 2 - m[a,b], (m[a,a] + m[b,b]) / 2 + m[a,b] }' "$1"
}

pi_eps0=$(awk 'BEGIN { print 4 * atan2(1, 1) * 8.8541878128e-12 }')
declare -A exact=([coax]=$(awk -v p="$pi_eps0" 'BEGIN { printf "%.3f", 2e12 * p / log(2.3) }')
                  [squarecoax]=66.951 [stripline]=- [coupled]=-)
echo "CPU: $(lscpu | sed -n 's/^Model name: *//p'), runs pinned to processors $cpus"
printf '%-16s | %-16s %9s %8s | %-23s %9s | %9s\n' drawing "atlc time, peak" "C pF/m" "Z0 ohm" \
  "quorvant time" "C pF/m" "exact C"
for n in coax squarecoax stripline coupled; do
  at=$(timed "logs/$n.atlc.txt" atlc -s -S "$n.bmp")
  rm -f "$n".{E,Er,Ex,Ey,U,V}.{bmp,bin}  # atlc's field images, should -s -S be dropped
  qt=$(timed "logs/$n.quorvant.txt" "$bin" "bmp=$n.bmp" capacitance)
  if [ "$n" != coupled ]; then
    z=$(field Zo "logs/$n.atlc.txt")
    printf '%-16s | %-16s %9s %8s | %-23s %9s | %9s\n' "$n" "$at" "$(c_of_z "$z")" "${z:--}" \
      "$qt" "$(qv_pair "logs/$n.quorvant.txt")" "${exact[$n]}"
  else
    read -r qodd qeven <<<"$(qv_modes "logs/$n.quorvant.txt")"
    zo=$(field Zodd "logs/$n.atlc.txt") ze=$(field Zeven "logs/$n.atlc.txt")
    printf '%-16s | %-16s %9s %8s | %-23s %9s | %9s\n' "coupled odd" "$at" "$(c_of_z "$zo")" "${zo:--}" \
      "$qt" "$qodd" - "coupled even" "" "$(c_of_z "$ze")" "${ze:--}" "" "$qeven" -
  fi
done
echo "(atlc C is 1/(c Z0); coupled: C of one strip, odd mode = strips at +1 and -1, even = both at +1)"
echo
# With dielectrics: atlc -d RRGGBB=ER beside quorvant dielectric=RRGGBB:ER on the same bitmap.
declare -A colour=([dielcoax]=ffff80 [filledcoax]=ffff80 [microbox]=dff788) er=([dielcoax]=2 [filledcoax]=2 [microbox]=4.4)
exact[dielcoax]=$(awk -v p="$pi_eps0" 'BEGIN { printf "%.3f", 2e12 * p / (log(1.5) / 2 + log(2 / 1.5)) }')
exact[filledcoax]=$(awk -v p="$pi_eps0" 'BEGIN { printf "%.3f", 4e12 * p / log(2.3) }')
exact[microbox]=-
printf '%-12s | %-16s %8s %6s | %-23s %8s %7s %8s | %9s\n' drawing "atlc time, peak" "Z0 ohm" "Er" \
  "quorvant time" "Z0 ohm" "eeff" "C pF/m" "exact C"
for n in dielcoax filledcoax microbox; do
  at=$(timed "logs/$n.atlc.txt" atlc -s -S -d "${colour[$n]}=${er[$n]}" "$n.bmp")
  rm -f "$n".{E,Er,Ex,Ey,U,V}.{bmp,bin}
  qt=$(timed "logs/$n.quorvant.txt" "$bin" "bmp=$n.bmp" capacitance "dielectric=${colour[$n]}:${er[$n]}")
  l="logs/$n.quorvant.txt"
  printf '%-12s | %-16s %8s %6s | %-23s %8s %7s %8s | %9s\n' "$n" "$at" "$(field Zo "logs/$n.atlc.txt")" \
    "$(field Er "logs/$n.atlc.txt")" "$qt" "$(qv_line "$l" Z0)" "$(qv_line "$l" eeff)" "$(qv_line "$l" C)" "${exact[$n]}"
done
echo "(microbox: w/h = 2, h = 40 px, t = 2 px, er = 4.4 in a 2000 x 900 px box; Hammerstad-Jensen for the open line: Z0 47.870 ohm, eeff 3.2976)"
echo
echo "quorvant bmp=bigcoax.bmp capacitance: $(timed logs/bigcoax.quorvant.txt "$bin" bmp=bigcoax.bmp capacitance)," \
  "C = $(qv_pair logs/bigcoax.quorvant.txt) pF/m (exact ${exact[coax]})"
echo "quorvant bmp=bigdisc.bmp relax=fast: $(timed logs/bigdisc.quorvant.txt "$bin" bmp=bigdisc.bmp relax=fast);" \
  "$(awk -F': *' '/^(processing time|total run time):/ { printf "%s%s %s", sep, $1, $2; sep = "; " }' logs/bigdisc.quorvant.txt)"
