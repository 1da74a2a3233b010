#!/usr/bin/env bash
# Every function of system/words called with arguments of every datatype, for
# several seeds, under a watchdog: tests/natives/argument_walk.kel makes the
# calls and prints each before making it; this test ends a run whose last
# call has not finished within the deadline, and fails on a run that crashed,
# hung, reported a sanitizer fault or ran out of its memory limit without a
# language error.
#
# WALK_SEEDS lists the seeds (default: the fixed list below), WALK_CALLS the
# calls per seed; WALK_ROUNDS=n adds n seeds from the clock, printed so that
# a failure can be replayed with
#     kel tests/natives/argument_walk.kel SEED CALLS verbose replay N
# With the collector in torture mode one seed makes a few calls.
kel="$1"
source "$(dirname "$0")/../support/time.sh"
script="$(cd "$(dirname "$0")/../natives" && pwd)/argument_walk.kel"
source "$(dirname "$0")/lib/seeds.sh"
test_seeds WALK_SEEDS WALK_ROUNDS "1 2 3 4"
calls="$(test_size WALK_CALLS 2500 8)"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

# The last call a run announced.
last_call() { tail -c 8192 "$1" | grep -a '^walk ' | tail -1; }

status=0
for seed in $seeds; do
    out="$dir/$seed.out"
    (
        # A memory use that explodes meets this limit: the allocation that
        # fails must become a language error. The sanitizers reserve far
        # more address space than they use, so they run without it.
        [ -z "${KEL_TEST_SANITIZED:-}" ] && ulimit -v 4000000
        exec env -u DISPLAY -u WAYLAND_DISPLAY "$kel" "$script" "$seed" "$calls" verbose
    ) < /dev/null > "$out" 2>&1 &
    pid=$!
    # One call may take this long; a run that announces no new call for
    # longer is ended.
    stall=$(test_deadline 30)
    seen=""
    since=$SECONDS
    while kill -0 "$pid" 2> /dev/null; do
        now="$(last_call "$out")"
        if [ "$now" != "$seen" ]; then
            seen="$now"
            since=$SECONDS
        elif [ $((SECONDS - since)) -ge "$stall" ]; then
            kill -9 "$pid" 2> /dev/null
            break
        fi
        sleep 0.2
    done
    wait "$pid"
    rc=$?
    if [ $rc = 0 ] && grep -aq '^1 passed, 0 failed' "$out" &&
        ! grep -aq 'Sanitizer\|runtime error: ' "$out"; then
        continue
    fi
    status=1
    if [ $rc = 137 ]; then
        echo "seed $seed: no call ended for $stall s (WALK_SEEDS=$seed WALK_CALLS=$calls):"
    else
        echo "seed $seed: the run ended with status $rc (WALK_SEEDS=$seed WALK_CALLS=$calls):"
    fi
    echo "  last call: $(last_call "$out")"
    tail -c 3000 "$out" | grep -av '^walk ' | tail -25
done
[ $status = 0 ] && echo "seeds $seeds: $calls calls each, no crash, hang or fault"
exit $status
