"""Random small Kel programs for eval_differential.sh.

Each program is written twice: as a user would write it, and as its oracle,
which differs only where a native's own quick path cannot be switched off by
tracing: a map is given a copy of each text key (no key shared with a text
that later changes) and `set` of a block of words is given more words than
its quick path takes, and foreach a block of one word instead of the word,
which its quick step takes. Both set the same words to the same values. Chains of
money sums and differences, whose quick 64-bit steps tracing leaves on, are
given to the oracle as the amount python's decimal computes.

Usage: eval_programs.py OUT-DIR SEED COUNT
writes OUT-DIR/pNNN.kel (the program) and OUT-DIR/oNNN.kel (its oracle).
"""
import random
import re
import sys
from decimal import Decimal

PAD = " ".join(f"pad-{i}" for i in range(17))


class Gen:
    def __init__(self, rng):
        self.r = rng

    def pick(self, *xs):
        return self.r.choice(xs)

    def small(self):
        return str(self.r.randint(-3, 12))

    def number(self):
        r = self.r.random()
        if r < 0.6:
            return self.small()
        if r < 0.75:
            return self.pick("1.5", "-0.25", "2.0", "0.1", "3.75", "2147483647", "-2147483648", "65536")
        if r < 0.9:
            return self.pick("$1.25", "-$3.10", "$0.01", "$100", "$2.50")
        if r < 0.95:
            return self.pick("5%", "12.5%", "-50%", "100%")
        return self.pick('#"a"', '#"z"', '#"^@"')

    # A value read from the program's data: words, paths of every kind.
    def operand(self):
        return self.pick(
            "i", "acc", self.number(), self.number(),
            "b/1", "b/:i", "b/(i + 1)", "b/0", "b/-1", "b/99", "pick b i",
            "nb/2/1", "nb/2/2/1", "nb/:i/1", "o/x", "o/z/w", "o/y/2",
            "m/:k", "select m k", "nothing/1", "nb/5/1", "length? b", "money",
            "f1 i", "f2 2", "f3/dbl i", "f4", "(i * 2)",
        )

    def expr(self, depth=0):
        r = self.r.random()
        if depth > 2 or r < 0.3:
            return self.operand()
        if r < 0.36:
            scale = self.pick("$0.01", "$0.05", "$1", "1", "5", "-3", "0", "0.5", "10%", "0.01", "2147483647")
            return f"round/to {self.operand()} {scale}"
        if r < 0.6:
            n = self.r.randint(1, 3)
            parts = [self.operand()]
            for _ in range(n):
                parts += [self.pick("+", "-", "*", "+", "//", "/", "<", "=", "and"), self.operand()]
            return " ".join(parts)
        if r < 0.7:
            return f"either {self.cond()} [{self.expr(depth + 1)}] [{self.expr(depth + 1)}]"
        if r < 0.8:
            return f"any [{self.cond()} {self.expr(depth + 1)}]"
        if r < 0.9:
            return f"all [{self.cond()} {self.expr(depth + 1)}]"
        return f"f{self.r.randint(1, 3)} {self.expr(depth + 1)}"

    def cond(self):
        return self.pick(
            f"i > {self.small()}", f"acc < {self.small()}", "b/1 = 1", f"o/x <> {self.small()}",
            "find b 3", "none? select m k", "f1 i > 4", "i // 2 = 0",
        )

    def fbody(self, name, prev):
        """A function body with its argument x: exits from within
        either/if/loop/repeat/foreach/while/any/all, and calls of the
        function before it."""
        k, k2 = self.r.randint(0, 6), self.r.randint(1, 9)
        return self.pick(
            f"if x > {k} [return x * {k2}] x + {k2}",
            f"loop {k2} [x: x + 1 if x > {k} [return x]] x * 2",
            f"foreach v b [if v > x [return v]] -1",
            f"repeat j {k2} [if j = x [break]] x + j",
            f"t: 0 while [t < {k2}] [t: t + 1 if t = x [return t * 10]] t",
            f"any [all [x > {k} x * 2] (if x < 0 [return 0]) x + 1]",
            f"all [x > {k} (if x > 8 [return 99]) {prev} (x - 1)]",
            f"either x > {k} [{prev} (x - 1)] [x]",
            f"t: 0 foreach v b [t: t + v] t + x",
            f"o/x + x",
            f"b/(x // 3 + 1) + x",
            f"either x > {k} [return o/z/w] [b/:x]",
            f"if find [1 2 3] x [exit] x",
            f"t: x loop 3 [t: t + {prev} 1] t",
            f"switch x [{k} [return {k2}] {k2} [x * 20]]",
            f"case [x < {k} [return {prev} x] x = {k2} [x * 3] true [x]]",
            f"t: collect [repeat j {k2} [if j = x [continue] keep j * x]] length? t",
            f"t: reduce [x {prev} 2 b/1] if x > {k} [return t/2] t/1 + t/3",
            # (ends at once for an x far below, which would count for ever)
            f"until [x: x + 1 if x = {k2} [return x * 7] any [x > {k2 + 3} x < -100]] x",
            f"foreach [p q] b [if p = x [return any [q -1]]] 0",
        )

    def functions(self):
        # f1 plain, f2 maybe function/local, f3 with a refinement, f4 has/does.
        out = [f"f1: func [x] [{self.fbody('f1', 'negate')}]"]
        kind = self.pick("func", "function")
        local = " /local t" if kind == "func" else ""
        out.append(f"f2: {kind} [x{local}] [{self.fbody('f2', 'f1')}]")
        out.append(f"f3: func [x /dbl /local t] [t: f2 x either dbl [t * 2] [t]]")
        out.append(self.pick("f4: does [i + 1]", "f4: has [t] [t: f1 i t - 1]",
                             "f4: func [] [return length? b]"))
        return out

    def statement(self, depth=0):
        r = self.r.random()
        e = self.expr
        if depth < 1 and r < 0.22:
            return self.pick(
                f"loop {self.r.randint(1, 5)} [{self.statement(depth + 1)}]",
                f"repeat j {self.r.randint(1, 5)} [i: j {self.statement(depth + 1)}]",
                f"foreach v b [i: v {self.statement(depth + 1)}]",
                f"c: 0 while [c < {self.r.randint(1, 5)}] [c: c + 1 {self.statement(depth + 1)}]",
                f"foreach [p q] nb [append/only log reduce [p q]]",
            )
        return self.pick(
            f"i: {e()}", f"acc: acc + {e()}", f"money: money + {e()}",
            f"b/:i: {e()}", f"b/(i + 1): {e()}", f"b/2: {e()}", f"b/-1: {e()}",
            f"nb/2/1: {e()}", f"nb/:i/1: {e()}", f"o/x: {e()}", f"o/z/w: {e()}",
            f"m/:k: {e()}", f"append log {e()}", f"append log {e()}",
            f"set [p q r] reduce [{e()} {e()}]", f"set [p q] b",
            f"if {self.cond()} [append log {e()}]",
            f"append log any [{self.cond()} {e()}]",
            f"remove find z {self.small()}", "append log take z", f"append z {e()}", "remove next z",
            f"z/1: {e()}",
            f"either p: select m k [append log p] [append log {e()}]",
            f"put m i {e()}", f"m/(i + 1): {e()}", "put m " + self.pick("'alpha", ":beta", '#"c"') + f" {e()}",
            f"m/alpha: {e()}", f"put m form i {e()}", f"m/(form acc): {e()}",
        )

    def money_chain(self):
        """A chain of money sums, differences and comparisons around the
        64-bit bounds (2^63 hundred-thousandths), for the program, and the
        amount python's decimal gives (or an expression raising the same
        error: past 17 integer digits) for the oracle."""
        unit, limit = Decimal("0.00001"), Decimal(10) ** 17
        cur = self.pick("", "", "USD")

        def amount():
            scale = self.pick(10 ** 5, 10 ** 12, 2 ** 63, 10 ** 18, 10 ** 22 - 1)
            return Decimal(self.r.randint(-scale, scale)) * unit

        def text(value):
            sign = "-" if value < 0 else ""
            return f"{sign}{cur}${abs(value):.5f}"

        values = [amount() for _ in range(self.r.randint(2, 4))]
        values = [v for v in values if abs(v) < limit] or [Decimal(1)]
        parts, total, bad = [text(values[0])], values[0], False
        for v in values[1:]:
            op = self.pick("+", "-")
            parts += [op, text(v)]
            total = total + v if op == "+" else total - v
            bad = bad or abs(total) >= limit
        code = " ".join(parts)
        if self.r.random() < 0.25:
            other = amount()
            if abs(other) < limit:
                code = f"({code}) < {text(other)}"
                expected = "type-limit" if bad else ("true" if total < other else "false")
                oracle = f"{cur}$99999999999999999.99999 + {cur}$1" if bad else expected
                return f"@@F{code}@@O{oracle}@@E"
        oracle = f"{cur}$99999999999999999.99999 + {cur}$1" if bad else text(total if total != 0 else Decimal(0))
        return f"@@F{code}@@O{oracle}@@E"

    def split_statement(self):
        text = "".join(self.pick("a", "b", ",", ";", " ", "xy", ",,") for _ in range(self.r.randint(0, 70)))
        d = self.pick(",", ";", " ")
        delim = self.pick(f'#"{d}"', f'"{d}"')
        start = self.pick("s", "at s 2", "skip s 40", "tail s")
        return (f's: copy "{text}" parts: split {start} @@F{delim}@@Ocharset "{d}"@@E '
                f'append/only log parts append s "{d}b" append log length? parts')

    def replace_statement(self):
        """replace of text by text or a char, written in place where the
        quiet evaluation writes it (the oracle's pattern is a parse rule)."""
        text = "".join(self.pick("a", "A", "b", "-", "--", "ab", "xy") for _ in range(self.r.randint(0, 30)))
        pattern = self.pick("a", "-", "--", "ab", "A", "b-")
        value = self.pick('"_"', '""', '"=="', '"aa"', '#"+"', '"--"')
        refine = self.pick("", "/all", "/case", "/all/case")
        room = self.pick(f'copy "{text}"', f'append make string! 80 "{text}"')
        call = f'replace{refine} s @@F"{pattern}"@@O["{pattern}"]@@E {value}'
        return (f's: {room} loop {self.pick(1, 3)} [{call}] append log copy s '
                f'x: try [to integer! {call}] append log s')

    def mutations(self):
        """Changes made while running."""
        r = self.r
        k = r.randint(1, 4)
        key = self.pick('"ab"', '"Key"', '"x"', '""')
        change = self.pick('append k "c"', 'insert k "z"', 'change k "Q"', 'uppercase k',
                           'lowercase k', 'clear k', 'remove k', 'reverse k')
        return self.pick(
            # a function word redefined mid-loop
            f"j: 0 loop 5 [j: j + 1 if j = {k} [f1: func [x] [x * 100]] append log f1 j]",
            # a function word set to a value of another kind, or to another function, mid-loop
            f"j: 0 loop 4 [j: j + 1 if j = {k} [f4: {k * 10}] append log f4]",
            f"loop 3 [append log f1 2 set 'f1 :f2] append log f3 1",
            f"j: 0 loop 3 [j: j + 1 append log i + j if j = 2 [i: \"t\"]]",
            # values that change the series, word or function an expression is using
            f"b/2: (clear b {k})",
            f"b/:i: (b: copy [0 0 0] {k}) b",
            f"nb/2/1: (nb: [[9] [8]] {k}) nb",
            f"o/x: (o: make o [x: 50] {k}) o/x",
            f"i + (i: {k}) * i",
            f"append log f1 (f1: func [x] [x * 3] {k}) append log f1 {k}",
            f"f1: func [x] [f1: func [x] [x - 1] x * 5] loop 3 [append log f1 {k}]",
            f"set [p p q] reduce [1 2 {k}] append log reduce [p q]",
            f"foreach [key v] m [append log reduce [key v] put m copy \"new\" {k}] length? m",
            f"append log b/(append b {k} 1) b",
            # split by a one-character delimiter (the oracle's is a bitset)
            self.split_statement(),
            self.replace_statement(),
            # loops around the quiet loops' limit of rounds
            f"n: 0 loop {self.pick(63, 64, 65, 100)} [n: n + 1 acc: acc + (n // 7)] reduce [n acc]",
            f"repeat j {self.pick(64, 65)} [acc: acc + j if j = {k * 16} [break]] acc",
            # a function word unset mid-loop
            f"j: 0 loop 4 [j: j + 1 if j = {k} [unset 'f2] append log either error? set/any 'e try [f3 j] [e/id] [:e]]",
            # a loop body changed between runs
            f"body: copy [acc: acc + 1] loop 3 [do body] append body [acc: acc * 2] loop 2 [do body] "
            f"change body [acc: acc - 5] loop 2 [do body] clear body loop 2 [do body] acc",
            # a function made again from its changed body
            f"fb: copy [x + 1] ff: func [x] fb loop 3 [append log ff 2] append fb [* 3] "
            f"ff: func [x] fb loop 3 [append log ff 2] change fb [x - ] ff: func [x] fb append log ff 2",
            # a calling function whose callee is replaced
            f"g: func [x] [f1 x] loop 3 [append log g i] f1: func [x] [x - 1000] append log g i",
            # an object made again with more fields: paths into the old and the new
            f"old: o loop 3 [append log o/x] o: make o [extra: {k}] loop 3 [append log o/x + o/extra] "
            f"append log old/x keep-r log [old/extra]",
            # map keys given as texts that change afterwards
            f"k: copy {key} put m K(k) {k} {change} put m K(k) {k + 1} "
            f"append log reduce [select m {key} select m k length? m]",
            f"k: copy {key} m/:k: {k} {change} append log mold/all m append log select m {key}",
            f"k: copy {key} m2: make map! [] put m K(k) {k} put m2 K(k) {k + 1} m3: copy m {change} "
            f"append log reduce [mold/all m mold/all m2 mold/all m3 select m3 k select m2 {key}]",
            # series changed while foreach walks them
            f"s: copy \"abcb\" foreach ch s [append log ch if ch = #\"b\" [append s \"d\"]] s",
            f"foreach v b [if v = {k} [remove b] append log v] b",
            f"k: copy {key} put m K(k) {k} remove/key m K(k) put m K(k) 3 {change} "
            f"append log mold/all m",
            # money at the 64-bit bounds
            f"append log {self.money_chain()} append log {self.money_chain()}",
            # a collection between runs
            f"loop 3 [recycle append log f3/dbl {k}]",
            # a word added to the global context mid-run
            f"do load {{fresh-{k}: {k}}} append log fresh-{k} + f1 {k}",
            # a loop body that changes itself while the loop runs it
            f"lb: copy [acc: acc + 1 if acc = {k} [append lb [acc: acc + 100]]] loop 5 lb acc",
            f"lb: copy [i: i + 1 if i > {k} [change lb [i: i * 3 i:]]] loop 4 lb i",
            f"lb: copy [append log f1 v if v = b/1 [clear lb]] foreach v b lb",
            # a block read by a loop that runs do on it, changed between steps
            f"body: copy [acc: acc + 1] repeat j 5 [do body if j = {k} [append body [acc: acc * 2]]] acc",
            # code bound to another context between runs
            f"code: copy [x + o/x] ctx: make object! [x: {k}] bind code ctx loop 2 [append log do code] "
            f"ctx2: make object! [x: {k * 10}] bind code ctx2 append log do code",
            # recursion, closures made by compose, catch and throw, breaks
            f"fr: func [n] [either n <= 0 [0] [n + fr (n - 1)]] append log fr {k + 5}",
            f"mk: func [n] [func [x] compose [x + (n)]] add-k: mk {k} append log add-k i add-k: mk i append log add-k {k}",
            f"append log catch [loop 3 [if i > {k - 2} [throw i * 2] i: i + 1] 0]",
            f"loop 9 [acc: acc + 1 if acc > {k} [break]] acc",
            f"foreach v b [if v > {k} [break] acc: acc + v] acc",
            f"append log any [foreach v b [if v = {k} [break/return v * 7]] -1]",
            # set of a block of words, with missing and none values
            f"set [p q r] copy b append log reduce [p q r]",
            f"set/some [p q] reduce [none {k}] append log reduce [p q]",
            # a block evaluated, changed, evaluated again
            f"code: copy [f1 {k} + 1] loop 3 [append log do code] code/2: {k + 2} append log do code "
            f"append code [* 2] append log do code",
        )

    def program(self):
        lines = [
            "log: copy []", "p: q: r: none", "nothing: none", "i: 2", "acc: 0", "money: $1.00", "k: copy \"key\"", "z: copy [7 8 9 7]",
            f"b: copy [{' '.join(str(self.r.randint(-2, 9)) for _ in range(self.r.randint(2, 6)))}]",
            "nb: copy/deep [[1 2] [3 [4 5]] [6 7]]",
            "o: make object! [x: 1 y: [10 20] z: make object! [w: 3]]",
            "m: make map! [\"key\" 1]",
        ] + self.functions()
        for _ in range(self.r.randint(4, 9)):
            stmt = self.mutations() if self.r.random() < 0.35 else self.statement()
            lines.append(f"keep-r log [{stmt}]")
        lines.append("append log mold/all reduce [i acc money b nb o m z]")
        lines.append("log")
        return "\n".join(lines) + "\n"


def fast(text):
    return re.sub(r"@@F(.*?)@@O(.*?)@@E", r"\1", text).replace("K(k)", "k")


def oracle(text):
    out = re.sub(r"@@F(.*?)@@O(.*?)@@E", r"\2", text)
    out = out.replace("K(k)", "(copy k)")
    out = out.replace("foreach v ", "foreach [v] ").replace("foreach ch ", "foreach [ch] ")
    out = out.replace("m/:k:", "m/(copy k):")
    out = out.replace("set [p q r]", f"set [p q r {PAD}]").replace("set [p q]", f"set [p q {PAD}]")
    out = out.replace("set/some [p q]", f"set/some [p q {PAD}]").replace("set [p p q]", f"set [p p q {PAD}]")
    return out


def main():
    out, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    g = Gen(rng)
    for n in range(count):
        text = g.program()
        with open(f"{out}/p{n:03}.kel", "w") as f:
            f.write(fast(text))
        with open(f"{out}/o{n:03}.kel", "w") as f:
            f.write(oracle(text))


if __name__ == "__main__":
    main()
