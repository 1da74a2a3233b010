// The natives table and its fill counter.
#include "core/natives_table.hpp"
#include "core/error.hpp"

namespace kel {

NativeFn natives_table[NATIVES_TABLE_SLOTS + 1];
static uint32_t natives_fill = 1;
int8_t native_comparisons[NATIVES_TABLE_SLOTS + 1];
uint8_t native_roles[NATIVES_TABLE_SLOTS + 1];
bool native_calms[NATIVES_TABLE_SLOTS + 1];
static RoutineRunner routine_runner = nullptr;

// Resets every slot to empty and every tag to its neutral value; the fill counter returns to 1, so
// slot 0 is never handed out.
void natives_table_init() {
    for (NativeFn& entry : natives_table) entry = nullptr;
    for (int8_t& comparison : native_comparisons) comparison = -1;
    for (uint8_t& role : native_roles) role = NATIVE_ROLE_NONE;
    for (bool& calm : native_calms) calm = false;
    natives_fill = 1;
}

uint32_t native_register(NativeFn entry) {
    // The counter runs past the last slot only after index 120 has been handed out. The next call
    // then raises instead of writing past the arrays.
    if (natives_fill > NATIVES_TABLE_SLOTS) error_raise(ERR_LIMIT_HIT);
    natives_table[natives_fill] = entry;
    native_comparisons[natives_fill] = -1;
    native_roles[natives_fill] = NATIVE_ROLE_NONE;
    native_calms[natives_fill] = false;
    // The post-increment returns the slot just written. The first registration after init answers
    // 1 and leaves the counter at 2.
    return natives_fill++;
}

void native_register_at(uint32_t index, NativeFn entry) {
    if (index < 1 || index > NATIVES_TABLE_SLOTS) error_raise(ERR_LIMIT_HIT);
    natives_table[index] = entry;
    native_comparisons[index] = -1;
    native_roles[index] = NATIVE_ROLE_NONE;
    native_calms[index] = false;
    // Moves the counter past a slot placed above it, so native_register never overwrites it. For
    // example, with the counter at 10, placing index 50 sets it to 51, and slots 10 to 49 are then
    // reachable only through this function.
    if (index >= natives_fill) natives_fill = index + 1;
}

void native_comparison_tag(uint32_t index, int32_t comparison) {
    if (index < 1 || index > NATIVES_TABLE_SLOTS) error_raise(ERR_LIMIT_HIT);
    // The tag is narrowed to int8_t, so only codes within -128..127 keep their value.
    native_comparisons[index] = int8_t(comparison);
}

void native_role_tag(uint32_t index, NativeRole role) {
    if (index < 1 || index > NATIVES_TABLE_SLOTS) error_raise(ERR_LIMIT_HIT);
    native_roles[index] = role;
}

void native_calm_tag(uint32_t index) {
    if (index < 1 || index > NATIVES_TABLE_SLOTS) error_raise(ERR_LIMIT_HIT);
    native_calms[index] = true;
}

void routine_runner_set(RoutineRunner runner) { routine_runner = runner; }

void routine_run(const Cell* routine) {
    // Raises before calling, since the runner pointer stays null until a module sets it.
    if (!routine_runner) error_raise(ERR_ROUTINES);
    routine_runner(routine);
}

static RoutineTypeTested routine_type_tester = nullptr;

void routine_type_tested_set(RoutineTypeTested tested) { routine_type_tester = tested; }

uint8_t routine_type_tested(const Cell* routine) {
    // Without a tester registered, every routine answers 0, the same as a routine that tests no
    // single type.
    return routine_type_tester ? routine_type_tester(routine) : 0;
}

static RoutineShiftOf routine_shifter = nullptr;

void routine_shift_of_set(RoutineShiftOf shift_of) { routine_shifter = shift_of; }

uint8_t routine_shift_of(const Cell* routine) {
    // Without a registered function, every routine answers ROUTINE_SHIFT_NONE.
    return routine_shifter ? routine_shifter(routine) : ROUTINE_SHIFT_NONE;
}

static RoutineKeepsQ routine_keeper = nullptr;

void routine_keeps_q_set(RoutineKeepsQ keeps) { routine_keeper = keeps; }

// Short-circuits to false when no function is registered.
bool routine_keeps_q(const Cell* routine) { return routine_keeper && routine_keeper(routine); }

static RoutineQuietStepOf routine_quiet_stepper = nullptr;

void routine_quiet_step_of_set(RoutineQuietStepOf step_of) { routine_quiet_stepper = step_of; }

RoutineQuietStep routine_quiet_step_of(const Cell* routine) {
    // Without a registered function, the answer is a null step with arity 0 and a null span step.
    return routine_quiet_stepper ? routine_quiet_stepper(routine) : RoutineQuietStep{nullptr, 0};
}

} // namespace kel
