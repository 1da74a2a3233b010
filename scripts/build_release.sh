#!/usr/bin/env bash
# Builds the release kel, optimised by the profile of a training run.
#
# The interpreter's hot paths are spread over large functions, and without a
# profile the compiler lays their rare branches among the common ones: the
# instruction cache then misses many times more than it need. So the release
# build first builds an instrumented kel (build/train), runs it over the
# programs in scripts/profile (numeric loops, text, maps, objects, files: the
# kinds of work users' programs do) and the Kel test scripts of the core, the
# datatypes, the natives and the library, all plain computation (no display,
# no network, run in a scratch directory), and builds build/release with the
# counts it wrote to build/profile. The tests are there for breadth: a branch
# no training run takes is compiled as cold, out of line, and a program that
# takes it often would pay for that. The release build leaves out the tail
# duplication a profile turns on (-fno-tracer): in the evaluator's large loops
# it costs more instructions than its straighter paths save.
#
# The profile is made when it is missing, or when KEL_RETRAIN is set, or with
# --fresh when a source is newer than it (the benchmarks build so); then the
# whole release build is redone, so that every object follows it. A profile
# older than the sources still builds a correct kel: a function changed since
# is compiled as without a profile. The other arguments go to the release
# build (e.g. --target kel).
set -euo pipefail
cd "$(dirname "$0")/.."
profile=build/profile
stamp="$profile/trained"

train() {
    cmake --preset release-train >/dev/null
    cmake --build --preset release-train --target kel >/dev/null
    rm -rf "$profile"
    mkdir -p "$profile"
    local kel="$PWD/build/train/kel" scratch script
    scratch=$(mktemp -d)
    for script in "$PWD"/scripts/profile/*.kel "$PWD"/tests/{core,datatypes,natives,library}/*.kel; do
        # A script that fails still leaves its counts; the release build only
        # needs them, so a failure here is not the build's.
        (cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 120 "$kel" "$script" \
            </dev/null >/dev/null 2>&1) || true
    done
    rm -rf "$scratch"
    touch "$stamp"
    [ -d build/release ] && cmake --build --preset release --target clean >/dev/null 2>&1 || true
}

retrain=${KEL_RETRAIN:-}
if [ "${1:-}" = --fresh ]; then
    shift
    if [ -f "$stamp" ] && [ -n "$(find . \( -path ./build -o -path ./.git \) -prune -o \
            \( -name '*.cpp' -o -name '*.hpp' -o -name '*.kel' -o -name CMakeLists.txt \) \
            -newer "$stamp" -print -quit)" ]; then
        retrain=1
    fi
fi
if [ ! -f "$stamp" ] || [ -n "$retrain" ]; then
    echo "building the training kel and profiling it (once; KEL_RETRAIN=1 redoes it)" >&2
    train
fi
cmake --preset release >/dev/null
cmake --build --preset release "$@"
