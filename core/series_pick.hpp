// pick of an integer from a block or a string, and poke of one into a plain
// block, read and written in line: the common pick and poke, shared by the
// pick and poke actions of every series (core/series.cpp), path steps
// (core/path_eval.cpp) and the evaluator's quiet pick (core/eval_values.cpp).
#pragma once
#include "core/series.hpp"
#include "core/string.hpp"
#include "core/vector_items.hpp"
#include "runtime/cell.hpp"
#include "runtime/memory.hpp"
#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kel {

// The pick of series_pick_integer_into (below) from a binary! (a byte as an
// integer!) or a vector! (an item as its value). False, touching nothing, for
// any other series.
[[gnu::always_inline]] inline bool series_pick_packed_in_line(const Cell* series, int32_t k, Cell* out) {
    uint8_t type = cell_type(series);
    if (type != T_BINARY && type != T_VECTOR) return false;
    SeriesBuffer* b = series_buffer_of(series);
    // The commonest pick, an item of a vector of 64-bit floats at a positive
    // index within it from a position within it, in few steps: the unit
    // gives the shift without the table of units, and the item type the
    // value. Anything else takes the steps below, which read it the same.
    if (type == T_VECTOR && vector_item_type(series) == T_FLOAT && b->unit() == 8 && k > 0) {
        uint64_t length = (b->tail - b->head) >> 3;
        uint64_t index = uint32_t(series_index(series));
        uint64_t at = index + uint64_t(k - 1);
        if (index <= length && at < length) {
            double d;
            std::memcpy(&d, b->head_ptr() + (at << 3), 8);
            cell_init(out, T_FLOAT);
            cell_set_double(out, d);
            return true;
        }
    }
    uint32_t shift = b->shift();
    int64_t length = (b->tail - b->head) >> shift;
    int64_t at = std::clamp<int64_t>(series_index(series), 0, length) + (k > 0 ? k - 1 : k);
    if (k == 0 || uint64_t(at) >= uint64_t(length)) {
        cell_init(out, T_NONE);
        return true;
    }
    const uint8_t* item = b->head_ptr() + (size_t(at) << shift);
    if (type == T_BINARY) {
        cell_init(out, T_INTEGER);
        out->w2 = *item;
    } else if (shift == 3 && vector_item_type(series) == T_FLOAT) {
        // The commonest vector, of 64-bit floats, read without the table of item types.
        double d;
        std::memcpy(&d, item, 8);
        cell_init(out, T_FLOAT);
        cell_set_double(out, d);
    } else {
        vector_item_value(item, 1u << shift, vector_item_type(series), out);
    }
    return true;
}

// The same out of line, so that the picks of blocks and strings stay lean.
[[gnu::noinline]] bool series_pick_packed_into(const Cell* series, int32_t k, Cell* out);

// series_pick of the integer k from a block or a string, the common pick, in
// line, written into out (which may be the series cell itself): the element
// (none outside the series) is read with one look at the buffer, as the
// general steps read it. The units of both are known (cells of 16 bytes;
// characters of 1, 2 or 4 bytes, whose log2 is unit / 2), so no table of
// units is read. False, touching nothing, for any other series.
[[gnu::always_inline]] inline bool series_pick_integer_into(const Cell* series, int32_t k,
                                                            Cell* out) {
    uint8_t type = cell_type(series);
    bool cells = block_family_q(type);
    if (!cells && !string_family_q(type)) return series_pick_packed_into(series, k, out);
    SeriesBuffer* b = series_buffer_of(series);
    uint32_t unit = cells ? uint32_t(sizeof(Cell)) : b->unit();
    uint32_t shift = cells ? 4 : unit >> 1;
    int64_t length = (b->tail - b->head) >> shift;
    int64_t at = std::clamp<int64_t>(series_index(series), 0, length) + (k > 0 ? k - 1 : k);
    // One unsigned comparison finds both a negative position and one past the tail.
    if (k == 0 || uint64_t(at) >= uint64_t(length)) {
        cell_init(out, T_NONE);
        return true;
    }
    const uint8_t* element = b->head_ptr() + (size_t(at) << shift);
    if (cells) {
        cell_copy(reinterpret_cast<const Cell*>(element), out);
        return true;
    }
    uint32_t c;
    switch (unit) {
    case 1: c = *element; break;
    case 2: { uint16_t u; std::memcpy(&u, element, 2); c = u; break; }
    default: c = string_get_char(element, unit); break;
    }
    cell_init(out, T_CHAR);
    out->w2 = c;
    return true;
}

// The cell that a poke of the integer k replaces in a block that no object
// field owns and that keeps no hash index, the common poke, where nobody is
// told. Null for anything else (an index outside the block included, which
// raises in series_poke).
[[gnu::always_inline]] inline Cell* series_poke_slot(const Cell* series, int32_t k) {
    uint8_t type = cell_type(series);
    if (!block_family_q(type) || type == T_HASH) return nullptr;
    SeriesBuffer* b = series_buffer_of(series);
    if (b->flags & SERIES_OWNED) return nullptr;
    int64_t length = (b->tail - b->head) / sizeof(Cell);
    int64_t at = std::clamp<int64_t>(series_index(series), 0, length) + (k > 0 ? k - 1 : k);
    if (k == 0 || uint64_t(at) >= uint64_t(length)) return nullptr;
    return reinterpret_cast<Cell*>(b->head_ptr()) + at;
}

// That poke in line: the cell is replaced and the series cell becomes the
// value. False, touching nothing, where series_poke_slot finds no cell.
[[gnu::always_inline]] inline bool series_poke_integer(Cell* series, int32_t k, const Cell* value) {
    Cell* slot = series_poke_slot(series, k);
    if (!slot) return false;
    cell_copy(value, slot);
    cell_copy(value, series);
    return true;
}

// The same in the series cell itself.
[[gnu::always_inline]] inline bool series_pick_integer(Cell* series, int32_t k) {
    return series_pick_integer_into(series, k, series);
}

} // namespace kel
