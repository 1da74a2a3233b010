#!/usr/bin/env bash
# Builds the release kel and runs every bench/scaling*.kel program with it.
# Each prints "name  t(n)  t(8n)  ratio  n = size" per case, then a line
# "suspect: name|size" for each case whose time ratio is above its limit
# ("failed: name|size" when the case's work cannot be counted in that
# process), and exits with status 1 when there is any.
# Time alone overstates linear work: at 8n the data outgrows the processor
# caches and the heap faults in fresh pages, which on some machines puts the
# ratio of linear work well past 12. So each suspect's work is counted in
# instructions under callgrind at n and at 8n (the program's once form, run
# with and without the work, the difference being the work), and a suspect
# fails only when that ratio too is above the limit. Without valgrind the
# times judge alone.
# usage: bench/scaling.sh [divisor [case-name]]   (the divisor divides every
#   size, for a quick run; a case name runs that case alone)
# exit status: 0 every case grows within the limit, 1 a case grows faster
#   (or a program did not finish), 2 the build failed
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/build_release.sh --fresh --target kel >/dev/null || exit 2
kel="$PWD/build/release/kel"
limit=12  # as in the bench/scaling*.kel programs
have_valgrind=0
command -v valgrind >/dev/null && have_valgrind=1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
jobs_max=$(nproc 2>/dev/null || echo 2)

# The instructions of one run of a program's once form, written to the file
# $1 (its remaining arguments follow "once"); the file is left empty when
# the run fails, and $1.log holds what the run printed.
count() {
  local result=$1 out=$1.cg
  shift
  : >"$result"
  if valgrind --tool=callgrind --px-default=allregs-at-mem-access \
      --px-file-backed=allregs-at-mem-access --callgrind-out-file="$out" \
      "$kel" "$program" once "$@" >"$result.log" 2>&1; then
    awk '/^summary:/ { print $2 }' "$out" >"$result"
  fi
  rm -f "$out"
}

status=0
for program in bench/scaling*.kel; do
  echo "== $program"
  "$kel" "$program" "$@" | tee "$tmp/output"
  code=${PIPESTATUS[0]}
  [ "$code" -eq 0 ] && continue
  # Status 1 after the closing verdict line means some ratios were above the
  # limit; anything else is an error in the program.
  if [ "$code" -ne 1 ] || ! tail -n 1 "$tmp/output" | grep -q '^grows faster than'; then
    echo "$program did not finish (status $code)"
    status=1
    continue
  fi
  if grep -q '^failed: ' "$tmp/output"; then
    echo "a failed case runs its work in another process or times it itself: its time judges it"
    status=1
  fi
  mapfile -t suspects < <(sed -n 's/^suspect: //p' "$tmp/output")
  [ ${#suspects[@]} -eq 0 ] && continue
  if [ $have_valgrind -eq 0 ]; then
    echo "valgrind is not installed: the suspects fail on their times;" \
      "with valgrind their instruction counts would judge them"
    status=1
    continue
  fi
  # Four runs per suspect (setup alone and setup with the work, at n and at
  # 8n), as many at once as there are processors.
  for i in "${!suspects[@]}"; do
    IFS='|' read -r name size <<<"${suspects[$i]}"
    for run in "1 $size setup" "1 $size" "8 $((8 * size)) setup" "8 $((8 * size))"; do
      read -r at n setup <<<"$run"
      while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n; done
      count "$tmp/$i.$at${setup:+.setup}" "$name" "$n" $setup &
    done
  done
  wait
  for i in "${!suspects[@]}"; do
    IFS='|' read -r name size <<<"${suspects[$i]}"
    read -r s1 <"$tmp/$i.1.setup"; read -r w1 <"$tmp/$i.1"
    read -r s8 <"$tmp/$i.8.setup"; read -r w8 <"$tmp/$i.8"
    if [ -z "$s1" ] || [ -z "$w1" ] || [ -z "$s8" ] || [ -z "$w8" ]; then
      echo "instructions $name  not counted, its once form failed:"
      grep -hv '^==' "$tmp/$i".*.log | awk '!seen[$0]++' | tail -n 5
      status=1
      continue
    fi
    a=$((w1 - s1)) b=$((w8 - s8))
    ratio=$(awk -v a=$a -v b=$b 'BEGIN { printf "%.1f", b / (a > 1 ? a : 1) }')
    verdict=""
    if awk -v r="$ratio" -v limit=$limit 'BEGIN { exit !(r > limit) }'; then
      verdict="  FAIL: above $limit"
      status=1
    fi
    echo "instructions $name  $a  $b  $ratio$verdict"
  done
done
# ---- lines piped into the terminal console ----------------------------------
# A data block of n and of 8n lines piped into "kel --cli": each line is tested
# for completeness without the lines before it, so the time, less the
# console's start, grows about 8 times. Best of two runs each.
console_case="console piped lines"
if [ -z "${2:-}" ] || [ "${2:-}" = "$console_case" ]; then
  n=$((20000 / ${1:-1}))
  piped() {
    awk -v n="$1" 'BEGIN { print "data: ["; for (i = 0; i < n; i++) print "    1 [2 (3)] {four}";
      print "]"; print "length? data" }' >"$tmp/piped.txt"
    best=""
    for _ in 1 2; do
      start=$(date +%s.%N)
      "$kel" --cli <"$tmp/piped.txt" >"$tmp/piped.out" 2>&1
      t=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.4f", b - a }')
      if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    grep -qx "== $((3 * $1))" "$tmp/piped.out" || { echo "$console_case: wrong result at $1"; status=1; }
    echo "$best"
  }
  t0=$(piped 0)
  t1=$(piped "$n")
  t8=$(piped $((8 * n)))
  ratio=$(awk -v a="$t1" -v b="$t8" -v z="$t0" 'BEGIN { d = a - z; printf "%.1f", (b - z) / (d > 0.001 ? d : 0.001) }')
  verdict=""
  if awk -v r="$ratio" -v limit=$limit 'BEGIN { exit !(r > limit) }'; then
    verdict="  FAIL: above $limit"
    status=1
  fi
  echo "$console_case  $t1  $t8  $ratio  n = $n$verdict"
fi
# ---- end of lines piped into the terminal console ---------------------------

# ---- GUI: lines appended to a shown area ------------------------------------
# Each line appended to a shown area's text reaches its widget as an insert
# at its end, so n appends cost in proportion to n, not to n times the text
# the area shows. Timed on a private X server (skipped without Xvfb): n
# appends and then the event loop until it is idle, the best of three runs,
# at n and at 8n.
if [ -z "${2:-}" ] || [ "${2:-}" = "area append" ]; then
  if command -v Xvfb >/dev/null; then
    n=$((4000 / ${1:-1}))
    cat >"$tmp/area-append.kel" <<'KEL'
Kel []
settle: func [/local idle] [
    idle: 0
    until [idle: either do-events/no-wait [0] [idle + 1] idle >= 10]
]
win: layout [title "appends" a: area 300x200 ""]
view/no-wait win
settle
best: func [n /local t least] [
    least: none
    loop 3 [
        clear a/text
        settle
        t: now/precise
        repeat i n [append a/text "a line of text that the area shows^/"]
        settle
        t: to float! difference now/precise t
        if any [none? least t < least] [least: t]
    ]
    least
]
n: to integer! first system/options/args
print [best n best 8 * n]
KEL
    fifo="$tmp/display"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
    xvfb=$!
    if read -r -t 20 number <"$fifo" &&
      read -r t1 t8 < <(DISPLAY=":$number" "$kel" "$tmp/area-append.kel" "$n" 2>/dev/null) && [ -n "$t8" ]; then
      ratio=$(awk -v a="$t1" -v b="$t8" 'BEGIN { printf "%.1f", b / (a > 0.0001 ? a : 0.0001) }')
      printf 'area append  %.3f  %.3f  %s  n = %s\n' "$t1" "$t8" "$ratio" "$n"
      if awk -v r="$ratio" -v limit=$limit 'BEGIN { exit !(r > limit) }'; then
        echo "fail: area append grows $ratio times from n to 8n"
        status=1
      fi
    else
      echo "area append did not finish"
      status=1
    fi
    kill "$xvfb" 2>/dev/null
  else
    echo "area append: skipped, Xvfb is not installed"
  fi
fi
# ---- end of the GUI area block -----------------------------------------------

if [ $status -eq 0 ]; then
  echo "pass: every case grows at most $limit times from n to 8n, in time or, for a suspect, in instructions"
else
  echo "fail: a case grows more than $limit times from n to 8n, or could not be judged"
fi
exit $status
