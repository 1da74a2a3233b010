# The seeds and sizes of the randomised process tests. Sourced.

# Whether the collector runs in torture mode, where a test runs small.
torture_q() { [ -n "${KEL_GC_TORTURE:-}" ] && [ "$KEL_GC_TORTURE" != 0 ]; }

# Sets seeds: the list in the variable named $1 when set, else $3 (its first
# seed alone in torture mode); the variable named $2 = n adds n seeds from
# the clock, which the test prints so that a failure can be replayed.
test_seeds() {
    local given="${!1:-}" rounds="${!2:-}" base n
    seeds="${given:-$3}"
    if [ -z "$given" ] && torture_q; then seeds="${3%% *}"; fi
    if [ -n "$rounds" ]; then
        base=$(date +%s)
        for ((n = 0; n < rounds; n++)); do seeds="$seeds $((base + n))"; done
    fi
}

# Prints the value of the variable named $1 when set, else $2 ($3 in torture mode).
test_size() {
    if [ -n "${!1:-}" ]; then echo "${!1}"; elif torture_q; then echo "$3"; else echo "$2"; fi
}
