// Operations on numbers and one-step paths that the evaluator makes without
// a call (see core/eval_values.hpp).
#include "core/eval_values.hpp"
#include "core/actions.hpp"
#include "core/block.hpp"
#include "core/lexer.hpp"
#include "core/logic.hpp"
#include "core/natives_table.hpp"
#include "core/numbers.hpp"
#include "core/object.hpp"
#include "core/series.hpp"
#include "core/series_pick.hpp"
#include "core/string.hpp"
#include "core/word.hpp"
#include "core/vocabulary.hpp"
#include "runtime/platform/platform.hpp"

#include <array>
#include <cmath>

namespace kel {

// ---- numbers ---------------------------------------------------------------------------------
// Every case not computed here answers false, touching nothing, and the
// action or native runs (and raises what it raises).

// The math operation of an action, or -1.
static inline int32_t action_math(uint32_t index) {
    switch (index) {
    case A_ADD: return OP_ADD;
    case A_SUBTRACT: return OP_SUBTRACT;
    case A_MULTIPLY: return OP_MULTIPLY;
    case A_DIVIDE: return OP_DIVIDE;
    case A_REMAINDER: return OP_REMAINDER;
    case A_AND_T: return OP_AND;
    case A_OR_T: return OP_OR;
    case A_XOR_T: return OP_XOR;
    default: return -1;
    }
}

static inline double number_double(const Cell* c) {
    return cell_type(c) == T_INTEGER ? double(cell_int(c)) : cell_double(c);
}

static bool number_math(int32_t math, Cell* left, const Cell* right) {
    uint8_t lt = cell_type(left), rt = cell_type(right);
    if (lt == T_INTEGER && rt == T_INTEGER) {
        int32_t a = cell_int(left), b = cell_int(right), n;
        switch (math) {
        case OP_ADD:
            if (__builtin_add_overflow(a, b, &n)) break;
            cell_set_int(left, n);
            return true;
        case OP_SUBTRACT:
            if (__builtin_sub_overflow(a, b, &n)) break;
            cell_set_int(left, n);
            return true;
        case OP_MULTIPLY:
            if (__builtin_mul_overflow(a, b, &n)) break;
            cell_set_int(left, n);
            return true;
        case OP_REMAINDER:
            // The sign of the dividend, as the remainder action gives it.
            if (b == 0 || b == -1) return false;
            cell_set_int(left, a % b);
            return true;
        case OP_DIVIDE:
            if (b == 0 || b == -1) return false;
            integer_divide_at(left, a, b);
            return true;
        default: break;
        }
        integer_math_op(a, b, math, left);
        return true;
    }
    // and, or and xor take two integers here; the actions tell the rest.
    if (!number_type_q(lt) || !number_type_q(rt) || math >= OP_OR) return false;
    double a = number_double(left), b = number_double(right), r;
    switch (math) {
    case OP_ADD: r = a + b; break;
    case OP_SUBTRACT: r = a - b; break;
    case OP_MULTIPLY: r = a * b; break;
    case OP_DIVIDE: r = a / b; break;
    default: r = float_math_op(a, b, math); break;
    }
    cell_init(left, T_FLOAT);
    cell_set_double(left, r);
    return true;
}

static bool number_compare(int32_t comparison, Cell* left, const Cell* right) {
    uint8_t lt = cell_type(left), rt = cell_type(right);
    int32_t r;
    if (lt == T_INTEGER && rt == T_INTEGER) {
        int32_t a = cell_int(left), b = cell_int(right);
        r = (a > b) - (a < b);
    } else if (number_type_q(lt) && number_type_q(rt)) {
        if (comparison == CMP_STRICT_EQUAL && lt != rt) r = 1;
        else r = float_compare_doubles(number_double(left), number_double(right), comparison);
    } else {
        return false;
    }
    logic_make_at(left, comparison_holds(comparison, r));
    return true;
}

bool number_function_q(const Cell* function, uint8_t type) {
    if (type == T_ACTION) return action_math(function_index(function)) >= 0;
    return type == T_NATIVE && native_comparison(function_index(function)) >= 0;
}

bool number_operation_general(const Cell* function, uint8_t type, Cell* left, const Cell* right) {
    if (type == T_ACTION) {
        int32_t math = action_math(function_index(function));
        return math >= 0 && number_math(math, left, right);
    }
    if (type != T_NATIVE) return false;
    int32_t comparison = native_comparison(function_index(function));
    return comparison >= 0 && number_compare(comparison, left, right);
}

[[gnu::noinline]] bool text_comparison(const Cell* function, uint8_t type, Cell* left,
                                       const Cell* right) {
    if (type != T_NATIVE || cell_type(right) != T_STRING ||
        action_slot_as<CompareFn>(T_STRING, A_COMPARE) != string_compare)
        return false;
    int32_t comparison = native_comparison(function_index(function));
    if (comparison < 0 || comparison > CMP_GREATER_OR_EQUAL) return false;
    bool holds = comparison_holds(comparison, string_compare_values(left, right, comparison, false));
    logic_make_at(left, holds);
    return true;
}

static QuietMoneyOperation quiet_money_operation = nullptr;
static CompareFn quiet_money_compare = nullptr;

void quiet_money_operation_set(QuietMoneyOperation operation, CompareFn compare) {
    quiet_money_operation = operation;
    quiet_money_compare = compare;
}

// The quiet round/to of each round action that has one (integer!'s,
// float!'s, money!'s).
struct QuietRound {
    RoundFn round;
    QuietRoundTo quiet;
};
static std::array<QuietRound, 4> quiet_rounds_to{};

void quiet_round_to_set(RoundFn round, QuietRoundTo quiet) {
    for (QuietRound& r : quiet_rounds_to) {
        if (r.round && r.round != round) continue;
        r = {round, quiet};
        return;
    }
}

bool quiet_round_to(Cell* value, const Cell* scale) {
    auto round = action_slot_as<RoundFn>(cell_type(value), A_ROUND);
    for (const QuietRound& r : quiet_rounds_to)
        if (r.round && r.round == round) return r.quiet(value, scale);
    return false;
}

[[gnu::noinline]] bool money_operation(const Cell* function, uint8_t type, Cell* left,
                                       const Cell* right) {
    if (!quiet_money_operation) return false;
    if (type == T_ACTION) {
        int32_t math = action_math(function_index(function));
        return math >= 0 && math <= OP_REMAINDER && quiet_money_operation(left, right, math, -1);
    }
    if (type != T_NATIVE || action_slot_as<CompareFn>(T_MONEY, A_COMPARE) != quiet_money_compare)
        return false;
    int32_t comparison = native_comparison(function_index(function));
    return comparison >= 0 && comparison <= CMP_GREATER_OR_EQUAL &&
           quiet_money_operation(left, right, -1, comparison);
}

// Arithmetic with a char!, as the math actions make it: an integer and a
// char, the char's codepoint taken as an integer (as integer!'s actions take
// it); a char plus, minus or times a char or an integer, or its remainder
// by one, where the codepoint stays in range (the char's actions raise
// overflow outside it, and zero-divide for a remainder by 0). Any other
// step with a char goes to its action.
static bool char_math(int32_t math, Cell* left, const Cell* right) {
    if (cell_type(left) == T_INTEGER) {
        Cell codepoint = *right;
        cell_type_set(&codepoint, T_INTEGER);
        return number_math(math, left, &codepoint);
    }
    int32_t a = cell_int(left), b = cell_int(right), n;
    bool over;
    switch (math) {
    case OP_ADD: over = __builtin_add_overflow(a, b, &n); break;
    case OP_SUBTRACT: over = __builtin_sub_overflow(a, b, &n); break;
    case OP_MULTIPLY: over = __builtin_mul_overflow(a, b, &n); break;
    case OP_REMAINDER:
        over = b == 0 || b == -1;
        if (!over) n = a % b;
        break;
    default: return false;
    }
    if (over || n < 0 || n > CHAR_MAX_CODEPOINT) return false;
    cell_set_int(left, n);
    return true;
}

[[gnu::noinline]] bool char_operation(const Cell* function, uint8_t type, Cell* left,
                                      const Cell* right) {
    uint8_t lt = cell_type(left), rt = cell_type(right);
    if (type != T_ACTION || !((lt == T_CHAR && (rt == T_CHAR || rt == T_INTEGER)) ||
                              (lt == T_INTEGER && rt == T_CHAR)))
        return false;
    int32_t math = action_math(function_index(function));
    return math >= 0 && char_math(math, left, right);
}

// ---- paths of one step ------------------------------------------------------------------------

// The value of self bound to a context without a slot of its own: the
// context's owner, as reading the word gives it (the object a method's
// self/field paths name); null for any other word.
static inline const Cell* self_value_or_null(const Cell* word) {
    uint32_t self = runtime_symbol(SYM_SELF);
    if (!self || word_symbol(word) != self || !word_context(word) ||
        word_index(word) != WORD_UNBOUND)
        return nullptr;
    return context_owner(word_context(word));
}

bool path_read_self(const Cell* head, const Cell* element, Cell* slot) {
    const Cell* value = self_value_or_null(head);
    return value && path_read_from(value, element, slot);
}

uint64_t series_path_types = 0;
uint32_t series_path_types_version = 0;

uint64_t series_path_types_derive() {
    if (!action_table) return 0;
    uint64_t types = 0;
    for (uint32_t type = 0; type < TYPE_COUNT; type++)
        if (action_slot(uint8_t(type), A_EVAL_PATH) == reinterpret_cast<ActionFn>(string_eval_path) &&
            action_slot(uint8_t(type), A_PICK) == reinterpret_cast<ActionFn>(series_pick) &&
            action_slot(uint8_t(type), A_POKE) == reinterpret_cast<ActionFn>(series_poke))
            types |= uint64_t(1) << type;
    series_path_types = types;
    series_path_types_version = action_table_version;
    return types;
}

bool path_read_series(const Cell* value, const Cell* element, Cell* slot) {
    if (cell_type(element) == T_GET_WORD) element = word_value_or_null(element);
    if (!element || cell_type(element) != T_INTEGER || !series_path_type_q(cell_type(value)))
        return false;
    if (series_pick_packed_in_line(value, cell_int(element), slot)) return true;
    if (!series_pick_integer_into(value, cell_int(element), slot)) {
        *slot = *value;
        series_pick(slot, element);
    }
    return true;
}

// Paths of more steps than this are left to the general path evaluation.
constexpr uint32_t PATH_STEPS_MAX = 8;

bool path_read_nested(const Cell* path, Cell* out) {
    SeriesBuffer* b = series_buffer_of(path);
    uint32_t index = uint32_t(series_index(path));
    uint32_t length = cells_length(b);
    if (index >= length || length - index < 3 || length - index > PATH_STEPS_MAX + 1) return false;
    const Cell* cells = eval_cells(b) + index;
    const Cell* head = cell_type(cells) == T_WORD ? word_value_or_null(cells) : nullptr;
    if (!head) return false;
    Cell value = *head;
    for (uint32_t i = 1; i < length - index; i++) {
        uint8_t type = cell_type(cells + i);
        if (type != T_WORD && type != T_INTEGER && type != T_GET_WORD) return false;
        Cell next;
        if (!path_read_from(&value, cells + i, &next)) return false;
        value = next;
    }
    *out = value;
    return true;
}

// path_read_paren is in core/interpreter.cpp, which takes a paren's chain
// form in line.

bool path_set_self(const Cell* head, const Cell* element, const Cell* value) {
    const Cell* object = self_value_or_null(head);
    return object && cell_type(object) == T_OBJECT && object_field_write(object, element, value);
}


// ---- quiet evaluation ---------------------------------------------------------------------------

// The operator op, found at position, and the operators after it applied to
// the value in out, as quiet_chain applies them: the position past the last
// one's right operand, or 0 when one of them is not quiet.
[[gnu::always_inline]] static inline uint32_t quiet_operators_after(const QuietCode& code,
                                                                    uint32_t position,
                                                                    const Cell* op, Cell* out,
                                                                    uint32_t nesting) {
    const Cell* cells = code.cells;
    uint32_t end = code.end;
    for (;;) {
        Cell right;
        uint32_t next = quiet_operand_after(code, cells, end, position + 1, true, &right, nesting);
        if (!next || !number_operation(op, op_source_type(op), out, &right)) return 0;
        position = next;
        if (position >= end || !(op = operator_of(cells + position))) return position;
    }
}

// The argument of a quiet call into out: it takes the operators after it
// unless the call is an operator's right operand, as the argument fetch does.
// A set-word there (either record: cache/:key [...]) is set to the value of
// the expression after it, operators and all, which is the argument either
// way, as the interpreter's set takes it. A call's argument nests as a
// paren does.
static bool quiet_argument_general(const QuietCode& code, uint32_t* at, bool no_infix,
                                   Cell* out, uint32_t nesting) {
    if (quiet_too_deep(nesting)) return false;
    if (*at < code.end && cell_type(code.cells + *at) == T_SET_WORD) {
        uint32_t next = quiet_set_word_after(code, *at, out, nesting + 1);
        if (!next) return false;
        *at = next;
        return true;
    }
    return no_infix ? quiet_operand(code, at, true, out, nesting + 1)
                    : quiet_chain(code, at, out, nesting + 1);
}

// The argument at *at whose code value gives the plain value (see
// code_plain_value), with the operators after it unless no_infix, as
// quiet_argument_general takes them, into out.
[[gnu::always_inline]] static inline bool quiet_argument_plain(const QuietCode& code, uint32_t* at,
                                                               const Cell* value, bool no_infix,
                                                               Cell* out, uint32_t nesting) {
    uint32_t i = *at;
    const Cell* op = no_infix || i + 1 >= code.end ? nullptr : operator_of(code.cells + i + 1);
    *out = *value;
    if (!op) {
        *at = i + 1;
        return true;
    }
    uint32_t after = quiet_operators_after(code, i + 1, op, out, nesting + 1);
    if (!after) return false;
    *at = after;
    return true;
}

// The commonest argument, a literal or a word holding a plain value, is read
// here in line, and so are the operators after it; any other goes to the
// general steps above, which read it the same way.
[[gnu::always_inline]] static inline bool quiet_argument(const QuietCode& code, uint32_t* at,
                                                         bool no_infix, Cell* out,
                                                         uint32_t nesting) {
    if (*at < code.end && nesting < QUIET_NESTING) {
        if (const Cell* value = code_plain_value(code.cells + *at))
            return quiet_argument_plain(code, at, value, no_infix, out, nesting);
    }
    return quiet_argument_general(code, at, no_infix, out, nesting);
}

// Two arguments in a row that are both plain code values (see
// code_plain_value), the caller taking any operator that follows the
// second: the values themselves, valid until the next allocation, and
// the position past them in *after. False, touching nothing, for any other
// pair, which quiet_argument_pair reads. It copies no cell, so a call that
// reads its arguments only once takes them from where they lie.
[[gnu::always_inline]] static inline bool quiet_plain_pair(const QuietCode& code, uint32_t at,
                                                           bool no_infix, const Cell** first,
                                                           const Cell** second, uint32_t* after,
                                                           uint32_t nesting) {
    if (at + 1 >= code.end || nesting >= QUIET_NESTING) return false;
    const Cell* a = code_plain_value(code.cells + at);
    if (!a) return false;
    const Cell* b = code_plain_value(code.cells + at + 1);
    if (!b) return false;
    *first = a;
    *second = b;
    *after = at + 2;
    return true;
}

// Two arguments in a row (pick's series and index, to's type and value): when
// both code values give plain values, the second's value, read once, serves
// as the test that no operator follows the first and as the second argument.
// Any other pair is read as two single arguments.
[[gnu::always_inline]] static inline bool quiet_argument_pair(const QuietCode& code, uint32_t* at,
                                                              bool no_infix, Cell* first,
                                                              Cell* second, uint32_t nesting) {
    const Cell *a, *b;
    uint32_t after;
    if (quiet_plain_pair(code, *at, no_infix, &a, &b, &after, nesting)) {
        *first = *a;
        *at = after - 1;
        return quiet_argument_plain(code, at, b, no_infix, second, nesting);
    }
    return quiet_argument(code, at, no_infix, first, nesting) &&
           quiet_argument(code, at, no_infix, second, nesting);
}

// any and all of a block by quiet evaluation's own steps (see
// quiet_any_all_formed).
[[gnu::always_inline]] static inline bool quiet_any_all(bool any, Cell* out, uint32_t nesting) {
    if (quiet_too_deep(nesting)) return false;
    SeriesBuffer* b = series_buffer_of(out);
    QuietCode inner{eval_cells(b), cells_length(b)};
    uint32_t at = uint32_t(series_index(out));
    Cell value;
    cell_init(&value, T_NONE);
    while (at < inner.end) {
        if (!quiet_statement(inner, &at, &value, nesting + 1)) return false;
        if (logic_false(&value) != any) {
            if (!any) cell_init(&value, T_NONE);
            break;
        }
        if (any && at >= inner.end) cell_init(&value, T_NONE);
    }
    *out = value;
    return true;
}

bool quiet_any_all_walk(bool any, Cell* out, uint32_t nesting) {
    return quiet_any_all(any, out, nesting);
}

// if, unless and either whose blocks stand in the code as blocks, with no
// operator after the last one (it would take that block as its left operand),
// and whose condition is quiet and not unset (either raises for it): an if or
// unless not taken gives none, and the chosen block, when each of its
// expressions is quiet, gives its last one's value, as the native's
// evaluation of it would. An empty block, which gives unset, is left to the
// interpreter. The block nests as a paren does.
[[gnu::always_inline]] static inline bool quiet_branch(uint32_t role, const QuietCode& code,
                                                       uint32_t* at, bool no_infix, Cell* out,
                                                       uint32_t nesting) {
    if (quiet_too_deep(nesting)) return false;
    uint32_t position = *at;
    if (!quiet_argument(code, &position, no_infix, out, nesting) || cell_type(out) == T_UNSET)
        return false;
    uint32_t blocks = role == NATIVE_ROLE_EITHER ? 2 : 1;
    if (position + blocks > code.end) return false;
    const Cell* first = code.cells + position;
    if (cell_type(first) != T_BLOCK || (blocks == 2 && cell_type(first + 1) != T_BLOCK) ||
        (position + blocks < code.end && operator_of(first + blocks)))
        return false;
    const Cell* chosen = first;
    if (role == NATIVE_ROLE_EITHER) {
        if (logic_false(out)) chosen = first + 1;
    } else if (logic_false(out) == (role == NATIVE_ROLE_IF)) {
        cell_init(out, T_NONE);
        *at = position + blocks;
        return true;
    }
    // A Ctrl+C that came meanwhile stops the evaluation here: a recursion
    // that branches may take a while, and the interpreter, taking the code
    // again, halts at once.
    if (interrupt_requested) return false;
    if (!quiet_block_plain(chosen, out) && !quiet_block_statements(chosen, out, nesting + 1))
        return false;
    *at = position + blocks;
    return true;
}

bool quiet_block_steps(const Cell* block, Cell* out, uint32_t nesting) {
    SeriesBuffer* b = series_buffer_of(block);
    QuietCode inner{eval_cells(b), cells_length(b)};
    uint32_t from = uint32_t(series_index(block));
    if (from >= inner.end) return false;
    do {
        // A first word's value is read once: a return (mostly the whole of
        // a chosen block) is noted at once, anything else begins the chain.
        const Cell* first = inner.cells + from;
        const Cell* known = nullptr;
        bool quiet;
        if (cell_type(first) == T_WORD) {
            known = word_value_or_null(first);
            if (known && cell_type(known) == T_NATIVE &&
                native_role(function_index(known)) == NATIVE_ROLE_RETURN)
                return quiet_return_noted(inner, from, nesting);
            quiet = quiet_chain(inner, &from, out, nesting, known);
        } else {
            quiet = quiet_statement(inner, &from, out, nesting);
        }
        if (!quiet) return quiet_return_noted(inner, from, nesting);
    } while (from < inner.end);
    return true;
}

// loop and repeat whose count is an integer of at most QUIET_LOOP_ROUNDS and
// whose body is a block each of whose rounds is quiet: the last round's
// value, or none when the count is below 1, as the natives give it. repeat
// sets its word (a word as it stands in the code) to the round's number
// before each round, as the native does. A break or continue in the body
// is not quiet, and leaves the loop to the interpreter; so does Ctrl+C
// between two rounds, which the native's rounds would halt at. More rounds
// are left to the interpreter too: a long loop that stopped being quiet late
// would be evaluated twice (see QUIET_LOOP_ROUNDS). A body that sets a path
// is not tried (see block_sets_path_q).
[[gnu::noinline]] static bool quiet_loop(bool repeat, const QuietCode& code, uint32_t* at,
                                         bool no_infix, Cell* out, uint32_t nesting) {
    if (quiet_too_deep(nesting)) return false;
    uint32_t position = *at;
    const Cell* word = nullptr;
    if (repeat) {
        if (position >= code.end || cell_type(code.cells + position) != T_WORD) return false;
        word = code.cells + position++;
    }
    Cell body;
    if (!quiet_argument(code, &position, no_infix, out, nesting) ||
        cell_type(out) != T_INTEGER || cell_int(out) > QUIET_LOOP_ROUNDS ||
        !quiet_argument(code, &position, no_infix, &body, nesting) || cell_type(&body) != T_BLOCK ||
        block_sets_path_q(&body))
        return false;
    int32_t count = cell_int(out);
    if (count < 1) {
        cell_init(out, T_NONE);
    } else {
        // The word's slot, found and noted once for every round.
        Cell* slot = nullptr;
        if ((repeat && !(slot = quiet_word_slot(word))) ||
            !quiet_rounds(&body, slot, count, out, nesting + 1))
            return false;
    }
    *at = position;
    return true;
}

// while whose condition and body are blocks each of whose rounds is quiet,
// the condition giving no unset (which the native raises for), ended within
// QUIET_LOOP_ROUNDS rounds: unset, as the native gives it. Rounds past that
// count leave the loop to the interpreter, as for loop.
[[gnu::noinline]] static bool quiet_while(const QuietCode& code, uint32_t* at, bool no_infix,
                                          Cell* out, uint32_t nesting) {
    if (quiet_too_deep(nesting)) return false;
    uint32_t position = *at;
    Cell condition, body;
    if (!quiet_argument(code, &position, no_infix, &condition, nesting) ||
        cell_type(&condition) != T_BLOCK ||
        !quiet_argument(code, &position, no_infix, &body, nesting) || cell_type(&body) != T_BLOCK)
        return false;
    for (int32_t round = 0;; round++) {
        if (round > QUIET_LOOP_ROUNDS || interrupt_requested ||
            !quiet_block_statements(&condition, out, nesting + 1) || cell_type(out) == T_UNSET)
            return false;
        if (logic_false(out)) break;
        // A body that sets a path is looked for once it is to run: a while
        // whose condition fails at once (the commonest) runs no body.
        if ((round == 0 && block_sets_path_q(&body)) ||
            !quiet_block_statements(&body, out, nesting + 1))
            return false;
    }
    cell_init(out, T_UNSET);
    *at = position;
    return true;
}

// reduce of a block (see quiet_reduce_block); apart, so that the branches
// above keep their place in line in quiet_native.
[[gnu::noinline]] static bool quiet_reduce(const QuietCode& code, uint32_t* at, bool no_infix,
                                           Cell* out, uint32_t nesting) {
    return quiet_argument(code, at, no_infix, out, nesting) && cell_type(out) == T_BLOCK &&
           quiet_reduce_block(out, nesting);
}

// zero? of an integer, char, float, percent or time, as the native tells
// it; any other type goes to the native.
[[gnu::noinline]] static bool quiet_zero_q(const QuietCode& code, uint32_t* at, bool no_infix,
                                           Cell* out, uint32_t nesting) {
    if (!quiet_argument(code, at, no_infix, out, nesting)) return false;
    bool zero;
    switch (cell_type(out)) {
    case T_INTEGER: case T_CHAR: zero = cell_int(out) == 0; break;
    case T_FLOAT: case T_PERCENT: case T_TIME: zero = cell_double(out) == 0.0; break;
    default: return false;
    }
    logic_make_at(out, zero);
    return true;
}

// do of a block each of whose statements is quiet: the last one's value, as
// the native's evaluation of the block gives it. Any other value (a string
// to load, a file, a function) and an empty block go to the native. The
// block nests as a branch's does; a return met in it is noted as there.
[[gnu::noinline]] static bool quiet_do(const QuietCode& code, uint32_t* at, bool no_infix,
                                       Cell* out, uint32_t nesting) {
    if (quiet_too_deep(nesting)) return false;
    uint32_t position = *at;
    if (!quiet_argument(code, &position, no_infix, out, nesting) || cell_type(out) != T_BLOCK ||
        interrupt_requested)
        return false;
    Cell block = *out;
    if (!quiet_block_plain(&block, out) && !quiet_block_statements(&block, out, nesting + 1))
        return false;
    *at = position;
    return true;
}

// A block chosen by switch or case, evaluated as quiet_do evaluates its
// block (an empty one, which gives unset, goes to the native).
static bool quiet_chosen_block(const Cell* chosen, Cell* out, uint32_t nesting) {
    if (interrupt_requested) return false;
    Cell block = *chosen;
    return quiet_block_plain(&block, out) || quiet_block_statements(&block, out, nesting + 1);
}

// The block switch chooses, as the control natives tell it (see
// quiet_switch_choice_set); null until they install it.
static QuietSwitchChoice quiet_switch_choice = nullptr;

void quiet_switch_choice_set(QuietSwitchChoice choice) { quiet_switch_choice = choice; }

// switch without /default of a value whose keys the natives tell without a
// call (see QuietSwitchChoice): the block chosen, evaluated; none when no
// key matches or no block follows.
[[gnu::noinline]] static bool quiet_switch(const QuietCode& code, uint32_t* at, bool no_infix,
                                           Cell* out, uint32_t nesting) {
    if (quiet_too_deep(nesting) || !quiet_switch_choice) return false;
    uint32_t position = *at;
    Cell cases;
    if (!quiet_argument_pair(code, &position, no_infix, out, &cases, nesting) ||
        cell_type(&cases) != T_BLOCK)
        return false;
    int64_t chosen = quiet_switch_choice(out, &cases);
    if (chosen == SWITCH_NOT_TOLD) return false;
    if (chosen < 0) cell_init(out, T_NONE);
    else if (!quiet_chosen_block(block_cells(series_buffer_of(&cases)) + chosen, out, nesting))
        return false;
    *at = position;
    return true;
}

// case without /all, each of whose conditions is quiet and followed by a
// block: the block after the first condition that is true, evaluated; none
// when none is. A condition without a value after it, an unset one and a
// value after a condition that is not a block go to the native.
[[gnu::noinline]] static bool quiet_case(const QuietCode& code, uint32_t* at, bool no_infix,
                                         Cell* out, uint32_t nesting) {
    if (quiet_too_deep(nesting)) return false;
    uint32_t position = *at;
    Cell cases;
    if (!quiet_argument(code, &position, no_infix, &cases, nesting) || cell_type(&cases) != T_BLOCK)
        return false;
    SeriesBuffer* b = series_buffer_of(&cases);
    QuietCode inner{eval_cells(b), cells_length(b)};
    uint32_t i = series_index_clamped(&cases);
    for (;;) {
        if (i >= inner.end) {
            cell_init(out, T_NONE);
            break;
        }
        if (!quiet_statement(inner, &i, out, nesting + 1) || cell_type(out) == T_UNSET ||
            i >= inner.end || cell_type(inner.cells + i) != T_BLOCK)
            return false;
        if (!logic_false(out)) {
            if (!quiet_chosen_block(inner.cells + i, out, nesting)) return false;
            break;
        }
        i++;
    }
    *at = position;
    return true;
}

// set of a word, or of a block of words from its position, to a value or to
// the values of a block from its position (none for the words past its
// tail), with no refinement: the value, as the native gives it. Each word is
// written as a set-word writes it (see quiet_word_set), so a failure later
// in the evaluation puts every word back. An unset value, a word set cannot
// write quietly (an object's field, an unbound word) and values of any other
// type go to the native, which sets or raises.
[[gnu::noinline]] static bool quiet_set(const QuietCode& code, uint32_t* at, bool no_infix,
                                        Cell* out, uint32_t nesting) {
    uint32_t position = *at;
    Cell target;
    if (!quiet_argument(code, &position, no_infix, &target, nesting) ||
        !quiet_argument(code, &position, no_infix, out, nesting) || cell_type(out) == T_UNSET)
        return false;
    if (any_word_q(cell_type(&target))) {
        if (!quiet_word_set(&target, out)) return false;
    } else if (cell_type(&target) == T_BLOCK && cell_type(out) == T_BLOCK) {
        // Quiet evaluation allocates nothing, so no buffer moves meanwhile.
        SeriesBuffer* wb = series_buffer_of(&target);
        SeriesBuffer* vb = series_buffer_of(out);
        uint32_t w = series_index(&target) > 0 ? uint32_t(series_index(&target)) : 0;
        uint32_t v = series_index(out) > 0 ? uint32_t(series_index(out)) : 0;
        uint32_t words = cells_length(wb), values = cells_length(vb);
        if (w < words && !quiet_words_set(eval_cells(wb) + w, words - w, eval_cells(vb) + v,
                                          v < values ? values - v : 0))
            return false;
    } else {
        return false;
    }
    *at = position;
    return true;
}

// square-root of a number into out (which may be the number), as the native
// computes it; false, touching nothing, for any other value.
static inline bool quiet_square_root(const Cell* number, Cell* out) {
    if (!number_type_q(cell_type(number))) return false;
    double d = std::sqrt(number_double(number));
    cell_init(out, T_FLOAT);
    cell_set_double(out, d);
    return true;
}

bool quiet_native(const Cell* native, const QuietCode& code, uint32_t* at, bool no_infix,
                  Cell* out, uint32_t nesting) {
    switch (native_role(function_index(native))) {
    case NATIVE_ROLE_SQUARE_ROOT:
        return quiet_argument(code, at, no_infix, out, nesting) && quiet_square_root(out, out);
    case NATIVE_ROLE_NOT:
        if (!quiet_argument(code, at, no_infix, out, nesting)) return false;
        logic_make_at(out, logic_false(out));
        return true;
    case NATIVE_ROLE_ANY:
    case NATIVE_ROLE_ALL:
        if (!quiet_argument(code, at, no_infix, out, nesting) || cell_type(out) != T_BLOCK)
            return false;
        if (any_all_test_form_q(out))
            return quiet_any_all_formed(native_role(function_index(native)) == NATIVE_ROLE_ANY,
                                        out, nesting);
        return quiet_any_all(native_role(function_index(native)) == NATIVE_ROLE_ANY, out,
                             nesting);
    case NATIVE_ROLE_IF:
    case NATIVE_ROLE_UNLESS:
    case NATIVE_ROLE_EITHER:
        return quiet_branch(native_role(function_index(native)), code, at, no_infix, out,
                            nesting);
    case NATIVE_ROLE_REDUCE:
        return quiet_reduce(code, at, no_infix, out, nesting);
    case NATIVE_ROLE_ZERO_Q:
        return quiet_zero_q(code, at, no_infix, out, nesting);
    case NATIVE_ROLE_WHILE:
        return quiet_while(code, at, no_infix, out, nesting);
    case NATIVE_ROLE_DO:
        return quiet_do(code, at, no_infix, out, nesting);
    case NATIVE_ROLE_LOOP:
    case NATIVE_ROLE_REPEAT:
        return quiet_loop(native_role(function_index(native)) == NATIVE_ROLE_REPEAT, code, at,
                          no_infix, out, nesting);
    case NATIVE_ROLE_SET:
        return quiet_set(code, at, no_infix, out, nesting);
    case NATIVE_ROLE_SWITCH:
        return quiet_switch(code, at, no_infix, out, nesting);
    case NATIVE_ROLE_CASE:
        return quiet_case(code, at, no_infix, out, nesting);
    default:
        return false;
    }
}

// length? and tail? of a series, where the type's action is the series one:
// the value that action's own function gives, as it raises and allocates
// nothing for these arguments.
static bool quiet_series_read(uint32_t index, const QuietCode& code, uint32_t* at, bool no_infix,
                              Cell* out, uint32_t nesting) {
    if (!quiet_argument(code, at, no_infix, out, nesting)) return false;
    uint8_t type = cell_type(out);
    if (index == A_LENGTH_Q) {
        if (action_slot(type, A_LENGTH_Q) != reinterpret_cast<ActionFn>(series_length_q)) return false;
        int32_t n = series_length_q(out);
        cell_init(out, n < 0 ? T_NONE : T_INTEGER);
        if (n >= 0) integer_make_at(out, n);
        return true;
    }
    if (action_slot(type, A_TAIL_Q) != reinterpret_cast<ActionFn>(series_tail_q_action))
        return false;
    series_tail_q_action(out);
    return true;
}

// next, back, head, tail, head? and index? of a series, where the type's
// action is the series one: each of those functions turns the value in place
// and neither raises nor allocates.
static bool quiet_series_step(uint32_t index, const QuietCode& code, uint32_t* at, bool no_infix,
                              Cell* out, uint32_t nesting) {
    void (*step)(Cell*);
    switch (index) {
    case A_NEXT: step = series_next; break;
    case A_BACK: step = series_back; break;
    case A_HEAD: step = series_head; break;
    case A_TAIL: step = series_tail; break;
    case A_HEAD_Q: step = series_head_q; break;
    case A_INDEX_Q: step = series_index_q; break;
    default: return false;
    }
    if (!quiet_argument(code, at, no_infix, out, nesting) ||
        action_slot(cell_type(out), index) != reinterpret_cast<ActionFn>(step))
        return false;
    step(out);
    return true;
}

// Whether pick of the type is the series one, which series_pick_integer
// and series_pick compute without raising or allocating for an integer.
[[gnu::always_inline]] static inline bool series_pick_type_q(uint8_t type) {
    return action_slot(type, A_PICK) == reinterpret_cast<ActionFn>(series_pick);
}

// pick of a series by an integer, where the type's action is the series one,
// as quiet_series_read takes the others, from the series and the index in
// out and n; series_pick itself takes the series other than blocks and
// strings.
[[gnu::always_inline]] static inline bool quiet_pick_values(Cell* out, const Cell* n) {
    if (cell_type(n) != T_INTEGER || !series_pick_type_q(cell_type(out))) return false;
    if (!series_pick_integer(out, cell_int(n))) series_pick(out, n);
    return true;
}

// quiet_pick of arguments that are not two plain code values in a row.
[[gnu::noinline]] static bool quiet_pick_general(const QuietCode& code, uint32_t* at,
                                                 bool no_infix, Cell* out, uint32_t nesting) {
    Cell n;
    return quiet_argument_pair(code, at, no_infix, out, &n, nesting) && quiet_pick_values(out, &n);
}

// quiet_pick of the plain series in out and the plain index at *at + 1 with
// the operator op after it, which the index takes.
[[gnu::noinline]] static bool quiet_pick_operators(const QuietCode& code, uint32_t* at,
                                                   const Cell* index, const Cell* op, Cell* out,
                                                   uint32_t nesting) {
    Cell n = *index;
    uint32_t after = quiet_operators_after(code, *at + 2, op, &n, nesting + 1);
    if (!after || !quiet_pick_values(out, &n)) return false;
    *at = after;
    return true;
}

// pick of a series by an integer, where the type's action is the series one;
// apart, as the commonest of the quiet actions. Its arguments are mostly a
// word and a word or an integer, read here where they lie, the element
// written straight into out; anything else goes to the steps above.
[[gnu::noipa]] static bool quiet_pick(const Cell*, const QuietCode& code, uint32_t* at,
                                       bool no_infix, Cell* out, uint32_t nesting) {
    const Cell *series, *index;
    uint32_t after;
    if (!quiet_plain_pair(code, *at, no_infix, &series, &index, &after, nesting))
        return quiet_pick_general(code, at, no_infix, out, nesting);
    if (!no_infix && after < code.end) {
        if (const Cell* op = operator_of(code.cells + after)) {
            *out = *series;
            return quiet_pick_operators(code, at, index, op, out, nesting);
        }
    }
    if (cell_type(index) != T_INTEGER || !series_pick_type_q(cell_type(series))) return false;
    *at = after;
    if (series_pick_integer_into(series, cell_int(index), out)) return true;
    *out = *series;
    series_pick(out, index);
    return true;
}

// Whether quiet evaluation appends to a series of the type (see
// quiet_append_of).
static bool quiet_appended_type_q(uint8_t type) {
    return type == T_BLOCK || type == T_STRING || type == T_BINARY;
}

// append of a value to a block!, a string! or a binary! by word, with no
// refinement, where append stores it without allocating and tells no one:
// to a block a value that is not of the block family (nothing to splice;
// see quiet_append), to a string a character below 128 or one-byte text
// (see quiet_append_text), to a binary a byte (see quiet_append_byte). The
// series at its head into out, as append gives it. The series must be a
// word or a literal; the value is any quiet argument, a call's included
// (append src pick digits r // 9 + 1), taken after the series as the
// interpreter fetches them. A series whose append is not its module's own
// goes to the general steps, and so does an append inside a function's body
// read quietly (or a reduce): a body that appends is mostly one that calls
// itself too, which quiet evaluation would take to its nesting limit only to
// begin again. An append in a branch or a paren of the code at hand is taken.
// quiet_append_of's steps; with only (append/only), a value of the block
// family is appended to a block as one cell.
[[gnu::always_inline]] static inline bool quiet_append_steps(const QuietCode& code, uint32_t* at,
                                                             bool no_infix, Cell* out,
                                                             uint32_t nesting, bool only) {
    if (nesting > 0 && quiet_cells_held_q()) return false;
    uint32_t position = *at;
    const Cell* series;
    if (position + 1 >= code.end || !(series = code_plain_value(code.cells + position)) ||
        !quiet_appended_type_q(cell_type(series)))
        return false;
    *out = *series;
    position++;
    Cell value;
    if (!quiet_argument(code, &position, no_infix, &value, nesting)) return false;
    uint8_t type = cell_type(out);
    if ((type == T_BLOCK && action_slot(T_BLOCK, A_APPEND) != reinterpret_cast<ActionFn>(block_insert)) ||
        (type == T_STRING && action_slot(T_STRING, A_APPEND) != reinterpret_cast<ActionFn>(string_insert)) ||
        (only && type != T_BLOCK))
        return false;
    bool appended = type == T_BLOCK    ? (only || !block_family_q(cell_type(&value))) &&
                                             cell_type(&value) != T_UNSET && quiet_append(out, &value)
                    : type == T_STRING ? quiet_append_text(out, &value)
                                       : quiet_append_byte(out, &value);
    if (!appended) return false;
    series_index_set(out, 0);
    *at = position;
    return true;
}

[[gnu::noinline]] static bool quiet_append_of(const Cell*, const QuietCode& code, uint32_t* at,
                                              bool no_infix, Cell* out, uint32_t nesting) {
    return quiet_append_steps(code, at, no_infix, out, nesting, false);
}

uint32_t quiet_append_only_after(const QuietCode& code, uint32_t at, Cell* out, uint32_t nesting) {
    return quiet_append_steps(code, &at, false, out, nesting, true) ? at : 0;
}

// remove and take of a block! with no refinement, where the block's
// module's own actions would remove the cell at its index (see
// quiet_block_remove): remove gives the block as it was given, take the
// value removed (none at the tail). The block is any quiet argument
// (remove find order key). Inside a function's body read quietly, they go
// to the general steps, as append does.
[[gnu::noinline]] static bool quiet_remove_of(const Cell* action, const QuietCode& code, uint32_t* at,
                                              bool no_infix, Cell* out, uint32_t nesting) {
    if (nesting > 0 && quiet_cells_held_q()) return false;
    uint32_t position = *at;
    bool take = function_index(action) == A_TAKE;
    if (!quiet_argument(code, &position, no_infix, out, nesting) || cell_type(out) != T_BLOCK ||
        action_slot(T_BLOCK, A_REMOVE) != reinterpret_cast<ActionFn>(series_remove) ||
        action_slot(T_BLOCK, A_TAKE) != reinterpret_cast<ActionFn>(block_take))
        return false;
    Cell removed;
    if (!quiet_block_remove(out, &removed)) return false;
    if (take) *out = removed;
    *at = position;
    return true;
}

// absolute and negate of an integer! or float!, as the two types' actions
// compute them; the lowest integer, whose sign cannot turn, raises there.
static bool quiet_number_sign(uint32_t index, const QuietCode& code, uint32_t* at, bool no_infix,
                              Cell* out, uint32_t nesting) {
    if (!quiet_argument(code, at, no_infix, out, nesting)) return false;
    if (cell_type(out) == T_INTEGER) {
        int32_t n = cell_int(out);
        if (n == INT32_MIN) return false;
        cell_set_int(out, index == A_NEGATE || n < 0 ? -n : n);
        return true;
    }
    if (cell_type(out) != T_FLOAT) return false;
    double d = cell_double(out);
    cell_set_double(out, index == A_NEGATE ? 0.0 - d : std::fabs(d));
    return true;
}

// The integer a text of digits reads as, the way the integer type's to
// reads it; false for any text it refuses (no digit, another character, out
// of range), which is left to the action to raise its error.
[[gnu::noinline]] static bool quiet_integer_of_text(const Cell* value, int32_t* n) {
    uint8_t type = cell_type(value);
    if (type != T_STRING && type != T_FILE && type != T_URL && type != T_TAG &&
        type != T_EMAIL && type != T_REF)
        return false;
    TextSpan text = string_span(value);
    if (text.count == 0) return false;
    // Up to nine digits, as fields of data mostly are, cannot overflow:
    // they are read here; anything else is read as the lexer reads it.
    if (text.unit == 1 && text.count <= 9) {
        int32_t digits = 0;
        uint32_t i = 0;
        for (; i < text.count && uint32_t(text.start[i] - '0') <= 9; i++)
            digits = digits * 10 + (text.start[i] - '0');
        if (i == text.count) {
            *n = digits;
            return true;
        }
    }
    int32_t error = 0;
    *n = scan_integer(text.start, text.count, text.unit, &error);
    return error == 0;
}

// to integer! of a char, an integer, a float, a percent or a text in out,
// the datatype given in datatype: its code point, the integer, the number
// truncated toward zero as the integer type's to truncates it, or the text's
// digits read; a number out of the integer's range or a text that does not
// read is left to the action, which raises.
static inline bool quiet_integer_of(const Cell* datatype, const Cell* value, Cell* out) {
    if (cell_type(datatype) != T_DATATYPE || datatype_id(datatype) != T_INTEGER) return false;
    uint8_t type = cell_type(value);
    int32_t n;
    if (type == T_CHAR) {
        n = cell_int(value);
    } else if (type == T_INTEGER) {
        if (value != out) *out = *value;
        return true;
    } else if (type != T_FLOAT && type != T_PERCENT) {
        if (!quiet_integer_of_text(value, &n)) return false;
    } else if (!integer_from_double(cell_double(value), &n)) {
        return false;
    }
    cell_init(out, T_INTEGER);
    cell_set_int(out, n);
    return true;
}

bool quiet_integer_value(const Cell* datatype, Cell* value) {
    return quiet_integer_of(datatype, value, value);
}

// quiet_to_integer of arguments that are not two plain code values in a row.
[[gnu::noinline]] static bool quiet_to_integer_general(const QuietCode& code, uint32_t* at,
                                                       bool no_infix, Cell* out,
                                                       uint32_t nesting) {
    Cell datatype;
    return quiet_argument_pair(code, at, no_infix, &datatype, out, nesting) &&
           quiet_integer_of(&datatype, out, out);
}

// to integer! of a char, a number or a text (see quiet_integer_of). Its arguments
// are mostly the word integer! and a word or a literal, read here where they
// lie, with the operators after them; anything else goes to the steps above.
[[gnu::noipa]] static bool quiet_to_integer(const Cell*, const QuietCode& code, uint32_t* at,
                                             bool no_infix, Cell* out, uint32_t nesting) {
    const Cell *datatype, *value;
    uint32_t after;
    if (!quiet_plain_pair(code, *at, no_infix, &datatype, &value, &after, nesting))
        return quiet_to_integer_general(code, at, no_infix, out, nesting);
    const Cell* op = no_infix || after >= code.end ? nullptr : operator_of(code.cells + after);
    if (!op) {
        if (!quiet_integer_of(datatype, value, out)) return false;
        *at = after;
        return true;
    }
    // The value and the operators after it (mostly to integer! n / 2), read
    // as quiet_argument_plain reads them, the datatype taken first.
    Cell held = *datatype;
    *out = *value;
    after = quiet_operators_after(code, after, op, out, nesting + 1);
    if (!after || !quiet_integer_of(&held, out, out)) return false;
    *at = after;
    return true;
}

// absolute and negate, length? and tail?: the steps above, apart from the
// dispatch. Each of these takes quiet_action's own arguments, which no
// optimisation across calls may rearrange (noipa), so that the dispatch is a
// bare jump.
[[gnu::noipa]] static bool quiet_number_sign_of(const Cell* action, const QuietCode& code,
                                                   uint32_t* at, bool no_infix, Cell* out,
                                                   uint32_t nesting) {
    return quiet_number_sign(function_index(action), code, at, no_infix, out, nesting);
}
[[gnu::noipa]] static bool quiet_series_read_of(const Cell* action, const QuietCode& code,
                                                   uint32_t* at, bool no_infix, Cell* out,
                                                   uint32_t nesting) {
    return quiet_series_read(function_index(action), code, at, no_infix, out, nesting);
}
[[gnu::noipa]] static bool quiet_series_step_of(const Cell* action, const QuietCode& code,
                                                   uint32_t* at, bool no_infix, Cell* out,
                                                   uint32_t nesting) {
    return quiet_series_step(function_index(action), code, at, no_infix, out, nesting);
}

static QuietMapSelect quiet_map_select = nullptr;

void quiet_map_select_set(QuietMapSelect select) { quiet_map_select = select; }

// Until the map module installs its own, every put is left to the interpreter.
static bool quiet_map_refused(const Cell*, const Cell*, const Cell*, QuietMapPlace*) { return false; }
QuietMapPut quiet_map_place = quiet_map_refused;
QuietMapUnput quiet_map_unput = nullptr;

void quiet_map_put_set(QuietMapPut put, QuietMapUnput unput) {
    quiet_map_place = put;
    quiet_map_unput = unput;
}

// Until the map module installs its own, every remove/key is left to the
// interpreter.
ActionFn quiet_map_remove_action = nullptr;
QuietMapTakeOut quiet_map_take_out = nullptr;
QuietMapPutBack quiet_map_put_back = nullptr;

void quiet_map_remove_set(ActionFn remove, QuietMapTakeOut take_out, QuietMapPutBack put_back) {
    quiet_map_remove_action = remove;
    quiet_map_take_out = take_out;
    quiet_map_put_back = put_back;
}

// Whether a block's find or select of the value reads its cells alone,
// neither allocating nor raising: an integer or a word is told in line, a
// text too while string! compares as its own action does (no cell of
// another type is then compared).
static bool block_needle_plain_q(const Cell* value) {
    uint8_t vt = cell_type(value);
    return vt == T_INTEGER ||
           (word_type_q(vt) && action_slot_as<CompareFn>(vt, A_COMPARE) == word_compare) ||
           (vt == T_STRING && action_slot_as<CompareFn>(T_STRING, A_COMPARE) == string_compare);
}

// select without refinements: of a map!, by a key whose lookup neither
// allocates nor raises (see QuietMapSelect); of a block! whose select is the
// block one, by a value block_needle_plain_q admits. The value found (none
// when there is none); a function value found is left to the interpreter.
[[gnu::noipa]] static bool quiet_select(const Cell*, const QuietCode& code, uint32_t* at,
                                         bool no_infix, Cell* out, uint32_t nesting) {
    Cell key;
    if (!quiet_argument_pair(code, at, no_infix, out, &key, nesting)) return false;
    if (cell_type(out) == T_MAP) return quiet_map_select && quiet_map_select(out, &key);
    if (cell_type(out) != T_BLOCK || !block_needle_plain_q(&key) ||
        action_slot(T_BLOCK, A_SELECT) != reinterpret_cast<ActionFn>(block_select))
        return false;
    block_select(out, &key, FindOptions{});
    return !callable_type_q(cell_type(out));
}

bool path_read_map(const Cell* map, const Cell* element, Cell* slot) {
    if (cell_type(element) == T_GET_WORD) element = word_value_or_null(element);
    if (!element || !quiet_map_select) return false;
    Cell read = *map;
    if (!quiet_map_select(&read, element) || callable_type_q(cell_type(&read))) return false;
    *slot = read;
    return true;
}

// find without refinements, where the search reads cells or units and
// nothing else (it neither allocates nor raises): in a block! whose find is
// the block one, of a value block_needle_plain_q admits; in a string! whose
// find is the string one, of a text or a char. The series at the match, or
// none.
[[gnu::noipa]] static bool quiet_find(const Cell*, const QuietCode& code, uint32_t* at,
                                       bool no_infix, Cell* out, uint32_t nesting) {
    Cell value;
    if (!quiet_argument_pair(code, at, no_infix, out, &value, nesting)) return false;
    uint8_t type = cell_type(out), vt = cell_type(&value);
    if (type == T_BLOCK) {
        if (!block_needle_plain_q(&value) ||
            action_slot(T_BLOCK, A_FIND) != reinterpret_cast<ActionFn>(block_find))
            return false;
        block_find(out, &value, FindOptions{});
        return true;
    }
    if (type != T_STRING || (vt != T_STRING && vt != T_CHAR) ||
        action_slot(T_STRING, A_FIND) != reinterpret_cast<ActionFn>(string_find))
        return false;
    uint32_t length = series_buffer_length(out);
    int32_t index = series_index(out);
    uint32_t from = index < 0 ? 0 : std::min(uint32_t(index), length);
    int64_t found = string_search(out, from, &value, false);
    if (found < 0) none_make_at(out);
    else series_index_set(out, int32_t(found));
    return true;
}

// make block! and make string! of an integer size, as their constructors
// make them: an empty series with room for the size (one cell or byte at
// least). Any other make, and a size past what quiet buffers are made for,
// goes to the general steps.
[[gnu::noipa]] static bool quiet_make(const Cell*, const QuietCode& code, uint32_t* at,
                                       bool no_infix, Cell* out, uint32_t nesting) {
    constexpr int32_t QUIET_MAKE_MOST = 1 << 20;
    Cell size;
    if (!quiet_argument_pair(code, at, no_infix, out, &size, nesting) ||
        cell_type(out) != T_DATATYPE || cell_type(&size) != T_INTEGER ||
        cell_int(&size) > QUIET_MAKE_MOST)
        return false;
    uint32_t type = datatype_id(out);
    int32_t n = cell_int(&size);
    Node node;
    if (type == T_BLOCK && action_slot(T_BLOCK, A_MAKE) == reinterpret_cast<ActionFn>(block_make))
        node = series_new_cells_quiet(n > 1 ? uint32_t(n) : 1);
    else if (type == T_STRING && n >= 0 &&
             action_slot(T_STRING, A_MAKE) == reinterpret_cast<ActionFn>(string_make))
        node = series_new_bytes_quiet(n > 0 ? uint32_t(n) : 1);
    else
        return false;
    if (!node) return false;
    series_make_at(out, uint8_t(type), node, 0);
    return true;
}

// The copy of the value in out, at most limit units of it from its
// position, into out, as quiet_copy and quiet_copy_part make it.
[[gnu::always_inline]] static inline bool quiet_copy_made(Cell* out, uint32_t limit) {
    uint8_t type = cell_type(out);
    if ((type != T_BLOCK && type != T_STRING && type != T_BINARY) || !series_node(out)) return false;
    ActionFn own = type == T_BLOCK ? reinterpret_cast<ActionFn>(block_copy)
                                   : reinterpret_cast<ActionFn>(series_copy);
    SeriesBuffer* from = series_buffer_of(out);
    uint32_t unit = from->unit();
    if (action_slot(type, A_COPY) != own || unit != (type == T_BLOCK ? 16u : 1u)) return false;
    uint32_t start = series_index_clamped(out);
    uint32_t count = std::min(from->length() - start, limit);
    Node node = type == T_BLOCK ? series_new_cells_quiet(count ? count : 1)
                                : series_new_bytes_quiet(count ? count : 1);
    if (!node) return false;
    SeriesBuffer* to = series_buffer(node);
    std::memcpy(to->head_ptr(), from->head_ptr() + size_t(start) * unit, size_t(count) * unit);
    to->tail = to->head + count * unit;
    uint32_t newline = out->header & CELL_NEWLINE;
    series_make_at(out, type, node, 0);
    out->header = newline | type;
    return true;
}

// copy without refinements of a block!, or of a string! or binary! of
// one-byte units, whose copy is its module's own: the cells or bytes from
// its position to its tail in a new series at its head, as
// series_copy_range makes it.
[[gnu::noipa]] static bool quiet_copy(const Cell*, const QuietCode& code, uint32_t* at,
                                       bool no_infix, Cell* out, uint32_t nesting) {
    return quiet_argument(code, at, no_infix, out, nesting) && quiet_copy_made(out, UINT32_MAX);
}

bool quiet_copy_part(Cell* value, const Cell* part) {
    return cell_type(part) == T_INTEGER && cell_int(part) >= 0 &&
           quiet_copy_made(value, uint32_t(cell_int(part)));
}

// put without /case into a map! (see quiet_map_put): the value, as put
// gives it.
[[gnu::noipa]] static bool quiet_put(const Cell*, const QuietCode& code, uint32_t* at,
                                      bool no_infix, Cell* out, uint32_t nesting) {
    Cell map, key;
    if (!quiet_argument_pair(code, at, no_infix, &map, &key, nesting) ||
        !quiet_argument(code, at, no_infix, out, nesting) || cell_type(&map) != T_MAP ||
        cell_type(out) == T_UNSET)
        return false;
    return quiet_map_put(&map, &key, out);
}

// Each action's steps are a function of their own, reached through a table
// by the action's index, so that none pays for the registers of another and
// no action's test stands before another's.
using QuietActionFn = bool (*)(const Cell*, const QuietCode&, uint32_t*, bool, Cell*, uint32_t);
static constexpr auto quiet_actions = [] {
    std::array<QuietActionFn, ACTION_COUNT + 1> table{};
    table[A_PICK] = quiet_pick;
    table[A_TO] = quiet_to_integer;
    table[A_SELECT] = quiet_select;
    table[A_FIND] = quiet_find;
    table[A_APPEND] = quiet_append_of;
    table[A_REMOVE] = table[A_TAKE] = quiet_remove_of;
    table[A_MAKE] = quiet_make;
    table[A_COPY] = quiet_copy;
    table[A_PUT] = quiet_put;
    table[A_ABSOLUTE] = table[A_NEGATE] = quiet_number_sign_of;
    table[A_LENGTH_Q] = table[A_TAIL_Q] = quiet_series_read_of;
    table[A_NEXT] = table[A_BACK] = table[A_HEAD] = table[A_TAIL] = table[A_HEAD_Q] =
        table[A_INDEX_Q] = quiet_series_step_of;
    return table;
}();

bool quiet_action(const Cell* action, const QuietCode& code, uint32_t* at, bool no_infix,
                  Cell* out, uint32_t nesting) {
    uint32_t index = function_index(action);
    QuietActionFn steps = index <= uint32_t(ACTION_COUNT) ? quiet_actions[index] : nullptr;
    return steps && steps(action, code, at, no_infix, out, nesting);
}

// What the last two routines asked about are to quiet evaluation: the type
// one tests for, the shift it makes, whether it is keep-value, or its quiet
// step. A node names one routine until a collection renumbers or frees nodes
// (collector_epoch), and a routine's entry never changes: a recursion that
// tests a value at every call (none? tree/1), or a loop that splits a line
// and joins a key (split-text, then join-values), finds them without
// reading the routines' records. The newer of the two is first.
struct RoutineAsked {
    Node more = 0;
    uint32_t epoch = 0;
    uint8_t type = 0;
    uint8_t shift = ROUTINE_SHIFT_NONE;
    bool keeps = false;
    RoutineQuietStep step = {nullptr, 0};
};
static RoutineAsked routines_asked[2];

static const RoutineAsked& routine_asked(const Cell* routine) {
    Node more = function_more(routine);
    if (more == routines_asked[0].more && collector_epoch == routines_asked[0].epoch)
        return routines_asked[0];
    RoutineAsked older = routines_asked[0];
    if (more == routines_asked[1].more && collector_epoch == routines_asked[1].epoch) {
        routines_asked[0] = routines_asked[1];
    } else {
        uint8_t type = routine_type_tested(routine);
        uint8_t shift = type ? uint8_t(ROUTINE_SHIFT_NONE) : routine_shift_of(routine);
        bool other = !type && shift == ROUTINE_SHIFT_NONE;
        bool keeps = other && routine_keeps_q(routine);
        routines_asked[0] = {more, collector_epoch, type, shift, keeps,
                             other && !keeps ? routine_quiet_step_of(routine)
                                             : RoutineQuietStep{nullptr, 0}};
    }
    routines_asked[1] = older;
    return routines_asked[0];
}

// A shift of two integer! arguments, as the routine makes it.
[[gnu::noinline]] static bool quiet_shift(uint8_t shift, const QuietCode& code, uint32_t* at,
                                          bool no_infix, Cell* out, uint32_t nesting) {
    Cell count;
    if (!quiet_argument_pair(code, at, no_infix, out, &count, nesting) ||
        cell_type(out) != T_INTEGER || cell_type(&count) != T_INTEGER)
        return false;
    integer_make_at(out, integer_shift(shift, cell_int(out), cell_int(&count)));
    return true;
}

// keep-value of a block, a value and a logic! or none!: the value, appended
// to the block as one cell where quiet_append can append it, as the routine
// gives it. A block value appended without only is spliced, which the
// routine does; so is an unset value appended.
[[gnu::noinline]] static bool quiet_keep_value(const QuietCode& code, uint32_t* at,
                                               bool no_infix, Cell* out, uint32_t nesting) {
    uint32_t position = *at;
    Cell buffer, only;
    if (!quiet_argument(code, &position, no_infix, &buffer, nesting) ||
        !quiet_argument(code, &position, no_infix, out, nesting) ||
        !quiet_argument(code, &position, no_infix, &only, nesting))
        return false;
    uint8_t type = cell_type(out);
    if ((cell_type(&only) != T_LOGIC && cell_type(&only) != T_NONE) || type == T_UNSET ||
        (block_family_q(type) && !(cell_type(&only) == T_LOGIC && logic_get(&only))) ||
        !quiet_append(&buffer, out))
        return false;
    *at = position;
    return true;
}

// A routine with a quiet step (see routine_quiet_step_of), whose arguments
// are read and checked against its spec as its call checks them. An
// allocation refused for want of room ends the quiet evaluation, so that the
// interpreter, taking the code again, collects.
[[gnu::noinline]] static bool quiet_routine_step(const Cell* routine, RoutineQuietStep quiet,
                                                 const QuietCode& code, uint32_t* at,
                                                 bool no_infix, Cell* out, uint32_t nesting) {
    uint32_t position = *at;
    if (quiet.span && position + 1 < code.end) {
        // join-values reduce block, no operator after the block: its values
        // are handed over where they are gathered. Nothing is evaluated
        // before the shape is known, so any other argument is read below.
        const Cell* first = code.cells + position;
        const Cell* operand = first + 1;
        const Cell* reduce = cell_type(first) == T_WORD ? word_value_or_null(first) : nullptr;
        const Cell* block = cell_type(operand) == T_BLOCK ? operand
                            : cell_type(operand) == T_WORD ? word_value_or_null(operand)
                                                           : nullptr;
        if (reduce && cell_type(reduce) == T_NATIVE &&
            native_role(function_index(reduce)) == NATIVE_ROLE_REDUCE && block &&
            cell_type(block) == T_BLOCK &&
            (position + 2 >= code.end || !operator_of(code.cells + position + 2))) {
            Cell reduced = *block;
            if (!quiet_reduce_into_step(&reduced, quiet.span, out, nesting + 1)) return false;
            *at = position + 2;
            return true;
        }
    }
    Cell args[ROUTINE_STEP_ARGS_MAX];
    assert(quiet.arity <= ROUTINE_STEP_ARGS_MAX);
    for (uint32_t i = 0; i < quiet.arity; i++)
        if (!quiet_argument(code, &position, no_infix, &args[i], nesting)) return false;
    if (!quiet_arguments_admitted(routine, args, quiet.arity)) return false;
    RoutineStepDone done = quiet.step(args, out);
    if (done == RoutineStepDone::no_room) quiet_limit_met = true;
    if (done != RoutineStepDone::made) return false;
    *at = position;
    return true;
}

bool quiet_routine(const Cell* routine, const QuietCode& code, uint32_t* at, bool no_infix,
                   Cell* out, uint32_t nesting) {
    const RoutineAsked& asked = routine_asked(routine);
    if (asked.shift != ROUTINE_SHIFT_NONE)
        return quiet_shift(asked.shift, code, at, no_infix, out, nesting);
    if (asked.keeps) return quiet_keep_value(code, at, no_infix, out, nesting);
    if (asked.step.step)
        return quiet_routine_step(routine, asked.step, code, at, no_infix, out, nesting);
    uint8_t type = asked.type;
    if (!type || !quiet_argument(code, at, no_infix, out, nesting)) return false;
    logic_make_at(out, cell_type(out) == type);
    return true;
}

// ---- bodies read in line ----------------------------------------------------------------------

// Whether the code cell is a word! holding the action of the index (as the
// words of the library's bodies do unless a program set them anew).
[[gnu::always_inline]] static inline bool word_holds_action_q(const Cell* word, uint32_t index) {
    if (cell_type(word) != T_WORD) return false;
    const Cell* value = word_value_or_null(word);
    return value && cell_type(value) == T_ACTION && function_index(value) == index;
}

// Whether the code cell is a word! holding a native of the role.
[[gnu::always_inline]] static inline bool word_holds_native_q(const Cell* word, NativeRole role) {
    if (cell_type(word) != T_WORD) return false;
    const Cell* value = word_value_or_null(word);
    return value && cell_type(value) == T_NATIVE && native_role(function_index(value)) == role;
}

// The cells of a block! code cell from its position, and their count.
static inline const Cell* block_code_cells(const Cell* block, uint32_t* count) {
    SeriesBuffer* b = series_buffer_of(block);
    uint32_t start = uint32_t(series_index(block)), end = cells_length(b);
    *count = end > start ? end - start : 0;
    return eval_cells(b) + start;
}

// The value of a word! code cell, or null where it has none (unset
// included), as quiet evaluation reads a word's value.
[[gnu::always_inline]] static inline const Cell* word_set_value(const Cell* word) {
    if (cell_type(word) != T_WORD) return nullptr;
    const Cell* value = word_value_or_null(word);
    return value && cell_type(value) != T_UNSET ? value : nullptr;
}

// length? of a value whose length? is the series one, as an integer; false
// where it is not, or gives none.
[[gnu::always_inline]] static inline bool series_length_read(const Cell* value, int32_t* n) {
    if (action_slot(cell_type(value), A_LENGTH_Q) != reinterpret_cast<ActionFn>(series_length_q))
        return false;
    *n = series_length_q(value);
    return *n >= 0;
}

// either none? s [true] [zero? length? s] (empty?), s a series whose
// length? is the series one, or none.
static bool quiet_empty_body(const Cell* c, Cell* out) {
    uint32_t yes_count, no_count;
    const Cell* yes = cell_type(c + 3) == T_BLOCK ? block_code_cells(c + 3, &yes_count) : nullptr;
    const Cell* no = cell_type(c + 4) == T_BLOCK ? block_code_cells(c + 4, &no_count) : nullptr;
    if (!yes || !no || yes_count != 1 || no_count != 3 || !word_holds_native_q(c, NATIVE_ROLE_EITHER) ||
        !word_holds_native_q(no, NATIVE_ROLE_ZERO_Q) || !word_holds_action_q(no + 1, A_LENGTH_Q))
        return false;
    const Cell* test = word_set_value(c + 1);
    const Cell* truth = word_set_value(yes);
    const Cell* tested = word_set_value(c + 2);
    if (!test || cell_type(test) != T_ROUTINE || routine_asked(test).type != T_NONE || !truth ||
        cell_type(truth) != T_LOGIC || !logic_get(truth) || !tested)
        return false;
    if (cell_type(tested) == T_NONE) {
        logic_make_at(out, true);
        return true;
    }
    // none? of a function held by the word would call it: the value tested
    // must be a series, as the one measured must.
    const Cell* measured = word_set_value(no + 2);
    int32_t n;
    if (!series_length_read(tested, &n) ||
        (measured != tested && (!measured || !series_length_read(measured, &n))))
        return false;
    logic_make_at(out, n == 0);
    return true;
}

bool quiet_reader_body(const Cell* body, SeriesBuffer* b, Cell* out) {
    uint32_t start = uint32_t(series_index(body)), n = cells_length(b) - start;
    if (n - 3 > 2) return false;
    const Cell* c = eval_cells(b) + start;
    if (n == 5) return quiet_empty_body(c, out);
    // pick s 1 (first, second ... fifth) or pick s length? s (last)
    if (n == 3 ? cell_type(c + 2) != T_INTEGER : !word_holds_action_q(c + 2, A_LENGTH_Q))
        return false;
    const Cell* series = word_set_value(c + 1);
    if (!series || !word_holds_action_q(c, A_PICK) || !series_pick_type_q(cell_type(series)))
        return false;
    Cell index = c[2];
    if (n == 4) {
        const Cell* measured = word_set_value(c + 3);
        int32_t length;
        if (!measured || !series_length_read(measured, &length)) return false;
        cell_init(&index, T_INTEGER);
        integer_make_at(&index, length);
    }
    *out = *series;
    if (!series_pick_integer(out, cell_int(&index))) series_pick(out, &index);
    return true;
}

bool quiet_form_q(const Cell* function) {
    switch (cell_type(function)) {
    case T_NATIVE:
        switch (native_role(function_index(function))) {
        case NATIVE_ROLE_SQUARE_ROOT: case NATIVE_ROLE_NOT: case NATIVE_ROLE_ANY:
        case NATIVE_ROLE_ALL: case NATIVE_ROLE_REDUCE: case NATIVE_ROLE_ZERO_Q:
        case NATIVE_ROLE_DO: case NATIVE_ROLE_SET:
            return true;
        default:
            return false;
        }
    case T_ACTION:
        switch (function_index(function)) {
        case A_LENGTH_Q: case A_PICK: case A_TAIL_Q: case A_ABSOLUTE: case A_NEGATE: case A_TO:
        case A_NEXT: case A_BACK: case A_HEAD: case A_TAIL: case A_HEAD_Q: case A_INDEX_Q:
        case A_SELECT: case A_APPEND:
            return true;
        default:
            return false;
        }
    case T_ROUTINE:
        return routine_type_tested(function) != 0 ||
               routine_shift_of(function) != ROUTINE_SHIFT_NONE || routine_keeps_q(function) ||
               routine_quiet_step_of(function).step;
    default:
        return false;
    }
}

uint32_t quiet_call_after(const Cell* function, const QuietCode& code, uint32_t at, Cell* out,
                          uint32_t nesting) {
    bool quiet;
    switch (cell_type(function)) {
    case T_ACTION: quiet = quiet_action(function, code, &at, true, out, nesting); break;
    case T_ROUTINE: quiet = quiet_routine(function, code, &at, true, out, nesting); break;
    case T_NATIVE: quiet = quiet_native(function, code, &at, true, out, nesting); break;
    case T_FUNCTION: quiet = quiet_function(function, code, &at, true, out, nesting); break;
    default: return 0;
    }
    return quiet ? at : 0;
}

// quiet_paren_walk of any other paren.
[[gnu::noinline]] static bool quiet_paren_walk_general(const Cell* paren, Cell* out,
                                                       uint32_t nesting) {
    if (quiet_too_deep(nesting)) return false;
    SeriesBuffer* b = series_buffer_of(paren);
    QuietCode inner{eval_cells(b), cells_length(b)};
    uint32_t from = uint32_t(series_index(paren));
    return from < inner.end && quiet_chain(inner, &from, out, nesting + 1) && from == inner.end;
}

// A paren of a plain value, an operator and a call of one argument
// ((d2 * square-root d2)), read as the steps of quiet_paren_walk_general read
// it, less their set-up; any other goes on to those steps.
[[gnu::noinline]] static bool quiet_paren_walk_call(const Cell* paren, Cell* out,
                                                    uint32_t nesting) {
    SeriesBuffer* b = series_buffer_of(paren);
    uint32_t from = uint32_t(series_index(paren));
    const Cell* cells = eval_cells(b) + from;
    const Cell* left = code_plain_value(cells);
    const Cell* op = left ? operator_of(cells + 1) : nullptr;
    const Cell* function = op && cell_type(cells + 2) == T_WORD ? word_value_or_null(cells + 2)
                                                                 : nullptr;
    if (!function || plain_word_value_q(function))
        return quiet_paren_walk_general(paren, out, nesting);
    Cell right;
    // square-root of a plain number, as quiet_native computes it, is
    // computed here: no call's set-up for the commonest call of the kind.
    if (cell_type(function) == T_NATIVE &&
        native_role(function_index(function)) == NATIVE_ROLE_SQUARE_ROOT) {
        const Cell* argument = code_plain_value(cells + 3);
        if (argument && quiet_square_root(argument, &right)) {
            *out = *left;
            return number_operation(op, op_source_type(op), out, &right);
        }
    }
    // The left value is taken before the call, which may write its word.
    *out = *left;
    QuietCode code{eval_cells(b), cells_length(b)};
    // A call that leaves code behind it is no call of one argument; it has
    // run, so the paren is left to the interpreter rather than read again.
    if (quiet_call_after(function, code, from + 3, &right, nesting + 1) != code.end) return false;
    return number_operation(op, op_source_type(op), out, &right);
}

// A paren of three values whose left one is a path of one step
// ((row/:j * v/:j)), read as the steps of quiet_paren_walk_general read it:
// the path, then the right operand, a plain value or such a path too. Apart,
// so that the commonest parens below need no registers saved.
[[gnu::noinline]] static bool quiet_paren_walk_path(const Cell* paren, Cell* out, uint32_t nesting) {
    SeriesBuffer* b = series_buffer_of(paren);
    const Cell* cells = eval_cells(b) + uint32_t(series_index(paren));
    const Cell* op = operator_of(cells + 1);
    const Cell* right = code_plain_value(cells + 2);
    if (!op || (!right && cell_type(cells + 2) != T_PATH))
        return quiet_paren_walk_general(paren, out, nesting);
    if (!path_read_quiet(cells, out, nesting + 1)) return false;
    Cell read;
    if (!right) {
        if (!path_read_quiet(cells + 2, &read, nesting + 1)) return false;
        right = &read;
    }
    return number_operation(op, op_source_type(op), out, right);
}

// The commonest paren, two plain values and an operator (dx * dx), is read
// here, as the steps of quiet_paren_walk_general read it, in few enough
// steps to need no registers saved; any other goes on to those steps.
bool quiet_paren_walk(const Cell* paren, Cell* out, uint32_t nesting) {
    SeriesBuffer* b = series_buffer_of(paren);
    uint32_t from = uint32_t(series_index(paren));
    if (from + 3 == cells_length(b) && nesting < QUIET_NESTING) {
        const Cell* cells = eval_cells(b) + from;
        const Cell *left, *op, *right;
        Cell read;
        if (cell_type(cells) == T_WORD && cell_type(cells + 2) == T_WORD &&
            word_context(cells) == word_context(cells + 2)) {
            // Two words of one context, mostly a function's locals.
            if (!word_values_in_one_context(cells, cells + 2, &left, &right) ||
                !plain_word_value_q(left) || !plain_word_value_q(right))
                return quiet_paren_walk_general(paren, out, nesting);
            op = operator_of(cells + 1);
        } else {
            left = code_plain_value(cells);
            if (!left && cell_type(cells) == T_PATH) return quiet_paren_walk_path(paren, out, nesting);
            op = left ? operator_of(cells + 1) : nullptr;
            right = op ? code_plain_value(cells + 2) : nullptr;
            // A path of one step on the right ((dt * b/vx)) is read as the
            // general steps read it, one level deeper.
            if (op && !right && cell_type(cells + 2) == T_PATH) {
                if (!path_read_quiet(cells + 2, &read, nesting + 1)) return false;
                right = &read;
            }
        }
        if (op && right) {
            // Two float!s and an action's operator, as in (dx * dx), are
            // computed as float_operation computes them, before any copy.
            if (cell_type(left) == T_FLOAT && cell_type(right) == T_FLOAT &&
                op_source_type(op) == T_ACTION) {
                double a = cell_double(left), r = cell_double(right);
                uint32_t index = function_index(op);
                if (index == A_MULTIPLY) r = a * r;
                else if (index == A_ADD) r = a + r;
                else if (index == A_SUBTRACT) r = a - r;
                else if (index == A_DIVIDE) r = a / r;
                else goto general;
                cell_init(out, T_FLOAT);
                cell_set_double(out, r);
                return true;
            }
        general:
            *out = *left;
            return number_operation(op, op_source_type(op), out, right);
        }
    }
    if (from + 4 == cells_length(b) && nesting < QUIET_NESTING)
        return quiet_paren_walk_call(paren, out, nesting);
    return quiet_paren_walk_general(paren, out, nesting);
}

} // namespace kel
