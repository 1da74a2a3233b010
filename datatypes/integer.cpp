/*
 * Implements integer!, a 32-bit signed number, with overflow errors on absolute, negate, power and
 * round, conversion from other types, decimal text, comparison, rounding and random. In mixed
 * arithmetic integer_do_math branches on the right operand's type and passes the work to the
 * float, point, tuple, date, money or vector kernels, which leave their result in the left cell.
 * Comparisons with float!, percent!, time! or money! convert the integer to that type and use that
 * type's compare. Rounding by a non-integer scale turns the value into a float! and uses
 * float_round_cell. init_integer registers the actions and the quiet round/to pair.
 */
#include "datatypes/integer.hpp"
#include "datatypes/date.hpp"
#include "datatypes/float.hpp"
#include "datatypes/money.hpp"
#include "datatypes/point.hpp"
#include "datatypes/tuple.hpp"
#include "datatypes/vector.hpp"
#include "core/error.hpp"
#include "core/eval_values.hpp"
#include "core/error_value.hpp"
#include "core/logic.hpp"
#include "core/mold_text.hpp"
#include "core/registry.hpp"
#include "core/series.hpp"
#include "core/stack.hpp"
#include "core/string.hpp"
#include "core/symbol.hpp"
#include "core/vocabulary.hpp"
#include "core/lexer.hpp"
#include "core/word.hpp"
#include "runtime/random.hpp"
#include "runtime/memory.hpp"
#include <cmath>
#include <cstring>

namespace kel {

constexpr int32_t INT32_LOWEST = INT32_MIN;  // the one value without a positive counterpart

// ---- helpers ---------------------------------------------------------------

int32_t integer_absolute(int32_t n) {
    // -INT32_MIN does not fit in 32 bits, so absolute raises an error for it instead of wrapping.
    if (n == INT32_LOWEST) error_raise(ERR_OVERFLOW);
    return n < 0 ? -n : n;
}

// Yields 1, 0 or -1 as n is positive, zero or negative.
int32_t integer_sign(int32_t n) { return (n > 0) - (n < 0); }

// Powers of ten that bound each count of decimal digits.
static constexpr uint32_t powers_of_ten[10] = {1,      10,      100,      1000,      10000,
                                               100000, 1000000, 10000000, 100000000, 1000000000};

uint32_t integer_form_count(int32_t n) {
    // Negating in unsigned arithmetic gives 2147483648 for INT32_MIN without overflow.
    uint32_t magnitude = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
    // The digits of 2^bits, rounded down (1233 / 4096 is about log10 2), are
    // one short of the magnitude's or its own.
    uint32_t bits = 32 - uint32_t(__builtin_clz(magnitude | 1));
    // For 1000, bits is 10 and guess is 12330 >> 12 = 3. Since 1000 >= powers_of_ten[3], count is
    // 4. For 999 the count stays at 3. Zero counts one digit through the max. INT32_MIN gives 9 +
    // 1 digits plus the sign, so 11.
    uint32_t guess = (bits * 1233) >> 12;
    uint32_t count = guess + (magnitude >= powers_of_ten[guess]);
    return std::max<uint32_t>(count, 1) + (n < 0);
}

// The two digits of each number below 100.
static constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes backwards from to + count, two digits per step from digit_pairs. count must come from
// integer_form_count(n). For 1234 the loop writes "34", then the tail writes "12".
void integer_form_into(int32_t n, uint8_t* to, uint32_t count) {
    uint32_t magnitude = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
    uint8_t* p = to + count;
    while (magnitude >= 100) {
        uint32_t pair = (magnitude % 100) * 2;
        magnitude /= 100;
        *--p = uint8_t(digit_pairs[pair + 1]);
        *--p = uint8_t(digit_pairs[pair]);
    }
    if (magnitude >= 10) {
        *--p = uint8_t(digit_pairs[magnitude * 2 + 1]);
        *--p = uint8_t(digit_pairs[magnitude * 2]);
    } else {
        *--p = uint8_t('0' + magnitude);
    }
    // The sign goes into the first byte, which the digit count left free.
    if (n < 0) *--p = '-';
}

const char* integer_form_buffer(int32_t n) {
    // The buffer is static, so each call overwrites the text the previous call returned.
    static uint8_t buffer[12];  // "-2147483648" and its NUL
    uint32_t count = integer_form_count(n);
    integer_form_into(n, buffer, count);
    buffer[count] = '\0';
    return reinterpret_cast<const char*>(buffer);
}

// The word of a math action named by an error.
static const Cell* op_word(int32_t op) {
    // Division errors name divide; every other operation names subtract.
    return runtime_word(op == OP_DIVIDE ? W_DIVIDE : W_SUBTRACT);
}

[[noreturn]] static void raise_invalid_type(const Cell* value) {
    error_raise_type(ERR_INVALID_TYPE, cell_type(value));
}

// left holds the integer and receives the result. The branch taken depends only on right's type.
void integer_do_math(Cell* left, const Cell* right, int32_t op) {
    switch (cell_type(right)) {
    case T_INTEGER:
    case T_CHAR:
        // With a char! on the right the result is still an integer!.
        cell_type_set(left, T_INTEGER);
        integer_math_op(cell_int(left), cell_int(right), op, left);
        return;
    case T_FLOAT:
    case T_PERCENT:
    case T_TIME:
        float_do_math(left, right, op);
        return;
    case T_PAIR:
    case T_POINT2D:
    case T_POINT3D:
        if (op == OP_DIVIDE) error_raise_type(ERR_NOT_RELATED, op_word(op), T_INTEGER);
        point_math_number_first(left, right, op);
        return;
    case T_TUPLE:
        if (op == OP_SUBTRACT || op == OP_DIVIDE) error_raise_type(ERR_NOT_RELATED, op_word(op), T_INTEGER);
        tuple_math_op(left, right, op);
        return;
    case T_DATE: {
        // Only add is allowed. The date kernel needs the date on the left, so the integer is saved
        // as days and the date is copied into left.
        if (op != OP_ADD) error_raise_type(ERR_NOT_RELATED, runtime_word(W_SUBTRACT), T_INTEGER);
        Cell days = *left;  // the date kernel adds with the date on the left
        cell_copy(right, left);
        date_add_subtract(left, &days, op);
        return;
    }
    case T_MONEY:
        money_do_math(left, right, op);
        return;
    case T_VECTOR:
        vector_number_first_op(left, right, op);
        return;
    default:
        raise_invalid_type(right);
    }
}

// ---- make, to ----------------------------------------------------------------

// The bytes of a binary! from its head to its tail.
static void binary_span(const Cell* binary, const uint8_t** bytes, uint32_t* length) {
    SeriesBuffer* buffer = series_buffer_of(binary);
    uint32_t total = buffer->length();
    // A position past the tail is clamped to the tail, which gives an empty span.
    uint32_t head = uint32_t(series_index(binary)) < total ? uint32_t(series_index(binary)) : total;
    *bytes = buffer->head_ptr() + head;
    *length = total - head;
}

// An issue's text read as hexadecimal: at most 8 digits, nothing else.
static int32_t integer_from_issue(const Cell* issue) {
    // An empty issue skips the loop and yields 0. More than 8 digits would not fit in 32 bits, so
    // it raises an error. #FF gives 255.
    uint32_t length = 0;
    const uint8_t* text = symbol_name(word_symbol(issue), &length);
    if (length > 8) error_raise(ERR_INVALID_DATA, issue);
    uint32_t u = 0;
    for (uint32_t i = 0; i < length; i++) {
        uint8_t c = text[i];
        uint32_t digit = c >= '0' && c <= '9' ? c - '0'
                       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                       : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 16;
        if (digit == 16) error_raise(ERR_INVALID_DATA, issue);
        u = (u << 4) | digit;
    }
    return int32_t(u);
}

const Cell* integer_to(Cell* proto, const Cell* spec, uint8_t) {
    int32_t n = 0;
    switch (cell_type(spec)) {
    // An integer! spec is returned unchanged, and proto is left untouched.
    case T_INTEGER: return spec;
    case T_CHAR: n = cell_int(spec); break;
    case T_FLOAT:
    case T_PERCENT:
        if (!integer_from_double(cell_double(spec), &n)) {
            error_raise_type(ERR_TYPE_LIMIT, T_INTEGER);
        }
        break;
    case T_TIME: {
        // Whole seconds, half a second rounding away from zero on either side.
        double seconds = cell_double(spec);
        // Adding or subtracting half a second before conversion means 1.5 becomes 2.0 and -1.5
        // becomes -2.0.
        if (!integer_from_double(seconds < 0 ? seconds - 0.5 : seconds + 0.5, &n)) {
            error_raise_type(ERR_TYPE_LIMIT, T_INTEGER);
        }
        break;
    }
    case T_BINARY: {
        const uint8_t* bytes;
        uint32_t length;
        binary_span(spec, &bytes, &length);
        uint32_t u = 0;
        // Up to the first four bytes are read big-endian and any further bytes are ignored:
        // #{0102} gives 258, and an empty binary gives 0.
        for (uint32_t i = 0; i < length && i < 4; ++i) u = (u << 8) | bytes[i];
        n = int32_t(u);
        break;
    }
    case T_MONEY: n = money_to_integer(spec); break;
    case T_DATE: n = date_to_epoch(spec); break;
    case T_ISSUE: n = integer_from_issue(spec); break;
    case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF: {
        TextSpan text = string_span(spec);
        int32_t error = 0;
        n = text.count == 0 ? 0 : scan_integer(text.start, text.count, text.unit, &error);
        // Empty text raises the same error as unreadable text, rather than yielding 0.
        if (text.count == 0 || error != 0) error_raise_type(ERR_BAD_TO_ARG, T_INTEGER, spec);
        break;
    }
    default:
        error_raise_type(ERR_BAD_TO_ARG, T_INTEGER, spec);
    }
    cell_init(proto, T_INTEGER);
    integer_set(proto, int32_t(n));
    return proto;
}

const Cell* integer_make(Cell* proto, const Cell* spec, uint8_t type) {
    // true becomes 1 and false becomes 0. Every other spec is converted by integer_to.
    if (cell_type(spec) == T_LOGIC) {
        cell_init(proto, T_INTEGER);
        integer_set(proto, logic_get(spec) ? 1 : 0);
        return proto;
    }
    return integer_to(proto, spec, type);
}

// ---- form, mold, compare -------------------------------------------------------

int32_t integer_form(const Cell* value, Cell* target, bool, bool, bool, bool, int32_t budget,
                     int32_t) {
    // No terminator is needed, since the length is passed to string_append_ascii. The function
    // returns the budget left after the digits.
    uint8_t text[11];  // "-2147483648"
    uint32_t length = integer_form_count(cell_int(value));
    integer_form_into(cell_int(value), text, length);
    string_append_ascii(target, reinterpret_cast<const char*>(text), length);
    return budget - int32_t(length);
}

int32_t integer_compare(const Cell* value1, const Cell* value2, int32_t op) {
    uint8_t other = cell_type(value2);
    // same? holds for values of one type only.
    if ((op == CMP_STRICT_EQUAL || op == CMP_FIND || op == CMP_SAME) && other != T_INTEGER) return 1;
    switch (other) {
    case T_INTEGER:
    case T_CHAR: {
        int32_t a = cell_int(value1), b = cell_int(value2);
        // Comparing with > and < avoids the overflow that a - b could hit.
        return (a > b) - (a < b);
    }
    case T_FLOAT:
    case T_PERCENT:
    case T_TIME: {
        Cell converted;
        // Every 32-bit integer converts to a double exactly, so the comparison loses nothing.
        float_make_at(&converted, double(cell_int(value1)));
        return float_compare(&converted, value2, op);
    }
    case T_MONEY: {
        Cell converted;
        money_from_integer_at(&converted, cell_int(value1));
        return money_compare(&converted, value2, op);
    }
    default:
        return COMPARE_INCOMPARABLE;
    }
}

// ---- one-operand actions -------------------------------------------------------

void integer_absolute_action(Cell* value) { integer_set(value, int32_t(integer_absolute(cell_int(value)))); }

void integer_negate(Cell* value) {
    int32_t n = cell_int(value);
    if (n == INT32_LOWEST) error_raise(ERR_OVERFLOW);
    integer_set(value, -n);
}

const Cell* integer_complement(Cell* value) {
    // This is bitwise NOT, so 5 becomes -6.
    integer_set(value, ~integer_get(value));
    return value;
}

// The low bit decides, and in two's complement it does so for negatives too: -3 is odd.
bool integer_even_q(const Cell* value) { return (integer_get(value) & 1) == 0; }
bool integer_odd_q(const Cell* value) { return (integer_get(value) & 1) != 0; }

// ---- two-operand actions -------------------------------------------------------

void integer_add(Cell* value1, const Cell* value2) { integer_do_math(value1, value2, OP_ADD); }
void integer_subtract(Cell* value1, const Cell* value2) { integer_do_math(value1, value2, OP_SUBTRACT); }
void integer_multiply(Cell* value1, const Cell* value2) { integer_do_math(value1, value2, OP_MULTIPLY); }
void integer_divide(Cell* value1, const Cell* value2) { integer_do_math(value1, value2, OP_DIVIDE); }
void integer_remainder(Cell* value1, const Cell* value2) { integer_do_math(value1, value2, OP_REMAINDER); }
void integer_and(Cell* value1, const Cell* value2) { integer_do_math(value1, value2, OP_AND); }
void integer_or(Cell* value1, const Cell* value2) { integer_do_math(value1, value2, OP_OR); }
void integer_xor(Cell* value1, const Cell* value2) { integer_do_math(value1, value2, OP_XOR); }

// Exponentiation by squaring; false when a step overflows 32 bits.
static bool integer_power_exact(int32_t base, int32_t exponent, int32_t* out) {
    int32_t result = 1;
    // For 3^5 the exponent 5 is 101 in binary. The first step gives result 3 and base 9. The next
    // step squares base to 81. The last step gives result 243.
    while (exponent != 0) {
        if (exponent & 1) {
            if (__builtin_mul_overflow(result, base, &result)) return false;
        }
        exponent >>= 1;
        // Squaring base after the last exponent bit may overflow harmlessly, so the overflow only
        // fails the call when more bits remain.
        if (__builtin_mul_overflow(base, base, &base) && exponent > 0) return false;
    }
    *out = result;
    return true;
}

void integer_power(Cell* base, const Cell* exponent) {
    uint8_t type = cell_type(exponent);
    if (type != T_INTEGER && type != T_FLOAT) error_raise_argument_type(1, type);
    // A negative or float! exponent, or an exact result that overflows, goes through float_power,
    // so 2 ** -1 gives 0.5 as a float!.
    if (type == T_INTEGER && cell_int(exponent) >= 0) {
        int32_t n;
        if (integer_power_exact(cell_int(base), cell_int(exponent), &n)) {
            integer_set(base, n);
            return;
        }
    }
    float_make_at(base, double(cell_int(base)));
    float_power(base, exponent);
}

void integer_round(Cell* value, const Cell* scale, bool even, bool down, bool half_down,
                   bool floor, bool ceiling, bool half_ceiling) {
    bool to = refinement_given(scale, value);
    // A money! scale raises an error that names the calling word.
    if (to && cell_type(scale) == T_MONEY) {
        Cell word;
        stack_caller_word(&word);
        error_raise_type(ERR_NOT_RELATED, &word, T_MONEY);
    }
    int32_t v = cell_int(value);
    int64_t s = 1;
    if (to) {
        if (cell_type(scale) != T_INTEGER) {
            // With a float! or percent! scale the value becomes a float! and float_round_cell
            // rounds it, so the result is no longer an integer!.
            float_make_at(value, double(v));
            float_round_cell(value, scale,
                             RoundFlags{even, down, half_down, floor, ceiling, half_ceiling});
            return;
        }
        // An INT32_MIN scale raises an overflow here. A scale of 0 leaves the value unchanged.
        s = integer_absolute(cell_int(scale));
    }
    if (s == 0) return;
    // The magnitude is kept in 64 bits, so INT32_MIN fits. up means rounding away from zero.
    int64_t a = v < 0 ? -int64_t(v) : v;
    int64_t rem = a % s;
    if (rem == 0) return;
    // For v = -7 and s = 5: a = 7, rem = 2, lower = 5, d = 3 and upper = 10. By default up is
    // false because 2 < 3, giving -5. With floor, up is true, giving -10. For an exact half with
    // even, 15 by 10 goes up to 20 because 15 / 10 = 1 is odd, and 25 by 10 goes down to 20.
    int64_t lower = a - rem, d = s - rem, upper = a + d;
    bool up;
    if (down) up = false;
    else if (floor) up = v < 0;
    else if (ceiling) up = v > 0;
    else if (rem != d) up = rem > d;
    else if (even) up = (a / s) % 2 != 0;
    else if (half_down) up = false;
    else if (half_ceiling) up = v > 0;
    else up = true;
    // A negative result may reach 2^31 in magnitude: -2147483647 rounds
    // to -2147483648 by 2.
    if (up && upper > (v < 0 ? int64_t(INT32_MAX) + 1 : int64_t(INT32_MAX))) error_raise(ERR_OVERFLOW);
    int64_t magnitude = up ? upper : lower;
    // The sign is applied again to the chosen magnitude, which may be 2^31 for a negative value.
    integer_set(value, int32_t(v < 0 ? -magnitude : magnitude));
}

// round/to of an integer (or a char, which rounds as one) for quiet
// evaluation (see QuietRoundTo): by a float or percent, which raises
// nothing, or by an integer other than the lowest (whose absolute value
// overflows) while the value's and the scale's magnitudes sum to at most
// 2^31, so that a rounding away from zero stays in range.
static bool integer_round_to_quiet(Cell* value, const Cell* scale) {
    uint8_t st = cell_type(scale);
    if (st == T_INTEGER) {
        int64_t v = cell_int(value), s = cell_int(scale);
        // For v = -2147483648 and s = 1 the sum is 2^31 + 1, so the call is refused.
        if (s == INT32_LOWEST || std::abs(v) + std::abs(s) > int64_t(INT32_MAX) + 1) return false;
    } else if (st != T_FLOAT && st != T_PERCENT) {
        return false;
    }
    // With every flag off the default rounding applies: the nearer multiple, and a tie goes away
    // from zero.
    integer_round(value, scale, false, false, false, false, false, false);
    return true;
}

// ---- random --------------------------------------------------------------------

// With seed the generator is seeded with the value and the result is unset!;
// otherwise n becomes a draw from 1 to n (or n to -1), 0 staying 0. Only the
// value word changes, so char! (which inherits this) keeps its type.
static void integer_random(Cell* value, bool seed, bool secure, bool only) {
    if (seed) {
        // The bits of the value seed the generator, so -1 seeds with 4294967295.
        random_mt_seed(uint32_t(integer_get(value)));
        unset_make_at(value);
        return;
    }
    integer_set(value, int32_t(random_in_range(secure, cell_int(value))));
}

// ---- registration --------------------------------------------------------------

void init_integer() {
    const ActionRow actions[] = {
        {A_MAKE, integer_make},
        {A_RANDOM, integer_random},
        {A_TO, integer_to},
        {A_FORM, integer_form},
        {A_MOLD, integer_form},
        {A_COMPARE, integer_compare},
        {A_ABSOLUTE, integer_absolute_action},
        {A_ADD, integer_add},
        {A_DIVIDE, integer_divide},
        {A_MULTIPLY, integer_multiply},
        {A_NEGATE, integer_negate},
        {A_POWER, integer_power},
        {A_REMAINDER, integer_remainder},
        {A_ROUND, integer_round},
        {A_SUBTRACT, integer_subtract},
        {A_EVEN_Q, integer_even_q},
        {A_ODD_Q, integer_odd_q},
        {A_AND_T, integer_and},
        {A_COMPLEMENT, integer_complement},
        {A_OR_T, integer_or},
        {A_XOR_T, integer_xor},
    };
    // The parent is 0. Mold uses integer_form, so an integer molds and forms to the same text.
    datatype_register(T_INTEGER, 0, "integer!", actions);
    // integer_round is paired with integer_round_to_quiet, which checks the cases it can run
    // without raising.
    quiet_round_to_set(integer_round, integer_round_to_quiet);
}

} // namespace kel
