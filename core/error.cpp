// Raising a catalogued error: the record in flight and its collector root.
#include "core/error.hpp"
#include "core/block.hpp"
#include "core/exits.hpp"
#include "core/stack.hpp"
#include "core/string.hpp"
#include "core/unicode.hpp"
#include "runtime/collector.hpp"
#include "runtime/start.hpp"
#include "core/code_calm.hpp"

#include <cerrno>
#include <cstring>

namespace kel {

ErrorRecord error_in_flight = {};
static ErrorNearHook near_hook = nullptr;
static ErrorRaiseHook raise_hook = nullptr;

void error_near_hook_set(ErrorNearHook hook) { near_hook = hook; }
void error_raise_hook_set(ErrorRaiseHook hook) { raise_hook = hook; }

// Copies the named frames of the call stack, the newest ERROR_CHAIN_FRAMES of
// them, oldest first. The walk goes down from the top and stops there, so a
// raise in a deep recursion costs no more than one near the bottom. Nothing
// is allocated.
static void error_chain_record(ErrorRecord& error) {
    uint32_t count = 0;
    for (CallFrame* f = call_stack.top; f > call_stack.bottom && count < ERROR_CHAIN_FRAMES;) {
        --f;
        if (stack_frame_named(f)) error.chain[ERROR_CHAIN_FRAMES - ++count] = ChainFrame{f->symbol, f->context};
    }
    if (count < ERROR_CHAIN_FRAMES)
        std::memmove(error.chain, error.chain + (ERROR_CHAIN_FRAMES - count), count * sizeof(ChainFrame));
    error.chain_count = count;
}

LanguageError::LanguageError(ErrorCategory c, uint16_t i) : category(c), id(i) {
    ++error_in_flight.holders;
}

LanguageError::LanguageError(const LanguageError& other)
    : std::exception(other), category(other.category), id(other.id) {
    ++error_in_flight.holders;
}

LanguageError::~LanguageError() {
    if (error_in_flight.holders > 0) --error_in_flight.holders;
}

void error_record_set(ErrorCategory category, uint16_t id, const Cell* arg1, const Cell* arg2,
                      const Cell* arg3) {
    // Copied through locals first: an argument may be a cell of the record
    // itself (an error raised again with its own arguments).
    const Cell* given[3] = {arg1, arg2, arg3};
    Cell args[3];
    uint8_t count = 0;
    for (int i = 0; i < 3; ++i) {
        if (given[i]) {
            cell_copy(given[i], &args[i]);
            count = uint8_t(i + 1);
        } else {
            cell_init(&args[i], T_NONE);
        }
    }
    ErrorRecord& error = error_in_flight;
    error.category = category;
    error.id = id;
    error.arg_count = count;
    for (int i = 0; i < 3; ++i) cell_copy(&args[i], &error.args[i]);
    // No cell of an earlier raise stays: collections made while the record
    // had no holder did not follow them, and the raise hook marks the record.
    cell_init(&error.where, T_NONE);
    cell_init(&error.near, T_NONE);
    cell_init(&error.again, T_NONE);
    if (near_hook) near_hook(&error.near);
    error_chain_record(error);
}

// Records where the filled error happened and whether a try frame will catch
// it, and throws LanguageError. Inlined into each raiser, so that the throw
// leaves the raiser's own frame: each frame between the throw and the catcher
// costs the unwinder a step in each of its two walks.
[[noreturn, gnu::always_inline]] static inline void error_throw_record() {
    ErrorRecord& error = error_in_flight;
    error.frame = stack_call_depth();
    if (call_stack.top > call_stack.bottom) stack_caller_word(&error.where);
    else cell_init(&error.where, T_NONE);
    error.caught = stack_find_frame(KIND_TRY, true) != nullptr;
    // The hook (the trace event) sees the whole record, where and frame too.
    if (raise_hook) raise_hook();
    runtime_record.thrown = EXIT_CODE_ERROR;
    // What was written before the error may be caught and evaluation go on.
    code_changed();
    if (error.caught) throw ErrorForTry(error.category, error.id);
    throw LanguageError(error.category, error.id);
}

ExitCode error_status_enter() {
    CallFrame* target = stack_find_frame(KIND_TRY, true);
    // Only try pushes try frames, and its own handler covers the time its
    // frame stands: a frame is there whenever ErrorForTry reaches a native call.
    if (!target) throw LanguageError(error_in_flight.category, error_in_flight.id);
    ++error_in_flight.holders;
    return stack_throw_error(target);
}

void error_status_end() {
    if (error_in_flight.holders > 0) --error_in_flight.holders;
}

[[noreturn]] void error_status_throw() {
    ErrorForTry error(error_in_flight.category, error_in_flight.id);
    error_status_end();
    runtime_record.thrown = EXIT_CODE_ERROR;
    throw error;
}

// The raiser of every language error, the runtime's included.
[[noreturn]] void error_raise(ErrorCategory category, uint16_t id, const Cell* arg1, const Cell* arg2,
                              const Cell* arg3) {
    error_record_set(category, id, arg1, arg2, arg3);
    error_throw_record();
}

[[noreturn]] void error_raise_again(const Cell* error, ErrorCategory category, uint16_t id,
                                    const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    Cell value = *error;
    error_record_set(category, id, arg1, arg2, arg3);
    error_in_flight.again = value;
    error_throw_record();
}

void error_mark_live() {
    if (error_in_flight.holders == 0) return;
    collector_mark_values(error_in_flight.args, error_in_flight.args + 3);
    collector_mark_values(&error_in_flight.where, &error_in_flight.where + 1);
    collector_mark_values(&error_in_flight.near, &error_in_flight.near + 1);
    collector_mark_values(&error_in_flight.again, &error_in_flight.again + 1);
    for (uint32_t i = 0; i < error_in_flight.chain_count; i++)
        if (error_in_flight.chain[i].context) collector_mark_context(&error_in_flight.chain[i].context);
}

[[noreturn]] void error_raise_write_failure(const Cell* file, int error) {
    CellRoot why, what;
    if (file) what.cell = *file;
    block_make_at(&why.cell, 2);
    if (file) {
        block_append_quick(&why.cell, &what.cell);
    } else {
        static const char stdout_name[] = "standard output";
        string_load_in(reinterpret_cast<const uint8_t*>(stdout_name), sizeof stdout_name - 1,
                       series_node(&why.cell), ENCODING_UTF8);
    }
    const char* reason = std::strerror(error ? error : EIO);
    string_load_in(reinterpret_cast<const uint8_t*>(reason), uint32_t(std::strlen(reason)),
                   series_node(&why.cell), ENCODING_UTF8);
    error_raise(ERR_CANNOT_OPEN, &why.cell);
}

} // namespace kel
