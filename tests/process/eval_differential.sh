#!/usr/bin/env bash
# Random programs give the same results through the evaluator's shortcuts
# (block forms, quiet evaluation, in-line path steps and set-paths, the quick
# loops, set, maps sharing a text key) as through its general steps.
#
# tests/process/lib/eval_programs.py writes small programs of the kinds
# users write: functions calling functions with refinements and locals,
# returns, exits and breaks inside either/if/loop/repeat/foreach/while/any/
# all, paths and set-paths of every step kind (in range or not), infix chains
# over paths and calls, integer/float/money/percent mixed, map keys that
# change after they are put, set of a block of words, and changes made while
# running: a function redefined or unset mid-loop, a loop body or function
# body changed between runs, an object made again with more fields, a word
# added to the global context, a collection between runs.
#
# Each program is loaded and run three times on the same block, so the second
# and third runs find what the first left (forms, caches, quiet guesses).
# Its oracle is loaded on its own and run three times under do/trace with a
# tracer whose event list is empty: tracing is on, so the interpreter takes
# its general steps everywhere, while the tracer is never called. The test
# first checks that tracing stays on through nested calls and loops (a
# counting tracer sees the innermost call) and that the quiet tracer's runs
# are slower, as the general steps are. Results are compared by mold/all, an
# error by its type and id.
#
# EVAL_SEEDS lists the seeds (default: the fixed list below), EVAL_PROGRAMS
# the programs per seed; EVAL_ROUNDS=n adds n seeds from the clock, printed
# so that a failure can be replayed. With the collector in torture mode a few
# programs of the first seed run.
kel="$1"
source "$(dirname "$0")/../support/time.sh"
source "$(dirname "$0")/lib/seeds.sh"
if ! command -v python3 > /dev/null; then
    echo "python3 is absent: evaluator differential test skipped"
    exit 77
fi
test_seeds EVAL_SEEDS EVAL_ROUNDS "1 2 3 5 8 13"
programs="$(test_size EVAL_PROGRAMS 20 4)"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

cat > "$dir/driver.kel" << 'EOF'
Kel []
quiet-tracer: func [event code offset value ref frame] [[] none]
; One statement's result, or its error as type and id.
keep-r: func [log code /local r] [
    set/any 'r try code
    append/only log either error? :r [reduce ['error r/type r/id]] [mold/all :r]
]
run-three: func [file traced /local code results r] [
    code: load file
    results: copy []
    loop 3 [
        set/any 'r try [either traced [do/trace code :quiet-tracer] [do code]]
        append/only results either error? :r [reduce ['error r/type r/id]] [mold/all :r]
        recycle
    ]
    results
]
failed: 0
foreach file sort read dir: to-file system/script/args [
    if #"p" = first file [
        fast: run-three dir/:file false
        general: run-three dir/(head change copy file "o") true
        if fast <> general [
            failed: failed + 1
            print ["differs:" file]
            repeat n 3 [
                if fast/:n <> general/:n [
                    print ["run" n "shortcuts:" mold fast/:n]
                    print ["run" n "general:  " mold general/:n]
                    break
                ]
            ]
        ]
    ]
]
print ["differing programs:" failed]
EOF

cat > "$dir/check.kel" << 'EOF'
Kel []
; Tracing stays on into nested calls and loops: the counting tracer sees the
; call of the innermost function.
seen: copy []
counter: func [event code offset value ref frame] [[call] if word? ref [append seen ref]]
inner: func [x] [x + 1]
outer: func [b] [t: 0 foreach v b [loop 2 [t: t + inner v]] t]
do/trace [outer [1 2]] :counter
print either find seen 'inner ["traced-inner"] ["untraced-inner"]
; The general steps are slower: a loop that quiet evaluation takes whole.
quiet-tracer: func [event code offset value ref frame] [[] none]
work: [n: 0 loop 20000 [n: n + (n // 7) + 1] n]
fast: 1e9 general: 0
loop 3 [
    t: now/precise do work fast: min fast to float! difference now/precise t
    t: now/precise do/trace work :quiet-tracer general: max general to float! difference now/precise t
]
print either general > fast ["general-slower"] ["general-not-slower"]
EOF
out="$(timeout "$(test_deadline 60)" "$kel" "$dir/check.kel" 2>&1)"
case "$out" in
*traced-inner*general-slower*) ;;
*)
    echo "the quiet tracer does not keep the general steps on:"
    echo "$out"
    exit 1
    ;;
esac

status=0
for seed in $seeds; do
    mkdir "$dir/$seed"
    python3 "$(dirname "$0")/lib/eval_programs.py" "$dir/$seed" "$seed" "$programs" ||
        { echo "the generator failed (seed $seed)"; exit 1; }
    out="$(timeout "$(test_deadline 120)" "$kel" "$dir/driver.kel" "$dir/$seed/" 2>&1)"
    case "$out" in
    *"differing programs: 0"*) ;;
    *)
        echo "seed $seed: shortcuts and general steps differ (EVAL_SEEDS=$seed EVAL_PROGRAMS=$programs)"
        echo "$out" | cut -c1-1500 | head -40
        for f in $(echo "$out" | sed -n 's/^differs: //p' | head -3); do
            echo "--- $f"
            cat "$dir/$seed/$f"
        done
        status=1
        ;;
    esac
done
[ $status = 0 ] && echo "seeds $seeds: $programs programs each agree"
exit $status
