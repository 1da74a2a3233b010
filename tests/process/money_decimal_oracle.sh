#!/usr/bin/env bash
# Money and integer arithmetic against python3's decimal.
# - Money times or divided by a float: the float counts as its shortest
#   decimal (python's repr gives the same digits), the exact product or
#   quotient keeps five fraction digits, the rest dropped as in every money
#   product and quotient, and a result beyond 17 integer digits raises
#   type-limit. Random amounts of every size and currency, floats from 1e-12
#   to 1e12 of either sign, percents, and the float on either side.
# - Money plus, minus and remainder by money, an integer, a float or a
#   percent (a float taken as its shortest decimal cut to five fraction
#   digits, refused from 1e17 in size and as a divisor below 1e-5), money
#   divided by money (a float), comparisons with money, integers, floats and
#   percents (orders take the float as its shortest decimal, exactly, equal?
#   the amount as its nearest double, as floats compare), strict equality
#   and same? (the same currency too), ledgers of many amounts added up,
#   mold, form and to string! of every size and sign, mold/all read back
#   (strictly equal), round with every refinement and money, integer and
#   float scales, ties included.
# - Integer +, -, *, /, // (a float past 32 bits or for an inexact
#   quotient), round/to with every refinement, and mod, at the ends of the
#   32-bit range.
# Every case runs twice: as a block of its own and inside a function body.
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
import math, random, struct, sys
from decimal import Decimal, getcontext, ROUND_DOWN

getcontext().prec = 400
out, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
UNIT = Decimal("0.00001")
LIMIT = Decimal(10) ** 17
LO, HI = -2 ** 31, 2 ** 31 - 1

class Raised(Exception):
    pass

def trunc5(d):
    return d.quantize(UNIT, rounding=ROUND_DOWN)

def whole(d):
    return d.to_integral_value(rounding=ROUND_DOWN)

def money_text(value, currency):
    sign = "-" if value < 0 else ""
    whole_part, _, frac = f"{abs(value):.5f}".partition(".")
    return f"{sign}{currency}${whole_part}.{frac}"

def within(r):
    if abs(r) >= LIMIT:
        raise Raised("type-limit")
    return r

def random_amount():
    kind = rng.random()
    if kind < 0.15:
        return Decimal(rng.choice([0, 1, 2, 3, 5, 10, 100])) * rng.choice([1, -1])
    if kind < 0.3:
        # around the bounds of 64-bit arithmetic on the amount in units
        units = rng.choice([2 ** 63 - 1, 2 ** 63, 2 ** 64, 2 ** 62, (2 ** 63 - 1) // 3])
        return Decimal(units) * UNIT * rng.choice([1, -1])
    digits = rng.randint(1, 22)
    magnitude = Decimal(rng.randint(1, 10 ** digits - 1)) * UNIT
    if magnitude >= LIMIT:
        magnitude = magnitude % LIMIT + UNIT
    return magnitude * rng.choice([1, -1])

def random_currency():
    return rng.choice(["", "", "", "USD", "EUR"])

def random_integer():
    return rng.choice([0, 1, -1, 2, 3, 7, 10, 100, HI, LO, HI - 1, LO + 1, 46341, -46341, 65536,
                       rng.randint(-1000, 1000), rng.randint(LO, HI), rng.randint(-100000, 100000)])

def random_float(low, high):
    if rng.random() < 0.3:
        return rng.choice([0.5, 0.25, 0.125, 1.5, 2.0, 0.1, 0.3, 0.7, 1e-5, 3.0, 1e16, 1e-6, 1e17, 123.456]) * rng.choice([1, -1])
    return rng.choice([1, -1]) * rng.uniform(1, 10) * 10.0 ** rng.randint(low, high)

# A float as money's sums and remainders take it: a float below 1e-5 adds
# nothing (as the digits past the fifth of a larger one), but is no divisor.
def from_float(x, divisor=False):
    if (divisor and x != 0 and abs(x) < 1e-5) or abs(x) >= 1e17:
        raise Raised("bad-make-arg")
    return trunc5(Decimal(repr(x)))

# A float as a round scale takes it: exactly, five fraction digits at most.
def from_float_strict(x):
    exact = Decimal(x)
    if (x != 0 and abs(x) < 1e-5) or abs(x) >= 1e17 or exact != trunc5(exact):
        raise Raised("bad-make-arg")
    return exact

# An operand: its text and its value (a Decimal, or a float for the float kinds).
def operand(kind, low=-6, high=16):
    if kind == "money":
        v, c = random_amount(), random_currency()
        return money_text(v, c), v, c
    if kind == "integer":
        v = random_integer()
        return str(v), Decimal(v), ""
    x = random_float(low, high)
    if kind == "float":
        return repr(x), x, ""
    # a percent literal holds the fraction: x% is x / 100
    x = x / 100
    return repr(x * 100) + "%", float(Decimal(repr(x * 100)) / 100), ""

def money_math(op, a, ac, b, kind, bc):
    if kind == "money":
        if op == "*":
            raise Raised("invalid-type")
        if ac and bc and ac != bc:
            raise Raised("wrong-denom")
    currency = bc or ac
    if op in ("+", "-", "//"):
        bv = from_float(b, op == "//") if kind in ("float", "percent") else b
        if op == "+":
            return money_text(within(a + bv), currency)
        if op == "-":
            return money_text(within(a - bv), currency)
        if bv == 0:
            raise Raised("zero-divide")
        return money_text(a - whole(a / bv) * bv, currency)
    bv = Decimal(repr(b)) if kind in ("float", "percent") else b
    if op == "*":
        return money_text(within(trunc5(a * bv)), currency)
    if bv == 0:
        raise Raised("zero-divide")
    q = within(trunc5(a / bv))
    if kind == "money":
        return "float " + repr(abs(float(q)) if q == 0 else float(q))
    return money_text(q, currency)

# round of a magnitude a by a scale s: the choice of the refinement.
def round_choice(v, s, flag):
    a = abs(v)
    r = a - whole(a / s) * s
    if r == 0:
        return v
    d = s - r
    lower, upper = a - r, a + d
    if flag == "down": up = False
    elif flag == "floor": up = v < 0
    elif flag == "ceiling": up = v > 0
    elif r != d: up = r > d
    elif flag == "even": up = whole(a / s) % 2 != 0
    elif flag == "half-down": up = False
    elif flag == "half-ceiling": up = v > 0
    else: up = True
    m = upper if up else lower
    return -m if v < 0 else m

FLAGS = ["", "even", "down", "half-down", "floor", "ceiling", "half-ceiling"]

def round_path(flag, to):
    return "round" + (f"/{flag}" if flag else "") + ("/to" if to else "")

def money_round():
    a, ac = random_amount(), random_currency()
    flag = rng.choice(FLAGS)
    kind = rng.choice(["none", "money", "integer", "float"])
    scale, text = Decimal(1), ""
    if kind == "money":
        scale = rng.choice([Decimal("0.01"), Decimal("0.05"), Decimal("0.25"), Decimal(10), Decimal(1000),
                            Decimal("0.00001"), Decimal("0.3"), random_amount()])
        text = money_text(scale, rng.choice(["", "USD"]))
    elif kind == "integer":
        s = rng.choice([1, 2, 5, 10, 100, 1000, 7, 0, -10])
        scale, text = Decimal(s), str(s)
    elif kind == "float":
        f = rng.choice([0.5, 0.25, 0.125, 0.01, 0.1, 2.5, 10.0, 0.03125, 0.00001])
        text = repr(f)
        try:
            scale = from_float_strict(f)
        except Raised:
            scale = None
    if scale and rng.random() < 0.3:
        # a tie: an odd multiple of half the scale
        a = trunc5(abs(scale) / 2 * rng.randint(-2000, 2000))
        if abs(a) >= LIMIT:
            a = Decimal(1)
    code = f"{round_path(flag, kind != 'none')} {money_text(a, ac)} {text}".strip()
    # a zero amount or scale gives the amount back before anything else
    if a == 0:
        return code, money_text(a, ac)
    if scale is None:
        raise Raised("bad-make-arg", code)
    if scale == 0:
        return code, money_text(a, ac)
    return code, money_text(within(round_choice(a, abs(scale), flag)), ac)

# equal? of two floats: within 10 units in the last place, or closer than
# the double epsilon.
def float_near_equal(a, b):
    if a == b or abs(a - b) < 2.220446049250313e-16:
        return True
    def ordered(x):
        bits = struct.unpack("<Q", struct.pack("<d", x))[0]
        return (2 ** 64 - bits) % 2 ** 64 if bits >> 63 else bits | 1 << 63
    return abs(ordered(a) - ordered(b)) <= 10

# A float orders against money as the decimal it reads back from (repr's
# digits), exactly, whatever its size: 0.1 as $0.10, 1.000001 above $1.
# equal? takes the amount as its nearest double and compares two floats.
# Strict equality and same? ask for money with the same currency.
def money_compare():
    a, ac = random_amount(), random_currency()
    op = rng.choice(["=", "<>", "<", ">", "<=", ">=", "==", "same?"])
    pick = rng.random()
    if pick < 0.3:
        b = random_integer()
        text, bv, bc, kind = str(b), Decimal(b), "", "integer"
    elif pick < 0.55:
        kind = "percent" if rng.random() < 0.2 else "float"
        if rng.random() < 0.4:
            # the float nearest an amount (equal to it when the amount is
            # short enough) or a neighbour of it
            if kind == "percent":
                text = repr(float(a * 100)) + "%"
                x = float(Decimal(text[:-1]) / 100)
            else:
                x = float(a)
                if rng.random() < 0.3:
                    x = math.nextafter(x, rng.choice([math.inf, -math.inf]))
                text = repr(x)
        else:
            text, x, _ = operand(kind, -12, 20)
        bv, bc = Decimal(repr(x)), ""
    else:
        bc = rng.choice(["", ac, ac, "EUR"])
        bv = a if rng.random() < 0.3 else random_amount()
        text, kind = money_text(bv, bc), "money"
    m = money_text(a, ac)
    swap = kind != "money" and op != "same?" and rng.random() < 0.4
    code = f"same? {m} {text}" if op == "same?" else f"{text} {op} {m}" if swap else f"{m} {op} {text}"
    if op in ("==", "same?"):
        held = kind == "money" and ac == bc and a == bv
        return code, "true" if held else "false"
    if ac and bc and ac != bc:
        if op in ("=", "<>"):
            return code, "true" if op == "<>" else "false"
        raise Raised("wrong-denom", code)
    x, y = (bv, a) if swap else (a, bv)
    if op in ("=", "<>") and kind in ("float", "percent"):
        equal = float_near_equal(float(a), float(bv))
        return code, "true" if equal == (op == "=") else "false"
    held = {"=": x == y, "<>": x != y, "<": x < y, ">": x > y, "<=": x <= y, ">=": x >= y}[op]
    return code, "true" if held else "false"

# A ledger: amounts of one currency (or none) added up in turn, the running
# total past 17 integer digits raising type-limit at that step, an amount in
# another currency wrong-denom.
def money_sum():
    c = random_currency()
    amounts = [(random_amount() if rng.random() < 0.2 else trunc5(Decimal(rng.randint(-10 ** 9, 10 ** 9)) / 100),
                rng.choice([c, ""])) for _ in range(rng.randint(2, 40))]
    if c and rng.random() < 0.1:
        amounts[rng.randrange(len(amounts))] = (Decimal(1), "KEL")
    texts = " ".join(money_text(v, cur) for v, cur in amounts)
    code = f"total: $0 foreach amount [{texts}] [total: total + amount] total"
    total, held = Decimal(0), ""
    for v, cur in amounts:
        if held and cur and held != cur:
            raise Raised("wrong-denom", code)
        held = cur or held
        total += v
        if abs(total) >= LIMIT:
            raise Raised("type-limit", code)
    return code, money_text(total, held)

# The texts of an amount: mold (two fraction digits, cut, not rounded),
# mold/all (five), form and to string! (groups of three integer digits),
# and mold/all read back, strictly equal.
def money_texts():
    a, c = random_amount(), random_currency()
    m = money_text(a, c)
    sign = "-" if a < 0 else ""
    whole_part, frac = f"{abs(a):.5f}".split(".")
    grouped = f"{int(whole_part):,}".replace(",", "'")
    pick = rng.choice(["mold", "mold/all", "form", "to string!", "load"])
    if pick == "load":
        return f"strict-equal? {m} load mold/all {m}", "true"
    text = {"mold": f"{sign}{c}${whole_part}.{frac[:2]}", "mold/all": f"{sign}{c}${whole_part}.{frac}",
            "form": f"{sign}{c}${grouped}.{frac[:2]}", "to string!": f"{sign}{c}${grouped}.{frac[:2]}"}[pick]
    return f"{pick} {m}", '"' + text + '"'

def as_integer(r):
    return str(r) if LO <= r <= HI else "float " + repr(float(r))

def integer_math():
    a, b = random_integer(), random_integer()
    op = rng.choice(["+", "-", "*", "/", "//"])
    code = f"{a} {op} {b}"
    if op in ("+", "-", "*"):
        return code, as_integer(a + b if op == "+" else a - b if op == "-" else a * b)
    if b == 0:
        raise Raised("zero-divide", code)
    if a == LO and b == -1:
        raise Raised("overflow", code)
    if op == "/":
        if a % b != 0:
            return code, "float " + repr(a / b)
        return code, str(int(Decimal(a) / Decimal(b)))
    r = abs(a) % abs(b)
    return code, str(-r if a < 0 else r)

def integer_round():
    v = random_integer()
    flag = rng.choice(FLAGS)
    s = rng.choice([1, 2, 3, 5, 10, 100, 1000, 7, 0, -10, 2 ** 30, HI, LO, random_integer()])
    if s not in (0, LO) and rng.random() < 0.3:
        # a tie where the scale is even, else a multiple of it
        h = abs(s) // 2 if abs(s) % 2 == 0 else abs(s)
        v = max(LO, min(HI, h * rng.randint(LO // h, HI // h)))
    if rng.random() < 0.1:
        v = rng.choice([LO, HI, LO + 1])
    code = f"{round_path(flag, True)} {v} {s}"
    if s == LO:
        raise Raised("overflow", code)
    if s == 0:
        return code, str(v)
    r = int(round_choice(Decimal(v), Decimal(abs(s)), flag))
    if not LO <= r <= HI:
        raise Raised("overflow", code)
    return code, str(r)

def integer_mod():
    a, b = random_integer(), random_integer() or 3
    code = f"mod {a} {b}"
    if a == LO and b == -1:
        raise Raised("overflow", code)
    r = abs(a) % abs(b)
    r = -r if a < 0 else r
    if r < 0:
        r += b
    # integers are exact: no remainder is negligible against the dividend
    return code, as_integer(r)

codes, expected = [], []
def case(make):
    try:
        code, result = make()
    except Raised as e:
        code, result = e.args[1], e.args[0]
    codes.append(code)
    expected.append(result)

def money_case():
    a, ac = random_amount(), random_currency()
    m = money_text(a, ac)
    if rng.random() < 0.35:
        # times or divided by a float or percent, the float on either side of a product
        kind = "percent" if rng.random() < 0.2 else "float"
        text, b, _ = operand(kind, -12, 12)
        op = rng.choice(["*", "/", "x*"])
        code = f"{text} * {m}" if op == "x*" else f"{m} {op} {text}"
        op = "*" if op == "x*" else op
        bc = ""
    else:
        op = rng.choice(["+", "-", "*", "/", "//"])
        kind = rng.choice(["money", "integer", "float", "percent"])
        text, b, bc = operand(kind)
        swap = op in ("+", "*") and kind != "money" and rng.random() < 0.3
        code = f"{text} {op} {m}" if swap else f"{m} {op} {text}"
    try:
        return code, money_math(op, a, ac, b, kind, bc)
    except Raised as e:
        raise Raised(e.args[0], code)

kinds = [(0.4, money_case), (0.52, money_round), (0.62, money_compare), (0.67, money_sum),
         (0.72, money_texts), (0.8, integer_math), (0.93, integer_round), (1.0, integer_mod)]
for _ in range(count):
    pick = rng.random()
    case(next(make for bound, make in kinds if pick < bound))

with open(f"{out}/cases.kel", "w") as f:
    f.write("Kel []\ncases: [\n")
    for c in codes:
        f.write(f"    [{c}]\n")
    f.write("""]
show: func [r] [
    case [
        error? :r [form r/id]
        float? :r [rejoin ["float " mold/all r]]
        logic? :r [form r]
        true [mold/all :r]
    ]
]
foreach code cases [print show try code]
; the same code as the body of a function
foreach code cases [f: func [] code print show try [f]]
""")
with open(f"{out}/codes.txt", "w") as f:
    f.write("\n".join(codes + codes) + "\n")
with open(f"{out}/expected.txt", "w") as f:
    f.write("\n".join(expected + expected) + "\n")
EOF

"$kel" "$dir/cases.kel" > "$dir/actual.txt" 2> "$dir/stderr.txt"
status=$?
if [ $status -ne 0 ]; then
    echo "kel ended with status $status"
    head -5 "$dir/stderr.txt"
    exit 1
fi
# Floats compare by value: the two systems write some of them differently.
python3 - "$dir" "$seed" <<'EOF'
import sys
d, seed = sys.argv[1], sys.argv[2]
lines = lambda name: open(f"{d}/{name}").read().splitlines()
codes, expected, actual = lines("codes.txt"), lines("expected.txt"), lines("actual.txt")
half = len(codes) // 2
bad = []
for i, (code, want) in enumerate(zip(codes, expected)):
    got = actual[i] if i < len(actual) else "nothing"
    if got == want:
        continue
    if want.startswith("float ") and got.startswith("float "):
        try:
            if float(want[6:]) == float(got[6:]):
                continue
        except ValueError:
            pass
    bad.append(f"{code}{'  (in a function)' if i >= half else ''}  expected {want}  got {got}")
if bad:
    print(f"arithmetic differs from python3's decimal (seed {seed}):")
    print("\n".join(bad[:10]))
    sys.exit(1)
print(f"{half} cases agree with python3's decimal")
EOF
