// block!: the actions that search a block and change it, and the block case
// of the set operations. A hash! keeps its index in step with every change,
// and every change is reported to the block's owner before and after it.
#include "core/block.hpp"
#include "core/casefold.hpp"
#include "core/cycle.hpp"
#include "core/error.hpp"
#include "core/hashtable.hpp"
#include "core/logic.hpp"
#include "core/numbers.hpp"
#include "core/ownership.hpp"
#include "core/registry.hpp"
#include "core/series.hpp"
#include "core/sort.hpp"
#include "core/stack.hpp"
#include "core/string.hpp"
#include "core/symbol.hpp"
#include "core/text_bytes.hpp"
#include "core/typeset.hpp"
#include "core/vocabulary.hpp"
#include "core/word.hpp"
#include "runtime/collector.hpp"
#include "runtime/heap.hpp"
#include "runtime/native_guard.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <type_traits>
#include <vector>

namespace kel {

static uint32_t length_of(const Cell* block) { return series_buffer_of(block)->length(); }
// A refinement that was not given has a null argument.
static bool given(const Cell* arg) { return arg != nullptr; }


// Scratch memory released on every way out: a few cells (one appended value,
// the common case) live in the holder itself, larger runs in a heap block.
struct HeapHold {
    alignas(16) unsigned char local[4 * sizeof(Cell)];
    void* memory;
    explicit HeapHold(size_t bytes) : memory(bytes <= sizeof local ? local : heap_alloc(bytes)) {}
    ~HeapHold() {
        if (memory != local) heap_free(memory);
    }
    HeapHold(const HeapHold&) = delete;
    HeapHold& operator=(const HeapHold&) = delete;
};

// ---- find, select --------------------------------------------------------------------------

enum FindMode { FIND_VALUE, FIND_TYPE, FIND_TYPESET, FIND_SEQUENCE };

// Values of these types are equal when their contents are, though a hash
// files them by their node.
static bool content_compared_q(uint8_t t) {
    return t == T_OBJECT || t == T_MAP || t == T_ERROR || t == T_PORT || t == T_IMAGE;
}

// Where a search found its value: the index, and the cells it spans.
struct FindHit {
    int64_t index;  // -1 when none
    uint32_t span;
};

static bool cell_hit(const Cell* value, FindMode mode, const Cell* cell, int32_t op) {
    switch (mode) {
    case FIND_TYPE: return cell_type(cell) == uint8_t(datatype_id(value));
    case FIND_TYPESET: return typeset_has(value, cell_type(cell));
    default: return block_value_matches(value, cell, op);
    }
}

// Whether the value matches at absolute index i of a block of the given end.
static bool hit_at(const Cell* block, uint32_t i, uint32_t end, const Cell* value, FindMode mode,
                   uint32_t span, int32_t op) {
    if (mode != FIND_SEQUENCE) return cell_hit(value, mode, block_ks_abs_at(block, i), op);
    if (uint64_t(i) + span > end) return false;
    const Cell* seq = block_ks_abs_at(value, uint32_t(series_index(value)));
    for (uint32_t k = 0; k < span; k++)
        if (!block_value_matches(seq + k, block_ks_abs_at(block, i + k), op)) return false;
    return true;
}

// The cells a search tries, in its order: from first by step down to stop
// (back) or up to before stop.
struct FindRange {
    int64_t first;
    int64_t stop;
    int64_t step;
    bool back;
};

// The index of the first cell of the range that hit (called with an index)
// tells a hit, or -1. One loop for every kind of test, instantiated for each
// so that none decides its kind at every cell.
template <typename Hit>
[[gnu::always_inline]] static inline int64_t find_scan(const FindRange& r, Hit hit) {
    if (r.back) {
        for (int64_t i = r.first; i >= r.stop; i -= r.step)
            if (hit(i)) return i;
    } else {
        for (int64_t i = r.first; i < r.stop; i += r.step)
            if (hit(i)) return i;
    }
    return -1;
}

// Whether the text of a string! equals the text of the string! sought, case
// folded with fold: what block_value_matches answers for them under find's
// or strict equality. The fold maps one character to one, so texts of other
// counts differ before any character is read.
[[gnu::noinline]] static bool string_holds(const Cell* string, const Cell* sought, bool fold) {
    TextSpan text = string_span(string), needle = string_span(sought);
    return text.count == needle.count && text_equal_q(needle, text, !fold);
}

// string_holds of a string! cell and the sought string's text (needle,
// whose bytes are given), in line for the common cell: a text at its head in
// the needle's unit, whose count is told by its bytes; one-byte texts then
// compare a word at a time, folding only where the bytes differ in more than
// the case bit.
[[gnu::always_inline]] static inline bool string_cell_holds(const Cell* cell, const Cell* sought,
                                                            const TextSpan& needle, uint32_t bytes, bool fold) {
    SeriesBuffer* b = series_buffer(cell->w2);
    if (cell->w1 != 0 || b->unit() != needle.unit) [[unlikely]]
        return string_holds(cell, sought, fold);
    if (b->tail - b->head != bytes) return false;
    const uint8_t* start = b->head_ptr();
    if (needle.unit != 1) return text_equal_q(needle, TextSpan{start, needle.unit, needle.count}, !fold);
    if (!fold) return bytes_same(needle.start, start, bytes);
    return bytes_may_fold_same(needle.start, start, bytes) && bytes_same_folded(needle.start, start, bytes);
}

// The first bytes (1 to 8) of a text as the low bytes of a word, the others
// zero, read without passing its last byte.
static uint64_t text_word(const uint8_t* start, uint32_t bytes) {
    if (bytes >= 4) {
        uint32_t low, high;
        std::memcpy(&low, start, sizeof low);
        std::memcpy(&high, start + bytes - 4, sizeof high);
        return low | uint64_t(high) << (8 * (bytes - 4));
    }
    uint64_t word = 0;
    for (uint32_t k = 0; k < bytes; k++) word |= uint64_t(start[k]) << (8 * k);
    return word;
}

// How many cells ahead short_text_scan asks for a string's buffer, and
// from how many cells to try on it does.
constexpr int64_t SCAN_AHEAD = 16;
constexpr int64_t SCAN_AHEAD_FROM = 4096;

// The first cell from i on by step, before stop, that may hold a one-byte
// string of the needle's text at its head (its byte count, and its first
// and last words alike: one word when one_word, the needle being a word
// long at most and the bytes past it kept out of the compare), or that
// this loop leaves to the caller: a string at a later position or in a
// wider unit, and a cell of another type unless others_differ (no other
// type matches). stop when there is none. Other strings are passed over
// without a call, so that the loop keeps to registers; the caller tells
// the cell it stops at.
template <bool others_differ, bool one_word>
[[gnu::noinline]] static int64_t short_text_scan(const Cell* cells, int64_t i, int64_t stop,
                                                 int64_t step, ShortNeedle<uint64_t> words,
                                                 uint32_t bytes) {
    using Word = uint64_t;
    // A buffer's head and tail offsets are read as one word, and its first
    // data word follows them.
    static_assert(offsetof(SeriesBuffer, tail) == offsetof(SeriesBuffer, head) + 4);
    static_assert(sizeof(SeriesBuffer) == offsetof(SeriesBuffer, tail) + 4);
    if (i >= stop) return stop;
    const uint64_t span_sought = uint64_t(bytes) << 32;
    const Word keep = words.keep, first = words.first, last = words.last;
    const size_t last_at = words.n - sizeof(Word);
    // Whether the scan stops at the cell. Each way out is a branch of its
    // own (no bool is made of two tests), which keeps a cell passed over to
    // a dozen instructions.
    auto stops = [&] [[gnu::always_inline]] (const Cell* cell) -> bool {
        // A string at its head: type and index in one compare.
        uint64_t type_index;
        std::memcpy(&type_index, cell, sizeof type_index);
        if ((type_index & (~uint64_t(0) << 32 | CELL_TYPE_MASK)) != T_STRING) [[unlikely]] {
            if (others_differ && cell_type(cell) != T_STRING) return false;
            return true;
        }
        SeriesBuffer* b = series_buffer(cell->w2);
        // A text of the needle's byte count from the buffer's start, as
        // strings are made: its bytes are compared whatever their unit, as a
        // wider text of as many bytes holds fewer characters than the needle
        // and so never equals it (a match that is one is told by the caller).
        // A buffer holding a text of one byte or more has a whole word of
        // data, its size being a multiple of a word.
        uint64_t span;
        std::memcpy(&span, &b->head, sizeof span);
        if (span == span_sought) [[likely]] {
            const uint8_t* data = b->data();
            Word x0;
            std::memcpy(&x0, data, sizeof x0);
            Word differ = (x0 & keep) ^ first;
            if constexpr (!one_word) {
                Word x1;
                std::memcpy(&x1, data + last_at, sizeof x1);
                differ |= (x1 & keep) ^ last;
            }
            if (differ != 0) [[likely]] return false;
            return true;
        }
        // Another count: a one-byte text from its start differs; any other
        // is left to the caller. The head is read again, so that the span
        // above is compared where it lies.
        if (b->head != 0 || (b->flags & SERIES_UNIT_MASK) != 1) [[unlikely]] return true;
        return false;
    };
    const Cell* cell = cells + i;
    int64_t left = (stop - i + step - 1) / step;
    // A long run's buffers lie apart from the block and from each other,
    // beyond the caches, so that the loop waits on their first lines more
    // than it computes: the buffer of the string SCAN_AHEAD cells on is
    // asked for now, up to the last such cell. Buffers of a shorter run are
    // mostly at hand, and asking costs more than it saves.
    if (left > SCAN_AHEAD_FROM) {
        for (; left > SCAN_AHEAD; left--, cell += step) {
            const Cell* later = cell + SCAN_AHEAD * step;
            if (cell_type(later) == T_STRING) __builtin_prefetch(series_buffer(later->w2));
            if (stops(cell)) [[unlikely]] return cell - cells;
        }
    }
    // Two cells a round, under one count.
    for (; left >= 2; left -= 2, cell += 2 * step) {
        if (stops(cell)) [[unlikely]] return cell - cells;
        if (stops(cell + step)) [[unlikely]] return cell + step - cells;
    }
    if (left > 0 && stops(cell)) return cell - cells;
    return stop;
}

// The hit of find or select; match (find alone) tries the current position only.
static FindHit find_hit(const Cell* series, const Cell* value, const FindOptions& o, bool match) {
    FindHit none{-1, 0};
    uint32_t length = length_of(series);
    if (length == 0) return none;
    int64_t index = std::max(series_index(series), 0);
    if (index >= length && !o.reverse) return none;
    index = std::min<int64_t>(index, length);

    int64_t step = series_skip_size(o.skip);
    int64_t end = length;  // one past the last cell searched
    bool with_part = given(o.part);
    if (with_part) {
        if (cell_type(o.part) == T_INTEGER) {
            if (cell_int(o.part) < 1) return none;
            end = std::min<int64_t>(index + cell_int(o.part), length);
        } else {
            if (cell_type(o.part) != cell_type(series) || series_node(o.part) != series_node(series))
                error_raise(ERR_INVALID_REFINE_ARG, runtime_refinement(REF_PART), o.part);
            end = std::clamp<int64_t>(series_index(o.part), 0, length);
        }
    }

    uint8_t vt = cell_type(value);
    FindMode mode = FIND_VALUE;
    uint32_t span = 1;
    if (!o.only && vt == T_DATATYPE) mode = FIND_TYPE;
    else if (!o.only && vt == T_TYPESET) mode = FIND_TYPESET;
    else if (!o.only && block_family_q(vt)) {
        mode = FIND_SEQUENCE;
        span = uint32_t(std::max(block_ks_length_q(value), 0));
        if (span == 0) return none;
    }
    int32_t op = o.same ? CMP_SAME : o.case_ ? CMP_STRICT_EQUAL : CMP_FIND;

    // A hash! answers single values from its index. Values whose equality
    // compares contents the index cannot see (it files them by their node)
    // are searched for one by one, unless by /same; a block (a single value
    // under /only) is filed by the values it holds.
    Node table = cell_type(series) == T_HASH ? series_extra(series) : 0;
    bool indexed = table && !match && mode == FIND_VALUE && !(content_compared_q(vt) && !o.same);
    // The cells tried, in order; a match tries the first alone. A sequence
    // may reach limit (the end of the part going forth, the tail going back).
    FindRange range{index, end, step, o.last || o.reverse};
    uint32_t limit = uint32_t(end);
    if (range.back) {
        if (with_part) range.first = end - 1;
        else if (o.last) range.first = int64_t(length) - span;
        else range.first = index - span;
        if (o.reverse && !with_part && range.first < 0) return none;
        range.stop = o.last ? index : 0;
        if (match) range.stop = std::max(range.stop, range.first);
        limit = length;
    } else if (match) {
        range.stop = std::min(range.stop, range.first + 1);
    }

    // The index answers for the same cells: going back, the largest match
    // at or below the first cell tried and in step with it, kept when it
    // lies at or above the last one; going forth, the smallest from the
    // position in step with it, kept when it lies inside the part.
    if (indexed) {
        if (range.back && range.first < range.stop) return none;
        uint32_t from = uint32_t(range.back ? range.first + 1 : range.first);
        int32_t at = hashtable_get(table, value, from, uint32_t(step), op, range.back);
        if (at < 0 || (range.back ? at < range.stop : at >= range.stop)) return none;
        return FindHit{at, span};
    }
    auto scan = [&](auto hit) {
        int64_t at = find_scan(range, hit);
        return at < 0 ? none : FindHit{at, span};
    };
    auto general = [&](int64_t i) { return hit_at(series, uint32_t(i), limit, value, mode, span, op); };

    // A value sought by find's or strict equality whose matches are told in
    // place, reading the block's cells where they are.
    bool equality = mode == FIND_VALUE && (op == CMP_FIND || op == CMP_STRICT_EQUAL);
    if (!equality) return scan(general);
    const Cell* cells = block_cells(series_buffer_of(series));
    // An integer matches integers of its value alone (comparing allocates nothing).
    if (vt == T_INTEGER) {
        int32_t key = integer_get(value);
        return scan([&](int64_t i) { return cell_type(&cells[i]) == T_INTEGER && integer_get(&cells[i]) == key; });
    }
    // A word (of any kind that compares as word! does) matches words by their
    // symbols, as word_compare tells them: under find's equality the same
    // resolved symbol, strictly the same symbol and kind. Nothing else
    // matches it.
    if (word_type_q(vt) && action_slot_as<CompareFn>(vt, A_COMPARE) == word_compare) {
        uint32_t symbol_count = 0;
        const Cell* symbol_cells = symbol_cells_now(&symbol_count);
        uint32_t key_symbol = word_symbol(value);
        if (op == CMP_STRICT_EQUAL)
            return scan([&](int64_t i) { return cell_type(&cells[i]) == vt && word_symbol(&cells[i]) == key_symbol; });
        uint32_t key_resolved = symbol_resolve_in(symbol_cells, symbol_count, key_symbol);
        return scan([&](int64_t i) {
            uint8_t t = cell_type(&cells[i]);
            return word_type_q(t) && t != T_ISSUE &&
                   symbol_resolve_in(symbol_cells, symbol_count, word_symbol(&cells[i])) == key_resolved;
        });
    }
    // A string matches the strings of the block as string_cell_holds tells.
    // A cell of another type never matches while string! compares as
    // string_compare does (a string is incomparable with other types under
    // these two equalities), as in the blocks of text keys and numbers that
    // select reads; else it is compared as ever, and as that comparison may
    // allocate, the block's cells and the needle's text are found again
    // after one.
    if (vt == T_STRING && !match) {
        TextSpan needle = string_span(value);
        uint32_t bytes = needle.count * needle.unit;
        bool fold = op != CMP_STRICT_EQUAL;
        bool others_differ = action_slot_as<CompareFn>(T_STRING, A_COMPARE) == string_compare;
        auto one = [&] [[gnu::always_inline]] (int64_t i) {
            if (cell_type(&cells[i]) == T_STRING) return string_cell_holds(&cells[i], value, needle, bytes, fold);
            if (others_differ) return false;
            bool found = general(i);
            cells = block_cells(series_buffer_of(series));
            needle.start = string_span(value).start;
            return found;
        };
        // A short one-byte needle (the keys, names and codes a block, or a
        // block of records by /skip, is searched for) sought forward:
        // short_text_scan passes over the strings it tells apart, and the
        // cell it stops at is told as ever (the texts that differ in case
        // alone stop it too).
        auto scan_short = [&] [[gnu::always_inline]] (const ShortNeedle<uint64_t>& words, bool one_word) {
            auto scanner = one_word ? (others_differ ? short_text_scan<true, true> : short_text_scan<false, true>)
                                    : (others_differ ? short_text_scan<true, false> : short_text_scan<false, false>);
            for (int64_t i = range.first;; i += range.step) {
                i = scanner(cells, i, range.stop, range.step, words, bytes);
                if (i >= range.stop) return none;
                if (one(i)) return FindHit{i, span};
            }
        };
        if (!range.back && needle.unit == 1 && bytes >= 1 && bytes <= 16) {
            uint8_t ignored = fold ? 0x20 : 0;
            if (bytes > 8) return scan_short(ShortNeedle<uint64_t>(needle.start, bytes, ignored), false);
            // A needle of a word at most is compared as one word: its
            // bytes, then none that count.
            uint64_t padded = text_word(needle.start, bytes);
            ShortNeedle<uint64_t> words(reinterpret_cast<const uint8_t*>(&padded), 8, ignored);
            uint64_t counted = bytes == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * bytes)) - 1;
            words.keep &= counted;
            words.first &= counted;
            return scan_short(words, true);
        }
        return scan(one);
    }
    return scan(general);
}

const Cell* block_find(Cell* series, const Cell* value, const FindOptions& options) {
    FindHit hit = find_hit(series, value, options, options.match);
    if (hit.index < 0) {
        none_make_at(series);
        return series;
    }
    series_index_set(series, uint32_t(hit.index + (options.tail ? hit.span : 0)));
    return series;
}

const Cell* block_select(Cell* series, const Cell* value, const FindOptions& options) {
    FindHit hit = find_hit(series, value, options, false);
    // A block, paren or path key counts as its whole length; a hash! as one value.
    uint32_t span = !options.only && block_family_q(cell_type(value)) && cell_type(value) != T_HASH ? hit.span : 1;
    int64_t at = hit.index + span;
    if (hit.index < 0 || at >= int64_t(length_of(series))) {
        none_make_at(series);
        return series;
    }
    cell_copy(block_ks_abs_at(series, uint32_t(at)), series);
    return series;
}

// ---- put --------------------------------------------------------------------------------------

// Appends a copy of a value at the tail and enters it into a hash! index.
static void cell_append_entered(Cell* series, const Cell* value) {
    uint32_t at = length_of(series);
    block_ks_append(series, value);
    hash_index_enter(series, at, 1);
}

void block_put(Cell* series, const Cell* key, const Cell* value, bool case_) {
    Cell* probe = stack_push(series);
    Cell* k = stack_push(key);
    Cell* v = stack_push(value);
    FindHit hit = find_hit(probe, k, FindOptions{.only = true, .case_ = case_}, false);
    if (hit.index < 0) {
        int32_t at = int32_t(length_of(probe));
        bool owned = series_notify(probe, W_PUT, at, 1);
        cell_append_entered(probe, k);
        cell_append_entered(probe, v);
        series_notify_after(owned, probe, W_PUT_ED, at, 1);
    } else {
        uint32_t at = uint32_t(hit.index) + 1;
        bool owned = series_notify(probe, W_PUT, int32_t(at), 1);
        if (at < length_of(probe)) {
            if (!block_value_matches(v, block_ks_abs_at(probe, at), CMP_FIND)) {
                hash_index_drop(probe, at, 1);
                cell_copy(v, block_ks_abs_at(probe, at));
                hash_index_enter(probe, at, 1);
            }
        } else {
            cell_append_entered(probe, v);
        }
        series_notify_after(owned, probe, W_PUT_ED, int32_t(at), 1);
    }
    cell_copy(v, series);
    stack_pop(3);
}

// ---- insert, append, change ----------------------------------------------------------------------

// The cells a value contributes: a block-like value's cells from its position
// (not under only), else the value itself. Returns their number, limited by
// part when part is 0 or more.
static uint32_t source_count(const Cell* value, bool only, int32_t part) {
    if (only || !block_family_q(cell_type(value))) return 1;
    uint32_t n = uint32_t(std::max(block_ks_length_q(value), 0));
    if (part >= 0 && uint32_t(part) < n) n = uint32_t(part);
    return n;
}

// total = count x dup in cells, within what a buffer can hold.
static uint32_t total_cells(uint32_t count, int32_t dup) {
    uint64_t total = uint64_t(count) * uint64_t(std::max(dup, 0));
    if (total * sizeof(Cell) > uint64_t(INT32_MAX)) error_raise(ERR_NO_MEMORY);
    return uint32_t(total);
}

// Makes room for need cells in all (twice the need for small dup counts).
static SeriesBuffer* cells_reserve(Node node, uint32_t need_length, int32_t dup) {
    SeriesBuffer* b = series_buffer(node);
    uint64_t need = uint64_t(need_length) * sizeof(Cell);
    if (need <= b->size - b->head) return b;
    uint64_t size = dup < 5 ? need * 2 : need;
    if (size > uint64_t(INT32_MAX)) size = need;
    return series_grow_copy(b, int32_t((size + 15) & ~uint64_t(15)));
}

// Fills cells [at, at + total) with copies of n source cells held in src,
// repeated to fill the total by doubling copies.
static void cells_fill(Cell* cells, uint32_t at, const Cell* src, uint32_t n, uint32_t total) {
    if (total == 0) return;
    std::memcpy(cells + at, src, size_t(n) * sizeof(Cell));
    uint32_t done = n;
    while (done < total) {
        uint32_t chunk = std::min(done, total - done);
        std::memcpy(cells + at + done, cells + at, size_t(chunk) * sizeof(Cell));
        done += chunk;
    }
}

// Copies the n source cells to a heap block; called right before they are
// placed, with nothing allocated in between.
static Cell* source_cells_copy(const Cell* value, bool splice, uint32_t n, HeapHold& hold) {
    Cell* copy = static_cast<Cell*>(hold.memory);
    if (splice) std::memcpy(copy, block_ks_abs_at(value, uint32_t(series_index(value))), size_t(n) * sizeof(Cell));
    else cell_copy(value, copy);
    return copy;
}

void block_insert(Cell* series, const Cell* value, int32_t part, bool only, int32_t dup,
                  bool append) {
    Cell* v = stack_push(value);
    bool splice = !only && block_family_q(cell_type(v));
    if (append && !splice && dup == 1) {
        // One value at the tail: nothing to splice, repeat or move up.
        uint32_t at = length_of(series);
        if (uint64_t(at) + 1 > uint64_t(INT32_MAX) / sizeof(Cell)) error_raise(ERR_NO_MEMORY);
        // The common block, neither owned nor a hash!, is told apart here
        // without the calls.
        bool owned = ownership_possible_q(series) && series_notify(series, W_APPEND, int32_t(at), 1);
        uint32_t length = length_of(series);  // the owner's handler may have changed the block
        SeriesBuffer* b = cells_reserve(series_node(series), length + 1, dup);
        cell_copy(v, block_cells(b) + length);
        b->tail += sizeof(Cell);
        if (cell_type(series) == T_HASH) hash_index_enter(series, length, 1);
        series_notify_after(owned, series, W_APPENDED, int32_t(length), 1);
        series_index_set(series, 0);
        stack_pop(1);
        return;
    }
    uint32_t n = source_count(v, only, part);
    if (n == 0) {
        stack_pop(1);
        return;
    }
    uint32_t length = length_of(series);
    uint32_t at = append ? length : series_index_clamped(series);
    uint32_t total = total_cells(n, dup);
    if (uint64_t(length) + total > uint64_t(INT32_MAX) / sizeof(Cell)) error_raise(ERR_NO_MEMORY);
    bool owned = series_notify(series, append ? W_APPEND : W_INSERT, int32_t(at), int32_t(total));
    length = length_of(series);  // the owner's handler may have changed the block
    at = std::min(at, length);
    if (append) at = length;
    SeriesBuffer* b = cells_reserve(series_node(series), length + total, dup);
    HeapHold hold(size_t(n) * sizeof(Cell));
    Cell* src = source_cells_copy(v, splice, n, hold);
    b = series_buffer_of(series);
    Cell* cells = block_cells(b);
    std::memmove(cells + at + total, cells + at, size_t(length - at) * sizeof(Cell));
    cells_fill(cells, at, src, n, total);
    b->tail += total * sizeof(Cell);
    hash_index_shift(series, int32_t(total), at, length - at);
    hash_index_enter(series, at, total);
    series_notify_after(owned, series, append ? W_APPENDED : W_INSERTED, int32_t(at), int32_t(total));
    series_index_set(series, append ? 0 : std::min(at + total, length_of(series)));
    stack_pop(1);
}

void block_change(Cell* series, const Cell* value, int32_t part, bool only, int32_t dup) {
    Cell* v = stack_push(value);
    bool splice = !only && block_family_q(cell_type(v));
    uint32_t index = series_index_clamped(series);
    series_index_set(series, index);
    uint32_t length = length_of(series);
    uint32_t remainder = length - index;
    uint32_t count = source_count(v, only, -1);
    uint32_t n = total_cells(count, dup);
    uint32_t replaced = part >= 0 ? std::min(uint32_t(part), remainder) : std::min(n, remainder);
    if (uint64_t(length) + n > uint64_t(INT32_MAX) / sizeof(Cell)) error_raise(ERR_NO_MEMORY);
    bool owned = series_notify(series, W_CHANGE, int32_t(index), int32_t(replaced));
    length = length_of(series);
    index = std::min(index, length);
    replaced = std::min(replaced, length - index);
    uint32_t new_length = length + n - replaced;
    SeriesBuffer* b = cells_reserve(series_node(series), std::max(new_length, length), 1);
    // The new cells are taken before anything moves, so a source on this
    // buffer is read where it stands now.
    HeapHold hold(size_t(count) * sizeof(Cell));
    Cell* src = source_cells_copy(v, splice, count, hold);
    // A hash! index follows the cells: the replaced leave it, those behind
    // move by the difference, the new enter; the rest of it stays.
    hash_index_drop(series, index, replaced);
    b = series_buffer_of(series);
    Cell* cells = block_cells(b);
    std::memmove(cells + index + n, cells + index + replaced,
                 size_t(length - index - replaced) * sizeof(Cell));
    cells_fill(cells, index, src, count, n);
    b->tail = b->head + new_length * uint32_t(sizeof(Cell));
    hash_index_shift(series, int32_t(n) - int32_t(replaced), index + replaced, length - index - replaced);
    hash_index_enter(series, index, n);
    series_notify_after(owned, series, W_CHANGED, int32_t(index), int32_t(n));
    series_index_set(series, std::min(index + n, length_of(series)));
    stack_pop(1);
}

// ---- sort ----------------------------------------------------------------------------------------

static SortCallFn sort_call = nullptr;

void block_sort_call_set(SortCallFn call) { sort_call = call; }

void block_sort_call(const Cell* function, const Cell* a, const Cell* b, Cell* out) {
    if (!sort_call) error_raise(ERR_FEATURE_NA);  // a program without the interpreter
    sort_call(function, a, b, out);
}

// What the comparator of one sort needs. The records are the indexes of their
// first cells in a pinned copy of the sorted stretch, held on the data stack:
// a comparator that evaluates code may move or change the series itself
// without touching what is being sorted.
struct SortContext {
    const Cell* copy;      // the pinned copy (a data-stack cell)
    const Cell* function;  // user comparator, or null
    uint32_t size;         // cells per record
    uint32_t field;        // cell compared within the record (0-based)
    bool all;              // compare every cell of the record
    bool reverse;
    int32_t op;            // CMP_SORT or CMP_SORT_CASE
};

static int32_t sort_cells(const Cell* a, const Cell* b, int32_t op) {
    auto compare = action_slot_as<CompareFn>(cell_type(a), A_COMPARE);
    int32_t r = compare ? compare(a, b, op) : COMPARE_INCOMPARABLE;
    if (r == COMPARE_INCOMPARABLE) return int32_t(cell_type(a)) - int32_t(cell_type(b));
    return r;
}

// The user comparator's answer as an order.
static int32_t sort_answer(const Cell* r) {
    switch (cell_type(r)) {
    case T_LOGIC: return logic_get(r) ? 1 : -1;
    case T_INTEGER: return cell_int(r);
    case T_FLOAT: {
        double d = cell_double(r);
        return d > 0.0 ? 1 : d < 0.0 ? -1 : 0;
    }
    case T_NONE: return -1;
    default: return 1;
    }
}

// A block holding one record of the copy, pushed on the stack.
static Cell* record_push(const SortContext* s, uint32_t at) {
    Cell* record = block_push_only(int32_t(s->size));
    for (uint32_t k = 0; k < s->size; k++) block_ks_append(record, block_ks_abs_at(s->copy, at + k));
    return record;
}

static int sort_compare_records(const void* pa, const void* pb, uintptr_t context, uintptr_t) {
    auto* s = reinterpret_cast<const SortContext*>(context);
    uint32_t ia, ib;
    std::memcpy(&ia, pa, 4);
    std::memcpy(&ib, pb, 4);
    if (s->reverse) std::swap(ia, ib);
    if (s->function) {
        // The comparator takes the second record first.
        Cell *first, *second;
        if (s->all) {
            first = record_push(s, ib);
            second = record_push(s, ia);
        } else {
            first = stack_push(block_ks_abs_at(s->copy, ib + s->field));
            second = stack_push(block_ks_abs_at(s->copy, ia + s->field));
        }
        Cell* result = stack_push_new(T_NONE);
        block_sort_call(s->function, first, second, result);
        int32_t order = sort_answer(result);
        stack_pop(3);
        return order;
    }
    uint32_t from = s->all ? 0 : s->field;
    uint32_t to = s->all ? s->size : s->field + 1;
    for (uint32_t k = from; k < to; k++) {
        int32_t r = sort_cells(block_ks_abs_at(s->copy, ia + k), block_ks_abs_at(s->copy, ib + k), s->op);
        if (r != 0) return r;
    }
    return 0;
}

// Records of one text each (no comparator, no skip), all of one type that
// compares as strings do: each text's characters are read once before the
// sort, and two records compare by their spans alone. Nothing allocates while
// the sort runs, so the spans stay valid.
struct TextSortContext {
    const TextSpan* spans;
    const uint64_t* keys;  // each text's key (see text_sort_keys), or null
    bool fold_case;
    bool reverse;
};

// Each one-byte text's first eight bytes, case folded with fold_case, read as
// one big-endian number, and zero past its end: texts whose keys differ are
// in the order of their keys (the folded bytes compared one by one, a text
// before the longer ones it begins), so only texts of equal keys need
// text_order. False when a text is of wider units, or a folded byte would
// not fit a byte.
static bool text_sort_keys(const TextSpan* spans, uint32_t count, bool fold_case, uint64_t* keys) {
    for (uint32_t r = 0; r < count; r++) {
        if (spans[r].unit != 1) return false;
        uint64_t key = 0;
        uint32_t n = std::min<uint32_t>(spans[r].count, 8);
        for (uint32_t i = 0; i < n; i++) {
            uint32_t c = spans[r].start[i];
            if (fold_case) c = case_lower_latin1[c];
            if (c > 0xFF) return false;
            key |= uint64_t(c) << (56 - 8 * i);
        }
        keys[r] = key;
    }
    return true;
}

static int sort_compare_texts(const void* pa, const void* pb, uintptr_t context, uintptr_t) {
    auto* s = reinterpret_cast<const TextSortContext*>(context);
    uint32_t ia, ib;
    std::memcpy(&ia, pa, 4);
    std::memcpy(&ib, pb, 4);
    if (s->reverse) std::swap(ia, ib);
    if (s->keys && s->keys[ia] != s->keys[ib]) return s->keys[ia] < s->keys[ib] ? -1 : 1;
    return text_order(s->spans[ia], s->spans[ib], s->fold_case);
}

// Whether the first count cells of a block are all of one type whose values
// string_compare orders.
static bool texts_only(const Cell* block, uint32_t count) {
    const Cell* cells = block_ks_abs_at(block, 0);
    uint8_t type = cell_type(&cells[0]);
    if (!string_family_q(type) || action_slot_as<CompareFn>(type, A_COMPARE) != string_compare) return false;
    for (uint32_t i = 1; i < count; i++)
        if (cell_type(&cells[i]) != type) return false;
    return true;
}

// Whether the first count cells of a block are all integers.
static bool integers_only(const Cell* block, uint32_t count) {
    const Cell* cells = block_ks_abs_at(block, 0);
    for (uint32_t i = 0; i < count; i++)
        if (cell_type(&cells[i]) != T_INTEGER) return false;
    return true;
}

// Whether count integer cells differ in their values alone (same header
// flags, same unused words).
static bool uniform_integers(const Cell* cells, uint32_t count) {
    for (uint32_t i = 1; i < count; i++)
        if (!integer_alike_q(&cells[i], &cells[0])) return false;
    return true;
}

// Sorts a stretch of integers by their values alone, through records of the
// value and the cell's place in the copy; the integers' comparison answers
// as sort_compare_records would, so the cells end in the same order.
static void sort_integers(Cell* series, const Cell* copy, uint32_t start, uint32_t count,
                          bool reverse, bool stable) {
    const Cell* src = block_ks_abs_at(copy, 0);
    if (uniform_integers(src, count)) {
        // Cells of equal value are alike, so any order of ties is the same
        // block: the values sort on their own.
        HeapHold values_hold(size_t(count) * sizeof(int32_t));
        auto* values = static_cast<int32_t*>(values_hold.memory);
        for (uint32_t r = 0; r < count; r++) values[r] = cell_int(&src[r]);
        if (reverse) std::sort(values, values + count, std::greater<int32_t>());
        else std::sort(values, values + count);
        if (uint64_t(start) + count > length_of(series)) return;
        Cell* dst = block_ks_abs_at(series, start);
        Cell cell = src[0];
        for (uint32_t r = 0; r < count; r++) {
            integer_set(&cell, int32_t(values[r]));
            dst[r] = cell;
        }
        hash_index_reenter(series, start, count);
        return;
    }
    HeapHold order(size_t(count) * sizeof(SortKeyRecord));
    auto* records = static_cast<SortKeyRecord*>(order.memory);
    for (uint32_t r = 0; r < count; r++) records[r] = SortKeyRecord{cell_int(&src[r]), r};
    if (stable) sort_stable_keys(records, count, reverse);
    else sort_unstable_keys(records, count, reverse);
    if (uint64_t(start) + count > length_of(series)) return;
    Cell* dst = block_ks_abs_at(series, start);
    src = block_ks_abs_at(copy, 0);
    for (uint32_t r = 0; r < count; r++) dst[r] = src[records[r].tag];
    hash_index_reenter(series, start, count);
}

void block_sort(Cell* series, bool case_, const Cell* skip, const Cell* compare, const Cell* part,
                bool all, bool reverse, bool stable) {
    uint32_t index = series_index_clamped(series);
    int64_t start = index;
    int64_t count = int64_t(length_of(series)) - index;
    if (given(part)) {
        int64_t c = series_part_count(series, part);
        if (c < 0) {
            start = std::max<int64_t>(index + c, 0);
            count = index - start;
        } else {
            count = std::min(c, count);
        }
    }
    // Nothing to sort: nothing happens, whatever the refinements say.
    if (count == 0) {
        series_index_set(series, uint32_t(start));
        return;
    }
    uint32_t size = uint32_t(series_skip_size(skip, {.records = count, .below_one_invalid = true}));
    if (all && !given(skip)) error_raise(ERR_BAD_REFINES);
    SortContext s{nullptr, nullptr, size, 0, all, reverse, case_ ? CMP_SORT_CASE : CMP_SORT};
    if (given(compare)) {
        uint8_t ct = cell_type(compare);
        if (ct == T_FUNCTION) {
            s.function = compare;
        } else if (ct == T_INTEGER) {
            if (!given(skip) || all) error_raise(ERR_BAD_REFINES);
            int32_t field = cell_int(compare);
            if (field < 1 || uint32_t(field) > size) {
                Cell n = *compare;
                error_raise(ERR_OUT_OF_RANGE, &n);
            }
            s.field = uint32_t(field - 1);
        } else {
            error_raise(ERR_INVALID_REFINE_ARG, runtime_refinement(REF_COMPARE), compare);
        }
    }
    series_index_set(series, uint32_t(start));
    if (count == 0) return;

    bool owned = series_notify(series, W_SORT, int32_t(start), 0);
    Cell* copy = stack_push(series);
    Cell* held = block_clone(copy, false, false);
    cell_copy(held, copy);
    stack_pop(1);
    cell_type_set(copy, T_BLOCK);
    series_extra_set(copy, 0);
    s.copy = copy;
    uint32_t records = uint32_t(count) / size;
    if (!s.function && size == 1 && integers_only(copy, records)) {
        sort_integers(series, copy, uint32_t(start), records, reverse, stable);
        stack_pop(1);
        series_notify_after(owned, series, W_SORTED, int32_t(start), 0);
        return;
    }
    HeapHold order(size_t(records) * 4);
    auto* at = static_cast<uint32_t*>(order.memory);
    for (uint32_t r = 0; r < records; r++) at[r] = r * size;
    if (!s.function && size == 1 && texts_only(copy, records)) {
        HeapHold held_spans(size_t(records) * sizeof(TextSpan));
        auto* spans = static_cast<TextSpan*>(held_spans.memory);
        const Cell* cells = block_ks_abs_at(copy, 0);
        for (uint32_t r = 0; r < records; r++) spans[r] = string_span(&cells[r]);
        HeapHold held_keys(size_t(records) * sizeof(uint64_t));
        auto* keys = static_cast<uint64_t*>(held_keys.memory);
        bool fold_case = s.op != CMP_SORT_CASE;
        if (!text_sort_keys(spans, records, fold_case, keys)) keys = nullptr;
        TextSortContext t{spans, keys, fold_case, reverse};
        if (stable) sort_stable(at, records, 4, uintptr_t(&t), 0, sort_compare_texts);
        else sort_unstable(at, records, 4, uintptr_t(&t), 0, sort_compare_texts);
    } else if (stable || s.function) {
        // A comparator function may answer with a logic!, which tells no
        // two records equal: the unstable sort's three-way partition then
        // never gathers equal records, and many equal keys made it
        // quadratic. The merge sort only asks whether a record goes after
        // another, which such an answer tells exactly.
        sort_stable(at, records, 4, uintptr_t(&s), 0, sort_compare_records);
    } else {
        sort_unstable(at, records, 4, uintptr_t(&s), 0, sort_compare_records);
    }

    // The sorted records go back only where the stretch still exists: a
    // comparator may have shortened the series.
    if (uint64_t(start) + uint64_t(count) <= length_of(series)) {
        Cell* dst = block_ks_abs_at(series, uint32_t(start));
        const Cell* src = block_ks_abs_at(copy, 0);
        for (uint32_t r = 0; r < records; r++)
            std::memcpy(dst + size_t(r) * size, src + at[r], size_t(size) * sizeof(Cell));
        hash_index_reenter(series, uint32_t(start), uint32_t(count));
    }
    stack_pop(1);
    series_notify_after(owned, series, W_SORTED, int32_t(start), 0);
}

// ---- take, swap, trim -----------------------------------------------------------------------------

// The deep copy of a series cell in place; other cells stay.
static void series_cell_deep_copy(Cell* cell) {
    uint8_t type = cell_type(cell);
    if (!series_cell_q(type)) return;
    Cell* copy = stack_push(cell);
    if (block_family_q(type)) {
        Cell* deep = block_clone(copy, true, true);
        cell_copy(deep, copy);
        stack_pop(1);
    } else {
        series_copy(copy, nullptr, false, nullptr);
    }
    copy->header = (cell->header & CELL_NEWLINE) | (copy->header & ~CELL_NEWLINE);
    cell_copy(copy, cell);
    stack_pop(1);
}

const Cell* block_take(Cell* series, Cell* part, bool deep, bool last) {
    series_take(series, part, deep, last);
    if (!deep) return series;
    if (block_family_q(cell_type(series)) && given(part)) {
        for (uint32_t i = 0; i < length_of(series); i++) {
            Cell* cell = stack_push(block_ks_abs_at(series, i));
            series_cell_deep_copy(cell);
            cell_copy(cell, block_ks_abs_at(series, i));
            stack_pop(1);
        }
    } else {
        series_cell_deep_copy(series);
    }
    return series;
}

void block_swap(Cell* series1, const Cell* series2) {
    if (!block_family_q(cell_type(series2))) error_raise(ERR_INVALID_ARG, series2);
    Cell* other = stack_push(series2);
    if (series_tail_q(series1) || series_tail_q(other)) {
        stack_pop(1);
        return;
    }
    uint32_t i1 = uint32_t(series_index(series1)), i2 = uint32_t(series_index(other));
    bool owned1 = series_notify(series1, W_SWAP, int32_t(i1), 1);
    bool owned2 = series_notify(other, W_SWAP, int32_t(i2), 1);
    // A cell swapped with itself stays, and so does its index entry.
    bool itself = series_node(series1) == series_node(other) && i1 == i2;
    if (!series_tail_q(series1) && !series_tail_q(other) && !itself) {
        hash_index_drop(series1, i1, 1);
        hash_index_drop(other, i2, 1);
        Cell* a = block_ks_abs_at(series1, i1);
        Cell* b = block_ks_abs_at(other, i2);
        Cell t = *a;
        *a = *b;
        *b = t;
        hash_index_enter(series1, i1, 1);
        hash_index_enter(other, i2, 1);
    }
    series_notify_after(owned1, series1, W_SWAPED, int32_t(i1), 1);
    series_notify_after(owned2, other, W_SWAPED, int32_t(i2), 1);
    stack_pop(1);
}

void block_trim(Cell* series, bool, bool, bool, bool, bool, const Cell*) {
    uint32_t index = series_index_clamped(series);
    bool owned = series_notify(series, W_TRIM, int32_t(index), 0);
    SeriesBuffer* b = series_buffer_of(series);
    Cell* cells = block_cells(b);
    uint32_t length = b->length();
    uint32_t kept = index;
    for (uint32_t i = index; i < length && kept == i; i++)
        if (cell_type(cells + i) != T_NONE) kept++;
    if (kept != length) {
        // The cells from the first none on move down: they leave a hash!
        // index and enter it again at their new places.
        uint32_t first = kept;
        hash_index_drop(series, first, length - first);
        b = series_buffer_of(series);
        cells = block_cells(b);
        for (uint32_t i = first; i < length; i++)
            if (cell_type(cells + i) != T_NONE) cells[kept++] = cells[i];
        b->tail = b->head + kept * uint32_t(sizeof(Cell));
        hash_index_enter(series, first, kept - first);
    }
    series_notify_after(owned, series, W_TRIMMED, int32_t(index), 0);
}

// ---- copy -------------------------------------------------------------------------------------------

// Kinds copied under /types besides series: values that own mutable data.
static bool copied_kind_q(uint8_t type) {
    return series_cell_q(type) || type == T_OBJECT || type == T_BITSET || type == T_ERROR ||
           type == T_MAP;
}

static bool type_selected(const Cell* types, uint8_t type) {
    if (cell_type(types) == T_DATATYPE) return uint8_t(datatype_id(types)) == type;
    if (cell_type(types) == T_TYPESET) return typeset_has(types, type);
    return false;
}

void block_copy(Cell* series, const Cell* part, bool deep, const Cell* types) {
    bool typed = given(types);
    if (!deep && !typed) {
        series_copy(series, part, false, nullptr);
        return;
    }
    native_stack_check();
    Node source = series_node(series);
    if (deep && cycles_find(source)) {
        cycles_reset();
        error_raise(ERR_NO_CYCLE);
    }
    Cell* kinds = typed ? stack_push(types) : nullptr;
    std::optional<CycleGuard> guard;
    if (deep) guard.emplace(source);
    series_copy(series, part, false, nullptr);
    if (cell_type(series) == T_HASH) {
        cell_type_set(series, T_BLOCK);
        series_extra_set(series, 0);
    }
    for (uint32_t i = 0; i < length_of(series); i++) {
        Cell* cell = stack_push(block_ks_abs_at(series, i));
        uint8_t type = cell_type(cell);
        bool take = typed ? type_selected(kinds, type) && copied_kind_q(type) : series_cell_q(type);
        if (take) {
            if (block_family_q(type) && deep) {
                block_copy(cell, nullptr, true, kinds);
            } else if (series_cell_q(type)) {
                series_copy(cell, nullptr, false, nullptr);
            } else if (auto copy = action_slot_as<CopyFn>(type, A_COPY)) {
                copy(cell, nullptr, deep, kinds);
            }
            cell->header = (block_ks_abs_at(series, i)->header & CELL_NEWLINE) |
                           (cell->header & ~CELL_NEWLINE);
            cell_copy(cell, block_ks_abs_at(series, i));
        }
        stack_pop(1);
    }
    if (kinds) stack_pop(1);
}

// ---- set operations ------------------------------------------------------------------------------------

// The records a set operation keeps are indexed in a table that starts with
// room for this many (cells of its index, values of an integer table) and
// grows, or takes the source's size at once (see SetLookup and IntegerSet).
constexpr uint32_t SET_INDEX_FIRST = 1024;
constexpr uint32_t INTEGER_SET_FIRST = 1024;

// Whether most of the records a set operation has looked at so far were
// kept, judged once half the first room is: its table then takes the
// source's size at once, and its result block room for every record.
static bool set_mostly_new(uint32_t kept, uint32_t seen, uint32_t first) {
    return kept == first / 2 && seen < 2 * kept;
}

// The result block of a set operation starts with room for SET_INDEX_FIRST
// cells, as few are kept from many records as often as not; once the
// records are mostly new, it takes room for cells at once, not a doubling
// at each fill.
static void set_result_room(Cell* result, uint32_t cells) {
    SeriesBuffer* b = series_buffer_of(result);
    uint64_t size = uint64_t(cells) * sizeof(Cell);
    if (size > b->size && size <= INT32_MAX) series_grow_copy(b, int32_t(size));
}

// Holds a temporary index over a block: its own for a hash!, else a new one
// sized for at least capacity cells, made when a key that is not a block is
// first looked up (block keys go through BlockKeys, so a set of blocks of
// blocks never needs it). The passes below take the index node by reference
// to its root: a collection during a pass moves the nodes and re-points the
// root. The block lies on the data stack.
struct SetIndex {
    const Cell* block;
    uint32_t capacity;
    std::optional<HashTableRoot> root;
    explicit SetIndex(const Cell* b, uint32_t c = 0) : block(b), capacity(c) {}
    const Node& table() {
        if (!root) {
            root.emplace(cell_type(block) == T_HASH && series_extra(block)
                             ? series_extra(block)
                             : hashtable_init(series_node(block),
                                              std::max({length_of(block), capacity, 4u}),
                                              HASH_BLOCK));
        }
        return root->node;
    }
};

// ---- block keys of set operations ---------------------------------------------------------------
//
// The set operations look keys up as find/only does: under find's equality
// (CMP_FIND), or strict-equal? with /case. A key that is itself a block (or
// paren, path, hash!) is found equal through block_compare, element by
// element. BlockKeys indexes such record keys by a hash of their elements
// that equal blocks always share, so a lookup compares only the keys in its
// bucket. Elements whose equality the hash cannot follow add only their kind:
// nested blocks (a cycle makes any two equal) and anything but words,
// numbers, strings, logic, none and datatypes. A key whose equality compares
// contents that its hash (by node) cannot see (a map, an object, an image
// ...) is "inexact": it is compared with every key, as every key is compared
// with the inexact ones.

constexpr size_t KEY_PROBES_MAX = 1;

static bool number_kind_q(uint8_t t) { return t == T_INTEGER || t == T_FLOAT || t == T_PERCENT; }

// Keys of the set operations that are looked up one by one, not in a
// hash table: blocks through their elements' hashes, the others linearly.
static bool linear_key_q(uint8_t t) { return block_family_q(t) || content_compared_q(t); }

static uint64_t hash_mix(uint64_t h, uint64_t v) {
    return h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
}

// The hashes a key may be found under, held without allocating: its own, or
// none for an inexact key.
struct KeyHashes {
    uint64_t hash[KEY_PROBES_MAX];
    size_t count = 0;
    bool empty() const { return count == 0; }
    size_t size() const { return count; }
    void push_back(uint64_t h) { hash[count++] = h; }
    uint64_t& operator[](size_t k) { return hash[k]; }
    uint64_t operator[](size_t k) const { return hash[k]; }
    const uint64_t* begin() const { return hash; }
    const uint64_t* end() const { return hash + count; }
};

// The hash a block key is found under (op CMP_FIND or CMP_STRICT_EQUAL):
// element by element, each by the hash its equality under op keeps (a
// number of another type is another key under both); none for a key that
// is not a block.
static KeyHashes block_key_hashes(const Cell* key, int32_t op) {
    KeyHashes hashes;
    if (!block_family_q(cell_type(key))) return hashes;
    bool strict = op == CMP_STRICT_EQUAL;
    uint32_t from = series_index_clamped(key);
    uint32_t length = length_of(key);
    uint64_t h = hash_mix(cell_type(key), length - from);
    // Nothing below allocates: the cells stay where they are.
    const Cell* cells = block_cells(series_buffer_of(key));
    for (uint32_t i = from; i < length; i++) {
        const Cell* c = cells + i;
        uint8_t t = cell_type(c);
        uint64_t v = t;
        if (any_word_q(t)) v = hash_mix(T_WORD, hash_value(c, strict));
        else if (number_kind_q(t) || string_family_q(t) || t == T_LOGIC || t == T_NONE || t == T_DATATYPE)
            v = hash_mix(t, hash_value(c, strict));
        h = hash_mix(h, v);
    }
    hashes.push_back(h);
    return hashes;
}

// The positions of exact block keys by hash: open addressing with linear
// probing over a flat array kept at most three quarters full, so that a
// lookup reads one short run of slots; equal hashes take slots of their own.
// A slot keeps 32 bits of the hash, from which its place is taken too:
// slots of 8 bytes keep the table of a large set within the caches longer,
// and a key found under its 32 bits is still compared in full.
struct KeyPlaces {
    struct Slot {
        uint32_t tag;  // 32 bits of the hash (tag_of)
        uint32_t at;   // position + 1; 0 for an empty slot
    };
    std::vector<Slot> slots;
    size_t used = 0;

    // The hashes' low bits are not spread enough for a power-of-two table:
    // the tag is a multiplied hash's high half, and the slot its low bits.
    static uint32_t tag_of(uint64_t h) { return uint32_t((h * 0x9E3779B97F4A7C15ull) >> 32); }
    size_t mask() const { return slots.size() - 1; }
    size_t start(uint32_t tag) const { return tag & mask(); }
    // Room for count keys without growing.
    void reserve(size_t count) {
        size_t size = 16;
        while (4 * count > 3 * size) size *= 2;
        if (size > slots.size()) resize(size);
    }
    void put(uint64_t h, uint32_t at) {
        if (4 * (used + 1) > 3 * slots.size()) resize(std::max<size_t>(16, slots.size() * 2));
        place({tag_of(h), at + 1});
        used++;
    }
    // Starts fetching the slot a lookup of the hash begins at.
    void prefetch(uint64_t h) const {
        if (!slots.empty()) __builtin_prefetch(&slots[start(tag_of(h))]);
    }
    // Calls found(position) for each key of the hash until it answers true.
    template <class Found> bool find(uint64_t h, Found found) const {
        if (slots.empty()) return false;
        uint32_t tag = tag_of(h);
        for (size_t i = start(tag); slots[i].at; i = (i + 1) & mask())
            if (slots[i].tag == tag && found(slots[i].at - 1)) return true;
        return false;
    }

private:
    void place(Slot slot) {
        size_t i = start(slot.tag);
        while (slots[i].at) i = (i + 1) & mask();
        slots[i] = slot;
    }
    void resize(size_t size) {
        std::vector<Slot> old = std::move(slots);
        slots.assign(size, Slot{0, 0});
        for (const Slot& s : old)
            if (s.at) place(s);
    }
};

// The block keys of the records of a block from its position, by hash.
struct BlockKeys {
    bool built = false;
    uint32_t expected = 0;  // the records the block is known to reach
    KeyPlaces exact;
    std::vector<uint32_t> inexact;

    void enter(const Cell* block, uint32_t at, int32_t op) {
        const Cell* key = block_ks_abs_at(block, at);
        if (!linear_key_q(cell_type(key))) return;
        enter_hashed(block_key_hashes(key, op), at);
    }
    // enter, the key's hashes known.
    void enter_hashed(const KeyHashes& hashes, uint32_t at) {
        if (hashes.empty()) inexact.push_back(at);
        else exact.put(hashes[0], at);
    }
    void build(const Cell* block, uint32_t size, int32_t op) {
        built = true;
        uint32_t from = series_index_clamped(block), length = length_of(block);
        exact.reserve(std::max(expected, from < length ? (length - from + size - 1) / size : 0));
        for (uint32_t i = from; i < length; i += size) enter(block, i, op);
    }
    // Whether a record key of the block matches a block key whose hashes are given.
    bool holds(const Cell* block, const Cell* key, const KeyHashes& hashes, uint32_t size,
               int32_t op) {
        if (hashes.empty()) {
            uint32_t length = length_of(block);
            for (uint32_t i = series_index_clamped(block); i < length; i += size)
                if (block_value_matches(key, block_ks_abs_at(block, i), op)) return true;
            return false;
        }
        for (uint64_t h : hashes)
            if (exact.find(h, [&](uint32_t at) {
                    return block_value_matches(key, block_ks_abs_at(block, at), op);
                }))
                return true;
        for (uint32_t at : inexact)
            if (block_value_matches(key, block_ks_abs_at(block, at), op)) return true;
        return false;
    }
};

// The indexes of a block whose record keys are looked up: its hash table for
// keys of every kind and, once a block key is met, its block keys.
// A result's table, made with the first key that is not a block, holds a
// block key only when the result is to keep it as a hash!'s index
// (every_cell, the table made at once): such keys are found through the
// block keys, and a table that holds them, as it hashes them by their node,
// would be rehashed whole after every collection the operation runs into.
struct SetLookup {
    const Node* table;  // null until index makes it
    SetIndex* index;
    BlockKeys blocks;
    bool every_cell = true;
    // The index of the records kept starts at SET_INDEX_FIRST cells: a set of
    // few distinct values among many (unique of a word list) would otherwise
    // hold buckets for every source cell. Once half of that is kept, the
    // share of new records among those seen tells which it is: when most
    // were new, the index takes the source's size (capacity cells) at once,
    // rather than being rebuilt at each doubling.
    uint32_t capacity = 0;
    uint32_t seen = 0;  // records looked up so far
    Node table_node() {
        if (!table) table = &index->table();
        return *table;
    }
};

// Whether the other block holds the key among its record keys from its position.
// hashes: a block key's hashes (block_key_hashes), computed by the caller.
static bool set_member(const Cell* other, SetLookup& index, const Cell* key, uint32_t size,
                       int32_t op, const KeyHashes& hashes) {
    if (linear_key_q(cell_type(key))) {
        if (!index.blocks.built) index.blocks.build(other, size, op);
        return index.blocks.holds(other, key, hashes, size, op);
    }
    return hashtable_get(index.table_node(), key, series_index_clamped(other), size, op, false) >= 0;
}

// Appends the record at i of source to the result unless its key is there;
// hashes as set_member takes them.
static void set_keep(Cell* result, SetLookup& kept, const Cell* source, uint32_t i, uint32_t size,
                     int32_t op, const KeyHashes& hashes) {
    Cell* key = stack_push(block_ks_abs_at(source, i));
    bool block_key = linear_key_q(cell_type(key));
    kept.seen++;
    if (set_member(result, kept, key, size, op, hashes)) {
        stack_pop(1);
        return;
    }
    uint32_t length = length_of(source);
    uint32_t start = length_of(result);
    for (uint32_t k = 0; k < size && i + k < length; k++) {
        uint32_t at = length_of(result);
        const Cell* cell = block_ks_abs_at(source, i + k);
        bool indexed = kept.table && (kept.every_cell || !linear_key_q(cell_type(cell)));
        block_ks_append(result, cell);
        if (!indexed) continue;
        int status = HASH_PUT_DONE;
        hashtable_put_cell(*kept.table, at, &status);
    }
    // The key appended is the cell looked up, unchanged since: its hashes
    // stand.
    if (block_key) kept.blocks.enter_hashed(hashes, start);
    uint32_t records = length_of(result) / size;
    if (kept.capacity > SET_INDEX_FIRST && set_mostly_new(records, kept.seen, SET_INDEX_FIRST / size)) {
        if (kept.table) hashtable_resize(hashtable_record(*kept.table), kept.capacity);
        set_result_room(result, kept.capacity);
    }
    stack_pop(1);
}

// Block keys are hashed this many records ahead of their lookups: the
// hashing of a run of keys reads their blocks with the cache misses
// overlapping, and the table slots they will look at are fetched meanwhile,
// where one key at a time would wait on each miss in turn.
constexpr uint32_t KEYS_AHEAD = 16;

// One pass over source: keeps the records whose key is (want) or is not
// (!want) in other; with no other, every record.
static void set_pass(Cell* result, SetLookup& kept, const Cell* source, const Cell* other,
                     SetLookup* others, bool want, uint32_t size, int32_t op) {
    KeyHashes ahead[KEYS_AHEAD];
    uint32_t length = length_of(source);
    for (uint32_t i = series_index_clamped(source); i < length;) {
        // Nothing allocates while the run is hashed; the source's length
        // stays, as only the result grows.
        const Cell* cells = block_cells(series_buffer_of(source));
        uint32_t run = 0;
        for (uint32_t j = i; j < length && run < KEYS_AHEAD; j += size, run++) {
            const Cell* key = cells + j;
            ahead[run] = block_key_hashes(key, op);
            if (ahead[run].empty()) continue;
            if (others) others->blocks.exact.prefetch(ahead[run][0]);
            kept.blocks.exact.prefetch(ahead[run][0]);
        }
        for (uint32_t k = 0; k < run; k++, i += size) {
            if (other) {
                Cell* key = stack_push(block_ks_abs_at(source, i));
                bool member = set_member(other, *others, key, size, op, ahead[k]);
                stack_pop(1);
                if (member != want) continue;
            }
            set_keep(result, kept, source, i, size, op, ahead[k]);
        }
    }
}

// The set operations over blocks of integers alone (no /skip, no hash!): a
// key is its value, kept in an open table of values, with no cell hashed or
// compared through the general kernels. The records kept, and their order,
// are those of the general passes.
class IntegerSet {
    std::vector<int32_t> values_;
    std::vector<uint8_t> used_;
    uint32_t shift_ = 0;
    uint32_t count_ = 0;  // values entered
    uint32_t seen_ = 0;   // values offered to enter
    uint32_t room_ = 0;   // the size that holds every value at most

    uint32_t home(int32_t v) const { return (uint32_t(v) * 0x9E3779B1u) >> shift_; }

    void make(uint32_t size) {
        shift_ = 32 - uint32_t(std::countr_zero(size));
        values_.assign(size, 0);
        used_.assign(size, 0);
    }
    // Takes a table of the size and enters the values again.
    void resize(uint32_t size) {
        std::vector<int32_t> values = std::move(values_);
        std::vector<uint8_t> used = std::move(used_);
        make(size);
        for (size_t i = 0; i < values.size(); i++)
            if (used[i]) place(values[i]);
    }
    void place(int32_t v) {
        uint32_t mask = uint32_t(values_.size()) - 1;
        uint32_t i = home(v);
        while (used_[i]) i = (i + 1) & mask;
        used_[i] = 1;
        values_[i] = v;
    }

public:
    // Room for count values at half load. When not all of them may be kept,
    // the table starts with room for INTEGER_SET_FIRST and doubles as values
    // come, so that a block of few distinct values among many holds a small
    // one; once half of that is kept, a run of mostly new values takes the
    // whole room at once (as the index of set_keep does).
    explicit IntegerSet(uint32_t count, bool all_kept = true) {
        room_ = std::bit_ceil(std::max<uint32_t>(16, count * 2));
        make(all_kept ? room_ : std::min(room_, INTEGER_SET_FIRST * 2));
    }
    // Enters v; false when it was there.
    bool enter(int32_t v) {
        seen_++;
        uint32_t mask = uint32_t(values_.size()) - 1;
        for (uint32_t i = home(v);; i = (i + 1) & mask) {
            if (!used_[i]) {
                used_[i] = 1;
                values_[i] = v;
                count_++;
                if (count_ * 2 > values_.size()) resize(uint32_t(values_.size()) * 2);
                else if (mostly_new_now() && values_.size() < room_)
                    resize(room_);
                return true;
            }
            if (values_[i] == v) return false;
        }
    }
    // Whether the value entered last made half the first room, most values
    // seen so far being new (see set_mostly_new).
    bool mostly_new_now() const { return set_mostly_new(count_, seen_, INTEGER_SET_FIRST); }
    bool has(int32_t v) const {
        uint32_t mask = uint32_t(values_.size()) - 1;
        for (uint32_t i = home(v); used_[i]; i = (i + 1) & mask)
            if (values_[i] == v) return true;
        return false;
    }
};

// Whether every cell of a block from its position is an integer.
static bool integers_from(const Cell* block) {
    uint32_t length = length_of(block);
    uint32_t from = series_index_clamped(block);
    const Cell* cells = block_ks_abs_at(block, 0);
    for (uint32_t i = from; i < length; i++)
        if (cell_type(&cells[i]) != T_INTEGER) return false;
    return true;
}

static IntegerSet integers_of(const Cell* block) {
    IntegerSet set(length_of(block));
    uint32_t length = length_of(block);
    for (uint32_t i = series_index_clamped(block); i < length; i++) set.enter(cell_int(block_ks_abs_at(block, i)));
    return set;
}

// set_pass over integers: the values of source whose presence in other is
// want (every value with no other), each the first time it comes.
static void integer_pass(Cell* result, IntegerSet& kept, const Cell* source, const IntegerSet* other,
                         bool want, uint32_t capacity) {
    uint32_t length = length_of(source);
    for (uint32_t i = series_index_clamped(source); i < length; i++) {
        Cell cell = *block_ks_abs_at(source, i);
        int32_t v = cell_int(&cell);
        if (other && other->has(v) != want) continue;
        if (!kept.enter(v)) continue;
        block_ks_append(result, &cell);
        if (kept.mostly_new_now()) set_result_room(result, capacity);
    }
}

// The passes of a set operation over a table of keys of one kind: keys_of(block)
// gives a block's keys, pass(source, other, want) keeps the records of source
// whose key's presence in other is want (every one with no other), each the
// first time it comes, as set_pass does.
template <class Keys, class KeysOf, class Pass>
static void keyed_set_op(int32_t op, const Cell* a, const Cell* b, KeysOf keys_of, Pass pass) {
    switch (op) {
    case SET_UNIQUE: pass(a, nullptr, true); break;
    case SET_UNION:
        pass(a, nullptr, true);
        pass(b, nullptr, true);
        break;
    case SET_INTERSECT:
    case SET_EXCLUDE: {
        Keys in_b = keys_of(b);
        pass(a, &in_b, op == SET_INTERSECT);
        break;
    }
    case SET_DIFFERENCE: {
        Keys in_b = keys_of(b);
        pass(a, &in_b, false);
        Keys in_a = keys_of(a);
        pass(b, &in_a, false);
        break;
    }
    default: break;
    }
}

static void integer_set_op(Cell* result, const Cell* a, const Cell* b, int32_t op,
                           uint32_t capacity) {
    // Room for every value of both blocks: difference keeps some of each.
    IntegerSet kept(length_of(a) + (b ? length_of(b) : 0), false);
    keyed_set_op<IntegerSet>(op, a, b, integers_of,
                             [&](const Cell* source, const IntegerSet* other, bool want) {
                                 integer_pass(result, kept, source, other, want, capacity);
                             });
}

// The set operations over blocks of strings alone (no /skip, no hash!): each
// string is hashed once in a pass, by its text (folded unless by case), and
// its key looked up in an open table of hashes and positions, the texts
// compared only where the hashes agree, as block_value_matches compares two
// strings. The records kept, and their order, are those of the general
// passes, which hash each string again for every table it meets.
class TextSet {
    struct Slot {
        uint32_t hash;
        uint32_t at;  // position + 1 in the block; 0 for an empty slot
    };
    const Cell* block_;  // the block the positions are in (a rooted cell)
    bool fold_;
    std::vector<Slot> slots_;
    uint32_t count_ = 0;
    uint32_t seen_ = 0;
    uint32_t room_ = 0;

    uint32_t home(uint32_t hash) const { return (hash * 0x9E3779B1u) & uint32_t(slots_.size() - 1); }
    void make(uint32_t size) { slots_.assign(size, Slot{0, 0}); }
    void place(Slot slot) {
        uint32_t mask = uint32_t(slots_.size()) - 1;
        uint32_t i = home(slot.hash);
        while (slots_[i].at) i = (i + 1) & mask;
        slots_[i] = slot;
    }
    void resize(uint32_t size) {
        std::vector<Slot> old = std::move(slots_);
        make(size);
        for (const Slot& slot : old)
            if (slot.at) place(slot);
    }
    // The slot holding a key equal to the string of the hash, or of an empty
    // slot where it goes. Nothing allocates meanwhile.
    uint32_t probe(const Cell* string, uint32_t hash) const {
        uint32_t mask = uint32_t(slots_.size()) - 1;
        const Cell* cells = block_cells(series_buffer_of(block_));
        uint32_t i = home(hash);
        for (; slots_[i].at; i = (i + 1) & mask)
            if (slots_[i].hash == hash && string_holds(cells + slots_[i].at - 1, string, fold_)) break;
        return i;
    }

public:
    // Room as IntegerSet takes it, for the positions of block.
    TextSet(const Cell* block, bool fold, uint32_t count, bool all_kept = true)
        : block_(block), fold_(fold) {
        room_ = std::bit_ceil(std::max<uint32_t>(16, count * 2));
        make(all_kept ? room_ : std::min(room_, INTEGER_SET_FIRST * 2));
    }
    static uint32_t hash_of(const Cell* string, bool fold) { return hash_value(string, !fold); }
    // Whether a key equal to the string (of the hash) is in the table.
    bool has(const Cell* string, uint32_t hash) const { return slots_[probe(string, hash)].at != 0; }
    // Enters the string at position at of the block unless an equal key is
    // there; false when it was.
    bool enter(const Cell* string, uint32_t hash, uint32_t at) {
        seen_++;
        uint32_t i = probe(string, hash);
        if (slots_[i].at) return false;
        slots_[i] = Slot{hash, at + 1};
        count_++;
        if (count_ * 2 > slots_.size()) resize(uint32_t(slots_.size()) * 2);
        else if (mostly_new_now() && slots_.size() < room_) resize(room_);
        return true;
    }
    bool mostly_new_now() const { return set_mostly_new(count_, seen_, INTEGER_SET_FIRST); }
};

// Whether every cell of a block from its position is a string!.
static bool strings_from(const Cell* block) {
    uint32_t length = length_of(block);
    const Cell* cells = block_ks_abs_at(block, 0);
    for (uint32_t i = series_index_clamped(block); i < length; i++)
        if (cell_type(&cells[i]) != T_STRING) return false;
    return true;
}

// The keys of a block of strings from its position.
static TextSet texts_of(const Cell* block, bool fold) {
    TextSet set(block, fold, length_of(block));
    uint32_t length = length_of(block);
    for (uint32_t i = series_index_clamped(block); i < length; i++) {
        const Cell* string = block_ks_abs_at(block, i);
        set.enter(string, TextSet::hash_of(string, fold), i);
    }
    return set;
}

// set_pass over strings: the strings of source whose key's presence in
// other is want (every string with no other), each the first time it comes.
static void text_pass(Cell* result, TextSet& kept, const Cell* source, const TextSet* other,
                      bool want, bool fold, uint32_t capacity) {
    uint32_t length = length_of(source);
    for (uint32_t i = series_index_clamped(source); i < length; i++) {
        Cell cell = *block_ks_abs_at(source, i);
        uint32_t hash = TextSet::hash_of(&cell, fold);
        if (other && other->has(&cell, hash) != want) continue;
        // The string is entered at the place it takes in the result.
        if (!kept.enter(&cell, hash, length_of(result))) continue;
        block_ks_append(result, &cell);
        if (kept.mostly_new_now()) set_result_room(result, capacity);
    }
}

static void text_set_op(Cell* result, const Cell* a, const Cell* b, int32_t op, bool fold,
                        uint32_t capacity) {
    TextSet kept(result, fold, length_of(a) + (b ? length_of(b) : 0), false);
    keyed_set_op<TextSet>(
        op, a, b, [fold](const Cell* block) { return texts_of(block, fold); },
        [&](const Cell* source, const TextSet* other, bool want) {
            text_pass(result, kept, source, other, want, fold, capacity);
        });
}

void block_set_op(Cell* a, const Cell* b, bool case_, const Cell* skip, int32_t op) {
    uint32_t size = uint32_t(series_skip_size(skip, {.below_one_invalid = true}));
    bool two = op != SET_UNIQUE;
    Cell* second = two ? stack_push(b) : nullptr;
    bool hashed = cell_type(a) == T_HASH || (two && cell_type(second) == T_HASH);
    uint32_t capacity = length_of(a) + (op == SET_UNION ? length_of(second) : 0);
    Cell* result = block_push_only(int32_t(std::max<uint32_t>(std::min(capacity, SET_INDEX_FIRST), 1)));
    if (!hashed && size == 1 && integers_from(a) && (!two || integers_from(second))) {
        integer_set_op(result, a, second, op, capacity);
        Cell out = *result;
        stack_pop(two ? 2 : 1);
        *a = out;
        return;
    }
    if (!hashed && size == 1 && strings_from(a) && (!two || strings_from(second))) {
        text_set_op(result, a, second, op, !case_, capacity);
        Cell out = *result;
        stack_pop(two ? 2 : 1);
        *a = out;
        return;
    }
    SetIndex kept_index(result, std::min(capacity, SET_INDEX_FIRST));
    int32_t cmp = case_ ? CMP_STRICT_EQUAL : CMP_FIND;
    SetLookup kept{nullptr, &kept_index, {}};
    kept.blocks.expected = capacity / size + 1;
    kept.capacity = capacity;
    kept.every_cell = hashed;
    if (hashed) kept.table_node();
    switch (op) {
    case SET_UNIQUE:
        set_pass(result, kept, a, nullptr, nullptr, true, size, cmp);
        break;
    case SET_UNION:
        set_pass(result, kept, a, nullptr, nullptr, true, size, cmp);
        set_pass(result, kept, second, nullptr, nullptr, true, size, cmp);
        break;
    case SET_INTERSECT:
    case SET_EXCLUDE: {
        SetIndex other(second);
        SetLookup others{nullptr, &other, {}};
        set_pass(result, kept, a, second, &others, op == SET_INTERSECT, size, cmp);
        break;
    }
    case SET_DIFFERENCE: {
        SetIndex other_b(second);
        SetLookup in_b{nullptr, &other_b, {}};
        set_pass(result, kept, a, second, &in_b, false, size, cmp);
        SetIndex other_a(a);
        SetLookup in_a{nullptr, &other_a, {}};
        set_pass(result, kept, second, a, &in_a, false, size, cmp);
        break;
    }
    default:
        break;
    }
    if (hashed) {
        cell_type_set(result, T_HASH);
        series_extra_set(result, kept.table_node());
        hashtable_watch_keys(kept.table_node());
    }
    Cell out = *result;
    stack_pop(two ? 2 : 1);
    *a = out;
}

} // namespace kel
