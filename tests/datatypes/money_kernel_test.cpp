// The 64-bit paths of the money kernel against the general 128-bit,
// digit-by-digit ones on random operands of every size: the same packed
// bytes, the same amounts and the same errors.
#include "datatypes/money.hpp"
#include "datatypes/money_kernel.hpp"
#include "core/error.hpp"
#include "core/mold_text.hpp"
#include "tests/core/symbol_fixture.hpp"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

using namespace kel;
using namespace kel::testing;

namespace {

struct MoneyKernel : RuntimeTest {
    std::mt19937_64 rng{20261212};

    uint64_t below(uint64_t n) { return rng() % n; }

    // A magnitude of every length from 1 to 22 digits equally often, or one
    // at an edge of the fast paths: 2^64, 2^64 / 10^5, 10^22 and powers of 10.
    u128 magnitude() {
        static const u128 edges[] = {
            0, 1, u128(1) << 64, UINT64_MAX / 100000u, UINT64_MAX,
            u128(10000000000ull) * 1000000000000ull,  // 10^22
            u128(100000) * 100000 * 100000 * 100000 * 1000000,  // 10^26: past the 22 digits
        };
        if (below(8) == 0) {
            u128 edge = edges[below(std::size(edges))];
            if (below(3) == 0) {
                u128 p = 1;
                for (uint64_t n = below(23); n > 0; --n) p *= 10;
                edge = p;
            }
            int64_t nudge = int64_t(below(5)) - 2;
            return nudge < 0 && edge < u128(-nudge) ? edge : edge + u128(__int128(nudge));
        }
        u128 m = 1 + below(9);
        for (uint64_t n = below(22); n > 0; --n) m = m * 10 + below(10);
        return m;
    }

    MoneyAmount amount() {
        u128 m = magnitude();
        u128 limit = 1;
        for (int i = 0; i < MONEY_DIGITS; ++i) limit *= 10;
        return MoneyAmount{below(2) == 0, uint8_t(below(4)), m % limit};
    }
};

std::string hex(u128 v) {
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(v >> 64),
                  static_cast<unsigned long long>(v));
    return text;
}

// What an operation gives: an amount, or the code of the error it raises.
struct Outcome {
    int code = 0;
    bool negative = false;
    uint8_t currency = 0;
    u128 magnitude = 0;
    bool operator==(const Outcome&) const = default;
};

template <typename F> Outcome outcome(F&& f) {
    Outcome o;
    o.code = raised_code([&] {
        MoneyAmount m = f();
        o.negative = m.negative;
        o.currency = m.currency;
        o.magnitude = m.magnitude;
    });
    return o;
}

std::string describe(const Outcome& o) {
    return "code " + std::to_string(o.code) + (o.negative ? " -" : " +") + hex(o.magnitude);
}

} // namespace

TEST_F(MoneyKernel, PackedDigitsReadAndWriteAsTheDigitLoopDoes) {
    for (int i = 0; i < 20000; ++i) {
        // Written: only the low 22 digits of a magnitude past them.
        MoneyAmount m{below(2) == 0, uint8_t(below(256)), magnitude()};
        Cell fast, general;
        std::memset(&fast, 0xAB, sizeof fast);
        money_pack(&fast, m);
        money_pack_general(&general, m);
        ASSERT_EQ(std::memcmp(&fast, &general, sizeof fast), 0) << hex(m.magnitude);
        MoneyAmount back = money_unpack(&fast);
        EXPECT_EQ(back.magnitude, money_unpack_general(&fast).magnitude) << hex(m.magnitude);
        EXPECT_EQ(back.negative, m.negative);
        EXPECT_EQ(back.currency, m.currency);

        // Read from any bytes, nibbles above 9 included, and written back.
        Cell raw;
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&raw);
        for (size_t k = 4; k < sizeof raw; ++k) bytes[k] = uint8_t(below(256));
        raw.header = T_MONEY | (below(2) == 0 ? MONEY_SIGN : 0);
        MoneyAmount a = money_unpack(&raw), b = money_unpack_general(&raw);
        ASSERT_EQ(a.magnitude, b.magnitude) << hex(raw.w2) << hex(raw.w3);
        EXPECT_EQ(a.negative, b.negative);
        EXPECT_EQ(a.currency, b.currency);
        money_pack(&fast, a);
        money_pack_general(&general, b);
        EXPECT_EQ(std::memcmp(&fast, &general, sizeof fast), 0) << hex(a.magnitude);
    }
}

TEST_F(MoneyKernel, FastArithmeticAgreesWithTheGeneralPath) {
    for (int i = 0; i < 40000; ++i) {
        MoneyAmount a = amount(), b = amount();
        std::string operands = hex(a.magnitude) + " " + hex(b.magnitude);
        Outcome fast = outcome([&] { return money_multiply_values(a, b); });
        Outcome general = outcome([&] { return money_multiply_general(a, b); });
        ASSERT_EQ(fast, general) << "multiply " << operands << ": " << describe(fast) << " / "
                                 << describe(general);
        for (bool remainder : {false, true}) {
            fast = outcome([&] { return money_divide_values(a, b, remainder); });
            general = outcome([&] { return money_divide_general(a, b, remainder); });
            ASSERT_EQ(fast, general) << (remainder ? "remainder " : "divide ") << operands << ": "
                                     << describe(fast) << " / " << describe(general);
        }
        if (b.magnitude != 0) {
            MoneyDivision f = money_magnitude_divide(a.magnitude, b.magnitude);
            MoneyDivision g = money_magnitude_divide_general(a.magnitude, b.magnitude);
            ASSERT_TRUE(f.quotient == g.quotient && f.remainder == g.remainder) << operands;
        }
    }
}

// Floats of every scale (tiny, huge, with long and short shortest digits,
// the sides of the 10^18 and 10^20 steps) by amounts of every size.
TEST_F(MoneyKernel, FloatFactorsAndDivisorsAgreeWithTheGeneralPath) {
    std::uniform_real_distribution<double> unit(1.0, 10.0);
    for (int i = 0; i < 20000; ++i) {
        MoneyAmount a = amount();
        double x = unit(rng) * std::pow(10.0, double(int64_t(below(61)) - 30));
        switch (below(5)) {
        case 0: x = std::round(x * 1000) / 1000; break;  // few digits: 0.015, 2.5
        case 1: x = double(below(2000)) / 8; break;       // exact binary fractions, and 0
        case 2: x = double(1 + below(99)) * std::pow(10.0, double(int64_t(below(71)) - 35)); break;
        default: break;
        }
        if (below(2) == 0) x = -x;
        for (bool divide : {false, true}) {
            Outcome fast = outcome([&] { return money_float_math(a, x, divide); });
            Outcome general = outcome([&] { return money_float_math_general(a, x, divide); });
            ASSERT_EQ(fast, general) << (divide ? "divide " : "multiply ") << hex(a.magnitude)
                                     << " by " << x << ": " << describe(fast) << " / "
                                     << describe(general);
        }
    }
}

// Floats to money, strict and not, against formatting them as text: user
// numbers with few decimals, binary fractions, doubles of any digits, the
// ends of the range, each asked twice (the last one is remembered).
TEST_F(MoneyKernel, FloatsBecomeMoneyAsTheirTextSays) {
    std::uniform_real_distribution<double> unit(1.0, 10.0);
    for (int i = 0; i < 20000; ++i) {
        double x;
        switch (below(5)) {
        case 0: x = double(below(100000000)) / std::pow(10.0, double(below(9))); break;
        case 1: x = double(below(1u << 30)) / double(1u << below(12)); break;
        case 2: x = std::nextafter(below(2) ? 1e-5 : 1e17, below(2) ? 0.0 : 1e300); break;
        default: x = unit(rng) * std::pow(10.0, double(int64_t(below(24)) - 6)); break;
        }
        if (below(2) == 0) x = -x;
        for (bool strict : {false, true}) {
            for (int twice = 0; twice < 2; ++twice) {
                Cell fast, general;
                int fast_code = raised_code([&] { money_from_float_at(&fast, x, strict); });
                int general_code =
                    raised_code([&] { money_from_float_general(&general, x, strict); });
                ASSERT_EQ(fast_code, general_code) << x << (strict ? " strict" : "");
                if (fast_code == 0)
                    ASSERT_EQ(std::memcmp(&fast, &general, sizeof fast), 0)
                        << x << (strict ? " strict" : "");
            }
        }
    }
}

// The text with all five fraction digits and the float read from it, against
// the magnitude's digits worked out here one at a time.
TEST_F(MoneyKernel, TextAndFloatFollowTheDigits) {
    for (int i = 0; i < 3000; ++i) {
        MoneyAmount m = amount();
        m.currency = 0;
        std::string whole, fraction;
        u128 v = m.magnitude;
        for (int k = 0; k < MONEY_FRAC_DIGITS; ++k, v /= 10)
            fraction.insert(0, 1, char('0' + int(v % 10)));
        do {
            whole.insert(0, 1, char('0' + int(v % 10)));
            v /= 10;
        } while (v != 0);
        std::string sign = m.negative && m.magnitude != 0 ? "-" : "";
        Cell cell;
        money_pack(&cell, m);
        CellRoot target;
        string_make_empty_at(&target.cell, 40);
        money_mold(&cell, &target.cell, false, true, false, false, 100, 0);
        SeriesBuffer* b = series_buffer(target.cell.w2);
        std::string text(reinterpret_cast<const char*>(b->head_ptr()), b->tail - b->head);
        ASSERT_EQ(text, sign + "$" + whole + "." + fraction);
        std::string number = sign + whole + "." + fraction;
        double expected = m.magnitude == 0 ? 0.0 : std::strtod(number.c_str(), nullptr);
        EXPECT_EQ(money_to_float(&cell), expected) << text;
    }
}

// The errors the fast paths must reproduce, at their edges.
TEST_F(MoneyKernel, LimitsAtTheEdgesOfTheFastPaths) {
    const int limit = int(ErrorCategory::script) * 100 + ERR_TYPE_LIMIT;
    const int zero = int(ErrorCategory::math) * 100 + ERR_ZERO_DIVIDE;
    u128 max = u128(10000000000000000ull) * 1000000 - 1;  // 22 nines
    struct Case { const char* what; u128 a, b; int op; int code; };
    const Case cases[] = {
        // 10^13 x 10^14 (in hundred-thousandths) is 10^22 after the cut
        {"product at the limit", 10000000000000ull, 100000000000000ull, 0, limit},
        {"product below it", 9999999999999ull, 100000000000000ull, 0, 0},
        // 22 nines by 0.99999 passes 17 integer digits; by 1 it does not
        {"quotient past the limit", max, 99999, 1, limit},
        {"quotient at the limit", max, 100000, 1, 0},
        // 22 + 6 - 5 significant digits, yet the quotient and remainder fit
        {"quotient of many digits", u128(10000000000000000ull) * 100000, 50000, 1, 0},
        {"remainder of many digits", max, 30000, 2, 0},
        {"divide by zero", 5, 0, 1, zero},
        {"remainder by zero", 5, 0, 2, zero},
    };
    for (const Case& c : cases) {
        MoneyAmount a{false, 0, c.a}, b{false, 0, c.b};
        Outcome o = outcome([&] {
            return c.op == 0 ? money_multiply_values(a, b) : money_divide_values(a, b, c.op == 2);
        });
        EXPECT_EQ(o.code, c.code) << c.what;
    }
}
