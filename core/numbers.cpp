/*
 * Makes, pushes and boxes cells of integer!, float!, percent!, char!, pair! and point types, and
 * holds the numeric kernels and comparisons. Push functions add a cell at the stack top, make and
 * init functions write a given cell, and box functions write a native's result into the arguments
 * slot and drop the stack above it. Integer arithmetic detects overflow with compiler builtins
 * and, given a result cell, spills into a float!. Double equality is tolerant: an absolute epsilon
 * first, then a distance in units of the last place, found through an ordered mapping of the bit
 * patterns.
 */
#include "core/numbers.hpp"
#include "core/error.hpp"
#include "core/hashtable.hpp"
#include "core/registry.hpp"
#include "core/stack.hpp"
#include <cmath>

namespace kel {

// Units in the last place within which two doubles are equal.
constexpr uint64_t FLOAT_EQUAL_ULPS = 10;

// ---- integer! --------------------------------------------------------------

Cell* integer_make_at(Cell* cell, int32_t value) {
    // cell_type_set keeps the header flags, unlike the cell_init of integer_push.
    cell_type_set(cell, T_INTEGER);
    cell->w2 = uint32_t(value);
    return cell;
}

Cell* integer_push(int32_t value) {
    Cell* cell = stack_push_slot();
    cell_init(cell, T_INTEGER);
    cell->w2 = uint32_t(value);
    return cell;
}

void integer_box(int32_t value) {
    cell_init(data_stack.args, T_INTEGER);
    data_stack.args->w2 = uint32_t(value);
    // The result sits in ARGS[0] with nothing above it, as the native calling convention expects.
    data_stack.top = data_stack.args + 1;
}

// Reads word 2 without checking the type.
int32_t integer_arg_value() { return cell_int(data_stack.args); }

int32_t integer_arg_value_or_zero() {
    return cell_type(data_stack.args) == T_INTEGER ? cell_int(data_stack.args) : 0;
}

bool integer_double_out_of_range(double d) {
    // The comparisons are written so that a NaN fails both and lands in the out-of-range answer.
    // The limits themselves count as in range.
    return !(d <= 2147483647.0 && d >= -2147483648.0);  // false for a NaN too
}

bool integer_float_out_of_range(const Cell* float_cell) {
    return integer_double_out_of_range(cell_double(float_cell));
}

// Writes a double result into a kernel's result cell, making it a float!.
static void result_float(Cell* result, double d) {
    cell_init(result, T_FLOAT);
    cell_set_double(result, d);
}

int32_t integer_math_op(int32_t left, int32_t right, int32_t op, Cell* result) {
    int32_t n = 0;
    bool overflow = false;
    switch (op) {
    // Each builtin stores the wrapped result in n and reports whether the true result overflowed.
    case OP_ADD: overflow = __builtin_add_overflow(left, right, &n); break;
    case OP_SUBTRACT: overflow = __builtin_sub_overflow(left, right, &n); break;
    case OP_MULTIPLY: overflow = __builtin_mul_overflow(left, right, &n); break;
    case OP_DIVIDE:
    case OP_REMAINDER:
        if (right == 0) error_raise(ERR_ZERO_DIVIDE);
        // INT32_MIN / -1 would be 2^31, which int32 cannot hold, and the % below would trap on the
        // same operands. So this raises before either runs.
        if (left == INT32_MIN && right == -1) error_raise(ERR_OVERFLOW);
        // The remainder takes the sign of left, so -7 remainder 2 is -1.
        if (op == OP_REMAINDER) { n = left % right; break; }
        // With a result cell, 7 / 2 makes the cell the float! 3.5 and returns 0 in n, so callers
        // must read the cell. Without a cell, 7 / 2 truncates to 3.
        if (result != nullptr && left % right != 0) {
            result_float(result, double(left) / double(right));
            return n;
        }
        n = left / right;
        break;
    case OP_OR: n = left | right; break;
    case OP_AND: n = left & right; break;
    case OP_XOR: n = left ^ right; break;
    default: error_raise(ERR_INVALID_ARG);
    }
    if (overflow) {
        if (result != nullptr) {
            double a = left, b = right;
            // The operation is redone in doubles, so 65536 * 65536 writes 4294967296.0 while the
            // returned n holds the wrapped 0.
            result_float(result, op == OP_ADD ? a + b : op == OP_SUBTRACT ? a - b : a * b);
        }
        return n;
    }
    if (result != nullptr) result->w2 = uint32_t(n);
    return n;
}

// ---- float! and percent! ---------------------------------------------------

// A cell of a double type (float!, percent!), its header exactly the type,
// from the value or from the bits of its high and low words.
static void double_make_at(Cell* cell, uint8_t type, double value) {
    cell_init(cell, type);
    cell_set_double(cell, value);
}

static void double_bits_make_at(Cell* cell, uint8_t type, uint32_t high, uint32_t low) {
    cell_init(cell, type);
    // The low half of the double goes in word 2 and the high half in word 3.
    cell->w2 = low;
    cell->w3 = high;
}

static Cell* double_push(uint8_t type, double value) {
    Cell* cell = stack_push_slot();
    double_make_at(cell, type, value);
    return cell;
}

static Cell* double_bits_push(uint8_t type, uint32_t high, uint32_t low) {
    Cell* cell = stack_push_slot();
    double_bits_make_at(cell, type, high, low);
    return cell;
}

// Writes the value into the arguments slot and drops the stack above it.
static void double_box(uint8_t type, double value) {
    double_make_at(data_stack.args, type, value);
    data_stack.top = data_stack.args + 1;
}

void float_make_at(Cell* cell, double value) { double_make_at(cell, T_FLOAT, value); }
Cell* float_push(double value) { return double_push(T_FLOAT, value); }
Cell* float_push_bits(uint32_t high, uint32_t low) { return double_bits_push(T_FLOAT, high, low); }
void float_box(double value) { double_box(T_FLOAT, value); }

void percent_init(Cell* cell, double value) { double_make_at(cell, T_PERCENT, value); }
void percent_init_bits(Cell* cell, uint32_t high, uint32_t low) { double_bits_make_at(cell, T_PERCENT, high, low); }
Cell* percent_push(double value) { return double_push(T_PERCENT, value); }
Cell* percent_push_bits(uint32_t high, uint32_t low) { return double_bits_push(T_PERCENT, high, low); }
void percent_box(double value) { double_box(T_PERCENT, value); }

double float_abs_bits(double x) {
    // Clearing the sign bit also turns -0.0 into 0.0 and leaves a NaN a NaN, without any
    // floating-point comparison.
    return std::bit_cast<double>(std::bit_cast<uint64_t>(x) & ~(uint64_t(1) << 63));
}

int32_t float_round_to_integer(double x) {
    if (std::isnan(x)) return 0;
    // The constant is the largest double below 0.5. With 0.5, x = 0.49999999999999994 would sum to
    // 1.0 and floor to 1; with this constant it sums to 1 - 2^-53 and floors to 0. Halves still
    // round up: 2.5 gives 3 and -2.5 gives -2.
    double r = std::floor(x + 0.49999999999999994);
    int32_t n;
    if (integer_from_double(r, &n)) return n;
    // r is never NaN here, so an out-of-range r saturates by its sign.
    return r > 0 ? INT32_MAX : INT32_MIN;
}

bool float_nan_bits_q(double x) {
    uint64_t bits = std::bit_cast<uint64_t>(x);
    // An all-ones exponent with a non-zero fraction is a NaN. An infinity has a zero fraction and
    // answers false.
    return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull &&
           (bits & 0x000FFFFFFFFFFFFFull) != 0;
}

bool float32_nan_q(float x) { return x != x; }

bool float_special_q(double x) { return !std::isfinite(x); }

// Maps a double's bit pattern onto an unsigned order: negatives below
// 0x8000000000000000, positives above it, both zeros on it.
static uint64_t float_ordered_bits(double x) {
    uint64_t bits = std::bit_cast<uint64_t>(x);
    // Negative patterns are negated in unsigned arithmetic, so larger magnitudes map lower. -0.0
    // (0x8000000000000000) and +0.0 both map to 0x8000000000000000.
    return (bits >> 63) ? 0 - bits : bits | (uint64_t(1) << 63);
}

bool float_near_equal_q(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return false;
    if (a == b) return true;
    // The absolute tolerance covers values near zero, whose ordered patterns lie far apart when
    // their signs differ.
    if (std::fabs(a - b) < FLOAT_EPSILON) return true;
    uint64_t x = float_ordered_bits(a), y = float_ordered_bits(b);
    // Neighbouring doubles such as 1.0 and the next one up are 1 apart; up to 10 apart counts as
    // equal.
    return (x > y ? x - y : y - x) <= FLOAT_EQUAL_ULPS;
}

bool float32_near_equal_q(float a, float b) {
    if (a != a || b != b) return false;
    uint32_t x = std::bit_cast<uint32_t>(a), y = std::bit_cast<uint32_t>(b);
    if (x == y) return true;
    uint32_t mx = x & 0x7FFFFFFF, my = y & 0x7FFFFFFF;
    // Magnitudes at the largest finite single or beyond (infinity) are equal only with the same
    // sign and within 0xFFFFF units. The largest finite single and infinity are 1 unit apart, so
    // they compare equal.
    if (mx >= 0x7F7FFFFF || my >= 0x7F7FFFFF) {
        if ((x >> 31) != (y >> 31)) return false;
        return (mx > my ? mx - my : my - mx) <= 0xFFFFF;
    }
    // +0 and -0 have different bits, so the exact check above misses them.
    if (mx == 0 && my == 0) return true;
    // Ordered as integers, a negative float by its negated magnitude: the
    // distance counts the floats between the two, across zero too.
    int64_t ox = (x >> 31) ? -int64_t(mx) : int64_t(mx);
    int64_t oy = (y >> 31) ? -int64_t(my) : int64_t(my);
    return (ox > oy ? ox - oy : oy - ox) <= 10;
}

double float_math_op(double a, double b, int32_t op) {
    switch (op) {
    case OP_ADD: return a + b;
    case OP_SUBTRACT: return a - b;
    case OP_MULTIPLY: return a * b;
    case OP_DIVIDE: return a / b;
    case OP_REMAINDER: {
        double r;
        // Whole operands take the exact integer path before fmod.
        if (float_remainder_whole(a, b, &r)) return r;
        if (std::isnan(b)) return b;
        // A finite a over an infinite b gives a back, and an infinite a gives NaN.
        if (std::isinf(b)) return std::isfinite(a) ? a : std::nan("");
        return std::fmod(a, b);
    }
    default: {
        Cell word;
        stack_caller_word(&word);
        // The error names the word that called the kernel, with type float!.
        error_raise_type(ERR_CANNOT_USE, &word, T_FLOAT);
    }
    }
}

int32_t float_compare_doubles(double a, double b, int32_t op) {
    switch (op) {
    case CMP_EQUAL:
    // Both codes get the same answer: 0 when the values are near-equal, 1 otherwise.
    case CMP_NOT_EQUAL: return float_near_equal_q(a, b) ? 0 : 1;
    case CMP_STRICT_EQUAL: return a == b ? 0 : 1;
    // Comparing the bits makes 0.0 and -0.0 differ, and makes a NaN the same as a NaN with
    // identical bits.
    case CMP_SAME: return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) ? 0 : 1;
    case CMP_FIND:
        // find's equality: exact, and a NaN finds a NaN (and nothing else).
        if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : 1;
        return a == b ? 0 : 1;
    default: break;
    }
    if (std::isnan(a) || std::isnan(b)) {
        switch (op) {
        case CMP_LESSER:
        case CMP_LESSER_OR_EQUAL: return 1;
        case CMP_GREATER:
        case CMP_GREATER_OR_EQUAL: return -1;
        // Sorting needs a total order: a NaN sorts after every number and
        // beside other NaNs, so the numbers around it still come out sorted.
        case CMP_SORT:
        // A NaN against 1.0 gives 1 and 1.0 against a NaN gives -1, while two NaNs give 0.
        case CMP_SORT_CASE: return int32_t(std::isnan(a)) - int32_t(std::isnan(b));
        default: return 0;
        }
    }
    // For 2.0 against 3.0 this gives 0 - 1 = -1, and for equal values 0.
    return (a > b) - (a < b);
}

// ---- char! -----------------------------------------------------------------

void char_make_at(Cell* cell, int32_t codepoint) {
    cell_init(cell, T_CHAR);
    cell->w2 = uint32_t(codepoint);
}

Cell* char_push(int32_t codepoint) {
    Cell* cell = stack_push_slot();
    char_make_at(cell, codepoint);
    return cell;
}

// ---- pair! -----------------------------------------------------------------

Cell* pair_init(Cell* cell, int32_t x, int32_t y) {
    cell_type_set(cell, T_PAIR);
    // Word 1 is not used by pair! and is zeroed.
    cell->w1 = 0;
    cell->w2 = uint32_t(x);
    cell->w3 = uint32_t(y);
    return cell;
}

Cell* pair_make_in(Node block, int32_t x, int32_t y) {
    // The appended cell is valid only until the next allocation, which may move the block.
    Cell* cell = cell_series_append(block);
    // cell_init sets the header to exactly pair!; pair_init then keeps those flags.
    cell_init(cell, T_PAIR);
    return pair_init(cell, x, y);
}

Cell* pair_push(int32_t x, int32_t y) { return pair_init(stack_push_new(T_PAIR), x, y); }

// ---- point2D! and point3D! -------------------------------------------------

Cell* point2d_init(Cell* cell, double x, double y) {
    cell_type_set(cell, T_POINT2D);
    // Each coordinate is rounded to single precision through point_single before it is stored.
    point_coord_set(cell, 0, x);
    point_coord_set(cell, 1, y);
    // A 2D point uses only words 1 and 2; word 3 is zeroed.
    cell->w3 = 0;
    return cell;
}

Cell* point3d_init(Cell* cell, double x, double y, double z) {
    cell_type_set(cell, T_POINT3D);
    point_coord_set(cell, 0, x);
    point_coord_set(cell, 1, y);
    point_coord_set(cell, 2, z);
    return cell;
}

Cell* point2d_make_in(Node block, double x, double y) {
    Cell* cell = cell_series_append(block);
    cell_init(cell, T_POINT2D);
    return point2d_init(cell, x, y);
}

Cell* point3d_make_in(Node block, double x, double y, double z) {
    Cell* cell = cell_series_append(block);
    cell_init(cell, T_POINT3D);
    return point3d_init(cell, x, y, z);
}

Cell* point2d_push(double x, double y) { return point2d_init(stack_push_new(T_POINT2D), x, y); }

Cell* point3d_push(double x, double y, double z) {
    return point3d_init(stack_push_new(T_POINT3D), x, y, z);
}

} // namespace kel
