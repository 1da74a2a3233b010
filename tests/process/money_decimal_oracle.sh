#!/usr/bin/env bash
# Money times or divided by a float against python3's decimal: the float
# counts as its shortest decimal (python's repr gives the same digits), the
# exact product or quotient keeps five fraction digits, the rest dropped as
# in every money product and quotient, and a result beyond 17 integer digits
# raises type-limit. Random amounts of every size and currency, floats from
# 1e-12 to 1e12 of either sign, percents, and the float on either side of a
# product.
# MONEY_CASES and MONEY_SEED choose the number of cases and the seed; with
# the collector in torture mode (every allocation collects) the default count
# is small. Without python3 the test is skipped with a message.
kel="$1"
if ! command -v python3 >/dev/null; then
    echo "python3 is absent: money decimal comparison skipped"
    exit 0
fi
cases="${MONEY_CASES:-3000}"
if [ -n "$KEL_GC_TORTURE" ] && [ "$KEL_GC_TORTURE" != 0 ]; then cases="${MONEY_CASES:-100}"; fi
seed="${MONEY_SEED:-62}"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

python3 - "$dir" "$cases" "$seed" <<'EOF' || { echo "python3 could not write the cases"; exit 1; }
import random, sys
from decimal import Decimal, getcontext, ROUND_DOWN

getcontext().prec = 400
out, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
UNIT = Decimal("0.00001")
LIMIT = Decimal(10) ** 17

def money_text(value, currency):
    sign = "-" if value < 0 else ""
    whole, _, frac = f"{abs(value):.5f}".partition(".")
    return f"{sign}{currency}${whole}.{frac}"

codes, expected = [], []
for _ in range(count):
    digits = rng.randint(1, 22)
    magnitude = Decimal(rng.randint(1, 10 ** digits - 1)) * UNIT
    if magnitude >= LIMIT:
        magnitude = magnitude % LIMIT + UNIT
    amount = magnitude * rng.choice([1, -1])
    currency = rng.choice(["", "", "USD", "EUR"])
    x = rng.choice([1, -1]) * rng.uniform(1, 10) * 10.0 ** rng.randint(-12, 12)
    percent = rng.random() < 0.2
    literal = repr(x)
    factor = Decimal(repr(x))
    if percent:
        # a percent literal holds the fraction: x% is x / 100
        literal = repr(x * 100) + "%"
        factor = Decimal(repr(float(Decimal(repr(x * 100)) / 100)))
    op = rng.choice(["*", "/", "x*"])
    m = money_text(amount, currency)
    if op == "*":
        code, exact = f"{m} * {literal}", amount * factor
    elif op == "x*":
        code, exact = f"{literal} * {m}", amount * factor
    else:
        code, exact = f"{m} / {literal}", amount / factor
    result = exact.quantize(UNIT, rounding=ROUND_DOWN)
    codes.append(code)
    expected.append("type-limit" if abs(result) >= LIMIT else money_text(result if result != 0 else Decimal(0), currency))

with open(f"{out}/cases.kel", "w") as f:
    f.write("Kel []\nforeach code [\n")
    for c in codes:
        f.write(f"    [{c}]\n")
    f.write("] [\n    r: try code\n    print either error? r [form r/id] [mold/all r]\n]\n")
with open(f"{out}/codes.txt", "w") as f:
    f.write("\n".join(codes) + "\n")
with open(f"{out}/expected.txt", "w") as f:
    f.write("\n".join(expected) + "\n")
EOF

"$kel" "$dir/cases.kel" > "$dir/actual.txt" 2> "$dir/stderr.txt"
status=$?
if [ $status -ne 0 ]; then
    echo "kel ended with status $status"
    head -5 "$dir/stderr.txt"
    exit 1
fi
mismatches="$(paste -d'\t' "$dir/codes.txt" "$dir/expected.txt" "$dir/actual.txt" |
    awk -F'\t' '$2 != $3 { print $1 "  expected " $2 "  got " $3 }')"
if [ -n "$mismatches" ]; then
    echo "money arithmetic differs from python3's decimal (seed $seed):"
    echo "$mismatches" | head -10
    exit 1
fi
echo "$cases money cases agree with python3's decimal"
