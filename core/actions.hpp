// The actions layer: one entry per action (1..62) that reads its arguments
// from the running frame, finds the function the first argument's datatype
// registered for the action in constant time and calls it with typed
// arguments; the result lands in ARGS[0]. Typed dispatchers do the same for
// values outside a frame. Comparison and its operation codes live here too.
#pragma once
#include "runtime/cell.hpp"
#include "core/registry.hpp"
#include <cstdint>

namespace kel {

// An action's entry: refinement positions as natives get them (one per
// refinement of the action's spec, -1 when absent, else the index of its
// first argument cell counted from ARGS[0]).
using ActionEntry = void (*)(const int32_t* refinements);

// Fills the entry table (slot 8 stays empty). Runs once, after every datatype
// is registered.
void actions_table_init();
// Entries of actions 1..62 by number; slot 0 unused.
extern ActionEntry actions_table[ACTION_COUNT + 1];
// The entry of action n, null for 8 and for n outside 1..62. Inline: every
// call of an action goes through it.
inline ActionEntry action_entry(uint32_t n) {
    return n >= 1 && n <= uint32_t(ACTION_COUNT) ? actions_table[n] : nullptr;
}

// The actions that write no value the code can see, for any datatype: the
// math on numbers and the reads and steps of series. The interpreter calls
// them without ending code's calm (see core/code_calm.hpp). Every other
// action may write (poke, append, random, which shuffles) or bind in place
// (make, to). An action that calls code back ends the calm itself before
// (the port actors), and so does an error.
constexpr uint64_t ACTIONS_CALM =
    1ull << A_ABSOLUTE | 1ull << A_ADD | 1ull << A_DIVIDE | 1ull << A_MULTIPLY |
    1ull << A_NEGATE | 1ull << A_POWER | 1ull << A_REMAINDER | 1ull << A_ROUND |
    1ull << A_SUBTRACT | 1ull << A_EVEN_Q | 1ull << A_ODD_Q | 1ull << A_AT | 1ull << A_BACK |
    1ull << A_COPY | 1ull << A_FIND | 1ull << A_HEAD | 1ull << A_HEAD_Q | 1ull << A_INDEX_Q |
    1ull << A_LENGTH_Q | 1ull << A_NEXT | 1ull << A_PICK | 1ull << A_SELECT | 1ull << A_SKIP |
    1ull << A_TAIL | 1ull << A_TAIL_Q;
inline bool action_calm_q(uint32_t n) { return n < 64 && (ACTIONS_CALM >> n & 1); }
// The actions that write only the series they are given first, and call
// no code back but an owner's change handler: a write into a text, or into
// a block no form was made from and no object owns, changes no code a form
// checks (see code_free_target_q in core/interpreter.cpp).
constexpr uint64_t ACTIONS_WRITING_TARGET =
    1ull << A_APPEND | 1ull << A_CHANGE | 1ull << A_CLEAR | 1ull << A_INSERT | 1ull << A_POKE |
    1ull << A_REMOVE | 1ull << A_REVERSE | 1ull << A_TAKE;
inline bool action_writing_target_q(uint32_t n) {
    return n < 64 && (ACTIONS_WRITING_TARGET >> n & 1);
}

// ---- lookup ----------------------------------------------------------------------------

// The function of action n for the type; a type without one raises script
// error expect-arg (calling word, the datatype, the first parameter's word).
ActionFn action_lookup(uint8_t type, int n);
// The error of that lookup, for an action whose function cannot serve the type.
[[noreturn]] void action_unsupported(uint8_t type);
inline ActionFn action_lookup_value(const Cell* value, int n) {
    return action_lookup(cell_type(value), n);
}
// The same lookups, as the action's own function type F.
template <class F> inline F action_lookup_as(uint8_t type, int n) {
    return reinterpret_cast<F>(action_lookup(type, n));
}
template <class F> inline F action_lookup_value_as(const Cell* value, int n) {
    return reinterpret_cast<F>(action_lookup_value(value, n));
}

// ---- typed dispatchers -----------------------------------------------------------------
// Refinement arguments are null when absent.

// make (to: false) or to (true): prototype (a datatype! selects the type) and
// spec; the result is written into out.
void dispatch_make(const Cell* proto, const Cell* spec, bool to, Cell* out);
// A new string with the formed (mold: molded) value, written into out; with a
// part limit (limit >= 0) cut to it.
void dispatch_form(const Cell* value, Cell* out, int32_t limit);
void dispatch_mold(const Cell* value, Cell* out, bool only, bool all, bool flat, int32_t limit);
// Path selection of the element in the parent: a get writes the value into
// out; a set (set_value not null) stores it. A type without it raises script
// error bad-path-type with the path, the datatype and the path positioned
// after the element (index: the element's position in the path's buffer), or
// bad-path-type2 with the element and the datatype when no path is given.
void dispatch_eval_path(const Cell* parent, const Cell* element, const Cell* set_value,
                        const Cell* path, uint32_t index, bool case_, Cell* out);

// The number a pick or poke index stands for: an integer! or char! its value,
// a logic! 1 for true and 2 for false. False for any other index.
bool index_argument(const Cell* index, int64_t* n);

// ---- comparison ------------------------------------------------------------------------

// The truth of the operation (CompareOp) on the two values. Values that
// cannot be compared are unequal and raise invalid-compare for an ordering.
bool compare_logic(const Cell* value1, const Cell* value2, int32_t op);
// The ordering of sort: -1, 0, 1 (or -2 when the type cannot compare).
int32_t compare_values(const Cell* value1, const Cell* value2, int32_t op);
// ARGS[0] := logic! of compare_logic(ARGS[0], ARGS[1], op).
void compare_push_logic(int32_t op);

} // namespace kel
