// The interpreter: block evaluation, one expression by the type of its first
// value, infix operators, argument caches and argument fetching, and the
// calls of the five kinds of function values.
//
// Values in flight live on the data stack: an expression leaves its value in
// the cell that was the data top when it began (or in ARGS[0] without push).
// A call pushes a copy of the function value, marks its frame right above it
// and, once the callee has left its result in ARGS[0], moves the result down
// over the function copy. Function arguments and locals are the frame's cells
// themselves: the function's context reads them there while the call runs,
// so a call allocates no series.
//
// What one evaluation of code leaves for the next is kept where it cannot
// go stale, so there is nothing to invalidate, but for block forms:
// - A word cell in the code holds its binding, the context's node and the
//   slot, so reading it reads one slot: no symbol is looked up and no
//   context walked. Binding rewrites the cells themselves; set, a function
//   redefined or a context grown change slots, which are read afresh at each
//   evaluation; a block modified between two evaluations is read from its
//   cells at each step. The collector moves buffers but never changes a
//   node, so a binding survives every collection; a buffer's address is
//   taken again from its node after anything that may allocate.
// - A function value keeps its argument cache (one typeset with its fetch
//   mode per argument, the refinements, and the shape of its simple calls),
//   made from its argument list at its first call and kept for the
//   function's life, as the language has it (a later change to that block
//   does not reach it); a word redefined names a new function with a cache
//   of its own. The cache is a block the function refers to, marked and
//   moved as any.
// - A path into an object remembers the field's slot by context node and
//   symbol (core/object.hpp). A field keeps its slot for the context's life,
//   as words are only ever added; the guesses are dropped at each
//   collection, after which a freed node may come to name another context.
// - Quiet evaluation (core/eval_values.hpp) keeps guesses of where it is
//   not worth trying (the refusal table, a block's flags): a wrong guess
//   costs a try or leaves the code to the general steps, never a result.
// - A block evaluated quietly keeps a form (see "block forms" below): what
//   quiet evaluation found at each expression, followed only while the
//   block's cells are the same bits and no collection has run, each word it
//   calls through checked to hold the same function value. It is the one
//   thing kept that can go stale, and every change that could make it so
//   fails one of those checks, which makes the form again.
// - A return a quiet evaluation meets is noted with that evaluation's number
//   and the quiet call it belongs to (see quiet_return_noted); only that
//   call's body, or the step that began that evaluation, takes it, so a note
//   left over names no later evaluation.
// tests/core/evaluation_guards.kel holds these to account: a block modified
// between two evaluations, words rebound, a called function redefined, a
// context grown, a collection in the middle of a call or between the making
// and the use of a form, trace events the same with and without the
// shortcuts.
#include "core/interpreter.hpp"
#include "core/eval_values.hpp"
#include "core/actions.hpp"
#include "core/block.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/function.hpp"
#include "core/hashtable.hpp"
#include "core/logic.hpp"
#include "core/natives_table.hpp"
#include "core/numbers.hpp"
#include "core/object.hpp"
#include "core/ownership.hpp"
#include "core/series.hpp"
#include "core/series_pick.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/trace.hpp"
#include "core/typeset.hpp"
#include "core/vector_items.hpp"
#include "core/vocabulary.hpp"
#include "core/word.hpp"
#include "runtime/collector.hpp"
#include "runtime/native_guard.hpp"
#include "runtime/platform/platform.hpp"
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace kel {

// ---- the position stack ------------------------------------------------------------------
// Every block being evaluated, innermost last; each entry's index is the
// expression under evaluation. The array never moves, so an EvalCursor may
// point at its entry; the collector marks the entries in use.

constexpr uint32_t POSITION_DEPTH = CALL_STACK_FRAMES + 1;
static Cell positions[POSITION_DEPTH];
static uint32_t position_depth = 0;
static Cell no_position;

static void positions_mark() { collector_mark_values(positions, positions + position_depth); }

struct PositionEntry {
    Cell* cell;
    explicit PositionEntry(const Cell* block) {
        if (position_depth >= POSITION_DEPTH) stack_overflow();
        cell = &positions[position_depth];
        cell_copy(block, cell);
        position_depth++;
    }
    ~PositionEntry() { position_depth--; }
    PositionEntry(const PositionEntry&) = delete;
    PositionEntry& operator=(const PositionEntry&) = delete;
};

// Library code stands aside: the innermost block that is not library code,
// else the innermost block.
Cell* interp_position() {
    if (position_depth == 0) return &no_position;
    for (uint32_t i = position_depth; i > 0; i--) {
        const Cell* block = &positions[i - 1];
        if (!(series_buffer_of(block)->flags & SERIES_LIBRARY)) return &positions[i - 1];
    }
    return &positions[position_depth - 1];
}

bool interp_library_code_q() {
    return position_depth > 0 && (series_buffer_of(&positions[position_depth - 1])->flags & SERIES_LIBRARY);
}

// The cells outside the quiet calls' own that a quiet evaluation has set
// (words of running frames and of other contexts: see
// quiet_set_word_after), each with its value before the evaluation's first
// write to it. An evaluation that fails puts them back, as the interpreter
// then evaluates the same code again; one that ends quietly keeps them.
// Nothing collects meanwhile, so no cell moves. Empty between evaluations.
// An append to a block (see quiet_append) is noted with no slot, before
// being the block at its tail before.
// A quiet write, put back if the evaluation fails: a cell (slot), a block's
// tail (no slot; before is the block at its old tail), a string's or a
// binary's tail (no slot; before is the series, its old tail's byte offset
// in item), an item of a vector! (no slot; before is the vector at the
// item, its old bytes in item), or a pair added to a map! (no slot; before
// is the map, item its bucket and the bucket's key word before, see
// QuietMapPut).
struct QuietWrite {
    Cell* slot;
    Cell before;
    uint64_t item;
};
constexpr uint32_t QUIET_WRITES = 64;
static QuietWrite quiet_writes[QUIET_WRITES];
static uint32_t quiet_write_count = 0;
// A note of a cell removed from a block (see quiet_block_remove): before is
// the block at the cell's index, item QUIET_REMOVAL, and the cell itself is
// kept in quiet_removed under the note's number.
constexpr uint64_t QUIET_REMOVAL = 1;
// The same for a cell that left by the block's start moving past it
// (series_drop_head): the cells behind it did not move.
constexpr uint64_t QUIET_HEAD_DROP = 2;
// A note of a map's pair marked removed (see quiet_map_remove): before is
// the map, item this bit with the pair's position in the low word and
// whether the map's count went down above it; the value is kept in
// quiet_removed. An added pair's note has its bucket, below 2^31, in the
// high word instead.
constexpr uint64_t QUIET_MAP_REMOVAL = uint64_t(1) << 63;
static Cell quiet_removed[QUIET_WRITES];
// A string's note whose text was written over from a byte offset on (see
// quiet_text_rewrite_noted) keeps, under its number, the node of a copy of
// the bytes written over. before is then the string at that byte offset
// plus one: a note of the tail alone has it at 0.
static Node quiet_text_saved[QUIET_WRITES];
// The notes before it may name slots that a removal moved cells over: a
// write to such a slot is noted again (see quiet_slot_noted), so that the
// notes, put back newest first, meet each slot as it was. Reset when the
// notes are put back, and when first read past them otherwise.
static uint32_t quiet_removal_floor = 0;

[[gnu::noinline]] static void quiet_writes_undo() {
    // Forms checked after a write saw what is now put back.
    code_changed();
    while (quiet_write_count) {
        QuietWrite& w = quiet_writes[--quiet_write_count];
        if (w.slot) {
            *w.slot = w.before;
        } else if (cell_type(&w.before) == T_STRING || cell_type(&w.before) == T_BINARY) {
            SeriesBuffer* b = series_buffer_of(&w.before);
            if (int32_t at = series_index(&w.before)) {
                // The buffer has not moved since the copy, or has grown.
                SeriesBuffer* saved = series_buffer(quiet_text_saved[quiet_write_count]);
                std::memcpy(b->data() + (at - 1), saved->head_ptr(), saved->tail - saved->head);
            }
            b->tail = uint32_t(w.item);
        } else if (cell_type(&w.before) == T_MAP && (w.item & QUIET_MAP_REMOVAL)) {
            QuietMapRemoved removed{int32_t(uint32_t(w.item)), ((w.item >> 32) & 1) != 0,
                                    quiet_removed[quiet_write_count]};
            quiet_map_put_back(&w.before, removed);
        } else if (cell_type(&w.before) == T_MAP) {
            quiet_map_unput(&w.before, uint32_t(w.item >> 32), uint32_t(w.item));
        } else if (cell_type(&w.before) == T_VECTOR) {
            SeriesBuffer* b = series_buffer_of(&w.before);
            std::memcpy(b->head_ptr() + (size_t(series_index(&w.before)) << b->shift()), &w.item,
                        b->unit());
        } else if (w.item == QUIET_REMOVAL || w.item == QUIET_HEAD_DROP) {
            // The block has room for the cell: it held it when it was
            // removed, or it grew since its head was dropped. A dropped head
            // whose buffer has not moved since gets its start back.
            Node node = series_node(&w.before);
            uint32_t at = uint32_t(series_index(&w.before));
            if (w.item == QUIET_REMOVAL || !series_undrop_head(node, sizeof(Cell))) {
                SeriesBuffer* b = series_buffer(node);
                Cell* cells = block_cells(b);
                std::memmove(cells + at + 1, cells + at, size_t(cells_length(b) - at) * sizeof(Cell));
                b->tail += sizeof(Cell);
            }
            block_cells(series_buffer(node))[at] = quiet_removed[quiet_write_count];
        } else {
            series_buffer_of(&w.before)->tail = uint32_t(series_index(&w.before)) * sizeof(Cell);
        }
    }
    quiet_removal_floor = 0;
}
// What a quiet evaluation that failed wrote, put back.
[[gnu::always_inline]] static inline void quiet_undo() {
    if (quiet_write_count) quiet_writes_undo();
}
// What one that ended quietly wrote, kept.
[[gnu::always_inline]] static inline void quiet_kept() { quiet_write_count = 0; }

// Counts the quiet evaluations begun while code was not calm (see
// core/code_calm.hpp) and the quiet writes into blocks (see quiet_set_item):
// code does not change between two counts, so a block form checked against
// its block's cells and its words in one needs no check again until the
// next (see form_get).
static uint64_t quiet_session = 0;

// Counts the quiet writes over words outside the data stack that may change
// what a form checks once per count of quiet_session (see quiet_write_counted):
// those checks hold while it is unchanged.
static uint64_t quiet_word_writes = 0;

// Counts a quiet write over a word's slot outside the data stack (see
// quiet_word_writes) that may change what a form checks: the slot held a
// function or an operator, or is to hold an operator.
[[gnu::always_inline]] static inline void quiet_write_counted(const Cell* slot, const Cell* value) {
    if ((slot < data_stack.bottom || slot >= data_stack.end) &&
        (!plain_word_value_q(slot) || cell_type(value) == T_OP))
        quiet_word_writes++;
}

// Where quiet evaluation stopped at a state the interpreter's step changes
// at once (a block to append to that has no room left, which the
// interpreter's append grows): the code is tried again at its next use, the
// refusal not noted, neither by the function bodies the evaluation had
// entered nor by the code around them. It holds until the next quiet
// evaluation begins (see quiet_room_q), kept in code_unrest so that the
// test made there for code's calm serves for it too.
static inline void quiet_retry() { code_unrest |= CODE_RETRY; }
static inline bool quiet_retry_q() { return code_unrest & CODE_RETRY; }

// Whether the interpreter could evaluate a quiet expression (see
// core/eval_values.hpp) without running out of stack or meeting an interrupt
// to deliver: otherwise it must, and raise what it raises.
// The quiet_session of the return a quiet evaluation last noted (see
// quiet_return_noted).
static uint64_t quiet_return_session = 0;

static inline bool quiet_room_q() {
    assert(quiet_write_count == 0);
    if (code_unrest) {
        // A return noted in an earlier evaluation is spent (see
        // quiet_return_noted), and so is a retry with the limit it met.
        quiet_return_session = 0;
        if (code_unrest & CODE_RETRY) quiet_limit_met = false;
        if (code_unrest & ~(CODE_NOTED | CODE_RETRY)) quiet_session++;
        // Whatever changes code from here sets it again.
        code_unrest &= ~(CODE_CHANGED | CODE_NOTED | CODE_RETRY);
    }
    return !interrupt_requested && data_stack.top + QUIET_CELLS < data_stack.end &&
           call_stack.top + QUIET_FRAMES < call_stack.end &&
           position_depth + QUIET_FRAMES < POSITION_DEPTH &&
           native_stack_pointer() >
               native_stack_limit + QUIET_NATIVE_STACK;
}

// Code where quiet evaluation failed lately, by block node and position: it
// is not tried there again for a while, as the same code tends to meet the
// same values. Only a guess: a stale or colliding entry just leaves the code
// to the interpreter, which evaluates anything.
struct QuietRefusal {
    Node node;
    uint32_t position;
    uint32_t skips;   // tries left out before the next one
    uint32_t streak;  // refusals at the limits lately (see quiet_refused)
};
// The table has one entry per hash: 4,096 of them (64 KB), so that two places
// refused often seldom share one, which would push each other out and be
// tried at every pass (with 256, a program's cost moved by 3.6% with the
// node numbers its blocks happened to get).
constexpr uint32_t QUIET_REFUSAL_BITS = 12;
constexpr uint32_t QUIET_REFUSALS = 1u << QUIET_REFUSAL_BITS;
constexpr uint32_t QUIET_RETRY = 64;
static QuietRefusal quiet_refusals[QUIET_REFUSALS];
bool quiet_limit_met = false;

static inline QuietRefusal& quiet_refusal(Node node, uint32_t position) {
    return quiet_refusals[((node * 0x9E3779B1u) ^ (position * 0x85EBCA77u)) >> (32 - QUIET_REFUSAL_BITS)];
}

// Whether quiet evaluation is worth trying at the code position: it did
// not fail there lately.
static inline bool quiet_worth_q(Node node, uint32_t position) {
    QuietRefusal& r = quiet_refusal(node, position);
    if (r.node == node && r.position == position) {
        if (r.skips) {
            r.skips--;
            return false;
        }
        // Each try after the skips eases the streak, so that it grows only
        // while the refusals at the limits outnumber the tries that succeed.
        if (r.streak) r.streak--;
    }
    return true;
}

// The same, and room for it is left.
static inline bool quiet_try_q(Node node, uint32_t position) {
    return quiet_worth_q(node, position) && quiet_room_q();
}

// A refusal skips 3, 7, 15 ... up to QUIET_RETRY - 1 tries as refusals
// outnumber the tries that succeed: code that is quiet for some values and
// not for others (a parser's factor that is a digit or a parenthesis) keeps
// being tried, code that never is is tried rarely. A refusal at the nesting
// or cell limits (see quiet_limit_met) skips 7, 15 ... up to 511, as a
// block's first expression does (see quiet_passed_at): a recursion reaches
// the same code at every depth, and is mostly quiet at the lower ones.
static inline void quiet_refused(Node node, uint32_t position) {
    if (quiet_retry_q()) [[unlikely]] return;
    QuietRefusal& r = quiet_refusal(node, position);
    uint32_t streak = r.node == node && r.position == position ? r.streak + 2 : 1;
    if (quiet_limit_met) {
        quiet_limit_met = false;
        if (streak > 7) streak = 7;
        r = {node, position, (4u << streak) - 1, streak};
        return;
    }
    static_assert(QUIET_RETRY == 2u << 5);
    if (streak > 5) streak = 5;
    r = {node, position, (2u << streak) - 1, streak};
}

// The same, with the code buffer at hand. For the first expression of a
// block, the place tried most, the countdown lives in the buffer's flags
// instead of the table; a later expression is looked up there only once
// quiet evaluation has failed at one of them.
static inline bool quiet_worth_at_q(SeriesBuffer* b, Node node, uint32_t position) {
    if (position != 0) return !(b->flags & SERIES_QUIET_REFUSED) || quiet_worth_q(node, position);
    if (!(b->flags & SERIES_QUIET_SKIPS)) return true;
    b->flags -= SERIES_QUIET_SKIP;
    return false;
}

// A block's first expression where quiet evaluation gave up at its nesting
// or cell limits (see quiet_limit_met) is passed over a number of times that
// doubles with each such failure in a row, from 7 to 511: a recursion that
// goes deep fails there every time, while one that branches (fib, tree
// walks) mostly succeeds there lower down, which eases the count again (see
// quiet_eased_at).
static __attribute__((noinline)) void quiet_passed_at(SeriesBuffer* b) {
    quiet_limit_met = false;
    uint32_t streak = (b->flags & SERIES_QUIET_DEEP) / SERIES_QUIET_DEEP_ONE;
    if (streak < SERIES_QUIET_DEEP / SERIES_QUIET_DEEP_ONE) streak++;
    uint32_t skips = std::min((4u << streak) - 1, SERIES_QUIET_SKIPS / SERIES_QUIET_SKIP);
    b->flags = (b->flags & ~(SERIES_QUIET_SKIPS | SERIES_QUIET_DEEP)) | skips * SERIES_QUIET_SKIP |
               streak * SERIES_QUIET_DEEP_ONE;
}

// A refusal at a block's first expression, noted in its flags; apart, so
// that the block evaluation's quiet start keeps its steps as lean as they were.
static __attribute__((noinline)) void quiet_refused_first(SeriesBuffer* b) {
    if (quiet_retry_q()) return;
    if (quiet_limit_met) {
        quiet_passed_at(b);
        return;
    }
    static_assert(QUIET_RETRY * SERIES_QUIET_SKIP <= SERIES_QUIET_SKIPS);
    b->flags = (b->flags & ~(SERIES_QUIET_SKIPS | SERIES_QUIET_DEEP)) | QUIET_RETRY * SERIES_QUIET_SKIP;
}

// A quiet success at a block's first expression eases that count.
[[gnu::always_inline]] static inline void quiet_eased_at(SeriesBuffer* b) {
    if (b->flags & SERIES_QUIET_DEEP) b->flags -= SERIES_QUIET_DEEP_ONE;
}

static inline void quiet_refused_at(SeriesBuffer* b, Node node, uint32_t position) {
    if (position != 0) {
        b->flags |= SERIES_QUIET_REFUSED;
        quiet_refused(node, position);
        return;
    }
    quiet_refused_first(b);
}

// Refinements a native or action spec may have.
constexpr uint32_t MAX_REFINEMENTS = 32;
// Fetch modes of argument-cache typesets (header bits 20-21).
constexpr uint32_t FETCH_MODE_SHIFT = 20;
enum FetchMode : uint32_t { FETCH_EVAL = 0, FETCH_LITERAL = 1, FETCH_QUOTED = 2, FETCH_NEVER = 3 };

static void sort_call(const Cell* function, const Cell* a, const Cell* b, Cell* out);
static ExitCode eval_infix(EvalCursor& cursor, Cell* start, const Cell* op);
// Blocks whose evaluation takes steps of its own (see eval_block_of): a
// function's body, a paren evaluated as an expression or argument.
enum class BlockKind { other, body, paren };
template <BlockKind kind> static ExitCode eval_block_of(const Cell* block, bool last);
// eval_block; body: the block is the body of the function whose frame is
// the top one.
static inline ExitCode eval_block_in(const Cell* block, bool last, bool body) {
    return body ? eval_block_of<BlockKind::body>(block, last)
                : eval_block_of<BlockKind::other>(block, last);
}
// A paren's evaluation, its value pushed.
static inline ExitCode eval_paren(const Cell* paren) {
    return eval_block_of<BlockKind::paren>(paren, false);
}
static bool call_shape(const Cell* function, uint32_t* shape);
static ExitCode call_simple_infix(const Cell* op, uint32_t shape, EvalCursor& cursor,
                                  const Cell* word);

void interpreter_init() {
    position_depth = 0;
    cell_init(&no_position, T_UNSET);
    collector_remove_root(positions_mark);
    collector_add_root(positions_mark);
    trace_init();
    block_sort_call_set(sort_call);
}

// ---- code access ---------------------------------------------------------------------------

static inline const Cell* code_at(const EvalCursor& cursor, uint32_t i) {
    return block_cells(series_node(cursor.block)) + i;
}

// Whether the code has ended; code that shrank while running ends early.
static inline bool code_ended(EvalCursor& cursor) {
    if (cursor.position >= cursor.end) return true;
    uint32_t length = cells_length(series_buffer_of(cursor.block));
    if (cursor.end > length) cursor.end = length;
    return cursor.position >= cursor.end;
}

// The code value at the cursor, or null when the code has ended (see
// code_ended); one read of the buffer serves both. Valid until the next
// allocation.
static inline const Cell* code_peek(EvalCursor& cursor) {
    if (cursor.position >= cursor.end) return nullptr;
    SeriesBuffer* b = series_buffer_of(cursor.block);
    uint32_t length = cells_length(b);
    if (cursor.end > length) {
        cursor.end = length;
        if (cursor.position >= length) return nullptr;
    }
    return eval_cells(b) + cursor.position;
}

static inline void trace_event(uint32_t event, const EvalCursor* cursor, const Cell* reference,
                               const Cell* value) {
    if (cursor) trace_fire_event(event, cursor->block, int32_t(cursor->position), reference, value);
    else trace_fire_event(event, nullptr, -1, reference, value);
}

// ---- words ---------------------------------------------------------------------------------

Cell* interp_word_slot(const Cell* word) {
    Node context = word_context(word);
    if (context == 0 || word_index(word) == WORD_UNBOUND) return word_get(word);
    const Cell* c = eval_context_cell(context);
    uint32_t values = context_values_of(c);
    if (values == 0) {
        Cell w = *word;
        error_raise(ERR_NOT_IN_CONTEXT, &w);
    }
    if (c->header & CONTEXT_ON_STACK) return data_stack.bottom + (values - 1) + word_index(word);
    SeriesBuffer* b = series_buffer(values);
    if (word_index(word) < cells_length(b)) return block_cells(b) + word_index(word);
    return word_get(word);
}

Cell* context_slot_at(Node context, uint32_t index) {
    const Cell* c = eval_context_cell(context);
    if (context_values_of(c) == 0) {
        Cell word = *context_word_at(context, index);
        error_raise(ERR_NOT_DEFINED, &word);
    }
    if (c->header & CONTEXT_ON_STACK) return data_stack.bottom + (context_values_of(c) - 1) + index;
    SeriesBuffer* b = series_buffer(context_values_of(c));
    if (index >= b->length()) {
        Cell word = index < context_word_count(context) ? *context_word_at(context, index)
                                                         : none_cell;
        error_raise(ERR_NOT_DEFINED, &word);
    }
    return block_cells(b) + index;
}

Cell* root_cell_at(uint32_t n) {
    return block_cells(series_node(&root_cell)) + n;
}

// The operator held by the word at the cursor, or null when there is none.
static inline const Cell* infix_operator(EvalCursor& cursor) {
    const Cell* code = code_peek(cursor);
    return code ? operator_of(code) : nullptr;
}

// eval_expression's steps for the paren at the cursor (code), without its
// dispatch, while nothing is traced: the paren's value is pushed and, unless
// no_infix, the operators after it are applied.
[[gnu::always_inline]] static inline ExitCode paren_expression(EvalCursor& cursor,
                                                               const Cell* code, bool no_infix) {
    Cell* start = data_stack.top;
    Cell paren = *code;
    cursor.position++;
    ExitCode x = eval_paren(&paren);
    if (x != EXIT_CODE_NONE) return x;
    if (trace_state.tracing) trace_event(TRACE_PUSH, &cursor, nullptr, start);
    if (no_infix) return EXIT_CODE_NONE;
    const Cell* op = infix_operator(cursor);
    return op ? eval_infix(cursor, start, op) : EXIT_CODE_NONE;
}

// ---- argument cache ----------------------------------------------------------------------

static bool native_type_q(uint8_t type) { return type == T_NATIVE || type == T_ACTION; }

static bool local_refinement_q(const Cell* c) {
    return cell_type(c) == T_REFINEMENT &&
           symbol_resolve(word_symbol(c)) == symbol_resolve(word_symbol(runtime_refinement(REF_LOCAL)));
}

// Natives, actions and functions alike keep the cache in their second more cell.
static Cell* args_cache_cell(const Cell* function) {
    return function_more_cell(function, MORE_ARGS_CACHE);
}

// The shape of a call that fetches only leading arguments, all evaluated,
// kept in word 3 of the cache's block cell so such calls skip the general
// walk over the cache: ARGS_SIMPLE; the argument count in bits 0-7; a
// function's local count in bits 8-15; ARGS_ANY when there are at most eight
// arguments and each takes every type but unset!, bit 16 + i then telling
// whether argument i takes unset! too. return: fetches nothing and takes no
// frame cell, so it leaves the shape as it is. A function qualifies, with
// ARGS_TAIL when refinements follow its leading arguments:
// called without naming them, it takes false for each and none for each of
// their arguments (see push_refinement_tail), which costs a short walk and
// not the general one. A native or action qualifies whatever its
// refinements, as one called without a path fetches nothing for them. 0 for any other spec
// (and for a cache cell made elsewhere, which never has the flag). Bits
// 24-25 name the branch natives (see call_branch), bit 26 the natives,
// actions and routines that have a quiet form (see call_quiet), bit 27 a
// first argument that takes every type but unset! whatever the others take.
// A spec of that shape but for leading arguments taken as they stand in the
// code (lit-word or get-word parameters, as foreach's and repeat's words) has
// ARGS_QUOTED in place of ARGS_SIMPLE, the other bits as above, and none of
// bits 24-26: the calls by word that eval_expression makes fetch those
// arguments as the general walk does, and every other caller keeps to the
// general walk.
constexpr uint32_t ARGS_SIMPLE = 0x80000000;
constexpr uint32_t ARGS_ANY = 0x40000000;
constexpr uint32_t ARGS_LOCALS_SHIFT = 8;
constexpr uint32_t ARGS_UNSET_SHIFT = 16;
constexpr uint32_t ARGS_ANY_MAX = 8;
constexpr uint32_t ARGS_BRANCH_SHIFT = 24;
constexpr uint32_t ARGS_BRANCH_MASK = 3u << ARGS_BRANCH_SHIFT;
constexpr uint32_t ARGS_QUIET = 1u << 26;
constexpr uint32_t ARGS_FIRST_ANY = 1u << 27;
constexpr uint32_t ARGS_TAIL = 1u << 28;
constexpr uint32_t ARGS_QUOTED = 1u << 29;
constexpr uint32_t ARGS_SPECIAL = ARGS_BRANCH_MASK | ARGS_QUIET;
enum BranchKind : uint32_t { BRANCH_NONE = 0, BRANCH_IF, BRANCH_UNLESS, BRANCH_EITHER };

// The branch kind of a native of the simple shape.
static uint32_t branch_kind_of(const Cell* function) {
    if (cell_type(function) != T_NATIVE) return BRANCH_NONE;
    switch (native_role(function_index(function))) {
    case NATIVE_ROLE_IF: return BRANCH_IF;
    case NATIVE_ROLE_UNLESS: return BRANCH_UNLESS;
    case NATIVE_ROLE_EITHER: return BRANCH_EITHER;
    default: return BRANCH_NONE;
    }
}

static bool typeset_takes_every_value_q(const Cell* typeset) {
    for (uint32_t type = 1; type <= LAST_TYPE_ID; type++)
        if (type != T_UNSET && !typeset_has(typeset, uint8_t(type))) return false;
    return true;
}

// Whether a cache cell is return:'s typeset, which no call fetches or gives
// a frame cell.
static inline bool never_fetched_q(const Cell* c) {
    return cell_type(c) == T_TYPESET && ((c->header >> FETCH_MODE_SHIFT) & 3) == FETCH_NEVER;
}

static uint32_t args_shape_of(Node cache, bool native) {
    SeriesBuffer* b = series_buffer(cache);
    const Cell* cells = eval_cells(b);
    uint32_t length = b->length(), count = 0, unset_taken = 0;
    bool any = true, first_any = false, quoted = false;
    while (count < length && cell_type(&cells[count]) == T_TYPESET &&
           ((cells[count].header >> FETCH_MODE_SHIFT) & 3) != FETCH_NEVER) {
        quoted = quoted || ((cells[count].header >> FETCH_MODE_SHIFT) & 3) != FETCH_EVAL;
        any = any && count < ARGS_ANY_MAX && typeset_takes_every_value_q(&cells[count]);
        if (count == 0) first_any = any;
        if (any && typeset_has(&cells[count], T_UNSET)) unset_taken |= 1u << count;
        count++;
    }
    uint32_t locals = 0, tail = 0;
    if (native) {
        // return: fetches nothing, and the calls of this shape fetch nothing
        // for the refinements.
        uint32_t next = count;
        while (next < length && never_fetched_q(&cells[next])) next++;
        bool integer_last = next + 1 == length && cell_type(&cells[next]) == T_INTEGER;
        if (next < length && cell_type(&cells[next]) != T_REFINEMENT && !integer_last) return 0;
    } else {
        uint32_t end = length;
        if (end > count && cell_type(&cells[end - 1]) == T_INTEGER) {
            int32_t n = cell_int(&cells[end - 1]);
            if (n < 0 || n > 255) return 0;
            locals = uint32_t(n);
            end--;
        }
        // Refinements and their arguments, whatever their fetch modes, and
        // return:, which takes no cell of the frame; an argument before any
        // refinement is one the count loop did not take, which the general
        // walk fetches as a leading one.
        bool refinement_seen = false;
        for (uint32_t i = count; i < end; i++) {
            uint8_t t = cell_type(&cells[i]);
            if (never_fetched_q(&cells[i])) continue;
            if (t == T_REFINEMENT) refinement_seen = true;
            else if (t != T_TYPESET || !refinement_seen) return 0;
            tail++;
        }
    }
    if (count > 255 || tail > 255) return 0;
    uint32_t checks = any ? ARGS_ANY | unset_taken << ARGS_UNSET_SHIFT : 0;
    if (first_any) checks |= ARGS_FIRST_ANY;
    if (tail) checks |= ARGS_TAIL;
    return (quoted ? ARGS_QUOTED : ARGS_SIMPLE) | checks | count | locals << ARGS_LOCALS_SHIFT;
}

Node args_cache_build(const Cell* function) {
    Cell* cached = args_cache_cell(function);
    if (cell_type(cached) == T_BLOCK) return series_node(cached);
    bool native = native_type_q(cell_type(function));
    // Room for four entries, as most natives and functions take at most
    // that many; a longer spec grows it. Built for the library's every
    // native at start-up (see library_args_caches_build), eight cells
    // each made the library 17 KB larger, and binary trees collected 8
    // times more.
    NodeRoot cache(series_new_cells(4), ROOT_BLOCK);
    uint32_t refinements = 0;
    int32_t locals = 0;
    for (uint32_t i = 0;; i++) {
        SeriesBuffer* sb = series_buffer(function_spec(function));
        uint32_t length = sb->length();
        if (i >= length) break;
        const Cell* cells = block_cells(sb);
        Cell c = cells[i];
        uint8_t t = cell_type(&c);
        if (t == T_WORD || t == T_GET_WORD || t == T_LIT_WORD) {
            uint32_t mode = t == T_WORD ? uint32_t(FETCH_EVAL) : t == T_GET_WORD ? uint32_t(FETCH_LITERAL) : uint32_t(FETCH_QUOTED);
            Cell* typeset;
            if (i + 1 < length && cell_type(&cells[i + 1]) == T_BLOCK &&
                uint32_t(series_index(&cells[i + 1])) < series_buffer_of(&cells[i + 1])->length()) {
                CellRoot types(cells[i + 1]);
                typeset = typeset_from_spec(cache.node, &types.cell);
            } else {
                typeset = typeset_all_but_unset(cache.node);
            }
            typeset->header |= mode << FETCH_MODE_SHIFT;
        } else if (t == T_SET_WORD) {
            if (symbol_resolve(word_symbol(&c)) != symbol_resolve(runtime_symbol(SYM_RETURN)))
                error_raise(ERR_BAD_FUNC_DEF, &c);
            typeset_all_but_unset(cache.node)->header |= FETCH_NEVER << FETCH_MODE_SHIFT;
        } else if (t == T_REFINEMENT) {
            if (local_refinement_q(&c)) {
                if (!native) locals = function_count_locals(function_spec(function), i, false);
                break;
            }
            refinements++;
            if (native) word_bind_set(&c, word_context(&c), refinements);
            // The refinement is bound: the append may renumber its context's node.
            cell_series_append_value(cache.node, &c);
        }
    }
    if ((!native && locals > 0) || (native && refinements > 0)) {
        Cell* end = cell_series_append(cache.node);
        cell_init(end, T_INTEGER);
        integer_make_at(end, native ? int32_t(refinements) : locals);
    }
    if (native && refinements > MAX_REFINEMENTS) error_raise(ERR_LIMIT_HIT);
    uint32_t shape = args_shape_of(cache.node, native);
    if (shape & ARGS_SIMPLE) shape |= branch_kind_of(function) << ARGS_BRANCH_SHIFT;
    if ((shape & ARGS_SIMPLE) && quiet_form_q(function)) shape |= ARGS_QUIET;
    cached = args_cache_cell(function);
    // The shape rides in the block cell's third word (see call_shape).
    series_make_at(cached, T_BLOCK, cache.node, 0);
    series_extra_set(cached, shape);
    return cache.node;
}

void library_args_caches_build() {
    uint32_t count = context_word_count(global_context);
    for (uint32_t i = 1; i < count; i++) {
        const Cell* value = context_value_address(global_context, i);
        if (!value) continue;
        uint8_t t = cell_type(value);
        if (t != T_NATIVE && t != T_ACTION && t != T_ROUTINE) continue;
        CellRoot held(*value);  // the build allocates
        args_cache_build(&held.cell);
    }
}

bool args_cache_fits(Node given, Node own) {
    SeriesBuffer* gb = series_buffer(given);
    SeriesBuffer* ob = series_buffer(own);
    if (gb->length() != ob->length()) return false;
    const Cell* g = block_cells(gb);
    const Cell* o = block_cells(ob);
    for (uint32_t i = 0; i < gb->length(); i++) {
        uint8_t t = cell_type(&g[i]);
        if (t != cell_type(&o[i])) return false;
        if (t == T_TYPESET) {
            if ((g[i].header ^ o[i].header) & (3u << FETCH_MODE_SHIFT)) return false;
            if (!typeset_subset_q(&g[i], &o[i])) return false;
        } else if (t == T_INTEGER && cell_int(&g[i]) != cell_int(&o[i])) {
            return false;
        }
    }
    return true;
}

static inline const Cell* cache_cells(Node cache, uint32_t* length) {
    SeriesBuffer* b = series_buffer(cache);
    *length = cells_length(b);
    return eval_cells(b);
}

// For a function of the simple shape with ARGS_TAIL, called without naming
// its refinements: writes from at what the general walk pushes after the
// count leading arguments, false for each refinement and none for each of
// its arguments, and answers the cell after them. Allocates nothing.
static Cell* refinement_tail_init(const Cell* function, uint32_t count, Cell* at) {
    uint32_t length;
    const Cell* cells = cache_cells(series_node(args_cache_cell(function)), &length);
    for (uint32_t i = count; i < length; i++) {
        uint8_t t = cell_type(&cells[i]);
        // A logic! cell made with cell_init holds false.
        if (t == T_REFINEMENT) cell_init(at++, T_LOGIC);
        else if (t == T_TYPESET && !never_fetched_q(&cells[i])) cell_init(at++, T_NONE);
    }
    return at;
}

// The number of cells refinement_tail_init writes.
[[gnu::noinline]] static uint32_t refinement_tail_length(const Cell* function, uint32_t count) {
    uint32_t length, cells = 0;
    const Cell* c = cache_cells(series_node(args_cache_cell(function)), &length);
    for (uint32_t i = count; i < length; i++)
        if (cell_type(&c[i]) == T_REFINEMENT || (cell_type(&c[i]) == T_TYPESET && !never_fetched_q(&c[i])))
            cells++;
    return cells;
}

// refinement_tail_init, then the locals cells as push_unused_refinement
// pushes them: /local not given, then none for each.
[[gnu::noinline]] static void refinement_tail_locals_init(const Cell* function, uint32_t count,
                                                          uint32_t locals, Cell* at) {
    at = refinement_tail_init(function, count, at);
    if (locals) cell_init(at, T_LOGIC);
    for (uint32_t i = 1; i < locals; i++) cell_init(at + i, T_NONE);
}

// Pushes what refinement_tail_init writes.
static void push_refinement_tail(const Cell* function, uint32_t count) {
    Cell* at = data_stack.top;
    if (at + refinement_tail_length(function, count) >= data_stack.end) stack_overflow();
    data_stack.top = refinement_tail_init(function, count, at);
}

// ---- argument fetching --------------------------------------------------------------------

// The name word of the running call (its frame's word).
static void call_name(Cell* out) { stack_frame_word(stack_top_frame(), out); }

[[noreturn]] static void raise_no_arg(const Cell* function, uint32_t param) {
    Cell name, parameter;
    call_name(&name);
    function_parameter_word(function, param, &parameter);
    error_raise(ERR_NO_ARG, &name, &parameter);
}

[[noreturn]] __attribute__((noinline, cold)) static void
raise_argument_type(const Cell* function, const Cell* value, uint32_t param) {
    Cell name, datatype, parameter;
    call_name(&name);
    datatype_make_at(&datatype, cell_type(value));
    function_parameter_word(function, param, &parameter);
    error_raise(ERR_EXPECT_ARG, &name, &datatype, &parameter);
}

static inline void check_argument(const Cell* function, const Cell* typeset, const Cell* value,
                                  uint32_t param) {
    if (!typeset_has(typeset, cell_type(value))) raise_argument_type(function, value, param);
}

// The value of a frame's word (which carries no slot index), or null when it
// has none readable. Reads only: used while an error is being built.
static const Cell* frame_word_value(const Cell* word) {
    Node context = word_context(word);
    if (context == 0) return nullptr;
    int32_t index = word_index(word) != WORD_UNBOUND
                        ? int32_t(word_index(word))
                        : context_find_word(context, word_symbol(word), true);
    if (index < 0) return nullptr;
    const Cell* ctx = eval_context_cell(context);
    Node values = context_values_of(ctx);
    if (values == 0) return nullptr;
    if (ctx->header & CONTEXT_ON_STACK) return data_stack.bottom + (values - 1) + index;
    SeriesBuffer* b = series_buffer(values);
    if (uint32_t(index) >= cells_length(b)) return nullptr;
    return eval_cells(b) + index;
}

void expect_arg_raise(const Cell* caller_in, uint8_t type, uint32_t param) {
    Cell caller = *caller_in, datatype, parameter;
    datatype_make_at(&datatype, type);
    cell_init(&parameter, T_NONE);
    const Cell* fn = frame_word_value(&caller);
    if (fn && (callable_type_q(cell_type(fn)) || cell_type(fn) == T_OP))
        function_parameter_word(fn, param, &parameter);
    error_raise(ERR_EXPECT_ARG, &caller, &datatype, &parameter);
}

void typeset_check(const Cell* typeset, uint32_t param, const Cell* value) {
    if (typeset_has(typeset, cell_type(value))) return;
    Cell name;
    call_name(&name);
    expect_arg_raise(&name, cell_type(value), param);
}

void native_arg_check(const Cell* typeset, uint32_t param, int32_t position) {
    if (position >= 0) typeset_check(typeset, param, data_stack.args + position);
}

const Cell* not_unset_check(uint32_t param, const Cell* value) {
    if (cell_type(value) != T_UNSET) return value;
    Cell name;
    call_name(&name);
    expect_arg_raise(&name, T_UNSET, param);
}

// Pushes one evaluated argument. A plain value is pushed without a trip
// through the evaluator; the code is read in place, as nothing here
// allocates. code_peek has clamped the end to the code's length.
[[gnu::always_inline]] static inline ExitCode fetch_evaluated(const Cell* function, EvalCursor& cursor, bool no_infix,
                                       uint32_t param) {
    const Cell* code = code_peek(cursor);
    if (!code) raise_no_arg(function, param);
    if (const Cell* value = plain_value_of(code)) {
        cursor.position++;
        Cell* start = stack_push(value);
        if (no_infix || cursor.position >= cursor.end) return EXIT_CODE_NONE;
        const Cell* op = operator_of(code + 1);
        return op ? eval_infix(cursor, start, op) : EXIT_CODE_NONE;
    }
    if (cell_type(code) == T_PAREN && !trace_state.tracing)
        return paren_expression(cursor, code, no_infix);
    return eval_expression(cursor, no_infix, true, false);
}

// Pushes one argument fetched from the code by the typeset's fetch mode.
static ExitCode fetch_one(const Cell* function, const Cell* typeset, EvalCursor& cursor,
                          bool no_infix, uint32_t param) {
    uint32_t mode = (typeset->header >> FETCH_MODE_SHIFT) & 3;
    if (mode == FETCH_EVAL) return fetch_evaluated(function, cursor, no_infix, param);
    if (code_ended(cursor)) {
        if (mode == FETCH_QUOTED && typeset_has(typeset, T_UNSET)) {
            stack_push_new(T_UNSET);
            return EXIT_CODE_NONE;
        }
        raise_no_arg(function, param);
    }
    const Cell* v = code_at(cursor, cursor.position++);
    if (mode == FETCH_QUOTED) {
        switch (cell_type(v)) {
        case T_PAREN:
            return eval_block(v, false);
        case T_GET_WORD:
            stack_push(interp_word_slot(v));
            return EXIT_CODE_NONE;
        case T_GET_PATH: {
            Cell* path = stack_push(v);
            ExitCode x = interp_eval_path(path, cursor, {.get = true, .push = true});
            if (x != EXIT_CODE_NONE) return x;
            cell_copy(path + 1, path);
            data_stack.top = path + 1;
            return EXIT_CODE_NONE;
        }
        default: break;
        }
    }
    stack_push(v);
    return EXIT_CODE_NONE;
}

// Where a refinement named in a path stands: its cache index, its number
// among the refinements (from 1) and its frame slot (functions).
struct RefinementPlace {
    uint32_t cache_index;
    uint32_t number;
    uint32_t slot;
    uint32_t param;
};

// The places of refinements found lately, by argument cache and symbol: a
// cache never changes once built, and its node is freed or renumbered only
// by a collection, so an entry is right while collector_epoch is the one it
// was made in. A path like append/only in a loop then finds its refinement
// without the walk.
struct RefinementGuess {
    Node cache;
    uint32_t symbol;
    uint32_t epoch;
    RefinementPlace place;
};
constexpr uint32_t REFINEMENT_GUESS_BITS = 9;
static RefinementGuess refinement_guesses[1u << REFINEMENT_GUESS_BITS];

static bool refinement_find(Node cache, uint32_t symbol, RefinementPlace* place) {
    // Two entries share a hash, the newer first, as the remembered field
    // slots do (see field_slot_pair): the few refinements a loop names then
    // do not push one another out whatever their numbers.
    uint32_t hash = (std::rotl(cache * 0x9E3779B1u, 16) + symbol) * 0x85EBCA77u;
    RefinementGuess* pair = refinement_guesses + (uintptr_t(hash >> (33 - REFINEMENT_GUESS_BITS)) << 1);
    for (RefinementGuess* g = pair; g < pair + 2; g++)
        if (g->cache == cache && g->symbol == symbol && g->epoch == collector_epoch) {
            *place = g->place;
            return true;
        }
    uint32_t symbols;
    const Cell* symbol_cells = symbol_cells_now(&symbols);
    uint32_t wanted = symbol_resolve_in(symbol_cells, symbols, symbol);
    uint32_t length;
    const Cell* cells = cache_cells(cache, &length);
    uint32_t number = 0, slot = 0;
    for (uint32_t i = 0; i < length; i++) {
        uint8_t t = cell_type(&cells[i]);
        if (t == T_REFINEMENT) {
            number++;
            if (symbol_resolve_in(symbol_cells, symbols, word_symbol(&cells[i])) == wanted) {
                *place = {i, number, slot, slot};
                pair[1] = pair[0];
                pair[0] = {cache, symbol, collector_epoch, *place};
                return true;
            }
            slot++;
        } else if (t == T_TYPESET && ((cells[i].header >> FETCH_MODE_SHIFT) & 3) != FETCH_NEVER) {
            slot++;
        }
    }
    return false;
}

// Notes that a form was made of the buffer's cells (see SERIES_FORMED).
// Written only when not noted yet: the header of old data is write
// protected, and a write to it costs a fault.
static inline void formed_mark(SeriesBuffer* b) {
    if (!(b->flags & SERIES_FORMED)) b->flags |= SERIES_FORMED;
}

// Whether a series a modifying action is to write is one whose writes
// change no code a form checks (see action_writing_target_q): a text or a
// binary, which is never code, or a block no form was made from and no
// object owns (whose change handler, run before the write, could make one).
static inline bool code_free_target_q(const Cell* target) {
    constexpr uint64_t TEXTS = 1ull << T_STRING | 1ull << T_FILE | 1ull << T_URL | 1ull << T_TAG |
                               1ull << T_EMAIL | 1ull << T_REF | 1ull << T_BINARY;
    uint8_t type = cell_type(target);
    if (type < 64 && (TEXTS >> type & 1)) return true;
    return block_family_q(type) && series_node(target) &&
           !(series_buffer_of(target)->flags & (SERIES_FORMED | SERIES_OWNED));
}

// Refinements of a native called with none named.
static const int32_t no_refinements[MAX_REFINEMENTS] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// A native that may change code, called as a code writer: apart, so that
// the calls' steps, inlined in many places, stay lean.
[[gnu::noinline]] static ExitCode native_writing(NativeFn entry, const int32_t* refinements) {
    CodeWriter writing;
    return entry(false, refinements);
}

// native_call_inline's steps.
[[gnu::always_inline]] static inline ExitCode native_call_run(const Cell* function,
                                                              EvalCursor& cursor,
                                                              const int32_t* refinements) {
    if (trace_state.tracing) {
        Cell name;
        call_name(&name);
        trace_event(TRACE_CALL, &cursor, &name, function);
    }
    uint8_t type = cell_type(function);
    Cell* args = data_stack.args;
    if (data_stack.top == args + 2 && number_operation(function, type, args, args + 1)) {
        data_stack.top = args + 1;
        return EXIT_CODE_NONE;
    }
    if (type == T_NATIVE) {
        uint32_t index = function_index(function);
        NativeFn entry = native_entry(index);
        if (!entry) error_raise(ERR_NOT_DONE);
        if (native_calm_q(index)) return entry(false, refinements);
        return native_writing(entry, refinements);
    }
    uint32_t index = function_index(function);
    ActionEntry entry = action_entry(index);
    if (!entry) error_raise(ERR_NOT_DONE);
    bool calm = action_calm_q(index) ||
                (action_writing_target_q(index) && code_free_target_q(args));
    entry(refinements);
    // An action that calls code back ends the calm first (see sort_call,
    // the port actors and the change handlers), and an error ends it.
    if (!calm) code_changed();
    return EXIT_CODE_NONE;
}

// Calls a native or action whose arguments are in place; inlined where
// call_simple calls one, the common call of every native. An error raised in
// it that a try awaits goes on from here as a status (see ErrorForTry).
[[gnu::always_inline]] static inline ExitCode native_call_inline(const Cell* function,
                                                                 EvalCursor& cursor,
                                                                 const int32_t* refinements) {
    try {
        return native_call_run(function, cursor, refinements);
    } catch (const ErrorForTry&) {
        return error_status_enter();
    }
}

static ExitCode native_call(const Cell* function, EvalCursor& cursor, const int32_t* refinements) {
    return native_call_inline(function, cursor, refinements);
}

// Whether elements follow the function in the path of a call.
static inline bool path_names_refinements_q(const PathRefinements& path) {
    return path.path && path.from < cells_length(series_buffer_of(path.path));
}

// Fetches the refinements a path names after the function, and their
// arguments, once the leading arguments are in place: for a native its
// refinement positions, for a function the flags and argument slots of its
// frame. argc counts the native's arguments fetched.
static ExitCode path_refinements_fetch(Cell* function, EvalCursor& cursor,
                                       const PathRefinements& path, bool native,
                                       int32_t* refinements, uint32_t& argc, bool infix,
                                       bool no_infix) {
    Cell* args = data_stack.args;
    for (uint32_t k = path.from;; k++) {
        SeriesBuffer* pb = series_buffer_of(path.path);
        if (k >= cells_length(pb)) break;
        Cell e = block_cells(pb)[k];
        bool on = true;
        if (cell_type(&e) == T_GET_WORD) on = !logic_false(interp_word_slot(&e));
        else if (cell_type(&e) != T_WORD) error_raise(ERR_BAD_REFINE, &e);
        RefinementPlace place;
        if (!refinement_find(series_node(args_cache_cell(function)), word_symbol(&e), &place)) {
            Cell name;
            call_name(&name);
            error_raise(ERR_NO_REFINE, &name, &e);
        }
        if (!on) continue;
        if (native) {
            if (refinements[place.number - 1] != -1) error_raise(ERR_DUP_REFINE, path.path);
            refinements[place.number - 1] = int32_t(argc);
        } else {
            Cell* flag = args + place.slot;
            if (logic_get(flag)) error_raise(ERR_DUP_REFINE, path.path);
            logic_make_at(flag, true);
        }
        uint32_t arg_param = place.param + 1;
        for (uint32_t j = place.cache_index + 1;; j++) {
            uint32_t length;
            const Cell* cells = cache_cells(series_node(args_cache_cell(function)), &length);
            if (j >= length || cell_type(&cells[j]) != T_TYPESET) break;
            // return: after a refinement is no argument of it.
            if (((cells[j].header >> FETCH_MODE_SHIFT) & 3) == FETCH_NEVER) break;
            Cell c = cells[j];
            ExitCode x = fetch_one(function, &c, cursor, infix || no_infix, arg_param);
            if (x != EXIT_CODE_NONE) return x;
            check_argument(function, &c, data_stack.top - 1, arg_param);
            if (native) {
                argc++;
            } else {
                cell_copy(data_stack.top - 1, args + place.slot + (arg_param - place.param));
                stack_pop(1);
            }
            arg_param++;
        }
    }
    return EXIT_CODE_NONE;
}

static ExitCode fetch_args(Cell* function, EvalCursor& cursor, const PathRefinements& path,
                           bool infix, bool no_infix) {
    // The function cell lies on the data stack, so the cache node is re-read
    // through it after anything that may have moved it.
    const Cell* cached = args_cache_cell(function);
    if (cell_type(cached) != T_BLOCK) {
        args_cache_build(function);
        cached = args_cache_cell(function);
    }
    bool native = native_type_q(cell_type(function));
    uint32_t shape = series_extra(cached);
    if (shape & ARGS_SIMPLE) {
        uint32_t count = shape & 0xFF;
        Cell* args = data_stack.args;
        for (uint32_t i = 0; i < count; i++) {
            if (!(infix && i == 0)) {
                ExitCode x = fetch_evaluated(function, cursor, infix || no_infix, i);
                if (x != EXIT_CODE_NONE) return x;
            }
            if (shape & ARGS_ANY) {
                if (cell_type(args + i) == T_UNSET && !(shape >> (ARGS_UNSET_SHIFT + i) & 1))
                    raise_argument_type(function, args + i, i);
                continue;
            }
            const Cell* typeset =
                block_cells(series_node(args_cache_cell(function))) + i;
            check_argument(function, typeset, args + i, i);
        }
        if (!native) {
            if (shape & ARGS_TAIL) push_refinement_tail(function, count);
            push_unused_refinement((shape >> ARGS_LOCALS_SHIFT) & 0xFF);
        }
        // A path that names no refinement after the function fetches
        // nothing more; one that does names them here, as the general walk
        // does after the leading arguments.
        if (!path_names_refinements_q(path))
            return native ? native_call(function, cursor, no_refinements) : EXIT_CODE_NONE;
        int32_t refinements[MAX_REFINEMENTS];
        for (int32_t& r : refinements) r = -1;
        uint32_t argc = count;
        ExitCode x = path_refinements_fetch(function, cursor, path, native, refinements, argc,
                                            infix, no_infix);
        if (x != EXIT_CODE_NONE || !native) return x;
        return native_call(function, cursor, refinements);
    }
    int32_t refinements[MAX_REFINEMENTS];
    if (native)
        for (int32_t& r : refinements) r = -1;
    Cell* args = data_stack.args;
    uint32_t argc = 0, param = 0;
    int32_t locals = 0;
    bool leading = true;
    uint32_t length;
    const Cell* cells = cache_cells(series_node(args_cache_cell(function)), &length);
    for (uint32_t i = 0; i < length; i++) {
        Cell c = cells[i];  // typesets and refinements: no node to follow
        uint8_t t = cell_type(&c);
        if (t == T_TYPESET) {
            if (((c.header >> FETCH_MODE_SHIFT) & 3) == FETCH_NEVER) continue;
            if (leading) {
                if (!(infix && argc == 0)) {
                    ExitCode x = fetch_one(function, &c, cursor, infix || no_infix, param);
                    if (x != EXIT_CODE_NONE) return x;
                    // Fetching may have moved the cache.
                    cells = cache_cells(series_node(args_cache_cell(function)), &length);
                }
                check_argument(function, &c, args + argc, param);
                argc++;
            } else if (!native) {
                stack_push_new(T_NONE);
                argc++;
            }
            param++;
        } else if (t == T_REFINEMENT) {
            leading = false;
            if (!native) {
                logic_make_at(stack_push_slot(), false);
                argc++;
            }
            param++;
        } else if (t == T_INTEGER && !native) {
            locals = cell_int(&c);
        }
    }
    if (locals > 0) push_unused_refinement(uint32_t(locals));

    if (path.path) {
        ExitCode x = path_refinements_fetch(function, cursor, path, native, refinements, argc,
                                            infix, no_infix);
        if (x != EXIT_CODE_NONE) return x;
    }

    if (!native) return EXIT_CODE_NONE;
    return native_call(function, cursor, refinements);
}

ExitCode fetch_arguments(const Cell* function, EvalCursor& cursor, const PathRefinements& path,
                         const Cell*, bool infix) {
    return fetch_args(const_cast<Cell*>(function), cursor, path, infix, false);
}

// ---- calls ---------------------------------------------------------------------------------

// Ends a call whose callee left its result in ARGS[0]: fires return when
// tracing, unwinds the frame and moves the result over the function value
// pushed below it, which becomes the last pushed value.
[[gnu::always_inline]] static inline void call_finish(EvalCursor& cursor, Cell* slot,
                                                     uint8_t type) {
    if (trace_state.tracing) {
        Cell w;
        call_name(&w);
        trace_event(TRACE_RETURN, &cursor, &w, data_stack.args);
    }
    // The call's own frame is the top one: the unwind needs no search, and
    // only a function's frame has context values to put back.
    CallFrame* frame = --call_stack.top;
    if (type == T_FUNCTION) stack_frame_restore(frame);
    data_stack.args = frame->caller_args;
    cell_copy(slot + 1, slot);
    data_stack.top = slot + 1;
}

// Pushes the function value of a call, which stays below its frame; an
// operator goes below its left operand (the last pushed value), retyped to
// the type it was made from, and the data top is left where the frame's ARGS
// go, so that the left operand becomes ARGS[0].
static inline Cell* call_slot(const Cell* function, bool infix) {
    if (!infix) return stack_push(function);
    Cell op = *function;
    Cell* left = data_stack.top - 1;
    stack_push(left);
    cell_copy(&op, left);
    data_stack.top = left + 1;
    cell_type_set(left, op_source_type(left));
    return left;
}

static ExitCode eval_call(const Cell* function, EvalCursor& cursor, const PathRefinements& path,
                          const Cell* word, uint32_t flags) {
    bool infix = flags & CALL_INFIX;
    native_stack_check();
    Cell* slot = call_slot(function, infix);
    uint8_t type = cell_type(slot);
    const Cell* name = word ? word : runtime_word(W_LABEL_ANON);
    if (type == T_FUNCTION) stack_mark_func_interp(name);
    else stack_mark_native_interp(name);
    if (infix) data_stack.top = data_stack.args + 1;
    if (trace_state.tracing) {
        Cell w;
        call_name(&w);
        trace_event(TRACE_OPEN, &cursor, nullptr, &w);
    }
    ExitCode x = fetch_args(slot, cursor, path, infix, flags & CALL_NO_INFIX);
    if (x != EXIT_CODE_NONE) return x;
    if (type == T_FUNCTION) x = exec_function(slot, 0, nullptr, 0);
    else if (type == T_ROUTINE) x = exec_routine(slot);
    if (x != EXIT_CODE_NONE) return x;
    call_finish(cursor, slot, type);
    if (!(flags & CALL_PUSH)) stack_set_last_reset(slot);
    return EXIT_CODE_NONE;
}

// Runs the body of a function whose frame (the top one) and arguments are in
// place: the function's context reads its slots from the frame's cells, and
// the frame records what they were before, so every unwind (normal, exit or
// error) puts them back for the caller.
static inline void function_enter(const Cell* function) {
    Node context = function_context(function);
    CallFrame* frame = call_stack.top - 1;
    Cell* cell = context_cell(context);
    frame->function_context = context;
    frame->saved_values = context_values_of(cell);
    context_values_set_at(cell, stack_index(data_stack.args) + 1);
}

// Evaluates a function body. A return or exit raised in code that an action
// or routine evaluates (a make object! spec, a sort comparator) reaches the
// body as an ExitSignal, since those cannot pass a status on: the body is its
// target, so it becomes the status again here, as loops and catch do.
// framed: as eval_block_in's body.
static inline ExitCode function_body_eval(const Cell* body, bool framed) {
    try {
        return eval_block_in(body, true, framed);
    } catch (const ExitSignal& signal) {
        return signal.code;
    }
}

// Whether a return or exit that reached the body of the function whose
// frame was own ends there: the raiser has made its target the top frame,
// and a return of other code passes a library function's body (see
// FRAME_LIBRARY).
static inline bool body_return_taken_q(const CallFrame* own) { return call_stack.top - 1 == own; }

// Runs the body of an entered function while nothing is traced (and its
// flags turn nothing on): the body flag marks the frame as the target of
// return and exit, which end here. popped: the caller pops the frame at
// once when the body ends normally, so the flag is left as it is then.
[[gnu::always_inline]] static inline ExitCode function_run_untraced(const Cell* function,
                                                                    bool popped = false) {
    const Cell* body = function_more_cell(function, MORE_BODY);
    CallFrame* own = call_stack.top - 1;
    own->flags |= frame_body_flags(body);
    ExitCode x;
    if (cell_type(body) == T_BLOCK) {
        x = function_body_eval(body, true);
    } else {
        stack_box_new(T_UNSET);
        x = EXIT_CODE_NONE;
    }
    trace_state.tracing = false;
    if (x == EXIT_CODE_NONE) {
        if (!popped) call_stack.top[-1].flags &= ~(FRAME_BODY | FRAME_LIBRARY);
        return x;
    }
    if ((x == EXIT_CODE_RETURN || x == EXIT_CODE_EXIT) && body_return_taken_q(own)) {
        exit_clear();
        stack_set_body_flag(false);
        return EXIT_CODE_NONE;
    }
    return x;
}

static inline bool function_untraced_q(const Cell* function) {
    return !trace_state.tracing && !((function->header & FUNCTION_TRACE) && trace_state.requested);
}

// The tracing flag as a call found it, put back when the call ends however
// it ends: an error from a body its flags or trace mask switched tracing
// off for, caught by a try of the traced code, leaves the rest traced.
struct TracingKept {
    bool tracing = trace_state.tracing;
    ~TracingKept() { trace_state.tracing = tracing; }
};

// exec_function's steps after function_enter when something may be traced.
static ExitCode exec_function_traced(const Cell* function, const Cell* word = nullptr,
                                     uint32_t trace_mask = 0) {
    TracingKept kept;
    if (kept.tracing && trace_mask && !(trace_mask & trace_state.settings)) trace_state.tracing = false;
    if (trace_state.tracing) {
        Cell name;
        call_name(&name);
        trace_event(TRACE_CALL, nullptr, &name, function);
    }
    return eval_function_body(function, word);
}

ExitCode exec_function(const Cell* function, Node, const Cell* word, uint32_t trace_mask) {
    function_enter(function);
    if (function_untraced_q(function)) return function_run_untraced(function);
    return exec_function_traced(function, word, trace_mask);
}

ExitCode eval_function_body(const Cell* function, const Cell*) {
    TracingKept kept;
    CallFrame* own = call_stack.top > call_stack.bottom ? call_stack.top - 1 : nullptr;
    if (own) own->flags |= frame_body_flags(function_more_cell(function, MORE_BODY));
    if (function->header & FUNCTION_TRACE) trace_state.tracing = trace_state.requested;
    if (function->header & FUNCTION_NO_TRACE) trace_state.tracing = false;
    if (trace_state.tracing) {
        Cell name;
        call_name(&name);
        trace_event(TRACE_PROLOG, nullptr, &name, function);
    }
    ExitCode x;
    const Cell* body = function_more_cell(function, MORE_BODY);
    if (cell_type(body) == T_BLOCK) {
        x = function_body_eval(body, false);
    } else {
        stack_box_new(T_UNSET);
        x = EXIT_CODE_NONE;
    }
    if (trace_state.tracing) {
        Cell name;
        if (call_stack.top > call_stack.bottom) call_name(&name);
        else cell_init(&name, T_NONE);
        trace_event(TRACE_EPILOG, nullptr, &name, function);
    }
    if ((x == EXIT_CODE_RETURN || x == EXIT_CODE_EXIT) && body_return_taken_q(own)) {
        exit_clear();
        x = EXIT_CODE_NONE;
    }
    if (x == EXIT_CODE_NONE) stack_set_body_flag(false);
    return x;
}

ExitCode exec_routine(const Cell* routine) {
    CodeWriter writing;
    routine_run(routine);
    return EXIT_CODE_NONE;
}

// A user comparator of sort: called with the two values, its result in out.
static void sort_call(const Cell* function, const Cell* a, const Cell* b, Cell* out) {
    code_changed();  // sort moves cells between two calls
    Cell* slot = stack_push(function);
    stack_mark_func_interp(runtime_word(W_LABEL_ANON));
    Cell* args = data_stack.args;
    stack_push(a);
    stack_push(b);
    Node cache = args_cache_build(slot);
    uint32_t length;
    const Cell* cells = cache_cells(cache, &length);
    uint32_t slots = 0, leading = 0;
    bool in_refinement = false;
    int32_t locals = 0;
    for (uint32_t i = 0; i < length; i++) {
        uint8_t t = cell_type(&cells[i]);
        if (t == T_TYPESET && ((cells[i].header >> FETCH_MODE_SHIFT) & 3) != FETCH_NEVER) {
            slots++;
            if (!in_refinement) leading++;
        } else if (t == T_REFINEMENT) {
            slots++;
            in_refinement = true;
        } else if (t == T_INTEGER) {
            locals = cell_int(&cells[i]);
        }
    }
    // Missing leading arguments are none; unused refinements false and none.
    data_stack.top = args + (leading < 2 ? leading : 2);
    for (uint32_t i = uint32_t(data_stack.top - args); i < leading; i++) stack_push_new(T_NONE);
    if (slots > leading) push_unused_refinement(slots - leading);
    if (locals > 0) push_unused_refinement(uint32_t(locals));
    ExitCode x = exec_function(slot, 0, nullptr, 0);
    if (x != EXIT_CODE_NONE) exit_throw(x);
    stack_unwind_func_keep();
    cell_copy(slot + 1, out);
    data_stack.top = slot;
}

// ---- expressions ---------------------------------------------------------------------------

static bool system_issue_q(const Cell* issue) {
    uint32_t s = symbol_resolve(word_symbol(issue));
    return s == symbol_resolve(runtime_symbol(SYM_SYSTEM)) ||
           s == symbol_resolve(runtime_symbol(SYM_SYSTEM_GLOBAL));
}

static ExitCode call_simple_word(const Cell* function, uint32_t shape, EvalCursor& cursor,
                                 const Cell* word);
static ExitCode call_simple_quiet(const Cell* function, uint32_t shape, EvalCursor& cursor,
                                  const Cell* word, bool no_infix);

// The value of a set-word, the expression at the cursor (which has not
// ended), pushed as eval_expression pushes it. Quiet evaluation has taken the
// set-words whose value runs nothing; of the others, a word holding a plain
// value with operators after it and a call of a function of the simple shape
// (one with a quiet form included, tried quietly first as eval_expression
// tries it) are the commonest, and are taken here without eval_expression's
// dispatch.
static inline ExitCode set_word_value(EvalCursor& cursor) {
    const Cell* code = block_cells(series_buffer_of(cursor.block)) + cursor.position;
    const Cell* value;
    if (trace_state.tracing || cell_type(code) != T_WORD || !(value = word_value_or_null(code)))
        return eval_expression(cursor, false, true, false);
    Cell* start = data_stack.top;
    uint32_t shape;
    if (plain_word_value_q(value)) {
        cursor.position++;
        stack_push(value);
    } else if (callable_type_q(cell_type(value)) && call_shape(value, &shape) &&
               !(shape & ARGS_BRANCH_MASK)) {
        cursor.position++;
        ExitCode x = shape & ARGS_QUIET ? call_simple_quiet(value, shape, cursor, code, false)
                                        : call_simple_word(value, shape, cursor, code);
        if (x != EXIT_CODE_NONE) return x;
    } else {
        return eval_expression(cursor, false, true, false);
    }
    const Cell* op = infix_operator(cursor);
    return op ? eval_infix(cursor, start, op) : EXIT_CODE_NONE;
}

// A set-word (v, the cursor past it) and its value: the value is evaluated
// in a frame named by the set-word, which errors and stack traces show, then
// written, and pushed at the data top the call began with. *direct: the
// write ran nothing (see word_set_direct); an object's change handler, run
// otherwise, may have changed the code after it.
static ExitCode set_word_eval(EvalCursor& cursor, const Cell* v, bool* direct) {
    native_stack_check();
    Cell* args = stack_mark_native_interp(v);
    Cell* word = stack_push(v);
    if (code_ended(cursor)) error_raise(ERR_NEED_VALUE, word);
    ExitCode x = set_word_value(cursor);
    if (x != EXIT_CODE_NONE) return x;
    Cell* value = args + 1;
    if (cell_type(value) == T_UNSET) error_raise(ERR_NEED_VALUE, word);
    if (trace_state.tracing) trace_event(TRACE_SET, &cursor, word, value);
    *direct = word_set_direct(word, value);
    if (!*direct) word_set_notify(word, value);
    cell_copy(value, args);
    stack_unwind_keep();
    return EXIT_CODE_NONE;
}

// A set-path of a word and one element into the block-like series the word
// holds, by an integer (written, a get-word's value or, while nothing is
// traced, the value a written paren gives quietly), the value in value: the
// element is poked as the path evaluation's set pokes it, the head's value
// taken before the paren runs, as the path evaluation takes it. False, with
// nothing done, for anything else. A paren evaluated here is not evaluated
// again: a set its index cannot make in line goes to the series' path
// selection with that index, which raises what the path evaluation raises.
[[gnu::noinline]] static bool path_set_item(const Cell* path, const Cell* value) {
    const Cell *head, *element;
    if (!path_one_step(path, &head, &element)) return false;
    const Cell* target = word_value_or_null(head);
    if (!target || !block_family_q(cell_type(target))) return false;
    Cell held = *target;
    if (cell_type(element) != T_PAREN) {
        if (cell_type(element) == T_GET_WORD) element = word_value_or_null(element);
        return element && cell_type(element) == T_INTEGER &&
               series_poke_integer(&held, cell_int(element), value);
    }
    Cell index;
    if (!paren_value_quiet(element, &index)) return false;
    if (cell_type(&index) == T_INTEGER && series_poke_integer(&held, cell_int(&index), value))
        return true;
    Cell* parent = stack_push(&held);
    Cell* key = stack_push(&index);
    if (cell_type(key) == T_UNSET) {
        Cell written = *element;
        error_raise(ERR_INVALID_PATH, path, &written);
    }
    Cell* out = stack_push(parent);
    if (cell_type(key) == T_INTEGER) series_poke(out, key, value);
    else dispatch_eval_path(parent, key, value, path, uint32_t(series_index(path)) + 1, false, out);
    data_stack.top = parent;
    return true;
}

// The set of a set-path (a rooted cell) to its value in ARGS[0], in its
// native frame. The set writes a series or an object's field, whose owner
// may run code before or after: it runs as a code writer (see
// core/code_calm.hpp).
[[gnu::noinline]] static ExitCode set_path_write(const Cell* path, EvalCursor& cursor) {
    CodeWriter writing;
    if (trace_state.tracing) trace_event(TRACE_SET, &cursor, path, data_stack.args);
    else if (path_set_field(path, data_stack.args) || path_set_item(path, data_stack.args))
        return EXIT_CODE_NONE;
    return interp_eval_path(path, cursor, {.set = true});
}

// Evaluates the value at the cursor (without the infix step); the value is
// pushed at the data top the call began with.
static ExitCode eval_primary(EvalCursor& cursor, bool no_infix, bool literal_functions) {
    native_stack_check();
    const Cell* v = code_at(cursor, cursor.position);
    if (trace_state.tracing) {
        Cell value = *v;
        trace_event(TRACE_FETCH, &cursor, nullptr, &value);
        v = code_at(cursor, cursor.position);
    }
    cursor.position++;
    Cell* start = data_stack.top;
    ExitCode x = EXIT_CODE_NONE;
    switch (cell_type(v)) {
    case T_WORD: {
        Cell* slot = interp_word_slot(v);
        uint8_t t = cell_type(slot);
        if (t == T_UNSET || t == T_OP) {
            Cell w = *v;
            error_raise(t == T_UNSET ? ERR_NO_VALUE : ERR_NO_OP_ARG, &w);
        }
        if (callable_type_q(t)) return eval_call(slot, cursor, {nullptr, 0}, v, CALL_PUSH | (no_infix ? CALL_NO_INFIX : 0u));
        stack_push(slot);
        break;
    }
    case T_SET_WORD: {
        bool direct;
        x = set_word_eval(cursor, v, &direct);
        if (x != EXIT_CODE_NONE) return x;
        break;
    }
    case T_SET_PATH: {
        if (code_ended(cursor)) {
            Cell p = *v;
            error_raise(ERR_NEED_VALUE, &p);
        }
        Cell* path = stack_push(v);
        stack_mark_native_interp(nullptr);
        x = eval_expression(cursor, false, true, false);
        if (x != EXIT_CODE_NONE) return x;
        if (cell_type(data_stack.args) == T_UNSET) error_raise(ERR_NEED_VALUE, path);
        x = set_path_write(path, cursor);
        if (x != EXIT_CODE_NONE) return x;
        stack_unwind_keep();
        cell_copy(path + 1, path);
        data_stack.top = path + 1;
        break;
    }
    case T_GET_WORD:
        stack_push(interp_word_slot(v));
        break;
    case T_LIT_WORD:
        stack_push(v)->header = T_WORD;
        break;
    case T_PAREN:
        x = eval_block(v, false);
        if (x != EXIT_CODE_NONE) return x;
        break;
    case T_PATH: case T_GET_PATH: {
        // Untraced, a path calling a function or an object's method has
        // been called by eval_expression (path_call_simple).
        bool get = cell_type(v) == T_GET_PATH;
        Cell* path = stack_push(v);
        x = interp_eval_path(path, cursor, {.get = get, .push = true});
        if (x != EXIT_CODE_NONE) return x;
        cell_copy(path + 1, path);
        data_stack.top = path + 1;
        break;
    }
    case T_LIT_PATH: {
        Cell* path = stack_push(v);
        path->header = T_PATH;
        series_extra_set(path, 0);
        break;
    }
    case T_OP:
        error_raise(ERR_NOT_DONE);
    case T_NATIVE: case T_ACTION: case T_FUNCTION: case T_ROUTINE:
        if (literal_functions) {
            stack_push(v);
            break;
        }
        return eval_call(v, cursor, {nullptr, 0}, nullptr, CALL_PUSH | (no_infix ? CALL_NO_INFIX : 0u));
    case T_ISSUE:
        if (system_issue_q(v) && !code_ended(cursor) &&
            cell_type(code_at(cursor, cursor.position)) == T_BLOCK)
            error_raise(ERR_KEL_SYSTEM);
        stack_push(v);
        break;
    default:
        stack_push(v);
        break;
    }
    if (trace_state.tracing) trace_event(TRACE_PUSH, &cursor, nullptr, start);
    return EXIT_CODE_NONE;
}

static uint32_t quiet_method_after(const QuietCode& code, uint32_t at, Cell* out);

// An operator between two numbers, or two chars, whose right operand is quiet (see
// core/eval_values.hpp) is computed here without a call frame, as the call
// would compute it (see number_operation); the cursor then steps over the
// operand. False, touching nothing, for anything else.
static inline bool number_operator(const Cell* op, EvalCursor& cursor, Cell* left) {
    auto operand_q = [](const Cell* c) { return number_type_q(cell_type(c)) || cell_type(c) == T_CHAR; };
    if (!operand_q(left)) return false;
    SeriesBuffer* b = series_buffer_of(cursor.block);
    QuietCode code{eval_cells(b), cursor.end < cells_length(b) ? cursor.end : cells_length(b)};
    uint32_t at = cursor.position;
    if (at >= code.end) return false;
    const Cell* right = code.cells + at;
    Cell value;
    if (cell_type(right) == T_WORD) {
        right = word_value_or_null(right);
        if (!right || !operand_q(right)) return false;
        at++;
    } else if (operand_q(right)) {
        at++;
    } else {
        // A paren whose first expression its own evaluation lately found not
        // quiet (see quiet_worth_at_q) is no quiet operand either: the table
        // is not consulted for it.
        if (cell_type(right) == T_PAREN && series_index(right) == 0 &&
            (series_buffer_of(right)->flags & SERIES_QUIET_SKIPS))
            return false;
        Node node = series_node(cursor.block);
        if (!quiet_try_q(node, at)) return false;
        // A path's quiet read (quiet_operand) writes nothing before its
        // method's call is tried.
        if (!quiet_operand(code, &at, true, &value) &&
            !(cell_type(right) == T_PATH && (at = quiet_method_after(code, at, &value)))) {
            quiet_undo();
            quiet_refused(node, cursor.position);
            return false;
        }
        if (!number_operation(op, op_source_type(op), left, &value)) {
            quiet_undo();
            quiet_refused(node, cursor.position);
            return false;
        }
        quiet_kept();
        cursor.position = at;
        return true;
    }
    if (!number_operation(op, op_source_type(op), left, right)) return false;
    cursor.position = at;
    return true;
}

// Applies the infix operators that follow the value at start (the data top
// is just above it), from op, the first one, at the cursor: a op1 b op2 c,
// strictly left to right, each result the next left operand.
static ExitCode eval_infix(EvalCursor& cursor, Cell* start, const Cell* op) {
    for (; op; op = infix_operator(cursor)) {
        const Cell* word = code_at(cursor, cursor.position);
        if (trace_state.tracing) {
            Cell w = *word;
            trace_event(TRACE_FETCH, &cursor, nullptr, &w);
            // The tracer may have changed the code.
            op = infix_operator(cursor);
            if (!op) break;
            word = code_at(cursor, cursor.position);
        }
        cursor.position++;
        data_stack.top = start + 1;
        if (!trace_state.tracing && number_operator(op, cursor, start)) continue;
        Cell name = *word;  // read by the frame mark only, before anything allocates
        ExitCode x;
        uint32_t shape;
        if (!trace_state.tracing && call_shape(op, &shape))
            x = call_simple_infix(op, shape, cursor, &name);
        else
            x = eval_call(op, cursor, {nullptr, 0}, &name, CALL_PUSH | CALL_INFIX | CALL_NO_INFIX);
        if (x != EXIT_CODE_NONE) return x;
    }
    return EXIT_CODE_NONE;
}

// ---- untraced fast paths ----------------------------------------------------------------------
// Used only while nothing is traced; each takes its case whole or answers
// before it has changed anything, and the general path runs.

// The shape of a function value's calls when they take the simple path (see
// args_shape_of); false when its cache is not built yet or has another shape.
static bool call_shape(const Cell* function, uint32_t* shape) {
    const Cell* cached = args_cache_cell(function);
    if (cell_type(cached) != T_BLOCK || !(series_extra(cached) & ARGS_SIMPLE)) return false;
    *shape = series_extra(cached);
    return true;
}

// if, unless and either whose block arguments stand in the code as blocks,
// once the condition is fetched (ARGS[0]) and checked: the block the native
// would evaluate is evaluated at once, in the native's frame, without
// pushing the blocks and calling the native, and its value, or the none of an
// if or unless not taken, is left in ARGS[0] as the native leaves it. The
// frame is the native's, so errors and stack traces find the same frames.
// False, touching nothing, where the general steps must run (another code
// value there, an operator after the last block, tracing switched on while
// the condition ran).
static inline bool call_branch(uint32_t kind, EvalCursor& cursor, ExitCode* x) {
    uint32_t blocks = kind == BRANCH_EITHER ? 2 : 1;
    SeriesBuffer* b = series_buffer_of(cursor.block);
    uint32_t end = std::min(cursor.end, cells_length(b));
    if (cursor.position + blocks > end || trace_state.tracing) return false;
    const Cell* code = eval_cells(b) + cursor.position;
    if (cell_type(code) != T_BLOCK || (blocks == 2 && cell_type(code + 1) != T_BLOCK)) return false;
    // An operator after the last block takes it as its left operand.
    if (cursor.position + blocks < end && operator_of(code + blocks)) return false;
    cursor.position += blocks;
    const Cell* chosen;
    if (kind == BRANCH_EITHER) {
        chosen = logic_true_checked(data_stack.args) ? code : code + 1;
    } else if (logic_false(data_stack.args) == (kind == BRANCH_IF)) {
        stack_box_new(T_NONE);
        *x = EXIT_CODE_NONE;
        return true;
    } else {
        chosen = code;
    }
    // The code's buffer may move while the block runs: the block goes by copy.
    Cell block = *chosen;
    data_stack.top = data_stack.args + 1;
    try {
        *x = eval_block_in(&block, true, false);
    } catch (const ExitSignal& signal) {
        *x = signal.code;
    }
    return true;
}

// Calls a function value of the simple shape, named by word, without a path:
// the steps of eval_call for that case, the result pushed.
// branch: the function is if, unless or either (see call_branch).
// quoted: the shape is ARGS_QUOTED's, its arguments fetched by their modes.
// path: a call named by a path of refinements after the function, which are
// fetched after the leading arguments as the general walk fetches them.
[[gnu::always_inline]] static inline ExitCode call_simple(const Cell* function, uint32_t shape,
                                                        EvalCursor& cursor, const Cell* word,
                                                        bool no_infix, bool infix,
                                                        bool branch = false, bool quoted = false,
                                                        const PathRefinements* path = nullptr) {
    native_stack_check();
    Cell* slot = call_slot(function, infix);
    uint8_t type = cell_type(slot);
    stack_frame_push(word, type == T_FUNCTION ? FRAME_FUNC_INTERP : FRAME_NATIVE_INTERP);
    Cell* args = data_stack.args;
    if (infix) data_stack.top = args + 1;
    uint32_t count = shape & 0xFF;
    for (uint32_t i = 0; i < count; i++) {
        if (quoted) {
            // The typeset is read before fetching may move the cache.
            Cell typeset = block_cells(series_node(args_cache_cell(slot)))[i];
            ExitCode x = fetch_one(slot, &typeset, cursor, no_infix, i);
            if (x != EXIT_CODE_NONE) return x;
        } else if (!(infix && i == 0)) {
            ExitCode x = fetch_evaluated(slot, cursor, no_infix || infix, i);
            if (x != EXIT_CODE_NONE) return x;
        }
        if (shape & ARGS_ANY) {
            if (cell_type(args + i) == T_UNSET && !(shape >> (ARGS_UNSET_SHIFT + i) & 1))
                raise_argument_type(slot, args + i, i);
        } else {
            const Cell* typesets =
                block_cells(series_node(args_cache_cell(slot)));
            check_argument(slot, typesets + i, args + i, i);
        }
        if (branch && i == 0) {
            ExitCode x;
            if (call_branch(shape >> ARGS_BRANCH_SHIFT & 3, cursor, &x)) {
                if (x != EXIT_CODE_NONE) return x;
                call_finish(cursor, slot, type);
                return EXIT_CODE_NONE;
            }
        }
    }
    ExitCode x;
    if (infix && native_type_q(type) && !trace_state.tracing && data_stack.top == args + 2 &&
        number_operation(slot, type, args, args + 1)) {
        // An operator on two numbers whose right operand needed the
        // evaluator: computed as native_call computes it.
        data_stack.top = args + 1;
        x = EXIT_CODE_NONE;
    } else if (native_type_q(type)) {
        if (path) {
            int32_t refinements[MAX_REFINEMENTS];
            for (int32_t& r : refinements) r = -1;
            uint32_t argc = count;
            x = path_refinements_fetch(slot, cursor, *path, true, refinements, argc, false,
                                       no_infix);
            if (x != EXIT_CODE_NONE) return x;
            x = native_call_inline(slot, cursor, refinements);
        } else {
            x = native_call_inline(slot, cursor, no_refinements);
        }
    } else {
        if (shape & ARGS_TAIL) push_refinement_tail(slot, count);
        if (uint32_t locals = (shape >> ARGS_LOCALS_SHIFT) & 0xFF) push_unused_refinement(locals);
        if (path) {
            uint32_t argc = count;
            x = path_refinements_fetch(slot, cursor, *path, false, nullptr, argc, false, no_infix);
            if (x != EXIT_CODE_NONE) return x;
        }
        if (type == T_FUNCTION) {
            function_enter(slot);
            x = function_untraced_q(slot) ? function_run_untraced(slot, true)
                                          : exec_function_traced(slot);
        } else {
            x = exec_routine(slot);
        }
    }
    if (x != EXIT_CODE_NONE) return x;
    call_finish(cursor, slot, type);
    return EXIT_CODE_NONE;
}

static inline QuietCode quiet_code(const EvalCursor& cursor, SeriesBuffer* b);
static inline bool quiet_return_met_q(const SeriesBuffer* code);
static ExitCode quiet_return_take(const SeriesBuffer* code);
static bool quiet_expression(const QuietCode& code, uint32_t* at, Cell* out);
static ExitCode eval_block_rest(const Cell* block, uint32_t position, uint32_t end,
                                bool entered);

// A native, action or routine with a quiet form (quiet_form_q: square-root,
// pick, none? ...), called by word, whose arguments are quiet (see
// core/eval_values.hpp): the arguments are read and the value computed
// without the function's frame, as nothing runs meanwhile that could see it
// missing, and that value is pushed without the operators after it. The
// cursor stands at the first argument. False, touching nothing, otherwise.
static inline bool call_quiet(const Cell* function, EvalCursor& cursor, bool no_infix) {
    Node node = series_node(cursor.block);
    if (!quiet_try_q(node, cursor.position)) return false;
    QuietCode code = quiet_code(cursor, series_buffer_of(cursor.block));
    uint32_t at = cursor.position;
    Cell* out = data_stack.top;
    uint8_t type = cell_type(function);
    bool quiet = type == T_ROUTINE  ? quiet_routine(function, code, &at, no_infix, out, 0)
                 : type == T_ACTION ? quiet_action(function, code, &at, no_infix, out, 0)
                                    : quiet_native(function, code, &at, no_infix, out, 0);
    if (!quiet) {
        quiet_undo();
        quiet_refused(node, cursor.position);
        return false;
    }
    quiet_kept();
    data_stack.top = out + 1;
    cursor.position = at;
    return true;
}

// if, unless and either, called by word, whose condition is quiet (see
// core/eval_values.hpp), or a set-word whose value is (as in either found:
// select map key [...] [...]), and whose blocks stand in the code as blocks,
// with no operator after the last one: the condition is read without the
// native's frame, as nothing runs meanwhile that could see it missing. An if or
// unless not taken gives none, and a chosen block of one quiet expression
// gives its value, with no frame at all. Any other chosen block is evaluated
// as call_branch evaluates it, in the native's frame, marked as call_simple
// marks it, with the condition in ARGS[0]; a quiet first expression is not
// evaluated twice, the evaluation going on after it. The cursor stands at
// the condition. False, touching nothing, where the general steps must run
// (they then raise what they raise).
// whole: the expression must end the code (see eval_block_branch).
[[gnu::always_inline]] static inline bool branch_quiet(const Cell* function, uint32_t shape,
                                                       EvalCursor& cursor, const Cell* word,
                                                       bool no_infix, ExitCode* x,
                                                       bool whole = false) {
    Node node = series_node(cursor.block);
    SeriesBuffer* code_buffer = series_buffer_of(cursor.block);
    // A whole block's condition is looked up in the refusal table only once
    // quiet evaluation has failed somewhere in the block (see
    // quiet_worth_at_q); the table serves the other callers.
    if (whole ? !quiet_worth_at_q(code_buffer, node, cursor.position) || !quiet_room_q()
              : !quiet_try_q(node, cursor.position))
        return false;
    QuietCode code = quiet_code(cursor, code_buffer);
    uint32_t at = cursor.position;
    Cell* out = data_stack.top;
    uint32_t kind = shape >> ARGS_BRANCH_SHIFT & 3;
    uint32_t blocks = kind == BRANCH_EITHER ? 2 : 1;
    const Cell* first = nullptr;
    if ((no_infix ? quiet_operand(code, &at, true, out) : quiet_statement(code, &at, out, 0)) &&
        at + blocks <= code.end) {
        first = code.cells + at;
        if (cell_type(first) != T_BLOCK || (blocks == 2 && cell_type(first + 1) != T_BLOCK) ||
            (at + blocks < code.end && operator_of(first + blocks)))
            first = nullptr;
    }
    if (!first) {
        quiet_undo();
        if (whole) quiet_refused_at(code_buffer, node, cursor.position);
        else quiet_refused(node, cursor.position);
        return false;
    }
    // The condition's check as call_simple makes it; unset, which either
    // refuses, goes to the general steps too.
    uint8_t type = cell_type(out);
    if (type == T_UNSET || (!(shape & (ARGS_ANY | ARGS_FIRST_ANY)) &&
                            !typeset_has(block_cells(series_node(args_cache_cell(function))), type))) {
        quiet_undo();
        return false;
    }
    const Cell* chosen = first;
    bool taken = true;
    if (kind == BRANCH_EITHER) {
        if (logic_false(out)) chosen = first + 1;
    } else {
        taken = logic_false(out) != (kind == BRANCH_IF);
    }
    if (whole && at + blocks != code.end) {
        quiet_undo();
        return false;
    }
    // The condition is taken: the chosen block's evaluation goes on from it.
    quiet_kept();
    cursor.position = at + blocks;
    *x = EXIT_CODE_NONE;
    if (!taken) {
        cell_init(out, T_NONE);
        data_stack.top = out + 1;
        return true;
    }
    SeriesBuffer* b = series_buffer_of(chosen);
    uint32_t start = uint32_t(series_index(chosen)), end = cells_length(b);
    if (start + 1 == end) {
        if (const Cell* value = plain_value_of(eval_cells(b) + start)) {
            cell_copy(value, out);
            data_stack.top = out + 1;
            return true;
        }
    }
    // The quiet expression below may write any word's slot, the one that
    // holds this native included: the frame takes the cells as they are now.
    Cell block = *chosen, condition = *out, native = *function, name = *word;
    uint32_t position = start;
    if (start < end) {
        // The block's first expression, as its evaluation's quiet start
        // takes it; when it was the only one, the block is evaluated, else
        // the evaluation goes on after it (or at it, when it is not quiet)
        // as the block's evaluation would.
        Node chosen_node = series_node(&block);
        uint32_t after = start;
        if (quiet_worth_at_q(b, chosen_node, start)) {
            if (!quiet_expression({eval_cells(b), end}, &after, out)) {
                quiet_return_noted({eval_cells(b), end}, start, 0);
                if (quiet_return_met_q(b)) {
                    *x = quiet_return_take(b);
                    return true;
                }
                quiet_undo();
                quiet_refused_at(b, chosen_node, start);
            } else {
                quiet_kept();
                if (start == 0) quiet_eased_at(b);
                if (after >= end) {
                    data_stack.top = out + 1;
                    return true;
                }
                position = after;
            }
        }
    }
    native_stack_check();
    Cell* slot = stack_push(&native);
    stack_frame_push(&name, FRAME_NATIVE_INTERP);
    stack_push(&condition);
    try {
        *x = start < end ? eval_block_rest(&block, position, end, position == start)
                         : eval_block_in(&block, true, false);
    } catch (const ExitSignal& signal) {
        *x = signal.code;
    }
    if (*x == EXIT_CODE_NONE) call_finish(cursor, slot, T_NATIVE);
    return true;
}

// call_simple of if, unless or either, apart so that the common calls stay
// as lean as they were.
static __attribute__((noinline)) ExitCode call_simple_branch(const Cell* function, uint32_t shape,
                                                             EvalCursor& cursor, const Cell* word,
                                                             bool no_infix) {
    ExitCode x;
    if (branch_quiet(function, shape, cursor, word, no_infix, &x)) return x;
    return call_simple(function, shape, cursor, word, no_infix, false, true);
}

// call_simple of a function with a quiet form, evaluated quietly when it can
// be (see call_quiet); apart for the same reason.
static __attribute__((noinline)) ExitCode call_simple_quiet(const Cell* function, uint32_t shape,
                                                            EvalCursor& cursor, const Cell* word,
                                                            bool no_infix) {
    if (call_quiet(function, cursor, no_infix)) return EXIT_CODE_NONE;
    return call_simple(function, shape, cursor, word, no_infix, false);
}

// call_simple of a function of the ARGS_QUOTED shape named by a word (the
// series loops with their words), its operators left to the caller.
static __attribute__((noinline)) ExitCode call_simple_quoted(const Cell* function,
                                                             uint32_t shape, EvalCursor& cursor,
                                                             const Cell* word, bool no_infix) {
    return call_simple(function, shape, cursor, word, no_infix, false, false, true);
}

// call_simple of a function named by a path with refinements after it
// (append/only, keep/only), its operators left to the caller; apart, so that
// the calls by word stay as lean as they were.
static __attribute__((noinline)) ExitCode call_simple_path(const Cell* function, uint32_t shape,
                                                           EvalCursor& cursor, const Cell* word,
                                                           bool no_infix,
                                                           const PathRefinements& path) {
    return call_simple(function, shape, cursor, word, no_infix, false, false, false, &path);
}

// call_simple of a function named by a word, its operators left to the
// caller; apart, so that its one more caller adds no copy of it.
static __attribute__((noinline)) ExitCode call_simple_word(const Cell* function, uint32_t shape,
                                                           EvalCursor& cursor, const Cell* word) {
    return call_simple(function, shape, cursor, word, false, false);
}

// An operator of the simple shape applied to the last pushed value.
static ExitCode call_simple_infix(const Cell* op, uint32_t shape, EvalCursor& cursor,
                                  const Cell* word) {
    return call_simple(op, shape, cursor, word, true, true);
}

// A call named by a path (an object's method, a function named by its word
// and refinements): when the path names nothing after the function and the
// function has the simple shape, it is called as the word alone would call it.
ExitCode eval_code(const Cell* function, EvalCursor& cursor, const PathRefinements& path,
                   const Cell* word, const Cell*, uint32_t flags) {
    uint32_t shape;
    if (!trace_state.tracing && word && (flags & CALL_PUSH) && !(flags & CALL_INFIX) &&
        call_shape(function, &shape)) {
        if (!path_names_refinements_q(path))
            return call_simple(function, shape, cursor, word, flags & CALL_NO_INFIX, false);
        if (!(shape & ARGS_SPECIAL)) return call_simple_path(function, shape, cursor, word,
                                                             flags & CALL_NO_INFIX, path);
    }
    return eval_call(function, cursor, path, word, flags);
}

// The code at the cursor as quiet evaluation reads it.
static inline QuietCode quiet_code(const EvalCursor& cursor, SeriesBuffer* b) {
    uint32_t length = cells_length(b);
    return {eval_cells(b), cursor.end < length ? cursor.end : length};
}

// A quiet set-path into a block's element (see quiet_set_item below).
static bool quiet_set_item(const Cell* path, const Cell* value);

// The expression at *at evaluated quietly (see core/eval_values.hpp) into
// out: a quiet chain, or a set-word or a set-path of an object's field whose
// value is one, written once that value is known. A set leaves out the frame
// the interpreter marks while the value is evaluated: nothing runs meanwhile
// to see it.
[[gnu::always_inline]] static inline bool quiet_expression_in_line(const QuietCode& code,
                                                                   uint32_t* at, Cell* out) {
    const Cell* first = code.cells + *at;
    uint8_t t = cell_type(first);
    if (t != T_SET_WORD && t != T_SET_PATH) return quiet_chain(code, at, out);
    uint32_t from = *at + 1;
    if (!quiet_chain(code, &from, out) || cell_type(out) == T_UNSET) return false;
    if (t == T_SET_WORD) {
        Cell* slot = word_set_slot(first);
        if (!slot) return false;
        quiet_write_counted(slot, out);
        *slot = *out;
    } else if (!path_set_field(first, out) && !quiet_set_item(first, out)) {
        return false;
    }
    *at = from;
    return true;
}

// The same out of line, for the callers other than a block's quiet start,
// which takes the steps above in line as the place they run most.
static bool quiet_expression(const QuietCode& code, uint32_t* at, Cell* out) {
    return quiet_expression_in_line(code, at, out);
}

// The expression at the cursor evaluated quietly, its value pushed (with
// no_infix, a value without the operators after it). False, touching
// nothing, when it is not quiet.
static inline bool expression_quiet(EvalCursor& cursor, SeriesBuffer* b, bool no_infix) {
    Node node = series_node(cursor.block);
    if (!quiet_try_q(node, cursor.position)) return false;
    QuietCode code = quiet_code(cursor, b);
    uint32_t at = cursor.position;
    Cell* out = data_stack.top;
    if (!(no_infix ? quiet_operand(code, &at, true, out) : quiet_expression(code, &at, out))) {
        quiet_undo();
        quiet_refused(node, cursor.position);
        return false;
    }
    quiet_kept();
    data_stack.top = out + 1;
    cursor.position = at;
    return true;
}

// A path whose head word holds a function of the simple shape, refinements
// after it (copy/part, round/to), or an object and the path names a method
// of it, while nothing is traced: called as the path evaluation calls it
// (eval_code), without its walk. A function's path goes on the data stack,
// which keeps it while the arguments are fetched, and its refinements are
// read from there; the result takes its place. *called is false, with
// nothing done, for any other path.
static ExitCode path_call_simple(EvalCursor& cursor, const Cell* code, bool* called) {
    *called = false;
    SeriesBuffer* pb = series_buffer_of(code);
    uint32_t head = uint32_t(series_index(code));
    if (uint64_t(head) + 1 >= cells_length(pb)) return EXIT_CODE_NONE;
    const Cell* first = eval_cells(pb) + head;
    if (cell_type(first) != T_WORD) return EXIT_CODE_NONE;
    const Cell* value = word_value_or_null(first);
    if (!value) return EXIT_CODE_NONE;
    uint32_t shape;
    if (cell_type(value) == T_OBJECT) {
        // An object's method named by the path's last element, called as a
        // word naming it would call it: the path names no refinements, so
        // nothing of it is needed once the method is found, and a function!
        // leaves nothing traced behind it that the path would report.
        const Cell* element;
        const Cell* method = path_method_of(code, &element);
        if (!method) return EXIT_CODE_NONE;
        *called = true;
        Cell name = *element;
        cursor.position++;
        return call_shape(method, &shape) ? call_simple_word(method, shape, cursor, &name)
                                          : eval_code(method, cursor, {nullptr, 0}, &name, nullptr, CALL_PUSH);
    }
    if (!callable_type_q(cell_type(value)) || !call_shape(value, &shape) || (shape & ARGS_SPECIAL))
        return EXIT_CODE_NONE;
    *called = true;
    Cell word = *first;
    Cell* path = stack_push(code);
    cursor.position++;
    ExitCode x = call_simple_path(value, shape, cursor, &word, false, {path, head + 1});
    if (x != EXIT_CODE_NONE) return x;
    cell_copy(path + 1, path);
    data_stack.top = path + 1;
    return EXIT_CODE_NONE;
}

ExitCode eval_expression(EvalCursor& cursor, bool no_infix, bool push, bool literal_functions) {
    Cell* start = data_stack.top;
    ExitCode x;
    // While nothing is traced, three shortcuts beside the general path: a
    // plain value and the operator after it are read from one look at the
    // code, as pushing the value allocates nothing; a word holding a function
    // whose argument shape is known calls it without the general argument
    // walk; a path or set that quiet evaluation takes (see
    // core/eval_values.hpp) is evaluated without frames. A paren goes
    // straight to its block's evaluation, whose quiet start takes a quiet
    // paren as well, so a paren that is not quiet is refused once, not twice.
    // Anything else, and any shortcut that declines, goes to eval_primary.
    SeriesBuffer* b = series_buffer_of(cursor.block);
    const Cell* code = eval_cells(b) + cursor.position;
    if (!trace_state.tracing) {
        uint8_t t = cell_type(code);
        const Cell* value = code;
        if (t == T_WORD) {
            value = word_value_or_null(code);
            if (!value) goto general;
            if (callable_type_q(cell_type(value))) {
                uint32_t shape;
                if (!call_shape(value, &shape)) {
                    const Cell* cached = args_cache_cell(value);
                    if (cell_type(cached) != T_BLOCK || !(series_extra(cached) & ARGS_QUOTED))
                        goto general;
                    cursor.position++;
                    x = call_simple_quoted(value, series_extra(cached), cursor, code, no_infix);
                    if (x != EXIT_CODE_NONE) return x;
                    goto infix;
                }
                cursor.position++;
                x = !(shape & ARGS_SPECIAL) ? call_simple(value, shape, cursor, code, no_infix, false)
                    : shape & ARGS_QUIET
                        ? call_simple_quiet(value, shape, cursor, code, no_infix)
                        : call_simple_branch(value, shape, cursor, code, no_infix);
                if (x != EXIT_CODE_NONE) return x;
                goto infix;
            }
            if (!plain_word_value_q(value)) goto general;
        } else if (!self_evaluating_type_q(t)) {
            if ((t == T_PATH || ((t == T_SET_WORD || t == T_SET_PATH) && !no_infix)) &&
                expression_quiet(cursor, b, no_infix))
                goto done;
            if (t == T_SET_WORD) {
                // eval_primary's step for a set-word, without its dispatch.
                // Its value took every operator after it: unless a change
                // handler ran, no operator can follow.
                cursor.position++;
                bool direct;
                x = set_word_eval(cursor, code, &direct);
                if (x != EXIT_CODE_NONE) return x;
                if (trace_state.tracing) trace_event(TRACE_PUSH, &cursor, nullptr, start);
                if (direct) goto done;
                goto infix;
            }
            if (t == T_PATH) {
                bool called;
                x = path_call_simple(cursor, code, &called);
                if (x != EXIT_CODE_NONE) return x;
                if (called) goto infix;
            }
            if (t == T_PAREN) {
                // eval_primary's step for a paren, without its dispatch.
                x = paren_expression(cursor, code, no_infix);
                if (x != EXIT_CODE_NONE) return x;
                goto done;
            }
            goto general;
        }
        cursor.position++;
        stack_push(value);
        if (!no_infix) {
            uint32_t length = cells_length(b);
            if (cursor.end > length) cursor.end = length;
            const Cell* op = cursor.position < cursor.end ? operator_of(code + 1) : nullptr;
            if (op) {
                x = eval_infix(cursor, start, op);
                if (x != EXIT_CODE_NONE) return x;
            }
        }
        goto done;
    }
general:
    x = eval_primary(cursor, no_infix, literal_functions);
    if (x != EXIT_CODE_NONE) return x;
infix:
    if (!no_infix) {
        if (const Cell* op = infix_operator(cursor)) {
            x = eval_infix(cursor, start, op);
            if (x != EXIT_CODE_NONE) return x;
        }
    }
done:
    if (!push) {
        stack_set_last_reset(start);
        if (trace_state.tracing) trace_event(TRACE_EXPR, &cursor, nullptr, data_stack.args);
    }
    return EXIT_CODE_NONE;
}

// ---- blocks --------------------------------------------------------------------------------

// A block of one value that needs no evaluation (plain_value_of) gives that
// value without its frame and position entry: nothing runs while it is
// evaluated, so nothing can see that they are missing. The data stack ends as
// the frame's unwind leaves it. Taken only where marking the frame could not
// have overflowed either stack.
static inline bool eval_block_plain(const Cell* code, uint32_t start, bool last) {
    const Cell* value = plain_value_of(code + start);
    if (!value || call_stack.top >= call_stack.end || position_depth >= POSITION_DEPTH ||
        data_stack.top + 2 >= data_stack.end)
        return false;
    Cell* slot = data_stack.top;
    cell_copy(value, slot);
    data_stack.top = slot + 1;
    if (last) cell_copy(slot, data_stack.args);
    return true;
}

// return and a quiet value: in a function's body, the value the body gives,
// as the return's exit at the function's frame leaves it. The code after it
// is never reached.
// Whether the code value is a word holding the return native.
static inline bool return_word_q(const Cell* code) {
    if (cell_type(code) != T_WORD) return false;
    const Cell* value = word_value_or_null(code);
    return value && cell_type(value) == T_NATIVE &&
           native_role(function_index(value)) == NATIVE_ROLE_RETURN;
}

static inline bool quiet_return(const QuietCode& code, uint32_t at, Cell* out) {
    if (!return_word_q(code.cells + at)) return false;
    at++;
    if (quiet_chain(code, &at, out)) return true;
    quiet_undo();
    return false;
}

// ---- quiet calls of functions --------------------------------------------------------------
// A function of the simple shape whose body is quiet (see
// core/eval_values.hpp) is called within a quiet expression without its
// frame: its arguments are read quietly into cells above the data top, where
// the function's context finds them as it finds a running call's, and its
// body is evaluated quietly there. Nothing runs meanwhile that could see the
// frame missing, and the context's values field is put back before anything
// else reads it. The body sets words (see quiet_set_word_after) but no
// fields: the expression around the call may still stop being quiet after
// it, and the interpreter then evaluates the whole expression, the call
// included, again.

// Cells above the data top held by the quiet calls under way: their
// arguments and locals and the function value the interpreter's call would
// push. The cell at the top is left for the value being made. They take at
// most half of QUIET_CELLS, the other half staying for what the interpreter
// would push besides (the values of parens and operators).
static uint32_t quiet_call_cells = 0;
// Whether a cell belongs to the quiet calls under way (above the data top,
// in the cells they hold): it goes with them, so a write to it is not noted.
[[gnu::always_inline]] static inline bool quiet_call_cell_q(const Cell* cell) {
    return cell > data_stack.top && cell <= data_stack.top + quiet_call_cells;
}

bool quiet_cells_held_q() { return quiet_call_cells != 0; }

// The forms being followed, of every block: quiet_append and the quiet sets
// of a block's items wait for none (see FormPin).
static uint32_t forms_running = 0;

// A return a quiet evaluation met in a chosen block (see
// quiet_return_noted): the quiet evaluation it was met in, the quiet call
// cells held then, and the value. The failure it ends with goes up to the
// body of the quiet call holding those cells, which gives the value (see
// quiet_call_returned), or, met outside any quiet call, to the step that
// began the evaluation, which takes the return as the return native would.
// A call's arguments are read with its cells held, so a return among them
// is taken by neither: that call's body never ran, and an outer body holds
// fewer cells. Anything else finds another evaluation's number and leaves
// the code to the interpreter, which meets the return again.
static uint32_t quiet_return_cells = 0;
static Cell quiet_return_value;

bool quiet_return_noted(const QuietCode& code, uint32_t at, uint32_t nesting) {
    if (at >= code.end || !return_word_q(code.cells + at)) return false;
    at++;
    Cell out;
    if (!quiet_chain(code, &at, &out, nesting) || cell_type(&out) == T_UNSET) return false;
    quiet_return_value = out;
    quiet_return_session = quiet_session;
    code_unrest |= CODE_NOTED;
    quiet_return_cells = quiet_call_cells;
    return false;
}

// Whether the body of the quiet call holding the cells up to quiet_call_cells
// failed at a return noted in it.
[[gnu::always_inline]] static inline bool quiet_return_here_q() {
    return quiet_return_session == quiet_session && quiet_return_cells == quiet_call_cells;
}

// A quiet call's body that failed: when at a return of its own, the value
// it returned into out, and the call is quiet after all. Apart, so that the
// calls' steps stay as lean as they were.
[[gnu::noinline]] static bool quiet_call_returned(Cell* out) {
    if (!quiet_return_here_q()) return false;
    quiet_return_session = 0;
    *out = quiet_return_value;
    return true;
}

// Whether the quiet evaluation that just failed met a return to take (see
// quiet_return_noted), and a function's body takes it: the return native,
// run from here, would find the same body frame, the frames the quiet
// evaluation did without being neither bodies nor try/all's. The note is
// spent either way.
static inline bool quiet_return_met_q(const SeriesBuffer* code) {
    if (quiet_return_session != quiet_session || quiet_return_cells) return false;
    quiet_return_session = 0;
    bool library_code = code->flags & SERIES_LIBRARY;
    for (CallFrame* frame = call_stack.top; frame > call_stack.bottom;) {
        --frame;
        if (frame_kind(frame) == KIND_TRY_ALL) return false;
        if (frame_takes_return(frame, library_code)) return true;
    }
    return false;
}

// The return noted, taken as the return native takes it from its own frame:
// what the quiet evaluation wrote is kept, as everything up to the return
// ran.
[[gnu::noinline]] static ExitCode quiet_return_take(const SeriesBuffer* code) {
    bool library_code = code->flags & SERIES_LIBRARY;
    quiet_kept();
    Cell value = quiet_return_value;
    stack_mark_native_interp(nullptr);
    stack_push(&value);
    return stack_throw_return(true, library_code);
}

// The body (in buffer b) evaluated quietly into out; false where it is not
// quiet. A failure at its first expression is noted as the
// body's own quiet start notes it, unless it came at the nesting limits,
// which the caller that began the quiet evaluation notes (see
// quiet_passed_at).
static bool quiet_body(const Cell* body, SeriesBuffer* b, Cell* out, uint32_t nesting);
// One statement of a function's body evaluated quietly into out from *at,
// which advances past it. The value of a first word is read once: a return
// takes the value after it as the body's, anything else begins the
// expression; a set-path sets an object's field (see
// quiet_set_path_after). *ended: the body's quiet evaluation ends here
// whatever the answer (a return).
[[gnu::always_inline]] static inline bool quiet_body_statement(const QuietCode& code, uint32_t* at,
                                                               Cell* out, uint32_t nesting,
                                                               bool* ended) {
    const Cell* first = code.cells + *at;
    uint8_t t = cell_type(first);
    const Cell* value = nullptr;
    if (t == T_WORD) {
        value = word_value_or_null(first);
        if (value && cell_type(value) == T_NATIVE &&
            native_role(function_index(value)) == NATIVE_ROLE_RETURN) {
            *ended = true;
            ++*at;
            return quiet_chain(code, at, out, nesting);
        }
    } else if (t == T_SET_PATH) {
        uint32_t next = quiet_set_path_after(code, *at, out, nesting);
        if (!next) return false;
        *at = next;
        return true;
    }
    if (t != T_SET_WORD) return quiet_chain(code, at, out, nesting, value);
    uint32_t next = quiet_set_word_after(code, *at, out, nesting);
    if (!next) return false;
    *at = next;
    return true;
}

static bool quiet_body_steps(const Cell* body, SeriesBuffer* b, Cell* out, uint32_t nesting) {
    uint32_t end = cells_length(b), at = uint32_t(series_index(body));
    // An empty body gives unset, which the call makes.
    if (at >= end) return false;
    QuietCode code{eval_cells(b), end};
    for (;;) {
        uint32_t from = at;
        bool ended = false;
        bool quiet = quiet_body_statement(code, &at, out, nesting, &ended);
        if (ended) return quiet;
        if (!quiet) {
            if (from == 0 && !quiet_limit_met && !quiet_return_here_q())
                quiet_refused_at(b, series_node(body), 0);
            return false;
        }
        if (at >= end) return true;
    }
}

// What a quiet call of a function needs before it reads its arguments: the
// body and context, and room for its frame's cells (arguments, locals and,
// with tail, the refinements not named). A body whose own quiet start failed
// lately at its first expression (see quiet_worth_at_q), as the bodies of
// most functions that call others do, is not tried: the call is refused
// before its arguments are read, as one at the nesting limits when that is
// where the body failed.
struct QuietFrame {
    const Cell* body;
    SeriesBuffer* body_buffer;
    Node context;
    uint32_t count, locals, cells;
};

template <bool tail>
[[gnu::always_inline]] static inline bool quiet_frame_open(const Cell* function, uint32_t shape,
                                                           QuietFrame& q) {
    q.body = function_more_cell(function, MORE_BODY);
    q.context = function_context(function);
    if (cell_type(q.body) != T_BLOCK || !context_on_stack_q(context_cell(q.context))) return false;
    q.body_buffer = series_buffer_of(q.body);
    if (q.body_buffer->flags & SERIES_QUIET_SKIPS) {
        if (q.body_buffer->flags & SERIES_QUIET_DEEP) quiet_limit_met = true;
        return false;
    }
    q.count = shape & 0xFF;
    q.locals = (shape >> ARGS_LOCALS_SHIFT) & 0xFF;
    q.cells = q.count + q.locals + 1;
    if constexpr (tail) q.cells += refinement_tail_length(function, q.count);
    if (quiet_call_cells + q.cells > QUIET_CELLS / 2) {
        quiet_limit_met = true;
        return false;
    }
    return true;
}

// Whether the i-th argument read quietly is one the function takes.
[[gnu::always_inline]] static inline bool quiet_argument_fits(uint32_t shape, uint32_t i,
                                                              const Cell* typeset, const Cell* arg) {
    if (shape & ARGS_ANY) return cell_type(arg) != T_UNSET || (shape >> (ARGS_UNSET_SHIFT + i) & 1);
    return typeset_has(typeset, cell_type(arg));
}

bool quiet_arguments_admitted(const Cell* function, const Cell* args, uint32_t count) {
    uint32_t shape;
    if (!call_shape(function, &shape) || (shape & 0xFF) != count) return false;
    const Cell* typesets = block_cells(series_node(args_cache_cell(function)));
    for (uint32_t i = 0; i < count; i++)
        if (!quiet_argument_fits(shape, i, typesets + i, args + i)) return false;
    return true;
}

// The locals of a quiet frame, as push_unused_refinement pushes them: /local
// not given, then none.
[[gnu::always_inline]] static inline void quiet_locals_init(Cell* locals_at, uint32_t locals) {
    if (!locals) return;
    cell_init(locals_at, T_LOGIC);
    for (uint32_t i = 1; i < locals; i++) cell_init(locals_at + i, T_NONE);
}

// The refinements a path names after its function (see
// quiet_path_call_after), read into the quiet frame at args as
// path_refinements_fetch fetches them into a call's: each one's flag set,
// then its arguments read quietly from the code at *position. False where
// the path names anything but words, a refinement twice or one the function
// lacks, or an argument is not quiet or not one the function takes: the
// interpreter then raises what it raises.
[[gnu::noinline]] static bool quiet_refinements_read(const Cell* function, const Cell* path,
                                                     Cell* args, const QuietCode& code,
                                                     uint32_t* position, bool no_infix,
                                                     uint32_t nesting) {
    SeriesBuffer* pb = series_buffer_of(path);
    const Cell* elements = eval_cells(pb);
    Node cache = series_node(args_cache_cell(function));
    for (uint32_t k = uint32_t(series_index(path)) + 1, n = cells_length(pb); k < n; k++) {
        const Cell* e = elements + k;
        RefinementPlace place;
        if (cell_type(e) != T_WORD || !refinement_find(cache, word_symbol(e), &place)) return false;
        Cell* flag = args + place.slot;
        if (logic_get(flag)) return false;
        logic_make_at(flag, true);
        uint32_t length;
        const Cell* cells = cache_cells(cache, &length);
        Cell* arg = flag + 1;
        for (uint32_t j = place.cache_index + 1; j < length && cell_type(&cells[j]) == T_TYPESET;
             j++, arg++) {
            uint32_t mode = (cells[j].header >> FETCH_MODE_SHIFT) & 3;
            if (mode == FETCH_NEVER) break;
            if (mode != FETCH_EVAL ||
                !(no_infix ? quiet_operand(code, position, true, arg, nesting)
                           : quiet_chain(code, position, arg, nesting)) ||
                !typeset_has(&cells[j], cell_type(arg)))
                return false;
        }
    }
    return true;
}

// quiet_function once the function's shape is known to fit. With tail, the
// refinements not named are written after the arguments, before the locals,
// and those a path names (path) are then read; the common shape keeps its
// own copy of these steps, untouched by that.
template <bool tail>
[[gnu::always_inline]] static inline bool quiet_call(const Cell* function, uint32_t shape,
                                                     const QuietCode& code, uint32_t* at,
                                                     bool no_infix, Cell* out, uint32_t nesting,
                                                     const Cell* path = nullptr) {
    QuietFrame q;
    if (!quiet_frame_open<tail>(function, shape, q)) return false;
    const Cell* body = q.body;
    SeriesBuffer* body_buffer = q.body_buffer;
    Node context = q.context;
    uint32_t count = q.count, locals = q.locals, cells = q.cells;
    Cell* args = data_stack.top + 1 + quiet_call_cells;
    const Cell* typesets = block_cells(series_node(args_cache_cell(function)));
    // The cells are held while the arguments are read, as reading them may
    // make quiet calls of its own.
    quiet_call_cells += cells;
    uint32_t position = *at;
    bool quiet = true;
    for (uint32_t i = 0; quiet && i < count; i++) {
        Cell* arg = args + i;
        quiet = no_infix ? quiet_operand(code, &position, true, arg, nesting + 1)
                         : quiet_chain(code, &position, arg, nesting + 1);
        if (!quiet) break;
        quiet = quiet_argument_fits(shape, i, typesets + i, arg);
    }
    if (quiet) {
        if constexpr (tail) {
            refinement_tail_locals_init(function, count, locals, args + count);
            if (path)
                quiet = quiet_refinements_read(function, path, args, code, &position, no_infix,
                                               nesting + 1);
        } else {
            quiet_locals_init(args + count, locals);
        }
    }
    if (quiet) {
        Cell* c = context_cell(context);
        Node saved = context_values_of(c);
        context_values_set_at(c, stack_index(args) + 1);
        quiet = quiet_body(body, body_buffer, out, nesting + 1) || quiet_call_returned(out);
        context_values_set_at(context_cell(context), saved);
    }
    quiet_call_cells -= cells;
    if (!quiet) return false;
    *at = position;
    return true;
}

[[gnu::noinline]] static bool quiet_call_tail(const Cell* function, uint32_t shape,
                                              const QuietCode& code, uint32_t* at, bool no_infix,
                                              Cell* out, uint32_t nesting) {
    return function_untraced_q(function) &&
           quiet_call<true>(function, shape, code, at, no_infix, out, nesting);
}

uint32_t quiet_path_call_after(const Cell* function, const Cell* path, const QuietCode& code,
                               uint32_t at, bool no_infix, Cell* out, uint32_t nesting) {
    uint32_t shape;
    if (quiet_too_deep(nesting) || !call_shape(function, &shape) ||
        (shape & (ARGS_SPECIAL | ARGS_TAIL)) != ARGS_TAIL || !function_untraced_q(function))
        return 0;
    return quiet_call<true>(function, shape, code, &at, no_infix, out, nesting, path) ? at : 0;
}

// remove/key of a map! (remove/key cache oldest): the map and the key read
// as the path's call fetches them, the pair removed as quiet_map_remove
// removes it, the map given back as remove gives it. Inside a function's
// body read quietly it goes to the general steps, as remove of a block does.
[[gnu::noinline]] static uint32_t quiet_remove_key_after(const QuietCode& code, uint32_t at,
                                                         Cell* out, uint32_t nesting) {
    if (quiet_cells_held_q()) return 0;
    Cell key;
    if (!quiet_chain(code, &at, out, nesting) || cell_type(out) != T_MAP ||
        !quiet_chain(code, &at, &key, nesting) || !quiet_map_remove(out, &key))
        return 0;
    return at;
}

// quiet_path_call_other for round/to and copy/part (round/to amount $0.01,
// copy/part text 5), whose refinement is the action's first: the value and
// the refinement's argument read as the path's call fetches them, then
// rounded or copied where that is quiet (see quiet_round_to and
// quiet_copy_part); and for append/only (see quiet_append_only_after).
[[gnu::noinline]] static uint32_t quiet_action_path_after(const Cell* action, const Cell* path,
                                                         const QuietCode& code, uint32_t at,
                                                         Cell* out, uint32_t nesting) {
    uint32_t index = function_index(action);
    if ((index != A_ROUND && index != A_COPY && index != A_APPEND && index != A_REMOVE) ||
        quiet_too_deep(nesting))
        return 0;
    SeriesBuffer* pb = series_buffer_of(path);
    uint32_t head = uint32_t(series_index(path));
    const Cell* cache = args_cache_cell(action);
    const Cell* refinement = eval_cells(pb) + head + 1;
    RefinementPlace place;
    if (head + 2 != cells_length(pb) || cell_type(cache) != T_BLOCK ||
        cell_type(refinement) != T_WORD ||
        !refinement_find(series_node(cache), word_symbol(refinement), &place) ||
        place.number != (index == A_APPEND || index == A_REMOVE ? 2u : 1u))
        return 0;
    // only is append's second refinement, key remove's.
    if (index == A_APPEND) return quiet_append_only_after(code, at, out, nesting + 1);
    if (index == A_REMOVE) return quiet_remove_key_after(code, at, out, nesting + 1);
    Cell argument;
    if (!quiet_chain(code, &at, out, nesting + 1) ||
        !quiet_chain(code, &at, &argument, nesting + 1))
        return 0;
    bool quiet = index == A_ROUND ? quiet_round_to(out, &argument) : quiet_copy_part(out, &argument);
    return quiet ? at : 0;
}

// quiet_path_call_other for an object's method.
[[gnu::noinline]] static uint32_t quiet_method_path_after(const Cell* path, const QuietCode& code,
                                                         uint32_t at, Cell* out, uint32_t nesting) {
    const Cell* name;
    const Cell* method = path_method_of(path, &name);
    if (!method) return 0;
    Cell function = *method;
    return quiet_function(&function, code, &at, false, out, nesting) ? at : 0;
}

[[gnu::noinline]] uint32_t quiet_path_call_other(const Cell* value, const Cell* path,
                                                 const QuietCode& code, uint32_t at, Cell* out,
                                                 uint32_t nesting) {
    if (cell_type(value) == T_OBJECT) return quiet_method_path_after(path, code, at, out, nesting);
    if (cell_type(value) == T_ACTION) return quiet_action_path_after(value, path, code, at, out, nesting);
    return 0;
}

bool quiet_function(const Cell* function, const QuietCode& code, uint32_t* at, bool no_infix,
                    Cell* out, uint32_t nesting) {
    // A function with a tail of refinements leaves by the refusal's way, so
    // that the common shape's steps stay as lean as they were.
    uint32_t shape = 0;
    if (quiet_too_deep(nesting) || !call_shape(function, &shape) ||
        (shape & (ARGS_SPECIAL | ARGS_TAIL)) || !function_untraced_q(function))
        return (shape & (ARGS_SPECIAL | ARGS_TAIL)) == ARGS_TAIL &&
               quiet_call_tail(function, shape, code, at, no_infix, out, nesting);
    return quiet_call<false>(function, shape, code, at, no_infix, out, nesting);
}

// A cell the code can see noted in quiet_writes with its value, unless it is
// there already; false where they are full.
static bool quiet_slot_noted(Cell* slot) {
    // A floor left by an evaluation that was kept is spent (a floor past
    // the notes of this one only notes a slot twice, which is harmless).
    if (quiet_removal_floor > quiet_write_count) quiet_removal_floor = 0;
    for (uint32_t i = quiet_removal_floor; i < quiet_write_count; i++)
        if (quiet_writes[i].slot == slot) return true;
    if (quiet_write_count == QUIET_WRITES) {
        quiet_limit_met = true;
        return false;
    }
    quiet_writes[quiet_write_count++] = {slot, *slot, 0};
    return true;
}

// A write to a cell the code can see, noted in quiet_writes first; false
// where they are full.
[[gnu::noinline]] static bool quiet_write_noted(Cell* slot, const Cell* value) {
    if (!quiet_slot_noted(slot)) return false;
    quiet_write_counted(slot, value);
    *slot = *value;
    return true;
}

uint32_t quiet_set_word_after(const QuietCode& code, uint32_t at, Cell* out, uint32_t nesting) {
    // Its value nests as a paren does: sets of sets go no deeper than parens.
    uint32_t next = at + 1;
    if (quiet_too_deep(nesting) || next >= code.end ||
        !quiet_statement(code, &next, out, nesting + 1) || cell_type(out) == T_UNSET)
        return 0;
    // Found once the value is known, as the interpreter finds it.
    return quiet_word_set(code.cells + at, out) ? next : 0;
}

// The slot of a word of an object's context that its set writes without
// running anything: the object has no change handlers or owner to tell
// (its info), and the word is marked written already, so the set marks
// nothing (see context_set_value). Null otherwise, where the interpreter's
// set marks the word or tells the object.
[[gnu::noinline]] static Cell* object_word_set_slot(const Cell* word) {
    Node context = word_context(word);
    uint32_t index = word_index(word);
    if (!context || index == WORD_UNBOUND || context_kind(context) != CONTEXT_OBJECT) return nullptr;
    const Cell* c = context_cell(context);
    const Cell* owner = context_owner(context);
    if (context_values_of(c) == 0 || (c->header & CONTEXT_ON_STACK) ||
        (cell_type(owner) == T_OBJECT && object_info(owner)) || index >= context_word_count(context) ||
        !(context_word_at(context, index)->header & WORD_SLOT_WRITTEN))
        return nullptr;
    SeriesBuffer* values = series_buffer(context_values_of(c));
    return index < values->length() ? block_cells(values) + index : nullptr;
}

// The slot of the field an object/word path or self/word path sets, when
// the set writes it alone: the object has no change handlers or owner to
// tell, and the field's word is marked written already (the remembered
// slot's mark is of the current generation; see object_path_step). Null
// for any other set-path.
static Cell* object_path_set_slot(const Cell* path) {
    const Cell *head, *element;
    if (!path_one_step(path, &head, &element) || cell_type(element) != T_WORD) return nullptr;
    const Cell* object = word_value_or_null(head);
    if (!object) {
        uint32_t self = runtime_symbol(SYM_SELF);
        if (!self || word_symbol(head) != self || !word_context(head) || word_index(head) != WORD_UNBOUND)
            return nullptr;
        object = context_owner(word_context(head));
    }
    if (cell_type(object) != T_OBJECT || object_info(object)) return nullptr;
    const FieldSlotGuess* guess = field_slot_guess(object_context(object), word_symbol(element));
    if (!guess || guess->written != field_marks_generation) return nullptr;
    return remembered_slot(guess);
}

uint32_t quiet_set_path_after(const QuietCode& code, uint32_t at, Cell* out, uint32_t nesting) {
    uint32_t next = at + 1;
    if (quiet_too_deep(nesting) || next >= code.end ||
        !quiet_statement(code, &next, out, nesting + 1) || cell_type(out) == T_UNSET)
        return 0;
    const Cell* path = code.cells + at;
    if (Cell* slot = object_path_set_slot(path)) return quiet_write_noted(slot, out) ? next : 0;
    return quiet_set_item(path, out) ? next : 0;
}

bool quiet_word_set(const Cell* word, const Cell* value) {
    Cell* slot = word_set_slot(word);
    if (!slot) {
        slot = object_word_set_slot(word);
        return slot && quiet_write_noted(slot, value);
    }
    if (quiet_call_cell_q(slot)) *slot = *value;
    else if (!quiet_write_noted(slot, value)) return false;
    return true;
}

bool quiet_words_set(const Cell* words, uint32_t count, const Cell* values, uint32_t have) {
    // Room for a note of each word is made sure of at once. A slot this set
    // names twice is noted twice, which the undo, going backwards, puts
    // back right.
    if (count > QUIET_WRITES - quiet_write_count) {
        quiet_limit_met = true;
        return false;
    }
    const uint32_t noted = quiet_write_count;
    Cell none;
    cell_init(&none, T_NONE);
    // No context has the node number of all ones: the first word looks its
    // context up, and a run of words of one context shares it.
    Node context = ~Node(0);
    Cell* base = nullptr;
    uint32_t bound = 0;
    for (uint32_t i = 0; i < count; i++) {
        const Cell* word = words + i;
        const Cell* value = i < have ? values + i : &none;
        if (!any_word_q(cell_type(word)) || cell_type(value) == T_UNSET) return false;
        if (word_context(word) != context) [[unlikely]] {
            context = word_context(word);
            if (!(base = context_plain_slots(context, &bound))) return false;
        }
        if (word_index(word) >= bound) return false;
        // Written as quiet_word_set writes, the slot found once per context,
        // and looked for only among the notes made before this set.
        Cell* slot = base + word_index(word);
        if (!quiet_call_cell_q(slot)) {
            uint32_t k = 0;
            while (k < noted && quiet_writes[k].slot != slot) k++;
            if (k == noted) quiet_writes[quiet_write_count++] = {slot, *slot, 0};
            quiet_write_counted(slot, value);
        }
        *slot = *value;
    }
    return true;
}

Cell* quiet_word_slot(const Cell* word) {
    Cell* slot = word_set_slot(word);
    if (!slot || quiet_call_cell_q(slot)) return slot;
    return quiet_slot_noted(slot) ? slot : nullptr;
}

// reduce's values gather in cells held as a quiet call's are, one for each
// code value at most, and two more for what the interpreter's reduce pushes
// besides; the block is made at their exact count once all are known.
static bool quiet_reduce_formed(Cell* out, uint32_t nesting);
static bool quiet_reduce_steps(Cell* out, uint32_t nesting);

// The block of the count values gathered in held cells from values made
// into out, once they are all quiet.
static bool quiet_reduce_made(Cell* out, const Cell* values, uint32_t count, bool quiet,
                              uint32_t held) {
    Node node = quiet ? series_new_cells_quiet(count > 1 ? count : 1) : 0;
    quiet_call_cells -= held;
    if (!node) {
        // An allocation that would have collected: the interpreter, taking
        // the code again, collects, after which it is mostly quiet again.
        if (quiet) quiet_limit_met = true;
        return false;
    }
    SeriesBuffer* made = series_buffer(node);
    std::memcpy(made->head_ptr(), values, size_t(count) * sizeof(Cell));
    made->tail = made->head + count * uint32_t(sizeof(Cell));
    series_make_at(out, T_BLOCK, node, 0);
    return true;
}

bool quiet_reduce_block(Cell* out, uint32_t nesting) {
    if (quiet_too_deep(nesting)) return false;
    return quiet_reduce_steps(out, nesting);
}

// The values of the block's code reduced quietly, gathered in held cells
// (see above) from values: their count, and whether every one was quiet.
// False, holding nothing, where the cells would pass the quiet limit.
struct ReduceGathered {
    Cell* values;
    uint32_t count;
    uint32_t held;
    bool quiet;
};
[[gnu::always_inline]] static inline bool quiet_reduce_gather(const Cell* block,
                                                              uint32_t nesting,
                                                              ReduceGathered& g) {
    SeriesBuffer* b = series_buffer_of(block);
    QuietCode code{eval_cells(b), cells_length(b)};
    uint32_t at = uint32_t(series_index(block));
    g.held = (at < code.end ? code.end - at : 0) + 2;
    if (quiet_call_cells + g.held > QUIET_CELLS / 2) {
        quiet_limit_met = true;
        return false;
    }
    g.values = data_stack.top + 1 + quiet_call_cells;
    quiet_call_cells += g.held;
    g.count = 0;
    g.quiet = true;
    while (at < code.end) {
        if (!quiet_statement(code, &at, g.values + g.count, nesting + 1)) {
            g.quiet = false;
            break;
        }
        cell_clear_newline(g.values + g.count);
        g.count++;
    }
    return true;
}

static bool quiet_reduce_steps(Cell* out, uint32_t nesting) {
    ReduceGathered g;
    return quiet_reduce_gather(out, nesting, g) &&
           quiet_reduce_made(out, g.values, g.count, g.quiet, g.held);
}

bool quiet_reduce_into_step(const Cell* block, RoutineSpanStep span, Cell* out,
                            uint32_t nesting) {
    ReduceGathered g;
    if (quiet_too_deep(nesting) || !quiet_reduce_gather(block, nesting, g)) return false;
    RoutineStepDone done = g.quiet ? span(g.values, g.count, out) : RoutineStepDone::declined;
    quiet_call_cells -= g.held;
    if (done == RoutineStepDone::no_room) quiet_limit_met = true;
    return done == RoutineStepDone::made;
}

// The operator's right operand at at, an object/method path, when it is a
// quiet call of the method (see quiet_function), into out: the position
// past it, or 0. The arguments take the operators after them, as the path
// evaluation's call fetches them, unlike those of a call named by a word,
// which the operator's no-infix reaches. (number_operator leaves a call
// named by a word there to the interpreter: functions met there mostly have
// bodies that are not quiet, and telling costs more than the calls that are
// quiet win. Within a quiet expression, quiet_operand takes such calls
// itself.)
static uint32_t quiet_method_after(const QuietCode& code, uint32_t at, Cell* out) {
    const Cell* name;
    const Cell* function = path_method_of(code.cells + at, &name);
    uint32_t after = at + 1;
    return function && quiet_function(function, code, &after, false, out, 0) ? after : 0;
}

// ---- block forms -----------------------------------------------------------------------------
// A block evaluated quietly keeps a form: what quiet evaluation finds at each
// of its expressions (a literal, a word's value, a call of a function with
// its argument count and types, an operator chain, a set-word, if, unless
// or either with their blocks), read once from its cells and the values its
// words held then, so that later evaluations follow the form instead of
// telling the code's values apart again.
// - A form holds a copy of the block's cells and is followed only while the
//   block's cells are the same bits: any change to the block, or a word in it
//   rebound, makes it again. It is checked once per count of quiet_session,
//   as nothing changes code between two counts (see core/code_calm.hpp).
// - Its parens and paths, the blocks of its branches and the blocks it
//   reduces may be taken in (see FormMaker::take): their cells are copied
//   with the block's, compared with them, and their steps are the form's own.
// - It is dropped at each collection (collector_epoch), which may free and
//   renumber the nodes it names.
// - Each word the form calls through, applies as an operator or expects to
//   hold no operator must hold the very value it held when the form was made:
//   a word of a function's or an object's context at each use (quiet
//   evaluation writes fields without counting), any other word once per
//   quiet evaluation and again after each write that may change it (see
//   quiet_word_writes). A word read as a value must hold no function at
//   each use. Where a check fails (a word set, unset or redefined, a context
//   grown, a function replaced), the quiet evaluation fails there, the
//   interpreter takes the code from the same place (see core/eval_values.hpp),
//   and the form is made again from the values the words hold then.
// - What quiet evaluation takes that the form has no step of its own for is
//   left to quiet evaluation's own steps, the form checking that they end
//   where it expects.
// - A block whose form would hold no call, branch or paren is flagged
//   SERIES_FORMLESS and left to quiet evaluation's own steps, which take
//   operands and operators as cheaply as a form's checks would.

// Blocks of at most FORM_CELLS cells have forms, kept in a table of pairs of
// slots, a block's node choosing a pair, of which a new form takes the one
// used less lately: two blocks that meet in a pair do not remake each
// other's forms at every use, as they would with one slot to a block. The
// table starts with FORM_SLOTS slots and doubles, up to FORM_SLOTS_MOST,
// when new forms push out ready ones more often than it has slots: a
// program whose hot bodies outnumber the slots (the methods of a thousand
// objects, each object's own) would otherwise remake a form at every call.
constexpr uint32_t FORM_CELLS = 64;
constexpr uint32_t FORM_OPS = 192;
constexpr uint32_t FORM_GUARDS = 48;
constexpr uint32_t FORM_CHECKS = 32;
constexpr uint32_t FORM_SLOTS = 256;
constexpr uint32_t FORM_SLOTS_MOST = 4096;
// The cells of parens and paths a form takes in as its own steps (see
// FormMaker::take), and how many of them it takes.
constexpr uint32_t FORM_TAKEN_CELLS = 40;
constexpr uint32_t FORM_TAKEN = 8;
// A form whose checks failed this many times since the last collection is
// not made again until the next.
constexpr uint32_t FORM_FAILS = 3;

// The steps of a form. An operand is one of LIT (the code value itself),
// WORD (a word's plain value), PATH (a one-step path's value), PAREN, CALL
// (a function! called quietly; its arguments follow as operands or chains),
// BRANCH (if, unless or either; its condition follows, then a BLOCKS step),
// QUIET (quiet evaluation's own steps from pos, ending at a), TEST (a
// routine testing its argument for one type, the type in its guard's shape;
// the argument follows), REDUCE (reduce; its argument follows), ANY_ALL
// (any, or all, its guard's shape 0; its argument follows), INLINE (a
// paren whose chain follows, its cells copied past the block's), PICK (a
// path of a word and an element, its cells copied so, from a), LOOP (loop,
// or repeat with its word at pos + 1; the count follows, then a BODY step:
// the body block at pos). BLOCKS is
// followed by CHOSEN: where the chain of each block taken in begins (pos, a;
// 0 for a block not taken in) and the step after them (b); such a block's
// steps are its chain's, or a STATEMENTS step (pos: how many) and its
// statements'. A REDUCE of a
// block written in the code may be followed by REDUCED: the block taken in,
// its pos chains after the step, a cells long, the step after them b. A
// chain is an
// operand, then OP steps each followed by its right operand, and a NOT_OP
// step where a word after the chain must hold no operator. A statement is a
// chain, SET (a set-word, then the statement that gives its value) or RETURN
// (return, then a chain).
enum FormKind : uint8_t {
    FORM_LIT, FORM_WORD, FORM_PATH, FORM_PAREN, FORM_CALL, FORM_BRANCH, FORM_QUIET,
    FORM_OP, FORM_NOT_OP, FORM_BLOCKS, FORM_SET, FORM_RETURN, FORM_TEST, FORM_REDUCE,
    FORM_INLINE, FORM_PICK, FORM_CHOSEN, FORM_REDUCED, FORM_STATEMENTS, FORM_ANY_ALL,
    FORM_LOOP, FORM_BODY, FORM_LIT_WORD
};
// Flags of a step's b.
constexpr uint8_t FORM_NO_INFIX = 1;  // CALL, BRANCH, QUIET: arguments take no operators
constexpr uint8_t FORM_STACK = 2;     // the word is checked at each use (see checked_each_use_q)
constexpr uint8_t FORM_CHECK = 4;     // BLOCKS: a word after the blocks holds no operator
constexpr uint8_t FORM_FITS = 8;      // CALL: every argument is one the function takes
// An operand of a chain followed by an OP step, or by its NOT_OP step.
constexpr uint8_t FORM_THEN_OP = 16;
constexpr uint8_t FORM_THEN_NOT = 32;
constexpr uint8_t FORM_REPEAT = 64;    // LOOP: repeat, which sets its word at each round

// pos: the code position; a: the guard (CALL, BRANCH, OP, RETURN), the
// expected end (QUIET), the block count (BLOCKS).
struct FormOp {
    uint8_t kind, pos, a, b;
};

enum class FormState : uint8_t { empty, ready, refused, stale };

// A check made once per count of quiet_session: the word at pos holds guard g, or
// no operator when g is FORM_NO_GUARD.
struct FormCheck {
    uint8_t pos, guard;
};
constexpr uint8_t FORM_NO_GUARD = 0xFF;

// A paren or path taken into a form: its node, and where its cells were copied.
struct FormTaken {
    Node node;
    uint8_t at, length;
};

struct BlockForm {
    Node node;
    uint32_t epoch;
    uint32_t length;
    FormState state;
    uint8_t fails;
    bool single;             // one chain, the whole block
    uint16_t pins;           // evaluations under way that follow it
    uint64_t checked;        // the quiet evaluation that last found the cells unchanged
    uint64_t guarded;        // the quiet evaluation that last made the checks
    uint64_t guarded_writes; // quiet_word_writes then
    uint16_t op_count;
    uint8_t guard_count;
    uint8_t check_count;
    uint8_t taken_count;
    uint8_t cells_used;      // the block's cells and those taken in after them
    // A form is made in FormStore's arrays and kept in a store of its slot's
    // own, as large as what it holds: a slot's pages are as many as its forms
    // need, not what the largest form would.
    // stmt_op[pos]: 1 + the step index of the statement at pos, 0 where none
    // is made; stmt_end[pos]: where it ends.
    uint8_t* stmt_op;
    uint8_t* stmt_end;
    FormCheck* checks;
    uint32_t* shapes;        // the call shape of a CALL's or BRANCH's guard
    Cell* cells;
    Cell* guards;            // function values, and typesets after a CALL's
    FormOp* ops;
    FormTaken* taken;
    uint8_t* store;          // a kept form's arrays, and the store's size
    uint32_t store_size;
};

// The arrays a form is made in, at their largest.
struct FormStore {
    Cell cells[FORM_CELLS + FORM_TAKEN_CELLS];
    Cell guards[FORM_GUARDS];
    uint32_t shapes[FORM_GUARDS];
    FormTaken taken[FORM_TAKEN];
    FormOp ops[FORM_OPS];
    FormCheck checks[FORM_CHECKS];
    uint8_t stmt_op[FORM_CELLS];
    uint8_t stmt_end[FORM_CELLS];
};

static BlockForm first_forms[FORM_SLOTS];
static_assert(FORM_SLOTS == 2 << 7, "the first table has 128 pairs");
// The table, and the shift that takes a node's hash to its pair.
static BlockForm* forms = first_forms;
static uint32_t form_slots = FORM_SLOTS;
static uint32_t form_pair_shift = 25;
// Ready forms pushed out by new ones since the table last grew.
static uint32_t forms_pushed_out = 0;
// Tables given up for a larger one. A form an evaluation under way follows
// stays where it is until that evaluation ends, so they are not freed; each
// is at most half the next, and there are at most four.
static BlockForm* retired_forms[4];
static uint32_t retired_count = 0;

// Doubles the table. The forms are not moved: blocks make them again in
// the new table. The stores of the forms no evaluation follows are freed.
[[gnu::noinline]] static void forms_grow() {
    uint32_t slots = form_slots * 2;
    auto* table = static_cast<BlockForm*>(std::calloc(slots, sizeof(BlockForm)));
    if (!table) return;  // the table keeps its size: forms are remade more often
    for (uint32_t i = 0; i < form_slots; i++) {
        BlockForm& f = forms[i];
        if (f.pins) continue;
        std::free(f.store);
        f = BlockForm{};
    }
    if (forms != first_forms) retired_forms[retired_count++] = forms;
    forms = table;
    form_slots = slots;
    form_pair_shift--;
    forms_pushed_out = 0;
}

[[gnu::always_inline]] static inline bool cell_same(const Cell* a, const Cell* b) {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&a1, reinterpret_cast<const uint8_t*>(a) + 8, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&b1, reinterpret_cast<const uint8_t*>(b) + 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// ---- making a form ----

// Whether a form checks the word at each use: a word of a function's
// context, whose values change with each call, or of an object's, whose
// fields quiet evaluation writes without counting (see quiet_word_writes).
static inline bool checked_each_use_q(const Cell* word) {
    if (!word_context(word)) return false;
    const Cell* c = context_cell(word_context(word));
    return context_on_stack_q(c) ||
           (c->header & CONTEXT_KIND_MASK) == CONTEXT_OBJECT << CONTEXT_KIND_SHIFT;
}

// What a form holds so far, to go back to where a step is not made.
struct FormMark {
    uint16_t ops;
    uint8_t guards, checks, taken, cells;
};

struct FormMaker {
    BlockForm& f;
    uint32_t end;
    // Whether loop and repeat get steps: in the body of a loop, evaluated
    // many times in one quiet evaluation. A function's body, mostly evaluated
    // once in one, pays more for the form's checks than its steps save.
    bool loops;
    bool full = false;

    FormMark mark() const {
        return {f.op_count, f.guard_count, f.check_count, f.taken_count, f.cells_used};
    }
    void undo(const FormMark& m) {
        f.op_count = m.ops;
        f.guard_count = m.guards;
        f.check_count = m.checks;
        f.taken_count = m.taken;
        f.cells_used = m.cells;
    }

    uint32_t op(uint8_t kind, uint32_t pos, uint32_t a = 0, uint32_t b = 0) {
        if (f.op_count >= FORM_OPS) {
            full = true;
            return 0;
        }
        f.ops[f.op_count] = {kind, uint8_t(pos), uint8_t(a), uint8_t(b)};
        return f.op_count++;
    }
    uint32_t guard(const Cell* value, uint32_t shape = 0) {
        if (f.guard_count >= FORM_GUARDS) {
            full = true;
            return 0;
        }
        f.guards[f.guard_count] = *value;
        f.shapes[f.guard_count] = shape;
        return f.guard_count++;
    }
    // The check of the word at pos: FORM_STACK when made at each use, else
    // noted among the checks made once per count of quiet_session.
    uint8_t check(uint32_t pos, uint32_t g) {
        if (checked_each_use_q(&f.cells[pos])) return FORM_STACK;
        if (f.check_count >= FORM_CHECKS) {
            full = true;
            return 0;
        }
        f.checks[f.check_count++] = {uint8_t(pos), uint8_t(g)};
        return 0;
    }
    // A word after a chain at at holds no operator.
    bool chain_end(uint32_t at) {
        if (at >= end || cell_type(&f.cells[at]) != T_WORD) return false;
        op(FORM_NOT_OP, at, 0, check(at, FORM_NO_GUARD));
        return true;
    }
    // What follows the operand whose first step is i.
    void then(uint32_t i, uint8_t flag) {
        if (i < f.op_count) f.ops[i].b |= flag;
    }
    uint32_t operand(uint32_t at, bool no_infix);
    uint32_t take(const Cell* c);
    bool statements(uint32_t at, bool sets, uint32_t* count);
    bool chain_taken(uint32_t at);
    bool statements_taken(uint32_t at);
    void reduced(uint32_t at);
    uint32_t paren(uint32_t at);
    uint32_t loop(uint32_t at, const Cell* native, bool repeat);
    uint32_t chain(uint32_t at) {
        uint32_t last = f.op_count;
        uint32_t position = operand(at, false);
        if (!position) return 0;
        while (position < end) {
            const Cell* opv = operator_of(&f.cells[position]);
            if (!opv) break;
            then(last, FORM_THEN_OP);
            uint32_t g = guard(opv);
            op(FORM_OP, position, g, check(position, g));
            last = f.op_count;
            position = operand(position + 1, true);
            if (!position) return 0;
        }
        if (chain_end(position)) then(last, FORM_THEN_NOT);
        return position;
    }
    // An argument as a quiet call reads it.
    uint32_t argument(uint32_t at, bool no_infix) {
        return no_infix ? operand(at, true) : chain(at);
    }
    uint32_t statement(uint32_t at) {
        if (at >= end) return 0;
        if (cell_type(&f.cells[at]) == T_SET_WORD) {
            op(FORM_SET, at);
            return statement(at + 1);
        }
        return chain(at);
    }
};

uint32_t FormMaker::operand(uint32_t at, bool no_infix) {
    if (at >= end || full) return 0;
    const Cell* c = &f.cells[at];
    switch (cell_type(c)) {
    case T_WORD: {
        const Cell* value = word_value_or_null(c);
        if (!value) return 0;
        if (plain_word_value_q(value)) {
            op(FORM_WORD, at);
            return at + 1;
        }
        uint8_t t = cell_type(value);
        if (t == T_NATIVE && !no_infix && loops) {
            NativeRole role = native_role(function_index(value));
            if (role == NATIVE_ROLE_LOOP || role == NATIVE_ROLE_REPEAT)
                return loop(at, value, role == NATIVE_ROLE_REPEAT);
        }
        uint32_t shape;
        if (!callable_type_q(t) || !call_shape(value, &shape) || (shape & ARGS_TAIL)) return 0;
        uint32_t count = shape & 0xFF;
        uint8_t infix = no_infix ? FORM_NO_INFIX : 0;
        if (t == T_FUNCTION && !(shape & ARGS_SPECIAL)) {
            uint32_t g = guard(value, shape);
            if (!(shape & ARGS_ANY)) {
                const Cell* typesets = block_cells(series_node(args_cache_cell(value)));
                for (uint32_t i = 0; i < count; i++) guard(typesets + i);
            }
            uint32_t call = op(FORM_CALL, at, g, infix | check(at, g));
            // A function taking any value but unset takes an argument that
            // begins with a literal or a word holding a plain value: that
            // value, or an operator's, is never unset.
            bool fits = shape & ARGS_ANY;
            uint32_t position = at + 1;
            for (uint32_t i = 0; i < count && position; i++) {
                uint32_t first = f.op_count;
                position = argument(position, no_infix);
                fits = fits && first < f.op_count &&
                       (f.ops[first].kind == FORM_LIT || f.ops[first].kind == FORM_WORD ||
                        f.ops[first].kind == FORM_LIT_WORD);
            }
            if (fits && !full) f.ops[call].b |= FORM_FITS;
            return position;
        }
        if (t == T_NATIVE && (shape & ARGS_BRANCH_MASK)) {
            uint32_t kind = shape >> ARGS_BRANCH_SHIFT & 3;
            uint32_t blocks = kind == BRANCH_EITHER ? 2 : 1;
            uint32_t g = guard(value, shape);
            op(FORM_BRANCH, at, g, infix | check(at, g));
            uint32_t position = argument(at + 1, no_infix);
            if (!position || position + blocks > end) return 0;
            const Cell* first = &f.cells[position];
            if (cell_type(first) != T_BLOCK || (blocks == 2 && cell_type(first + 1) != T_BLOCK))
                return 0;
            uint32_t after = position + blocks;
            uint8_t flags = 0;
            if (after < end && cell_type(&f.cells[after]) == T_WORD) {
                if (operator_of(&f.cells[after])) return 0;
                flags = FORM_CHECK | check(after, FORM_NO_GUARD);
            }
            op(FORM_BLOCKS, position, blocks, flags);
            uint32_t taken = op(FORM_CHOSEN, 0);
            if (full) return 0;
            for (uint32_t j = 0; j < blocks; j++) {
                uint32_t start = f.op_count;
                if (!chain_taken(position + j) && !statements_taken(position + j)) continue;
                if (j) f.ops[taken].a = uint8_t(start);
                else f.ops[taken].pos = uint8_t(start);
            }
            f.ops[taken].b = uint8_t(f.op_count);
            return after;
        }
        // A one-type test and reduce: their argument read by the form, the
        // test's type or reduce's block taken in the step.
        uint8_t tested = t == T_ROUTINE && (shape & ARGS_QUIET) && count == 1
                             ? routine_type_tested(value)
                             : 0;
        bool reduce = t == T_NATIVE && (shape & ARGS_QUIET) && count == 1 &&
                      native_role(function_index(value)) == NATIVE_ROLE_REDUCE;
        if (tested || reduce) {
            uint32_t g = guard(value, tested);
            op(tested ? FORM_TEST : FORM_REDUCE, at, g, infix | check(at, g));
            uint32_t position = argument(at + 1, no_infix);
            if (reduce && position == at + 2 && cell_type(&f.cells[at + 1]) == T_BLOCK)
                reduced(at + 1);
            return position;
        }
        NativeRole role = t == T_NATIVE && (shape & ARGS_QUIET) && count == 1
                              ? native_role(function_index(value))
                              : NATIVE_ROLE_NONE;
        if (role == NATIVE_ROLE_ANY || role == NATIVE_ROLE_ALL) {
            uint32_t g = guard(value, role == NATIVE_ROLE_ALL);
            op(FORM_ANY_ALL, at, g, infix | check(at, g));
            return argument(at + 1, no_infix);
        }
        // Another function quiet evaluation may take: its steps, from
        // here to the end its arguments reach now.
        if (!(shape & ARGS_QUIET)) return 0;
        FormMark before = mark();
        uint32_t position = at + 1;
        for (uint32_t i = 0; i < count && position; i++) position = argument(position, no_infix);
        undo(before);
        if (!position) return 0;
        op(FORM_QUIET, at, position, infix);
        return position;
    }
    case T_PATH: {
        // A word and an element but a paren: read without finding the
        // path's cells (see form_pick).
        const Cell* path = &f.cells[at];
        SeriesBuffer* b = series_buffer_of(path);
        // An object's method is a call whose arguments take the operators
        // after them: quiet evaluation's steps, from here to the end its
        // arguments reach now.
        const Cell* name;
        if (const Cell* method = path_method_of(path, &name)) {
            uint32_t shape;
            if (!call_shape(method, &shape) || (shape & (ARGS_SPECIAL | ARGS_TAIL))) return 0;
            FormMark before = mark();
            uint32_t position = at + 1;
            for (uint32_t i = 0; i < (shape & 0xFF) && position; i++) position = argument(position, false);
            undo(before);
            if (!position) return 0;
            op(FORM_QUIET, at, position, no_infix ? FORM_NO_INFIX : 0);
            return position;
        }
        // A path whose head word holds a function (keep/only) is a call
        // that takes the values after it: quiet evaluation's own steps
        // read it. A head that comes to hold one later fails the read.
        if (cells_length(b) > 0 && cell_type(eval_cells(b)) == T_WORD) {
            const Cell* head = word_value_or_null(eval_cells(b));
            if (head && !plain_word_value_q(head)) return 0;
        }
        uint32_t from;
        if (series_index(path) == 0 && cells_length(b) == 2 &&
            cell_type(eval_cells(b)) == T_WORD && cell_type(eval_cells(b) + 1) != T_PAREN &&
            (from = take(path)))
            op(FORM_PICK, at, from);
        else
            op(FORM_PATH, at);
        return at + 1;
    }
    case T_PAREN:
        if (paren(at)) return at + 1;
        op(FORM_PAREN, at);
        return at + 1;
    case T_LIT_WORD:
        op(FORM_LIT_WORD, at);
        return at + 1;
    default:
        if (!self_evaluating_type_q(cell_type(c))) return 0;
        op(FORM_LIT, at);
        return at + 1;
    }
}

// The cells of the series at its head c copied past those the form has,
// checked with the block's (see form_taken_same): where they begin, 0 when
// the form has no room for them.
uint32_t FormMaker::take(const Cell* c) {
    if (series_index(c) != 0 || f.taken_count >= FORM_TAKEN) return 0;
    SeriesBuffer* b = series_buffer_of(c);
    uint32_t length = cells_length(b);
    uint32_t from = f.cells_used;
    if (length == 0 || from + length > FORM_CELLS + FORM_TAKEN_CELLS) return 0;
    std::memcpy(&f.cells[from], eval_cells(b), size_t(length) * sizeof(Cell));
    formed_mark(b);
    f.cells_used = uint8_t(from + length);
    f.taken[f.taken_count++] = {series_node(c), uint8_t(from), uint8_t(length)};
    return from;
}

// The statements of the paren or block at at taken into the form, each a
// chain (with sets, a set-word may come before it) whose steps the form has
// (quiet evaluation's own steps read the block's cells, not the copy): its
// cells copied (see take), then the statements' steps, their number in
// *count. False where one is not made or the form has no room; the caller
// puts the form back as it was.
bool FormMaker::statements(uint32_t at, bool sets, uint32_t* count) {
    const Cell* c = &f.cells[at];
    uint32_t from = full ? 0 : take(c);
    if (!from) return false;
    uint32_t length = cells_length(series_buffer_of(c));
    uint32_t first = f.op_count, outer = end, position = from;
    *count = 0;
    end = from + length;
    while (position && position < end && (sets || cell_type(&f.cells[position]) != T_SET_WORD)) {
        position = statement(position);
        ++*count;
    }
    end = outer;
    bool made = position == from + length && !full;
    for (uint32_t i = first; made && i < f.op_count; i++) made = f.ops[i].kind != FORM_QUIET;
    return made;
}

// The paren or block at at taken in when it is one chain: the chain's steps.
bool FormMaker::chain_taken(uint32_t at) {
    if (full) return false;
    FormMark before = mark();
    uint32_t count;
    if (statements(at, false, &count) && count == 1) return true;
    undo(before);
    full = false;
    return false;
}

// A branch's block of statements (set-words and chains) taken in: a
// STATEMENTS step, then the statements'.
bool FormMaker::statements_taken(uint32_t at) {
    if (full) return false;
    FormMark before = mark();
    uint32_t step = op(FORM_STATEMENTS, 0);
    uint32_t count;
    if (statements(at, true, &count)) {
        f.ops[step].pos = uint8_t(count);
        return true;
    }
    undo(before);
    full = false;
    return false;
}

// The block at at, reduce's argument, taken in when each of its statements
// is a chain: a REDUCED step, then the chains'.
void FormMaker::reduced(uint32_t at) {
    if (full) return;
    FormMark before = mark();
    uint32_t step = op(FORM_REDUCED, 0);
    uint32_t count;
    if (statements(at, false, &count)) {
        f.ops[step].pos = uint8_t(count);
        f.ops[step].a = uint8_t(cells_length(series_buffer_of(&f.cells[at])));
        f.ops[step].b = uint8_t(f.op_count);
        return;
    }
    undo(before);
    full = false;
}

// A paren of one chain taken in: an INLINE step, then the chain's.
uint32_t FormMaker::paren(uint32_t at) {
    FormMark before = mark();
    op(FORM_INLINE, at);
    if (chain_taken(at)) return at + 1;
    undo(before);
    full = false;
    return 0;
}

// loop or repeat at at, as quiet evaluation takes them (see quiet_loop): the
// word repeat sets, the count's steps, then the body, which must stand in
// the code as a block setting no path, with no operator after it. A body
// changed later to set a path fails quietly at that set, as the loop would.
uint32_t FormMaker::loop(uint32_t at, const Cell* native, bool repeat) {
    uint32_t g = guard(native);
    op(FORM_LOOP, at, g, check(at, g) | (repeat ? FORM_REPEAT : 0));
    uint32_t position = at + 1;
    if (repeat) {
        if (position >= end || cell_type(&f.cells[position]) != T_WORD) return 0;
        position++;
    }
    position = chain(position);
    if (!position || position >= end || cell_type(&f.cells[position]) != T_BLOCK ||
        block_sets_path_q(&f.cells[position]))
        return 0;
    uint32_t after = position + 1;
    uint8_t flags = 0;
    if (after < end && cell_type(&f.cells[after]) == T_WORD) {
        if (operator_of(&f.cells[after])) return 0;
        flags = FORM_CHECK | check(after, FORM_NO_GUARD);
    }
    op(FORM_BODY, position, 0, flags);
    return after;
}

// Makes the form of the block's cells (length of them) in f.
static void form_make(BlockForm& f, Node node, const Cell* cells, uint32_t length, bool loops) {
    formed_mark(series_buffer(node));
    f.node = node;
    f.epoch = collector_epoch;
    f.length = length;
    f.checked = quiet_session;
    f.guarded = quiet_session;
    f.guarded_writes = quiet_word_writes;
    f.op_count = 0;
    f.guard_count = 0;
    f.check_count = 0;
    f.taken_count = 0;
    f.cells_used = uint8_t(length);
    std::memcpy(f.cells, cells, size_t(length) * sizeof(Cell));
    std::memset(f.stmt_op, 0, FORM_CELLS);
    FormMaker maker{f, length, loops};
    uint32_t at = 0;
    bool any = false;
    while (at < length) {
        FormMark before = maker.mark();
        uint32_t next;
        const Cell* c = &f.cells[at];
        const Cell* value = cell_type(c) == T_WORD ? word_value_or_null(c) : nullptr;
        if (value && cell_type(value) == T_NATIVE &&
            native_role(function_index(value)) == NATIVE_ROLE_RETURN) {
            uint32_t g = maker.guard(value);
            maker.op(FORM_RETURN, at, g, maker.check(at, g));
            next = maker.chain(at + 1);
        } else {
            next = maker.statement(at);
        }
        if (!next || maker.full) {
            // Not made: quiet evaluation's own steps take it and what follows.
            maker.undo(before);
            break;
        }
        f.stmt_op[at] = uint8_t(before.ops + 1);
        f.stmt_end[at] = uint8_t(next);
        any = true;
        at = next;
    }
    // A form of operands, operators and parens it leaves to quiet
    // evaluation's steps saves those steps too little to pay for its checks:
    // a method body of (absolute x) + absolute y took 3% longer by its form.
    bool calls = false;
    for (uint32_t i = 0; i < f.op_count && !calls; i++)
        calls = f.ops[i].kind == FORM_CALL || f.ops[i].kind == FORM_BRANCH ||
                f.ops[i].kind == FORM_REDUCE ||
                f.ops[i].kind == FORM_INLINE || f.ops[i].kind == FORM_LOOP;
    f.state = any && calls ? FormState::ready : FormState::refused;
    f.single = any && f.stmt_end[0] == length && f.ops[0].kind != FORM_SET &&
               f.ops[0].kind != FORM_RETURN;
}

// The checks made once per count of quiet_session; false when one fails.
[[gnu::noinline]] static bool form_guards_hold(BlockForm& f) {
    for (uint32_t i = 0; i < f.check_count; i++) {
        const FormCheck& k = f.checks[i];
        const Cell* value = word_value_or_null(&f.cells[k.pos]);
        if (k.guard == FORM_NO_GUARD) {
            if (value && cell_type(value) == T_OP) return false;
        } else if (!value || !cell_same(value, &f.guards[k.guard])) {
            return false;
        }
    }
    f.guarded = quiet_session;
    f.guarded_writes = quiet_word_writes;
    return true;
}

// Whether the parens and paths the form took in hold the cells it copied.
static bool form_taken_same(const BlockForm& f) {
    for (uint32_t i = 0; i < f.taken_count; i++) {
        const FormTaken& p = f.taken[i];
        SeriesBuffer* b = series_buffer(p.node);
        if (cells_length(b) != p.length ||
            std::memcmp(&f.cells[p.at], eval_cells(b), size_t(p.length) * sizeof(Cell)) != 0)
            return false;
    }
    return true;
}

// A check of the form failed: it is made again at its next use.
[[gnu::noinline]] static bool form_stale(BlockForm& f) {
    f.state = FormState::stale;
    if (f.fails < 255) f.fails++;
    return false;
}

// Copies a form made in FormStore's arrays into the slot, its arrays into
// the slot's store, grown when too small.
static void form_keep(BlockForm& f, const BlockForm& made) {
    size_t at = 0;
    auto place = [&](size_t bytes) {
        size_t here = at;
        at += (bytes + 15) & ~size_t(15);
        return here;
    };
    size_t cells = place(size_t(made.cells_used) * sizeof(Cell));
    size_t guards = place(size_t(made.guard_count) * sizeof(Cell));
    size_t shapes = place(size_t(made.guard_count) * sizeof(uint32_t));
    size_t taken = place(size_t(made.taken_count) * sizeof(FormTaken));
    size_t ops = place(size_t(made.op_count) * sizeof(FormOp));
    size_t checks = place(size_t(made.check_count) * sizeof(FormCheck));
    size_t stmt_op = place(made.length);
    size_t stmt_end = place(made.length);
    uint8_t* store = f.store;
    uint32_t store_size = f.store_size;
    if (at > store_size) {
        std::free(store);
        store_size = uint32_t((at + 255) & ~size_t(255));
        store = static_cast<uint8_t*>(std::malloc(store_size));
        if (!store) throw std::bad_alloc();
    }
    uint8_t fails = f.fails;
    f = made;
    f.fails = fails;
    f.pins = 0;
    f.store = store;
    f.store_size = store_size;
    auto copy = [&](auto*& array, size_t offset, const auto* from, size_t count) {
        using T = std::remove_cv_t<std::remove_pointer_t<std::remove_reference_t<decltype(array)>>>;
        array = reinterpret_cast<T*>(store + offset);
        if (count) std::memcpy(static_cast<void*>(array), from, count * sizeof(T));
    };
    copy(f.cells, cells, made.cells, made.cells_used);
    copy(f.guards, guards, made.guards, made.guard_count);
    copy(f.shapes, shapes, made.shapes, made.guard_count);
    copy(f.taken, taken, made.taken, made.taken_count);
    copy(f.ops, ops, made.ops, made.op_count);
    copy(f.checks, checks, made.checks, made.check_count);
    copy(f.stmt_op, stmt_op, made.stmt_op, made.length);
    copy(f.stmt_end, stmt_end, made.stmt_end, made.length);
}

// The form of a block from its head, made now when it has none that fits,
// its checks made; null when it has none: blocks too long or not at their
// head, forms whose checks failed too often, forms held by an evaluation
// under way (which a new one would overwrite).
// slot: the slot of the block's pair that holds its node, else the pair's first.
[[gnu::noinline]] static BlockForm* form_find(const Cell* block, BlockForm* slot, bool loops) {
    SeriesBuffer* b = series_buffer_of(block);
    uint32_t length = cells_length(b);
    if (length > FORM_CELLS) b->flags |= SERIES_FORMLESS;
    if (series_index(block) != 0 || length > FORM_CELLS || length == 0) return nullptr;
    Node node = series_node(block);
    if (slot->node != node) {
        // A new form goes where the pair's older one is, unless an
        // evaluation under way follows that one.
        BlockForm* other = slot + 1;
        if (!slot->pins && (other->pins || slot->checked <= other->checked)) other = slot;
        slot = other;
        if (slot->node && slot->state == FormState::ready && slot->epoch == collector_epoch &&
            ++forms_pushed_out > form_slots && form_slots < FORM_SLOTS_MOST) {
            forms_grow();
            slot = &forms[((node * 0x9E3779B1u) >> form_pair_shift) * 2];
        }
    }
    BlockForm& f = *slot;
    if (f.node == node && f.epoch == collector_epoch && f.length == length &&
        std::memcmp(f.cells, eval_cells(b), size_t(length) * sizeof(Cell)) == 0 &&
        form_taken_same(f)) {
        f.checked = quiet_session;
        if (f.state == FormState::ready) {
            if (!form_guards_hold(f)) {
                if (f.pins) return nullptr;
                form_stale(f);
            } else {
                return &f;
            }
        }
        if (f.state == FormState::refused || f.fails >= FORM_FAILS || f.pins) return nullptr;
    } else {
        if (f.pins) return nullptr;
        if (f.node != node || f.epoch != collector_epoch) f.fails = 0;
    }
    // The form is made aside and takes the slot only when it is ready: a
    // block refused a form (the body of a function made at run time, met
    // once) leaves the slots, and the pages they span, untouched.
    static FormStore made_store;
    static BlockForm made = {.stmt_op = made_store.stmt_op, .stmt_end = made_store.stmt_end,
                             .checks = made_store.checks, .shapes = made_store.shapes,
                             .cells = made_store.cells, .guards = made_store.guards,
                             .ops = made_store.ops, .taken = made_store.taken};
    form_make(made, node, eval_cells(b), length, loops);
    if (made.state != FormState::ready) {
        b->flags |= SERIES_FORMLESS;
        return nullptr;
    }
    form_keep(f, made);
    return &f;
}

// loops: the block is a loop's body (see FormMaker::loops).
[[gnu::always_inline]] static inline BlockForm* form_get(const Cell* block, bool loops = false) {
    Node node = series_node(block);
    BlockForm* pair = &forms[((node * 0x9E3779B1u) >> form_pair_shift) * 2];
    BlockForm* slot = pair[0].node == node ? pair : pair + 1;
    BlockForm& f = *slot;
    if (f.node == node && f.checked == quiet_session && f.state == FormState::ready &&
        series_index(block) == 0) {
        if ((f.guarded == quiet_session && f.guarded_writes == quiet_word_writes) ||
            form_guards_hold(f))
            return &f;
    }
    if (series_buffer(node)->flags & SERIES_FORMLESS) return nullptr;
    return form_find(block, f.node == node ? slot : pair, loops);
}

// The check of the word of step o: at each use for a function's word,
// else once per count of quiet_session and again after writes to such words.
[[gnu::always_inline]] static inline bool form_guard_holds(BlockForm& f, const FormOp& o) {
    if (o.b & FORM_STACK) {
        const Cell* value = word_value_or_null(&f.cells[o.pos]);
        return value && cell_same(value, &f.guards[o.a]);
    }
    return f.guarded_writes == quiet_word_writes || form_guards_hold(f);
}

struct FormPin {
    BlockForm& f;
    explicit FormPin(BlockForm& form) : f(form) {
        f.pins++;
        forms_running++;
    }
    ~FormPin() {
        f.pins--;
        forms_running--;
    }
};

// ---- test forms of any and all ----
// A block given to any or all that is a row of comparisons, each an operand,
// a comparison operator and an operand (any [grid/(k) = n  grid/(j) = n]),
// keeps a test form: each operand's kind and each operator's comparison told
// apart once, so that later evaluations compare the operands without reading
// the block as quiet statements.
// - A form holds a copy of the block's cells and is followed only while they
//   are the same bits, checked once per count of quiet_session, as nothing
//   changes code between two counts. A change makes it again.
// - Each operator word must hold the very value it held when the form was
//   made: checked with the cells, and again after each write that may change
//   it (see quiet_word_writes). A word checked at each use (see
//   checked_each_use_q) is not taken as an operator here.
// - Operands are literals, words holding plain values (read at each use) and
//   one-step paths, read as quiet evaluation's own steps read them. A word
//   that holds anything else, or an operator where a comparison begins,
//   leaves the block to the interpreter, and the form is made again at its
//   next use. Two integers or two chars are compared here; any other pair
//   goes to number_operation, as a quiet chain takes it, and where that
//   refuses, so would the chain.
// - A block that is no such row is noted as refused and left to quiet
//   evaluation's own steps, which give the same values, until the next
//   collection: any and all of other blocks pay one look at the slot.
// - A form is dropped at each collection (collector_epoch), which may free
//   and renumber the nodes it names.

// Blocks of at most TEST_CELLS cells have test forms; TEST_SLOTS are kept,
// a block's node choosing its slot.
constexpr uint32_t TEST_CELLS = ANY_ALL_TEST_CELLS;
constexpr uint32_t TEST_SLOTS = 64;
// A test form whose cells or words changed under it this many times since
// the last collection is not made again until the next.
constexpr uint32_t TEST_FAILS = 3;

// An operand's kind.
enum TestOperand : uint8_t { TEST_LIT, TEST_WORD, TEST_PATH };

enum class TestState : uint8_t { empty, ready, refused };

struct TestForm {
    Node node;
    uint32_t epoch;
    uint64_t checked;        // the quiet evaluation that last found cells and words unchanged
    uint64_t checked_writes; // quiet_word_writes then
    uint8_t length;          // 3 cells a comparison
    TestState state;
    uint8_t fails;
    uint8_t kinds[TEST_CELLS];        // by position: an operand's kind
    // By comparison: bit order + 1 set where the operator holds for that
    // order of two integers (-1, 0 or 1).
    uint8_t holds[TEST_CELLS / 3];
    Cell cells[TEST_CELLS];
    Cell operators[TEST_CELLS / 3];   // the operator words' values, by comparison
};

static TestForm tests[TEST_SLOTS];

// A test form's operand kind for the code value, or false.
static bool test_operand_kind(const Cell* c, uint8_t* kind) {
    switch (cell_type(c)) {
    case T_WORD: {
        const Cell* value = word_value_or_null(c);
        if (!value || !plain_word_value_q(value)) return false;
        *kind = TEST_WORD;
        return true;
    }
    case T_PATH:
        *kind = TEST_PATH;
        return true;
    default:
        *kind = TEST_LIT;
        return self_evaluating_type_q(cell_type(c));
    }
}

// Makes the test form of the block's cells (from its head, length of them)
// in f, or marks it refused: a refused block is left to quiet evaluation's
// own steps until the next collection, whatever it is changed to.
static void test_make(TestForm& f, Node node, const Cell* cells, uint32_t length) {
    formed_mark(series_buffer(node));
    if (f.node != node || f.epoch != collector_epoch) f.fails = 0;
    f.node = node;
    f.epoch = collector_epoch;
    f.length = uint8_t(length);
    f.checked_writes = quiet_word_writes;
    f.checked = quiet_session;
    f.state = TestState::refused;
    if (length == 0 || length > TEST_CELLS || length % 3 || f.fails >= TEST_FAILS) return;
    for (uint32_t at = 0; at < length; at += 3) {
        const Cell* word = cells + at + 1;
        const Cell* op = operator_of(word);
        if (!test_operand_kind(cells + at, &f.kinds[at]) ||
            !test_operand_kind(cells + at + 2, &f.kinds[at + 2]) || !op ||
            checked_each_use_q(word) || op_source_type(op) != T_NATIVE ||
            native_comparison(function_index(op)) < 0)
            return;
        int32_t comparison = native_comparison(function_index(op));
        f.holds[at / 3] = uint8_t(comparison_holds(comparison, -1) |
                                  comparison_holds(comparison, 0) << 1 |
                                  comparison_holds(comparison, 1) << 2);
        f.operators[at / 3] = *op;
    }
    std::memcpy(f.cells, cells, size_t(length) * sizeof(Cell));
    f.state = TestState::ready;
}

// The operators' words hold the values the form took; false otherwise.
static bool test_operators_hold(const TestForm& f) {
    for (uint32_t at = 1; at < f.length; at += 3) {
        const Cell* value = word_value_or_null(&f.cells[at]);
        if (!value || !cell_same(value, &f.operators[at / 3])) return false;
    }
    return true;
}

// The test form of the block, made now when it has none that fits, its
// cells and operator words checked in this count of quiet_session; null where it
// has none (too long, not at its head, not a row of comparisons).
[[gnu::noinline]] static TestForm* test_find(const Cell* block, TestForm& f) {
    if (series_index(block) != 0) return nullptr;
    Node node = series_node(block);
    SeriesBuffer* b = series_buffer(node);
    uint32_t length = cells_length(b);
    if (length > TEST_CELLS) return nullptr;
    if (f.node == node && f.epoch == collector_epoch && f.length == length &&
        f.state == TestState::ready &&
        std::memcmp(f.cells, eval_cells(b), size_t(length) * sizeof(Cell)) == 0) {
        if (test_operators_hold(f)) {
            f.checked = quiet_session;
            f.checked_writes = quiet_word_writes;
            return &f;
        }
    }
    test_make(f, node, eval_cells(b), length);
    return f.state == TestState::ready ? &f : nullptr;
}

// A word the form expected to hold a plain value does not, or one where a
// comparison begins holds an operator: the interpreter takes the block now,
// and the form is made again at its next use.
[[gnu::noinline]] static bool test_stale(TestForm& f) {
    f.state = TestState::empty;
    if (f.fails < 255) f.fails++;
    return false;
}

// The operand at position at of the form into *value: where it lies for a
// literal or a word, else read into slot.
[[gnu::always_inline]] static inline bool test_operand(TestForm& f, uint32_t at,
                                                       const Cell** value, Cell* slot,
                                                       uint32_t nesting) {
    const Cell* c = &f.cells[at];
    switch (f.kinds[at]) {
    case TEST_LIT:
        *value = c;
        return true;
    case TEST_WORD: {
        const Cell* v = word_value_or_null(c);
        if (!v || !plain_word_value_q(v)) return test_stale(f);
        *value = v;
        return true;
    }
    default:
        *value = slot;
        return path_read_quiet(c, slot, nesting);
    }
}

// The comparison at position at of the form: whether it holds, in *holds.
[[gnu::always_inline]] static inline bool test_compare(TestForm& f, uint32_t at, uint32_t k,
                                                       bool* holds, uint32_t nesting) {
    Cell left_slot, right_slot;
    const Cell *left, *right;
    if (!test_operand(f, at, &left, &left_slot, nesting) ||
        !test_operand(f, at + 2, &right, &right_slot, nesting))
        return false;
    uint8_t lt = cell_type(left);
    if ((lt == T_INTEGER || lt == T_CHAR) && cell_type(right) == lt) {
        int32_t a = cell_int(left), b = cell_int(right);
        *holds = f.holds[k] >> ((a > b) - (a < b) + 1) & 1;
        return true;
    }
    Cell value = *left;
    const Cell* op = &f.operators[k];
    if (!number_operation(op, op_source_type(op), &value, right)) return false;
    *holds = !logic_false(&value);
    return true;
}

// A comparison's true, as the comparison natives make it, or none.
[[gnu::always_inline]] static inline void test_result(Cell* out, bool truth) {
    cell_init(out, truth ? T_LOGIC : T_NONE);
    out->w1 = truth ? 1 : 0;
}

// any (or all) of the form's comparisons into out, as quiet_any_all_walk
// gives it: the first true one's value (the last one's, when each holds),
// else none.
[[gnu::always_inline]] static inline bool test_follow(TestForm& f, bool any, Cell* out,
                                                      uint32_t nesting) {
    uint32_t length = f.length;
    for (uint32_t at = 0, k = 0; at < length; at += 3, k++) {
        bool holds;
        if (!test_compare(f, at, k, &holds, nesting)) return false;
        // A word that begins the next comparison and holds an operator would
        // have taken this one's value as its left operand.
        if (at + 3 < length && f.kinds[at + 3] == TEST_WORD && operator_of(&f.cells[at + 3]))
            return test_stale(f);
        if (holds == any) {
            test_result(out, any);
            return true;
        }
    }
    test_result(out, !any);
    return true;
}

// test_any_all where the block's form was not checked in this quiet
// evaluation: refused, checked, made, or the block walked.
[[gnu::noinline]] static bool test_any_all_found(bool any, Cell* out, uint32_t nesting,
                                                 TestForm& f) {
    if (f.node == series_node(out) && f.epoch == collector_epoch &&
        f.state == TestState::refused)
        return quiet_any_all_walk(any, out, nesting);
    TestForm* made = test_find(out, f);
    if (!made) return quiet_any_all_walk(any, out, nesting);
    return test_follow(*made, any, out, nesting + 1);
}

[[gnu::always_inline]] static inline bool test_any_all(bool any, Cell* out, uint32_t nesting) {
    if (quiet_too_deep(nesting)) return false;
    Node node = series_node(out);
    TestForm& f = tests[(node * 0x9E3779B1u) >> 26];
    if (f.node == node && f.checked == quiet_session && f.checked_writes == quiet_word_writes &&
        f.state == TestState::ready && series_index(out) == 0)
        return test_follow(f, any, out, nesting + 1);
    return test_any_all_found(any, out, nesting, f);
}

bool quiet_any_all_formed(bool any, Cell* out, uint32_t nesting) {
    return test_any_all(any, out, nesting);
}

// any (or all) of the block in out as quiet_native takes it. A block whose
// test form was checked in this count of quiet_session is one any_all_test_form_q
// takes (the check found its cells, and code does not change while the
// evaluation runs), so the slot is looked at first.
[[gnu::always_inline]] static inline bool test_any_all_block(bool any, Cell* out,
                                                             uint32_t nesting) {
    Node node = series_node(out);
    TestForm& f = tests[(node * 0x9E3779B1u) >> 26];
    if (f.node == node && f.checked == quiet_session && f.checked_writes == quiet_word_writes &&
        f.state == TestState::ready && series_index(out) == 0) {
        if (quiet_too_deep(nesting)) return false;
        return test_follow(f, any, out, nesting + 1);
    }
    if (!any_all_test_form_q(out)) return quiet_any_all_walk(any, out, nesting);
    if (quiet_too_deep(nesting)) return false;
    return test_any_all_found(any, out, nesting, f);
}

// ---- following a form ----

static bool form_operand(BlockForm& f, uint32_t& pc, Cell* out, uint32_t nesting);
static bool form_run(BlockForm& f, uint32_t kind, Cell* out, uint32_t nesting);
static bool form_set(BlockForm& f, uint32_t& pc, Cell* out, uint32_t nesting);
static bool form_branch(BlockForm& f, uint32_t& pc, Cell* out, uint32_t nesting);

// An operand, the commonest two taken in line.
[[gnu::always_inline]] static inline bool form_operand_in_line(BlockForm& f, uint32_t& pc, Cell* out,
                                                               uint32_t nesting) {
    const FormOp& o = f.ops[pc];
    if (o.kind == FORM_LIT) {
        *out = f.cells[o.pos];
        pc++;
        return true;
    }
    if (o.kind == FORM_WORD) {
        const Cell* value = word_value_or_null(&f.cells[o.pos]);
        if (!value || !plain_word_value_q(value)) return form_stale(f);
        *out = *value;
        pc++;
        return true;
    }
    return form_operand(f, pc, out, nesting);
}

[[gnu::always_inline]] static inline bool form_chain(BlockForm& f, uint32_t& pc, Cell* out,
                                                     uint32_t nesting) {
    uint32_t last = pc;
    if (!form_operand_in_line(f, pc, out, nesting)) return false;
    uint8_t then = f.ops[last].b;
    while (then & FORM_THEN_OP) {
        const FormOp& o = f.ops[pc];
        if (!form_guard_holds(f, o)) return form_stale(f);
        const Cell* op = &f.guards[o.a];
        last = ++pc;
        Cell right;
        if (!form_operand_in_line(f, pc, &right, nesting) ||
            !number_operation(op, op_source_type(op), out, &right))
            return false;
        then = f.ops[last].b;
    }
    if (then & FORM_THEN_NOT) {
        const FormOp& o = f.ops[pc];
        pc++;
        if ((o.b & FORM_STACK) ? operator_of(&f.cells[o.pos]) != nullptr
                               : !form_guard_holds(f, o))
            return form_stale(f);
    }
    return true;
}

// form_run, where the block is one chain taken here in line: a paren, a
// body or a chosen block of one expression, as those mostly are.
[[gnu::always_inline]] static inline bool form_enter(BlockForm& f, uint32_t kind, Cell* out,
                                                     uint32_t nesting) {
    if (!f.single) return form_run(f, kind, out, nesting);
    if (kind == 0) {
        if (quiet_too_deep(nesting)) return false;
        nesting++;
    }
    FormPin pin(f);
    uint32_t pc = 0;
    // A block of one if, unless or either, as loop bodies mostly are, goes
    // to its step at once.
    const FormOp& first = f.ops[0];
    if (first.kind == FORM_BRANCH && !(first.b & (FORM_THEN_OP | FORM_THEN_NOT))
            ? form_branch(f, pc, out, nesting)
            : form_chain(f, pc, out, nesting))
        return true;
    if (kind == 1 && !quiet_limit_met && !quiet_return_here_q())
        quiet_refused_at(series_buffer(f.node), f.node, 0);
    return false;
}

// A block's quiet evaluation by its form when it has one, else by quiet
// evaluation's own steps.
static bool form_or_paren(const Cell* paren, Cell* out, uint32_t nesting) {
    if (BlockForm* child = form_get(paren)) return form_enter(*child, 0, out, nesting);
    return quiet_paren_steps(paren, out, nesting);
}

// A function! called quietly as quiet_call calls it, from the form.
[[gnu::noinline]] static bool form_call(BlockForm& f, uint32_t& pc, Cell* out,
                                       uint32_t nesting) {
    const FormOp& o = f.ops[pc];
    if (!form_guard_holds(f, o)) return form_stale(f);
    const Cell* function = &f.guards[o.a];
    if (quiet_too_deep(nesting) || !function_untraced_q(function)) return false;
    uint32_t shape = f.shapes[o.a];
    bool no_infix = o.b & FORM_NO_INFIX;
    QuietFrame q;
    if (!quiet_frame_open<false>(function, shape, q)) return false;
    const Cell* body = q.body;
    SeriesBuffer* body_buffer = q.body_buffer;
    Node context = q.context;
    uint32_t count = q.count, locals = q.locals, cells = q.cells;
    Cell* args = data_stack.top + 1 + quiet_call_cells;
    quiet_call_cells += cells;
    pc++;
    bool quiet = true;
    for (uint32_t i = 0; i < count; i++) {
        Cell* arg = args + i;
        if (!(no_infix ? form_operand_in_line(f, pc, arg, nesting + 1)
                       : form_chain(f, pc, arg, nesting + 1))) {
            quiet = false;
            break;
        }
        if (o.b & FORM_FITS) continue;
        quiet = quiet_argument_fits(shape, i, &f.guards[o.a + 1 + i], arg);
        if (!quiet) break;
    }
    if (quiet) {
        quiet_locals_init(args + count, locals);
        Cell* c = context_cell(context);
        Node saved = context_values_of(c);
        context_values_set_at(c, stack_index(args) + 1);
        if (BlockForm* child = form_get(body)) quiet = form_enter(*child, 1, out, nesting + 1);
        else quiet = quiet_body_steps(body, body_buffer, out, nesting + 1);
        quiet = quiet || quiet_call_returned(out);
        context_values_set_at(context_cell(context), saved);
    }
    quiet_call_cells -= cells;
    return quiet;
}

// The statements of a branch's block taken in (pc at its STATEMENTS step),
// as form_run takes those of the block's own form, the last one's value
// into out.
[[gnu::noinline]] static bool form_statements(BlockForm& f, uint32_t pc, Cell* out,
                                             uint32_t nesting) {
    uint32_t count = f.ops[pc++].pos;
    for (uint32_t i = 0; i < count; i++) {
        bool quiet = f.ops[pc].kind == FORM_SET ? form_set(f, pc, out, nesting)
                                                : form_chain(f, pc, out, nesting);
        if (!quiet) return false;
    }
    return true;
}

// any and all from the form, as quiet_native takes them.
[[gnu::noinline]] static bool form_any_all(BlockForm& f, uint32_t& pc, Cell* out,
                                           uint32_t nesting) {
    const FormOp& o = f.ops[pc];
    if (!form_guard_holds(f, o)) return form_stale(f);
    bool any = f.shapes[o.a] == 0;
    pc++;
    if (!((o.b & FORM_NO_INFIX) ? form_operand_in_line(f, pc, out, nesting)
                                : form_chain(f, pc, out, nesting)) ||
        cell_type(out) != T_BLOCK)
        return false;
    return test_any_all_block(any, out, nesting);
}

// if, unless and either as quiet_branch takes them, from the form.
[[gnu::noinline]] static bool form_branch(BlockForm& f, uint32_t& pc, Cell* out,
                                         uint32_t nesting) {
    const FormOp& o = f.ops[pc];
    if (!form_guard_holds(f, o)) return form_stale(f);
    if (quiet_too_deep(nesting)) return false;
    uint32_t kind = f.shapes[o.a] >> ARGS_BRANCH_SHIFT & 3;
    pc++;
    // The condition, read as quiet_argument reads it; any or all of a block
    // with no operator after it (the commonest condition that is a call)
    // taken at once.
    const FormOp& first = f.ops[pc];
    if (first.kind == FORM_ANY_ALL && !(first.b & (FORM_THEN_OP | FORM_THEN_NOT))) {
        if (!form_any_all(f, pc, out, nesting + 1)) return false;
    } else if (!((o.b & FORM_NO_INFIX) ? form_operand_in_line(f, pc, out, nesting + 1)
                                       : form_chain(f, pc, out, nesting + 1)) ||
               cell_type(out) == T_UNSET) {
        return false;
    }
    const FormOp& blocks = f.ops[pc++];
    if (blocks.b & FORM_CHECK) {
        uint32_t after = blocks.pos + blocks.a;
        if ((blocks.b & FORM_STACK) ? operator_of(&f.cells[after]) != nullptr
                                    : !form_guard_holds(f, blocks))
            return form_stale(f);
    }
    const FormOp& taken = f.ops[pc];
    pc = taken.b;
    const Cell* chosen = &f.cells[blocks.pos];
    uint32_t start = taken.pos;
    if (kind == BRANCH_EITHER) {
        if (logic_false(out)) {
            chosen++;
            start = taken.a;
        }
    } else if (logic_false(out) == (kind == BRANCH_IF)) {
        cell_init(out, T_NONE);
        return true;
    }
    if (interrupt_requested) return false;
    // A block taken in, as form_enter and form_run take its own form.
    if (start) {
        if (f.ops[start].kind == FORM_STATEMENTS) return form_statements(f, start, out, nesting + 1);
        return form_chain(f, start, out, nesting + 1);
    }
    if (quiet_block_plain(chosen, out)) return true;
    if (BlockForm* child = form_get(chosen)) return form_enter(*child, 2, out, nesting + 1);
    return quiet_block_steps(chosen, out, nesting + 1);
}

// loop and repeat from the form, as quiet_loop takes them.
[[gnu::noinline]] static bool form_loop(BlockForm& f, uint32_t& pc, Cell* out, uint32_t nesting) {
    const FormOp& o = f.ops[pc];
    if (!form_guard_holds(f, o)) return form_stale(f);
    if (quiet_too_deep(nesting)) return false;
    pc++;
    if (!form_chain(f, pc, out, nesting) || cell_type(out) != T_INTEGER ||
        cell_int(out) > QUIET_LOOP_ROUNDS)
        return false;
    const FormOp& body_step = f.ops[pc++];
    if (body_step.b & FORM_CHECK) {
        uint32_t after = body_step.pos + 1;
        if ((body_step.b & FORM_STACK) ? operator_of(&f.cells[after]) != nullptr
                                       : !form_guard_holds(f, body_step))
            return form_stale(f);
    }
    int32_t count = cell_int(out);
    if (count < 1) {
        cell_init(out, T_NONE);
        return true;
    }
    Cell body = f.cells[body_step.pos];
    Cell* slot = nullptr;
    if ((o.b & FORM_REPEAT) && !(slot = quiet_word_slot(&f.cells[o.pos + 1]))) return false;
    return quiet_rounds(&body, slot, count, out, nesting + 1);
}

// A one-type test from the form, as quiet_routine takes it.
[[gnu::noinline]] static bool form_test(BlockForm& f, uint32_t& pc, Cell* out, uint32_t nesting) {
    const FormOp& o = f.ops[pc];
    if (!form_guard_holds(f, o)) return form_stale(f);
    if (quiet_too_deep(nesting)) return false;
    uint32_t type = f.shapes[o.a];
    pc++;
    if (!((o.b & FORM_NO_INFIX) ? form_operand_in_line(f, pc, out, nesting + 1)
                                : form_chain(f, pc, out, nesting + 1)))
        return false;
    logic_make_at(out, cell_type(out) == type);
    return true;
}

// reduce of a block taken into the form (pc at its REDUCED step), as
// quiet_reduce_steps takes it: each chain's value gathered, then the block
// made of them.
[[gnu::noinline]] static bool form_reduced(BlockForm& f, uint32_t& pc, Cell* out,
                                          uint32_t nesting) {
    const FormOp& r = f.ops[pc];
    uint32_t held = r.a + 2u;
    if (quiet_call_cells + held > QUIET_CELLS / 2) {
        quiet_limit_met = true;
        return false;
    }
    Cell* values = data_stack.top + 1 + quiet_call_cells;
    quiet_call_cells += held;
    uint32_t at = pc + 1, count = 0;
    bool quiet = true;
    for (; count < r.pos; count++) {
        if (!form_chain(f, at, values + count, nesting + 1)) {
            quiet = false;
            break;
        }
        cell_clear_newline(values + count);
    }
    pc = r.b;
    return quiet_reduce_made(out, values, count, quiet, held);
}

// reduce from the form, as quiet_reduce takes it.
[[gnu::noinline]] static bool form_reduce(BlockForm& f, uint32_t& pc, Cell* out, uint32_t nesting) {
    const FormOp& o = f.ops[pc];
    if (!form_guard_holds(f, o)) return form_stale(f);
    if (quiet_too_deep(nesting)) return false;
    pc++;
    // A block written in the code is reduced by its own form; a block made
    // as the code runs, mostly a new one each time, is not worth one.
    bool written = f.ops[pc].kind == FORM_LIT;
    if (!((o.b & FORM_NO_INFIX) ? form_operand_in_line(f, pc, out, nesting + 1)
                                : form_chain(f, pc, out, nesting + 1)) ||
        cell_type(out) != T_BLOCK)
        return false;
    if (written && pc < f.op_count && f.ops[pc].kind == FORM_REDUCED)
        return form_reduced(f, pc, out, nesting);
    if (written && !(series_buffer_of(out)->flags & SERIES_FORMLESS) && series_index(out) == 0)
        return quiet_reduce_formed(out, nesting);
    return quiet_reduce_steps(out, nesting);
}

// The operands form_operand leaves to steps of their own, so that it
// keeps no frame and each of these one that fits it.
[[gnu::noinline]] static bool form_path(BlockForm& f, uint32_t& pc, Cell* out, uint32_t nesting) {
    return path_read_quiet(&f.cells[f.ops[pc++].pos], out, nesting);
}

[[gnu::noinline]] static bool form_paren(BlockForm& f, uint32_t& pc, Cell* out, uint32_t nesting) {
    const Cell* paren = &f.cells[f.ops[pc++].pos];
    if (BlockForm* child = form_get(paren)) return form_enter(*child, 0, out, nesting);
    return quiet_paren_steps(paren, out, nesting);
}

// A path taken into the form, as path_read_quiet reads it.
[[gnu::noinline]] static bool form_pick(BlockForm& f, uint32_t& pc, Cell* out, uint32_t nesting) {
    const Cell* head = &f.cells[f.ops[pc++].a];
    const Cell* value = word_value_or_null(head);
    if (!value) return path_read_self(head, head + 1, out);
    return path_read_from(value, head + 1, out);
}

// A paren taken into the form, as form_enter takes a paren's own form.
[[gnu::noinline]] static bool form_inline(BlockForm& f, uint32_t& pc, Cell* out, uint32_t nesting) {
    if (quiet_too_deep(nesting)) return false;
    pc++;
    return form_chain(f, pc, out, nesting + 1);
}

[[gnu::noinline]] static bool form_quiet(BlockForm& f, uint32_t& pc, Cell* out, uint32_t nesting) {
    const FormOp& o = f.ops[pc];
    QuietCode code{eval_cells(series_buffer(f.node)), f.length};
    uint32_t next = quiet_operand_after(code, code.cells, code.end, o.pos,
                                        o.b & FORM_NO_INFIX, out, nesting);
    pc++;
    if (next == o.a) return true;
    return next ? form_stale(f) : false;
}

static bool form_operand(BlockForm& f, uint32_t& pc, Cell* out,
                         uint32_t nesting) {
    const FormOp& o = f.ops[pc];
    switch (o.kind) {
    case FORM_LIT:
        *out = f.cells[o.pos];
        pc++;
        return true;
    case FORM_LIT_WORD:
        // The word itself, as the interpreter gives it.
        *out = f.cells[o.pos];
        out->header = T_WORD;
        pc++;
        return true;
    case FORM_WORD: {
        const Cell* value = word_value_or_null(&f.cells[o.pos]);
        if (!value || !plain_word_value_q(value)) return form_stale(f);
        *out = *value;
        pc++;
        return true;
    }
    case FORM_PATH:
        return form_path(f, pc, out, nesting);
    case FORM_PAREN:
        return form_paren(f, pc, out, nesting);
    case FORM_CALL:
        return form_call(f, pc, out, nesting);
    case FORM_BRANCH:
        return form_branch(f, pc, out, nesting);
    case FORM_TEST:
        return form_test(f, pc, out, nesting);
    case FORM_ANY_ALL:
        return form_any_all(f, pc, out, nesting);
    case FORM_REDUCE:
        return form_reduce(f, pc, out, nesting);
    case FORM_QUIET:
        return form_quiet(f, pc, out, nesting);
    case FORM_INLINE:
        return form_inline(f, pc, out, nesting);
    case FORM_PICK:
        return form_pick(f, pc, out, nesting);
    case FORM_LOOP:
        return form_loop(f, pc, out, nesting);
    default:
        return false;
    }
}

// A set-word's statement from the form (pc at its SET step) into out, as
// quiet_set_word_after takes it.
static bool form_set(BlockForm& f, uint32_t& pc, Cell* out,
                     uint32_t nesting) {
    const FormOp& o = f.ops[pc];
    if (quiet_too_deep(nesting)) return false;
    pc++;
    bool quiet = f.ops[pc].kind == FORM_SET ? form_set(f, pc, out, nesting + 1)
                                            : form_chain(f, pc, out, nesting + 1);
    if (!quiet || cell_type(out) == T_UNSET) return false;
    return quiet_word_set(&f.cells[o.pos], out);
}

// The block of the form evaluated quietly into out, as quiet_paren (kind
// 0), quiet_body (1) or quiet_block_steps (2) would evaluate it.
static bool form_run(BlockForm& f, uint32_t kind, Cell* out, uint32_t nesting) {
    FormPin pin(f);
    QuietCode code{eval_cells(series_buffer(f.node)), f.length};
    if (kind == 0) {
        // A paren of one chain (see quiet_paren).
        if (quiet_too_deep(nesting)) return false;
        uint32_t pc = f.stmt_op[0] - 1u;
        if (!f.stmt_op[0] || f.stmt_end[0] != f.length || f.ops[pc].kind == FORM_SET ||
            f.ops[pc].kind == FORM_RETURN) {
            Cell paren;
            series_make_at(&paren, T_PAREN, f.node, 0);
            return quiet_paren_steps(&paren, out, nesting);
        }
        return form_chain(f, pc, out, nesting + 1);
    }
    uint32_t at = 0;
    for (;;) {
        uint32_t from = at;
        bool quiet;
        if (f.stmt_op[at]) {
            uint32_t pc = f.stmt_op[at] - 1u;
            const FormOp& o = f.ops[pc];
            if (o.kind == FORM_RETURN) {
                if (kind != 1) return quiet_return_noted(code, at, nesting);
                if (!form_guard_holds(f, o)) return form_stale(f);
                pc++;
                return form_chain(f, pc, out, nesting);
            }
            quiet = o.kind == FORM_SET ? form_set(f, pc, out, nesting)
                                       : form_chain(f, pc, out, nesting);
            at = f.stmt_end[at];
        } else if (kind == 1) {
            bool ended = false;
            quiet = quiet_body_statement(code, &at, out, nesting, &ended);
            if (ended) return quiet;
        } else {
            quiet = quiet_statement(code, &at, out, nesting);
            if (!quiet) return quiet_return_noted(code, at, nesting);
        }
        if (!quiet) {
            if (kind == 1 && from == 0 && !quiet_limit_met && !quiet_return_here_q())
                quiet_refused_at(series_buffer(f.node), f.node, 0);
            return false;
        }
        if (at >= f.length) return true;
    }
}

// reduce of a block at its head, each statement taken by the block's form
// where it has one, as quiet_reduce_steps takes them.
static bool quiet_reduce_formed(Cell* out, uint32_t nesting) {
    BlockForm* form = form_get(out);
    if (!form) return quiet_reduce_steps(out, nesting);
    BlockForm& f = *form;
    FormPin pin(f);
    QuietCode code{eval_cells(series_buffer(f.node)), f.length};
    uint32_t held = f.length + 2;
    if (quiet_call_cells + held > QUIET_CELLS / 2) {
        quiet_limit_met = true;
        return false;
    }
    Cell* values = data_stack.top + 1 + quiet_call_cells;
    quiet_call_cells += held;
    uint32_t count = 0, at = 0;
    bool quiet = true;
    while (at < f.length) {
        Cell* value = values + count;
        if (f.stmt_op[at]) {
            uint32_t pc = f.stmt_op[at] - 1u;
            uint8_t kind = f.ops[pc].kind;
            // return is not quiet in a reduce: the interpreter takes it.
            quiet = kind == FORM_SET      ? form_set(f, pc, value, nesting + 1)
                    : kind != FORM_RETURN && form_chain(f, pc, value, nesting + 1);
            at = f.stmt_end[at];
        } else {
            quiet = quiet_statement(code, &at, value, nesting + 1);
        }
        if (!quiet) break;
        cell_clear_newline(value);
        count++;
    }
    return quiet_reduce_made(out, values, count, quiet, held);
}

bool quiet_paren_formed(const Cell* paren, Cell* out, uint32_t nesting) {
    return form_or_paren(paren, out, nesting);
}

// ---- chain forms of parens ----
// A paren of operands and two operators or more alone (row * 9 + i), which
// has no block form (see form_make), keeps a chain form: each operand's kind and
// each operator's operation told apart once, so that later evaluations apply
// the operators without looking up their words or dispatching on their
// functions again.
// - A form holds a copy of the paren's cells and is followed only while they
//   are the same bits, checked once per count of quiet_session, as nothing
//   changes code between two counts. A change makes it again.
// - Each operator word must hold the very value it held when the form was
//   made: checked with the cells, and again after each write that may
//   change it (see quiet_word_writes). A word checked at each use (see
//   checked_each_use_q) is not taken as an operator here.
// - Operands are literals, words holding plain values (read at each use; a
//   word holding anything else leaves the paren to the interpreter, and the
//   form is made again), one-step paths and parens, each read as quiet
//   evaluation's own steps read it.
// - A chain may follow to integer! ((to integer! row / 3)): the form's
//   chain then starts at the third cell, the to word is checked as an
//   operator word is, the word naming integer! is read at each use, and the
//   chain's value is made an integer as quiet evaluation's to makes it.
// - A form is dropped at each collection (collector_epoch), which may free
//   and renumber the nodes it names.

// Parens of at most CHAIN_CELLS cells (eight operands) have chain forms;
// CHAIN_SLOTS are kept, a paren's node choosing its slot. Two hot parens
// that share a slot remake each other's form at every use: with 128 slots a
// solver's did so once its nodes were numbered otherwise (1.4% more
// instructions); the slots of a program's few hot parens are all it touches.
constexpr uint32_t CHAIN_CELLS = 15;
constexpr uint32_t CHAIN_SLOT_BITS = 9;
constexpr uint32_t CHAIN_SLOTS = 1u << CHAIN_SLOT_BITS;
// A chain form whose cells or words changed under it this many times since
// the last collection is not made again until the next.
constexpr uint32_t CHAIN_FAILS = 3;
// The checked mark of a form that is not ready: no quiet evaluation's.
constexpr uint64_t CHAIN_UNCHECKED = ~0ull;

// An operand's kind, and an operator's operation (COMPARE: one of the
// comparison natives; OTHER: any other operation number_operation takes).
enum ChainStep : uint8_t {
    CHAIN_LIT, CHAIN_WORD, CHAIN_PATH, CHAIN_PAREN,
    CHAIN_ADD, CHAIN_SUBTRACT, CHAIN_MULTIPLY, CHAIN_DIVIDE, CHAIN_COMPARE, CHAIN_OTHER
};

enum class ChainState : uint8_t { empty, ready, refused };

struct ChainForm {
    Node node;
    uint32_t epoch;
    uint64_t checked;        // the quiet evaluation that last found cells and words unchanged
    uint64_t checked_writes; // quiet_word_writes then
    uint8_t length;
    ChainState state;
    uint8_t fails;
    // Every operand an integer! literal or a word, every operator +, - or *:
    // followed as integer arithmetic alone while the words hold integers
    // (see chain_integers).
    bool integers;
    // Where the chain begins: 2 after to integer!, else 0. Operands stay at
    // even positions and operators at odd ones either way.
    uint8_t start;
    Cell to;                          // the to word's value, when start is 2
    uint8_t steps[CHAIN_CELLS];       // by position: an operand's kind, an operator's operation
    int8_t comparisons[CHAIN_CELLS];  // by position: a COMPARE's comparison
    bool repeated[CHAIN_CELLS];       // by position: an operator word met before in the chain
    Cell cells[CHAIN_CELLS];
    Cell operators[CHAIN_CELLS / 2];  // the operator words' values, by position / 2
};

static ChainForm chains[CHAIN_SLOTS];

// Whether a paren's cells begin with to integer! and a chain: the word to
// holding the to action, which the form checks as it checks operator words,
// then a word holding the integer! datatype.
static bool chain_to_integer_q(const Cell* cells, uint32_t length) {
    if (length < 3 || cell_type(cells) != T_WORD || cell_type(cells + 1) != T_WORD ||
        checked_each_use_q(cells))
        return false;
    const Cell* to = word_value_or_null(cells);
    const Cell* datatype = word_value_or_null(cells + 1);
    return to && cell_type(to) == T_ACTION && function_index(to) == A_TO && datatype &&
           cell_type(datatype) == T_DATATYPE && datatype_id(datatype) == T_INTEGER;
}

// Makes the chain form of the paren's cells (from its head, length of them)
// in f, or marks it refused.
static void chain_make(ChainForm& f, Node node, const Cell* cells, uint32_t length) {
    formed_mark(series_buffer(node));
    if (f.node != node || f.epoch != collector_epoch) f.fails = 0;
    f.node = node;
    f.epoch = collector_epoch;
    f.length = uint8_t(length);
    f.checked_writes = quiet_word_writes;
    f.state = ChainState::refused;
    f.checked = CHAIN_UNCHECKED;
    if (length == 0 || length > CHAIN_CELLS || !(length & 1) || f.fails >= CHAIN_FAILS) return;
    std::memcpy(f.cells, cells, size_t(length) * sizeof(Cell));
    uint32_t start = chain_to_integer_q(f.cells, length) ? 2 : 0;
    f.start = uint8_t(start);
    if (start) f.to = *word_value_or_null(&f.cells[0]);
    bool integers = true;
    for (uint32_t at = start; at < length; at += 2) {
        const Cell* c = &f.cells[at];
        uint8_t step;
        switch (cell_type(c)) {
        case T_WORD: {
            const Cell* value = word_value_or_null(c);
            if (!value || !plain_word_value_q(value)) return;
            step = CHAIN_WORD;
            break;
        }
        case T_PATH: step = CHAIN_PATH; break;
        case T_PAREN: step = CHAIN_PAREN; break;
        default:
            if (!self_evaluating_type_q(cell_type(c))) return;
            step = CHAIN_LIT;
            break;
        }
        integers = integers && (step == CHAIN_WORD ||
                                (step == CHAIN_LIT && cell_type(c) == T_INTEGER));
        f.steps[at] = step;
        if (at + 1 == length) break;
        const Cell* word = c + 1;
        const Cell* op = operator_of(word);
        if (!op || checked_each_use_q(word)) return;
        uint8_t type = op_source_type(op);
        if (!number_function_q(op, type)) return;
        f.operators[at / 2] = *op;
        f.repeated[at + 1] = false;
        for (uint32_t before = start + 1; before < at + 1 && !f.repeated[at + 1]; before += 2)
            f.repeated[at + 1] = cell_same(&f.cells[before], word);
        step = CHAIN_OTHER;
        if (type == T_ACTION) {
            switch (function_index(op)) {
            case A_ADD: step = CHAIN_ADD; break;
            case A_SUBTRACT: step = CHAIN_SUBTRACT; break;
            case A_MULTIPLY: step = CHAIN_MULTIPLY; break;
            case A_DIVIDE: step = CHAIN_DIVIDE; break;
            default: break;
            }
        } else if (type == T_NATIVE) {
            step = CHAIN_COMPARE;
            f.comparisons[at + 1] = int8_t(native_comparison(function_index(op)));
        }
        f.steps[at + 1] = step;
        integers = integers && (step == CHAIN_ADD || step == CHAIN_SUBTRACT ||
                                step == CHAIN_MULTIPLY);
    }
    // A chain after to integer! takes the general steps (see chain_follow).
    f.integers = integers && !start;
    f.state = ChainState::ready;
    f.checked = quiet_session;
}

// A word the form expected to hold a plain value does not: the interpreter
// takes the paren now, and the form is made again at its next use.
[[gnu::noinline]] static bool chain_stale(ChainForm& f) {
    f.state = ChainState::empty;
    f.checked = CHAIN_UNCHECKED;
    if (f.fails < 255) f.fails++;
    return false;
}

// The chain form of the paren, made now when it has none that fits, its
// cells and words checked in this count of quiet_session; null where it has none
// (too long, not at its head, refused).
[[gnu::noinline]] static ChainForm* chain_find(const Cell* paren, ChainForm& f) {
    if (series_index(paren) != 0) return nullptr;
    Node node = series_node(paren);
    SeriesBuffer* b = series_buffer(node);
    uint32_t length = cells_length(b);
    if (f.node == node && f.epoch == collector_epoch && f.length == length &&
        f.state == ChainState::refused)
        return nullptr;
    chain_make(f, node, eval_cells(b), length);
    return f.state == ChainState::ready ? &f : nullptr;
}

// The operation number_operation makes, for what the steps below leave.
[[gnu::noinline]] static bool chain_operation(const Cell* op, Cell* left, const Cell* right) {
    return number_operation(op, op_source_type(op), left, right);
}

// The operand at position at of the form into *value: where it lies for a
// literal or a word, else evaluated into slot. With verify, the code's cell
// is first compared with the form's.
template <bool verify>
[[gnu::always_inline]] static inline bool chain_operand(ChainForm& f, const Cell* cells,
                                                        uint32_t at, const Cell** value,
                                                        Cell* slot, uint32_t nesting) {
    const Cell* c = &f.cells[at];
    if (verify && !cell_same(cells + at, c)) return chain_stale(f);
    switch (f.steps[at]) {
    case CHAIN_LIT:
        *value = c;
        return true;
    case CHAIN_WORD: {
        const Cell* v = word_value_or_null(c);
        if (!v || !plain_word_value_q(v)) return chain_stale(f);
        *value = v;
        return true;
    }
    case CHAIN_PATH:
        *value = slot;
        return path_read_quiet(c, slot, nesting);
    default:
        *value = slot;
        return quiet_paren(c, slot, nesting);
    }
}

// Two integer!s by the checked integer step, or two float!s by the float
// step, the result in out as the math actions make it; false, touching
// nothing, for any other pair or an integer result past the range, which the
// general steps take.
template <typename IntegerStep, typename FloatStep>
[[gnu::always_inline]] static inline bool chain_arithmetic(Cell* out, const Cell* right,
                                                           IntegerStep integer_step,
                                                           FloatStep float_step) {
    uint8_t lt = cell_type(out), rt = cell_type(right);
    if (lt == T_INTEGER && rt == T_INTEGER) {
        int32_t n;
        if (integer_step(cell_int(out), cell_int(right), &n)) return false;
        cell_set_int(out, n);
        return true;
    }
    if (lt == T_FLOAT && rt == T_FLOAT) {
        double r = float_step(cell_double(out), cell_double(right));
        cell_init(out, T_FLOAT);
        cell_set_double(out, r);
        return true;
    }
    return false;
}

// The chain's value in out made an integer, as to integer! makes it
// quietly, the word naming integer! read now. False where the value is not
// one that takes quietly (the interpreter's to then raises), and, making the
// form again, where that word names anything else.
[[gnu::noinline]] static bool chain_to_integer(ChainForm& f, Cell* out) {
    const Cell* datatype = word_value_or_null(&f.cells[1]);
    if (!datatype || cell_type(datatype) != T_DATATYPE || datatype_id(datatype) != T_INTEGER)
        return chain_stale(f);
    return quiet_integer_value(datatype, out);
}

// The chain of the form into out, as quiet_chain takes it. With verify,
// the first use in this count of quiet_session, each cell of the paren (cells) is
// compared with the form's as it is reached and each operator word checked
// before its operator applies.
template <bool verify, uint32_t start = 0>
[[gnu::always_inline]] static inline bool chain_follow_from(ChainForm& f, const Cell* cells,
                                                            Cell* out, uint32_t nesting) {
    if (verify && start) {
        const Cell* to;
        if (!cell_same(cells, &f.cells[0]) || !cell_same(cells + 1, &f.cells[1]) ||
            !(to = word_value_or_null(&f.cells[0])) || !cell_same(to, &f.to))
            return chain_stale(f);
    }
    const Cell* first;
    if (!chain_operand<verify>(f, cells, start, &first, out, nesting)) return false;
    if (first != out) *out = *first;
    uint32_t length = f.length;
    for (uint32_t at = start + 1; at < length; at += 2) {
        if (verify) {
            // A word met before in the chain (the same bits) holds the same value.
            const Cell* word = &f.cells[at];
            const Cell* value;
            if (!cell_same(cells + at, word) ||
                (!f.repeated[at] && (!(value = word_value_or_null(word)) ||
                                     !cell_same(value, &f.operators[at / 2]))))
                return chain_stale(f);
        }
        Cell slot;
        const Cell* right;
        if (!chain_operand<verify>(f, cells, at + 1, &right, &slot, nesting)) return false;
        bool done;
        switch (f.steps[at]) {
        case CHAIN_ADD:
            done = chain_arithmetic(out, right, [](int32_t a, int32_t b, int32_t* n) {
                return __builtin_add_overflow(a, b, n);
            }, [](double a, double b) { return a + b; });
            break;
        case CHAIN_SUBTRACT:
            done = chain_arithmetic(out, right, [](int32_t a, int32_t b, int32_t* n) {
                return __builtin_sub_overflow(a, b, n);
            }, [](double a, double b) { return a - b; });
            break;
        case CHAIN_MULTIPLY:
            done = chain_arithmetic(out, right, [](int32_t a, int32_t b, int32_t* n) {
                return __builtin_mul_overflow(a, b, n);
            }, [](double a, double b) { return a * b; });
            break;
        case CHAIN_DIVIDE:
            if (cell_type(out) == T_INTEGER && cell_type(right) == T_INTEGER) {
                int32_t a = cell_int(out), b = cell_int(right);
                done = b != 0 && b != -1;
                if (done) integer_divide_at(out, a, b);
                break;
            }
            done = chain_arithmetic(out, right, [](int32_t, int32_t, int32_t*) { return true; },
                                    [](double a, double b) { return a / b; });
            break;
        case CHAIN_COMPARE: {
            uint8_t lt = cell_type(out);
            done = (lt == T_INTEGER || lt == T_CHAR) && cell_type(right) == lt;
            if (done) {
                int32_t a = cell_int(out), b = cell_int(right);
                bool holds = comparison_holds(f.comparisons[at], (a > b) - (a < b));
                cell_init(out, T_LOGIC);
                out->w1 = holds ? 1 : 0;
            }
            break;
        }
        default:
            done = false;
            break;
        }
        if (done) continue;
        if (!chain_operation(&f.operators[at / 2], out, right)) return false;
    }
    return !start || chain_to_integer(f, out);
}

// A chain after to integer!, apart so that the commoner chains' steps keep
// their fixed start.
template <bool verify>
[[gnu::noinline]] static bool chain_follow_to_integer(ChainForm& f, const Cell* cells, Cell* out,
                                                      uint32_t nesting) {
    return chain_follow_from<verify, 2>(f, cells, out, nesting);
}

template <bool verify>
[[gnu::always_inline]] static inline bool chain_follow(ChainForm& f, const Cell* cells, Cell* out,
                                                       uint32_t nesting) {
    if (f.start) return chain_follow_to_integer<verify>(f, cells, out, nesting);
    return chain_follow_from<verify>(f, cells, out, nesting);
}

// An operand of an integer chain form (see ChainForm::integers): a
// literal's integer, or a word's while it holds one.
[[gnu::always_inline]] static inline bool chain_integer_operand(const ChainForm& f, uint32_t at,
                                                                int32_t* n) {
    const Cell* c = &f.cells[at];
    if (f.steps[at] == CHAIN_LIT) {
        *n = cell_int(c);
        return true;
    }
    const Cell* v = word_value_or_null(c);
    if (!v || cell_type(v) != T_INTEGER) return false;
    *n = cell_int(v);
    return true;
}

// An integer chain form followed as integer arithmetic alone, the value in
// out as the math actions make it: a path's index (block/(row * 9 + i))
// mostly. False, touching nothing, where a word holds anything but an
// integer or a step leaves the range: chain_follow then takes the chain
// with its general steps, which read the same words (reading runs nothing)
// and give what the math actions give, or refuse as they raise.
[[gnu::always_inline]] static inline bool chain_integers(const ChainForm& f, Cell* out) {
    int32_t n;
    if (!chain_integer_operand(f, 0, &n)) return false;
    for (uint32_t at = 1, length = f.length; at < length; at += 2) {
        int32_t right;
        if (!chain_integer_operand(f, at + 1, &right)) return false;
        bool overflow;
        switch (f.steps[at]) {
        case CHAIN_ADD: overflow = __builtin_add_overflow(n, right, &n); break;
        case CHAIN_SUBTRACT: overflow = __builtin_sub_overflow(n, right, &n); break;
        default: overflow = __builtin_mul_overflow(n, right, &n); break;
        }
        if (overflow) return false;
    }
    cell_init(out, T_INTEGER);
    cell_set_int(out, n);
    return true;
}

// Whether each operator word of the form holds the value it held when the
// form was made.
static bool chain_operators_hold(const ChainForm& f) {
    if (f.start) {
        const Cell* to = word_value_or_null(&f.cells[0]);
        if (!to || !cell_same(to, &f.to)) return false;
    }
    for (uint32_t at = f.start + 1u; at < f.length; at += 2) {
        if (f.repeated[at]) continue;
        const Cell* value = word_value_or_null(&f.cells[at]);
        if (!value || !cell_same(value, &f.operators[at / 2])) return false;
    }
    return true;
}

// quiet_paren_steps where the form was not checked in this count of quiet_session:
// checked as it is followed, or made, or the paren walked.
[[gnu::noinline]] static bool chain_enter(const Cell* paren, ChainForm& f, Cell* out,
                                          uint32_t nesting) {
    Node node = series_node(paren);
    SeriesBuffer* b = series_buffer(node);
    if (f.node == node && f.state == ChainState::ready && series_index(paren) == 0 &&
        f.epoch == collector_epoch && f.length == cells_length(b)) {
        if (quiet_too_deep(nesting)) return false;
        // An integer form is checked whole, its operands read no code that
        // could change, then followed as the checked ones are.
        if (f.integers &&
            std::memcmp(f.cells, eval_cells(b), size_t(f.length) * sizeof(Cell)) == 0 &&
            chain_operators_hold(f)) {
            f.checked = quiet_session;
            f.checked_writes = quiet_word_writes;
            if (chain_integers(f, out)) return true;
            return chain_follow<false>(f, nullptr, out, nesting + 1);
        }
        if (!chain_follow<true>(f, eval_cells(b), out, nesting + 1)) return false;
        f.checked = quiet_session;
        f.checked_writes = quiet_word_writes;
        return true;
    }
    ChainForm* made = chain_find(paren, f);
    if (!made) return quiet_paren_walk(paren, out, nesting);
    if (quiet_too_deep(nesting)) return false;
    if (made->integers && chain_integers(*made, out)) return true;
    return chain_follow<false>(*made, nullptr, out, nesting + 1);
}

// quiet_paren_steps, taken in line by path_read_paren too.
[[gnu::always_inline]] static inline bool chain_paren(const Cell* paren, Cell* out,
                                                      uint32_t nesting) {
    Node node = series_node(paren);
    if (series_buffer(node)->tail < CHAIN_FORM_MIN_CELLS * sizeof(Cell))
        return quiet_paren_walk(paren, out, nesting);
    ChainForm& f = chains[(node * 0x9E3779B1u) >> (32 - CHAIN_SLOT_BITS)];
    // checked is CHAIN_UNCHECKED while the form is not ready.
    if (f.node == node && f.checked == quiet_session && f.checked_writes == quiet_word_writes &&
        series_index(paren) == 0) {
        if (quiet_too_deep(nesting)) return false;
        if (f.integers && chain_integers(f, out)) return true;
        return chain_follow<false>(f, nullptr, out, nesting + 1);
    }
    return chain_enter(paren, f, out, nesting);
}

bool quiet_paren_steps(const Cell* paren, Cell* out, uint32_t nesting) {
    return chain_paren(paren, out, nesting);
}

// The set of a set-path of a word and one element into the block-like
// series the word holds, by an integer (written, a get-word's value or a
// quiet paren's value), or into the map! it holds, by a key (taken as the
// integer is, see quiet_map_put), or into the vector! it holds by an integer (see
// quiet_set_vector_item), in a quiet evaluation: the element is written as the
// path evaluation's set writes it and noted, with its value before, to be put
// back if the evaluation fails (see quiet_writes). The head's value is taken
// before the paren runs, as the path evaluation takes it. False, touching
// nothing, for anything else, for an index out of the series (an error
// there) and a series an object owns (its owner is told). Only the
// statements of a block's quiet start, of a branch's and of a body's take a
// set-path. A block's item is written as quiet_block_writable_q and
// quiet_block_written say, as the block may be code.
static bool quiet_set_vector_item(const Cell* held, const Cell* element, const Cell* value);
static bool quiet_item_write(const Cell* block, Cell* slot, const Cell* value);

// Whether a block may be written quietly now: one no form was made from
// (see formed_mark) is code no form follows or checks, and is written while
// forms run; one a form was made from waits for none to run, as a form
// follows its copy of the code, which the write would leave behind.
[[gnu::always_inline]] static inline bool quiet_block_writable_q(const SeriesBuffer* b) {
    return !forms_running || !(b->flags & SERIES_FORMED);
}

// After a quiet write into a block a form was made from: a new count of
// quiet evaluations and of word writes begins, so that every form is
// checked against its cells again before its next use.
[[gnu::always_inline]] static inline void quiet_block_written(const SeriesBuffer* b) {
    if (b->flags & SERIES_FORMED) {
        quiet_session++;
        quiet_word_writes++;
    }
}

static bool quiet_set_item(const Cell* path, const Cell* value) {
    const Cell *head, *element;
    if (!path_one_step(path, &head, &element)) return false;
    const Cell* target = word_value_or_null(head);
    if (!target) return false;
    uint8_t type = cell_type(target);
    bool map = type == T_MAP;
    bool vector = type == T_VECTOR;
    if (!map && !vector && (!block_family_q(type) || type == T_HASH)) return false;
    Cell held = *target;
    Cell key;
    if (cell_type(element) == T_PAREN) {
        if (!quiet_paren(element, &key, 0)) return false;
        element = &key;
    } else if (cell_type(element) == T_GET_WORD) {
        element = word_value_or_null(element);
        if (!element) return false;
    }
    if (quiet_write_count == QUIET_WRITES) return false;
    if (vector) return quiet_set_vector_item(&held, element, value);
    if (map) return quiet_map_put(&held, element, value);
    // A map's pairs and a vector's items are never code; a block may be.
    if (!quiet_block_writable_q(series_buffer_of(&held))) return false;
    Cell* slot = cell_type(element) == T_INTEGER ? series_poke_slot(&held, cell_int(element)) : nullptr;
    return slot && quiet_item_write(&held, slot, value);
}

// The item's slot of the block written, noted first (see quiet_set_item).
static bool quiet_item_write(const Cell* block, Cell* slot, const Cell* value) {
    if (!quiet_slot_noted(slot)) return false;
    *slot = *value;
    quiet_block_written(series_buffer_of(block));
    return true;
}

bool quiet_map_put(const Cell* map, const Cell* key, const Cell* value) {
    // A map's pairs are neither code nor a word's value: no form checks them.
    // An added pair needs a note of its own, taken before the map is asked.
    if (quiet_write_count == QUIET_WRITES) {
        quiet_limit_met = true;
        return false;
    }
    QuietMapPlace place;  // filled by the map module
    if (!quiet_map_place(map, key, value, &place)) return false;
    if (Cell* slot = place.slot) {
        if (!quiet_slot_noted(slot)) return false;
        *slot = *value;
        // A map keeps no line break on a value it holds (see map_set_key).
        slot->header &= ~CELL_NEWLINE;
        return true;
    }
    QuietWrite& noted = quiet_writes[quiet_write_count++];
    noted.slot = nullptr;
    noted.before = *map;
    noted.item = uint64_t(place.bucket) << 32 | place.was;
    return true;
}

bool quiet_map_remove(const Cell* map, const Cell* key) {
    // The removal is noted before the pair is taken out, as it needs a note
    // of its own; a map's pairs are no code, and no cell moves.
    if (quiet_write_count == QUIET_WRITES) {
        quiet_limit_met = true;
        return false;
    }
    QuietMapRemoved removed;
    if (!quiet_map_take_out || action_slot(T_MAP, A_REMOVE) != quiet_map_remove_action ||
        !quiet_map_take_out(map, key, &removed))
        return false;
    if (removed.position < 0) return true;
    uint32_t n = quiet_write_count++;
    QuietWrite& noted = quiet_writes[n];
    noted.slot = nullptr;
    noted.before = *map;
    noted.item = QUIET_MAP_REMOVAL | uint64_t(removed.counted) << 32 | uint32_t(removed.position);
    quiet_removed[n] = removed.value;
    return true;
}

// quiet_set_item into a vector! by an integer: the item is written as the
// path's poke writes it, its old bytes noted to be put back. False, touching
// nothing, where the poke would raise (an index outside the vector, a value
// the items cannot hold) or tell an owner. A vector is never code: no form
// needs a new check after the write.
[[gnu::noinline]] static bool quiet_set_vector_item(const Cell* held, const Cell* element,
                                                    const Cell* value) {
    if (cell_type(element) != T_INTEGER || ownership_possible_q(held)) return false;
    uint8_t items = vector_item_type(held);
    SeriesBuffer* b = series_buffer_of(held);
    if (!vector_item_storable_q(value, b->unit(), items)) return false;
    uint32_t shift = b->shift();
    int64_t k = cell_int(element);
    int64_t length = (b->tail - b->head) >> shift;
    int64_t at = std::clamp<int64_t>(series_index(held), 0, length) + (k > 0 ? k - 1 : k);
    if (k == 0 || uint64_t(at) >= uint64_t(length)) return false;
    uint8_t* item = b->head_ptr() + (size_t(at) << shift);
    QuietWrite& noted = quiet_writes[quiet_write_count++];
    noted.slot = nullptr;
    series_make_at(&noted.before, T_VECTOR, series_node(held), int32_t(at));
    noted.item = 0;
    std::memcpy(&noted.item, item, b->unit());
    vector_store_item(item, value, b->unit(), items);
    return true;
}

// Whether quiet evaluation may append a cell to the block! or remove one
// from it: there is room for a note, and the block is written as
// quiet_block_writable_q says, neither owned nor protected.
static bool quiet_block_edit_q(const Cell* block) {
    return cell_type(block) == T_BLOCK && quiet_write_count < QUIET_WRITES && series_node(block) &&
           !ownership_possible_q(block) && quiet_block_writable_q(series_buffer_of(block));
}

// Whether a note names a slot among the cells of b: growth would move
// them, and the undo would put that slot back in the buffer left behind.
static bool quiet_slot_within(SeriesBuffer* b) {
    const uint8_t* lo = b->data();
    const uint8_t* hi = lo + b->size;
    for (uint32_t i = 0; i < quiet_write_count; i++) {
        auto* slot = reinterpret_cast<const uint8_t*>(quiet_writes[i].slot);
        if (slot >= lo && slot < hi) return true;
    }
    return false;
}

bool quiet_append(const Cell* block, const Cell* value) {
    if (!quiet_block_edit_q(block)) return false;
    Node node = series_node(block);
    SeriesBuffer* b = series_buffer(node);
    uint32_t length = cells_length(b);
    if (uint64_t(length + 1) * sizeof(Cell) > b->size - b->head) {
        // Grown to twice the need, as the interpreter's append grows it,
        // where that needs no collection and no note names one of its
        // cells; else the interpreter's append grows it, and the appends
        // after it find room again.
        if (quiet_slot_within(b) ||
            !series_grow_quiet(node, std::max<uint64_t>((uint64_t(length) + 1) * 2, 4))) {
            quiet_retry();
            return false;
        }
        b = series_buffer(node);
    }
    QuietWrite& noted = quiet_writes[quiet_write_count++];
    noted.slot = nullptr;
    series_make_at(&noted.before, T_BLOCK, node, int32_t(length));
    noted.item = 0;
    reinterpret_cast<Cell*>(b->data())[length] = *value;
    b->tail += sizeof(Cell);
    quiet_block_written(b);
    return true;
}

bool quiet_block_remove(const Cell* block, Cell* removed) {
    if (!quiet_block_edit_q(block)) return false;
    Node node = series_node(block);
    SeriesBuffer* b = series_buffer(node);
    uint32_t length = cells_length(b);
    // At the index as remove and take clamp it.
    uint32_t at = series_index_clamped(block);
    if (at >= length) {
        cell_init(removed, T_NONE);
        return true;
    }
    // A block's head may leave by its buffer's start moving (see
    // series_drop_head). Moving the block into a frame of its own first is
    // left to the general remove; a block in one already drops its head
    // here, the cells staying where the notes before may name them, and the
    // undo moves the start back.
    HeadDrop way = at == 0 ? series_head_drop_way(node, sizeof(Cell)) : HeadDrop::CELLS;
    if (way == HeadDrop::FRAME) return false;
    Cell* cells = block_cells(b);
    uint32_t n = quiet_write_count++;
    QuietWrite& noted = quiet_writes[n];
    noted.slot = nullptr;
    series_make_at(&noted.before, T_BLOCK, node, int32_t(at));
    quiet_removed[n] = *removed = cells[at];
    if (way == HeadDrop::START && series_drop_head(node, sizeof(Cell))) {
        noted.item = QUIET_HEAD_DROP;
        quiet_block_written(series_buffer(node));
        return true;
    }
    noted.item = QUIET_REMOVAL;
    std::memmove(cells + at, cells + at + 1, size_t(length - at - 1) * sizeof(Cell));
    b->tail -= sizeof(Cell);
    quiet_removal_floor = quiet_write_count;
    quiet_block_written(b);
    return true;
}

// Notes a quiet append to a string or a binary whose tail was at the byte
// offset tail before it.
static void quiet_tail_noted(const Cell* series, uint32_t tail) {
    QuietWrite& noted = quiet_writes[quiet_write_count++];
    noted.slot = nullptr;
    series_make_at(&noted.before, cell_type(series), series_node(series), 0);
    noted.item = tail;
}

bool quiet_text_rewrite_noted(const Cell* string, uint32_t from, uint32_t to) {
    if (cell_type(string) != T_STRING || !series_node(string)) return false;
    if (quiet_write_count == QUIET_WRITES) {
        quiet_limit_met = true;
        return false;
    }
    SeriesBuffer* b = series_buffer_of(string);
    uint32_t start = b->head + from * b->unit();
    uint32_t end = b->head + to * b->unit();
    if (from > to || end > b->tail || end - start > QUIET_TEXT_SAVED_MAX) return false;
    uint32_t count = end - start;
    Node saved = series_new_bytes_quiet(count);
    if (!saved) {
        quiet_limit_met = true;
        return false;
    }
    // Read again: the copy's buffer was carved, though nothing moved.
    b = series_buffer_of(string);
    SeriesBuffer* copy = series_buffer(saved);
    std::memcpy(copy->head_ptr(), b->data() + start, count);
    copy->tail = copy->head + count;
    quiet_text_saved[quiet_write_count] = saved;
    QuietWrite& noted = quiet_writes[quiet_write_count++];
    noted.slot = nullptr;
    series_make_at(&noted.before, T_STRING, series_node(string), int32_t(start + 1));
    noted.item = b->tail;
    return true;
}

// Grows a one-byte string without room for count more bytes as the
// interpreter's append grows it (to twice its size, or to the need when
// that is more), where that needs no collection: the bytes to append, which
// move with the string when they are its own text, or nullptr when the
// interpreter's append is to grow it (the appends after it find room again).
[[gnu::noinline]] static const uint8_t* quiet_text_grow(const Cell* string, const Cell* value,
                                                        const uint8_t* bytes, uint32_t count) {
    SeriesBuffer* b = series_buffer_of(string);
    // A copy starts the text at the new buffer's start; the notes of this
    // evaluation hold byte offsets from the old one's, which a head offset
    // left by removals at the head would make wrong after it.
    if (b->head) {
        quiet_retry();
        return nullptr;
    }
    bool own = cell_type(value) == T_STRING && series_node(value) == series_node(string);
    uint32_t offset = own ? uint32_t(bytes - b->head_ptr()) : 0;
    uint64_t need = uint64_t(b->tail - b->head) + count;
    uint64_t size = (std::max<uint64_t>(need, uint64_t(b->size) * 2) + 15) & ~uint64_t(15);
    if (size > INT32_MAX || !series_grow_quiet(series_node(string), size)) {
        quiet_retry();
        return nullptr;
    }
    return own ? series_buffer_of(string)->head_ptr() + offset : bytes;
}

bool quiet_append_text(const Cell* string, const Cell* value) {
    if (cell_type(string) != T_STRING || quiet_write_count == QUIET_WRITES || !series_node(string))
        return false;
    SeriesBuffer* b = series_buffer_of(string);
    if (b->unit() != 1 || (b->flags & (SERIES_OWNED | SERIES_KEY_SHARED | SERIES_HASH_KEY)))
        return false;
    uint8_t byte = 0;
    const uint8_t* bytes = &byte;
    uint32_t count = 1;
    if (cell_type(value) == T_CHAR) {
        if (uint32_t(cell_int(value)) > 0x7F) return false;
        byte = uint8_t(cell_int(value));
    } else if (cell_type(value) == T_STRING && series_node(value)) {
        // Text of one-byte units holds the same bytes in either string.
        SeriesBuffer* from = series_buffer_of(value);
        if (from->unit() != 1) return false;
        uint32_t length = from->length();
        uint32_t index = std::min<uint32_t>(uint32_t(std::max(series_index(value), 0)), length);
        bytes = from->head_ptr() + index;
        count = length - index;
    } else {
        return false;
    }
    if (count > b->size - b->tail) {
        if (!(bytes = quiet_text_grow(string, value, bytes, count))) return false;
        b = series_buffer_of(string);
    }
    quiet_tail_noted(string, b->tail);
    // The text may be the string's own: its bytes lie before the tail.
    std::memcpy(b->data() + b->tail, bytes, count);
    b->tail += count;
    return true;
}

// The binary! module's append and its append of one byte in place.
static ActionFn quiet_binary_insert = nullptr;
static QuietBinaryAppend quiet_binary_append = nullptr;

void quiet_binary_append_set(ActionFn insert, QuietBinaryAppend append) {
    quiet_binary_insert = insert;
    quiet_binary_append = append;
}

bool quiet_append_byte(Cell* binary, const Cell* value) {
    if (cell_type(binary) != T_BINARY || !quiet_binary_append ||
        action_slot(T_BINARY, A_APPEND) != quiet_binary_insert ||
        quiet_write_count == QUIET_WRITES || !series_node(binary))
        return false;
    SeriesBuffer* b = series_buffer_of(binary);
    uint32_t tail = b->tail;
    if (tail >= b->size) {
        // The interpreter's append grows the binary, and the appends after
        // it find room again.
        quiet_retry();
        return false;
    }
    if (!quiet_binary_append(binary, value)) return false;
    quiet_tail_noted(binary, tail);
    return true;
}

// path_read_paren for a map! head: the paren's value is the key as it
// stands (a get-word there is a key, not read), looked up as path_read_map
// looks it up.
[[gnu::noinline]] static bool path_read_map_paren(const Cell* map, const Cell* element, Cell* out,
                                                  uint32_t nesting) {
    Cell held = *map;
    Cell key;
    bool quiet = (series_buffer_of(element)->flags & SERIES_FORMLESS)
                     ? chain_paren(element, &key, nesting)
                     : quiet_paren_formed(element, &key, nesting);
    return quiet && cell_type(&key) != T_GET_WORD && path_read_map(&held, &key, out);
}

bool path_read_paren(const Cell* head, const Cell* element, Cell* out, uint32_t nesting) {
    const Cell* value = word_value_or_null(head);
    if (!value) return false;
    if (cell_type(value) == T_MAP) return path_read_map_paren(value, element, out, nesting);
    if (cell_type(value) != T_BLOCK && !series_path_type_q(cell_type(value))) return false;
    // The paren may set the head's word: the path reads the word first.
    Cell held = *value;
    Cell index;
    bool quiet = (series_buffer_of(element)->flags & SERIES_FORMLESS)
                     ? chain_paren(element, &index, nesting)
                     : quiet_paren_formed(element, &index, nesting);
    if (!quiet || cell_type(&index) != T_INTEGER) return false;
    return path_read_from(&held, &index, out);
}

bool paren_value_quiet(const Cell* paren, Cell* out) {
    if (trace_state.tracing || !quiet_room_q()) return false;
    if (quiet_paren(paren, out, 0)) {
        quiet_kept();
        return true;
    }
    quiet_undo();
    quiet_limit_met = false;
    return false;
}

bool quiet_block_statements(const Cell* block, Cell* out, uint32_t nesting) {
    if (BlockForm* form = form_get(block)) return form_enter(*form, 2, out, nesting);
    return quiet_block_steps(block, out, nesting);
}

bool quiet_rounds(const Cell* body, Cell* slot, int32_t count, Cell* out, uint32_t nesting) {
    Cell number;
    cell_init(&number, T_INTEGER);
    BlockForm* form = nullptr;
    for (int32_t round = 1; round <= count; round++) {
        if (slot) {
            cell_set_int(&number, round);
            quiet_write_counted(slot, &number);
            *slot = number;
        }
        if (interrupt_requested) return false;
        // The form of the first round serves the next ones while it stays
        // ready and its checks hold: a round pins it, and nothing else runs
        // between two rounds that could take its slot.
        if (!form || form->state != FormState::ready || form->guarded_writes != quiet_word_writes)
            form = form_get(body, true);
        if (form) {
            if (!form_enter(*form, 2, out, nesting)) return false;
        } else if (!quiet_block_steps(body, out, nesting)) {
            return false;
        }
    }
    return true;
}

static bool quiet_body(const Cell* body, SeriesBuffer* b, Cell* out, uint32_t nesting) {
    // The library's first, last, empty? and the like, read in line.
    if ((b->flags & SERIES_LIBRARY) && quiet_reader_body(body, b, out)) return true;
    if (BlockForm* form = form_get(body)) return form_enter(*form, 1, out, nesting);
    return quiet_body_steps(body, b, out, nesting);
}

// How the quiet start of a block evaluation ended.
enum class QuietStart { done, stopped, interrupted, returned };

// The quiet start's expression at `at` was not quiet: a return met in it is
// taken (see quiet_return_noted), anything else is left to the interpreter.
// Apart, so that the quiet start's steps stay as lean as they were.
[[gnu::noinline]] static QuietStart quiet_start_failed(const QuietCode& code, uint32_t at,
                                                       SeriesBuffer* b, Node node, bool body,
                                                       ExitCode* x) {
    if (!body) quiet_return_noted(code, at, 0);
    if (quiet_return_met_q(b)) {
        *x = quiet_return_take(b);
        return QuietStart::returned;
    }
    quiet_undo();
    quiet_refused_at(b, node, at);
    return QuietStart::stopped;
}

// Evaluates the block's expressions from *position, as long as they are
// quiet, without the block's frame and position entry: each value goes where
// the frame's ARGS[0] would be (the data top on entry). done: the block is
// evaluated and its value placed as the frame's unwind places it. stopped:
// *position is an expression that is not quiet, the data top back on entry.
// interrupted: Ctrl+C came while the expression before *position ran, whose
// value is the last pushed. returned: a return met in the expression at
// *position (see quiet_return_noted) was taken, its code in *x. In a
// function's body (body), a return is taken too.
[[gnu::always_inline]] static inline QuietStart eval_block_quiet(Node node, SeriesBuffer* b, uint32_t* position,
                                          uint32_t end, bool last, bool body, ExitCode* x) {
    Cell* result = data_stack.top;
    QuietCode code{eval_cells(b), end};
    // The stacks stand where they stood before each expression, so the room
    // checked before the first holds for them all.
    bool room = false;
    for (;;) {
        uint32_t at = *position;
        if (!quiet_worth_at_q(b, node, at)) return QuietStart::stopped;
        if (!room && !(room = quiet_room_q())) return QuietStart::stopped;
        if (body && quiet_return(code, at, result)) {
            quiet_kept();
            data_stack.top = result + 1;
            if (last) cell_copy(result, data_stack.args);
            return QuietStart::done;
        }
        if (!quiet_expression_in_line(code, &at, result))
            return quiet_start_failed(code, at, b, node, body, x);
        quiet_kept();
        *position = at;
        // Nothing between two quiet expressions reads the data top: it
        // goes above the value only when the quiet start ends with it.
        if (interrupt_requested) {
            data_stack.top = result + 1;
            return QuietStart::interrupted;
        }
        if (at >= end) {
            data_stack.top = result + 1;
            if (last) cell_copy(result, data_stack.args);
            return QuietStart::done;
        }
    }
}

// eval_expression(cursor, false, true, false) with its steps for a call of
// a function of the simple shape, and for a paren, taken in line, as the
// first expression of a paren or of a chosen branch mostly is one of them.
[[gnu::always_inline]] static inline ExitCode eval_call_expression(EvalCursor& cursor) {
    Cell* start = data_stack.top;
    const Cell* code = block_cells(series_buffer_of(cursor.block)) + cursor.position;
    const Cell* value;
    uint32_t shape;
    if (cell_type(code) == T_PAREN && !trace_state.tracing)
        return paren_expression(cursor, code, false);
    if (trace_state.tracing || cell_type(code) != T_WORD || !(value = word_value_or_null(code)) ||
        !callable_type_q(cell_type(value)) || !call_shape(value, &shape) ||
        (shape & ARGS_SPECIAL))
        return eval_expression(cursor, false, true, false);
    cursor.position++;
    ExitCode x = call_simple_word(value, shape, cursor, code);
    if (x != EXIT_CODE_NONE) return x;
    const Cell* op = infix_operator(cursor);
    return op ? eval_infix(cursor, start, op) : EXIT_CODE_NONE;
}

// The block's expressions from position evaluated in the running frame,
// with the block's position entry but without a frame of its own: each value
// goes where the frame's ARGS[0] would be (the data top on entry) and the
// data stack ends as the frame's unwind leaves it. A block frame carries no
// name, context or body flag, so errors, exits and the call chain find the
// same frames without it; every call inside marks its own frame. Not taken
// while tracing, whose events report the block's frame.
[[gnu::always_inline]] static inline ExitCode eval_block_frameless(const Cell* block,
                                                                   uint32_t position, uint32_t end,
                                                                   bool last, bool entered,
                                                                   bool first_call = false) {
    Cell* base = data_stack.top;
    PositionEntry entry(block);
    Cell* code = entry.cell;
    EvalCursor cursor{code, position, end};
    ExitCode x;
    if (entered && interrupt_requested && (x = stack_throw_halt())) return x;
    for (;;) {
        series_index_set(code, int32_t(cursor.position));
        data_stack.top = base;
        if (first_call) {
            first_call = false;
            x = eval_call_expression(cursor);
        } else {
            x = eval_expression(cursor, false, true, false);
        }
        if (x != EXIT_CODE_NONE) return x;
        if (data_stack.top != base + 1) {
            cell_copy(data_stack.top - 1, base);
            data_stack.top = base + 1;
        }
        // Ctrl+C at the console halts the command after any expression.
        if (interrupt_requested && (x = stack_throw_halt())) return x;
        if (trace_state.tracing || code_ended(cursor)) break;
    }
    if (!code_ended(cursor)) {
        // Tracing was switched on inside: the rest goes through the framed
        // evaluation, whose events report the block. The entry's copy is
        // read, as the block given may lie in a buffer that has moved.
        Cell rest = *code;
        series_index_set(&rest, int32_t(cursor.position));
        data_stack.top = base;
        return eval_block_in(&rest, last, false);
    }
    if (last) cell_copy(base, data_stack.args);
    return EXIT_CODE_NONE;
}

// A block evaluated from position as eval_block_in goes on once its quiet
// start has stopped there (entered: at the block's start), its value copied
// into ARGS[0]; apart, so that the block evaluation keeps its frameless
// steps in line.
static __attribute__((noinline)) ExitCode eval_block_rest(const Cell* block, uint32_t position,
                                                          uint32_t end, bool entered) {
    native_stack_check();
    return eval_block_frameless(block, position, end, true, entered, true);
}

// A block whose one expression is an if, unless or either that branch_quiet
// takes, evaluated as eval_block_frameless would evaluate it, without its
// loop and eval_expression's dispatch: the value goes where the loop puts
// it. False, touching nothing, where the block must be evaluated as usual.
// The caller has seen a word at start and a block at the end.
static __attribute__((noinline)) bool eval_block_branch(const Cell* block, uint32_t start,
                                                        uint32_t end, bool last, ExitCode* x) {
    SeriesBuffer* b = series_buffer_of(block);
    const Cell* word = eval_cells(b) + start;
    const Cell* function = word_value_or_null(word);
    uint32_t shape;
    if (!function || cell_type(function) != T_NATIVE || !call_shape(function, &shape) ||
        !(shape & ARGS_BRANCH_MASK) || (shape & ARGS_QUIET))
        return false;
    Cell* base = data_stack.top;
    {
        PositionEntry entry(block);
        Cell* code = entry.cell;
        series_index_set(code, int32_t(start));
        EvalCursor cursor{code, start + 1, end};
        if (!branch_quiet(function, shape, cursor, word, false, x, true)) return false;
    }
    if (*x != EXIT_CODE_NONE) return true;
    // Ctrl+C at the console halts the command after any expression.
    if (interrupt_requested && (*x = stack_throw_halt())) return true;
    if (last) cell_copy(base, data_stack.args);
    return true;
}

// The framed evaluation of a block (see eval_block_in), from position,
// where the quiet start ended as quiet says.
static __attribute__((noinline)) ExitCode eval_block_framed(const Cell* block, uint32_t start,
                                                            uint32_t position, uint32_t end,
                                                            bool last, QuietStart quiet);

// eval_block_in, a copy for bodies and one for other blocks, so that the
// steps bodies alone take cost the others nothing.
template <BlockKind kind> static ExitCode eval_block_of(const Cell* block, bool last) {
    constexpr bool body = kind == BlockKind::body;
    native_stack_check();
    SeriesBuffer* b = series_buffer_of(block);
    uint32_t end = cells_length(b);
    uint32_t start = uint32_t(series_index(block)) > end ? end : uint32_t(series_index(block));
    uint32_t position = start;
    QuietStart quiet = QuietStart::stopped;
    if (start < end && !trace_state.tracing) {
        // A block whose quiet start failed lately at its first expression
        // (see quiet_worth_at_q) counts the skip and goes straight to the
        // steps after the quiet start, which would stop there at once.
        if (start == 0 && start + 1 < end && (b->flags & SERIES_QUIET_SKIPS)) {
            b->flags -= SERIES_QUIET_SKIP;
            goto frameless;
        }
        if (start + 1 == end && !interrupt_requested &&
            eval_block_plain(eval_cells(b), start, last))
            return EXIT_CODE_NONE;
        ExitCode x;
        quiet = eval_block_quiet(series_node(block), b, &position, end, last, body, &x);
        if (quiet == QuietStart::returned) return x;
        // A body's quiet start that took its first expression eases the
        // count of its failures at the nesting limits (see quiet_passed_at).
        if (body && start == 0 && position != 0) quiet_eased_at(b);
        if (quiet == QuietStart::done) return EXIT_CODE_NONE;
    }
    if (quiet == QuietStart::stopped && position < end && !trace_state.tracing) {
    frameless:
        // A function's body that starts with a word and ends with a block
        // may be one branch (see eval_block_branch), as bodies often are.
        ExitCode x;
        if (body && position == start && cell_type(eval_cells(b) + end - 1) == T_BLOCK &&
            cell_type(eval_cells(b) + start) == T_WORD &&
            eval_block_branch(block, start, end, last, &x))
            return x;
        return eval_block_frameless(block, position, end, last, position == start,
                                    kind == BlockKind::paren);
    }
    return eval_block_framed(block, start, position, end, last, quiet);
}

static ExitCode eval_block_framed(const Cell* block, uint32_t start, uint32_t position,
                                  uint32_t end, bool last, QuietStart quiet) {
    // The frame and position entry, as entering the block marks them, and
    // the evaluation goes on where the quiet start stopped.
    Cell* base = data_stack.top - (quiet == QuietStart::interrupted ? 1 : 0);
    PositionEntry entry(block);
    Cell* code = entry.cell;
    data_stack.top = base;
    stack_mark_block(nullptr);
    EvalCursor cursor{code, position, end};
    ExitCode x;
    if (quiet == QuietStart::interrupted) {
        data_stack.top = base + 1;
        if ((x = stack_throw_halt())) return x;
        if (code_ended(cursor)) goto finish;
        stack_reset();
    } else if (position == start) {
        if (trace_state.tracing) trace_event(TRACE_ENTER, &cursor, nullptr, nullptr);
        if (interrupt_requested && (x = stack_throw_halt())) return x;
        if (start >= end) {
            stack_box_new(T_UNSET);
            goto finish;
        }
    }
    for (;;) {
        series_index_set(code, int32_t(cursor.position));
        x = eval_expression(cursor, false, false, false);
        if (x != EXIT_CODE_NONE) return x;
        // Ctrl+C at the console halts the command after any expression.
        if (interrupt_requested && (x = stack_throw_halt())) return x;
        if (code_ended(cursor)) break;
        stack_reset();
    }
finish:
    if (trace_state.tracing) trace_event(TRACE_EXIT, &cursor, nullptr, data_stack.args);
    if (last) stack_unwind_last();
    else stack_unwind_keep();
    return EXIT_CODE_NONE;
}

ExitCode eval_block(const Cell* block, bool last) { return eval_block_in(block, last, false); }

ExitCode eval_next(EvalCursor& cursor, bool push) {
    PositionEntry position(cursor.block);
    series_index_set(position.cell, int32_t(cursor.position));
    stack_mark_native_interp(nullptr);
    ExitCode x = eval_expression(cursor, false, true, false);
    if (x != EXIT_CODE_NONE) return x;
    if (push) stack_unwind_keep();
    else stack_unwind_last();
    return EXIT_CODE_NONE;
}

ExitCode eval_next_operators(EvalCursor& cursor, const Cell* value, const Cell* op) {
    // Nothing below allocates before the value is pushed and the operator
    // read, so both pointers hold until then.
    PositionEntry position(cursor.block);
    series_index_set(position.cell, int32_t(cursor.position));
    stack_mark_native_interp(nullptr);
    cursor.position++;
    Cell* start = stack_push(value);
    ExitCode x = eval_infix(cursor, start, op);
    if (x != EXIT_CODE_NONE) return x;
    stack_unwind_keep();
    return EXIT_CODE_NONE;
}

ExitCode do_next_index(const Cell* block, uint32_t* index) {
    PositionEntry position(block);
    uint32_t end = series_buffer_of(position.cell)->length();
    if (*index >= end) {
        stack_box_new(T_UNSET);
        return EXIT_CODE_NONE;
    }
    series_index_set(position.cell, int32_t(*index));
    EvalCursor cursor{position.cell, *index, end};
    ExitCode x = eval_expression(cursor, false, false, false);
    *index = cursor.position;
    return x;
}

// ---- calls from C++ ------------------------------------------------------------------------

void function_apply(const Cell* function, const Cell* args, uint32_t count, Cell* out) {
    code_changed();  // called from C++, which may have changed code
    CellRoot call;
    block_make_at(&call.cell, int32_t(count + 1));
    stack_push(&call.cell);
    stack_push(function);
    block_append_last();
    for (uint32_t i = 0; i < count; i++) {
        stack_push(&args[i]);
        block_append_last();
    }
    stack_pop(1);
    Cell* mark = data_stack.top;
    ExitCode code = eval_block(&call.cell, false);
    if (code != EXIT_CODE_NONE) exit_throw(code);
    cell_copy(data_stack.top - 1, out);
    data_stack.top = mark;
}

} // namespace kel
