// Whether code has stayed calm since the last quiet evaluation began: no
// series written and no word's function replaced, so that what the block
// forms of quiet evaluation checked then still holds and need not be checked
// again (see quiet_room_q in core/interpreter.cpp). Whatever may change a
// block's cells or what a form expects of a word ends the calm: the natives
// not known to write nothing (see native_calm_q), the actions but those
// that write nothing (see action_calm_q) and those that write only a text,
// a binary or a block no form was made from (see action_writing_target_q),
// the routines, set-paths, word writes that may matter (see
// word_slot_write), errors and throws (what was written before one may be
// caught), and evaluation entered from C++ outside the interpreter.
// Collections end it too.
#pragma once
#include "runtime/collector.hpp"
#include <cstdint>

namespace kel {

// code_unrest (runtime/collector.hpp) is 0 while code is calm. CODE_CHANGED
// is set by each change and each collection; CODE_WRITER is added for each
// native or routine running that may change code (see CodeWriter), so that
// no quiet evaluation it calls back into finds code calm: it may write
// between two of them. CODE_NOTED is set while quiet evaluation holds a
// return it noted, which the next one drops; CODE_RETRY while a refusal it
// met is to go unnoted (see quiet_retry in core/interpreter.cpp), until the
// next one begins. Neither of those two changes code.
constexpr uint32_t CODE_CHANGED = 1;
constexpr uint32_t CODE_NOTED = 2;
constexpr uint32_t CODE_WRITER = 4;
constexpr uint32_t CODE_RETRY = 1u << 31;

inline void code_changed() { code_unrest |= CODE_CHANGED; }

// Runs a native or routine as a code writer, from its beginning to its end
// however it ends; code is not calm after it.
struct CodeWriter {
    CodeWriter() { code_unrest += CODE_WRITER; }
    ~CodeWriter() { code_unrest = (code_unrest - CODE_WRITER) | CODE_CHANGED; }
    CodeWriter(const CodeWriter&) = delete;
    CodeWriter& operator=(const CodeWriter&) = delete;
};

} // namespace kel
