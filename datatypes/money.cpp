#include "datatypes/money.hpp"
#include "datatypes/money_kernel.hpp"
#include "datatypes/float.hpp"
#include "core/float_text.hpp"
#include "core/numbers.hpp"
#include "core/context.hpp"
#include "core/eval_values.hpp"
#include "core/error.hpp"
#include "core/logic.hpp"
#include "core/mold_text.hpp"
#include "core/registry.hpp"
#include "core/series.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/vocabulary.hpp"
#include "core/word.hpp"
#include "runtime/random.hpp"
#include "runtime/memory.hpp"
#include <cmath>
#include <cstring>
#include <vector>

namespace kel {

int32_t money_digits_option = INT32_MIN;

static constexpr u128 pow10(int n) {
    u128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}
static constexpr u128 MONEY_LIMIT = pow10(MONEY_DIGITS);        // first magnitude that does not fit
static constexpr u128 MONEY_UNIT = pow10(MONEY_FRAC_DIGITS);    // one whole unit

// 10^0 to 10^38, every power of ten below 2^128.
static constexpr struct TenPowers {
    u128 at[39];
    constexpr TenPowers() : at() {
        for (int i = 0; i < 39; ++i) at[i] = pow10(i);
    }
} ten_powers;

// ---- currency list ---------------------------------------------------------

static const char boot_currencies[] =
    "AEDAFNALLAMDANGAOAARSAUDAWGAZNBAMBBDBDTBTCBGNBHDBIFBMDBNDBOBBRLBSDBTNBWPBYNBZD"
    "CADCDFCHFCKDCLPCNYCOPCRCCUCCUPCVECZKDJFDKKDOPDZDEGPERNETBETHEURFJDFKPFOKGBPGEL"
    "GGPGHSGIPGMDGNFGTQGYDHKDHNLHRKHTGHUFIDRILSIMPINRIQDIRRISKJEPJMDJODJPYKESKGSKHR"
    "KIDKMFKPWKRWKWDKYDKZTLAKLBPLKRLRDLSLLYDMADMDLMGAMKDMMKMNTMOPMRUMURMVRMWKMXNMYR"
    "MZNNADNGNNIONOKNPRNZDOMRPABPENPGKPHPPKRPLNPNDPRBPYGQARKELRONRSDRUBRWFSARSBDSCR"
    "SDGSEKSGDSHPSLLSLSSOSSRDSSPSTNSYPSZLTHBTJSTMTTNDTOPTRYTTDTVDTWDTZSUAHUGXUSDUYU"
    "UZSVESVNDVUVWSTCFAXAFXCDXOFCFPXPFYERZARZMW";

// Codes by index - 1, each NUL-terminated.
static char currency_codes[MONEY_CURRENCY_MAX][4];
static int32_t currency_count = -1;  // -1 until the boot list is loaded

void money_currency_reset() {
    currency_count = int32_t(sizeof boot_currencies - 1) / 3;
    for (int32_t i = 0; i < currency_count; ++i) {
        std::memcpy(currency_codes[i], boot_currencies + 3 * i, 3);
        currency_codes[i][3] = '\0';
    }
}

static void currencies_ready() {
    if (currency_count < 0) money_currency_reset();
}

int32_t money_currency_count() {
    currencies_ready();
    return currency_count;
}

const char* money_currency_code(int32_t index) {
    currencies_ready();
    return index >= 1 && index <= currency_count ? currency_codes[index - 1] : nullptr;
}

static uint8_t ascii_upper(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 32) : c; }

int32_t money_currency_find(const uint8_t* code, uint32_t length) {
    currencies_ready();
    if (length != 3) return 0;
    for (int32_t i = 0; i < currency_count; ++i) {
        const char* c = currency_codes[i];
        if (ascii_upper(code[0]) == uint8_t(c[0]) && ascii_upper(code[1]) == uint8_t(c[1]) &&
            ascii_upper(code[2]) == uint8_t(c[2]))
            return i + 1;
    }
    return 0;
}

bool money_currency_append(const char* code) {
    currencies_ready();
    if (currency_count >= MONEY_CURRENCY_MAX) return false;
    for (int i = 0; i < 3; ++i)
        if (code[i] < 'A' || code[i] > 'Z') return false;
    if (code[3] != '\0') return false;
    if (money_currency_find(reinterpret_cast<const uint8_t*>(code), 3) != 0) return false;
    std::memcpy(currency_codes[currency_count], code, 4);
    currency_count++;
    return true;
}

// ---- cells -----------------------------------------------------------------

static bool fits64(u128 v) { return v >> 64 == 0; }

static uint8_t* money_bytes(Cell* cell) { return reinterpret_cast<uint8_t*>(cell); }
static const uint8_t* money_bytes(const Cell* cell) { return reinterpret_cast<const uint8_t*>(cell); }

// The general reader: one digit byte at a time.
MoneyAmount money_unpack_general(const Cell* cell) {
    const uint8_t* bytes = money_bytes(cell);
    u128 m = 0;
    for (int i = 0; i < MONEY_PACKED_BYTES; ++i) {
        uint8_t b = bytes[5 + i];
        m = m * 100 + (b >> 4) * 10 + (b & 15);
    }
    return MoneyAmount{(cell->header & MONEY_SIGN) != 0, bytes[4], m};
}

// Packed digits (most significant first in memory) to their value, eight
// bytes at once: each step joins neighbouring lanes of the word, the more
// significant one times the weight of the lower lane. Nibbles above 9 weigh
// as the digit loop weighs them, and no lane overflows even then.
static uint64_t packed8_value(const uint8_t* bytes) {
    uint64_t x;
    std::memcpy(&x, bytes, 8);
    x = __builtin_bswap64(x);
    x = (x & 0x0F0F0F0F0F0F0F0Full) + ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) * 10;
    x = (x & 0x00FF00FF00FF00FFull) + ((x >> 8) & 0x00FF00FF00FF00FFull) * 100;
    x = (x & 0x0000FFFF0000FFFFull) + ((x >> 16) & 0x0000FFFF0000FFFFull) * 10000;
    return (x & 0xFFFFFFFFull) + (x >> 32) * 100000000;
}

// Digits 1-6 (bytes 5-7) and 7-22 (bytes 8-15). Inlined into the
// arithmetic, compare and round, which run it for every operand.
[[gnu::always_inline]] static inline MoneyAmount amount_read(const Cell* cell) {
    const uint8_t* bytes = money_bytes(cell);
    uint32_t x;
    std::memcpy(&x, bytes + 4, 4);
    uint64_t low = packed8_value(bytes + 8);
    u128 m = low;
    if (x >> 8 != 0) {
        x = __builtin_bswap32(x) & 0x00FFFFFFu;  // the currency byte dropped
        x = (x & 0x0F0F0Fu) + ((x >> 4) & 0x0F0F0Fu) * 10;
        x = (x & 0x00FF00FFu) + ((x >> 8) & 0x00FF00FFu) * 100;
        uint64_t high = (x & 0xFFFFu) + uint64_t(x >> 16) * 10000;
        m += u128(high) * 10000000000000000ull;
    }
    return MoneyAmount{(cell->header & MONEY_SIGN) != 0, bytes[4], m};
}

MoneyAmount money_unpack(const Cell* cell) { return amount_read(cell); }

// The general writer: one digit at a time, the low 22 digits.
void money_pack_general(Cell* cell, const MoneyAmount& m) {
    cell_init(cell, T_MONEY);
    if (m.negative) cell->header |= MONEY_SIGN;
    uint8_t* bytes = money_bytes(cell);
    bytes[4] = m.currency;
    u128 v = m.magnitude;
    for (int i = MONEY_PACKED_BYTES - 1; i >= 0; --i) {
        uint8_t low = uint8_t(v % 10);
        v /= 10;
        uint8_t high = uint8_t(v % 10);
        v /= 10;
        bytes[5 + i] = uint8_t(high << 4 | low);
    }
}

// Two lanes of 32 bits holding numbers below 10^4 to their four packed
// bytes, most significant first in memory: each lane split by 100 (10486 /
// 2^20 divides exactly below 43,699), the four halves in lanes of 16 bits
// split by 10 (103 / 2^10, exact below 1,029) into tens and units nibbles,
// then the bytes drawn together.
static uint32_t packed4_of_lanes(uint64_t x) {
    uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Full;
    x = hundreds | (x - hundreds * 100) << 16;
    uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000Full;
    x += tens * 6;  // 10 tens + units becomes 16 tens + units
    x = (x | x >> 8) & 0x0000FFFF0000FFFFull;
    return uint32_t(x | x >> 16);
}

// Sixteen digits of n < 10^16 as eight packed bytes (in memory order); an
// amount below 1,000 has no first half to write.
static uint64_t packed8_of(uint64_t n) {
    uint32_t a = uint32_t(n / 100000000), b = uint32_t(n % 100000000);
    uint64_t second = packed4_of_lanes(b / 10000 | uint64_t(b % 10000) << 32);
    if (a == 0) return second << 32;
    return packed4_of_lanes(a / 10000 | uint64_t(a % 10000) << 32) | second << 32;
}

[[gnu::always_inline]] static inline void amount_write(Cell* cell, const MoneyAmount& m) {
    constexpr uint64_t SIXTEEN = 10000000000000000ull;
    uint64_t high = 0, low;
    if (m.magnitude < SIXTEEN) {
        low = uint64_t(m.magnitude);
    } else if (fits64(m.magnitude)) {
        uint64_t v = uint64_t(m.magnitude);  // below 1.9 x 10^19: high < 10^4
        high = v / SIXTEEN;
        low = v % SIXTEEN;
    } else {
        u128 high_part = m.magnitude / SIXTEEN;
        low = uint64_t(m.magnitude - high_part * SIXTEEN);
        high = uint64_t(high_part % 1000000);
    }
    cell->header = T_MONEY | (m.negative ? MONEY_SIGN : 0);
    // Word 1: the currency, then digits 1-6 as three packed bytes.
    uint32_t h = uint32_t(high);
    uint32_t word = m.currency;
    if (h != 0) {
        uint32_t digits = packed4_of_lanes(h / 10000 | uint64_t(h % 10000) << 32);
        word |= digits & 0xFFFFFF00u;  // its first byte, always 0, gives way to the currency
    }
    std::memcpy(money_bytes(cell) + 4, &word, 4);
    uint64_t digits = packed8_of(low);
    std::memcpy(money_bytes(cell) + 8, &digits, 8);
}

void money_pack(Cell* cell, const MoneyAmount& m) { amount_write(cell, m); }

void money_init(Cell* cell, bool negative, uint8_t currency, const uint8_t* packed) {
    cell_init(cell, T_MONEY);
    if (negative) cell->header |= MONEY_SIGN;
    money_bytes(cell)[4] = currency;
    std::memcpy(money_bytes(cell) + 5, packed, MONEY_PACKED_BYTES);
}

Cell* money_make(bool negative, uint8_t currency, const uint8_t* packed) {
    Cell* cell = stack_push_slot();
    money_init(cell, negative, currency, packed);
    return cell;
}

[[noreturn]] static void raise_type_limit() { error_raise_type(ERR_TYPE_LIMIT, T_MONEY); }

// Reads the digits of a field; false for another byte or too many digits.
// Apostrophes are skipped; leading zeros of an integer part do not count.
static bool digits_read(const uint8_t* text, uint32_t length, int max, bool integer, u128* out,
                        int* count) {
    u128 v = 0;
    int n = 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t c = text[i];
        if (c == '\'') continue;
        if (c < '0' || c > '9') return false;
        if (integer && n == 0 && c == '0') continue;
        if (++n > max) return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    *count = n;
    return true;
}

bool money_from_digits(Cell* cell, bool negative, const uint8_t* currency,
                       const uint8_t* int_digits, uint32_t int_length,
                       const uint8_t* frac_digits, uint32_t frac_length) {
    uint8_t index = 0;
    if (currency != nullptr) {
        index = uint8_t(money_currency_find(currency, 3));
        if (index == 0) return false;
    }
    u128 whole, frac = 0;
    int n, f = 0;
    if (!digits_read(int_digits, int_length, MONEY_INT_DIGITS, true, &whole, &n)) return false;
    if (frac_digits != nullptr &&
        !digits_read(frac_digits, frac_length, MONEY_FRAC_DIGITS, false, &frac, &f))
        return false;
    frac *= pow10(MONEY_FRAC_DIGITS - f);
    money_pack(cell, MoneyAmount{negative, index, whole * MONEY_UNIT + frac});
    return true;
}

// An integer as an amount: no currency, the sign of n, |n| whole units
// (-2147483648 exactly).
static MoneyAmount money_of_integer(int32_t n) {
    uint32_t magnitude = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
    return MoneyAmount{n < 0, 0, uint64_t(magnitude) * 100000u};
}

void money_from_integer_at(Cell* cell, int32_t n) { money_pack(cell, money_of_integer(n)); }

Cell* money_from_integer(int32_t n) {
    Cell* cell = stack_push_slot();
    money_from_integer_at(cell, n);
    return cell;
}

[[noreturn]] static void raise_bad_make_float(double x) {
    Cell spec;
    float_make_at(&spec, x);
    error_raise_type(ERR_BAD_MAKE_ARG, T_MONEY, &spec);
}

void money_from_float_general(Cell* cell, double x, bool strict) {
    double ax = std::fabs(x);
    if (!std::isfinite(x) || (strict && ax > 0 && ax < 1e-5) || ax >= 1e17) raise_bad_make_float(x);
    if (ax < 1e-5) {
        money_pack(cell, MoneyAmount{false, 0, 0});  // no whole hundred-thousandth
        return;
    }
    // An operand of arithmetic is taken as the shortest decimal that reads
    // back to x, the number the user wrote (0.95 for 95%), not the binary
    // expansion below it (0.94999999999999995559): cut to 5 decimals that
    // would lose a cent. A strict conversion looks at every digit of the
    // double's exact value and refuses more than 5 decimals. Plain notation
    // in this range: "-", digits, ".", digits.
    const char* text = float_form(x, strict ? MONEY_DIGITS : 0, true);
    const char* p = text;
    if (*p == '-') ++p;
    u128 whole = 0, frac = 0;
    while (*p >= '0' && *p <= '9') whole = whole * 10 + (*p++ - '0');
    int f = 0;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') {
            if (f < MONEY_FRAC_DIGITS) frac = frac * 10 + (*p - '0');
            else if (strict) raise_bad_make_float(x);
            ++f, ++p;
        }
    }
    if (f < MONEY_FRAC_DIGITS) frac *= pow10(MONEY_FRAC_DIGITS - f);
    u128 magnitude = whole * MONEY_UNIT + frac;
    money_pack(cell, MoneyAmount{x < 0 && magnitude != 0, 0, magnitude});
}

// A finite, nonzero |x| as the shortest decimal that reads back to it:
// digits (at most 17) times a power of ten. The last one is remembered, as a
// program tends to apply the same rate or factor again and again.
struct ShortestDecimal {
    uint64_t digits;
    int32_t exponent;
};

static ShortestDecimal shortest_decimal(double x) {
    static double last = 0;  // never asked for
    static ShortestDecimal known;
    double ax = std::fabs(x);
    if (ax == last) return known;
    FloatDigits f = float_to_digits(ax, 0, false);
    uint64_t digits = 0;
    for (int32_t i = 0; i < f.count; i++) digits = digits * 10 + uint64_t(f.text[i] - '0');
    known = ShortestDecimal{digits, f.point - f.count};
    last = ax;
    return known;
}

// Without formatting the float as text. Strict: a double has at most five
// decimals exactly when 32 x is whole, and then all its digits (at most 22)
// are the money's. (One with more decimals differs from every five-decimal
// number by more than half a unit of its 22nd digit, so its 22-digit text
// shows them; the general path raises for it.) Not strict: the shortest
// decimal cut after five decimals.
void money_from_float_at(Cell* cell, double x, bool strict) {
    double ax = std::fabs(x);
    if (!std::isfinite(x) || (strict && ax > 0 && ax < 1e-5) || ax >= 1e17) raise_bad_make_float(x);
    u128 magnitude;
    if (ax == 0) {
        magnitude = 0;
    } else if (strict) {
        double scaled = ax * 32;  // exact, below 2^62
        if (scaled != std::floor(scaled)) return money_from_float_general(cell, x, strict);
        magnitude = u128(uint64_t(scaled)) * 3125;
    } else {
        ShortestDecimal d = shortest_decimal(x);
        int32_t shift = d.exponent + MONEY_FRAC_DIGITS;
        if (shift >= 0) magnitude = u128(d.digits) * ten_powers.at[shift];
        else magnitude = shift < -19 ? 0 : d.digits / uint64_t(ten_powers.at[-shift]);
    }
    money_pack(cell, MoneyAmount{x < 0 && magnitude != 0, 0, magnitude});
}

Cell* money_from_float(double x, bool strict) {
    Cell value;
    money_from_float_at(&value, x, strict);
    return stack_push(&value);
}

int32_t money_to_integer(const Cell* money) {
    MoneyAmount m = money_unpack(money);
    u128 whole = money_magnitude_divide(m.magnitude, MONEY_UNIT).quotient;
    if (whole > (m.negative ? u128(2147483648u) : u128(2147483647u)))
        error_raise_type(ERR_TYPE_LIMIT, T_INTEGER);
    return m.negative ? int32_t(0u - uint32_t(whole)) : int32_t(uint32_t(whole));
}

// The 22 digits of a magnitude below 10^22, most significant first, as
// characters: the packed form spread out.
static void magnitude_text(u128 magnitude, char* digits) {
    Cell packed;
    money_pack(&packed, MoneyAmount{false, 0, magnitude});
    const uint8_t* bytes = money_bytes(&packed) + 5;
    for (int i = 0; i < MONEY_PACKED_BYTES; ++i) {
        digits[2 * i] = char('0' + (bytes[i] >> 4));
        digits[2 * i + 1] = char('0' + (bytes[i] & 15));
    }
}

// The integer digits from the first significant one ("0" for none), the
// point and the five fraction digits.
static double money_double(const MoneyAmount& m) {
    if (m.magnitude == 0) return 0.0;
    char digits[MONEY_DIGITS], text[MONEY_DIGITS + 2];
    magnitude_text(m.magnitude, digits);
    int first = 0;
    while (first < MONEY_INT_DIGITS - 1 && digits[first] == '0') ++first;
    int n = 0;
    if (m.negative) text[n++] = '-';
    std::memcpy(text + n, digits + first, size_t(MONEY_INT_DIGITS - first));
    n += MONEY_INT_DIGITS - first;
    text[n++] = '.';
    std::memcpy(text + n, digits + MONEY_INT_DIGITS, MONEY_FRAC_DIGITS);
    n += MONEY_FRAC_DIGITS;
    return string_to_float(text, text + n, 0, nullptr);
}

double money_to_float(const Cell* money) { return money_double(money_unpack(money)); }

bool money_sign(const Cell* money) { return (money->header & MONEY_SIGN) != 0; }
void money_sign_set(Cell* money, bool negative) {
    money->header = negative ? money->header | MONEY_SIGN : money->header & ~MONEY_SIGN;
}
uint8_t money_currency_index(const Cell* money) { return money_bytes(money)[4]; }
void money_currency_set(Cell* money, uint8_t index) { money_bytes(money)[4] = index; }

int32_t money_signum(const Cell* money) {
    MoneyAmount m = money_unpack(money);
    return m.magnitude == 0 ? 0 : m.negative ? -1 : 1;
}
bool money_negative_q(const Cell* money) { return money_signum(money) < 0; }
bool money_zero_q(const Cell* money) { return money_signum(money) == 0; }
bool money_positive_q(const Cell* money) { return money_signum(money) > 0; }

// ---- decimal kernel ----------------------------------------------------------

// Digits from the first nonzero one to the last of the 22, at least 1.
static int significant_digits(u128 magnitude) {
    int n = 1;
    for (u128 p = 10; n < MONEY_DIGITS && magnitude >= p; p *= 10) ++n;
    return n;
}

// A carry out of the first digit leaves the sum at 10^22 or more, and so
// does a sum whose first digits alone pass 9: one test covers both.
static MoneyAmount money_add_values(MoneyAmount a, MoneyAmount b) {
    if (a.magnitude == 0) return b;
    if (b.magnitude == 0) return a;
    if (a.negative != b.negative) {
        if (a.magnitude >= b.magnitude)
            return MoneyAmount{a.negative, 0, a.magnitude - b.magnitude};
        return MoneyAmount{b.negative, 0, b.magnitude - a.magnitude};
    }
    u128 sum = a.magnitude + b.magnitude;
    if (sum >= MONEY_LIMIT) raise_type_limit();
    return MoneyAmount{a.negative, 0, sum};
}

static MoneyAmount money_subtract_values(MoneyAmount a, MoneyAmount b) {
    b.negative = !b.negative;
    return money_add_values(a, b);
}

MoneyAmount money_multiply_general(MoneyAmount a, MoneyAmount b) {
    if (a.magnitude == 0) return a;
    if (b.magnitude == 0) return b;
    if (significant_digits(a.magnitude) + significant_digits(b.magnitude) > 28)
        raise_type_limit();
    u128 product = a.magnitude * b.magnitude / MONEY_UNIT;  // extra fraction digits dropped
    if (product >= MONEY_LIMIT) raise_type_limit();
    return MoneyAmount{a.negative != b.negative, 0, product};
}

// With both magnitudes in 64 bits the product is exact in 128; more than 28
// significant digits make it at least 10^27, so the result's own limit
// decides alone.
MoneyAmount money_multiply_values(MoneyAmount a, MoneyAmount b) {
    if (!fits64(a.magnitude | b.magnitude)) return money_multiply_general(a, b);
    if (a.magnitude == 0) return a;
    if (b.magnitude == 0) return b;
    u128 product = u128(uint64_t(a.magnitude)) * uint64_t(b.magnitude);
    u128 result = fits64(product) ? u128(uint64_t(product) / 100000u) : product / MONEY_UNIT;
    if (result >= MONEY_LIMIT) raise_type_limit();
    return MoneyAmount{a.negative != b.negative, 0, result};
}

// The quotient alone decides the limit: a remainder is below b, and a
// quotient of 17 integer digits is given whatever the operands' digit counts
// ($10000000000000000 / 0.5). a scaled by 10^5 stays far inside 128 bits.
MoneyAmount money_divide_general(MoneyAmount a, MoneyAmount b, bool remainder) {
    if (b.magnitude == 0) error_raise(ERR_ZERO_DIVIDE);
    if (a.magnitude == 0) return a;
    if (remainder) return MoneyAmount{a.negative, 0, a.magnitude % b.magnitude};
    u128 quotient = a.magnitude * MONEY_UNIT / b.magnitude;
    if (quotient >= MONEY_LIMIT) raise_type_limit();
    return MoneyAmount{a.negative != b.negative, 0, quotient};
}

// Divide (remainder false) or remainder (true). In 64 bits when b fits and a
// scaled by 10^5 does: the quotient then lies below 2^64, under the limit.
MoneyAmount money_divide_values(MoneyAmount a, MoneyAmount b, bool remainder) {
    constexpr uint64_t SCALED_MAX = UINT64_MAX / 100000u;
    if (!fits64(b.magnitude) || a.magnitude > SCALED_MAX)
        return money_divide_general(a, b, remainder);
    uint64_t x = uint64_t(a.magnitude), y = uint64_t(b.magnitude);
    if (y == 0) error_raise(ERR_ZERO_DIVIDE);
    if (x == 0) return a;
    if (remainder) return MoneyAmount{a.negative, 0, x % y};
    return MoneyAmount{a.negative != b.negative, 0, x * 100000u / y};
}

MoneyDivision money_magnitude_divide_general(u128 a, u128 s) {
    return MoneyDivision{a / s, a % s};
}

MoneyDivision money_magnitude_divide(u128 a, u128 s) {
    if (!fits64(a | s)) return money_magnitude_divide_general(a, s);
    uint64_t x = uint64_t(a), y = uint64_t(s);
    return MoneyDivision{x / y, x % y};
}

// ---- money with a float factor or divisor ----------------------------------------

// A nonnegative integer as decimal digits, most significant first, without
// leading zeros (zero is empty). Products and quotients by a float's exact
// decimal need up to a few hundred digits, so plain digit arithmetic serves.
using Digits = std::vector<uint8_t>;

static Digits digits_of(u128 v) {
    Digits d;
    for (; v != 0; v /= 10) d.insert(d.begin(), uint8_t(v % 10));
    return d;
}

static void digits_trim(Digits& d) {
    size_t zeros = 0;
    while (zeros < d.size() && d[zeros] == 0) ++zeros;
    d.erase(d.begin(), d.begin() + ptrdiff_t(zeros));
}

static int digits_compare(const Digits& a, const Digits& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// a -= b, for a >= b.
static void digits_subtract(Digits& a, const Digits& b) {
    int borrow = 0;
    for (size_t i = 0; i < a.size(); i++) {
        int bi = i < b.size() ? b[b.size() - 1 - i] : 0;
        int v = a[a.size() - 1 - i] - bi - borrow;
        borrow = v < 0;
        a[a.size() - 1 - i] = uint8_t(v < 0 ? v + 10 : v);
    }
    digits_trim(a);
}

static Digits digits_multiply(const Digits& a, const Digits& b) {
    if (a.empty() || b.empty()) return {};
    std::vector<uint32_t> sum(a.size() + b.size(), 0);
    for (size_t i = 0; i < a.size(); i++)
        for (size_t j = 0; j < b.size(); j++) sum[i + j + 1] += uint32_t(a[i]) * b[j];
    Digits out(sum.size());
    uint32_t carry = 0;
    for (size_t k = sum.size(); k-- > 0;) {
        uint32_t v = sum[k] + carry;
        out[k] = uint8_t(v % 10);
        carry = v / 10;
    }
    digits_trim(out);
    return out;
}

// n / d truncated (d not zero).
static Digits digits_divide(const Digits& n, const Digits& d) {
    Digits quotient, rest;
    for (uint8_t digit : n) {
        rest.push_back(digit);
        digits_trim(rest);
        uint8_t q = 0;
        while (digits_compare(rest, d) >= 0) {
            digits_subtract(rest, d);
            ++q;
        }
        quotient.push_back(q);
    }
    digits_trim(quotient);
    return quotient;
}

// A money magnitude from digits, or type-limit beyond the 22 digits.
static u128 digits_to_magnitude(const Digits& d) {
    if (d.size() > size_t(MONEY_DIGITS)) raise_type_limit();
    u128 v = 0;
    for (uint8_t digit : d) v = v * 10 + digit;
    return v;
}

// Money times or divided by a float: the float counts as its shortest decimal
// (0.0029166666666666668 for 3.5% / 12, the number it reads back from) at
// full precision, and the exact product or quotient keeps five fraction
// digits, the rest dropped as in every money product and quotient (so $20 /
// 3.0 is $20 / 3). Cutting the float to five decimals first, as addition
// does, would lose up to a hundred-thousandth of the amount at every step.
MoneyAmount money_float_math_general(const MoneyAmount& m, double x, bool divide) {
    if (!std::isfinite(x)) raise_bad_make_float(x);
    if (x == 0) {
        if (divide) error_raise(ERR_ZERO_DIVIDE);
        return MoneyAmount{false, m.currency, 0};
    }
    FloatDigits f = float_to_digits(x, 0, false);
    Digits mantissa;
    for (int32_t i = 0; i < f.count; i++) mantissa.push_back(uint8_t(f.text[i] - '0'));
    int32_t exponent = f.point - f.count;  // |x| = mantissa x 10^exponent
    Digits amount = digits_of(m.magnitude), result;
    if (!divide) {
        Digits product = digits_multiply(amount, mantissa);
        if (exponent >= 0) {
            if (!product.empty() && product.size() + size_t(exponent) > size_t(MONEY_DIGITS))
                raise_type_limit();
            if (!product.empty()) product.insert(product.end(), size_t(exponent), 0);
            result = product;
        } else {
            Digits scale{1};
            scale.insert(scale.end(), size_t(-exponent), 0);
            result = digits_divide(product, scale);
        }
    } else if (exponent <= 0) {
        if (!amount.empty() && amount.size() + size_t(-exponent) > size_t(MONEY_DIGITS + 40))
            raise_type_limit();
        amount.insert(amount.end(), size_t(-exponent), 0);
        result = digits_divide(amount, mantissa);
    } else {
        mantissa.insert(mantissa.end(), size_t(exponent), 0);
        result = digits_divide(amount, mantissa);
    }
    u128 magnitude = digits_to_magnitude(result);
    if (magnitude >= MONEY_LIMIT) raise_type_limit();
    return MoneyAmount{magnitude != 0 && m.negative != (x < 0), m.currency, magnitude};
}

static u128 magnitude_quotient(u128 n, u128 d) { return money_magnitude_divide(n, d).quotient; }

// How money_float_fast ended: with the value, or leaving it to the general
// path, or past the limit (type-limit).
enum class FloatMath { done, general, over };

// The same in 128 bits when the amount fits in 64: the float's shortest
// digits (at most 17) times the amount stay below 2^121, and a power of ten
// that would pass 10^38 leaves nothing but zero. Raises nothing.
static FloatMath money_float_fast(const MoneyAmount& m, double x, bool divide, MoneyAmount* r) {
    if (!fits64(m.magnitude) || !std::isfinite(x) || x == 0) return FloatMath::general;
    ShortestDecimal d = shortest_decimal(x);
    uint64_t mantissa = d.digits;
    int32_t exponent = d.exponent;  // |x| = mantissa x 10^exponent
    u128 a = m.magnitude, magnitude;
    if (!divide) {
        u128 product = a * mantissa;
        if (exponent >= 0) {
            bool over =
                exponent >= MONEY_DIGITS || product >= ten_powers.at[MONEY_DIGITS - exponent];
            if (product != 0 && over) return FloatMath::over;
            magnitude = product * ten_powers.at[exponent];
        } else {
            magnitude = -exponent > 38 ? 0 : magnitude_quotient(product, ten_powers.at[-exponent]);
        }
    } else if (exponent <= 0) {
        if (-exponent > 18) return FloatMath::general;
        magnitude = magnitude_quotient(a * ten_powers.at[-exponent], mantissa);
    } else {
        magnitude = exponent > 20 ? 0 : magnitude_quotient(a, mantissa * ten_powers.at[exponent]);
    }
    if (magnitude >= MONEY_LIMIT) return FloatMath::over;
    *r = MoneyAmount{magnitude != 0 && m.negative != (x < 0), m.currency, magnitude};
    return FloatMath::done;
}

MoneyAmount money_float_math(const MoneyAmount& m, double x, bool divide) {
    MoneyAmount r;
    switch (money_float_fast(m, x, divide, &r)) {
    case FloatMath::done: return r;
    case FloatMath::over: raise_type_limit();
    default: return money_float_math_general(m, x, divide);
    }
}

static bool float_operand_q(uint8_t type) { return type == T_FLOAT || type == T_PERCENT; }

[[noreturn]] static void raise_invalid_type(uint8_t type) {
    error_raise_type(ERR_INVALID_TYPE, type);
}

// A kernel operand as money: integer! exactly, float! and percent! without
// strictness; any other type raises invalid-type.
[[gnu::always_inline]] static inline MoneyAmount money_operand(const Cell* value) {
    Cell tmp;
    switch (cell_type(value)) {
    case T_MONEY: return amount_read(value);
    case T_INTEGER: return money_of_integer(cell_int(value));
    case T_FLOAT:
    case T_PERCENT: money_from_float_at(&tmp, cell_double(value), false); break;
    default: raise_invalid_type(cell_type(value));
    }
    return amount_read(&tmp);
}

void money_do_math(Cell* left, const Cell* right, int32_t op) {
    uint8_t ltype = cell_type(left), rtype = cell_type(right);
    if ((op == OP_MULTIPLY && ltype == T_MONEY && rtype == T_MONEY) ||
        ((op == OP_DIVIDE || op == OP_REMAINDER) && ltype != T_MONEY && rtype == T_MONEY))
        raise_invalid_type(ltype);
    if ((op == OP_MULTIPLY || op == OP_DIVIDE) && (float_operand_q(ltype) || float_operand_q(rtype))) {
        bool money_left = ltype == T_MONEY;
        MoneyAmount m = amount_read(money_left ? left : right);
        double x = cell_double(money_left ? right : left);
        money_pack(left, money_float_math(m, x, op == OP_DIVIDE));
        return;
    }
    // A divisor below a hundred-thousandth is no amount: as the zero it would
    // become it would raise zero-divide for a divisor that is not zero.
    if (op == OP_REMAINDER && float_operand_q(rtype)) {
        double x = cell_double(right);
        if (x != 0 && std::fabs(x) < 1e-5) raise_bad_make_float(x);
    }
    MoneyAmount a = money_operand(left), b = money_operand(right);
    if (a.currency != 0 && b.currency != 0 && a.currency != b.currency) {
        Cell l = *left;
        error_raise(ERR_WRONG_DENOM, &l, right);
    }
    uint8_t currency = b.currency != 0 ? b.currency : a.currency;
    MoneyAmount r;
    switch (op) {
    case OP_ADD: r = money_add_values(a, b); break;
    case OP_SUBTRACT: r = money_subtract_values(a, b); break;
    case OP_MULTIPLY: r = money_multiply_values(a, b); break;
    case OP_DIVIDE: r = money_divide_values(a, b, false); break;
    case OP_REMAINDER: r = money_divide_values(a, b, true); break;
    default: raise_invalid_type(ltype);
    }
    if (op == OP_DIVIDE && ltype == T_MONEY && rtype == T_MONEY) {
        r.currency = 0;
        float_make_at(left, money_double(r));
        return;
    }
    r.currency = currency;
    amount_write(left, r);
}

// Whether money_do_math of money with money or an integer, either on the
// left, gives its value without raising: the currencies agree, and the sum
// stays under the limit, the product (of money and an integer) too, and a
// quotient or remainder of money has a nonzero divisor that its 64-bit path
// takes (see money_divide_values). Floats and percents are left to it.
static bool money_math_calm_q(const Cell* left, const Cell* right, int32_t op) {
    uint8_t lt = cell_type(left), rt = cell_type(right);
    if ((lt != T_MONEY && lt != T_INTEGER) || (rt != T_MONEY && rt != T_INTEGER)) return false;
    MoneyAmount a = money_operand(left), b = money_operand(right);
    if (a.currency != 0 && b.currency != 0 && a.currency != b.currency) return false;
    switch (op) {
    case OP_ADD:
    case OP_SUBTRACT: return a.magnitude + b.magnitude < MONEY_LIMIT;
    case OP_MULTIPLY:
        return lt != rt && fits64(a.magnitude | b.magnitude) &&
               u128(uint64_t(a.magnitude)) * uint64_t(b.magnitude) / MONEY_UNIT < MONEY_LIMIT;
    case OP_DIVIDE:
    case OP_REMAINDER:
        return lt == T_MONEY && b.magnitude != 0 && fits64(b.magnitude) &&
               a.magnitude <= UINT64_MAX / 100000u;
    default: return false;
    }
}

// money_do_math of money times or divided by a float or percent, or a float
// or percent times money, where its 64-bit path gives the value: false,
// touching nothing, where that path would raise or leave it to the general one.
static bool money_float_math_quiet(Cell* left, const Cell* right, int32_t op) {
    uint8_t lt = cell_type(left), rt = cell_type(right);
    bool money_left = lt == T_MONEY;
    if ((op != OP_MULTIPLY && (op != OP_DIVIDE || !money_left)) ||
        !float_operand_q(money_left ? rt : lt) || (money_left ? lt : rt) != T_MONEY)
        return false;
    MoneyAmount r;
    if (money_float_fast(amount_read(money_left ? left : right), cell_double(money_left ? right : left),
                         op == OP_DIVIDE, &r) != FloatMath::done)
        return false;
    money_pack(left, r);
    return true;
}

// Money arithmetic and comparison for quiet evaluation (see
// QuietMoneyOperation): the math action's value where it cannot raise, of
// money with money or an integer (money_math_calm_q) or a float or percent
// (money_float_math_quiet); the comparison of money on the left with money
// or an integer, as the comparison natives make it, where the amounts'
// currencies agree.
static bool money_operation_quiet(Cell* left, const Cell* right, int32_t math, int32_t comparison) {
    if (math >= 0) {
        if (float_operand_q(cell_type(left)) || float_operand_q(cell_type(right)))
            return money_float_math_quiet(left, right, math);
        if (!money_math_calm_q(left, right, math)) return false;
        money_do_math(left, right, math);
        return true;
    }
    uint8_t rt = cell_type(right);
    if (cell_type(left) != T_MONEY || (rt != T_MONEY && rt != T_INTEGER)) return false;
    if (rt == T_MONEY) {
        uint8_t a = amount_read(left).currency, b = amount_read(right).currency;
        if (a != b && a != 0 && b != 0) return false;
    }
    logic_make_at(left, comparison_holds(comparison, money_compare(left, right, comparison)));
    return true;
}

void money_add(Cell* value1, const Cell* value2) { money_do_math(value1, value2, OP_ADD); }
void money_subtract(Cell* value1, const Cell* value2) { money_do_math(value1, value2, OP_SUBTRACT); }
void money_multiply(Cell* value1, const Cell* value2) { money_do_math(value1, value2, OP_MULTIPLY); }
void money_divide(Cell* value1, const Cell* value2) { money_do_math(value1, value2, OP_DIVIDE); }
void money_remainder(Cell* value1, const Cell* value2) { money_do_math(value1, value2, OP_REMAINDER); }

// ---- text ----------------------------------------------------------------------

int32_t money_form_text(const Cell* money, Cell* target, int32_t budget, bool all_digits,
                        bool grouping) {
    MoneyAmount m = money_unpack(money);
    char text[80];
    int n = 0;
    if (m.negative && m.magnitude != 0) text[n++] = '-';
    if (const char* code = money_currency_code(m.currency)) {
        std::memcpy(text + n, code, 3);
        n += 3;
    }
    text[n++] = '$';
    char digits[MONEY_DIGITS];
    magnitude_text(m.magnitude, digits);
    int first = 0;
    while (first < MONEY_INT_DIGITS - 1 && digits[first] == '0') ++first;
    for (int i = first; i < MONEY_INT_DIGITS; ++i) {
        text[n++] = digits[i];
        int position = i + 1;  // counted from 1 at the first of the 17 digits
        if (grouping && (position == 2 || position == 5 || position == 8 || position == 11 ||
                         position == 14))
            text[n++] = '\'';
    }
    int32_t shown = money_digits_option != INT32_MIN ? money_digits_option : 2;
    if (shown > MONEY_FRAC_DIGITS || all_digits) shown = MONEY_FRAC_DIGITS;
    if (shown > 0) {
        text[n++] = '.';
        for (int i = 0; i < shown; ++i) text[n++] = digits[MONEY_INT_DIGITS + i];
    }
    string_append_ascii(target, text, uint32_t(n));
    return budget - n;
}

int32_t money_form(const Cell* value, Cell* target, bool, bool, bool, bool, int32_t budget,
                   int32_t) {
    return money_form_text(value, target, budget, false, true);
}

int32_t money_mold(const Cell* value, Cell* target, bool, bool all, bool, bool, int32_t budget,
                   int32_t) {
    return money_form_text(value, target, budget, all, false);
}

// ---- compare ---------------------------------------------------------------------

static int32_t money_order(const MoneyAmount& a, const MoneyAmount& b) {
    int sa = a.magnitude == 0 ? 0 : a.negative ? -1 : 1;
    int sb = b.magnitude == 0 ? 0 : b.negative ? -1 : 1;
    if (sa != sb) return sa < sb ? -1 : 1;
    int r = (a.magnitude > b.magnitude) - (a.magnitude < b.magnitude);
    return sa < 0 ? -r : r;
}

int32_t money_order_float(const Cell* money, double x) {
    MoneyAmount a = amount_read(money);
    int sa = a.magnitude == 0 ? 0 : a.negative ? -1 : 1;
    int sx = (x > 0) - (x < 0);
    if (sa != sx) return sa < sx ? -1 : 1;
    if (sa == 0) return 0;
    int r;  // |amount| against |x|, both in hundred-thousandths
    if (std::isinf(x)) {
        r = -1;
    } else {
        ShortestDecimal d = shortest_decimal(x);
        int32_t shift = d.exponent + MONEY_FRAC_DIGITS;  // |x| = digits x 10^shift units
        if (shift > MONEY_DIGITS - 1) {
            r = -1;  // at least 10^22 units, past every amount
        } else if (shift >= 0) {
            u128 v = u128(d.digits) * ten_powers.at[shift];  // below 10^38
            r = (a.magnitude > v) - (a.magnitude < v);
        } else {
            // The whole units of |x| first, then whether a part of a unit is left.
            u128 whole = 0, part = d.digits;
            if (-shift < 17) {
                whole = d.digits / uint64_t(ten_powers.at[-shift]);
                part = d.digits % uint64_t(ten_powers.at[-shift]);
            }
            r = a.magnitude != whole ? (a.magnitude > whole ? 1 : -1) : part != 0 ? -1 : 0;
        }
    }
    return sa < 0 ? -r : r;
}

int32_t money_compare(const Cell* value1, const Cell* value2, int32_t op) {
    uint8_t other = cell_type(value2);
    if ((op == CMP_STRICT_EQUAL || op == CMP_SAME || op == CMP_FIND) && other != T_MONEY) return 1;
    MoneyAmount a = amount_read(value1), b;
    switch (other) {
    case T_MONEY: {
        b = amount_read(value2);
        bool agree = a.currency == b.currency || a.currency == 0 || b.currency == 0;
        if (op == CMP_SORT || op == CMP_SORT_CASE) {
            if (a.currency != b.currency) {
                if (a.currency == 0) return -1;
                if (b.currency == 0) return 1;
                int c = std::strcmp(money_currency_code(a.currency), money_currency_code(b.currency));
                if (c != 0) return c < 0 ? -1 : 1;
            }
        } else if (op >= CMP_LESSER && op <= CMP_GREATER_OR_EQUAL) {
            if (!agree) error_raise(ERR_WRONG_DENOM, value1, value2);
        } else if (op == CMP_STRICT_EQUAL || op == CMP_SAME) {
            // Strictly the same currency: were $1 strictly equal to both
            // USD$1 and EUR$1, strict equality would not be transitive, and
            // a search with /case would answer by the order of the keys.
            if (a.currency != b.currency) return 1;
        } else {
            // equal? and find's equality: an amount without a currency
            // equals one with, whichever side it is on.
            if (!agree) return 1;
        }
        break;
    }
    case T_INTEGER: b = money_of_integer(cell_int(value2)); break;
    // The numbers held as doubles compare with money as money compares with
    // them (float_compare), so that equal? and the orders hold either way
    // round: equal? as between two floats, the amount as its nearest double
    // (so $0.30 equals 0.1 + 0.2 as 0.3 does), the orders exactly.
    case T_FLOAT:
    case T_PERCENT:
    case T_TIME: {
        double x = cell_double(value2);
        if (op == CMP_EQUAL || op == CMP_NOT_EQUAL || std::isnan(x))
            return float_compare_doubles(money_double(a), x, op);
        return money_order_float(value1, x);
    }
    default:
        return COMPARE_INCOMPARABLE;
    }
    return money_order(a, b);
}

// ---- one-operand actions -------------------------------------------------------

void money_absolute(Cell* value) { value->header &= ~MONEY_SIGN; }
void money_negate(Cell* value) { value->header ^= MONEY_SIGN; }

static int units_digit(const Cell* value) {
    return int(money_magnitude_divide(money_unpack(value).magnitude, MONEY_UNIT).quotient % 10);
}
bool money_even_q(const Cell* value) { return units_digit(value) % 2 == 0; }
bool money_odd_q(const Cell* value) { return units_digit(value) % 2 == 1; }

// ---- round ---------------------------------------------------------------------------

void money_round(Cell* value, const Cell* scale, bool even, bool down, bool half_down,
                 bool floor, bool ceiling, bool half_ceiling) {
    MoneyAmount v = amount_read(value);
    if (v.magnitude == 0) return;
    u128 s = MONEY_UNIT;
    if (refinement_given(scale, value)) {
        Cell tmp;
        switch (cell_type(scale)) {
        case T_MONEY: s = amount_read(scale).magnitude; break;
        case T_INTEGER: s = money_of_integer(cell_int(scale)).magnitude; break;
        case T_FLOAT:
            money_from_float_at(&tmp, cell_double(scale), true);
            s = amount_read(&tmp).magnitude;
            break;
        default: {
            Cell word;
            stack_caller_word(&word);
            error_raise_type(ERR_NOT_RELATED, &word, cell_type(scale));
        }
        }
        if (s == 0) return;
    }
    MoneyAmount a{false, 0, v.magnitude};
    // The remainder directly: the digit-count limit of a quotient does not
    // apply, so a 17-digit amount rounds to cents.
    MoneyDivision division = money_magnitude_divide(a.magnitude, s);
    u128 r = division.remainder;
    if (r == 0) return;  // already a multiple of the scale: no direction moves it
    u128 d = s - r;
    bool tie = r == d;
    bool positive = !v.negative;
    bool nearest_away = r >= d;  // ties go away from zero
    bool away;
    if (down) away = false;
    else if (floor) away = !positive;
    else if (ceiling) away = positive;
    else if (even) away = tie ? division.quotient % 2 != 0 : nearest_away;
    else if (half_down) away = tie ? false : nearest_away;
    else if (half_ceiling) away = tie ? positive : nearest_away;
    else away = nearest_away;
    u128 result;
    if (away) {
        result = a.magnitude + d;
        if (result >= MONEY_LIMIT) raise_type_limit();
    } else {
        result = a.magnitude - r;
    }
    amount_write(value, MoneyAmount{v.negative, v.currency, result});
}

// round/to of money by money or an integer for quiet evaluation (see
// QuietRoundTo): while the amount and the scale together stay under the
// limit, a rounding away from zero stays under it too, and money_round
// raises nothing. A float scale is left to the action, whose conversion
// may raise.
static bool money_round_to_quiet(Cell* value, const Cell* scale) {
    uint8_t st = cell_type(scale);
    if (st != T_MONEY && st != T_INTEGER) return false;
    u128 s = st == T_MONEY ? amount_read(scale).magnitude : money_of_integer(cell_int(scale)).magnitude;
    if (amount_read(value).magnitude + s >= MONEY_LIMIT) return false;
    money_round(value, scale, false, false, false, false, false, false);
    return true;
}

// ---- random ----------------------------------------------------------------------------

// A digit from 0 to max.
static int random_digit(bool secure, int max) { return random_in_range(secure, max + 1) - 1; }

void money_random(Cell* value, bool seed, bool secure, bool) {
    if (seed) {
        random_mt_seed(value->w1 ^ value->w2 ^ value->w3 ^ (value->header & MONEY_SIGN));
        unset_make_at(value);
        return;
    }
    MoneyAmount m = money_unpack(value);
    int digits[MONEY_DIGITS];
    u128 v = m.magnitude;
    for (int i = MONEY_DIGITS - 1; i >= 0; --i) {
        digits[i] = int(v % 10);
        v /= 10;
    }
    int first = 0;
    while (first < MONEY_DIGITS - 1 && digits[first] == 0) ++first;
    // While the drawn prefix equals the value's, each digit stays at most the
    // value's (the equal draw only rarely, so the bound itself is rare);
    // after the first smaller digit every digit is free.
    bool below = false;
    for (int i = first; i < MONEY_DIGITS; ++i) {
        if (below) {
            digits[i] = random_digit(secure, 9);
            continue;
        }
        int d = digits[i];
        for (;;) {
            int r = random_digit(secure, d);
            if (r < d) {
                digits[i] = r;
                below = true;
                break;
            }
            if (random_in_range(secure, 1000) == random_in_range(secure, 1000)) break;
        }
    }
    u128 magnitude = 0;
    for (int i = 0; i < MONEY_DIGITS; ++i) magnitude = magnitude * 10 + u128(digits[i]);
    money_pack(value, MoneyAmount{m.negative, m.currency, magnitude});
}

// ---- make, to -------------------------------------------------------------------------

[[noreturn]] static void raise_bad_to(const Cell* spec) {
    error_raise_type(ERR_BAD_TO_ARG, T_MONEY, spec);
}
[[noreturn]] static void raise_bad_make(const Cell* spec) {
    error_raise_type(ERR_BAD_MAKE_ARG, T_MONEY, spec);
}

static bool text_type_q(uint8_t type) {
    return type == T_STRING || type == T_FILE || type == T_URL || type == T_TAG ||
           type == T_EMAIL || type == T_REF;
}

const Cell* money_to(Cell* proto, const Cell* spec, uint8_t) {
    switch (cell_type(spec)) {
    case T_MONEY: return spec;
    case T_INTEGER: money_from_integer_at(proto, cell_int(spec)); return proto;
    case T_FLOAT: money_from_float_at(proto, cell_double(spec), true); return proto;
    default: break;
    }
    if (!text_type_q(cell_type(spec))) raise_bad_to(spec);
    SeriesBuffer* buffer = series_buffer_of(spec);
    uint32_t length = buffer->length();
    uint32_t head = uint32_t(series_index(spec)) < length ? uint32_t(series_index(spec)) : length;
    uint32_t unit = buffer->unit();
    Cell result;
    if (!money_scan_string(buffer->head_ptr() + head * unit, length - head, unit, &result))
        raise_bad_to(spec);
    cell_copy(&result, proto);
    return proto;
}

// The currency index of a word, or 0.
static uint8_t word_currency(const Cell* word) {
    uint32_t length;
    const uint8_t* name = symbol_name(word_symbol(word), &length);
    return uint8_t(money_currency_find(name, length));
}

static bool field_word_q(uint8_t type) {
    return type == T_WORD || type == T_LIT_WORD || type == T_SET_WORD || type == T_GET_WORD;
}

// [currency] amount [fraction]: a currency word, an integer! (or a float!
// converted strictly), then after an integer a count of hundred-thousandths.
static void money_from_block(Cell* proto, const Cell* spec) {
    SeriesBuffer* buffer = series_buffer_of(spec);
    uint32_t length = buffer->length();
    uint32_t head = uint32_t(series_index(spec)) < length ? uint32_t(series_index(spec)) : length;
    uint32_t count = length - head;
    if (count < 1 || count > 3) raise_bad_make(spec);
    Cell values[3];
    std::memcpy(values, buffer->head_ptr() + head * sizeof(Cell), count * sizeof(Cell));
    uint32_t i = 0;
    uint8_t currency = 0;
    if (cell_type(&values[0]) == T_WORD) {
        currency = word_currency(&values[0]);
        if (currency == 0) raise_bad_make(spec);
        i = 1;
    }
    if (i >= count) raise_bad_make(spec);
    Cell amount;
    switch (cell_type(&values[i])) {
    case T_INTEGER: money_from_integer_at(&amount, cell_int(&values[i])); break;
    case T_FLOAT:
        if (i + 1 < count) raise_bad_make(spec);
        money_from_float_at(&amount, cell_double(&values[i]), true);
        break;
    default: raise_bad_make(spec);
    }
    MoneyAmount m = money_unpack(&amount);
    if (++i < count) {
        if (cell_type(&values[i]) != T_INTEGER) raise_bad_make(spec);
        int32_t f = cell_int(&values[i]);
        if (f < 0 || f > 99999) raise_bad_make(spec);
        m.magnitude += u128(f);
        if (++i < count) raise_bad_make(spec);
    }
    m.currency = currency;
    money_pack(proto, m);
}

const Cell* money_make_action(Cell* proto, const Cell* spec, uint8_t type) {
    switch (cell_type(spec)) {
    case T_WORD: {
        uint8_t currency = word_currency(spec);
        if (currency == 0) raise_bad_make(spec);
        money_pack(proto, MoneyAmount{false, currency, 0});
        return proto;
    }
    case T_BLOCK:
        money_from_block(proto, spec);
        return proto;
    default:
        return money_to(proto, spec, type);
    }
}

// ---- path selection, pick ---------------------------------------------------------------

// 1 code, 2 amount, 0 anything else.
static int money_field(const Cell* element) {
    uint8_t type = cell_type(element);
    if (type == T_INTEGER) {
        int32_t n = cell_int(element);
        return n == 1 || n == 2 ? n : 0;
    }
    if (!field_word_q(type)) return 0;
    uint32_t symbol = symbol_resolve(word_symbol(element));
    if (symbol == symbol_resolve(runtime_symbol(SYM_CODE))) return 1;
    if (symbol == symbol_resolve(runtime_symbol(SYM_AMOUNT))) return 2;
    return 0;
}

// Writes field 1 (the currency word, none without one) or 2 (the amount
// without currency) of a money value into out, which may be the value itself.
static void money_field_make_at(const Cell* value, int field, Cell* out) {
    if (field == 2) {
        cell_copy(value, out);
        money_currency_set(out, 0);
        return;
    }
    const char* code = money_currency_code(money_currency_index(value));
    if (code == nullptr) {
        none_make_at(out);
        return;
    }
    Cell word = word_intern(code);
    cell_copy(&word, out);
}

void money_eval_path(Cell* parent, const Cell* element, const Cell* set_value, const Cell* path,
                     bool, Cell* out) {
    if (set_value != nullptr) error_raise(ERR_BAD_PATH_SET, path, element);
    int field = money_field(element);
    if (field == 0) error_raise(ERR_INVALID_PATH, path, element);
    money_field_make_at(parent, field, out);
}

void money_pick(Cell* value, const Cell* index) {
    int field = money_field(index);
    if (field == 0) error_raise(ERR_OUT_OF_RANGE, index);
    money_field_make_at(value, field, value);
}

// ---- literal loaders --------------------------------------------------------------------

static bool digit_q(uint8_t c) { return c >= '0' && c <= '9'; }
static bool letter_q(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool scan_money(const uint8_t* start, const uint8_t* end, Cell* out) {
    const uint8_t* p = start;
    if (p >= end) return false;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    const uint8_t* dollar = p;
    while (dollar < end && *dollar != '$') ++dollar;
    if (dollar >= end) return false;
    const uint8_t* code = nullptr;
    if (dollar - p == 3) code = p;
    else if (dollar != p) return false;
    p = dollar + 1;
    if (p >= end || *p == '.' || *p == ',' || *p == '\'') return false;
    // Leading zeros and separators; one zero stays when nothing else precedes
    // the point or the end.
    while (p < end && (*p == '0' || *p == '\'')) ++p;
    if (p >= end || *p == '.' || *p == ',') {
        if (p[-1] == '\'') return false;
        --p;
    }
    const uint8_t* int_start = p;
    int digits = 0;
    while (p < end && *p != '.' && *p != ',') {
        if (*p == '\'') {
            if (p[-1] == '\'' || p + 1 >= end || p[1] == '.' || p[1] == ',') return false;
        } else if (!digit_q(*p) || ++digits > MONEY_INT_DIGITS) {
            return false;
        }
        ++p;
    }
    const uint8_t* int_end = p;
    const uint8_t* frac = nullptr;
    uint32_t frac_length = 0;
    if (p < end) {
        ++p;
        if (p >= end) return false;
        frac = p;
        for (; p < end; ++p)
            if (!digit_q(*p)) return false;
        frac_length = uint32_t(end - frac);
        if (frac_length > MONEY_FRAC_DIGITS) return false;
    }
    Cell value;
    if (!money_from_digits(&value, negative, code, int_start, uint32_t(int_end - int_start), frac,
                           frac_length))
        return false;
    if (out != nullptr) cell_copy(&value, out);
    return true;
}

bool money_scan_string(const uint8_t* text, uint32_t length, uint32_t unit, Cell* out) {
    auto at = [&](uint32_t i) -> uint32_t {
        uint32_t c = 0;
        if (unit == 1) c = text[i];
        else if (unit == 2) { uint16_t u; std::memcpy(&u, text + 2 * i, 2); c = u; }
        else std::memcpy(&c, text + 4 * i, 4);
        return c;
    };
    if (length == 0) return false;
    uint32_t i = 0;
    bool negative = at(0) == '-';
    if (at(0) == '-' || at(0) == '+') ++i;
    uint8_t code[3];
    bool has_code = false;
    if (i < length && letter_q(at(i))) {
        if (length - i < 5) return false;
        for (int k = 0; k < 3; ++k) {
            if (!letter_q(at(i + k))) return false;
            code[k] = uint8_t(at(i + k));
        }
        i += 3;
        if (at(i) != '$') return false;
        has_code = true;
    }
    if (i < length && at(i) == '$') {
        if (i + 1 >= length) return false;
        ++i;
    }
    if (i >= length) return false;
    // Digits into bytes, checked as the loader checks them.
    uint8_t ints[64], fracs[8];
    uint32_t ni = 0, nf = 0;
    bool point = false;
    uint32_t first = i;
    for (; i < length; ++i) {
        uint32_t c = at(i);
        bool last = i + 1 == length;
        if (c == '\'') {
            if (i == first || last || at(i - 1) == '\'' || point) return false;
        } else if (c == '.') {
            if (i == first || at(i - 1) == '\'' || last || point) return false;
            point = true;
        } else if (c >= '0' && c <= '9') {
            if (point) {
                if (nf >= MONEY_FRAC_DIGITS) return false;
                fracs[nf++] = uint8_t(c);
            } else {
                if (ni == 0 && c == '0') continue;  // leading zeros do not count
                if (ni >= MONEY_INT_DIGITS) return false;
                ints[ni++] = uint8_t(c);
            }
        } else {
            return false;
        }
    }
    return money_from_digits(out, negative, has_code ? code : nullptr, ints, ni,
                             point ? fracs : nullptr, nf);
}

// ---- registration ------------------------------------------------------------------------

void init_money() {
    currencies_ready();
    const ActionRow actions[] = {
        {A_MAKE, money_make_action},
        {A_RANDOM, money_random},
        {A_TO, money_to},
        {A_FORM, money_form},
        {A_MOLD, money_mold},
        {A_EVAL_PATH, money_eval_path},
        {A_COMPARE, money_compare},
        {A_ABSOLUTE, money_absolute},
        {A_ADD, money_add},
        {A_DIVIDE, money_divide},
        {A_MULTIPLY, money_multiply},
        {A_NEGATE, money_negate},
        {A_REMAINDER, money_remainder},
        {A_ROUND, money_round},
        {A_SUBTRACT, money_subtract},
        {A_EVEN_Q, money_even_q},
        {A_ODD_Q, money_odd_q},
        {A_PICK, money_pick},
    };
    datatype_register(T_MONEY, 0, "money!", actions);
    datatype_hooks_set(T_MONEY, {.scan = scan_money});
    quiet_money_operation_set(money_operation_quiet, money_compare);
    quiet_round_to_set(money_round, money_round_to_quiet);
}

} // namespace kel
