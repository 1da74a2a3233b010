// Language errors: a category and an id of the error catalog, by position,
// never by message text, with up to three argument values (the ids and
// error_raise are in runtime/raise.hpp, so that every layer can raise).
// Errors travel to their catcher as a C++ exception of type LanguageError;
// the arguments and the place of the raise wait in the one record of the
// error in flight, where the collector sees them.
#pragma once
#include "core/exits.hpp"
#include "runtime/cell.hpp"
#include "runtime/memory.hpp"
#include "runtime/raise.hpp"
#include <cstdint>
#include <exception>

namespace kel {

// The error in flight: filled by every raise and read by the catcher that
// ends it (try, the top level) inside its catch block, where it copies what it
// keeps onto the data stack before it evaluates anything. The cells are
// collector roots only while a LanguageError object lives or the error travels
// as a pending status: once its catcher has ended it, a handled error keeps
// nothing alive and its cells may refer to collected series.
// Frames of the call chain an error keeps: the named frames nearest the raise.
constexpr uint32_t ERROR_CHAIN_FRAMES = 64;

// One named frame of the call chain at the raise: its word's symbol and context.
struct ChainFrame {
    uint32_t symbol;
    Node context;  // 0 when the frame had none
};

struct ErrorRecord {
    ErrorCategory category;
    uint16_t id;
    uint8_t arg_count;     // arguments given, 0 to 3; the others are none
    bool caught;           // a try frame stood on the call stack at the raise
    uint32_t frame;        // call-stack depth at the raise, in frames
    uint32_t holders;      // LanguageError objects alive, and 1 while the error
                           // travels as a pending status
    Cell args[3];          // arg1, arg2, arg3
    Cell where;            // the calling word (stack_caller_word), none when no frame
    Cell near;             // the code being evaluated at the raise (a block at its
                           // position), none outside evaluation
    Cell again;            // an error! raised again (do of an error value): its
                           // near, where, stack and files, where set, stand for
                           // this raise's; none for a fresh raise
    uint32_t chain_count;  // entries of chain in use, oldest first
    ChainFrame chain[ERROR_CHAIN_FRAMES];  // the call chain, copied at the raise
                                           // because the catcher pops those frames
};
extern ErrorRecord error_in_flight;

// The exception that carries an error to its catcher. Category and id are
// copied here so that a catcher can test them even after a later raise has
// refilled the record in flight.
struct LanguageError : std::exception {
    ErrorCategory category;
    uint16_t id;
    LanguageError(ErrorCategory c, uint16_t i);
    LanguageError(const LanguageError& other);
    LanguageError& operator=(const LanguageError& other) = default;
    ~LanguageError() override;
    int code() const { return int(category) * 100 + id; }
    const char* what() const noexcept override { return "Kel language error"; }
};

// The same error thrown when a try frame awaits it. The evaluator's call of
// a native catches this type and hands the error on as the pending status
// EXIT_CODE_ERROR (error_status_enter), as break and return travel: each C++
// frame the unwinder does not step over spares it two walks over that frame's
// unwind table, the bulk of what a raise costs. Other catchers of
// LanguageError catch it as one.
struct ErrorForTry : LanguageError {
    using LanguageError::LanguageError;
};

// In a handler of ErrorForTry: pops the call and data stacks to the nearest
// try frame as the other exits do, keeps the record in flight alive for the
// try, and answers EXIT_CODE_ERROR.
ExitCode error_status_enter();
// The try that ends a pending error status (after it has read the record)
// lets the record go.
void error_status_end();
// Foreign C++ code that got EXIT_CODE_ERROR and cannot pass it on throws the
// error in flight again, to the same try.
[[noreturn]] void error_status_throw();

// Raising with a datatype! argument made from a type id: the datatype stands
// where the type id is given among the arguments.
inline Cell error_datatype_arg(uint8_t type) {
    Cell datatype;
    cell_init(&datatype, T_DATATYPE);
    datatype.w1 = type;
    return datatype;
}
template <typename Id>
[[noreturn, gnu::always_inline]] inline void error_raise_type(Id id, uint8_t type, const Cell* arg2 = nullptr, const Cell* arg3 = nullptr) {
    Cell datatype = error_datatype_arg(type);
    error_raise(id, &datatype, arg2, arg3);
}
template <typename Id>
[[noreturn, gnu::always_inline]] inline void error_raise_type(Id id, const Cell* arg1, uint8_t type, const Cell* arg3 = nullptr) {
    Cell datatype = error_datatype_arg(type);
    error_raise(id, arg1, &datatype, arg3);
}
template <typename Id>
[[noreturn, gnu::always_inline]] inline void error_raise_type(Id id, uint8_t type1, uint8_t type2) {
    Cell first = error_datatype_arg(type1), second = error_datatype_arg(type2);
    error_raise(id, &first, &second);
}

// Access error cannot-open for a write that failed: arg1 is a block of what
// could not be written (the file, or the text "standard output" when file is
// null) and why, as the OS says it for the errno error.
[[noreturn]] void error_raise_write_failure(const Cell* file, int error);

// Collector root of the record in flight; registered by the start-up of the stacks.
void error_mark_live();

// The evaluator's current position for the near field of errors: the hook
// writes the block being evaluated, at the failing expression, into out (or
// leaves none). Without a hook errors raised carry none.
using ErrorNearHook = void (*)(Cell* out);
void error_near_hook_set(ErrorNearHook hook);

// Runs at every raise once the record is filled, before the throw (the trace
// event of errors). It may allocate and evaluate; it leaves the record as it
// found it (error_record_set refills it).
using ErrorRaiseHook = void (*)();
void error_raise_hook_set(ErrorRaiseHook hook);

// Raises an error! value again: the record is filled from category, id and
// arguments as error_raise fills it, and the value is kept in again, so that
// the error the catcher makes shows where it first happened.
[[noreturn]] void error_raise_again(const Cell* error, ErrorCategory category, uint16_t id,
                                    const Cell* arg1, const Cell* arg2, const Cell* arg3);

// Fills the record in flight: category, id, arguments (null: none), near
// and the call chain; where is none until the throw sets it. error_raise does
// this, then the raise hook, then the throw.
void error_record_set(ErrorCategory category, uint16_t id, const Cell* arg1, const Cell* arg2,
                      const Cell* arg3);

} // namespace kel
