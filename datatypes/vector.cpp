// vector!: items in a packed buffer, read and written by item type and unit.
// Lengths are computed here from byte offsets and the unit, so 8-byte items
// count right. Vector cells handed to functions that grow the buffer must lie
// on the data stack or in a root.
#include "datatypes/vector.hpp"
#include "core/block.hpp"
#include "core/error.hpp"
#include "core/registry.hpp"
#include "core/series.hpp"
#include "core/sort.hpp"
#include "core/stack.hpp"
#include "core/string.hpp"
#include "core/symbol.hpp"
#include "core/vocabulary.hpp"
#include "core/word.hpp"
#include "datatypes/char.hpp"
#include "datatypes/float.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/percent.hpp"
#include "runtime/collector.hpp"
#include <cmath>

#include <algorithm>
#include <cstring>

namespace kel {

// Largest byte size of a vector buffer.
constexpr uint64_t VECTOR_BYTES_MAX = 0x7FFFFFF0;

// Allocates room for count items of unit bytes and writes a vector! cell at index 0, keeping the
// item type in the series extra; callers here set the tail themselves after filling. The size
// check multiplies in 64 bits so a large count cannot wrap first: 0x10000000 items of 8 bytes is
// 2^31 bytes, above the 0x7FFFFFF0 cap, so it raises no-memory.
Cell* vector_make_at(Cell* cell, uint32_t count, uint8_t item_type, uint32_t unit) {
    if (uint64_t(count) * unit > VECTOR_BYTES_MAX) error_raise(ERR_NO_MEMORY);
    Node node = series_new_units(count, unit);
    series_make_at(cell, T_VECTOR, node, 0);
    series_extra_set(cell, item_type);
    return cell;
}

// ---- growth and appending ---------------------------------------------------------------------

// Room for extra more items at the tail: the space left before the head by
// items taken from it when that is enough, else twice the capacity when that
// suffices, else the needed size.
static void room_for(Cell* vector, uint64_t extra) {
    SeriesBuffer* b = series_buffer_of(vector);
    // Sizes are in bytes: the items wanted times the unit.
    uint64_t more = extra * b->unit();
    // The capacity past the tail already holds them, so nothing moves.
    if (uint64_t(b->tail) + more <= b->size) return;
    // need is the live bytes from head to tail plus the new ones, which is the least size a buffer
    // can have after growing.
    uint64_t need = uint64_t(b->tail - b->head) + more;
    if (need > VECTOR_BYTES_MAX) error_raise(ERR_NO_MEMORY);
    // Reclaiming the space left before the head avoids a new allocation; when it reports success
    // the tail has room.
    if (series_head_reclaim(b, more)) return;
    // Doubling keeps repeated appends cheap: a full 16-byte buffer that needs 4 more bytes grows
    // to 32, not 20.
    uint64_t size = std::max<uint64_t>(uint64_t(b->size) * 2, need);
    // When doubling would pass the cap the buffer gets only what it needs, which was already
    // checked against the cap.
    if (size > VECTOR_BYTES_MAX) size = need;
    series_grow_copy(b, int32_t(size));
}

void vector_clear_from_head(const Cell* vector) {
    // Truncates at the vector's position: the tail becomes the byte offset of that item, so items
    // before the position stay and all after it are dropped.
    SeriesBuffer* b = series_buffer_of(vector);
    b->tail = b->head + vector_index(vector) * b->unit();
}

void vector_append_value(Cell* vector, const Cell* value) {
    // The type check comes first, so a mismatched value raises before the buffer is touched.
    if (cell_type(value) != vector_item_type(vector)) error_raise(ERR_INVALID_ARG, value);
    // The value is copied into a root before room_for, which can allocate, so it stays reachable
    // while the buffer grows.
    CellRoot held(*value);
    room_for(vector, 1);
    // The buffer is looked up only after room_for, so the tail reflects any growth.
    SeriesBuffer* b = series_buffer_of(vector);
    vector_store_item(b->tail_ptr(), &held.cell, b->unit(), vector_item_type(vector));
    b->tail += b->unit();
}

void vector_append_integer(Cell* vector, int32_t value) {
    // Copies the first min(unit, 4) bytes of the value's 32-bit pattern to the tail, with no check
    // of the item type or of the value's range.
    room_for(vector, 1);
    SeriesBuffer* b = series_buffer_of(vector);
    uint32_t bits = uint32_t(value);
    std::memcpy(b->tail_ptr(), &bits, std::min<uint32_t>(b->unit(), 4));
    b->tail += b->unit();
}

// ---- make -------------------------------------------------------------------------------------

[[noreturn]] static void raise_bad_make(const Cell* proto, const Cell* spec) {
    // Raises bad-make-arg naming both the prototype and the spec.
    error_raise(ERR_BAD_MAKE_ARG, proto, spec);
}

// The item type a type word names, or 0.
static uint8_t item_type_of_word(const Cell* word) {
    // The word's symbol and each runtime type symbol go through symbol_resolve before comparing; a
    // word naming none of the four types gives 0, which the caller treats as a bad spec.
    uint32_t s = symbol_resolve(word_symbol(word));
    if (s == symbol_resolve(runtime_symbol(SYM_INTEGER_TYPE))) return T_INTEGER;
    if (s == symbol_resolve(runtime_symbol(SYM_CHAR_TYPE))) return T_CHAR;
    if (s == symbol_resolve(runtime_symbol(SYM_FLOAT_TYPE))) return T_FLOAT;
    if (s == symbol_resolve(runtime_symbol(SYM_PERCENT_TYPE))) return T_PERCENT;
    return 0;
}

// Builds from a block spec into out.
static void make_from_block(const Cell* proto, const Cell* spec, Cell* out) {
    // The spec's position is clamped; a position at or past the end gives an empty vector of
    // 4-byte integers.
    uint32_t at = series_index_clamped(spec);
    uint32_t length = series_buffer_length(spec);
    if (at >= length) {
        vector_make_at(out, 0, T_INTEGER, 4);
        return;
    }
    uint8_t item_type;
    uint32_t unit;
    int64_t count = -1;
    Cell values;
    cell_init(&values, T_NONE);
    const Cell* first = block_ks_abs_at(spec, at);
    // A leading word starts the long form (type word, bit size, then a count and/or a block of
    // values, as in [integer! 16 3 [1 2]]); otherwise the first value's type sets the item type
    // and the whole block from its position gives the values.
    if (cell_type(first) == T_WORD) {
        // The type word must be followed by something: [integer!] alone is a bad make argument.
        if (at + 1 >= length) raise_bad_make(proto, spec);
        item_type = item_type_of_word(first);
        if (!item_type) raise_bad_make(proto, spec);
        at++;
        const Cell* size = block_ks_abs_at(spec, at);
        // Percent items are always 8 bytes; a size after percent! is optional but must be 64, so
        // [percent! 64 [10%]] and [percent! [10%]] work, while [percent! 3] raises because 3 is
        // read as the size.
        if (item_type == T_PERCENT) {
            unit = 8;
            if (cell_type(size) == T_INTEGER) {
                if (cell_int(size) != 64) raise_bad_make(proto, spec);
                at++;
            }
        } else {
            // Other types need an integer bit size: 8, 16 or 32 for integer and char items, 32 or
            // 64 for types vector_float_items_q accepts.
            if (cell_type(size) != T_INTEGER) error_raise(ERR_INVALID_SPEC_FIELD, spec);
            int32_t bits = cell_int(size);
            bool ok = vector_float_items_q(item_type) ? (bits == 32 || bits == 64)
                                               : (bits == 8 || bits == 16 || bits == 32);
            if (!ok) raise_bad_make(proto, spec);
            // Bits become bytes: 16 gives a unit of 2.
            unit = uint32_t(bits / 8);
            at++;
        }
        // After the size there must be a count or a block; [integer! 8] raises invalid-spec-field.
        if (at >= length) error_raise(ERR_INVALID_SPEC_FIELD, spec);
        const Cell* next = block_ks_abs_at(spec, at);
        // A count may be followed by a block of initial values; a value of any other type after
        // the count is not read.
        if (cell_type(next) == T_INTEGER) {
            count = cell_int(next);
            at++;
            if (at < length && cell_type(block_ks_abs_at(spec, at)) == T_BLOCK)
                values = *block_ks_abs_at(spec, at);
        } else if (cell_type(next) == T_BLOCK) {
            values = *next;
        } else {
            error_raise(ERR_INVALID_SPEC_FIELD, spec);
        }
    } else {
        // Short form: only integer, char and float-item types may lead, and the unit is that
        // type's default.
        item_type = cell_type(first);
        if (item_type != T_INTEGER && item_type != T_CHAR && !vector_float_items_q(item_type))
            error_raise_type(ERR_INVALID_TYPE, item_type);
        unit = vector_default_unit(item_type);
        // The spec itself holds the values, so its own position is where they start.
        values = *spec;
    }
    // Rooted so the value block stays reachable while the vector is allocated.
    CellRoot source(values);
    // given counts the values from the block's position; with no block it is 0.
    uint32_t given = cell_type(&values) == T_BLOCK ? uint32_t(std::max(block_ks_length_q(&values), 0)) : 0;
    // The count grows to at least the number of values: [integer! 8 2 [1 2 3]] makes 3 items,
    // while [integer! 8 4 [1 2]] keeps 4 and pads 1 2 0 0.
    if (count < int64_t(given)) count = given;
    // A count below 1 makes room for one item and adds no zero item.
    bool pad = count >= 1;
    // A count of 0 or below, as in [integer! 8 0], still allocates one item but leaves the vector
    // empty.
    if (count < 1) count = 1;
    vector_make_at(out, uint32_t(count), item_type, unit);
    // The values start at the block's clamped position; in the short form this is the spec's own
    // position.
    uint32_t from = given ? series_index_clamped(&source.cell) : 0;
    for (uint32_t i = 0; i < given; i++) {
        Cell value = *block_ks_abs_at(&source.cell, from + i);
        // Each value goes through vector_append_value and its type check, so in the short form [1
        // 2.0] raises invalid-arg at 2.0.
        vector_append_value(out, &value);
    }
    SeriesBuffer* b = series_buffer_of(out);
    // have counts the items appended so far; the rest up to count are written as zero bytes and
    // the tail moved past them.
    uint32_t have = (b->tail - b->head) / unit;
    if (pad && count > have) {
        std::memset(b->tail_ptr(), 0, size_t(count - have) * unit);
        b->tail += uint32_t(count - have) * unit;
    }
}

const Cell* vector_make(Cell* proto, const Cell* spec_cell, uint8_t) {
    // The spec and prototype are rooted and out is a new data stack cell, since vector cells given
    // to growing functions must lie on the stack or in a root; the result is then copied into
    // proto, which is returned.
    CellRoot spec(*spec_cell), prototype(*proto);
    Cell* out = stack_push_new(T_NONE);
    uint8_t type = cell_type(&spec.cell);
    // A number spec gives that many zero 4-byte integer items: make vector! 3 gives 0 0 0, and 2.0
    // is taken as 2 when integer_from_double accepts it, else out-of-range is raised. A count
    // below 1 gives an empty vector.
    if (type == T_INTEGER || type == T_FLOAT) {
        int32_t n;
        if (type == T_INTEGER) n = cell_int(&spec.cell);
        else if (!integer_from_double(cell_double(&spec.cell), &n)) error_raise(ERR_OUT_OF_RANGE, &spec.cell);
        uint32_t count = n < 1 ? 0 : uint32_t(n);
        vector_make_at(out, count, T_INTEGER, 4);
        SeriesBuffer* b = series_buffer_of(out);
        // The items are zero-filled first and only then is the tail set to count × 4 bytes.
        std::memset(b->head_ptr(), 0, size_t(count) * 4);
        b->tail = b->head + count * 4;
    } else if (type == T_BLOCK) {
        make_from_block(&prototype.cell, &spec.cell, out);
    } else {
        // Any other spec type raises not-done.
        error_raise(ERR_NOT_DONE);
    }
    cell_copy(out, proto);
    stack_pop(1);
    return proto;
}

// ---- form, mold -----------------------------------------------------------------------------

static int32_t text_out(Cell* target, const char* text, int32_t budget) {
    // Appends the text and returns the budget less its byte count; the budget may go below zero,
    // and callers only test it under /part.
    uint32_t n = uint32_t(std::strlen(text));
    string_concatenate_bytes(target, text, n);
    return budget - int32_t(n);
}

static const char* item_type_name(uint8_t item_type) {
    // The type name for the long mold; any item type other than char, float or percent prints as
    // integer!.
    switch (item_type) {
    case T_CHAR: return "char!";
    case T_FLOAT: return "float!";
    case T_PERCENT: return "percent!";
    default: return "integer!";
    }
}

// Writes one item's text.
static int32_t item_text(const Cell* vector, uint32_t index, Cell* target, bool mold, int32_t budget) {
    uint32_t unit = vector_unit(vector);
    const uint8_t* at = vector_item_address(vector, index);
    switch (vector_item_type(vector)) {
    case T_CHAR: {
        // A char item is escaped, and mold wraps it as #"..."; the budget drops by one for the
        // character whatever the length of its escape.
        uint32_t c = uint32_t(vector_int_item_of(at, unit, T_CHAR));
        if (mold) budget = text_out(target, "#\"", budget);
        string_append_escaped_char(target, c, false);
        budget -= 1;
        if (mold) budget = text_out(target, "\"", budget);
        return budget;
    }
    // Molded items keep the digits that load back to the same item; formed
    // ones show 16 or 7 significant digits.
    case T_FLOAT: {
        double x = vector_float_item(at, unit);
        // The text mode follows the unit, so 4-byte items are printed in the single-precision mode
        // and 8-byte items in the double one.
        int32_t mode = unit == 8 ? FLOAT_TEXT_DOUBLE : FLOAT_TEXT_SINGLE;
        return text_out(target, mold ? float_mold_text(x, mode) : float_to_text(x, mode), budget);
    }
    case T_PERCENT: {
        double x = vector_float_item(at, unit);
        int32_t mode = unit == 8 ? FLOAT_TEXT_PERCENT : FLOAT_TEXT_SINGLE_PERCENT;
        // Formed percent items are scaled here, so a stored 0.5 forms from 50.0; molded items pass
        // the stored value with a percent mode.
        return text_out(target, mold ? float_mold_text(x, mode) : float_to_text(x * 100.0, mode), budget);
    }
    default:
        // Integer items read the same way for form and mold.
        return text_out(target, integer_form_buffer(vector_int_item(at, unit)), budget);
    }
}

static int32_t vector_mold_items(const Cell* vector_cell, Cell* target, bool part, int32_t budget,
                                 bool mold) {
    CellRoot vector(*vector_cell);
    uint32_t from = vector_index(&vector.cell);
    // Items run from the position to the buffer's end, one space between them; under /part the
    // budget is checked before each item, so the last item written may pass the budget.
    for (uint32_t i = from; i < vector_buffer_length(&vector.cell); i++) {
        if (part && budget <= 0) break;
        if (i > from) budget = text_out(target, " ", budget);
        budget = item_text(&vector.cell, i, target, mold, budget);
    }
    return budget;
}

int32_t vector_form(const Cell* value, Cell* target, bool, bool, bool, bool part, int32_t budget,
                    int32_t) {
    // Form writes only the items, with no brackets or type name.
    return vector_mold_items(value, target, part, budget, false);
}

int32_t vector_mold(const Cell* value, Cell* target, bool only, bool, bool, bool part, int32_t budget,
                    int32_t) {
    CellRoot vector(*value);
    uint8_t item_type = vector_item_type(&vector.cell);
    uint32_t unit = vector_unit(&vector.cell);
    if (!only) budget = text_out(target, "make vector! [", budget);
    // The short mold, make vector! [1 2 3], is used only when there are items and the unit is the
    // type's default, since loading that form infers the type and default unit from the first
    // value. An empty vector or another unit gets the long form, make vector! [integer! 16 [1 2]],
    // and "]]" then closes both blocks.
    bool plain = vector_length(&vector.cell) > 0 && unit == vector_default_unit(item_type);
    if (!plain) {
        budget = text_out(target, item_type_name(item_type), budget);
        budget = text_out(target, " ", budget);
        budget = text_out(target, integer_form_buffer(int32_t(unit * 8)), budget);
        budget = text_out(target, " [", budget);
    }
    budget = vector_mold_items(&vector.cell, target, part, budget, true);
    if (!only) budget = text_out(target, plain ? "]" : "]]", budget);
    return budget;
}

// ---- comparison ------------------------------------------------------------------------------

static bool equality_op_q(int32_t op) {
    // The ops that ask only whether values are equal, find among them, as opposed to asking for an
    // order.
    return op == CMP_EQUAL || op == CMP_NOT_EQUAL || op == CMP_STRICT_EQUAL || op == CMP_FIND;
}

// Three-way comparison of item i of a and item j of b (same item type). A
// NaN item equals nothing, as a NaN float! does, but orders as neither
// before nor after.
static int32_t items_compare(const Cell* a, uint32_t i, const Cell* b, uint32_t j, bool equality) {
    if (vector_float_items_q(vector_item_type(a))) {
        double x = vector_float_item(vector_item_address(a, i), vector_unit(a));
        double y = vector_float_item(vector_item_address(b, j), vector_unit(b));
        // With an equality op a NaN on either side answers 1, "different"; when ordering, every
        // comparison with NaN is false, so the result is 0.
        if (equality && (std::isnan(x) || std::isnan(y))) return 1;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    uint8_t item_type = vector_item_type(a);
    // Integer and char items are both read through vector_int_item_of with the item type.
    int32_t x = vector_int_item_of(vector_item_address(a, i), vector_unit(a), item_type);
    int32_t y = vector_int_item_of(vector_item_address(b, j), vector_unit(b), item_type);
    return x < y ? -1 : x > y ? 1 : 0;
}

int32_t vector_compare(const Cell* value1, const Cell* value2, int32_t op) {
    // A second value that is not a vector is incomparable rather than an error; two vectors of
    // different item types raise not-same-type.
    if (cell_type(value2) != T_VECTOR) return COMPARE_INCOMPARABLE;
    if (vector_item_type(value1) != vector_item_type(value2)) error_raise(ERR_NOT_SAME_TYPE);
    // The same buffer at the same position is equal, and same, without reading any item.
    if (series_node(value1) == series_node(value2) && series_index(value1) == series_index(value2)) {
        if (op == CMP_SAME || equality_op_q(op)) return 0;
    }
    // same? on any other pair answers -1, meaning not the same.
    if (op == CMP_SAME) return -1;
    uint32_t n1 = vector_length(value1), n2 = vector_length(value2);
    // Two empty vectors are equal even when their units differ.
    if (n1 == 0 && n2 == 0) return 0;
    // Equality ops treat different lengths as different without reading items; ordering compares
    // items pairwise up to the shorter length, the first difference decides, and otherwise the
    // shorter sorts first: [1 2] before [1 2 3].
    if (n1 != n2 && equality_op_q(op)) return 1;
    uint32_t i1 = vector_index(value1), i2 = vector_index(value2);
    for (uint32_t k = 0; k < std::min(n1, n2); k++)
        if (int32_t c = items_compare(value1, i1 + k, value2, i2 + k, equality_op_q(op))) return c;
    return n1 < n2 ? -1 : n1 > n2 ? 1 : 0;
}

// ---- arithmetic --------------------------------------------------------------------------------

// The integer kernel, except that add, subtract and multiply wrap to 32 bits
// instead of turning into a float.
static int32_t vector_int_op(int32_t a, int32_t b, int32_t op) {
    switch (op) {
    // Unsigned arithmetic wraps instead of overflowing: 2147483647 + 1 gives -2147483648.
    case OP_ADD: return int32_t(uint32_t(a) + uint32_t(b));
    case OP_SUBTRACT: return int32_t(uint32_t(a) - uint32_t(b));
    // The product is formed in 64 bits and only its low 32 bits kept: 65536 × 65536 = 2^32 gives
    // 0.
    case OP_MULTIPLY: return int32_t(uint32_t(int64_t(a) * int64_t(b)));
    default: return integer_math_op(a, b, op, nullptr);
    }
}

// The result of an integer kernel step as an item of the type and unit: a
// char item of 4 bytes outside the code points raises math error overflow,
// as char! arithmetic does.
static int32_t int_item_result(int32_t value, uint32_t unit, uint8_t item_type) {
    // Only 4-byte char items are checked against vector_char_code_q; narrower units take the value
    // as it is and store_int truncates it.
    if (item_type == T_CHAR && unit == 4 && !vector_char_code_q(value)) error_raise(ERR_OVERFLOW);
    return value;
}

static void store_int(uint8_t* at, uint32_t unit, int32_t value) {
    // Stores the first min(unit, 4) bytes of the 32-bit pattern.
    uint32_t bits = uint32_t(value);
    std::memcpy(at, &bits, std::min<uint32_t>(unit, 4));
}

static void store_float(uint8_t* at, uint32_t unit, double value) {
    // 8-byte units store the double; 4-byte units store it narrowed to float.
    if (unit == 8) {
        std::memcpy(at, &value, 8);
    } else {
        float f = float(value);
        std::memcpy(at, &f, 4);
    }
}

void vector_scalar_op(int32_t op, Cell* vector, const Cell* scalar, bool scalar_first) {
    // Applies op in place between each item from the position to the buffer's end and the scalar,
    // in the order scalar_first gives.
    uint8_t type = cell_type(scalar);
    bool floating = vector_float_items_q(vector_item_type(vector));
    // Only integer, float, percent and char scalars are accepted; anything else raises not-done.
    if (type != T_INTEGER && type != T_FLOAT && type != T_PERCENT && type != T_CHAR)
        error_raise(ERR_NOT_DONE);
    uint32_t unit = vector_unit(vector);
    uint32_t from = vector_index(vector), length = vector_buffer_length(vector);
    // Adding 0 or multiplying by 1 changes nothing in either order; subtracting
    // 0 and dividing by 1 only with the vector first.
    bool keeps_zero = op == OP_ADD || (op == OP_SUBTRACT && !scalar_first);
    bool keeps_one = op == OP_MULTIPLY || (op == OP_DIVIDE && !scalar_first);
    if (floating) {
        // For float items an integer or char scalar is converted to double; float and percent
        // scalars give their double.
        double s = type == T_INTEGER || type == T_CHAR ? double(cell_int(scalar)) : cell_double(scalar);
        // v + 0, v × 1, v − 0 and v / 1 leave every item as it is, so no item is read; 0 − v and 1
        // / v still run.
        if ((keeps_zero && s == 0.0) || (keeps_one && s == 1.0)) return;
        for (uint32_t i = from; i < length; i++) {
            uint8_t* at = vector_item_address(vector, i);
            double item = vector_float_item(at, unit);
            store_float(at, unit, scalar_first ? float_math_op(s, item, op) : float_math_op(item, s, op));
        }
        return;
    }
    int32_t s;
    if (type == T_INTEGER || type == T_CHAR) s = cell_int(scalar);
    else if (!integer_from_double(cell_double(scalar), &s)) error_raise(ERR_OUT_OF_RANGE, scalar);
    if ((keeps_zero && s == 0) || (keeps_one && s == 1)) return;
    // Division and remainder can fail on any item (a zero divisor, the
    // smallest integer by -1), and so can any result in 4-byte char items:
    // every item is tried first, so a failure leaves the vector as it was.
    uint8_t item_type = vector_item_type(vector);
    // With can_fail, pass 0 only computes and checks every result and pass 1 stores them: 8 / [4 0
    // 2] fails on 0 in pass 0, before 4 is replaced by 2.
    bool can_fail = op == OP_DIVIDE || op == OP_REMAINDER || (item_type == T_CHAR && unit == 4);
    for (int pass = can_fail ? 0 : 1; pass < 2; pass++) {
        for (uint32_t i = from; i < length; i++) {
            uint8_t* at = vector_item_address(vector, i);
            int32_t item = vector_int_item_of(at, unit, item_type);
            int32_t result = scalar_first ? vector_int_op(s, item, op) : vector_int_op(item, s, op);
            // Pass 1 stores each checked result; pass 0 calls int_item_result only for its check.
            if (pass == 1) store_int(at, unit, int_item_result(result, unit, item_type));
            else int_item_result(result, unit, item_type);
        }
    }
}

void vector_number_first_op(Cell* number, const Cell* vector, int32_t op) {
    // For number-first forms such as 10 − v: the scalar is saved, the vector cell copied over the
    // number's cell, and the op run with the scalar first, so the result lands in the number's
    // cell.
    Cell scalar = *number;
    cell_copy(vector, number);
    vector_scalar_op(op, number, &scalar, true);
}

void vector_math(Cell* a, const Cell* b_cell, int32_t op) {
    // A vector with a scalar is changed in place; two vectors give a new vector written into a.
    if (cell_type(b_cell) != T_VECTOR) {
        vector_scalar_op(op, a, b_cell, false);
        return;
    }
    // Units may differ: the result takes the larger unit and the shorter length, so 8-bit [1 2 3]
    // + 16-bit [10 20] gives 16-bit [11 22].
    if (vector_item_type(a) != vector_item_type(b_cell)) error_raise(ERR_NOT_SAME_TYPE);
    CellRoot left(*a), right(*b_cell);
    uint8_t item_type = vector_item_type(a);
    uint32_t unit = std::max(vector_unit(a), vector_unit(b_cell));
    uint32_t count = std::min(vector_length(a), vector_length(b_cell));
    Cell* out = stack_push_new(T_NONE);
    vector_make_at(out, count, item_type, unit);
    uint32_t i1 = vector_index(&left.cell), i2 = vector_index(&right.cell);
    // Each operand is read with its own unit, while results are stored with the result's unit.
    uint32_t u1 = vector_unit(&left.cell), u2 = vector_unit(&right.cell);
    for (uint32_t k = 0; k < count; k++) {
        uint8_t* p1 = vector_item_address(&left.cell, i1 + k);
        uint8_t* p2 = vector_item_address(&right.cell, i2 + k);
        // The destination address is taken from the result's head on each step.
        uint8_t* dst = series_buffer_of(out)->head_ptr() + size_t(k) * unit;
        if (vector_float_items_q(item_type)) store_float(dst, unit, float_math_op(vector_float_item(p1, u1), vector_float_item(p2, u2), op));
        else store_int(dst, unit, int_item_result(vector_int_op(vector_int_item_of(p1, u1, item_type),
                                                                vector_int_item_of(p2, u2, item_type), op),
                                                  unit, item_type));
    }
    // The tail is set for count items only after all are written; the result then replaces a and
    // the stack cell is dropped.
    series_buffer_of(out)->tail = series_buffer_of(out)->head + count * unit;
    cell_copy(out, a);
    stack_pop(1);
}

// Each of these actions routes to vector_math with its op code; and, or and xor reach
// integer_math_op for integer items and float_math_op for float items.
void vector_add(Cell* value1, const Cell* value2) { vector_math(value1, value2, OP_ADD); }
void vector_subtract(Cell* value1, const Cell* value2) { vector_math(value1, value2, OP_SUBTRACT); }
void vector_multiply(Cell* value1, const Cell* value2) { vector_math(value1, value2, OP_MULTIPLY); }
void vector_divide(Cell* value1, const Cell* value2) { vector_math(value1, value2, OP_DIVIDE); }
void vector_remainder(Cell* value1, const Cell* value2) { vector_math(value1, value2, OP_REMAINDER); }
void vector_and(Cell* value1, const Cell* value2) { vector_math(value1, value2, OP_AND); }
void vector_or(Cell* value1, const Cell* value2) { vector_math(value1, value2, OP_OR); }
void vector_xor(Cell* value1, const Cell* value2) { vector_math(value1, value2, OP_XOR); }

// ---- append, insert, change -------------------------------------------------------------------

// The values a modifying action adds: the cells of a block-like value from
// its position (at most part when part >= 0), or the value itself; pushed on
// the data stack as a block. Every value is checked against the item type
// before anything moves, so a refused value leaves the vector as it was.
static Cell* added_values(const Cell* value, int32_t part, uint32_t unit, uint8_t item_type) {
    // The list is pushed on the data stack; callers pop it with stack_pop(1) once the items are
    // written.
    Cell* list = block_push_only(4);
    uint8_t type = cell_type(value);
    // Any-block values give their cells from the position, at most part of them when part is 0 or
    // more.
    if (type == T_BLOCK || type == T_PAREN || type == T_HASH || type == T_PATH ||
        type == T_LIT_PATH || type == T_SET_PATH || type == T_GET_PATH) {
        CellRoot source(*value);
        uint32_t from = series_index_clamped(&source.cell);
        uint32_t count = series_buffer_length(&source.cell) - from;
        if (part >= 0) count = std::min(count, uint32_t(part));
        for (uint32_t i = 0; i < count; i++) {
            Cell item = *block_ks_abs_at(&source.cell, from + i);
            block_ks_append(list, &item);
        }
    } else if (type == T_VECTOR) {
        // A vector gives its items as cells through vector_item_at, limited the same way.
        CellRoot source(*value);
        uint32_t from = vector_index(&source.cell);
        uint32_t count = vector_buffer_length(&source.cell) - from;
        if (part >= 0) count = std::min(count, uint32_t(part));
        for (uint32_t i = 0; i < count; i++) {
            Cell item;
            vector_item_at(&source.cell, from + i, &item);
            block_ks_append(list, &item);
        }
    } else {
        // Any other value is added as one item.
        block_ks_append(list, value);
    }
    SeriesBuffer* b = series_buffer_of(list);
    const Cell* cells = block_cells(b);
    // Every value is checked before the caller moves anything.
    for (uint32_t i = 0; i < b->length(); i++) vector_check_item(&cells[i], unit, item_type);
    return list;
}

// Writes the values of list dup times from item index at (room already made).
static void items_write(const Cell* vector, uint32_t at, const Cell* list, int32_t dup) {
    // Copy d of item k goes to at + d × n + k: list [1 2] with dup 3 at 5 fills items 5 to 10 with
    // 1 2 1 2 1 2.
    uint32_t unit = vector_unit(vector);
    uint8_t item_type = vector_item_type(vector);
    uint32_t n = series_buffer_length(list);
    for (int32_t d = 0; d < dup; d++)
        for (uint32_t i = 0; i < n; i++)
            vector_store_item(vector_item_address(vector, at + uint32_t(d) * n + i), block_ks_abs_at(list, i),
                              unit, item_type);
}

void vector_insert(Cell* series, const Cell* value, int32_t part, bool, int32_t dup, bool append) {
    // A dup below 1 adds nothing and returns before the value is checked.
    if (dup < 1) return;
    CellRoot held(*value);
    uint32_t index = vector_index(series);
    uint32_t length = vector_buffer_length(series);
    // Append writes at the buffer's end, insert at the position.
    uint32_t at = append ? length : index;
    Cell* list = added_values(&held.cell, part, vector_unit(series), vector_item_type(series));
    // The number of items added is the values times dup.
    uint64_t total = uint64_t(series_buffer_length(list)) * uint32_t(dup);
    // With nothing to add, the list is popped and no notification is sent.
    if (total == 0) {
        stack_pop(1);
        return;
    }
    // The owned flag from the notice before the change is passed to the notice after it.
    bool owned = series_notify(series, W_INSERT, int32_t(at), int32_t(total));
    room_for(series, total);
    SeriesBuffer* b = series_buffer_of(series);
    uint32_t unit = b->unit();
    uint8_t* from = b->head_ptr() + size_t(at) * unit;
    // Items from at to the end move right by total items to open the gap that items_write fills.
    std::memmove(from + total * unit, from, size_t(length - at) * unit);
    b->tail += uint32_t(total * unit);
    items_write(series, at, list, dup);
    stack_pop(1);
    series_notify_after(owned, series, W_INSERTED, int32_t(at), int32_t(total));
    // Insert leaves the position just past the new items; append keeps the position.
    if (!append) series_index_set(series, int32_t(at + uint32_t(total)));
}

void vector_change(Cell* series, const Cell* value, int32_t part, bool, int32_t dup) {
    // A count below one writes nothing, as for the other series.
    if (dup < 0) dup = 0;
    CellRoot held(*value);
    uint32_t at = vector_index(series);
    uint32_t length = vector_buffer_length(series);
    // part is not given to added_values: every value is written, and part sets only how many
    // existing items are replaced.
    Cell* list = added_values(&held.cell, -1, vector_unit(series), vector_item_type(series));
    uint64_t total = uint64_t(series_buffer_length(list)) * uint32_t(dup);
    uint64_t left = length - at;
    // Without part as many items are replaced as written, capped at those left. In 5 items at 2,
    // writing [7 8 9] replaces 3 and the length stays 5; with /part 1 it replaces 1, the last 2
    // items move right by 2, and the length becomes 5 − 1 + 3 = 7.
    uint64_t replaced = part >= 0 ? std::min<uint64_t>(uint32_t(part), left) : std::min(total, left);
    if (total > VECTOR_BYTES_MAX) error_raise(ERR_NO_MEMORY);
    bool owned = series_notify(series, W_CHANGE, int32_t(at), int32_t(replaced));
    // The buffer grows only when more items are written than replaced.
    if (total > replaced) room_for(series, total - replaced);
    SeriesBuffer* b = series_buffer_of(series);
    uint32_t unit = b->unit();
    uint8_t* rest = b->head_ptr() + size_t(at + replaced) * unit;
    // The items after the replaced span move to just past the written ones, left or right; memmove
    // handles the overlap.
    std::memmove(b->head_ptr() + size_t(at + total) * unit, rest, size_t(length - at - replaced) * unit);
    b->tail = b->head + uint32_t((length - replaced + total) * unit);
    items_write(series, at, list, dup);
    stack_pop(1);
    series_notify_after(owned, series, W_CHANGED, int32_t(at), int32_t(total));
    // The position ends past the written items, clamped to the new length.
    series_index_set(series, int32_t(std::min<uint32_t>(at + uint32_t(total), vector_buffer_length(series))));
}

// ---- sort ------------------------------------------------------------------------------------------

// Record comparator: context1 packs the unit and the item type, context2 the
// SORT_* flags with the compared field's item offset, or with SORT_ALL the
// record size, every item of which is compared in turn. Items compare as
// integers (char items unsigned) or as doubles, a NaN after every number.
static int vector_sort_compare(const void* a, const void* b, uintptr_t kind, uintptr_t flags) {
    // The unit is the low byte of kind and the item type the byte above it, as vector_sort packs
    // them.
    uint32_t unit = uint32_t(kind & 0xFF);
    uint8_t item_type = uint8_t(kind >> 8);
    bool floating = vector_float_items_q(item_type);
    uint32_t field = uint32_t(flags >> SORT_FIELD_SHIFT), count = 1;
    // With SORT_ALL the shifted field holds the record size, and items 0 up to it are compared
    // until one differs.
    if (flags & SORT_ALL) {
        count = field;
        field = 0;
    }
    int result = 0;
    for (uint32_t i = 0; i < count && result == 0; i++) {
        const uint8_t* x = static_cast<const uint8_t*>(a) + size_t(field + i) * unit;
        const uint8_t* y = static_cast<const uint8_t*>(b) + size_t(field + i) * unit;
        if (floating) {
            // NaN items sort after every number, as in blocks.
            double p = vector_float_item(x, unit), q = vector_float_item(y, unit);
            // isnan(p) − isnan(q): NaN against 1.0 gives 1, 1.0 against NaN −1, and two NaNs 0.
            if (std::isnan(p) || std::isnan(q)) result = int(std::isnan(p)) - int(std::isnan(q));
            else result = p < q ? -1 : p > q ? 1 : 0;
        } else {
            int32_t p = vector_int_item_of(x, unit, item_type), q = vector_int_item_of(y, unit, item_type);
            result = p < q ? -1 : p > q ? 1 : 0;
        }
    }
    // Reverse negates the whole result, so NaN items then come first.
    return (flags & SORT_REVERSE) ? -result : result;
}

void vector_sort(Cell* series, bool, const Cell* skip, const Cell* compare, const Cell* part,
                 bool all, bool reverse, bool stable) {
    uint32_t index = vector_index(series);
    // count starts as the items from the position to the end and is handed to series_sort_span
    // with part.
    int64_t count = vector_buffer_length(series) - index;
    series_sort_span(series, index, count, part);
    if (count <= 0) return;
    // The record size comes from /skip; a skip below one is invalid.
    int64_t size = series_skip_size(skip, {.records = count, .below_one_invalid = true});
    // /all needs /skip.
    if (!skip && all) error_raise(ERR_BAD_REFINES);
    uintptr_t flags = reverse ? SORT_REVERSE : 0;
    if (all) flags |= SORT_ALL | (uintptr_t(size) << SORT_FIELD_SHIFT);
    // A function comparator goes to string_sort_by_function, between the same sort notices.
    if (compare && cell_type(compare) == T_FUNCTION) {
        bool owned = series_notify(series, W_SORT, int32_t(index), 0);
        string_sort_by_function(series, index, uint32_t(count), uint32_t(size), compare, all,
                                reverse);
        series_notify_after(owned, series, W_SORTED, int32_t(index), 0);
        return;
    }
    if (compare) {
        // An integer /compare picks a 1-based item within each record and needs /skip without
        // /all: /skip 3 /compare 2 compares item offset 1 of each 3-item record.
        if (cell_type(compare) != T_INTEGER)
            error_raise(ERR_INVALID_REFINE_ARG, runtime_refinement(REF_COMPARE), compare);
        if (!skip || all) error_raise(ERR_BAD_REFINES);
        int32_t offset = cell_int(compare);
        if (offset < 1 || offset > size) error_raise(ERR_OUT_OF_RANGE, compare);
        flags |= uintptr_t(offset - 1) << SORT_FIELD_SHIFT;
    }
    bool owned = series_notify(series, W_SORT, int32_t(index), 0);
    uint32_t unit = vector_unit(series);
    // kind packs the unit in the low byte and the item type above it for the comparator.
    uintptr_t kind = unit | (uintptr_t(vector_item_type(series)) << 8);
    uint8_t* base = vector_item_address(series, index);
    // Records are count / size, by integer division; each record is size items wide in bytes.
    uint32_t records = uint32_t(count / size);
    uint32_t width = uint32_t(size) * unit;
    // A stable sort keeps records that compare equal in their order.
    if (stable) sort_stable(base, records, width, kind, flags, vector_sort_compare);
    else sort_unstable(base, records, width, kind, flags, vector_sort_compare);
    series_notify_after(owned, series, W_SORTED, int32_t(index), 0);
}

// ---- registration ------------------------------------------------------------------------------------

void init_vector() {
    // Maps each action to its handler; append and insert share vector_insert, whose append flag
    // tells them apart, and rows marked ACTION_INHERIT leave those actions to the parent type
    // given at registration.
    const ActionRow actions[] = {
        {A_MAKE, vector_make},
        {A_FORM, vector_form},
        {A_MOLD, vector_mold},
        {A_COMPARE, vector_compare},
        {A_ADD, vector_add},
        {A_SUBTRACT, vector_subtract},
        {A_MULTIPLY, vector_multiply},
        {A_DIVIDE, vector_divide},
        {A_REMAINDER, vector_remainder},
        {A_AND_T, vector_and},
        {A_OR_T, vector_or},
        {A_XOR_T, vector_xor},
        {A_APPEND, vector_insert},
        {A_INSERT, vector_insert},
        {A_CHANGE, vector_change},
        // Items compare as numbers, never as character codes.
        {A_SORT, vector_sort},
        {A_RANDOM, ACTION_INHERIT}, {A_REFLECT, ACTION_INHERIT}, {A_EVAL_PATH, ACTION_INHERIT},
        {A_AT, ACTION_INHERIT}, {A_BACK, ACTION_INHERIT}, {A_CLEAR, A_INDEX_Q, ACTION_INHERIT},
        {A_LENGTH_Q, A_POKE, ACTION_INHERIT}, {A_REMOVE, A_SELECT, ACTION_INHERIT},
        {A_SKIP, ACTION_INHERIT}, {A_TAIL, A_TAKE, ACTION_INHERIT}, {A_MODIFY, ACTION_INHERIT},
    };
    // Registers vector! with string! as its parent.
    datatype_register(T_VECTOR, T_STRING, "vector!", actions);
}

} // namespace kel
