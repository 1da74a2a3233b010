// The routine registry and the runtime routines of the library: quiet
// setters, bit shifts, colour and address tuples, stack inspection, the
// collector's state, the error catalog, and the type predicates. The other
// modules' routines live with them, each module exporting its own table.
#include "library/routines.hpp"
#include "core/actions.hpp"
#include "core/block.hpp"
#include "core/context.hpp"
#include "core/cycle.hpp"
#include "core/error.hpp"
#include "core/error_catalog.hpp"
#include "core/error_value.hpp"
#include "core/eval_values.hpp"
#include "core/function.hpp"
#include "core/interpreter.hpp"
#include "core/library_context.hpp"
#include "core/logic.hpp"
#include "core/natives_table.hpp"
#include "core/object.hpp"
#include "core/ownership.hpp"
#include "core/registry.hpp"
#include "core/series.hpp"
#include "core/stack.hpp"
#include "core/string.hpp"
#include "core/symbol.hpp"
#include "core/trace.hpp"
#include "core/typeset.hpp"
#include "core/unicode.hpp"
#include "core/word.hpp"
#include "datatypes/float.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/money.hpp"
#include "datatypes/tuple.hpp"
#include "io/cmdline.hpp"
#include "io/http.hpp"
#include "library/boot_image.hpp"
#include "core/lexer.hpp"
#include "runtime/collector.hpp"
#include "runtime/output_hooks.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// ---- helpers -----------------------------------------------------------------------------

// Raises script error expect-arg naming the running routine, the type and
// its parameter param.
[[noreturn]] static void routine_expect_arg(uint8_t type, uint32_t param) {
    Cell name;
    stack_frame_word(call_stack.top - 1, &name);
    expect_arg_raise(&name, type, param);
}

static void routine_logic_box(bool value) { logic_make_at(stack_box_new(T_LOGIC), value); }
static void routine_integer_box(int32_t value) { integer_make_at(stack_box_new(T_INTEGER), value); }

// ---- quiet setters -------------------------------------------------------------------------

// set-quiet word value: sets the word without notifying its owner object.
static void routine_set_quiet() {
    uint8_t t = cell_type(data_stack.args);
    if (t != T_WORD && t != T_SET_WORD && t != T_GET_WORD && t != T_LIT_WORD)
        routine_expect_arg(t, 0);
    Cell* word = data_stack.args;
    if (word_context(word) == 0) error_raise(ERR_NOT_DEFINED, word);
    context_set_value(word, data_stack.args + 1, word_context(word), false);
    stack_set_last_reset(data_stack.args + 1);
}

// set-slot-quiet series value: overwrites the element at the series' position
// without notifying its owner; nothing happens at the tail.
static void routine_set_slot_quiet() {
    const Cell* series = data_stack.args;
    uint8_t t = cell_type(series);
    if (t != T_BLOCK && t != T_PAREN && t != T_PATH && t != T_LIT_PATH && t != T_SET_PATH &&
        t != T_GET_PATH)
        routine_expect_arg(T_BLOCK, 0);
    uint32_t index = series_index_clamped(series);
    if (index < series_buffer_of(series)->length())
        cell_copy(data_stack.args + 1, block_ks_abs_at(series, index));
    stack_set_last_reset(data_stack.args + 1);
}

// ---- bit shifts ----------------------------------------------------------------------------

// A shift of the two integer! arguments (see integer_shift).
static void shift_routine(uint8_t shift) {
    if (cell_type(data_stack.args) != T_INTEGER) routine_expect_arg(cell_type(data_stack.args), 0);
    if (cell_type(data_stack.args + 1) != T_INTEGER)
        routine_expect_arg(cell_type(data_stack.args + 1), 1);
    routine_integer_box(
        integer_shift(shift, cell_int(data_stack.args), cell_int(data_stack.args + 1)));
}
static void routine_shift_right() { shift_routine(ROUTINE_SHIFT_RIGHT); }
static void routine_shift_left() { shift_routine(ROUTINE_SHIFT_LEFT); }
static void routine_shift_logical() { shift_routine(ROUTINE_SHIFT_LOGICAL); }

// ---- standard output ------------------------------------------------------------------------

// Whether the last text printed or written to standard output ended with a
// line feed; true before anything was written.
static bool last_lf = true;

static void last_lf_value_hook(const Cell* value, bool newline) {
    if (newline) {
        last_lf = true;
        return;
    }
    SeriesBuffer* b = series_buffer_of(value);
    uint32_t length = b->length();
    if (uint32_t(series_index(value)) >= length) return;  // nothing written: the flag stands
    const uint8_t* last = b->head_ptr() + size_t(length - 1) * b->unit();
    uint32_t c = b->unit() == 1 ? *last : b->unit() == 2 ? *reinterpret_cast<const uint16_t*>(last)
                                                         : *reinterpret_cast<const uint32_t*>(last);
    last_lf = c == '\n';
}
static void last_lf_text_hook(const char* text, size_t len, bool newline) {
    if (newline) last_lf = true;
    else if (len > 0) last_lf = text[len - 1] == '\n';
}
static void routine_last_lf_q() { routine_logic_box(last_lf); }

// ---- tuples ---------------------------------------------------------------------------------

// The n integer! arguments; the first negative one raises script error
// invalid-arg with it.
static void tuple_args(uint32_t n, int32_t* values) {
    for (uint32_t i = 0; i < n; i++) {
        const Cell* arg = data_stack.args + i;
        if (cell_type(arg) != T_INTEGER) routine_expect_arg(cell_type(arg), i);
        values[i] = cell_int(arg);
    }
    for (uint32_t i = 0; i < n; i++)
        if (values[i] < 0) error_raise(ERR_INVALID_ARG, data_stack.args + i);
}
static void routine_as_color() {
    int32_t v[3];
    tuple_args(3, v);
    Cell tuple;  // tuple_rgba writes the whole cell
    tuple_rgba(&tuple, v[0] % 256, v[1] % 256, v[2] % 256, -1);
    stack_set_last_reset(&tuple);
}
// The bytes combine as a | b << 8 | c << 16 | d << 24, unreduced: a value
// above 255 spills into the following bytes.
static void routine_as_ipv4() {
    int32_t v[4];
    tuple_args(4, v);
    uint32_t word = uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
    Cell tuple;
    cell_init(&tuple, T_TUPLE);
    tuple_init(&tuple, 4, word, 0, 0);
    stack_set_last_reset(&tuple);
}

// ---- UTF-8 -----------------------------------------------------------------------------------

// count-chars start pos: the UTF-8 characters from start's position up to
// pos's position. Both must be positions of the same binary, so pos never
// reads outside start's buffer; a pos before start counts 0.
static void routine_count_chars() {
    const Cell* start = data_stack.args;
    const Cell* pos = data_stack.args + 1;
    if (cell_type(start) != T_BINARY) routine_expect_arg(cell_type(start), 0);
    if (cell_type(pos) != T_BINARY) routine_expect_arg(cell_type(pos), 1);
    if (series_node(start) != series_node(pos)) error_raise(ERR_INVALID_ARG, pos);
    uint32_t from = series_index_clamped(start);
    uint32_t to = series_index_clamped(pos);
    const uint8_t* bytes = series_buffer_of(start)->head_ptr();
    int32_t count = 0;
    for (uint32_t i = from; i < to; count++) {
        uint8_t lead = bytes[i];
        uint32_t size = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        i += size;
    }
    routine_integer_box(count);
}

// ---- stacks and tracing -----------------------------------------------------------------------

// The cells in use below the routine's own frame.
static uint32_t stack_cells_in_use() { return stack_index(data_stack.args - 1); }

static void routine_stack_size_q() { routine_integer_box(int32_t(stack_cells_in_use())); }

static void routine_pick_stack() {
    const Cell* idx = data_stack.args;
    if (cell_type(idx) != T_INTEGER) routine_expect_arg(cell_type(idx), 0);
    int32_t n = cell_int(idx);
    if (n > 0 && uint32_t(n) < stack_cells_in_use()) {
        Cell value = data_stack.bottom[n - 1];
        stack_set_last_reset(&value);
    } else {
        none_make_at(stack_box_new(T_NONE));
    }
}

// The ARGS of the frame that called the routine: the routine's own frame
// records them as its caller's ARGS.
static void routine_frame_index_q() {
    routine_integer_box(int32_t(stack_index((call_stack.top - 1)->caller_args)));
}

static void routine_collect_calls() {
    const Cell* blk = data_stack.args;
    if (cell_type(blk) != T_BLOCK) routine_expect_arg(cell_type(blk), 0);
    stack_trace_collect(data_stack.args);
    stack_set_last_reset(data_stack.args);
}

// keep-value buffer value only: appends the value to the buffer as append
// does, as one value when only is true, and gives the value back: the work of
// collect's keep in one step.
static void routine_keep_value() {
    Cell* buffer = data_stack.args;
    uint8_t type = cell_type(buffer);
    if (!series_cell_q(type)) routine_expect_arg(type, 0);
    if (series_node(buffer) == 0) error_raise(ERR_INVALID_PART, buffer);
    const Cell* only = data_stack.args + 2;
    action_lookup_as<InsertFn>(type, A_APPEND)(buffer, data_stack.args + 1, -1,
                                                cell_type(only) == T_LOGIC && logic_get(only), 1, true);
    stack_set_last_reset(data_stack.args + 1);
}

// sum-numbers values: what sum makes of a block, paren or hash whose values
// from its position are all integer! and float!, in one loop: 0 of the first
// value's type with each value added as + adds it (an integer and a float
// make a float). None, for the library's own loop, when the values are none
// or not all numbers of those two types.
static void routine_sum_numbers() {
    const Cell* values = data_stack.args;
    uint8_t type = cell_type(values);
    if (type != T_BLOCK && type != T_PAREN && type != T_HASH) {
        none_make_at(stack_box_new(T_NONE));
        return;
    }
    SeriesBuffer* b = series_buffer_of(values);
    const Cell* cells = block_cells(b);
    uint32_t from = series_index_clamped(values), count = b->length();
    for (uint32_t i = from; i < count; i++) {
        uint8_t t = cell_type(cells + i);
        if (t != T_INTEGER && t != T_FLOAT) from = count + 1;
    }
    if (from >= count) {
        none_make_at(stack_box_new(T_NONE));
        return;
    }
    // The kernels of + for these types, in line: integers add while they fit
    // (integer_math_op), one that overflows goes on as a float, and a float
    // takes the other value as a double (float_do_math).
    bool whole = cell_type(cells + from) == T_INTEGER;
    int32_t n = 0;
    double d = 0.0;
    for (uint32_t i = from; i < count; i++) {
        const Cell* value = cells + i;
        if (whole && cell_type(value) == T_INTEGER) {
            int32_t before = n;
            if (!__builtin_add_overflow(before, cell_int(value), &n)) continue;
            d = double(before) + double(cell_int(value));
            whole = false;
            continue;
        }
        if (whole) d = double(n);
        whole = false;
        d = d + (cell_type(value) == T_INTEGER ? double(cell_int(value)) : cell_double(value));
    }
    Cell sum;
    if (whole) integer_make_at(&sum, n);
    else float_make_at(&sum, d);
    cell_copy(&sum, stack_box_new(T_NONE));
}

// clean-segments reversed file?: the scan of clean-path over a reversed
// path, segment by segment from its start (each ends after its "/", the
// last may have none): "../" adds one to a count of segments to drop, "./"
// is dropped, a lone "/" is kept but for a file when the output already ends
// with "/", any other segment is dropped while the count is above zero, else
// kept unless it is "." or "..". Answers the output, a new string!, still
// reversed.
static void routine_clean_segments() {
    const Cell* text = data_stack.args;
    if (!string_family_q(cell_type(text))) routine_expect_arg(cell_type(text), 0);
    const Cell* file = data_stack.args + 1;
    bool file_q = cell_type(file) == T_LOGIC && logic_get(file);
    SeriesBuffer* b = series_buffer_of(text);
    uint32_t unit = b->unit(), from = series_index_clamped(text), length = b->length();
    std::vector<uint32_t> chars(length > from ? length - from : 0);
    for (uint32_t i = 0; i < chars.size(); i++)
        chars[i] = string_get_char(b->head_ptr() + size_t(from + i) * unit, unit);
    // Whether the segment [at, end) spells the ASCII text.
    auto spells = [&](size_t at, size_t end, std::string_view text) {
        if (end - at != text.size()) return false;
        for (size_t i = 0; i < text.size(); i++)
            if (chars[at + i] != uint8_t(text[i])) return false;
        return true;
    };
    std::vector<uint32_t> out;
    out.reserve(chars.size());
    uint32_t count = 0;
    for (size_t at = 0, size = chars.size(); at < size;) {
        size_t end = at;
        while (end < size && chars[end] != '/') end++;
        if (end < size) end++;  // the segment takes its "/"
        if (spells(at, end, "/")) {
            if (!file_q || out.empty() || out.back() != '/') out.push_back('/');
        } else if (spells(at, end, "../")) {
            count++;
        } else if (spells(at, end, "./")) {
        } else if (count > 0) {
            count--;
        } else if (!spells(at, end, ".") && !spells(at, end, "..")) {
            out.insert(out.end(), chars.begin() + at, chars.begin() + end);
        }
        at = end;
    }
    Cell* result = string_make_at(stack_push_new(T_NONE), uint32_t(out.size()));
    for (uint32_t c : out) string_append_char(result, c);
    stack_set_last_reset(result);
}

// extract-cells series width output: extract's walk over a block, paren or
// hash in one step: every width-th value of the series from its position is
// appended to the output as append/only appends it, the count taken before
// the first (so an output that is the series itself is walked as it was).
// False, doing nothing, for any other series, which takes extract's loop.
static void routine_extract_cells() {
    const Cell* series = data_stack.args;
    const Cell* output = data_stack.args + 2;
    uint8_t type = cell_type(series);
    InsertFn append = series_cell_q(cell_type(output)) && series_node(output) != 0
                          ? action_lookup_as<InsertFn>(cell_type(output), A_APPEND)
                          : nullptr;
    if ((type != T_BLOCK && type != T_PAREN && type != T_HASH) || cell_type(data_stack.args + 1) != T_INTEGER ||
        append == nullptr) {
        routine_logic_box(false);
        return;
    }
    uint32_t width = uint32_t(std::max(cell_int(data_stack.args + 1), 1));
    uint32_t from = series_index_clamped(series), length = series_buffer_length(series);
    uint32_t count = (length - from + width - 1) / width;
    for (uint32_t k = 0; k < count; k++) {
        Cell* into = stack_push(output);
        Cell* value = stack_push(block_cells(series_buffer_of(series)) + from + size_t(k) * width);
        append(into, value, -1, true, 1, true);
        stack_pop(2);
    }
    routine_logic_box(true);
}

static bool typeset_word_has(const char* name, uint8_t type);

// Whether every value of the block from its position is a string!.
static bool join_strings_q(const Cell* block) {
    SeriesBuffer* b = series_buffer_of(block);
    const Cell* cells = block_cells(b);
    for (uint32_t i = series_index_clamped(block), n = b->length(); i < n; i++)
        if (cell_type(cells + i) != T_STRING) return false;
    return true;
}

// The join of count values when every one is a string! or an integer! (a
// key built as rejoin ["id" n]): the copy of the first (or its form) with
// the others appended, made at its full length in the unit of its widest
// text, with each text copied into it once, and pushed; quiet, made in out
// without a collection, or no room where one would be needed. Declined (and
// nothing made) for any other values, and for a result of a gigabyte or
// more, which the general path sizes and checks. values() gives the values
// where they lie at the time: a block's cells may move when the result is
// made, cells held on the data stack never do.
template <bool quiet, typename Values>
static RoutineStepDone join_byte_texts(Values values, uint32_t count, Cell* into) {
    const Cell* cells = values();
    uint64_t total = 0;
    uint32_t unit = 1;
    for (uint32_t i = 0; i < count; i++) {
        const Cell* c = cells + i;
        if (cell_type(c) == T_INTEGER) {
            total += integer_form_count(cell_int(c));
            continue;
        }
        if (cell_type(c) != T_STRING) return RoutineStepDone::declined;
        SeriesBuffer* s = series_buffer_of(c);
        unit = std::max(unit, s->unit());
        total += s->length() - series_index_clamped(c);
    }
    if (total * unit >= (uint64_t(1) << 30)) return RoutineStepDone::declined;
    uint32_t length_made = total ? uint32_t(total) : 1;
    Node node = quiet ? series_new_units_quiet(length_made, unit) : series_new_units(length_made, unit);
    if (!node) return RoutineStepDone::no_room;
    // The values and the texts are read afresh: the allocation may move them.
    cells = values();
    SeriesBuffer* dst = series_buffer(node);
    uint8_t* to = dst->head_ptr();
    for (uint32_t i = 0; i < count; i++) {
        if (cell_type(cells + i) == T_INTEGER) {
            uint8_t digits[16];
            uint32_t length = integer_form_count(cell_int(cells + i));
            integer_form_into(cell_int(cells + i), unit == 1 ? to : digits, length);
            if (unit != 1) string_copy_units(digits, 1, to, unit, length);
            to += length * unit;
            continue;
        }
        SeriesBuffer* s = series_buffer_of(cells + i);
        uint32_t from = series_index_clamped(cells + i);
        uint32_t length = s->length() - from;
        if (s->unit() == unit) std::memcpy(to, s->head_ptr() + from * unit, length * unit);
        else string_copy_units(s->head_ptr() + from * s->unit(), s->unit(), to, unit, length);
        to += length * unit;
    }
    dst->tail = dst->head + uint32_t(total) * unit;
    Cell* out = quiet ? into : stack_push_new(T_NONE);
    series_make_at(out, T_STRING, node, 0);
    // A copy of a first string keeps its line break; the form of an integer is new.
    uint32_t newline = cell_type(cells) == T_STRING ? cells[0].header & CELL_NEWLINE : 0;
    out->header = newline | T_STRING;
    if constexpr (!quiet) stack_set_last_reset(out);
    return RoutineStepDone::made;
}

// join_byte_texts of the values of the block from at.
template <bool quiet>
static RoutineStepDone join_byte_strings(const Cell* block, uint32_t at, Cell* into = nullptr) {
    uint32_t count = series_buffer_of(block)->length() - at;
    return join_byte_texts<quiet>([&] { return block_cells(series_buffer_of(block)) + at; }, count,
                                  into);
}

// join-values block: what rejoin makes of its reduced block, in one step: the
// block itself when empty; else a copy of its first value when that is a
// series (as series? tells), its form when not, with the values after it
// appended as append appends a block, at its head.
static void routine_join_values() {
    Cell* block = data_stack.args;
    if (cell_type(block) != T_BLOCK) routine_expect_arg(cell_type(block), 0);
    uint32_t at = series_index_clamped(block);
    if (at >= series_buffer_length(block)) {
        stack_set_last_reset(block);
        return;
    }
    if (join_byte_strings<false>(block, at) == RoutineStepDone::made) return;
    Cell* out = stack_push(block_ks_abs_at(block, at));
    uint8_t type = cell_type(out);
    if (typeset_word_has("series!", type)) {
        action_lookup_as<CopyFn>(type, A_COPY)(out, nullptr, false, nullptr);
    } else {
        Cell* formed = stack_push_new(T_NONE);
        dispatch_form(out, formed, -1);
        cell_copy(formed, out);
        stack_pop(1);
    }
    Cell* rest = stack_push(block);
    series_index_set(rest, int32_t(at + 1));
    type = cell_type(out);
    if (series_node(out) == 0 && series_cell_q(type)) error_raise(ERR_INVALID_PART, out);
    auto append = action_lookup_as<InsertFn>(type, A_APPEND);
    if (type == T_STRING && join_strings_q(rest)) {
        // Strings appended to a string one by one add what the block of them
        // adds, with no text built for the block first.
        for (uint32_t i = at + 1; i < series_buffer_length(rest); i++) {
            Cell* item = stack_push(block_ks_abs_at(rest, i));
            append(out, item, -1, false, 1, true);
            stack_pop(1);
        }
    } else {
        append(out, rest, -1, false, 1, true);
    }
    stack_pop(1);
    stack_set_last_reset(out);
}

// ---- binding chosen words -------------------------------------------------------------------

// The words bind-words binds: each one's resolved symbol, context and slot.
struct BoundWord {
    uint32_t symbol;
    Node context;
    uint32_t index;
};

// Binds every word, set-word, get-word and lit-word of the series from its
// position, deep through blocks, parens, paths and hashes (strings and
// binaries are not entered), whose spelling is one of the chosen words to
// that word's context and slot. Nothing allocates, so cells are walked in
// place; a series met again inside itself is not entered twice.
static void bind_words_in(Node series, int32_t position, const BoundWord* words, uint32_t count) {
    if (cycles_find(series)) return;
    CycleGuard guard(series);
    SeriesBuffer* b = series_buffer(series);
    uint32_t length = b->length();
    Cell* cells = block_cells(b);
    for (uint32_t i = position < 0 ? 0 : uint32_t(position); i < length; i++) {
        Cell* c = &cells[i];
        switch (cell_type(c)) {
        case T_BLOCK: case T_PAREN: case T_PATH: case T_LIT_PATH: case T_SET_PATH:
        case T_GET_PATH: case T_HASH:
            bind_words_in(series_node(c), series_index(c), words, count);
            break;
        case T_WORD: case T_SET_WORD: case T_GET_WORD: case T_LIT_WORD: {
            uint32_t symbol = symbol_resolve(word_symbol(c));
            for (uint32_t k = 0; k < count; k++)
                if (words[k].symbol == symbol) word_bind_set(c, words[k].context, words[k].index);
            break;
        }
        default: break;
        }
    }
}

// bind-words body words: binds the words of body spelled as one of the bound
// words of the block words (deep, see bind_words_in) as those words are
// bound, and returns body. This is how collect makes keep and collected in
// its body its own without touching the body's other words: a pass over the
// body that reads each cell once and allocates nothing.
static void routine_bind_words() {
    const Cell* body = data_stack.args;
    const Cell* list = data_stack.args + 1;
    if (cell_type(body) != T_BLOCK) routine_expect_arg(cell_type(body), 0);
    if (cell_type(list) != T_BLOCK) routine_expect_arg(cell_type(list), 1);
    constexpr uint32_t MAX_WORDS = 8;
    BoundWord words[MAX_WORDS];
    uint32_t count = 0;
    SeriesBuffer* b = series_buffer_of(list);
    const Cell* cells = block_cells(b);
    for (uint32_t i = series_index_clamped(list), n = b->length(); i < n && count < MAX_WORDS; i++) {
        const Cell* w = &cells[i];
        if (!word_type_q(cell_type(w)) || word_context(w) == 0) continue;
        uint32_t index = word_index(w);
        if (index == WORD_UNBOUND) {
            int32_t found = context_find_word(word_context(w), word_symbol(w), true);
            if (found < 0) continue;
            index = uint32_t(found);
        }
        words[count++] = {symbol_resolve(word_symbol(w)), word_context(w), index};
    }
    if (count) bind_words_in(series_node(body), series_index(body), words, count);
    stack_set_last_reset(data_stack.args);
}

// ---- splitting text ------------------------------------------------------------------------

// The longest delimiter split-text searches for as bytes; a longer one is
// found as find finds it.
constexpr uint32_t SPLIT_NEEDLE_MAX = 64;

// The delimiter's bytes, written to needle, when every character of the
// delimiter is ASCII and no letter, so that find's matching regardless of
// case is the equality of its bytes with the text's units; their count, or
// 0 when the delimiter is not such (or longer than SPLIT_NEEDLE_MAX).
static uint32_t split_plain_needle(const Cell* dlm, char* needle) {
    uint32_t count = 0;
    if (cell_type(dlm) == T_CHAR) {
        if (cell_int(dlm) >= 0x80) return 0;
        needle[count++] = char(cell_int(dlm));
    } else if (string_family_q(cell_type(dlm)) && series_buffer_of(dlm)->unit() == 1) {
        SeriesBuffer* b = series_buffer_of(dlm);
        uint32_t from = series_index_clamped(dlm);
        count = b->length() - from;
        if (count > SPLIT_NEEDLE_MAX) return 0;
        std::memcpy(needle, b->head_ptr() + from, count);
    } else {
        return 0;
    }
    for (uint32_t i = 0; i < count; i++) {
        uint8_t c = uint8_t(needle[i]);
        if (c >= 0x80 || uint32_t((c | 0x20) - 'a') < 26) return 0;
    }
    return count;
}

// The next delimiter at or after at in a text of units of type T wider than
// a byte, the delimiter's ASCII bytes compared with its units, or length.
template <typename T>
static uint32_t split_units_find(const uint8_t* text, uint32_t at, uint32_t length, std::string_view needle) {
    uint32_t count = uint32_t(needle.size());
    for (uint32_t i = at; i + count <= length; i++) {
        if (unit_load<T>(text + i * sizeof(T)) != uint8_t(needle[0])) continue;
        uint32_t k = 1;
        while (k < count && unit_load<T>(text + (i + k) * sizeof(T)) == uint8_t(needle[k])) k++;
        if (k == count) return i;
    }
    return length;
}

// The next delimiter at or after at in the text's buffer of length units, or
// length.
static uint32_t split_plain_find(SeriesBuffer* b, uint32_t at, uint32_t length, std::string_view needle) {
    const uint8_t* text = b->head_ptr();
    if (b->unit() == 2) return split_units_find<uint16_t>(text, at, length, needle);
    if (b->unit() == 4) return split_units_find<uint32_t>(text, at, length, needle);
    const void* hit;
    if (needle.size() == 1) hit = std::memchr(text + at, needle[0], length - at);
    else hit = memmem(text + at, length - at, needle.data(), needle.size());
    return hit ? uint32_t(static_cast<const uint8_t*>(hit) - text) : length;
}

// The places of the byte c in text from at to length, eight bytes a step:
// the first kept of them written to ends; returns how many there are. A
// line's fields are a few bytes long, so a search call for each would cost
// more than the bytes it reads.
static uint32_t split_byte_ends(const uint8_t* text, uint32_t at, uint32_t length, uint8_t c,
                                uint32_t* ends, uint32_t kept) {
    constexpr uint64_t LOWS = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t pattern = 0x0101010101010101ull * c;
    uint32_t found = 0;
    uint32_t i = at;
    for (; length - i >= 8; i += 8) {
        uint64_t word;
        std::memcpy(&word, text + i, 8);
        uint64_t x = word ^ pattern;
        // The high bit of each byte of x that is zero, and of no other: the
        // sums stay within their bytes, so no carry marks a neighbour.
        uint64_t hits = ~(((x & LOWS) + LOWS) | x | LOWS);
        for (; hits; hits &= hits - 1) {
            if (found < kept) ends[found] = i + uint32_t(std::countr_zero(hits) >> 3);
            found++;
        }
    }
    for (; i < length; i++)
        if (text[i] == c) {
            if (found < kept) ends[found] = i;
            found++;
        }
    return found;
}

// split-text over a text and a delimiter that matches only itself: the
// delimiters are found first (the places of the first ones kept), so that the
// block is made once at its size, and each piece is a new series written
// straight into its cell. The block is pushed; quiet, it is made in out, of
// buffers made without a collection, and false is answered where one would
// be needed (what was made is garbage then). wide: the text's unit is read
// from it, else it is one byte, the most common case, made without reading it.
template <bool quiet, bool wide>
static bool split_plain_units(const Cell* series, std::string_view needle, Cell* into) {
    uint8_t type = cell_type(series);
    uint32_t newline = series->header & CELL_NEWLINE;
    uint32_t at = series_index_clamped(series);
    uint32_t length = series_buffer_length(series);
    uint32_t step = uint32_t(needle.size());
    constexpr uint32_t KEPT = 64;
    uint32_t ends[KEPT];
    uint32_t found = 0;
    const uint32_t unit = wide ? series_buffer_of(series)->unit() : 1;
    if (step == 1 && unit == 1) {
        found = split_byte_ends(series_buffer_of(series)->head_ptr(), at, length, uint8_t(needle[0]),
                                ends, KEPT);
    } else {
        SeriesBuffer* text = series_buffer_of(series);
        for (uint32_t end = split_plain_find(text, at, length, needle); end < length;
             end = split_plain_find(text, end + step, length, needle)) {
            if (found < KEPT) ends[found] = end;
            found++;
        }
    }
    Cell* out = into;
    if constexpr (quiet) {
        Node block = series_new_cells_quiet(found + 1);
        if (!block) return false;
        series_make_at(out, T_BLOCK, block, 0);
    } else {
        out = block_push_only(int32_t(found + 1));
    }
    for (uint32_t i = 0; i <= found; i++) {
        uint32_t end = length;
        if (i < found) {
            // The text is read afresh: making a piece may move it.
            end = i < KEPT ? ends[i] : split_plain_find(series_buffer_of(series), at, length, needle);
        }
        uint32_t count = end - at;
        Node node = quiet ? series_new_units_quiet(count ? count : 1, unit)
                          : series_new_units(count ? count : 1, unit);
        if (!node) return false;
        SeriesBuffer* piece = series_buffer(node);
        std::memcpy(piece->head_ptr(), series_buffer_of(series)->head_ptr() + at * unit, count * unit);
        piece->tail = piece->head + count * unit;
        SeriesBuffer* ob = series_buffer_of(out);
        Cell* cell = block_tail_cells(ob);
        series_make_at(cell, type, node, 0);
        cell->header = newline | type;
        ob->tail += sizeof(Cell);
        at = std::min(end + step, length);
    }
    if constexpr (!quiet) stack_set_last_reset(out);
    return true;
}

template <bool quiet>
static bool split_plain(const Cell* series, std::string_view needle, Cell* into = nullptr) {
    if (series_buffer_of(series)->unit() == 1) return split_plain_units<quiet, false>(series, needle, into);
    return split_plain_units<quiet, true>(series, needle, into);
}

// split-text series dlm: the block of the pieces of the text from its
// position between the delimiters (a string, a char or a bitset), found as
// find finds them (so a string or char delimiter matches regardless of case)
// and each taken to be as long as the delimiter (1 for a char or bitset); a
// text that ends with a delimiter gives a last empty piece. Each piece is a
// new series of the text's own type, as copy/part makes it. Every piece costs
// one search and one copy of its characters. An empty string delimiter
// raises script error invalid-arg.
static void routine_split_text() {
    Cell* series = data_stack.args;
    const Cell* dlm = data_stack.args + 1;
    if (!string_family_q(cell_type(series))) routine_expect_arg(cell_type(series), 0);
    uint32_t step = 1;
    if (string_family_q(cell_type(dlm))) {
        uint32_t from = series_index_clamped(dlm);
        step = series_buffer_length(dlm) - from;
        if (step == 0) error_raise(ERR_INVALID_ARG, dlm);
    } else if (cell_type(dlm) != T_CHAR && cell_type(dlm) != T_BITSET) {
        routine_expect_arg(cell_type(dlm), 1);
    }
    char needle[SPLIT_NEEDLE_MAX];
    if (uint32_t count = split_plain_needle(dlm, needle)) {
        split_plain<false>(series, std::string_view(needle, count));
        return;
    }
    auto find = action_lookup_as<FindFn>(cell_type(series), A_FIND);
    Cell* out = block_push_only(8);
    uint32_t at = series_index_clamped(series);
    for (;;) {
        uint32_t length = series_buffer_length(series);
        uint32_t end = length;
        bool last = true;
        Cell* probe = stack_push(series);
        series_index_set(probe, int32_t(at));
        const Cell* found = find(probe, dlm, FindOptions{});
        if (cell_type(found) != T_NONE) {
            end = uint32_t(series_index(found));
            last = false;
        }
        stack_pop(1);
        Cell* piece = stack_push_new(T_NONE);
        series_copy_range(series, at, end - at, piece);
        block_ks_append(out, piece);
        stack_pop(1);
        if (last) break;
        at = std::min(end + step, length);
    }
    stack_set_last_reset(out);
}

// ---- replacing text ----------------------------------------------------------------------

// The texts replace-text reads and writes: string! and the types that
// take their find and change from it, but tag! (whose general replacing
// goes its own way).
static bool replace_target_q(uint8_t type) {
    return (type == T_STRING || type == T_FILE || type == T_URL || type == T_EMAIL) &&
           action_lookup_as<FindFn>(type, A_FIND) == string_find &&
           action_lookup_as<ChangeFn>(type, A_CHANGE) == string_change;
}

// Whether append and change put the value in as its own characters, read
// at once: a char!, or a text of those types (a tag! goes in with its
// brackets; a function would be called).
static bool replace_plain_value_q(const Cell* value) {
    uint8_t type = cell_type(value);
    return type == T_CHAR || (replace_target_q(type) && series_node(value) != 0);
}

// The places of the matches of replace-text's pattern, found one after the
// other (each search starting past the match before): the first ones kept
// in place, the others beyond.
struct ReplaceMatches {
    static constexpr uint32_t KEPT = 32;
    uint32_t kept[KEPT];
    std::vector<uint32_t> more;
    uint32_t count = 0;
    void add(uint32_t at) {
        if (count < KEPT) kept[count] = at;
        else more.push_back(at);
        count++;
    }
    uint32_t operator[](uint32_t i) const { return i < KEPT ? kept[i] : more[i - KEPT]; }
};

// What replace-text makes of its arguments (series pattern value all case)
// before it writes anything: arguments it leaves to the general way, a
// replacing that changes nothing (an empty pattern, or one found nowhere),
// or one that writes, from the first match on.
enum class ReplacePlan : uint8_t { declined, unchanged, writes };
struct ReplaceText {
    uint32_t at;            // the series' position
    uint32_t length;        // the series' length
    uint32_t step;          // the characters of a match
    uint32_t value_length;  // the characters the value puts in
    uint32_t first;         // the first match
    bool all, case_;
};

// The matches of the pattern in the series, from the first on: every one
// with all, as they stand before anything is written; else the first.
static void replace_matches_find(const Cell* series, const Cell* pattern, const ReplaceText& r,
                                 ReplaceMatches* matches) {
    matches->add(r.first);
    if (!r.all) return;
    for (int64_t found = string_search(series, r.first + r.step, pattern, r.case_); found >= 0;
         found = string_search(series, uint32_t(found) + r.step, pattern, r.case_))
        matches->add(uint32_t(found));
}

// A text this long could reach the largest text's size, which the general
// way tests at each of its appends: such a replacing is declined.
constexpr uint32_t REPLACE_LENGTH_MAX = 0x7FFFFFF0 / 16;

// It reads only (see string_search), so that quiet evaluation may ask it.
static ReplacePlan replace_text_plan(const Cell* args, ReplaceText* r) {
    const Cell* series = args;
    const Cell* pattern = args + 1;
    const Cell* value = args + 2;
    uint8_t type = cell_type(series);
    uint8_t pattern_type = cell_type(pattern);
    if (!replace_target_q(type) || series_node(series) == 0 || !replace_plain_value_q(value) ||
        !(pattern_type == T_CHAR || (pattern_type == T_STRING && series_node(pattern) != 0)))
        return ReplacePlan::declined;
    r->all = !logic_false(args + 3);
    r->case_ = !logic_false(args + 4);
    r->step = 1;
    if (pattern_type == T_STRING)
        r->step = series_buffer_length(pattern) - series_index_clamped(pattern);
    if (r->step == 0) return ReplacePlan::unchanged;
    r->length = series_buffer_length(series);
    r->value_length = 1;
    if (cell_type(value) != T_CHAR)
        r->value_length = series_buffer_length(value) - series_index_clamped(value);
    if (r->length > REPLACE_LENGTH_MAX || r->value_length > REPLACE_LENGTH_MAX)
        return ReplacePlan::declined;
    r->at = series_index_clamped(series);
    int64_t first = string_search(series, r->at, pattern, r->case_);
    if (first < 0) return ReplacePlan::unchanged;
    r->first = uint32_t(first);
    return ReplacePlan::writes;
}

// The length and unit of the text the rest of the series becomes when every
// match is replaced by the value. It takes on the widest unit the general
// way's would: the series', and the value's that went in, widened for a
// char as append widens. False when it would be too long to be sure of.
static bool replace_text_size(const Cell* series, const Cell* value, const ReplaceText& r,
                              uint32_t count, uint32_t* total, uint32_t* unit) {
    uint64_t length = uint64_t(r.length - r.at) - uint64_t(count) * r.step +
                      uint64_t(count) * r.value_length;
    if (length > REPLACE_LENGTH_MAX) return false;
    *total = uint32_t(length);
    *unit = series_buffer_of(series)->unit();
    if (cell_type(value) == T_CHAR) *unit = string_unit_for(*unit, uint32_t(cell_int(value)), true);
    else if (r.value_length) *unit = std::max(*unit, series_buffer_of(value)->unit());
    return true;
}

// Writes the value's characters at an address of a buffer of the unit,
// which holds them.
static void replace_value_put(const Cell* value, uint32_t value_length, uint8_t* at, uint32_t unit) {
    if (cell_type(value) == T_CHAR) {
        string_put_char(at, unit, uint32_t(cell_int(value)));
        return;
    }
    SeriesBuffer* vb = series_buffer_of(value);
    const uint8_t* from = vb->head_ptr() + size_t(series_index_clamped(value)) * vb->unit();
    string_copy_units(from, vb->unit(), at, unit, value_length);
}

// That text, of that length and unit, made into out: the stretches of the
// series before and after the matches and the value in place of each.
static void replace_text_build(const Cell* series, const Cell* value, const ReplaceText& r,
                               const ReplaceMatches& matches, uint32_t total, uint32_t unit,
                               Cell* out) {
    string_make_at_unit(out, total, unit);
    // Read after the allocation, which may have moved them.
    SeriesBuffer* text = series_buffer_of(series);
    uint32_t text_unit = text->unit();
    SeriesBuffer* ob = series_buffer_of(out);
    uint8_t* write = ob->head_ptr();
    for (uint32_t i = 0, from = r.at;; i++) {
        uint32_t end = i < matches.count ? matches[i] : r.length;
        string_copy_units(text->head_ptr() + size_t(from) * text_unit, text_unit, write, unit,
                          end - from);
        write += size_t(end - from) * unit;
        if (i == matches.count) break;
        replace_value_put(value, r.value_length, write, unit);
        write += size_t(r.value_length) * unit;
        from = end + r.step;
    }
    ob->tail = ob->head + total * unit;
}

// That text written over the rest of the series itself, where change would
// tell no one and the value lies in another buffer: what change puts in
// place of the rest, without the text built first. The series widens first
// where the text is wider. With a value no longer than a match, the matches
// are changed from the first, the text behind each moving down; with a
// longer one, the tail first makes room for the whole, and they are changed
// from the last, the text behind each moving up.
static void replace_text_in_place(Cell* series, const Cell* value, const ReplaceText& r,
                                  const ReplaceMatches& matches, uint32_t total, uint32_t unit) {
    uint32_t length = r.length;
    uint32_t result = r.at + total;
    if (total) string_widen(series_buffer_of(series), unit);
    if (result > length) string_resize_span(series, length, 0, result - length);
    // Read after the allocations, which may have moved the buffers.
    SeriesBuffer* b = series_buffer_of(series);
    uint32_t u = b->unit();
    uint8_t* base = b->head_ptr();
    auto move = [&](uint32_t to, uint32_t from, uint32_t count) {
        std::memmove(base + size_t(to) * u, base + size_t(from) * u, size_t(count) * u);
    };
    if (r.value_length <= r.step) {
        uint32_t write = matches[0], from = matches[0];
        for (uint32_t i = 0; i < matches.count; i++) {
            move(write, from, matches[i] - from);
            write += matches[i] - from;
            replace_value_put(value, r.value_length, base + size_t(write) * u, u);
            write += r.value_length;
            from = matches[i] + r.step;
        }
        move(write, from, length - from);
        string_resize_span(series, result, length - result, 0);
    } else {
        uint32_t write = result, end = length;
        for (uint32_t i = matches.count; i-- > 0;) {
            uint32_t after = matches[i] + r.step;
            write -= end - after;
            move(write, after, end - after);
            write -= r.value_length;
            replace_value_put(value, r.value_length, base + size_t(write) * u, u);
            end = matches[i];
        }
    }
}

// replace-text series pattern value all case: replace of a string! or char!
// pattern in a text of string!, file!, url! or email! by a text or a char,
// done whole; true once done, false (nothing changed) for any other
// arguments, which replace then takes the general way, and for a text too
// long to be sure of. The steps are those of that way: the pattern is found
// as find finds it (regardless of case unless case is true; a char as the
// one-character text it forms), an empty pattern replaces nothing, and
// without all the first match is changed to the value by change. With all
// every match is found in the text as it was, the text the rest of the
// series becomes is built at once, and change puts it in place of the rest:
// the owner is told once and the cost stays linear whatever the number of
// matches; with no one to tell, that text is written over the rest in
// place. The series' own position is kept.
static void routine_replace_text() {
    ReplaceText r;
    ReplacePlan plan = replace_text_plan(data_stack.args, &r);
    if (plan != ReplacePlan::writes) {
        routine_logic_box(plan == ReplacePlan::unchanged);
        return;
    }
    const Cell* series = data_stack.args;
    const Cell* pattern = data_stack.args + 1;
    const Cell* value = data_stack.args + 2;
    Cell* mark = data_stack.top;
    Cell* probe = stack_push(series);
    bool done = true;
    if (!r.all) {
        series_index_set(probe, int32_t(r.first));
        string_change(probe, value, int32_t(r.step), false, 1);
    } else {
        ReplaceMatches matches;
        replace_matches_find(series, pattern, r, &matches);
        uint32_t total, unit;
        done = replace_text_size(series, value, r, matches.count, &total, &unit);
        bool in_place = !ownership_possible_q(series) &&
                        (cell_type(value) == T_CHAR || series_node(value) != series_node(series));
        if (done && in_place) {
            replace_text_in_place(probe, value, r, matches, total, unit);
        } else if (done) {
            Cell* out = stack_push_new(T_NONE);
            replace_text_build(series, value, r, matches, total, unit, out);
            series_index_set(probe, int32_t(r.at));
            string_change_text(probe, out, int32_t(r.length - r.at));
        }
    }
    data_stack.top = mark;
    routine_logic_box(done);
}

// The replacing of replace-text in a string! written over in place as the
// routine writes it where it tells no one, when that needs neither a wider
// unit nor more room than the buffer has, and is a string nothing owns or
// keeps as a key: the stretch it writes over (the matches alone for a value
// as long as a match, else all from the first match on) is noted first (see
// quiet_text_rewrite_noted). Without all, the first match alone is changed,
// as change/part changes it. False, writing nothing, otherwise.
static bool replace_text_quietly(const Cell* args, const ReplaceText& r) {
    const Cell* series = args;
    const Cell* pattern = args + 1;
    const Cell* value = args + 2;
    if (cell_type(series) != T_STRING) return false;
    SeriesBuffer* b = series_buffer_of(series);
    if ((b->flags & (SERIES_OWNED | SERIES_KEY_FLAGS)) ||
        (cell_type(value) != T_CHAR && series_node(value) == series_node(series)))
        return false;
    // A stretch that may reach past the copy's bound is declined before the
    // matches are searched for, which the routine would search for again.
    bool same = r.value_length == r.step;
    if ((r.all || !same) && uint64_t(r.length - r.first) * b->unit() > QUIET_TEXT_SAVED_MAX) return false;
    ReplaceMatches matches;
    replace_matches_find(series, pattern, r, &matches);
    uint32_t total, unit;
    if (!replace_text_size(series, value, r, matches.count, &total, &unit) || unit != b->unit())
        return false;
    uint32_t result = r.at + total;
    if (result > r.length && uint64_t(result - r.length) * unit > b->size - b->tail) return false;
    // A value as long as a match changes the matches alone, written where
    // they stand; else the text behind the first one moves too.
    if (!quiet_text_rewrite_noted(series, matches[0],
                                  same ? matches[matches.count - 1] + r.step : r.length))
        return false;
    if (same) {
        uint8_t* base = series_buffer_of(series)->head_ptr();
        for (uint32_t i = 0; i < matches.count; i++)
            replace_value_put(value, r.value_length, base + size_t(matches[i]) * unit, unit);
        return true;
    }
    Cell held = *series;
    replace_text_in_place(&held, value, r, matches, total, unit);
    return true;
}

// replace-text's step for quiet evaluation (see routine_quiet_step_of): the
// arguments with which the routine writes nothing, or writes in place as
// replace_text_quietly writes, and answers true; the others are the
// routine's.
static RoutineStepDone replace_text_step(const Cell* args, Cell* out) {
    ReplaceText r;
    ReplacePlan plan = replace_text_plan(args, &r);
    if (plan == ReplacePlan::declined || (plan == ReplacePlan::writes && !replace_text_quietly(args, r)))
        return RoutineStepDone::declined;
    logic_make_at(out, true);
    return RoutineStepDone::made;
}

// join-values' step for quiet evaluation (see routine_quiet_step_of): an
// empty block, and the blocks join_byte_strings joins.
static RoutineStepDone join_values_step(const Cell* args, Cell* out) {
    uint32_t at = series_index_clamped(args);
    if (at < series_buffer_length(args)) return join_byte_strings<true>(args, at, out);
    *out = *args;
    return RoutineStepDone::made;
}

// join-values' step for the values of a block reduced quietly, read where
// they were gathered (see RoutineSpanStep): the values join_byte_texts
// joins. No values would give the block itself, which was never made.
static RoutineStepDone join_values_span_step(const Cell* values, uint32_t count, Cell* out) {
    if (count == 0) return RoutineStepDone::declined;
    return join_byte_texts<true>([values] { return values; }, count, out);
}

// split-text's step for quiet evaluation (see routine_quiet_step_of): the
// texts split_plain splits, each piece made as the routine makes it; any
// other text or delimiter is the routine's.
static RoutineStepDone split_text_step(const Cell* args, Cell* out) {
    char needle[SPLIT_NEEDLE_MAX];
    uint32_t count = split_plain_needle(args + 1, needle);
    if (!count) return RoutineStepDone::declined;
    return split_plain<true>(args, std::string_view(needle, count), out) ? RoutineStepDone::made
                                                                        : RoutineStepDone::no_room;
}

// Library function bodies run untraced, so "active" means a do/trace is
// running and its events are not paused.
static void routine_tracing_q() {
    routine_logic_box(trace_state.requested && trace_state.mask != 0 && !trace_state.failed);
}

// Pauses (false) or resumes (true) the events of a running do/trace. The
// tracing flag itself is put back when the calling library function
// returns, so the pause is kept in the event mask; outside a trace nothing
// changes.
static void routine_trace_set() {
    const Cell* flag = data_stack.args;
    if (cell_type(flag) != T_LOGIC) routine_expect_arg(cell_type(flag), 0);
    if (trace_state.requested)
        trace_state.mask = logic_get(flag) ? trace_events_mask(&trace_state.tracer) : 0;
    unset_make_at(stack_box_new(T_UNSET));
}

// ---- the build ----------------------------------------------------------------------------------

// The date this program was built, or none for a program built without the
// library's boot image (the test programs).
static void routine_build_date() {
    Cell* out = stack_box_new(T_NONE);
    if (!library_build_stamp) return;
    LexerOptions options;
    options.one = true;
    lexer_transcode(out, reinterpret_cast<const uint8_t*>(library_build_stamp),
                    uint32_t(std::strlen(library_build_stamp)), options, nullptr);
    if (cell_type(out) != T_DATE) cell_init(out, T_NONE);
}

// ---- the collector's state ---------------------------------------------------------------------

static void routine_gc_active_q() { routine_logic_box(collector.enabled); }
static void routine_gc_series_cycles() { routine_integer_box(int32_t(collector.series_cycles)); }
static void routine_gc_nodes_cycles() { routine_integer_box(int32_t(collector.nodes_cycles)); }

// ---- the global context and the error catalog ---------------------------------------------------

// An object! over the global context, so that paths through it reach global
// words that local words of the same name hide.
static void routine_make_system_words() {
    Cell object;
    cell_init(&object, T_OBJECT);
    object_set(&object, global_context, 0, 0);  // the context's owner cell is left as it is
    stack_set_last_reset(&object);
}

static void text_mold_string(std::string* out, const char* text) {
    *out += '"';
    for (const char* p = text; *p; p++) {
        if (*p == '"') *out += "^\"";
        else if (*p == '^') *out += "^^";
        else *out += *p;
    }
    *out += '"';
}

// The catalog as Kel source: one object per category with its code, its
// title and one field per id holding the message template.
static std::string error_catalog_text() {
    std::string text;
    for (int c = 0;; c++) {
        const ErrorCategoryEntry* category = error_catalog_category(c);
        if (!category) break;
        text += category->name;
        text += ": make object! [\n    code: " + std::to_string(category->code_base) + "\n    type: ";
        text_mold_string(&text, category->title);
        for (uint16_t i = 0; i < category->id_count; i++) {
            const ErrorIdEntry& id = category->ids[i];
            text += "\n    ";
            text += id.name;
            text += ": ";
            if (id.kind == TEMPLATE_STRING) {
                text_mold_string(&text, id.parts[0].text ? id.parts[0].text : "");
                continue;
            }
            if (id.kind == TEMPLATE_ARG1) {
                text += "none";
                continue;
            }
            text += '[';
            for (int p = 0; p < id.part_count(); p++) {
                if (p) text += ' ';
                const MessagePart& part = id.parts[p];
                if (part.arg == MSG_TEXT) text_mold_string(&text, part.text ? part.text : "");
                else text += ":arg" + std::to_string(int(part.arg));
            }
            text += ']';
        }
        text += "\n]\n";
    }
    return text;
}

// error-catalog-spec: the body block of system/catalog/errors.
static void routine_error_catalog_spec() {
    std::string text = error_catalog_text();
    CellRoot block;
    LexerOptions options;
    lexer_transcode(&block.cell, reinterpret_cast<const uint8_t*>(text.data()),
                    uint32_t(text.size()), options, nullptr);
    stack_set_last_reset(&block.cell);
}

// ---- runtime settings the system object mirrors -----------------------------------------------

static void routine_get_command_line() {
    Cell* line = get_command_line();
    stack_set_last_reset(line);
}

static void routine_get_command_args() {
    Cell* args = get_command_args();
    stack_set_last_reset(args);
}

// float-pretty-set flag: the pretty flag of the float text forms.
static void routine_float_pretty_set() {
    float_pretty = cell_type(data_stack.args) == T_LOGIC && logic_get(data_stack.args);
    unset_make_at(stack_box_new(T_UNSET));
}

// money-currency-list: a new block of the currency codes as words, in index order.
static void routine_money_currency_list() {
    int32_t count = money_currency_count();
    CellRoot list;
    block_make_at(&list.cell, count);
    for (int32_t i = 1; i <= count; i++) {
        Cell word = word_intern(money_currency_code(i));
        block_ks_append(&list.cell, &word);
    }
    stack_set_last_reset(&list.cell);
}

// money-currency-append code: adds a code to the money datatype's list; false
// when the list refuses it.
static void routine_money_currency_append() {
    const Cell* code = data_stack.args;
    if (!word_type_q(cell_type(code))) routine_expect_arg(cell_type(code), 0);
    uint32_t length;
    const uint8_t* name = symbol_name(word_symbol(code), &length);
    std::string text(reinterpret_cast<const char*>(name), length);
    routine_logic_box(money_currency_append(text.c_str()));
}

// money-digits-set digits: the fraction digits form shows for money!; a
// value that is no integer! means the default.
static void routine_money_digits_set() {
    const Cell* digits = data_stack.args;
    money_digits_option = cell_type(digits) == T_INTEGER ? cell_int(digits) : INT32_MIN;
    unset_make_at(stack_box_new(T_UNSET));
}

// error-settings-set stack-depth files: the stack-depth setting and the list of
// running script files that raised errors read.
static void routine_error_settings_set() {
    error_stack_setting_set(data_stack.args);
    error_files_setting_set(data_stack.args + 1);
    unset_make_at(stack_box_new(T_UNSET));
}

// ---- the library's table ------------------------------------------------------------------------

const RoutineDef LIBRARY_ROUTINES[] = {
    {"set-quiet", "word [any-type!] value [any-type!]", routine_set_quiet, 0, nullptr},
    {"set-slot-quiet", "series [any-type!] value [any-type!]", routine_set_slot_quiet, 0, nullptr},
    {"shift-right", "data [integer!] bits [integer!]", routine_shift_right, 0, nullptr},
    {"shift-left", "data [integer!] bits [integer!]", routine_shift_left, 0, nullptr},
    {"shift-logical", "data [integer!] bits [integer!]", routine_shift_logical, 0, nullptr},
    {"last-lf?", "", routine_last_lf_q, 0, nullptr},
    {"build-date", "", routine_build_date, 0, nullptr},
    {"as-color", "r [integer!] g [integer!] b [integer!]", routine_as_color, 0, nullptr},
    {"as-ipv4", "a [integer!] b [integer!] c [integer!] d [integer!]", routine_as_ipv4, 0, nullptr},
    {"as-rgba", "r [integer!] g [integer!] b [integer!] a [integer!]", routine_as_ipv4, 0, nullptr},
    {"count-chars", "start [binary!] pos [binary!]", routine_count_chars, 0, nullptr},
    {"stack-size?", "", routine_stack_size_q, 0, nullptr},
    {"pick-stack", "idx [integer!]", routine_pick_stack, 0, nullptr},
    {"frame-index?", "", routine_frame_index_q, 0, nullptr},
    {"collect-calls", "blk [block!]", routine_collect_calls, 0, nullptr},
    {"join-values", "block [block!]", routine_join_values, 0, nullptr},
    {"sum-numbers", "values [any-type!]", routine_sum_numbers, 0, nullptr},
    {"extract-cells", "series [any-type!] width [any-type!] output [any-type!]", routine_extract_cells, 0,
     nullptr},
    {"clean-segments", "reversed [any-string!] file? [logic!]", routine_clean_segments, 0, nullptr},
    {"keep-value", "buffer [series!] value [any-type!] only [logic! none!]", routine_keep_value, 0, nullptr},
    {"bind-words", "body [block!] words [block!]", routine_bind_words, 0, nullptr},
    {"split-text", "series [any-string!] dlm [any-string! char! bitset!]", routine_split_text, 0, nullptr},
    {"replace-text",
     "series [any-type!] pattern [any-type!] value [any-type!] all [logic! none!] case [logic! none!]",
     routine_replace_text, 0, nullptr},
    {"tracing?", "", routine_tracing_q, 0, nullptr},
    {"trace-set", "flag [logic!]", routine_trace_set, 0, nullptr},
    // Picked up by the library's top level into system/state/GC,
    // system/words and system/catalog/errors; their words are then unset.
    {"gc-active?", "", routine_gc_active_q, 0, nullptr},
    {"gc-series-cycles", "", routine_gc_series_cycles, 0, nullptr},
    {"gc-nodes-cycles", "", routine_gc_nodes_cycles, 0, nullptr},
    {"make-system-words", "", routine_make_system_words, 0, nullptr},
    {"error-catalog-spec", "", routine_error_catalog_spec, 0, nullptr},
    {"get-command-line", "", routine_get_command_line, 0, nullptr},
    {"get-command-args", "", routine_get_command_args, 0, nullptr},
    {"float-pretty-set", "flag [logic!]", routine_float_pretty_set, 0, nullptr},
    {"money-currency-list", "", routine_money_currency_list, 0, nullptr},
    {"money-currency-append", "code [word!]", routine_money_currency_append, 0, nullptr},
    {"money-digits-set", "digits [any-type!]", routine_money_digits_set, 0, nullptr},
    {"error-settings-set", "depth [any-type!] files [any-type!]", routine_error_settings_set, 0,
     nullptr},
#define TYPE_TEST(name, type) \
    {name, "\"Returns true if the value is this type\" value [any-type!]", nullptr, type, nullptr}
    TYPE_TEST("bitset?", T_BITSET), TYPE_TEST("binary?", T_BINARY), TYPE_TEST("block?", T_BLOCK),
    TYPE_TEST("char?", T_CHAR), TYPE_TEST("email?", T_EMAIL), TYPE_TEST("file?", T_FILE),
    TYPE_TEST("float?", T_FLOAT), TYPE_TEST("get-path?", T_GET_PATH),
    TYPE_TEST("get-word?", T_GET_WORD), TYPE_TEST("hash?", T_HASH),
    TYPE_TEST("integer?", T_INTEGER), TYPE_TEST("issue?", T_ISSUE),
    TYPE_TEST("lit-path?", T_LIT_PATH), TYPE_TEST("lit-word?", T_LIT_WORD),
    TYPE_TEST("logic?", T_LOGIC), TYPE_TEST("map?", T_MAP), TYPE_TEST("none?", T_NONE),
    TYPE_TEST("pair?", T_PAIR), TYPE_TEST("paren?", T_PAREN), TYPE_TEST("path?", T_PATH),
    TYPE_TEST("percent?", T_PERCENT), TYPE_TEST("refinement?", T_REFINEMENT),
    TYPE_TEST("set-path?", T_SET_PATH), TYPE_TEST("set-word?", T_SET_WORD),
    TYPE_TEST("string?", T_STRING), TYPE_TEST("tag?", T_TAG), TYPE_TEST("time?", T_TIME),
    TYPE_TEST("typeset?", T_TYPESET), TYPE_TEST("tuple?", T_TUPLE), TYPE_TEST("unset?", T_UNSET),
    TYPE_TEST("url?", T_URL), TYPE_TEST("word?", T_WORD), TYPE_TEST("image?", T_IMAGE),
    TYPE_TEST("date?", T_DATE), TYPE_TEST("money?", T_MONEY), TYPE_TEST("ref?", T_REF),
    TYPE_TEST("point2D?", T_POINT2D), TYPE_TEST("point3D?", T_POINT3D),
    TYPE_TEST("handle?", T_HANDLE), TYPE_TEST("error?", T_ERROR), TYPE_TEST("action?", T_ACTION),
    TYPE_TEST("native?", T_NATIVE), TYPE_TEST("datatype?", T_DATATYPE),
    TYPE_TEST("function?", T_FUNCTION), TYPE_TEST("object?", T_OBJECT), TYPE_TEST("op?", T_OP),
    TYPE_TEST("routine?", T_ROUTINE), TYPE_TEST("vector?", T_VECTOR),
#undef TYPE_TEST
#define TYPESET_TEST(name, set) \
    {name, "\"Returns true if the value is any type of " set "\" value [any-type!]", nullptr, 0, set}
    TYPESET_TEST("any-list?", "any-list!"), TYPESET_TEST("any-block?", "any-block!"),
    TYPESET_TEST("any-function?", "any-function!"), TYPESET_TEST("any-object?", "any-object!"),
    TYPESET_TEST("any-path?", "any-path!"), TYPESET_TEST("any-string?", "any-string!"),
    TYPESET_TEST("any-word?", "any-word!"), TYPESET_TEST("series?", "series!"),
    TYPESET_TEST("number?", "number!"), TYPESET_TEST("immediate?", "immediate!"),
    TYPESET_TEST("scalar?", "scalar!"), TYPESET_TEST("all-word?", "all-word!"),
    TYPESET_TEST("any-point?", "any-point!"), TYPESET_TEST("planar?", "planar!"),
#undef TYPESET_TEST
};
const uint32_t LIBRARY_ROUTINE_COUNT = sizeof LIBRARY_ROUTINES / sizeof LIBRARY_ROUTINES[0];

// The typeset test reads the global word at every call, so a typeset the
// user redefines takes effect at once. A script that gives the word another
// kind of value has not redefined the typeset: the library's typeset of that
// name is read instead, so library code that tests types keeps working. A
// word that holds no typeset either way raises script error invalid-type.
// The name's symbol is made once: the names are the routine table's own
// texts, told apart by their address.
static uint32_t typeset_name_symbol(const char* name) {
    struct Known {
        const char* name;
        uint32_t symbol;
    };
    static Known known[64];
    static uint32_t count = 0;
    for (uint32_t i = 0; i < count; i++)
        if (known[i].name == name) return known[i].symbol;
    uint32_t symbol = symbol_make(name);
    if (count < 64) known[count++] = {name, symbol};
    return symbol;
}

static bool typeset_word_has(const char* name, uint8_t type) {
    Cell word = word_intern_symbol(typeset_name_symbol(name));
    const Cell* set = word_get(&word);
    if (cell_type(set) != T_TYPESET) {
        word = library_word(name);
        set = word_get(&word);
    }
    if (cell_type(set) != T_TYPESET) error_raise(ERR_INVALID_TYPE, &word);
    return typeset_has(set, type);
}

// Every routine's entry by its number: the entries of the tables in the
// order the tables were added, so that a call finds its entry in one step.
constexpr uint32_t ROUTINES_MAX = 256;
static const RoutineDef* entries[ROUTINES_MAX];
static uint32_t entry_count = 0;

// The tables added so far; adding one again adds nothing.
constexpr uint32_t ROUTINE_TABLES_MAX = 8;
static const RoutineDef* added_tables[ROUTINE_TABLES_MAX];
static uint32_t added_table_count = 0;

void routines_table_add(const RoutineDef* table, uint32_t count) {
    for (uint32_t t = 0; t < added_table_count; t++)
        if (added_tables[t] == table) return;
    if (added_table_count == ROUTINE_TABLES_MAX || count > ROUTINES_MAX - entry_count)
        error_raise(ERR_LIMIT_HIT);
    added_tables[added_table_count++] = table;
    for (uint32_t i = 0; i < count; i++) entries[entry_count++] = &table[i];
}

static const RoutineDef* routine_def(uint32_t i) { return i < entry_count ? entries[i] : nullptr; }

static const RoutineDef* routine_def_of(const Cell* routine) {
    const Cell* entry = function_more_cell(routine, MORE_ENTRY);
    return cell_type(entry) == T_INTEGER ? routine_def(uint32_t(cell_int(entry))) : nullptr;
}

// The type a routine of TYPE_TEST tests for; 0 for the others.
static uint8_t routine_type_of(const Cell* routine) {
    const RoutineDef* found = routine_def_of(routine);
    return found && !found->fn && !found->typeset ? found->type : 0;
}

// The shift a routine makes (see RoutineShift).
static uint8_t routine_shift_kind(const Cell* routine) {
    const RoutineDef* found = routine_def_of(routine);
    if (!found) return ROUTINE_SHIFT_NONE;
    if (found->fn == routine_shift_left) return ROUTINE_SHIFT_LEFT;
    if (found->fn == routine_shift_right) return ROUTINE_SHIFT_RIGHT;
    if (found->fn == routine_shift_logical) return ROUTINE_SHIFT_LOGICAL;
    return ROUTINE_SHIFT_NONE;
}

static bool routine_keeps(const Cell* routine) {
    const RoutineDef* found = routine_def_of(routine);
    return found && found->fn == routine_keep_value;
}

static RoutineQuietStep routine_quiet_step(const Cell* routine) {
    const RoutineDef* found = routine_def_of(routine);
    if (found && found->fn == routine_split_text) return {split_text_step, 2};
    if (found && found->fn == routine_replace_text) return {replace_text_step, 5};
    if (found && found->fn == routine_join_values) return {join_values_step, 1, join_values_span_step};
    return {nullptr, 0};
}

void routine_call(const Cell* routine) {
    const RoutineDef* found = routine_def_of(routine);
    if (!found) error_raise(ERR_ROUTINES);
    const RoutineDef& def = *found;
    if (def.fn) {
        def.fn();
        return;
    }
    uint8_t type = cell_type(data_stack.args);
    routine_logic_box(def.typeset ? typeset_word_has(def.typeset, type) : type == def.type);
}

void routines_define() {
    output_hooks_add(last_lf_value_hook, last_lf_text_hook);
    http_services_install();  // read and write of url! values reach HTTP and url-parser
    routine_runner_set(routine_call);
    routine_type_tested_set(routine_type_of);
    routine_shift_of_set(routine_shift_kind);
    routine_keeps_q_set(routine_keeps);
    routine_quiet_step_of_set(routine_quiet_step);
    for (uint32_t i = 0; const RoutineDef* found = routine_def(i); i++) {
        const RoutineDef& def = *found;
        CellRoot spec;
        LexerOptions options;
        lexer_transcode(&spec.cell, reinterpret_cast<const uint8_t*>(def.spec),
                        uint32_t(std::strlen(def.spec)), options, nullptr);
        Cell entry;
        cell_init(&entry, T_INTEGER);
        integer_make_at(&entry, int32_t(i));
        Cell* value = routine_make(&spec.cell, nullptr, &entry, nullptr, true);
        CellRoot word(word_intern(def.name));
        word_set(&word.cell, value);
        stack_pop(1);
    }
}

} // namespace kel
