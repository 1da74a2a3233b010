// What the evaluator reads without evaluating anything: word values, the
// operator a code value stands for, values that need no evaluation, and the
// operations on numbers and one-step paths that run nothing and allocate
// nothing, and the quiet evaluation of expressions made only of those. Used
// by the interpreter (core/interpreter.cpp); every pointer answered is valid
// until the next allocation.
#pragma once
#include "core/block.hpp"
#include "core/natives_table.hpp"
#include "core/numbers.hpp"
#include "core/registry.hpp"
#include "core/series.hpp"
#include "runtime/cell.hpp"
#include "core/context.hpp"
#include "core/function.hpp"
#include "core/object.hpp"
#include "core/stack.hpp"
#include "core/trace.hpp"
#include "core/word_cell.hpp"
#include "runtime/memory.hpp"
#include <bit>
#include <cstdint>

namespace kel {

// The runtime makes every buffer with its head at 0 (it asks the allocator
// for no head offset) and no step moves a head; a buffer that moves starts
// at 0 again. The evaluator reads code, context values and the blocks it
// picks from at every step, so it reads them from the start of the data,
// without the head's load; the checked builds assert it.
// The cells of a buffer of value cells.
[[gnu::always_inline]] inline const Cell* eval_cells(SeriesBuffer* b) {
    assert(b->head == 0);
    return reinterpret_cast<const Cell*>(b->data());
}
// Their count: the unit is known, so no table lookup by unit is needed.
[[gnu::always_inline]] inline uint32_t cells_length(const SeriesBuffer* b) {
    assert(b->head == 0);
    return b->tail >> 4;
}

// A context's context! cell, which its buffer starts with.
[[gnu::always_inline]] inline const Cell* eval_context_cell(Node context) {
    return context_cell(context);
}

// Whether a context cell's values live on the data stack, tested on the
// header's byte that holds the flag: one instruction where the compiler
// otherwise loads, masks and tests the whole word.
[[gnu::always_inline]] inline bool context_on_stack_q(const Cell* c) {
    static_assert(std::endian::native == std::endian::little && CONTEXT_ON_STACK >> 16 <= 0xFF);
    return reinterpret_cast<const uint8_t*>(&c->header)[2] & (CONTEXT_ON_STACK >> 16);
}

// The value of a bound word read without raising: null when the word is
// unbound or its context has no values (a function that is not running).
// The two common cases take one test each past the context's: on the stack,
// a values field of 0 (the function is not running) and an unbound index
// (0xFFFFFFFF) both make the 64-bit sum below reach 0xFFFFFFFF, which no
// bound word of a running function does, as the data stack holds far fewer
// cells; in a block, an unbound index lies past any block's values.
[[gnu::always_inline]] inline const Cell* word_value_or_null(const Cell* word) {
    Node context = word_context(word);
    if (context == 0) return nullptr;
    const Cell* c = eval_context_cell(context);
    uint32_t values = context_values_of(c);
    if (context_on_stack_q(c)) {
        static_assert(DATA_STACK_CELLS < WORD_UNBOUND / 2);
        uint64_t at = uint64_t(values - 1) + word_index(word);
        if (at >= WORD_UNBOUND) return nullptr;
        const Cell* value = data_stack.bottom + at;
        if (!value) __builtin_unreachable();  // the data stack is a static array
        return value;
    }
    if (values == 0) return nullptr;
    SeriesBuffer* b = series_buffer(values);
    assert(b->head == 0);
    uint64_t offset = uint64_t(word_index(word)) * sizeof(Cell);
    if (offset >= b->tail) return nullptr;
    return reinterpret_cast<const Cell*>(b->data() + offset);
}

// word_value_or_null of two words bound to one context (a function's two
// locals, as in (dx * dy)), the context read once: false where either has
// no value there.
[[gnu::always_inline]] inline bool word_values_in_one_context(const Cell* a, const Cell* b,
                                                              const Cell** a_value,
                                                              const Cell** b_value) {
    Node context = word_context(a);
    if (context == 0) return false;
    const Cell* c = eval_context_cell(context);
    uint32_t values = context_values_of(c);
    if (context_on_stack_q(c)) {
        uint64_t at = uint64_t(values - 1) + word_index(a);
        uint64_t bt = uint64_t(values - 1) + word_index(b);
        if (at >= WORD_UNBOUND || bt >= WORD_UNBOUND) return false;
        *a_value = data_stack.bottom + at;
        *b_value = data_stack.bottom + bt;
        return true;
    }
    if (values == 0) return false;
    SeriesBuffer* buffer = series_buffer(values);
    uint64_t a_offset = uint64_t(word_index(a)) * sizeof(Cell);
    uint64_t b_offset = uint64_t(word_index(b)) * sizeof(Cell);
    if (a_offset >= buffer->tail || b_offset >= buffer->tail) return false;
    *a_value = reinterpret_cast<const Cell*>(buffer->data() + a_offset);
    *b_value = reinterpret_cast<const Cell*>(buffer->data() + b_offset);
    return true;
}

// The op! a code value stands for: a word whose value (in a context with
// values) is an op!; null for anything else.
[[gnu::always_inline]] inline const Cell* operator_of(const Cell* code) {
    if (cell_type(code) != T_WORD) return nullptr;
    const Cell* value = word_value_or_null(code);
    return value && cell_type(value) == T_OP ? value : nullptr;
}

// Whether a code value of the type evaluates to itself.
[[gnu::always_inline]] inline bool self_evaluating_type_q(uint8_t type) {
    switch (type) {
    case T_WORD: case T_SET_WORD: case T_SET_PATH: case T_GET_WORD: case T_LIT_WORD:
    case T_PAREN: case T_PATH: case T_GET_PATH: case T_LIT_PATH: case T_OP: case T_NATIVE:
    case T_ACTION: case T_FUNCTION: case T_ROUTINE: case T_ISSUE:
        return false;
    default:
        return true;
    }
}

// The value the code value v gives without evaluating anything: v itself
// for a type that evaluates to itself, a word's value when that is plain.
// Null when the value needs the full evaluator.
[[gnu::always_inline]] inline const Cell* code_plain_value(const Cell* v) {
    if (cell_type(v) == T_WORD) {
        const Cell* value = word_value_or_null(v);
        return value && plain_word_value_q(value) ? value : nullptr;
    }
    return self_evaluating_type_q(cell_type(v)) ? v : nullptr;
}

// The value an expression made of the code value v alone gives (see
// code_plain_value); always null while tracing, which reports each step.
[[gnu::always_inline]] inline const Cell* plain_value_of(const Cell* v) {
    if (trace_state.tracing) return nullptr;
    return code_plain_value(v);
}

// A branch's chosen block of one value that needs no evaluation
// (plain_value_of: a literal, or a word holding a plain value), as the steps
// of its statements would read it: that value into out. False, touching
// nothing, otherwise. Such a block has no form, and its value is read
// without looking for one.
[[gnu::always_inline]] inline bool quiet_block_plain(const Cell* block, Cell* out) {
    SeriesBuffer* b = series_buffer_of(block);
    uint32_t start = uint32_t(series_index(block));
    if (start + 1 != cells_length(b)) return false;
    const Cell* value = plain_value_of(eval_cells(b) + start);
    if (!value) return false;
    *out = *value;
    return true;
}

// ---- numbers without a dispatch -------------------------------------------------------------
// Arithmetic (add, subtract, multiply, divide, remainder) and the seven
// comparisons on two numbers (integer! and float!), and and, or and xor of
// two integers, are computed as the math actions and comparison natives
// compute them, in the left operand's cell.

inline bool number_type_q(uint8_t type) { return type == T_INTEGER || type == T_FLOAT; }

// What the function value (a native or action, or an op!'s source of that
// type) makes of the two numbers, written into left; false, touching
// nothing, for any other function or operands, or where it raises an error:
// then the function must run.
bool number_operation_general(const Cell* function, uint8_t type, Cell* left, const Cell* right);
// A comparison of two string!s while their comparison is the string
// module's own, as the comparison natives make it (it reads their texts
// and allocates nothing): the logic! in left. False for anything else.
bool text_comparison(const Cell* function, uint8_t type, Cell* left, const Cell* right);
// The math actions and comparisons where left or right is money!, as the
// money module takes them quietly (see QuietMoneyOperation).
bool money_operation(const Cell* function, uint8_t type, Cell* left, const Cell* right);
// The math actions where left or right is a char! and the other a char or
// an integer, as far as they take them quietly (see char_math).
bool char_operation(const Cell* function, uint8_t type, Cell* left, const Cell* right);

// add, subtract, multiply, divide and remainder of the two numbers as
// doubles, the float! result in left, as the math actions make it (a
// random generator's state kept in a float takes its remainder at every
// draw); any other action goes to the general steps.
[[gnu::always_inline]] inline bool float_operation(const Cell* function, uint8_t type, double a,
                                                   double b, Cell* left, const Cell* right) {
    double r;
    switch (function_index(function)) {
    case A_ADD: r = a + b; break;
    case A_SUBTRACT: r = a - b; break;
    case A_MULTIPLY: r = a * b; break;
    case A_DIVIDE: r = a / b; break;
    case A_REMAINDER:
        // A random generator's state kept in a float takes its remainder in line.
        if (!float_remainder_whole(a, b, &r)) r = float_math_op(a, b, OP_REMAINDER);
        break;
    default: return number_operation_general(function, type, left, right);
    }
    cell_init(left, T_FLOAT);
    cell_set_double(left, r);
    return true;
}

// a divided by b (neither 0 nor -1) in the integer! cell left: the integer
// quotient when it is whole, else the float! quotient, as the divide action
// makes them.
[[gnu::always_inline]] inline void integer_divide_at(Cell* left, int32_t a, int32_t b) {
    if (a % b == 0) {
        cell_set_int(left, a / b);
        return;
    }
    double r = double(a) / double(b);
    cell_init(left, T_FLOAT);
    cell_set_double(left, r);
}

// number_operation_general; the four arithmetic operations on two float!s,
// tested first as the float test alone tells them, and adding, subtracting,
// multiplying, taking the remainder of, and-ing, or-ing and comparing two integers, the
// commonest cases by far, are done here without a call, and so is comparing
// two chars, which compare by their codepoints as integers do.
[[gnu::always_inline]] inline bool number_operation(const Cell* function, uint8_t type, Cell* left,
                                                    const Cell* right) {
    uint8_t lt = cell_type(left);
    if (lt == T_FLOAT) {
        if (cell_type(right) == T_FLOAT && type == T_ACTION)
            return float_operation(function, type, cell_double(left), cell_double(right), left,
                                   right);
    } else if ((lt == T_INTEGER || lt == T_CHAR) && cell_type(right) == lt) {
        int32_t a = cell_int(left), b = cell_int(right), n;
        if (type == T_ACTION && lt == T_INTEGER) {
            uint32_t index = function_index(function);
            if (index == A_ADD && !__builtin_add_overflow(a, b, &n)) {
                cell_set_int(left, n);
                return true;
            }
            if (index == A_SUBTRACT && !__builtin_sub_overflow(a, b, &n)) {
                cell_set_int(left, n);
                return true;
            }
            if (index == A_MULTIPLY && !__builtin_mul_overflow(a, b, &n)) {
                cell_set_int(left, n);
                return true;
            }
            if (index == A_AND_T) {
                cell_set_int(left, a & b);
                return true;
            }
            if (index == A_OR_T) {
                cell_set_int(left, a | b);
                return true;
            }
            // The remainder takes the sign of the dividend; 0 and -1 go to the action.
            if (index == A_REMAINDER && b != 0 && b != -1) {
                cell_set_int(left, a % b);
                return true;
            }
        } else if (type == T_NATIVE) {
            int32_t comparison = native_comparison(function_index(function));
            if (comparison < 0) return false;
            cell_init(left, T_LOGIC);
            left->w1 = comparison_holds(comparison, (a > b) - (a < b)) ? 1 : 0;
            return true;
        }
    }
    if (lt == T_STRING) return text_comparison(function, type, left, right);
    if (lt == T_MONEY || cell_type(right) == T_MONEY) return money_operation(function, type, left, right);
    if (!number_type_q(lt) || !number_type_q(cell_type(right)))
        return (lt == T_CHAR || cell_type(right) == T_CHAR) && char_operation(function, type, left, right);
    // The four arithmetic operations with a float!, as the math actions make them.
    if (type == T_ACTION && (lt == T_FLOAT || cell_type(right) == T_FLOAT)) {
        double a = lt == T_FLOAT ? cell_double(left) : double(cell_int(left));
        double b = cell_type(right) == T_FLOAT ? cell_double(right) : double(cell_int(right));
        return float_operation(function, type, a, b, left, right);
    }
    return number_operation_general(function, type, left, right);
}
// Whether number_operation computes anything for the function value.
bool number_function_q(const Cell* function, uint8_t type);

// ---- paths of one step -----------------------------------------------------------------------
// A path of a word and one element, while nothing is traced, when reading or
// writing it runs nothing and allocates nothing.

// The head and the one element of such a path, or false.
[[gnu::always_inline]] inline bool path_one_step(const Cell* path, const Cell** head,
                                                 const Cell** element) {
    // Measured in bytes, which the element's address needs anyway.
    SeriesBuffer* b = series_buffer_of(path);
    uint64_t offset = uint64_t(uint32_t(series_index(path))) * sizeof(Cell);
    if (offset + 2 * sizeof(Cell) != b->tail) return false;
    const Cell* cells = eval_cells(b) + (offset >> 4);
    if (cell_type(cells) != T_WORD) return false;
    *head = cells;
    *element = cells + 1;
    return true;
}

// path_read_from for a map! head: the value of the key the element names
// (the element itself, or a get-word's value), or none, when the map module
// looks the key up quietly (see QuietMapSelect). False, touching nothing, for
// any other key.
[[gnu::noinline]] bool path_read_map(const Cell* map, const Cell* element, Cell* slot);

// The types whose path steps by an integer are the series ones, one bit
// per id, as the action table stood at series_path_types_version (see
// action_table_version); series_path_types_derive reads them anew.
extern uint64_t series_path_types;
extern uint32_t series_path_types_version;
[[gnu::noinline]] uint64_t series_path_types_derive();

// Whether a path step by an integer into a value of the type is the series
// one: the pick or the poke of an element, as for string!, binary! and
// vector!, which the steps of paths then take in line. Every path step
// into such a value asks, so it reads one bit, not three action slots.
inline bool series_path_type_q(uint8_t type) {
    static_assert(TYPE_COUNT <= 64, "a type id is a bit of the mask");
    uint64_t types = series_path_types_version == action_table_version ? series_path_types
                                                                       : series_path_types_derive();
    return type < TYPE_COUNT && (types >> type & 1);
}

// path_read_from for a head of such a type: the element an integer (or a
// get-word's integer) picks, none outside the series. False, touching
// nothing, for any other head or element.
[[gnu::noinline]] bool path_read_series(const Cell* value, const Cell* element, Cell* slot);

// path_read_plain once the head's value is known.
[[gnu::always_inline]] inline bool path_read_from(const Cell* value, const Cell* element,
                                                  Cell* slot) {
    if (cell_type(value) == T_OBJECT)
        return cell_type(element) == T_WORD && object_field_read(value, element, slot);
    if (cell_type(value) == T_BLOCK) {
        if (cell_type(element) == T_GET_WORD) element = word_value_or_null(element);
        if (!element || cell_type(element) != T_INTEGER) return false;
        int64_t k = cell_int(element);
        SeriesBuffer* b = series_buffer_of(value);
        uint32_t length = cells_length(b);
        uint32_t index = uint32_t(series_index(value));
        int64_t at = int64_t(index < length ? index : length) + (k > 0 ? k - 1 : k);
        if (k == 0 || at < 0 || at >= int64_t(length)) cell_init(slot, T_NONE);
        else cell_copy(eval_cells(b) + at, slot);
    } else if (cell_type(value) == T_MAP) {
        return path_read_map(value, element, slot);
    } else {
        return path_read_series(value, element, slot);
    }
    return !callable_type_q(cell_type(slot));
}

// The read and the write of a path whose head is self, apart so that the
// common ones below stay lean.
[[gnu::noinline]] bool path_read_self(const Cell* head, const Cell* element, Cell* slot);
[[gnu::noinline]] bool path_set_self(const Cell* head, const Cell* element, const Cell* value);

// The value of such a path into out: a field of an object named by a word,
// or an element of a block by an integer (written, or a get-word's value).
// False, touching nothing, for anything else and for a value the general path
// treats otherwise: a function value (a method, called there) or an unset
// field (an error there).
[[gnu::always_inline]] inline bool path_read_plain(const Cell* path, Cell* out) {
    const Cell *head, *element;
    if (!path_one_step(path, &head, &element)) return false;
    const Cell* value = word_value_or_null(head);
    if (!value) return path_read_self(head, element, out);
    return path_read_from(value, element, out);
}

// The value of a path of a word holding a block and a paren giving an
// integer (block/(i + 1)) into out: the head's value is taken before the
// paren runs, as the path evaluation takes it, the paren is evaluated
// quietly (see quiet_paren) and the element it names picked. False,
// touching nothing the code can see, for anything else.
// head and element: the path's two values (see path_one_step).
[[gnu::noinline]] bool path_read_paren(const Cell* head, const Cell* element, Cell* out,
                                       uint32_t nesting);

// The value of a path of a word and two or more elements
// (cache/:key/visits, rows/:i/2), each a word, an integer or a get-word,
// into out: each step taken as path_read_from takes the step of a path of
// one, from the value the step before gave. False, touching nothing the code
// can see, for any other path and wherever a step is not such a read (a
// function's value, a step into none), which the general path evaluation
// then takes from its head.
[[gnu::noinline]] bool path_read_nested(const Cell* path, Cell* out);

// path_read_plain, and path_read_paren for a paren element, into out.
[[gnu::always_inline]] inline bool path_read_quiet(const Cell* path, Cell* out, uint32_t nesting) {
    const Cell *head, *element;
    if (!path_one_step(path, &head, &element)) return false;
    if (cell_type(element) == T_PAREN) return path_read_paren(head, element, out, nesting);
    const Cell* value = word_value_or_null(head);
    if (!value) return path_read_self(head, element, out);
    return path_read_from(value, element, out);
}

// The method an object/word path names: the function! in the field of the
// object the head word holds, found through the field's remembered slot,
// with the element naming it in *name. Null for anything else, which the
// general path evaluation takes (and which remembers the slot for next
// time). The function cell lies in the object's values: it is valid until
// the next allocation, so the call must copy it first.
[[gnu::always_inline]] inline const Cell* path_method_of(const Cell* path, const Cell** name) {
    const Cell *head, *element;
    if (!path_one_step(path, &head, &element) || cell_type(element) != T_WORD) return nullptr;
    const Cell* object = word_value_or_null(head);
    if (!object || cell_type(object) != T_OBJECT) return nullptr;
    const FieldSlotGuess* guess = field_slot_guess(object_context(object), word_symbol(element));
    if (!guess) return nullptr;
    const Cell* slot = remembered_slot(guess);
    if (!slot || cell_type(slot) != T_FUNCTION) return nullptr;
    *name = element;
    return slot;
}

// Sets the field an object/word path names to the value, as the path
// evaluation's set does, when the object has no change handlers to run.
[[gnu::always_inline]] inline bool path_set_field(const Cell* path, const Cell* value) {
    const Cell *head, *element;
    if (!path_one_step(path, &head, &element) || cell_type(element) != T_WORD) return false;
    const Cell* object = word_value_or_null(head);
    if (!object) return path_set_self(head, element, value);
    return cell_type(object) == T_OBJECT && object_field_write(object, element, value);
}

// ---- quiet evaluation -------------------------------------------------------------------------
// An expression that runs nothing and collects nothing (plain values,
// one-step paths, parens of one such expression, square-root, absolute and
// negate of a number, zero? of a number, to integer! of a char or a number,
// length?, tail?, next, back, head, tail, head?, index? and pick of a series,
// append of a plain value to a block, a string or a binary (growing it where
// that needs no collection), make of a block! or string! of a size, copy of
// a block, a string or a binary, select of a map! by an integer, a text or a
// word, not, any and all of a block of such expressions, if, unless and either
// whose chosen block holds such expressions, loop, repeat and while of a few
// rounds of blocks of them, reduce of a block of them, sets
// of words and of objects' fields to them, one-type tests, arithmetic and
// comparisons on numbers,
// and calls of functions whose bodies are such
// expressions) is evaluated here without frames, while nothing
// is traced, reading the code as the interpreter reads it and the values its
// words hold now. It writes nothing the code could see but the value it
// answers, the words and fields it sets and the series it appends to (a
// quiet call's arguments are gone once it ends, a series it made is
// reachable only from its values, and other words, fields and tails get
// their values back), so when it meets what it cannot
// take (another function to call, an operator or operand the shortcuts above
// refuse, an error to raise, an allocation that would collect) it answers
// false and the interpreter evaluates the same code from the same place,
// finding there what the quiet evaluation stopped at. Nothing can see the
// frames it skips, as nothing runs while it reads. No buffer moves while it
// runs, as nothing collects. The caller makes sure that the interpreter,
// taking the same code, would not have run out of stack or met an interrupt.

// The code being read: its values from the buffer's head and the end the
// cursor allows (at most the code's length).
struct QuietCode {
    const Cell* cells;
    uint32_t end;
};

// Parens, calls' arguments and bodies and the chosen blocks of branches nest
// at most so deep in a quiet expression (a recursion like fib's takes three
// steps a call, so thirteen calls deep), which bounds what the interpreter would
// push for it: at most one frame and one block entered a step, and a few
// cells, so QUIET_CELLS cells, QUIET_FRAMES frames and blocks entered, and
// QUIET_NATIVE_STACK bytes of machine stack.
constexpr uint32_t QUIET_NESTING = 40;

// The most rounds a loop (loop, repeat) is followed for quietly.
constexpr int32_t QUIET_LOOP_ROUNDS = 64;

// Whether a loop's body sets a path, which quiet evaluation leaves to the
// interpreter: such a loop is not tried, rather than dropped after a round.
inline bool block_sets_path_q(const Cell* block) {
    SeriesBuffer* b = series_buffer_of(block);
    const Cell* cells = eval_cells(b);
    for (uint32_t i = uint32_t(series_index(block)), end = cells_length(b); i < end; i++)
        if (cell_type(cells + i) == T_SET_PATH) return true;
    return false;
}
constexpr uint32_t QUIET_CELLS = 320;
constexpr uint32_t QUIET_FRAMES = 160;
constexpr uintptr_t QUIET_NATIVE_STACK = 320 * 1024;

// Set where quiet evaluation stops at its nesting or cell limits rather than
// at code it cannot take: such code may well be quiet where it is met with
// less above it (the calls near the leaves of a recursion). The interpreter
// reads and clears it where it notes the refusal.
extern bool quiet_limit_met;
[[gnu::always_inline]] inline bool quiet_too_deep(uint32_t nesting) {
    if (nesting < QUIET_NESTING) return false;
    quiet_limit_met = true;
    return true;
}

// square-root of a number, not of any value, any and all of a block whose
// expressions are quiet, the branches (see above), reduce of such a block and
// zero? of an integer, char, float, percent or time, where the arguments are
// quiet: the value the native gives; false for any other native or argument.
bool quiet_native(const Cell* native, const QuietCode& code, uint32_t* at, bool no_infix,
                  Cell* out, uint32_t nesting);
// An action whose arguments are quiet and for which it runs nothing,
// raises nothing and allocates nothing that may collect: length?, tail?,
// next, back, head, tail, head? and index? of a series, and pick of a series
// by an integer, where the type's action is the series one; append of one
// plain value by word to a block!, a string! or a binary! named by a word,
// that stores it in place (see quiet_append, quiet_append_text and
// quiet_append_byte), outside function bodies; make of a block! or string!
// of an integer size; copy of a block!, or of a string! or binary! of
// one-byte units, without refinements; absolute and negate of an integer! or float!; to integer! of a char!,
// integer!, float! or percent! in the integer's range; select of a map! by
// an integer!, a text or a word (see QuietMapSelect). The value the action
// gives; false for any other action, type or argument.
bool quiet_action(const Cell* action, const QuietCode& code, uint32_t* at, bool no_infix,
                  Cell* out, uint32_t nesting);
// to integer! of the value, the datatype given (the word integer!'s value),
// as quiet_action takes it: the value made an integer in place; false,
// leaving it as it was, for a datatype or value the action must take.
bool quiet_integer_value(const Cell* datatype, Cell* value);
// select of a map! without refinements, as the map module takes it quietly
// (installed by that module): for the keys whose lookup neither allocates nor
// raises, the key's value or none replaces the map in map; false, touching
// nothing, for anything else.
using QuietMapSelect = bool (*)(Cell* map, const Cell* key);
void quiet_map_select_set(QuietMapSelect select);
// An arithmetic action (math, an operation of core/numbers.hpp; comparison
// -1) or a comparison native (comparison, a CompareOp; math -1) applied to
// left and right where one is money!, as the money module takes it quietly
// (installed by that module, with its compare action, which comparisons
// are taken quietly under alone): the value in left; false, touching
// nothing, where the action or native would raise, or leaves the operands
// to another type's action.
using QuietMoneyOperation = bool (*)(Cell* left, const Cell* right, int32_t math, int32_t comparison);
void quiet_money_operation_set(QuietMoneyOperation operation, CompareFn compare);
// round/to of a value by a type's round action (round), as the module that
// registers that action takes it quietly (installed by that module with the
// action): the value rounded to the scale in place, as round/to rounds it;
// false, touching nothing, for a scale it leaves to the action and where
// the action would raise. A type whose round slot holds round is taken
// whatever type registered it (percent! rounds by float!'s).
using QuietRoundTo = bool (*)(Cell* value, const Cell* scale);
void quiet_round_to_set(RoundFn round, QuietRoundTo quiet);
// The quiet round/to of the value's type, where it has one (see QuietRoundTo).
bool quiet_round_to(Cell* value, const Cell* scale);
// copy/part of the value (a block!, or a string! or binary! of one-byte
// units, whose copy is its module's own) by a count of zero or more, in
// place, as the action copies it; false, touching nothing, for any other
// value or part, which the action takes.
bool quiet_copy_part(Cell* value, const Cell* part);
// append/only of the code at at to a block, as quiet evaluation appends by
// word (see quiet_append_of), a value of the block family appended as one
// cell, the arguments read as the path's call fetches them: the position
// past them, or 0, touching nothing, where that append is not quiet.
uint32_t quiet_append_only_after(const QuietCode& code, uint32_t at, Cell* out, uint32_t nesting);
// Where put without /case and the set-path of a map! and a key put the
// value, as the map module finds it quietly (installed by that module):
// false, changing nothing, for keys whose lookup may allocate or raise and
// for a put that would. Else either place's slot is the cell of a key the
// map holds, which the caller writes, or (slot null) the map module has
// added the pair as the put adds it, taking index bucket place's bucket,
// whose key word was place's was: QuietMapUnput takes it out again.
struct QuietMapPlace {
    Cell* slot;
    uint32_t bucket;
    uint32_t was;
};
using QuietMapPut = bool (*)(const Cell* map, const Cell* key, const Cell* value, QuietMapPlace* place);
// Takes out the pair a QuietMapPut added last to the map, with its bucket.
using QuietMapUnput = void (*)(const Cell* map, uint32_t bucket, uint32_t was);
void quiet_map_put_set(QuietMapPut put, QuietMapUnput unput);
extern QuietMapPut quiet_map_place;
extern QuietMapUnput quiet_map_unput;
// The value of a key of a map! set, as put without /case and the set-path
// of the map and the key set it: a key it holds has the value written in
// its cell without its line break, a key it lacks is added, each noted to
// be put back if the evaluation fails. False, touching nothing, where
// QuietMapPut refuses.
bool quiet_map_put(const Cell* map, const Cell* key, const Cell* value);
// remove/key of a map!, as the map module takes it quietly (installed by
// that module, with the function of its remove action): QuietMapTakeOut
// marks removed the pair of the live key strictly equal to the key, as the
// action marks it, into removed (position -1, nothing changed, where the
// map holds no such key; counted: whether the map's count of pairs went
// down); false, changing nothing, for a key whose lookup may allocate or
// raise. QuietMapPutBack puts such a pair back.
struct QuietMapRemoved {
    int32_t position;
    bool counted;
    Cell value;
};
using QuietMapTakeOut = bool (*)(const Cell* map, const Cell* key, QuietMapRemoved* removed);
using QuietMapPutBack = void (*)(const Cell* map, const QuietMapRemoved& removed);
void quiet_map_remove_set(ActionFn remove, QuietMapTakeOut take_out, QuietMapPutBack put_back);
extern ActionFn quiet_map_remove_action;
extern QuietMapTakeOut quiet_map_take_out;
extern QuietMapPutBack quiet_map_put_back;
// remove/key of a map! by a key, where the map's remove is still the map
// module's: the pair removed as QuietMapTakeOut removes it, noted to be put
// back if the evaluation fails. False, touching nothing, otherwise.
bool quiet_map_remove(const Cell* map, const Cell* key);
// A routine that tests its one argument for one type (none?, block? ...)
// applied to a quiet argument, the logic! it gives, a shift of two quiet
// integer! arguments (shift-left ...), the integer! it gives, or keep-value
// of quiet arguments whose value quiet_append appends, that value. False for
// any other routine and arguments.
bool quiet_routine(const Cell* routine, const QuietCode& code, uint32_t* at, bool no_infix,
                     Cell* out, uint32_t nesting);
// A paren of one quiet chain, into out: by the paren's form when it has one
// (see core/interpreter.cpp), else by quiet_paren_steps: by the paren's
// chain form when it is operands and operators alone (see
// core/interpreter.cpp), else by quiet_paren_walk, the steps of quiet
// evaluation itself.
bool quiet_paren_steps(const Cell* paren, Cell* out, uint32_t nesting);
constexpr uint32_t CHAIN_FORM_MIN_CELLS = 5;
bool quiet_paren_walk(const Cell* paren, Cell* out, uint32_t nesting);
bool quiet_paren_formed(const Cell* paren, Cell* out, uint32_t nesting);
// any (want true) and all of the block in out, its expressions quiet, into
// out: the value that ends the scan, as the natives find it. By the block's
// test form when it is a row of comparisons (see core/interpreter.cpp), else
// by quiet_any_all_walk, the steps of quiet evaluation itself.
bool quiet_any_all_formed(bool any, Cell* out, uint32_t nesting);
bool quiet_any_all_walk(bool any, Cell* out, uint32_t nesting);
// Blocks of at most ANY_ALL_TEST_CELLS cells may have test forms: those
// at their head whose length is a whole number of comparisons.
constexpr uint32_t ANY_ALL_TEST_CELLS = 63;
[[gnu::always_inline]] inline bool any_all_test_form_q(const Cell* block) {
    uint32_t length = cells_length(series_buffer_of(block));
    return series_index(block) == 0 && length != 0 && length <= ANY_ALL_TEST_CELLS &&
           length % 3 == 0;
}
[[gnu::always_inline]] inline bool quiet_paren(const Cell* paren, Cell* out, uint32_t nesting) {
    SeriesBuffer* b = series_buffer_of(paren);
    if (b->flags & SERIES_FORMLESS) {
        // A chain form pays for parens of two operators or more.
        if (b->tail < CHAIN_FORM_MIN_CELLS * sizeof(Cell)) return quiet_paren_walk(paren, out, nesting);
        return quiet_paren_steps(paren, out, nesting);
    }
    return quiet_paren_formed(paren, out, nesting);
}
// The statements of a chosen branch's block, each quiet, the last one's value
// into out (false for an empty block): by the block's form when it has one,
// else by quiet_block_steps.
bool quiet_block_statements(const Cell* block, Cell* out, uint32_t nesting);
bool quiet_block_steps(const Cell* block, Cell* out, uint32_t nesting);
// Where a chosen block's statement at `at` is not quiet: when it is a return
// whose value is quiet, that value is noted for the quiet evaluation under
// way, whose quiet call then gives it as its body's value, or, outside any
// quiet call, which then ends by taking the return itself (see
// core/interpreter.cpp) instead of leaving the code to the interpreter. The
// answer stays false either way.
bool quiet_return_noted(const QuietCode& code, uint32_t at, uint32_t nesting);
// A function of the simple shape whose arguments and body are quiet, called
// without its frame (see core/interpreter.cpp): the value its body gives.
// False for any other function, argument or body.
bool quiet_function(const Cell* function, const QuietCode& code, uint32_t* at, bool no_infix,
                    Cell* out, uint32_t nesting);
// reduce of the block in out, each of its expressions quiet: the new block of
// their values in out, made only where that needs no collection (see
// series_new_cells_quiet). False, having made nothing the code can reach, for
// anything else.
bool quiet_reduce_block(Cell* out, uint32_t nesting);
// reduce of the block quietly, as quiet_reduce_block reduces it, its values
// handed to span where they were gathered instead of being made into a
// block: what span makes, into out. False where a value is not quiet or span
// declines; a want of room is noted as quiet_reduce_block notes it.
bool quiet_reduce_into_step(const Cell* block, RoutineSpanStep span, Cell* out, uint32_t nesting);
// A set-word at at and the quiet statement after it, which it takes whole,
// when the set runs nothing (see word_set_slot): the value, written to the
// word and into out, and the position past it; 0 otherwise. A word of a
// quiet call under way is written as it stands; any other write is noted, so
// that an evaluation that fails afterwards puts the word's value back before
// the interpreter evaluates the same code again.
uint32_t quiet_set_word_after(const QuietCode& code, uint32_t at, Cell* out, uint32_t nesting);
// The word set to the value as quiet_set_word_after sets it; false, touching
// nothing, where the set would run something (see word_set_slot) or the
// writes to put back are full.
bool quiet_word_set(const Cell* word, const Cell* value);
// The count words from words set as quiet_word_set sets each, to the have
// values from values and none past them; false where one is not a word, a
// value is unset or quiet_word_set would fail, the words set before it left
// for the evaluation's failure to put back.
bool quiet_words_set(const Cell* words, uint32_t count, const Cell* values, uint32_t have);
// The slot quiet_word_set would write for the word, its value noted as that
// write notes it; null where quiet_word_set would fail. A loop that sets its
// word each round finds the slot once: nothing a quiet round does moves it
// (no collection, no context grows) or rebinds the word, and a quiet call's
// frame it belongs to stays in place until the call ends.
Cell* quiet_word_slot(const Cell* word);
// The rounds 1 to count of a loop's body, each of its statements quiet (see
// quiet_block_statements), the last round's value into out; before each,
// a slot from quiet_word_slot, unless null, set to the round's number as
// quiet_word_set sets it. False where a round is not quiet or a Ctrl+C came.
bool quiet_rounds(const Cell* body, Cell* slot, int32_t count, Cell* out, uint32_t nesting);
// The value appended to the block as one cell, as append/only appends it,
// where that runs nothing and collects nothing: the block has room for the
// cell, or is grown to twice its need where that needs no collection (see
// series_grow_quiet), is neither owned nor protected (see ownership_possible_q),
// and, if a form was made from it, no form runs (a form follows its copy
// of the code, which an append to a block it took in would leave behind).
// The append is noted, so that an evaluation that fails takes it back.
// False, touching nothing, otherwise.
bool quiet_append(const Cell* block, const Cell* value);
// The cell at a block!'s index removed, as remove and take without
// refinements remove it, into removed (none, with nothing removed, at the
// tail): where that runs nothing, the block written as quiet_append writes
// one. The removal is noted, so that an evaluation that fails puts the cell
// back. False, touching nothing, otherwise.
bool quiet_block_remove(const Cell* block, Cell* removed);
// The index of the block switch chooses among its cases for the value,
// from the cases' position: the first block after the first key equal to
// the value; -1 when no key matches or no block follows. SWITCH_NOT_TOLD
// for a value whose keys need their type's comparison called to be told
// (only chars, integers, words and strings, while their comparisons are
// their modules' own, are told without a call). Installed by the control
// natives, which choose with it too.
constexpr int64_t SWITCH_NOT_TOLD = -2;
using QuietSwitchChoice = int64_t (*)(const Cell* value, const Cell* cases);
void quiet_switch_choice_set(QuietSwitchChoice choice);
// Whether a quiet call (or a reduce) under way holds cells: quiet evaluation
// is inside a function's body read quietly (or a block being reduced).
bool quiet_cells_held_q();
// A character below 128, or the text of a string! of one-byte units,
// appended to a string! of one-byte units, as append stores them, where
// that runs nothing and collects nothing: the string has room for the
// bytes, or is grown as append grows it where that needs no collection, and
// is neither owned nor a key a table keeps. The append is noted,
// as quiet_append's is. False, touching nothing, otherwise.
bool quiet_append_text(const Cell* string, const Cell* value);
// Notes that the text of a string! is about to be written over, from the
// character at from up to the one at to (counted from the buffer's head;
// to is the tail where the tail is to move), within its buffer's room and
// unit: a copy of those bytes is kept, to be put back with the tail if the
// evaluation fails. False, with nothing noted, where the notes are full,
// the stretch is longer than QUIET_TEXT_SAVED_MAX bytes or the copy finds
// no room without a collection.
bool quiet_text_rewrite_noted(const Cell* string, uint32_t from, uint32_t to);
// A longer stretch is left to the interpreter: its copy would cost as much
// as the write, and fill the heap with copies in a loop of writes.
constexpr uint32_t QUIET_TEXT_SAVED_MAX = 1024;
// The binary! module's append of one integer! of byte range or one ASCII
// char! in place, as its append stores it where nothing is measured,
// allocated or told, the binary then at its head (installed by that
// module, with the function of its append action): false, changing
// nothing, for any other append.
using QuietBinaryAppend = bool (*)(Cell* binary, const Cell* value);
void quiet_binary_append_set(ActionFn insert, QuietBinaryAppend append);
// Such a byte appended to a binary! whose append is still that module's,
// the append noted as quiet_append's is. False, touching nothing,
// otherwise.
bool quiet_append_byte(Cell* binary, const Cell* value);
// A path of a word holding the function! and a refinement of it (keep/only),
// at at - 1: the function called quietly as quiet_function calls it, with the
// refinement's flag and arguments in its frame as the path's call fetches
// them: the position past the call, or 0.
uint32_t quiet_path_call_after(const Cell* function, const Cell* path, const QuietCode& code,
                               uint32_t at, bool no_infix, Cell* out, uint32_t nesting);
// The path at at - 1, its head word holding value, an object or an action,
// called quietly: an object's method named by the path's element, called as
// the path evaluation calls it, round and its refinement to (round/to
// amount $0.01), the value rounded where its type's round takes it quietly
// (see QuietRoundTo), copy and its refinement part (copy/part text 5),
// copied as quiet_copy_part copies it, or append/only to a block (see
// quiet_append_only_after); their arguments are read as the path's call
// fetches them, taking the operators after them. The position past the arguments,
// or 0 (for a value of any other type too).
uint32_t quiet_path_call_other(const Cell* value, const Cell* path, const QuietCode& code,
                               uint32_t at, Cell* out, uint32_t nesting);
// A library body computed in line when it is one of the series readers:
// pick of a word's value by an integer (first ... fifth) or by the length? of
// one (last), those words holding those actions still, and pick and length?
// of the values' types the series ones; or either none? of a word's value,
// true, else zero? of a word's length? (empty?), its words holding those
// functions still. The value into out, as the body's evaluation gives it;
// false, having changed nothing the code can see, for any other body.
bool quiet_reader_body(const Cell* body, SeriesBuffer* b, Cell* out);
// Whether the native, action or routine is one of those above, which quiet
// evaluation may compute.
bool quiet_form_q(const Cell* function);
// Whether the count arguments read quietly are those the function's spec
// admits, as its call by word checks them: false where the function has no
// argument shape of count arguments yet (its first call makes it).
bool quiet_arguments_admitted(const Cell* function, const Cell* args, uint32_t count);

// The call, its arguments taking no operators, of the function value a word
// before at holds, as quiet_operand_after reads it: the position past the
// call, or 0.
uint32_t quiet_call_after(const Cell* function, const QuietCode& code, uint32_t at, Cell* out,
                          uint32_t nesting);

// quiet_operand from the position at of the code's cells up to end (the
// code's own, held apart so that they stay in registers): the position past
// the operand, or 0 when it is not quiet (no operand ends at 0). The calls
// out of line take the position through a cell of their own, so that at
// itself never leaves a register. known: the value of a word at at, when the
// caller has read it already.
[[gnu::always_inline]] inline uint32_t quiet_operand_after(const QuietCode& code,
                                                           const Cell* cells, uint32_t end,
                                                           uint32_t at, bool no_infix, Cell* out,
                                                           uint32_t nesting,
                                                           const Cell* known = nullptr) {
    if (at >= end) return 0;
    const Cell* c = cells + at;
    uint32_t next = at + 1;
    switch (cell_type(c)) {
    case T_WORD: {
        const Cell* value = known ? known : word_value_or_null(c);
        if (!value) return 0;
        if (plain_word_value_q(value)) {
            *out = *value;
            return next;
        }
        // An operator's right operand (no_infix) takes its calls through one
        // step out of line, which keeps that copy of these steps lean.
        if (no_infix) return quiet_call_after(value, code, next, out, nesting);
        uint32_t after = next;
        bool quiet;
        if (cell_type(value) == T_ACTION)
            quiet = quiet_action(value, code, &after, no_infix, out, nesting);
        else if (cell_type(value) == T_ROUTINE)
            quiet = quiet_routine(value, code, &after, no_infix, out, nesting);
        else if (cell_type(value) == T_NATIVE)
            quiet = quiet_native(value, code, &after, no_infix, out, nesting);
        else if (cell_type(value) == T_FUNCTION)
            quiet = quiet_function(value, code, &after, no_infix, out, nesting);
        else
            return 0;
        return quiet ? after : 0;
    }
    case T_PATH: {
        // path_read_quiet's steps; a head word naming a function! is a call.
        const Cell *head, *element;
        if (!path_one_step(c, &head, &element)) return path_read_nested(c, out) ? next : 0;
        if (cell_type(element) == T_PAREN) return path_read_paren(head, element, out, nesting) ? next : 0;
        const Cell* value = word_value_or_null(head);
        if (!value) return path_read_self(head, element, out) ? next : 0;
        if (path_read_from(value, element, out)) return next;
        // The path's call fetches its arguments with the operators after
        // them, whatever the no-infix of the operand it stands in.
        if (cell_type(value) == T_FUNCTION) return quiet_path_call_after(value, c, code, next, false, out, nesting);
        return quiet_path_call_other(value, c, code, next, out, nesting);
    }
    case T_PAREN:
        return quiet_paren(c, out, nesting) ? next : 0;
    case T_LIT_WORD:
        // The word itself, as the interpreter gives it.
        *out = *c;
        out->header = T_WORD;
        return next;
    default:
        if (!self_evaluating_type_q(cell_type(c))) {
            // A get-word's value that is not called: a function's, an
            // operator's or unset's is left to the interpreter.
            const Cell* value = cell_type(c) == T_GET_WORD ? word_value_or_null(c) : nullptr;
            if (!value || !plain_word_value_q(value)) return 0;
            *out = *value;
            return next;
        }
        *out = *c;
        return next;
    }
}

// The value at *at without the operators after it, into out; with no_infix
// the argument of square-root takes none either. *at advances past it; it is
// left as it was when the value is not quiet.
[[gnu::always_inline]] inline bool quiet_operand(const QuietCode& code, uint32_t* at,
                                                 bool no_infix, Cell* out,
                                                 uint32_t nesting = 0) {
    uint32_t next = quiet_operand_after(code, code.cells, code.end, *at, no_infix, out, nesting);
    if (!next) return false;
    *at = next;
    return true;
}

// The value at *at and the operators after it, as far as the interpreter
// takes them, into out; *at advances past them, and is left as it was when
// they are not quiet. known: as for quiet_operand_after.
[[gnu::always_inline]] inline bool quiet_chain(const QuietCode& code, uint32_t* at, Cell* out,
                                               uint32_t nesting = 0,
                                               const Cell* known = nullptr) {
    const Cell* cells = code.cells;
    uint32_t end = code.end;
    uint32_t position = quiet_operand_after(code, cells, end, *at, false, out, nesting, known);
    if (!position) return false;
    while (position < end) {
        const Cell* op = operator_of(cells + position);
        if (!op) break;
        Cell right;
        uint32_t next = quiet_operand_after(code, cells, end, position + 1, true, &right, nesting);
        if (!next || !number_operation(op, op_source_type(op), out, &right)) return false;
        position = next;
    }
    *at = position;
    return true;
}

// A set-path's statement at at, its value into out: the value of the code
// after it, then the field of an object the path names set to it, as the
// path's set writes it when that runs nothing (no change handler to run,
// the field marked written already), or the item of a block, a map or a
// vector it names (see quiet_set_item) while no form runs; each write noted,
// as a word's set is, to be put back if the evaluation fails. The position
// past the statement, or 0 otherwise.
uint32_t quiet_set_path_after(const QuietCode& code, uint32_t at, Cell* out, uint32_t nesting);

// The expression at *at of a block or a body, into out: a set-word or a
// set-path and its value (see quiet_set_word_after and
// quiet_set_path_after) or a quiet chain. *at advances past it, and is left
// as it was when it is not quiet. (A set-word as an operand is left to the
// interpreter.)
[[gnu::always_inline]] inline bool quiet_statement(const QuietCode& code, uint32_t* at, Cell* out,
                                                   uint32_t nesting) {
    uint8_t t = cell_type(code.cells + *at);
    if (t != T_SET_WORD && t != T_SET_PATH) return quiet_chain(code, at, out, nesting);
    uint32_t next = t == T_SET_WORD ? quiet_set_word_after(code, *at, out, nesting)
                                    : quiet_set_path_after(code, *at, out, nesting);
    if (!next) return false;
    *at = next;
    return true;
}

} // namespace kel
