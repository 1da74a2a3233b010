// Path evaluation: a path selects into values step by step through the path
// selection of each value's datatype; a function met at the head, or as the
// value of a step (an object's method), is called with the elements after it
// as refinements and its arguments taken from the code after the path.
#include "core/actions.hpp"
#include "core/block.hpp"
#include "core/error.hpp"
#include "core/eval_values.hpp"
#include "core/function.hpp"
#include "core/interpreter.hpp"
#include "core/object.hpp"
#include "core/series.hpp"
#include "core/stack.hpp"
#include "core/series_pick.hpp"
#include "core/trace.hpp"

namespace kel {

static inline const Cell* path_element(const Cell* path, uint32_t k) {
    return eval_cells(series_buffer_of(path)) + k;
}
static inline uint32_t path_length(const Cell* path) { return cells_length(series_buffer_of(path)); }

static void trace_path(uint32_t event, const Cell* path, uint32_t k, const Cell* value) {
    trace_fire_event(event, path, int32_t(k), nullptr, value);
}

// Values of these types live in their cell: a path that sets one of their
// fields changes a copy, which must go back where the value was read from.
static inline bool value_held_by_copy_q(uint8_t type) {
    constexpr uint64_t referred =
        1ull << T_BLOCK | 1ull << T_PAREN | 1ull << T_HASH | 1ull << T_PATH | 1ull << T_LIT_PATH |
        1ull << T_SET_PATH | 1ull << T_GET_PATH | 1ull << T_STRING | 1ull << T_FILE |
        1ull << T_URL | 1ull << T_TAG | 1ull << T_EMAIL | 1ull << T_REF | 1ull << T_BINARY |
        1ull << T_VECTOR | 1ull << T_IMAGE | 1ull << T_BITSET | 1ull << T_MAP | 1ull << T_OBJECT |
        1ull << T_ERROR | 1ull << T_PORT;
    static_assert(TYPE_COUNT <= 64);
    return !((referred >> (type & 63)) & 1);
}

// After a set-path's last step changed the value before it in place: while
// that value is held by copy, store it into its own parent (the step before),
// and at the head into the head word. Storing goes through the parent's own
// path setter, which is what tells the owner of the changed value: an object
// runs its on-change* once with the old and the new value, an owned block-like
// series its owner's on-deep-change*. A path of two elements changes the head
// word's value without telling anyone.
static void path_write_back(const Cell* path, const Cell* word, Cell* start, uint32_t steps,
                            uint32_t head, bool case_) {
    if (steps == 0) return;
    for (uint32_t i = steps - 1;; i--) {
        Cell* value = start + 2 * i;
        if (!value_held_by_copy_q(cell_type(value))) return;
        if (i == 0) {
            cell_copy(value, interp_word_slot(word));
            return;
        }
        Cell* scratch = stack_push_new(T_NONE);
        dispatch_eval_path(start + 2 * (i - 1), start + 2 * i - 1, value, path, head + i, case_,
                           scratch);
    }
}

// A word's value cell: read in line where the word's context holds it, as
// interp_word_slot would find it.
static inline Cell* path_word_slot(const Cell* word) {
    const Cell* value = word_value_or_null(word);
    return value ? const_cast<Cell*>(value) : interp_word_slot(word);
}

// path_step_in_line's step into a series that is not a block (string!,
// binary!, vector!) by an integer, as the series' path selection takes it:
// the element picked, or poked with the set value, which out then holds.
[[gnu::noinline]] static bool path_step_series(const Cell* parent, const Cell* element,
                                               const Cell* set_value, Cell* out) {
    if (!series_path_type_q(cell_type(parent))) return false;
    cell_copy(parent, out);
    if (set_value) series_poke(out, element, set_value);
    else series_pick(out, element);
    return true;
}

// One step done in line, as the parent's path selection would do it: an
// element of a series by an integer (picked, or poked when set_value is
// given), or an object's field by a word (neither unset nor a
// function, nor one whose set must notify). False, with out unusable, for
// anything else, which dispatch_eval_path takes.
[[gnu::always_inline]] static inline bool path_step_in_line(const Cell* parent, const Cell* element,
                                     const Cell* set_value, Cell* out) {
    uint8_t type = cell_type(parent);
    if (cell_type(element) == T_INTEGER && block_family_q(type)) {
        if (!set_value) return series_pick_integer_into(parent, cell_int(element), out);
        cell_copy(parent, out);
        if (!series_poke_integer(out, cell_int(element), set_value))
            series_poke(out, element, set_value);
        return true;
    }
    if (type == T_OBJECT && cell_type(element) == T_WORD) {
        if (!set_value) return object_field_read(parent, element, out);
        cell_copy(parent, out);
        return object_path_step(out, element, set_value);
    }
    if (cell_type(element) == T_INTEGER) return path_step_series(parent, element, set_value, out);
    return false;
}

// A read step done in line in the current value's own cell: path_step_in_line
// for a read whose value the path takes as it is, which a function value is
// only for a get-path (anywhere else it is a method, called by the general
// step). False, with current unchanged, otherwise.
[[gnu::always_inline]] static inline bool path_read_in_line(Cell* current, const Cell* element, bool get) {
    Cell got;
    if (!path_step_in_line(current, element, nullptr, &got)) return false;
    if (!get && callable_type_q(cell_type(&got))) return false;
    *current = got;
    return true;
}

// Pushes the value of the path's element k into *element: a get-word's
// value, a paren's result (evaluated now), any other element as it stands.
// An element of no value fails, naming the element as written.
[[gnu::always_inline]] static inline ExitCode path_element_push(const Cell* path, uint32_t k, Cell** element) {
    Cell* value = stack_push(path_element(path, k));
    if (trace_state.tracing) trace_path(TRACE_FETCH, path, k, value);
    if (cell_type(value) == T_GET_WORD) {
        cell_copy(path_word_slot(value), value);
    } else if (cell_type(value) == T_PAREN) {
        Cell got;
        if (paren_value_quiet(value, &got)) {
            *value = got;
            *element = value;
            return EXIT_CODE_NONE;
        }
        ExitCode x = eval_block(value, false);
        if (x != EXIT_CODE_NONE) return x;
        cell_copy(value + 1, value);
        data_stack.top = value + 1;
    }
    if (cell_type(value) == T_UNSET) {
        Cell written = *path_element(path, k);
        error_raise(ERR_INVALID_PATH, path, &written);
    }
    *element = value;
    return EXIT_CODE_NONE;
}

// A read step done as the path selection of the current value's datatype
// does it, the element's value pushed above current: the value it gives
// replaces current, top := current + 1. A function value is a method, unless
// the path is a get-path: it is called with the elements after it as its
// refinements, its result replacing current, and *called ends the path.
[[gnu::always_inline]] static inline ExitCode path_read_step(const Cell* path, EvalCursor& cursor, bool get, bool case_,
                               uint32_t k, Cell* current, const Cell* element, bool* called) {
    Cell* out = stack_push_new(T_NONE);
    if (!path_step_in_line(current, element, nullptr, out))
        dispatch_eval_path(current, element, nullptr, path, k, case_, out);
    *called = !get && callable_type_q(cell_type(out));
    if (*called) {
        const Cell* name = cell_type(element) == T_WORD ? element : nullptr;
        ExitCode x = eval_code(out, cursor, {path, k + 1}, name, current, CALL_PUSH);
        if (x != EXIT_CODE_NONE) return x;
        cell_copy(data_stack.top - 1, current);
    } else {
        cell_copy(out, current);
    }
    data_stack.top = current + 1;
    return EXIT_CODE_NONE;
}

// The steps of a path that sets nothing, from the head's value at start,
// which each step replaces: integer and word elements and get-words' values
// are read in line where they can be, every other element and step as the
// path selection of the value's datatype does them.
static ExitCode path_read_steps(const Cell* path, EvalCursor& cursor, bool get, bool case_,
                                uint32_t head, Cell* start) {
    Cell* current = start;
    for (uint32_t k = head + 1; k < path_length(path); k++) {
        if (!trace_state.tracing) {
            const Cell* element = path_element(path, k);
            if (cell_type(element) == T_GET_WORD) element = word_value_or_null(element);
            if (element && path_read_in_line(current, element, get)) continue;
        }
        Cell* element;
        ExitCode x = path_element_push(path, k, &element);
        if (x != EXIT_CODE_NONE) return x;
        if (!trace_state.tracing && path_read_in_line(current, element, get)) {
            data_stack.top = current + 1;
            continue;
        }
        bool called;
        x = path_read_step(path, cursor, get, case_, k, current, element, &called);
        if (x != EXIT_CODE_NONE) return x;
        if (called) break;
    }
    return EXIT_CODE_NONE;
}

// A path of one step, the common path, while nothing is traced: its head
// word's value is taken as the general steps take it and the step done as
// they do it, without their bookkeeping. A set needs nothing written back,
// as it is taken only into a value not held by copy. False, with nothing
// done, for any other path and a head word whose value the general steps
// must look at first.
[[gnu::always_inline]] static inline bool path_eval_one(const Cell* path, EvalCursor& cursor,
                                                        PathOptions options, ExitCode* x) {
    if (trace_state.tracing) return false;
    SeriesBuffer* b = series_buffer_of(path);
    uint32_t head = uint32_t(series_index(path));
    if (cells_length(b) != head + 2) return false;
    const Cell* cells = eval_cells(b) + head;
    if (cell_type(cells) != T_WORD) return false;
    const Cell* value = word_value_or_null(cells);
    if (!value || (options.set ? value_held_by_copy_q(cell_type(value)) : !plain_word_value_q(value)))
        return false;
    *x = EXIT_CODE_NONE;
    Cell* current = stack_push(value);
    const Cell* written = cells + 1;
    if (!options.set && cell_type(written) == T_GET_WORD) written = word_value_or_null(written);
    if (options.set || !written || cell_type(written) == T_PAREN ||
        !path_read_in_line(current, written, options.get)) {
        Cell* element;
        *x = path_element_push(path, head + 1, &element);
        if (*x != EXIT_CODE_NONE) return true;
        if (options.set) {
            Cell* out = stack_push_new(T_NONE);
            if (!path_step_in_line(current, element, data_stack.args, out))
                dispatch_eval_path(current, element, data_stack.args, path, head + 1,
                                   options.case_, out);
            cell_copy(out, current);
        } else if (trace_state.tracing || !path_read_in_line(current, element, options.get)) {
            bool called;
            *x = path_read_step(path, cursor, options.get, options.case_, head + 1, current,
                                element, &called);
            if (*x != EXIT_CODE_NONE) return true;
        }
        data_stack.top = current + 1;
        // A paren may have started a trace.
        if (trace_state.tracing) trace_path(TRACE_EXIT, path, path_length(path), current);
    }
    if (!options.push) stack_set_last_reset(current);
    return true;
}

// The steps of a set-path, from the head's value at start: the values met and
// the elements used stay on the data stack, step i's element and value at
// start + 2i - 1 and start + 2i, so that a changed copy can be written back
// where it came from; the last step sets ARGS[0]. *end is the value the path
// ends with.
static ExitCode path_set_steps(const Cell* path, const Cell* word, uint32_t head, bool case_,
                               Cell* start, Cell** end) {
    Cell* current = start;
    uint32_t steps = 0;
    for (uint32_t k = head + 1; k < path_length(path); k++) {
        Cell* element;
        ExitCode x = path_element_push(path, k, &element);
        if (x != EXIT_CODE_NONE) return x;
        const Cell* set_value = k + 1 >= path_length(path) ? data_stack.args : nullptr;
        Cell* out = stack_push_new(T_NONE);
        if (!path_step_in_line(current, element, set_value, out))
            dispatch_eval_path(current, element, set_value, path, k, case_, out);
        steps++;
        current = out;
    }
    path_write_back(path, word, start, steps, head, case_);
    *end = current;
    return EXIT_CODE_NONE;
}

ExitCode interp_eval_path(const Cell* path, EvalCursor& cursor, PathOptions options) {
    ExitCode one;
    if (path_eval_one(path, cursor, options, &one)) return one;
    bool set = options.set, get = options.get, push = options.push, case_ = options.case_;
    Cell* start = data_stack.top;
    uint32_t length = path_length(path);
    uint32_t head = uint32_t(series_index(path));
    if (head >= length) error_raise(ERR_EMPTY_PATH, path);
    if (trace_state.tracing) {
        trace_path(TRACE_ENTER, path, head, nullptr);
        Cell first = *path_element(path, head);
        trace_path(TRACE_FETCH, path, head, &first);
    }
    Cell word = *path_element(path, head);
    if (cell_type(&word) != T_WORD) error_raise(ERR_WORD_FIRST, path);
    Cell* value = path_word_slot(&word);
    uint8_t t = cell_type(value);
    if (callable_type_q(t)) {
        if (set) error_raise(ERR_INVALID_PATH_SET, path);
        if (get) error_raise(ERR_INVALID_PATH_GET, path);
        ExitCode x = eval_code(value, cursor, {path, head + 1}, &word, nullptr, push ? CALL_PUSH : 0u);
        if (x != EXIT_CODE_NONE) return x;
        if (trace_state.tracing) trace_path(TRACE_EXIT, path, head, push ? data_stack.top - 1 : data_stack.args);
        return EXIT_CODE_NONE;
    }
    if (t == T_UNSET) error_raise(ERR_UNSET_PATH, path, &word);
    Cell* current = stack_push(value);
    if (trace_state.tracing) trace_path(TRACE_PUSH, path, head, current);
    ExitCode x = set ? path_set_steps(path, &word, head, case_, start, &current)
                     : path_read_steps(path, cursor, get, case_, head, start);
    if (x != EXIT_CODE_NONE) return x;
    if (trace_state.tracing) trace_path(TRACE_EXIT, path, path_length(path), current);
    if (push) {
        cell_copy(current, start);
        data_stack.top = start + 1;
    } else {
        stack_set_last_reset(current);
    }
    return EXIT_CODE_NONE;
}

ExitCode path_eval_for_native(const Cell* path, bool set, bool case_) {
    Cell* held = stack_push(path);
    uint32_t length = path_length(held);
    // No code follows: a function reached by the path finds no arguments.
    EvalCursor cursor{held, length, length};
    ExitCode x = interp_eval_path(held, cursor, {.set = set, .get = !set, .push = true, .case_ = case_});
    if (x != EXIT_CODE_NONE) return x;
    stack_set_last_reset(data_stack.top - 1);
    return EXIT_CODE_NONE;
}

} // namespace kel
