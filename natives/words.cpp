// Block evaluation and word natives: reduce, compose, get, set, stats, bind
// and in, with set-words, which assigns values to a block of words.
#include "natives/natives.hpp"
#include "natives/native_steps.hpp"
#include "core/actions.hpp"
#include "core/block.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/function.hpp"
#include "core/library_context.hpp"
#include "core/logic.hpp"
#include "core/object.hpp"
#include "core/registry.hpp"
#include "core/series.hpp"
#include "core/stack.hpp"
#include "core/vocabulary.hpp"
#include "core/word.hpp"
#include "datatypes/float.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/map.hpp"
#include "runtime/collector.hpp"
#include "runtime/memory_stats.hpp"
#include <cstring>
#include <iterator>

namespace kel {

static inline Cell* arg(int i) { return data_stack.args + i; }

// ---- targets of reduce and compose ------------------------------------------------------------
// A target is a block value on the data stack. Append mode adds at its tail,
// insert mode at its position, which then moves past what was added.

static void target_add(Cell* target, const Cell* value, bool append) {
    if (!append) {
        block_insert_cell(target, value, false, true);
        return;
    }
    uint32_t at = series_buffer_of(target)->length();
    block_ks_append(target, value);
    hash_index_enter(target, at, 1);
}

// Adds the values of a block (from its position) one by one.
static void target_splice(Cell* target, const Cell* source, bool append) {
    if (!append) {
        block_insert_block(target, source);
        return;
    }
    uint32_t at = series_buffer_of(target)->length();
    block_copy_cells(target, source);
    hash_index_enter(target, at, series_buffer_of(target)->length() - at);
}

// Pushes the target: a copy of out, or a new block with room for the
// source's values from its position. Answers append mode.
static bool target_push(const Cell* source, const Cell* out, Cell** target) {
    if (out) {
        *target = stack_push(out);
        return series_tail_q(*target);
    }
    int32_t room = source ? block_ks_length_q(source) : 1;
    *target = stack_push_new(T_NONE);
    block_make_at(*target, room > 0 ? room : 1);
    return true;
}

// ---- reduce -------------------------------------------------------------------------------------

// Values reduce gathers on the data stack before it makes its block.
constexpr uint32_t REDUCE_RUN = 256;

// Moves the count values above target into it; the first run makes the block,
// at its exact size when it is the last run (else at room cells).
[[gnu::always_inline]] static inline void reduce_flush(Cell* target, uint32_t count, int32_t room) {
    if (cell_type(target) == T_NONE) block_make_at(target, count < REDUCE_RUN ? int32_t(count) : room);
    SeriesBuffer* b = series_buffer_of(target);
    if (b->tail + size_t(count) * sizeof(Cell) <= b->size) {
        // Room for them all: copied at once, nothing allocating meanwhile.
        std::memcpy(block_tail_cells(b), target + 1, size_t(count) * sizeof(Cell));
        b->tail += count * uint32_t(sizeof(Cell));
    } else {
        for (uint32_t i = 1; i <= count; i++) block_ks_append(target, target + i);
    }
    data_stack.top = target + 1;
}

// reduce without /into: the values gather on the data stack and the block is
// made when the walk ends, so a short result takes no room for the words and
// operators of its source. A long one moves into the block in runs of
// REDUCE_RUN values, keeping the stack's use bounded.
//
// A source of at most a run of values is first read in one pass that
// evaluates nothing and allocates nothing: while its values need no
// evaluation (types that evaluate to themselves, words whose values are
// plain, lit-words, which give their words) they are copied above the places
// of the walk's copy of the code and of the target. A source made only of
// such values, so with no operator either, becomes a block of their exact
// count with no walk or frame. Else the walk takes over with the values
// copied so far pending: at the value that needs the evaluator, or, when
// that is an operator, at the value before it, applying the operator found.
static ExitCode reduce_new(const Cell* source) {
    SeriesBuffer* b = series_buffer_of(source);
    uint32_t at = uint32_t(series_index(source));
    uint32_t length = cells_length(b);
    uint32_t count = at < length ? length - at : 0;
    Cell* code = data_stack.top;
    uint32_t free = uint32_t(data_stack.end - code);
    if (free < 3) stack_overflow();
    Cell* target = code + 1;
    Cell* values = target + 1;
    enum { NEXT, EVALUATED, OPERATOR } first = NEXT;
    uint32_t plain = 0;
    const Cell* op = nullptr;
    if (count <= REDUCE_RUN && count + 3 <= free && !trace_state.tracing) {
        const Cell* cells = block_cells(b) + at;
        for (; plain < count; plain++) {
            const Cell* c = cells + plain;
            Cell* slot = values + plain;
            uint8_t type = cell_type(c);
            if (type == T_WORD) {
                const Cell* value = word_value_or_null(c);
                if (!value || !plain_word_value_q(value)) {
                    if (value && cell_type(value) == T_OP) op = value;
                    break;
                }
                cell_copy(value, slot);
            } else if (self_evaluating_type_q(type)) {
                cell_copy(c, slot);
            } else if (type == T_LIT_WORD) {
                cell_copy(c, slot);
                slot->header = T_WORD;
                continue;
            } else {
                break;
            }
            cell_clear_newline(slot);
        }
        if (plain == count) {
            // Both cells below the values are seen by the collector.
            cell_init(code, T_NONE);
            cell_init(target, T_NONE);
            data_stack.top = values + count;
            reduce_flush(target, count, int32_t(count));
            stack_set_last_reset(target);
            return EXIT_CODE_NONE;
        }
        first = EVALUATED;
        if (op && plain > 0) {
            // The value before the operator is its left operand: the walk
            // applies the operator found to it, unless the value came from a
            // lit-word, whose expression the evaluator reads as a whole.
            plain--;
            first = cell_type(cells + plain) == T_LIT_WORD ? NEXT : OPERATOR;
        }
    }
    cell_copy(source, code);
    series_index_set(code, int32_t((at < length ? at : length) + plain));
    cell_init(target, T_NONE);
    data_stack.top = target;
    stack_mark_native_interp(nullptr);
    data_stack.top = values + plain;
    CodeWalk walk(code, length);
    // The cells from the walk's position to its end are the most values it
    // can still give.
    int32_t room = int32_t(length - uint32_t(series_index(code)) + plain);
    uint32_t pending = plain;
    bool step = first != NEXT || !walk.ended();
    while (step) {
        Cell* value;
        ExitCode x = first == OPERATOR    ? walk.next_operators(values + plain, op, &value)
                     : first == EVALUATED ? walk.next_evaluated(&value)
                                          : walk.next(&value);
        if (x != EXIT_CODE_NONE) return x;
        first = NEXT;
        cell_clear_newline(value);
        if (++pending == REDUCE_RUN) {
            reduce_flush(target, pending, room);
            pending = 0;
        }
        step = !walk.ended();
    }
    if (pending || cell_type(target) == T_NONE) reduce_flush(target, pending, room);
    stack_unwind_last();
    return EXIT_CODE_NONE;
}

ExitCode native_reduce(bool check, const int32_t* refinements) {
    const int32_t into = refinements[0];
    if (check && into >= 0) native_arg_check(35, uint32_t(into));
    const Cell* out = into >= 0 ? arg(into) : nullptr;
    if (cell_type(arg(0)) != T_BLOCK) {
        ExitCode x = EXIT_CODE_NONE;
        if (!callable_type_q(cell_type(arg(0))) && cell_type(arg(0)) != T_OP) {
            CellRoot value(*arg(0));
            x = eval_lone_value(&value.cell);
        }
        if (x != EXIT_CODE_NONE || !out) return x;
        CellRoot value(*arg(0));
        Cell* target;
        bool append = target_push(nullptr, out, &target);
        uint32_t start = uint32_t(series_index(target));
        target_add(target, &value.cell, append);
        if (append) {
            series_notify(target, word_symbol(runtime_word(W_INSERT)), 0, 1);
            series_index_set(target, start);
        }
        stack_set_last_reset(target);
        return EXIT_CODE_NONE;
    }
    if (!out) return reduce_new(arg(0));
    CodeWalk walk(arg(0));
    stack_mark_native_interp(nullptr);
    Cell* target;
    bool append = target_push(walk.code, out, &target);
    uint32_t start = uint32_t(series_index(target));
    int32_t added = 0;
    while (!walk.ended()) {
        Cell* value;
        ExitCode x = walk.next(&value);
        if (x != EXIT_CODE_NONE) return x;
        cell_clear_newline(value);
        target_add(target, value, append);
        walk.drop(value);
        added++;
    }
    if (append) {
        if (out) series_notify(target, word_symbol(runtime_word(W_INSERT)), 0, added);
        series_index_set(target, start);
    }
    stack_unwind_last();
    return EXIT_CODE_NONE;
}

// ---- compose ------------------------------------------------------------------------------------

// Composes the block (on the data stack) into the target pushed for it (out
// at the root with /into, else a new block); the target is left pushed.
static ExitCode compose_block(const Cell* block, bool deep, bool only, const Cell* out) {
    Cell* target;
    bool append = target_push(block, out, &target);
    uint32_t start = uint32_t(series_index(target));
    for (uint32_t i = uint32_t(series_index(block));; i++) {
        SeriesBuffer* b = series_buffer_of(block);
        if (i >= b->length()) break;
        Cell value = block_cells(b)[i];
        uint8_t type = cell_type(&value);
        if (type == T_PAREN) {
            if (block_ks_length_q(&value) <= 0) continue;
            Cell* result = data_stack.top;
            ExitCode x;
            try {
                x = eval_block(&value, false);
            } catch (const ExitSignal& signal) {
                return signal.code;
            }
            if (x != EXIT_CODE_NONE) return x;
            if (cell_type(result) == T_BLOCK && !only) target_splice(target, result, append);
            else if (cell_type(result) != T_UNSET) target_add(target, result, append);
            data_stack.top = result;
        } else if (type == T_BLOCK && deep) {
            Cell* nested = stack_push(&value);
            ExitCode x = compose_block(nested, deep, only, nullptr);
            if (x != EXIT_CODE_NONE) return x;
            target_add(target, nested + 1, append);
            data_stack.top = nested;
        } else {
            target_add(target, &value, append);
        }
    }
    if (append) series_index_set(target, start);
    data_stack.top = target + 1;
    return EXIT_CODE_NONE;
}

ExitCode native_compose(bool check, const int32_t* refinements) {
    const int32_t into = refinements[2];
    if (check && into >= 0) native_arg_check(36, uint32_t(into));
    if (cell_type(arg(0)) != T_BLOCK) {
        error_raise_type(ERR_EXPECT_VAL, T_BLOCK, cell_type(arg(0)));
    }
    Cell* block = arg(0);
    const Cell* out = into >= 0 ? arg(into) : nullptr;
    if (out && series_node(out) == series_node(block)) {
        // Composed into itself, the block is read as it was: the walk would
        // otherwise meet each value it adds and never reach the tail.
        cell_copy(block_clone(block, false, false), block);
        stack_pop(1);
    }
    Cell* target = data_stack.top;
    ExitCode x = compose_block(block, refinements[0] != -1, refinements[1] != -1, out);
    if (x != EXIT_CODE_NONE) return x;
    stack_set_last_reset(target);
    return EXIT_CODE_NONE;
}

// ---- get and set --------------------------------------------------------------------------------

static bool path_type_q(uint8_t type) {
    return type == T_PATH || type == T_LIT_PATH || type == T_SET_PATH || type == T_GET_PATH;
}

ExitCode native_get(bool check, const int32_t* refinements) {
    if (check) native_arg_check(21, 0);
    bool any = refinements[0] != -1, case_ = refinements[1] != -1;
    uint8_t type = cell_type(arg(0));
    if (path_type_q(type)) {
        CellRoot path(*arg(0));
        ExitCode x = path_eval_for_native(&path.cell, false, case_);
        if (x != EXIT_CODE_NONE) return x;
        stack_keep();
        return EXIT_CODE_NONE;
    }
    if (type == T_OBJECT) {
        Cell field = word_intern_symbol(runtime_symbol(SYM_VALUES));
        action_lookup_as<ReflectFn>(T_OBJECT, A_REFLECT)(arg(0), &field);
        stack_keep();
        return EXIT_CODE_NONE;
    }
    const Cell* value = interp_word_slot(arg(0));
    if (!any && cell_type(value) == T_UNSET) error_raise(ERR_NO_VALUE, arg(0));
    stack_set_last_reset(value);
    return EXIT_CODE_NONE;
}

// Sets a word of any kind (copied, so it may lie in a series buffer). A
// bound word of a plain or function context is written in place, which
// allocates nothing; the others are held across the general set.
static void word_assign(const Cell* word, const Cell* value) {
    if (word_set_direct(word, value)) return;
    CellRoot target(*word);
    CellRoot held(*value);
    word_set(&target.cell, &held.cell);
}

// set_words from the cells of a block-family series: every word is checked
// and every value read before the first is set, then the words are set in
// order. Words whose slots take a plain write (those of plain and function
// contexts) are written straight from the values' cells; from the first
// that needs the general set on, the buffers are read afresh for each word,
// since a set through an object may run code that moves them.
static void set_words_from_cells(const Cell* words, const Cell* values, uint32_t n, bool any, bool some) {
    uint32_t first = uint32_t(series_index(words));
    uint32_t at = uint32_t(series_index(values));
    uint32_t i = 0;
    {
        SeriesBuffer* vb = series_buffer_of(values);
        const Cell* w = block_cells(series_buffer_of(words)) + first;
        const Cell* v = block_cells(vb) + at;
        uint32_t length = vb->length();
        // The values there are, from the position; none stands for the rest.
        uint32_t have = at < length ? std::min(n, length - at) : 0;
        for (uint32_t k = 0; k < n; k++) {
            if (!any_word_q(cell_type(w + k))) error_raise(ERR_INVALID_ARG, w + k);
            if (!any && k < have && cell_type(v + k) == T_UNSET) error_raise(ERR_NEED_VALUE, w + k);
        }
        for (; i < n; i++) {
            Cell* slot = word_set_slot(w + i);
            if (!slot) break;
            if (i < have) {
                if (some && cell_type(v + i) == T_NONE) continue;
                word_slot_write(slot, v + i);
            } else if (!some) {
                Cell none;
                cell_init(&none, T_NONE);
                word_slot_write(slot, &none);
            }
        }
    }
    for (; i < n; i++) {
        SeriesBuffer* vb = series_buffer_of(values);
        Cell value;
        if (at + i < vb->length()) value = block_cells(vb)[at + i];
        else cell_init(&value, T_NONE);
        if (some && cell_type(&value) == T_NONE) continue;
        Cell word = block_cells(series_buffer_of(words))[first + i];
        word_assign(&word, &value);
    }
}

void set_words(const Cell* words, const Cell* values, uint32_t n, bool any, bool only, bool some) {
    uint8_t vtype = cell_type(values);
    bool series = !only && (block_family_q(vtype) || vtype == T_MAP);
    if (series && vtype != T_MAP) {
        set_words_from_cells(words, values, n, any, some);
        return;
    }
    auto element = [&](uint32_t i) {
        return *block_ks_abs_at(words, uint32_t(series_index(words)) + i);
    };
    // A map's keys and values are read in order by a storage position that
    // each pass carries forward.
    uint32_t at = series ? uint32_t(series_index(values)) : 0;
    if (series) {
        for (uint32_t i = 0; i < n; i++) {
            Cell word = element(i);
            if (!any_word_q(cell_type(&word))) error_raise(ERR_INVALID_ARG, &word);
            if (any) continue;
            Cell value;
            map_cell_next(values, &at, &value);
            if (cell_type(&value) == T_UNSET) error_raise(ERR_NEED_VALUE, &word);
        }
        at = uint32_t(series_index(values));
    }
    for (uint32_t i = 0; i < n; i++) {
        // word_assign holds its own copies across any allocation.
        Cell value;
        if (series) map_cell_next(values, &at, &value);
        else value = *values;
        if (some && cell_type(&value) == T_NONE) continue;
        Cell word = element(i);
        if (!any_word_q(cell_type(&word))) error_raise(ERR_INVALID_ARG, &word);
        word_assign(&word, &value);
    }
}

// set with a block of words (all of them from its position) and a block of
// values, when every word is of a word type with a slot written in place and
// no value is missing one that must be there: the slots are found in one pass
// (a context looked up once for a run of its words) and written in a second,
// with no frame and no allocation. False, having set nothing, for anything
// else, which the general set then does and reports.
static bool set_words_quick(const Cell* words, const Cell* values, bool any, bool some) {
    constexpr uint32_t MOST = 16;
    if (!block_family_q(cell_type(values))) return false;
    SeriesBuffer* wb = series_buffer_of(words);
    int32_t count = int32_t(wb->length()) - series_index(words);
    if (count > int32_t(MOST)) return false;
    uint32_t n = count > 0 ? uint32_t(count) : 0;
    uint32_t at = uint32_t(series_index(values));
    SeriesBuffer* vb = series_buffer_of(values);
    const Cell* w = block_cells(wb) + uint32_t(series_index(words));
    const Cell* v = block_cells(vb) + at;
    uint32_t length = vb->length();
    uint32_t have = at < length ? std::min(n, length - at) : 0;
    Cell* slots[MOST];
    // One pass finds every slot and checks every value before anything is
    // written. No context has the node number of all ones: the first word
    // looks its context up.
    Node context = ~Node(0);
    Cell* base = nullptr;
    uint32_t bound = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (!any_word_q(cell_type(w + i))) return false;
        if (!any && i < have && cell_type(v + i) == T_UNSET) return false;
        if (word_context(w + i) != context) [[unlikely]] {
            context = word_context(w + i);
            base = context_plain_slots(context, &bound);
            if (!base) return false;
        }
        uint32_t index = word_index(w + i);
        if (index >= bound) return false;
        slots[i] = base + index;
    }
    if (some) {
        for (uint32_t i = 0; i < have; i++)
            if (cell_type(v + i) != T_NONE) cell_copy(v + i, slots[i]);
        return true;
    }
    for (uint32_t i = 0; i < have; i++) *slots[i] = v[i];
    for (uint32_t i = have; i < n; i++) cell_init(slots[i], T_NONE);
    return true;
}

ExitCode native_set(bool check, const int32_t* refinements) {
    if (check) native_arg_check(22, 0);
    bool any = refinements[0] != -1, case_ = refinements[1] != -1;
    bool only = refinements[2] != -1, some = refinements[3] != -1;
    Cell* target = arg(0);
    Cell* value = arg(1);
    if (!any && cell_type(value) == T_UNSET) error_raise(ERR_NEED_VALUE, target);
    uint8_t type = cell_type(target);
    if (path_type_q(type)) {
        CellRoot path(*target);
        cell_copy(value, arg(0));
        ExitCode x = path_eval_for_native(&path.cell, true, case_);
        if (x != EXIT_CODE_NONE) return x;
        stack_keep();
        return EXIT_CODE_NONE;
    }
    if (type == T_OBJECT) {
        object_set_values(target, value, ObjectSetOptions{any, only, some});
    } else if (type == T_BLOCK) {
        if (only || !set_words_quick(target, value, any, some)) {
            stack_mark_native_interp(runtime_word(W_LABEL_ANON));
            int32_t n = block_ks_length_q(target);
            set_words(target, value, n > 0 ? uint32_t(n) : 0, any, only, some);
            stack_unwind_none();
        }
    } else {
        word_assign(target, value);
    }
    stack_set_last_reset(value);
    return EXIT_CODE_NONE;
}

// ---- stats --------------------------------------------------------------------------------------

// The detailed statistics block, pushed.
static Cell* stats_block_push() {
    Cell* block = stack_push_new(T_NONE);
    block_make_at(block, 5);
    memory_stats(series_node(block), 2);
    return block;
}

ExitCode native_stats(bool, const int32_t* refinements) {
    if (refinements[0] != -1) {
        // The library's show-memory-stats prints the block.
        Cell* code = stack_push_new(T_NONE);
        block_make_at(code, 2);
        Cell show = library_word("show-memory-stats");
        block_ks_append(code, &show);
        Cell* info = stats_block_push();
        block_ks_append(code, info);
        data_stack.top = info;
        ExitCode x = native_eval_block(code);
        if (x != EXIT_CODE_NONE) return x;
        stack_box_new(T_UNSET);
        return EXIT_CODE_NONE;
    }
    if (refinements[1] != -1) {
        stack_set_last_reset(stats_block_push());
        return EXIT_CODE_NONE;
    }
    uint64_t total = memory_stats(0, 1);
    if (total > 2147483647u) float_box(double(total));
    else integer_box(int32_t(total));
    return EXIT_CODE_NONE;
}

// ---- bind and in --------------------------------------------------------------------------------

// The context of a native's, action's or op's arguments: made from its spec
// (values on the data stack, so its words have no value outside a call),
// owned by the value itself.
static Node native_args_context(const Cell* native) {
    CellRoot owner(*native);
    CellRoot spec;
    cell_init(&spec.cell, T_BLOCK);
    series_node_set(&spec.cell, function_spec(native));
    Node context = context_make_from_spec(&spec.cell, true, false, CONTEXT_FUNCTION);
    cell_copy(&owner.cell, context_owner(context));
    return context;
}

// The context a bind target names: a word's binding, an object's context or a
// function's local context (an op made from a function or routine holds its
// context); 0 when it has none.
static Node bind_context_of(const Cell* value) {
    switch (cell_type(value)) {
    case T_FUNCTION: case T_ROUTINE: return function_context(value);
    case T_NATIVE: case T_ACTION: return native_args_context(value);
    case T_OP: {
        uint8_t source = op_source_type(value);
        return source == T_FUNCTION || source == T_ROUTINE ? function_context(value)
                                                          : native_args_context(value);
    }
    default:  // words, objects, errors, ports
        return word_type_q(cell_type(value)) ? word_context(value) : object_context(value);
    }
}

ExitCode native_bind(bool check, const int32_t* refinements) {
    if (check) {
        native_arg_check(38, 0);
        native_arg_check(38, 1);
    }
    Node context = bind_context_of(arg(1));
    if (context == 0) {
        stack_keep();
        return EXIT_CODE_NONE;
    }
    NodeRoot held(context, ROOT_BLOCK);
    if (cell_type(arg(0)) == T_BLOCK) {
        bool self = cell_type(arg(1)) == T_OBJECT;
        if (refinements[0] != -1) {
            Cell* copy = block_clone(arg(0), true, true);
            stack_set_last_reset(copy);
        }
        bind_block(arg(0), held.node, self);
    } else {
        bind_word(held.node, arg(0));
    }
    stack_keep();
    return EXIT_CODE_NONE;
}

ExitCode native_in(bool check, const int32_t*) {
    if (check) {
        native_arg_check(39, 0);
        native_arg_check(39, 1);
    }
    NodeRoot context(bind_context_of(arg(0)), ROOT_BLOCK);
    if (context.node == 0 || bind_word(context.node, arg(1)) < 0) {
        stack_box_new(T_NONE);
        return EXIT_CODE_NONE;
    }
    if (cell_type(arg(1)) == T_REFINEMENT) arg(1)->header = T_WORD;
    stack_set_last_reset(arg(1));
    return EXIT_CODE_NONE;
}

// ---- natives table -------------------------------------------------------------------------------

// Index, word, spec and entry of the natives defined here.
static const NativeRow natives[] = {
    {21, "get",
     "[\"Returns the value a word refers to\" word [any-word! any-path! object!] /any /case]",
     native_get},
    {22, "set",
     "[\"Sets the value(s) one or more words refer to\" word [any-word! block! object! any-path!]\n"
     "    value [any-type!] /any /case /only /some]",
     native_set},
    {35, "reduce",
     "[\"Returns a copy of a block, evaluating all expressions\" value [any-type!] /into out\n"
     "    [any-block!]]",
     native_reduce},
    {36, "compose",
     "[\"Returns a copy of a block, evaluating only parens\" value [block!] /deep /only /into\n"
     "    out [any-block!]]",
     native_compose},
    {37, "stats", "[\"Returns interpreter statistics\" /show /info]", native_stats},
    {38, "bind",
     "[\"Bind words to a context; returns rebound words\" word [block! any-word!] context\n"
     "    [any-word! any-object! function!] /copy]",
     native_bind},
    {39, "in",
     "[\"Returns the given word bound to the object's context\" object [any-object! any-function!]\n"
     "    word [any-word! refinement!]]",
     native_in},
};
const NativeTable WORDS_NATIVES = {natives, uint32_t(std::size(natives))};

} // namespace kel
