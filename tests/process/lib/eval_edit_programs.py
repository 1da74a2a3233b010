"""Random small Kel programs that change under the evaluator, for eval_edits.sh.

Each program defines functions, an operator, objects, a map and a code block
`body`, runs `body` a few times (in a loop, in a function, through reduce),
then changes something and runs it again, several times over: a function
redefined with another arity or refinements, unset or made a number, the
operator replaced, a path's head made an object, a block, a map or a
function, the body edited (poke, change, insert, append, remove, reverse,
sort, clear, new-line), rebound to an object, copied, a collection. Bodies
also edit themselves, rebind their words and redefine what they call while
they run.

Usage: eval_edit_programs.py OUT-DIR SEED COUNT
writes OUT-DIR/cNNN.kel (a program: its lines, each run appending its result
through `run`), OUT-DIR/tNNN.kel (a body alone, for the trace check) and
OUT-DIR/prelude.kel (the words the bodies use, defined as the programs do).
"""
import random
import sys

out, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
r = random.Random(seed)


def pick(*xs):
    return r.choice(xs)


def num():
    return str(r.randint(-2, 9))


def operand():
    return pick(
        "x", "y", num(), num(), "blk/1", "blk/2", "o/x", "f1 x", "f2 x y", "o/m 2", "(x * 2)",
        "length? blk", "f1 f1 y", "g 3", "h/twice 4", "h 4", "o/p/1", "first blk", "do [x + 1]",
        "pick blk 2", "blk/(1 + 1)", "kk", "blk/:idx", "m/a", "m/:key", "oc/v", "select m key",
        "n-of oc", "get 'x", "get/any 'kk", "o/q/twice 3", "o/q 3", "apply :f2 [x 2]", "ff 2", "hh",
        "o/self-x")


# Right operands are parenthesised: an operator's right operand takes no
# operator of its own, so a call there would stop at the next one.
def expr(d=0):
    k = r.random()
    if d > 2 or k < 0.35:
        return operand()
    if k < 0.6:
        return f"{operand()} {pick('+', '-', '*', 'plus')} ({expr(d + 1)})"
    if k < 0.68:
        return f"either {expr(d + 1)} > 2 [{expr(d + 1)}] [{expr(d + 1)}]"
    if k < 0.74:
        return f"any [{pick('none', 'false')} {expr(d + 1)}]"
    if k < 0.8:
        return f"all [{expr(d + 1)} {expr(d + 1)}]"
    if k < 0.85:
        return f"case [{expr(d + 1)} > 4 [{expr(d + 1)}] true [{expr(d + 1)}]]"
    if k < 0.9:
        return f"first reduce [{expr(d + 1)} {expr(d + 1)}]"
    if k < 0.95:
        return f"switch {expr(d + 1)} [1 [{expr(d + 1)}] 2 [10]]"
    return f"({expr(d + 1)})"


def token():
    return pick("x", "y", "f1", "f2", "plus", "+", "*", "1", "2", "[x + 1]", "(y)", "o/x",
                "blk/2", "x:", "'x", ":f1", "g", "h/twice", "if", "kk")


# Changes a body makes to itself, or to what it calls, while it runs (not in
# the bodies of the trace check, which are run again as they were).
self_edits = True
SELF_EDITS = [
    lambda: f"poke body {r.randint(1, 8)} {token()}",
    lambda: f"change at body {r.randint(1, 8)} [{token()}]",
    lambda: "append body [x: x + 1]",
    lambda: f"remove at body {r.randint(1, 8)}",
    lambda: "insert body [y: y + 1]",
    lambda: "if block? p: find body block! [append first p [x: x - 1]]",
    lambda: f"reverse at body {r.randint(1, 8)}",
    lambda: f"f1: func [a] [a * {r.randint(2, 5)}]",
    lambda: f"plus: make op! :{pick('subtract', 'multiply', 'add')}",
    lambda: "body: copy body",
    lambda: "bind body o",
    lambda: f"clear at body {r.randint(3, 9)}",
]


def stmt(d=0):
    k = r.random()
    if d > 1 or k < 0.35:
        return f"{pick('x', 'y', 'x', 'y', 'z')}: {expr()}"
    if k < 0.45:
        return f"if {expr()} > 3 [{stmt(d + 1)}]"
    if k < 0.52:
        return f"o/x: {expr()}"
    if k < 0.58:
        return f"blk/{pick('1', '2', '3')}: {expr()}"
    if k < 0.64:
        return f"loop 2 [{stmt(d + 1)}]"
    if k < 0.7:
        return f"repeat i 2 [{stmt(d + 1)} x: x + i]"
    if k < 0.75:
        return f"foreach v [1 2] [{stmt(d + 1)}]"
    if k < 0.8:
        return f"loop 4 [if x > 5 [break] x: x + 1 {stmt(d + 1)}]"
    if k < 0.85:
        return f"x: {expr()} y: {expr()}"
    if k < 0.86:
        return f"set 'y {expr()}"
    if k < 0.87:
        return f"set [x y] reduce [{expr()} {expr()}]"
    if k < 0.88:
        return f"oc/v: {expr()}"
    if k < 0.89:
        return f"m/:key: {expr()}"
    if k < 0.895:
        return f"case/all [{expr()} > 2 [x: x + 1] true [y: y + 1]]"
    if k < 0.9:
        return f"switch/default {expr()} [1 [x: 1] 3 [y: 3]] [z: 0]"
    if k < 0.91 and self_edits:
        return f"if x > {r.randint(0, 6)} [{r.choice(SELF_EDITS)()}]"
    if k < 0.95:
        return f"z: :{pick('f1', 'x', 'o')}"
    return expr()


# Changes made between two runs.
EDITS = [
    lambda: "f1: func [a] [a - 1]",
    lambda: "f1: func [a b] [a * b + 1]",
    lambda: "f1: func [] [7]",
    lambda: "f1: :f2",
    lambda: "f1: :negate",
    lambda: "f1: 10",
    lambda: "unset 'f1",
    lambda: "f1: func [a /q] [either q [0] [a + 3]]",
    lambda: "f2: func [a b] [a - b]",
    lambda: "f2: func [a b /c] [a - b]",
    lambda: "f2: :f1",
    lambda: "plus: make op! func [a b] [a * 10 + b]",
    lambda: "plus: make op! :subtract",
    lambda: "plus: func [a b] [a + b]",
    lambda: "set 'plus make op! :add",
    lambda: "g: func [n] [either n > 0 [n + g n - 1] [0]]",
    lambda: "g: func [n] [n * 100]",
    lambda: "h: func [n /twice] [either twice [n * 2] [n]]",
    lambda: "h: func [n /twice /thrice] [either twice [n * 3] [n + 1]]",
    lambda: "h: func [n] [n - 1]",
    lambda: "h: make object! [twice: 99]",
    lambda: "h: [twice 42]",
    lambda: "h: #[twice 43]",
    lambda: "o: make o [z: 3]",
    lambda: "o: make object! [x: 100 m: func [v] [v * x] p: [5 6]]",
    lambda: "o: make o [self-x: does [x + 1000]]",
    lambda: "o/m: func [v] [v - x]",
    lambda: "o/m: :f2",
    lambda: "o/q: func [n /twice /thrice] [n]",
    lambda: "o/q: func [n] [n + 100]",
    lambda: "o/q: :h",
    lambda: "o/x: 50",
    lambda: "o: [x 1 m 2 p [3]]",
    lambda: "ff: does [55]",
    lambda: "ff: function [n] [acc: n * 3]",
    lambda: "hh: has [t] [t: y t]",
    lambda: "append body-of :ff [+ 1]",
    lambda: "change body-of :hh [t: 1000]",
    lambda: "blk: [7 8 9]",
    lambda: "blk: make hash! [1 2 3]",
    lambda: "blk: \"abc\"",
    lambda: "clear blk",
    lambda: "insert blk 4",
    lambda: "kk: 5",
    lambda: "kk: func [] [6]",
    lambda: "kk: make op! :multiply",
    lambda: "unset 'kk",
    lambda: "unset 'x",
    lambda: "x: 1 y: 2",
    lambda: "set [x y] [3 4]",
    lambda: "idx: 'a",
    lambda: "idx: 3",
    lambda: "idx: none",
    lambda: "idx: first [(1 + 1)]",
    lambda: "key: 'b",
    lambda: "key: \"a\"",
    lambda: "key: 1",
    lambda: "m: make map! [a 5 b 6]",
    lambda: "m: [a 7 b 8]",
    lambda: "m: make object! [a: 9 b: 10]",
    lambda: "oc: make oc [v: 50]",
    lambda: "oc: make object! [v: 0]",
    lambda: "n-of: func [o] [o/v * 2]",
    lambda: "n-of: func [o /r] [o/v - 1]",
    lambda: f"poke body {r.randint(1, 6)} {token()}",
    lambda: f"change at body {r.randint(1, 6)} [{token()} {token()}]",
    lambda: f"insert at body {r.randint(1, 6)} [{stmt()}]",
    lambda: f"append body [{stmt()}]",
    lambda: f"remove at body {r.randint(1, 6)}",
    lambda: f"remove/part at body {r.randint(1, 6)} 2",
    lambda: "reverse body",
    lambda: "sort body",
    lambda: "clear skip body 3",
    lambda: "bind body o",
    lambda: "body: bind/copy body o",
    lambda: "bind body 'kk",
    lambda: "body: copy/deep body",
    lambda: "new-line body true",
    lambda: "recycle",
    lambda: "body/1: first [z:]",
    lambda: "change/only at body 2 first [(x + 1)]",
    lambda: "if block? p: find body block! [append first p [x: x + 1]]",
    lambda: "if block? p: find body block! [clear first p]",
    lambda: "if paren? p: find body paren! [poke first p 1 'y]",
]

PRELUDE = """x: 1 y: 2 z: 0 kk: 3
f1: func [a] [a + 1]
f2: func [a b] [a * b]
plus: make op! func [a b] [a + b]
g: func [n] [n + 1]
h: func [n /twice] [either twice [n * 2] [n]]
o: make object! [
    x: 1 m: func [v] [v + x] p: [5 6]
    q: func [n /twice] [either twice [n * 2 + x] [n - x]] self-x: does [self/x]
]
ff: function [n] [acc: 0 repeat j n [acc: acc + j] acc]
hh: has [t] [t: x * 3 t]
blk: copy [1 2 3]
idx: 2 key: 'a m: make map! [a 1 b 2]
log: copy []
oc: make object! [v: 0 on-change*: func [w o n] [append log n]]
n-of: func [o] [o/v]
"""

RUNNERS = ["loop 3 [r: do body] :r", "rf 3", "r: none repeat j 3 [r: do body] :r",
           "r: none foreach q [1 2 3] [r: do body] :r", "first reduce [do body]"]

with open(f"{out}/prelude.kel", "w") as f:
    f.write(PRELUDE)
for n in range(count):
    statements = " ".join(stmt() for _ in range(r.randint(2, 5)))
    runner = r.choice(RUNNERS)
    lines = [PRELUDE + f"body: [{statements}]",
             "rf: func [n /local r] [loop n [r: do body] :r]",
             f"run [{runner}]"]
    for _ in range(r.randint(2, 6)):
        lines.append(f"try [{r.choice(EDITS)()}]")
        lines.append(f"run [{runner}]")
    with open(f"{out}/c{n:03d}.kel", "w") as f:
        f.write("\n".join(lines) + "\n")
    self_edits = False
    with open(f"{out}/t{n:03d}.kel", "w") as f:
        f.write("[" + " ".join(stmt() for _ in range(r.randint(2, 5))) + "]\n")
    self_edits = True
