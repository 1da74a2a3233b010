#!/usr/bin/env bash
# Code that changes under the evaluator gives what a fresh reading of it gives.
#
# tests/process/lib/eval_edit_programs.py writes small programs that run a
# block of code several times, in loops, functions and reduce, and between the
# runs redefine what it calls (another arity, refinements added or removed,
# a function made an operator, a number, unset), turn a path's head into
# another kind of value, edit the block (poke, change, insert, remove,
# reverse, sort, clear, new-line), rebind it, copy it or collect; the blocks
# also edit themselves and redefine what they call while they run.
#
# Each program is run as it stands, where the evaluator keeps what it learnt
# from earlier runs (forms, argument caches, quiet guesses), and under
# do/trace with a tracer whose event list is empty, which takes the general
# steps everywhere; the results of every run must agree (values by mold/all,
# errors by id and arguments).
#
# Then each of a set of bodies is traced with a recording tracer: the events
# (word, offset, value and reference) must be the same the first time it
# runs, after five untraced runs, after runs inside a function, and for a
# fresh copy of it.
#
# EVAL_SEEDS lists the seeds (default below), EVAL_PROGRAMS the programs per
# seed; EVAL_ROUNDS=n adds n seeds from the clock, printed so that a failure
# can be replayed. With the collector in torture mode a few programs run.
kel="$1"
source "$(dirname "$0")/../support/time.sh"
source "$(dirname "$0")/lib/seeds.sh"
if ! command -v python3 > /dev/null; then
    echo "python3 is absent: changing code test skipped"
    exit 77
fi
test_seeds EVAL_SEEDS EVAL_ROUNDS "1 2 3"
programs="$(test_size EVAL_PROGRAMS 60 4)"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

cat > "$dir/runs.kel" << 'EOF2'
Kel []
quiet-tracer: func [event code offset value ref frame] [[] none]
results: none
; One run's result: a value by mold/all, an error by id and arguments.
run: func [code /local r] [
    set/any 'r try code
    append/only results either error? :r [
        reduce ['error r/id mold/all/flat r/arg1 mold/all/flat r/arg2 mold/all/flat r/arg3]
    ][mold/all :r]
]
program-results: func [file traced /local code r] [
    results: copy []
    code: load file
    set/any 'r try [either traced [do/trace code :quiet-tracer] [do code]]
    if error? :r [append/only results reduce ['outer r/id]]
    results
]
failed: 0
foreach file sort read dir: to-file system/script/args [
    if #"c" = first file [
        as-is: program-results dir/:file false
        general: program-results dir/:file true
        if as-is <> general [
            failed: failed + 1
            print ["differs:" file]
            repeat n max length? as-is length? general [
                if as-is/:n <> general/:n [
                    print ["run" n "as it stands:" mold as-is/:n]
                    print ["run" n "general:     " mold general/:n]
                    break
                ]
            ]
        ]
    ]
]
print ["differing programs:" failed]
EOF2

cat > "$dir/traces.kel" << 'EOF2'
Kel []
dir: to-file system/script/args
; The words the bodies use, as the programs define them.
do load dir/prelude.kel
; The data the bodies change, as it was; the functions they call stay.
reset: does [
    x: 1 y: 2 z: 0 kk: 3 clear blk append blk [1 2 3] o/x: 1 idx: 2 key: 'a
    m/a: 1 m/b: 2 oc/v: 0 clear log i: none v: none
]
events: copy []
recording: func [event code offset value ref frame] [
    if frame/x > frame/y [print ["depths out of order:" event frame]]
    append/only events reduce [event offset mold/flat/all :value mold/flat/all :ref]
]
traced: func [body /local r] [
    reset clear events
    set/any 'r try [do/trace body :recording]
    append/only events either error? :r [r/id] [mold/all :r]
    copy events
]
failed: 0
foreach file sort read dir [
    if #"t" = first file [
        body: load dir/:file
        first-run: traced body
        loop 5 [reset try [do body]]
        after-runs: traced body
        reset try [run-in: func [n /local r] [loop n [r: do body] :r] run-in 5]
        after-calls: traced body
        fresh: traced copy/deep body
        foreach [name later] reduce ["after runs" after-runs "after calls" after-calls "fresh copy" fresh] [
            if first-run <> later [
                failed: failed + 1
                print ["events differ" name file]
                repeat i max length? first-run length? later [
                    if first-run/:i <> later/:i [
                        print ["event" i "first:" mold first-run/:i "then:" mold later/:i]
                        break
                    ]
                ]
            ]
        ]
    ]
]
print ["differing traces:" failed]
EOF2

status=0
for seed in $seeds; do
    mkdir "$dir/$seed"
    python3 "$(dirname "$0")/lib/eval_edit_programs.py" "$dir/$seed" "$seed" "$programs" ||
        { echo "the generator failed (seed $seed)"; exit 1; }
    for driver in runs traces; do
        out="$(timeout "$(test_deadline 120)" "$kel" "$dir/$driver.kel" "$dir/$seed/" 2>&1)"
        case "$out" in
        *"differing programs: 0"* | *"differing traces: 0"*)
            case "$out" in *"out of order"*) ;; *) continue ;; esac ;;
        esac
        echo "seed $seed: $driver differ (EVAL_SEEDS=$seed EVAL_PROGRAMS=$programs)"
        echo "$out" | cut -c1-1500 | head -40
        for f in $(echo "$out" | sed -n 's/^differs: //p; s/^events differ .* //p' | head -3); do
            echo "--- $f"
            cat "$dir/$seed/$f"
        done
        status=1
    done
done
[ $status = 0 ] && echo "seeds $seeds: $programs programs and bodies each agree"
exit $status
