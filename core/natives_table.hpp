// The natives table: the entry of every native routine by its native index
// (1 to 120; 108 to 120 are accepted by make native! but stay empty).
// native! values carry the index, so boot and serialised data stay valid.
//
// Calling convention: the caller marks a frame and pushes the arguments in
// spec order (mandatory arguments, then each refinement's arguments at the
// positions it gives); the native reads them from ARGS[0..], leaves its
// result in ARGS[0] and answers EXIT_CODE_NONE, or the pending exit it raised
// or received (break, continue, return, exit, throw) for its caller to hand on.
#pragma once
#include "core/exits.hpp"
#include <cstdint>

namespace kel {

constexpr uint32_t NATIVES_TABLE_SLOTS = 120;
constexpr uint32_t NATIVES_DEFINED = 107;  // indexes with a fixed meaning

// check: the caller has not checked the argument types (1 from code outside the
// interpreter, 0 from it). refinements: one position per refinement of the
// spec, in spec order: -1 when absent, else the index of its first argument
// cell counted from ARGS[0] (any value but -1 for one without arguments).
using NativeFn = ExitCode (*)(bool check, const int32_t* refinements);

// Takes the table (every slot empty) with the fill counter at 1.
void natives_table_init();
// Stores the entry at the fill counter and advances it; returns its index.
// Registration past the last slot raises internal error limit-hit.
uint32_t native_register(NativeFn entry);
// Stores the entry at a given index (1..120).
void native_register_at(uint32_t index, NativeFn entry);
// The entry of every index; slot 0 unused.
extern NativeFn natives_table[NATIVES_TABLE_SLOTS + 1];
// The entry of an index, null for an empty slot or an index outside 1..120.
// Inline: every call of a native goes through it.
inline NativeFn native_entry(uint32_t index) {
    return index >= 1 && index <= NATIVES_TABLE_SLOTS ? natives_table[index] : nullptr;
}

// The comparison (a CompareOp) each slot's native computes, -1 for a native
// that is no comparison. The interpreter computes a tagged comparison of two
// numbers itself instead of calling the native. Registering an entry at a
// slot clears its tag.
extern int8_t native_comparisons[NATIVES_TABLE_SLOTS + 1];
void native_comparison_tag(uint32_t index, int32_t comparison);
[[gnu::always_inline]] inline int32_t native_comparison(uint32_t index) {
    return index <= NATIVES_TABLE_SLOTS ? native_comparisons[index] : -1;
}
// Other natives the interpreter knows by what they do, not by their entry:
// it computes square-root of a number, not of a value and any and all of a
// block of values, takes a return in a function's body, evaluates the block
// if, unless or either chooses itself, reduces a block of quiet
// expressions, tells whether a number or char is zero and evaluates the
// block do is given and sets words as set does. Registering an entry at a slot
// clears its role too.
enum NativeRole : uint8_t {
    NATIVE_ROLE_NONE = 0, NATIVE_ROLE_SQUARE_ROOT, NATIVE_ROLE_RETURN,
    NATIVE_ROLE_IF, NATIVE_ROLE_UNLESS, NATIVE_ROLE_EITHER, NATIVE_ROLE_NOT,
    NATIVE_ROLE_ANY, NATIVE_ROLE_ALL, NATIVE_ROLE_REDUCE, NATIVE_ROLE_ZERO_Q,
    NATIVE_ROLE_LOOP, NATIVE_ROLE_REPEAT, NATIVE_ROLE_WHILE, NATIVE_ROLE_DO,
    NATIVE_ROLE_SET, NATIVE_ROLE_SWITCH, NATIVE_ROLE_CASE,
};
extern uint8_t native_roles[NATIVES_TABLE_SLOTS + 1];
void native_role_tag(uint32_t index, NativeRole role);
inline NativeRole native_role(uint32_t index) {
    return index <= NATIVES_TABLE_SLOTS ? NativeRole(native_roles[index]) : NATIVE_ROLE_NONE;
}

// The natives that write no series and no word but through word_set and its
// kind (see core/code_calm.hpp): if, any, loop, foreach and the like, which code runs
// in; the interpreter calls them without ending code's calm. Every other
// native is taken to change code. Registering an entry at a slot clears its
// tag.
extern bool native_calms[NATIVES_TABLE_SLOTS + 1];
void native_calm_tag(uint32_t index);
[[gnu::always_inline]] inline bool native_calm_q(uint32_t index) {
    return index <= NATIVES_TABLE_SLOTS && native_calms[index];
}

// Runs a routine! whose arguments are in place in the running frame, through
// the runner the library sets at start; without one it raises internal error
// routines.
struct Cell;
using RoutineRunner = void (*)(const Cell* routine);
void routine_runner_set(RoutineRunner runner);
void routine_run(const Cell* routine);
// The type a routine tests its one argument for, when it is a test of one
// type and nothing else (such as none?); 0 for any other routine. Answered by
// the routines' module once it registers the function here.
using RoutineTypeTested = uint8_t (*)(const Cell* routine);
void routine_type_tested_set(RoutineTypeTested tested);
uint8_t routine_type_tested(const Cell* routine);
// The shift a routine makes of its two integer! arguments (shift-left,
// shift-right, shift-logical), ROUTINE_SHIFT_NONE for any other routine.
// Answered by the routines' module once it registers the function here.
enum RoutineShift : uint8_t {
    ROUTINE_SHIFT_NONE, ROUTINE_SHIFT_LEFT, ROUTINE_SHIFT_RIGHT, ROUTINE_SHIFT_LOGICAL
};
using RoutineShiftOf = uint8_t (*)(const Cell* routine);
// The shift of data by count bits, as the shift native and the shift routines
// make it: a negative count is 0; a count past 31 shifts every bit out (0, or
// -1 for a negative data shifted right arithmetically).
inline int32_t integer_shift(uint8_t shift, int32_t data, int32_t count) {
    uint32_t bits = uint32_t(count);
    if (bits > 31) [[unlikely]] {
        if (count < 0) return data;
        return shift == ROUTINE_SHIFT_RIGHT && data < 0 ? -1 : 0;
    }
    return shift == ROUTINE_SHIFT_LEFT    ? int32_t(uint32_t(data) << bits)
           : shift == ROUTINE_SHIFT_RIGHT ? data >> bits
                                          : int32_t(uint32_t(data) >> bits);
}
void routine_shift_of_set(RoutineShiftOf shift_of);
uint8_t routine_shift_of(const Cell* routine);
// Whether a routine is keep-value, the append of collect's keep, which quiet
// evaluation makes in place (see quiet_append). Answered by the routines'
// module once it registers the function here.
using RoutineKeepsQ = bool (*)(const Cell* routine);
void routine_keeps_q_set(RoutineKeepsQ keeps);
bool routine_keeps_q(const Cell* routine);
// The step by which quiet evaluation computes a routine whose value comes
// from its arguments alone, for arguments with which it writes nothing the
// code can see (split-text, join-values; replace-text where it finds nothing
// to replace), given its argument cells, which its spec admits: made, its
// value written to out; declined, for arguments the step leaves to the
// routine (which then raises or writes what it does); or no room, for want
// of an allocation that only a collection would make. A step pushes nothing
// on the data stack, whose cells above the top hold quiet evaluation's
// frames. With the count of arguments it takes, one to
// ROUTINE_STEP_ARGS_MAX; a null step for other routines. Answered by the
// routines' module once it registers the function here.
enum class RoutineStepDone : uint8_t { made, declined, no_room };
using RoutineStep = RoutineStepDone (*)(const Cell* args, Cell* out);
constexpr uint32_t ROUTINE_STEP_ARGS_MAX = 5;
// A step of a routine of one block argument that may take, where that
// argument is written as a reduce of a block (join-values reduce block), the
// values the block reduces to, read quietly into cells of their own, so that
// the reduced block is never made.
using RoutineSpanStep = RoutineStepDone (*)(const Cell* values, uint32_t count, Cell* out);
struct RoutineQuietStep {
    RoutineStep step;
    uint32_t arity;
    RoutineSpanStep span = nullptr;
};
using RoutineQuietStepOf = RoutineQuietStep (*)(const Cell* routine);
void routine_quiet_step_of_set(RoutineQuietStepOf step_of);
RoutineQuietStep routine_quiet_step_of(const Cell* routine);

} // namespace kel
