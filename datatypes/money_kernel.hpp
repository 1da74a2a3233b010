// The decimal kernel of money!: an amount taken out of its cell as a binary
// magnitude counting hundred-thousandths, the arithmetic on magnitudes, and
// the amount written back as packed digits.
//
// Reading and writing the 22 packed digits converts eight digit bytes at a
// time in a 64-bit word; an operation whose operands (and whose intermediate
// product) fit in 64 bits, which is every amount below about 184 trillion,
// runs in 64-bit arithmetic. The `_general` functions work on any magnitude
// a cell can hold, one digit pair or one 128-bit division at a time; the fast
// functions hand them what does not fit, and tests run both on the same
// operands to show they agree bit for bit, errors included.
#pragma once
#include "runtime/cell.hpp"
#include <cstdint>

namespace kel {

using u128 = unsigned __int128;

// An amount taken apart. The magnitude counts hundred-thousandths; read from
// a cell it lies below 10^22 unless the cell holds nibbles above 9 (packed
// data from outside), which read and write back as the digit loop would.
struct MoneyAmount {
    bool negative;
    uint8_t currency;
    u128 magnitude;
};

MoneyAmount money_unpack(const Cell* cell);
MoneyAmount money_unpack_general(const Cell* cell);
// Writes the amount with header exactly money! (a zero keeps its sign bit as
// given; it never shows). Only the low 22 decimal digits of the magnitude are
// written.
void money_pack(Cell* cell, const MoneyAmount& m);
void money_pack_general(Cell* cell, const MoneyAmount& m);

// Products keep five fraction digits, truncated; script error type-limit
// (money!) when the significant digits exceed 28 or the result 17 integer
// digits. No currency in the result.
MoneyAmount money_multiply_values(MoneyAmount a, MoneyAmount b);
MoneyAmount money_multiply_general(MoneyAmount a, MoneyAmount b);
// Quotient with five fraction digits, truncated (remainder false), or what
// remains of a with a's sign (true). Math error zero-divide for a zero b;
// type-limit when the quotient passes 17 integer digits (never for a
// remainder).
MoneyAmount money_divide_values(MoneyAmount a, MoneyAmount b, bool remainder);
MoneyAmount money_divide_general(MoneyAmount a, MoneyAmount b, bool remainder);

// An amount times (divide false) or divided by a float: the float counts as
// its shortest decimal, the exact result is rounded half away from zero to
// five fraction digits. Script error bad-make-arg (money!, the float) for an
// infinity or NaN, math error zero-divide for a zero divisor, type-limit past
// 17 integer digits. The result keeps the amount's currency.
MoneyAmount money_float_math(const MoneyAmount& m, double x, bool divide);
MoneyAmount money_float_math_general(const MoneyAmount& m, double x, bool divide);

// money_from_float_at (money.hpp) formatting the float as text and reading
// the text back, whatever the float.
void money_from_float_general(Cell* cell, double x, bool strict);

// Whole quotient and remainder of two magnitudes (s not zero).
struct MoneyDivision {
    u128 quotient;
    u128 remainder;
};
MoneyDivision money_magnitude_divide(u128 a, u128 s);
MoneyDivision money_magnitude_divide_general(u128 a, u128 s);

} // namespace kel
