/*
 * Implements point2D! and point3D!: building them from numbers, pairs, blocks and strings,
 * printing, comparing, path and pick access, arithmetic, rounding, literal scanning and random.
 * Each function serves both types, takes the component count from the cell's type through
 * point_dimensions and loops over 2 or 3 components. Arithmetic goes through point_math_op, which
 * widens the second operand into per-component doubles, runs float_math_op on each and stores only
 * after all results exist. init_point2d and init_point3d register the action tables, and the
 * point2D! scan hook produces either type.
 */
#include "datatypes/point.hpp"
#include "datatypes/float.hpp"
#include "core/float_text.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/pair.hpp"
#include "core/block.hpp"
#include "core/error.hpp"
#include "core/hashtable.hpp"
#include "core/logic.hpp"
#include "core/mold_text.hpp"
#include "core/registry.hpp"
#include "core/series.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/vocabulary.hpp"
#include "core/word.hpp"
#include "runtime/random.hpp"
#include <cfloat>
#include <cmath>
#include <cstring>

namespace kel {

// Writes all components of a point of the given type (flags cleared).
static void point_make_at(Cell* cell, uint8_t type, const double* c) {
    // The header is set from the type argument first, and the loop bound also comes from it, so a
    // point2D! never reads c[2].
    cell_init(cell, type);
    for (int i = 0; i < point_dimensions(type); ++i) point_coord_set(cell, i, c[i]);
}

// ---- errors ----------------------------------------------------------------

[[noreturn]] static void raise_caller_with_datatype(ScriptError id, uint8_t type) {
    Cell word;
    // The caller's word is fetched so the error names the function that was invoked, with the
    // datatype attached.
    stack_caller_word(&word);
    error_raise_type(id, &word, type);
}

// ---- helpers ---------------------------------------------------------------

double point_number(const Cell* cell) {
    if (cell_type(cell) == T_INTEGER) return double(integer_get(cell));
    // A float! is narrowed to single precision before widening back, so the double equals what a
    // component can hold.
    return double(point_single(cell_double(cell)));
}

// 1 to 3 for x, y, z within the type's dimensions, else 0.
static int32_t point_word_index(const Cell* word, int dimensions) {
    // Both the word and each field name pass through symbol_resolve, so the comparison is between
    // resolved symbols.
    uint32_t symbol = symbol_resolve(word_symbol(word));
    static const RuntimeSymbol fields[3] = {SYM_COORD_X, SYM_COORD_Y, SYM_COORD_Z};
    // The loop stops at the type's dimensions: the word z on a point2D! matches nothing and yields
    // 0.
    for (int i = 0; i < dimensions; ++i)
        if (symbol == symbol_resolve(runtime_symbol(fields[i]))) return i + 1;
    return 0;
}

static int32_t point_field_index(const Cell* word, const Cell* value, uint8_t type) {
    int32_t index = point_word_index(word, point_dimensions(type));
    if (index != 0) return index;
    // A known-field miss on a value of the point type itself is cannot-use; on anything else it is
    // invalid-path with value and word swapped.
    if (cell_type(value) == type) error_raise(ERR_CANNOT_USE, word, value);
    error_raise(ERR_INVALID_PATH, value, word);
}

int32_t point2d_field_index(const Cell* word, const Cell* value) {
    return point_field_index(word, value, T_POINT2D);
}

int32_t point3d_field_index(const Cell* word, const Cell* value) {
    return point_field_index(word, value, T_POINT3D);
}

// ---- kernel ----------------------------------------------------------------

static void point_math_op(Cell* a, const Cell* b, int32_t op) {
    uint8_t type = cell_type(a);
    int dimensions = point_dimensions(type);
    // Ops beyond remainder are refused before the operand is examined, naming the caller and the
    // point type.
    if (op > OP_REMAINDER) raise_caller_with_datatype(ERR_CANNOT_USE, type);
    double other[3];
    switch (cell_type(b)) {
    // A scalar is spread over every component: (1, 2) + 3 gives other = 3, 3, 3 and the result (4,
    // 5).
    case T_INTEGER: other[0] = other[1] = other[2] = integer_get(b); break;
    case T_FLOAT:
    case T_PERCENT: other[0] = other[1] = other[2] = cell_double(b); break;
    case T_PAIR:
        // A pair supplies x and y only, so it combines with point2D! alone.
        if (type != T_POINT2D) error_raise_type(ERR_INVALID_TYPE, T_PAIR);
        other[0] = pair_x(b);
        other[1] = pair_y(b);
        break;
    default:
        // Any other operand must be the same point type; point2D! with point3D! raises
        // invalid-type.
        if (cell_type(b) != type) error_raise_type(ERR_INVALID_TYPE, cell_type(b));
        for (int i = 0; i < dimensions; ++i) other[i] = point_coord(b, i);
    }
    // Results are collected before any store, so an error raised partway through the components
    // leaves `a` unchanged.
    double result[3];
    for (int i = 0; i < dimensions; ++i) result[i] = float_math_op(point_coord(a, i), other[i], op);
    for (int i = 0; i < dimensions; ++i) point_coord_set(a, i, result[i]);
}

void point2d_math_op(Cell* a, const Cell* b, int32_t op) { point_math_op(a, b, op); }
void point3d_math_op(Cell* a, const Cell* b, int32_t op) { point_math_op(a, b, op); }

void point_math_number_first(Cell* number, const Cell* compound, int32_t op) {
    // Copies let the compound value stand first; the number's cell is overwritten only at the end,
    // taking the compound's type.
    Cell a = *compound, b = *number;
    // number - compound becomes (-compound) + number: 10 - (1, 2) gives (-1, -2) + 10 = (9, 8).
    if (op == OP_SUBTRACT) {
        if (cell_type(&a) == T_PAIR) pair_negate(&a);
        else point_negate(&a);
        op = OP_ADD;
    }
    if (cell_type(&a) == T_PAIR) pair_math_op(&a, &b, op);
    else point_math_op(&a, &b, op);
    cell_copy(&a, number);
}

// ---- make, to ----------------------------------------------------------------

const Cell* point_make(Cell* proto, const Cell* spec, uint8_t type) {
    int dimensions = point_dimensions(type);
    double c[3] = {0, 0, 0};
    switch (cell_type(spec)) {
    case T_INTEGER:
    // A single number fills every component; point2D! ignores the third.
    case T_FLOAT: c[0] = c[1] = c[2] = point_number(spec); break;
    case T_PAIR:
        c[0] = pair_x(spec);
        c[1] = pair_y(spec);
        break;
    case T_POINT2D:
    case T_POINT3D:
        // A point already of the wanted type is returned as the spec itself, not written into
        // proto.
        if (cell_type(spec) == type) return spec;
        // point3D! to point2D! is refused; point2D! to point3D! keeps x and y with z left at 0.
        if (type == T_POINT2D) error_raise_type(ERR_BAD_TO_ARG, type, spec);
        c[0] = point_coord(spec, 0);
        c[1] = point_coord(spec, 1);
        break;
    case T_BLOCK: {
        // The block is read from its current index; a negative remaining length counts as zero.
        int32_t remaining = block_ks_length_q(spec);
        uint32_t count = remaining > 0 ? uint32_t(remaining) : 0;
        const Cell* cells = count > 0 ? block_ks_abs_at(spec, uint32_t(series_index(spec))) : nullptr;
        // Fewer cells than dimensions raise malconstruct, extra cells are ignored: [1 2 3] to
        // point2D! gives (1, 2).
        if (count < uint32_t(dimensions)) error_raise(ERR_MALCONSTRUCT, spec);
        for (int i = 0; i < dimensions; ++i) {
            if (cell_type(&cells[i]) != T_INTEGER && cell_type(&cells[i]) != T_FLOAT)
                error_raise(ERR_MALCONSTRUCT, spec);
            c[i] = point_number(&cells[i]);
        }
        break;
    }
    case T_STRING: {
        Cell loaded;
        // The string is loaded as spec text, and its result must already be the requested point
        // type.
        make_from_spec_text(spec, &loaded);
        if (cell_type(&loaded) != type) error_raise_type(ERR_BAD_TO_ARG, type, spec);
        cell_copy(&loaded, proto);
        return proto;
    }
    default: error_raise_type(ERR_BAD_TO_ARG, type, spec);
    }
    point_make_at(proto, type, c);
    return proto;
}

// ---- form, mold, compare -------------------------------------------------------

// The text of a point: "(x, y)" or "(x, y, z)"; molded, each component has
// the fewest digits that load back to the same single.
static int32_t point_text(const Cell* value, Cell* target, int32_t budget, bool mold) {
    // The value may lie in a block buffer that appending moves: work on a copy.
    const Cell point = *value;
    // Counts every appended byte so the budget can be reduced by the total at the end.
    int32_t written = 0;
    auto put = [&](const char* text) {
        uint32_t length = uint32_t(std::strlen(text));
        string_append_ascii(target, text, length);
        written += int32_t(length);
    };
    put("(");
    for (int i = 0; i < point_dimensions(cell_type(&point)); ++i) {
        if (i > 0) put(", ");
        double c = point_coord(&point, i);
        // Form and mold differ only in the digit routine used for each component.
        put(mold ? float_mold_text(c, FLOAT_TEXT_POINT) : float_to_text(c, FLOAT_TEXT_POINT));
    }
    put(")");
    return budget - written;
}

int32_t point_form(const Cell* value, Cell* target, bool, bool, bool, bool, int32_t budget, int32_t) {
    return point_text(value, target, budget, false);
}

int32_t point_mold(const Cell* value, Cell* target, bool, bool, bool, bool, int32_t budget, int32_t) {
    return point_text(value, target, budget, true);
}

static int32_t point_compare(const Cell* a, const Cell* b, int32_t op) {
    int dimensions = point_dimensions(cell_type(a));
    switch (op) {
    // Equal and not-equal share this test: 0 when every component pair is near-equal as singles, 1
    // at the first one that is not.
    case CMP_EQUAL:
    case CMP_NOT_EQUAL:
        for (int i = 0; i < dimensions; ++i)
            if (!float32_near_equal_q(point_coord(a, i), point_coord(b, i))) return 1;
        return 0;
    case CMP_STRICT_EQUAL:
        for (int i = 0; i < dimensions; ++i)
            if (!(point_coord(a, i) == point_coord(b, i))) return 1;
        return 0;
    case CMP_SAME:
        for (int i = 0; i < dimensions; ++i)
            if (std::bit_cast<uint32_t>(point_coord(a, i)) != std::bit_cast<uint32_t>(point_coord(b, i)))
                return 1;
        return 0;
    case CMP_FIND:
        // find's test is the order below, where a NaN orders nowhere and
        // would match every point: a NaN finds a NaN alone.
        for (int i = 0; i < dimensions; ++i) {
            float x = point_coord(a, i), y = point_coord(b, i);
            // The first NaN on either side switches to an exact test of all components in which
            // NaN matches only NaN: (NaN, 1) finds (NaN, 1) but not (NaN, 2).
            if (std::isnan(x) || std::isnan(y)) {
                for (int k = 0; k < dimensions; ++k) {
                    float xk = point_coord(a, k), yk = point_coord(b, k);
                    if (!(std::isnan(xk) ? std::isnan(yk) : xk == yk)) return 1;
                }
                return 0;
            }
        }
        // With no NaN present, find falls through to the ordering walk below.
        break;
    default: break;
    }
    // Equal coordinates go on to the next before any subtraction: two equal
    // infinities differ by a NaN, which orders nowhere and would end the walk
    // as a tie whatever the other coordinates hold.
    double d = 0;
    for (int i = 0; i < dimensions; ++i) {
        float x = point_coord(a, i), y = point_coord(b, i);
        if (x == y) {
            d = 0;
            continue;
        }
        // The difference is taken in double; one that is near zero as a single lets the walk go on
        // to the next coordinate. Example: (1, 5) against (1, 3) skips x as equal, then d = 2 ends
        // the walk and yields 1.
        d = double(x) - double(y);
        if (!float32_near_equal_q(float(d), 0.0f)) break;
    }
    // Maps d to -1, 0 or 1.
    return (d > 0) - (d < 0);
}

int32_t point2d_compare(const Cell* value1, const Cell* value2, int32_t op) {
    if (cell_type(value2) == T_PAIR) {
        // A pair is turned into a point2D! copy so the two types compare component by component.
        Cell point = *value2;
        pair_to_point(&point);
        return point_compare(value1, &point, op);
    }
    // Every other type is incomparable, and point3D! accepts no pair.
    if (cell_type(value2) != T_POINT2D) return COMPARE_INCOMPARABLE;
    return point_compare(value1, value2, op);
}

int32_t point3d_compare(const Cell* value1, const Cell* value2, int32_t op) {
    if (cell_type(value2) != T_POINT3D) return COMPARE_INCOMPARABLE;
    return point_compare(value1, value2, op);
}

// ---- fields ----------------------------------------------------------------

void point_eval_path(Cell* parent, const Cell* element, const Cell* set_value, const Cell* path,
                     bool, Cell* out) {
    int dimensions = point_dimensions(cell_type(parent));
    int32_t index = 0;
    // An integer index or an x/y/z word selects the component; any other element leaves index 0
    // and fails the range check.
    if (cell_type(element) == T_INTEGER) index = integer_get(element);
    else if (cell_type(element) == T_WORD) index = point_field_index(element, parent, cell_type(parent));
    if (index < 1 || index > dimensions) error_raise(ERR_INVALID_PATH, path, element);
    if (set_value == nullptr) {
        float_make_at(out, point_coord(parent, index - 1));
        return;
    }
    uint8_t type = cell_type(set_value);
    if (type != T_INTEGER && type != T_FLOAT) error_raise_type(ERR_INVALID_TYPE, type);
    // An integer is converted to double before storing, and out receives the set value as given
    // rather than the stored component.
    point_coord_set(parent, index - 1, type == T_INTEGER ? double(integer_get(set_value))
                                                         : cell_double(set_value));
    cell_copy(set_value, out);
}

void point_pick(Cell* value, const Cell* index) {
    uint8_t type = cell_type(value);
    int32_t n = 0;
    switch (cell_type(index)) {
    case T_WORD: n = point_field_index(index, value, type); break;
    case T_INTEGER:
    case T_CHAR: n = integer_get(index); break;
    // true picks the first component, false the second.
    case T_LOGIC: n = logic_get(index) ? 1 : 2; break;
    default: break;
    }
    if (n < 1 || n > point_dimensions(type)) error_raise(ERR_OUT_OF_RANGE, index);
    // The point cell itself is replaced by a float! of the picked component.
    float_make_at(value, point_coord(value, n - 1));
}

void point_reverse(Cell* value, const Cell*, const Cell*) {
    // Raw words are swapped: x and z for point3D!, leaving y in place; x and y for point2D!.
    if (cell_type(value) == T_POINT3D) std::swap(value->w1, value->w3);
    else std::swap(value->w1, value->w2);
}

// ---- one-operand actions -------------------------------------------------------

void point_absolute(Cell* value) {
    for (int i = 0; i < point_dimensions(cell_type(value)); ++i)
        point_coord_set(value, i, std::fabs(double(point_coord(value, i))));
}

void point_negate(Cell* value) {
    for (int i = 0; i < point_dimensions(cell_type(value)); ++i)
        point_coord_set(value, i, 0.0 - double(point_coord(value, i)));
}

// ---- two-operand actions -------------------------------------------------------

void point_add(Cell* value1, const Cell* value2) { point_math_op(value1, value2, OP_ADD); }
void point_subtract(Cell* value1, const Cell* value2) { point_math_op(value1, value2, OP_SUBTRACT); }
void point_multiply(Cell* value1, const Cell* value2) { point_math_op(value1, value2, OP_MULTIPLY); }
void point_divide(Cell* value1, const Cell* value2) { point_math_op(value1, value2, OP_DIVIDE); }
void point_remainder(Cell* value1, const Cell* value2) { point_math_op(value1, value2, OP_REMAINDER); }

// The scale for component i as float!: a point or pair scale gives its
// matching component; false when it has none (a point2D! scale for z).
static bool point_scale_component(const Cell* scale, int i, Cell* out) {
    switch (cell_type(scale)) {
    case T_POINT2D:
    case T_POINT3D:
        // A point2D! scale has no z, so the point3D! z component is left unrounded.
        if (i >= point_dimensions(cell_type(scale))) return false;
        float_make_at(out, point_coord(scale, i));
        return true;
    case T_PAIR:
        float_make_at(out, i == 0 ? pair_x(scale) : pair_y(scale));
        return true;
    case T_INTEGER:
        // As a float!, so that the rounded component stays a number of any size.
        float_make_at(out, integer_get(scale));
        return true;
    default:
        cell_copy(scale, out);
        return true;
    }
}

void point_round(Cell* value, const Cell* scale, bool even, bool down, bool half_down, bool floor,
                 bool ceiling, bool half_ceiling) {
    uint8_t type = cell_type(value);
    // A money! scale is refused with not-related, and a pair scale only suits point2D!.
    bool to = refinement_given(scale, value);
    if (to && cell_type(scale) == T_MONEY) raise_caller_with_datatype(ERR_NOT_RELATED, T_MONEY);
    if (to && cell_type(scale) == T_PAIR && type != T_POINT2D) error_raise_type(ERR_INVALID_TYPE, T_PAIR);
    const RoundFlags flags{even, down, half_down, floor, ceiling, half_ceiling};
    int dimensions = point_dimensions(type);
    double result[3];
    for (int i = 0; i < dimensions; ++i) {
        // The component and the scale as presented for it.
        Cell cells[2];
        float_make_at(&cells[0], point_coord(value, i));
        // Preset to the unrounded component so a component without a matching scale keeps its
        // value.
        result[i] = point_coord(value, i);
        if (to && !point_scale_component(scale, i, &cells[1])) continue;
        float_round_cell(&cells[0], to ? &cells[1] : nullptr, flags);
        // Rounding may leave an integer! in the cell; either result is read back as a double.
        result[i] = cell_type(&cells[0]) == T_INTEGER ? double(integer_get(&cells[0]))
                                                      : cell_double(&cells[0]);
    }
    // Components are stored only after all are rounded, so an error leaves the value untouched.
    for (int i = 0; i < dimensions; ++i) point_coord_set(value, i, result[i]);
}

// ---- literal text ----------------------------------------------------------

static bool blank_q(uint8_t c) { return c == ' ' || c == '\t'; }

bool scan_point(const uint8_t* start, const uint8_t* end, Cell* out) {
    const uint8_t* p = start;
    // The text must open with '(' directly, with no leading blank.
    if (p == end || *p++ != '(') return false;
    double c[3];
    int count = 0;
    for (;;) {
        while (p < end && blank_q(*p)) ++p;
        const uint8_t* number = p;
        while (p < end && *p != ',' && *p != ')' && !blank_q(*p)) ++p;
        // An empty coordinate, such as in "(1, , 2)", or a fourth one rejects the text.
        if (p == number || count == 3) return false;
        int32_t unconsumed = 0;
        c[count++] = string_to_float(reinterpret_cast<const char*>(number),
                                     reinterpret_cast<const char*>(p), 0, &unconsumed);
        // The whole token must be consumed by the number parser, so "1x" fails.
        if (unconsumed != 0) return false;
        while (p < end && blank_q(*p)) ++p;
        if (p == end) return false;
        // ')' ends the list; otherwise the loop moves on to the next coordinate.
        if (*p++ == ')') break;
    }
    // Nothing may follow ')' and at least two coordinates are needed.
    if (p != end || count < 2) return false;
    // The coordinate count alone picks the type, which is how the point2D! hook reads point3D!
    // literals.
    if (count == 2) point2d_init(out, c[0], c[1]);
    else point3d_init(out, c[0], c[1], c[2]);
    return true;
}

// ---- random --------------------------------------------------------------------

// Each non-zero component becomes a random float between 0 and it; with seed
// the generator is seeded with the hash of the components' payload bytes.
static void point_random(Cell* value, bool seed, bool secure, bool) {
    int n = point_dimensions(cell_type(value));
    if (seed) {
        // Only the first n words are hashed: 8 bytes for point2D!, 12 for point3D!; the value then
        // becomes unset.
        uint32_t payload[3] = {value->w1, value->w2, value->w3};
        random_mt_seed(murmur3_hash(payload, size_t(n) * 4));
        unset_make_at(value);
        return;
    }
    for (int i = 0; i < n; i++) {
        double c = point_coord(value, i);
        // Zero components are skipped and stay zero.
        if (c != 0.0) point_coord_set(value, i, float_random_draw(c, secure));
    }
}

// ---- registration --------------------------------------------------------------

static void point_register(uint8_t type, const char* name, CompareFn compare) {
    const ActionRow actions[] = {
        {A_MAKE, point_make},
        {A_RANDOM, point_random},
        {A_TO, point_make},
        {A_FORM, point_form},
        {A_MOLD, point_mold},
        {A_EVAL_PATH, point_eval_path},
        {A_COMPARE, compare},
        {A_ABSOLUTE, point_absolute},
        {A_ADD, point_add},
        {A_DIVIDE, point_divide},
        {A_MULTIPLY, point_multiply},
        {A_NEGATE, point_negate},
        {A_REMAINDER, point_remainder},
        {A_ROUND, point_round},
        {A_SUBTRACT, point_subtract},
        {A_PICK, point_pick},
        {A_REVERSE, point_reverse},
    };
    datatype_register(type, 0, name, actions);
}

void init_point2d() {
    point_register(T_POINT2D, "point2D!", &point2d_compare);
    datatype_hooks_set(T_POINT2D, {.scan = scan_point});  // reads point3D! literals too
}
void init_point3d() { point_register(T_POINT3D, "point3D!", &point3d_compare); }

} // namespace kel
