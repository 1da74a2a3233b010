// Function-making natives and the series loops foreach, forall and remove-each.
#include "natives/functions.hpp"
#include "core/actions.hpp"
#include "core/block.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/exits.hpp"
#include "core/function.hpp"
#include "core/interpreter.hpp"
#include "core/logic.hpp"
#include "core/registry.hpp"
#include "core/series.hpp"
#include "core/series_pick.hpp"
#include "core/stack.hpp"
#include "core/string.hpp"
#include "core/vocabulary.hpp"
#include "core/word.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/map.hpp"
#include "core/error_value.hpp"
#include "natives/native_steps.hpp"
#include "natives/natives.hpp"
#include "core/ownership.hpp"
#include "runtime/collector.hpp"
#include <algorithm>
#include <iterator>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kel {

// Native indexes, for the argument checks of calls that were not checked.
enum FunctionNative : uint32_t {
    N_FOREACH = 11, N_FORALL = 12, N_REMOVE_EACH = 13, N_FUNC = 14, N_FUNCTION = 15, N_DOES = 16,
    N_HAS = 17,
};

static void check_args(bool check, uint32_t native, uint32_t count) {
    if (!check) return;
    for (uint32_t n = 0; n < count; n++) native_arg_check(native, n);
}

// ---- function makers -----------------------------------------------------------------------

// ARGS[0] spec and ARGS[1] body (both blocks on the stack) become a function!.
static ExitCode function_from_args() {
    Cell* args = data_stack.args;
    series_index_set(&args[0], series_index_clamped(&args[0]));
    series_index_set(&args[1], series_index_clamped(&args[1]));
    uint32_t flags = function_check_spec(&args[0]);
    Cell* out = stack_push_new(T_NONE);
    function_make_at(out, &args[0], &args[1], 0, nullptr, nullptr, flags);
    stack_set_last_reset(out);
    return EXIT_CODE_NONE;
}

ExitCode native_func(bool check, const int32_t*) {
    check_args(check, N_FUNC, 2);
    return function_from_args();
}

ExitCode native_function(bool check, const int32_t*) {
    check_args(check, N_FUNCTION, 2);
    Cell* args = data_stack.args;
    Cell* spec = block_clone(&args[0], false, false);
    function_collect_locals(spec, &args[1]);
    cell_copy(spec, &args[0]);
    return function_from_args();
}

ExitCode native_does(bool check, const int32_t*) {
    check_args(check, N_DOES, 1);
    Cell* args = data_stack.args;
    data_stack.top = args + 1;
    stack_push(&args[0]);
    block_make_at(&args[0], 0);
    return function_from_args();
}

ExitCode native_has(bool check, const int32_t*) {
    check_args(check, N_HAS, 2);
    Cell* args = data_stack.args;
    Cell* spec = block_clone(&args[0], false, false);
    block_insert_cell(spec, runtime_refinement(REF_LOCAL), true, false);
    cell_copy(spec, &args[0]);
    return function_from_args();
}

// ---- step operations -------------------------------------------------------------------------

static Cell* loop_cursor() { return data_stack.args - 2; }
static Cell* loop_words() { return data_stack.args - 1; }

// Series whose elements are not value cells: each element is read as pick
// reads it (an image's as a tuple).
static bool element_series_q(uint8_t type) {
    return string_family_q(type) || type == T_BINARY || type == T_VECTOR || type == T_IMAGE;
}

// The element at the cursor, set to the loop's word, and the cursor moved
// past it; false at the tail. The buffer is looked at once, and an element of
// a block-like series, a string or a binary read in line.
bool foreach_next() {
    Cell* cursor = loop_cursor();
    SeriesBuffer* b = series_buffer_of(cursor);
    uint32_t index = uint32_t(std::max(series_index(cursor), 0));
    if ((int64_t(index) << b->shift()) + b->head >= int64_t(b->tail)) return false;
    uint8_t type = cell_type(cursor);
    Cell* value;
    if (block_family_q(type)) {
        value = stack_push(reinterpret_cast<const Cell*>(b->head_ptr()) + index);
    } else {
        value = stack_push_new(T_NONE);
        if (type == T_BINARY) integer_make_at(value, b->head_ptr()[index]);
        else if (!series_pick_integer_into(cursor, 1, value)) series_element_value(cursor, index, value);
    }
    word_set(loop_words(), value);
    data_stack.top = value;
    series_index_set(cursor, index + 1);
    return true;
}

// Sets each of the n words to successive elements from the cursor, none past
// the tail (string-like series, binary!, vector!); a string's characters are
// read in line.
static void set_words_from_elements(const Cell* cursor, const Cell* words, uint32_t n) {
    uint32_t index = series_index_clamped(cursor);
    uint32_t first = series_index_clamped(words);
    for (uint32_t i = 0; i < n; i++) {
        Cell* word = stack_push(block_ks_abs_at(words, first + i));
        if (!any_word_q(cell_type(word))) error_raise(ERR_INVALID_ARG, word);
        Cell* value = stack_push_new(T_NONE);
        if (!series_pick_integer_into(cursor, int32_t(i + 1), value) &&
            index + i < series_buffer_length(cursor))
            series_element_value(cursor, index + i, value);
        word_set(word, value);
        stack_pop(2);
    }
}

bool foreach_next_block(uint32_t n) {
    Cell* cursor = loop_cursor();
    if (n == 0 || series_tail_q(cursor)) return false;
    uint32_t index = series_index_clamped(cursor);
    uint8_t type = cell_type(cursor);
    if (type == T_MAP) {
        // The map step moves the cursor itself, past any removed pairs.
        if (n != 2) error_raise(ERR_INVALID_ARG, loop_words());
        return map_foreach_next(loop_words(), cursor, n);
    }
    if (element_series_q(type)) set_words_from_elements(cursor, loop_words(), n);
    else set_words(loop_words(), cursor, n, false, false, false);
    series_index_set(loop_cursor(), index + n);
    return true;
}

void remove_each_next(uint32_t n) {
    if (logic_false(data_stack.args)) return;
    Cell* cursor = loop_cursor();
    int32_t at = series_index(cursor) - int32_t(n);
    series_index_set(cursor, at < 0 ? 0 : at);
    Cell* target = stack_push(cursor);
    Cell* part = stack_push_new(T_INTEGER);
    integer_make_at(part, int32_t(n));
    auto remove = action_lookup_as<RemoveFn>(cell_type(target), A_REMOVE);
    remove(target, part, nullptr);
    stack_pop(2);
}

// remove-each's walk. The body sees the series as it is and may change it:
// the walk hears of every change (SeriesWatch) and carries its positions
// along, so that it removes the items the body's results chose and nothing
// else, and goes on with the item after the current one wherever that went.
// The current items (group) and, while removal waits, the items chosen
// earlier (noted) are held as runs of positions, ordered and apart.
//
// On a series whose removal is the plain one (no owner to tell, not an
// image) nothing is removed while the loop runs: the chosen runs are noted
// and taken out in one pass when the loop ends however it ends, so the loop
// costs in proportion to the series, not to the removals times the series. A
// hash! is re-indexed once after that pass; its index follows the body's
// changes meanwhile. Other series lose each chosen group at once.
using Run = std::pair<uint32_t, uint32_t>;  // first position, count

// Runs after count items went in at position at: those behind move up, a
// run cut by the insertion becomes two.
static void runs_insert(std::vector<Run>& runs, uint32_t at, uint32_t count) {
    auto first = std::partition_point(runs.begin(), runs.end(),
                                      [&](const Run& r) { return r.first + r.second <= at; });
    size_t k = size_t(first - runs.begin());
    if (k < runs.size() && runs[k].first < at) {
        Run tail{at + count, runs[k].first + runs[k].second - at};
        runs[k].second = at - runs[k].first;
        runs.insert(runs.begin() + std::ptrdiff_t(k) + 1, tail);
        k += 2;
    }
    for (; k < runs.size(); k++) runs[k].first += count;
}

// Runs without the count positions from at; the runs behind move down by
// shift (count when the items went, 0 when they were written over).
static void runs_carve(std::vector<Run>& runs, uint32_t at, uint32_t count, uint32_t shift) {
    uint32_t end = at + count;
    auto first = std::partition_point(runs.begin(), runs.end(),
                                      [&](const Run& r) { return r.first + r.second <= at; });
    if (first == runs.end()) return;
    if (shift == 0 && first->first >= end) return;
    std::vector<Run> out(runs.begin(), first);
    for (auto r = first; r != runs.end(); ++r) {
        uint32_t r_end = r->first + r->second;
        if (r->first < at) out.push_back({r->first, std::min(r_end, at) - r->first});
        if (r_end > end) {
            uint32_t from = std::max(r->first, end) - shift;
            uint32_t n = r_end - std::max(r->first, end);
            if (!out.empty() && out.back().first + out.back().second == from) out.back().second += n;
            else out.push_back({from, n});
        }
    }
    runs.swap(out);
}
static void runs_remove(std::vector<Run>& runs, uint32_t at, uint32_t count) { runs_carve(runs, at, count, count); }
static void runs_cut(std::vector<Run>& runs, uint32_t at, uint32_t count) { runs_carve(runs, at, count, 0); }

// Adds a run to the runs (an item already in one stays there once).
static void runs_add(std::vector<Run>& runs, Run run) {
    if (run.second == 0) return;
    if (runs.empty() || runs.back().first + runs.back().second <= run.first) {
        if (!runs.empty() && runs.back().first + runs.back().second == run.first) runs.back().second += run.second;
        else runs.push_back(run);
        return;
    }
    runs_cut(runs, run.first, run.second);
    auto at = std::partition_point(runs.begin(), runs.end(), [&](const Run& r) { return r.first < run.first; });
    at = runs.insert(at, run);
    if (at + 1 != runs.end() && at->first + at->second == (at + 1)->first) {
        at->second += (at + 1)->second;
        runs.erase(at + 1);
    }
    if (at != runs.begin() && (at - 1)->first + (at - 1)->second == at->first) {
        (at - 1)->second += at->second;
        runs.erase(at);
    }
}

struct RemoveWalk {
    SeriesWatch watch;
    CellRoot series;  // the walked series, for the pass at the end (the loop's stack is gone by then)
    Cell* cursor;     // the loop's cursor (data stack): the position after the group
    bool defer;
    std::vector<Run> group, noted;

    // A change heard before it is made, settled when it is over (its past
    // form, the next change or the body's end).
    struct Pending {
        uint32_t word = 0;
        bool open = false;
        uint32_t index = 0, count = 0, length = 0;
        // The items of the runs at or after index, for a change that may
        // reorder them: their bytes (flags aside) and whether of the group.
        std::vector<std::pair<std::string, bool>> items;
    } pending;

    RemoveWalk(Cell* loop_cursor, bool deferred) : series(*loop_cursor), cursor(loop_cursor), defer(deferred) {
        watch.series = &series.cell;
        watch.heard = [](SeriesWatch* w, uint32_t word, int32_t index, int32_t count) {
            reinterpret_cast<RemoveWalk*>(w)->heard(word, index, count);
        };
        series_watch_begin(&watch);
    }
    ~RemoveWalk() {
        series_watch_end(&watch);
        settle();
        if (!defer || noted.empty()) return;
        series_remove_runs(&series.cell, noted);
        if (cell_type(&series.cell) == T_HASH) hash_index_rebuild(&series.cell);
    }
    RemoveWalk(const RemoveWalk&) = delete;
    RemoveWalk& operator=(const RemoveWalk&) = delete;

    uint32_t length() const { return series_buffer_length(&series.cell); }

    // The items the step from position at (before it) took.
    // The items the step from position at (before it) took: one at least.
    void stepped_from(uint32_t at, uint32_t n) {
        Run run{at, n == 1 ? 1 : std::min(n, length() - at)};
        if (group.size() == 1) group[0] = run;
        else group.assign(1, run);
    }

    // The body chose to remove the group.
    void remove_group() {
        settle();
        if (defer) {
            // Mostly one run after the last noted.
            if (group.size() == 1 && (noted.empty() || noted.back().first + noted.back().second <= group[0].first))
                runs_add(noted, group[0]);
            else
                for (const Run& r : group) runs_add(noted, r);
            group.resize(1);
            group[0].second = 0;
            return;
        }
        std::vector<Run> runs;
        runs.swap(group);
        for (auto r = runs.rbegin(); r != runs.rend(); ++r) {
            Cell* target = stack_push(cursor);
            series_index_set(target, int32_t(r->first));
            Cell* part = stack_push_new(T_INTEGER);
            integer_make_at(part, int32_t(r->second));
            action_lookup_as<RemoveFn>(cell_type(target), A_REMOVE)(target, part, nullptr);
            stack_pop(2);
            settle();
        }
    }

    static bool past_word_q(uint32_t word) {
        switch (word) {
        case W_INSERTED: case W_APPENDED: case W_PUT_ED: case W_REMOVED: case W_TAKEN:
        case W_CLEARED: case W_CHANGED: case W_SORTED: case W_REVERSED: case W_RANDOMIZED:
        case W_SWAPED: case W_TRIMMED: case W_MOVED: case W_POKED:
            return true;
        default: return false;
        }
    }
    // Changes that only write items in place: the positions hold.
    static bool in_place_word_q(uint32_t word) {
        return word == W_POKE || word == W_UPPERCASE || word == W_LOWERCASE;
    }
    static bool positional_word_q(uint32_t word) {
        switch (word) {
        case W_INSERT: case W_APPEND: case W_PUT: case W_REMOVE: case W_TAKE: case W_CLEAR: case W_CHANGE:
            return true;
        default: return false;
        }
    }

    void heard(uint32_t word, int32_t index, int32_t count) {
        settle();
        if (past_word_q(word)) return;
        uint32_t len = length();
        // Items the body writes are its own: chosen earlier, they stay.
        if (in_place_word_q(word)) {
            if (index >= 0 && count > 0) runs_cut(noted, uint32_t(index), uint32_t(count));
            return;
        }
        pending.open = true;
        pending.word = word;
        pending.index = uint32_t(std::clamp<int32_t>(index, 0, int32_t(len)));
        pending.count = uint32_t(std::max(count, 0));
        pending.length = len;
        if (!positional_word_q(word)) take_items(pending.index);
    }

    // The bytes of the item at a position, its new-line flag aside.
    std::string item_bytes(uint32_t at) const {
        SeriesBuffer* b = series_buffer_of(&series.cell);
        uint32_t unit = b->unit();
        std::string bytes(reinterpret_cast<const char*>(b->head_ptr()) + size_t(at) * unit, unit);
        if (unit == sizeof(Cell)) {
            Cell c;
            std::memcpy(&c, bytes.data(), sizeof c);
            c.header &= ~CELL_NEWLINE;
            std::memcpy(bytes.data(), &c, sizeof c);
        }
        return bytes;
    }
    // Moves the items of the runs at or after position from into pending.
    void take_items(uint32_t from) {
        pending.items.clear();
        for (int g = 0; g < 2; g++) {
            std::vector<Run>& runs = g ? group : noted;
            std::vector<Run> kept;
            for (const Run& r : runs) {
                for (uint32_t p = std::max(r.first, from); p < r.first + r.second; p++)
                    pending.items.push_back({item_bytes(p), g == 1});
                if (r.first < from) kept.push_back({r.first, std::min(r.second, from - r.first)});
            }
            runs.swap(kept);
        }
    }
    // Finds the taken items again at or after position from: each at the
    // first place holding the same bytes not found already.
    void find_items(uint32_t from) {
        std::unordered_multimap<std::string, bool> wanted;
        for (auto& item : pending.items) wanted.emplace(std::move(item.first), item.second);
        pending.items.clear();
        uint32_t len = length();
        for (uint32_t p = from; p < len && !wanted.empty(); p++) {
            auto it = wanted.find(item_bytes(p));
            if (it == wanted.end()) continue;
            runs_add(it->second ? group : noted, {p, 1});
            wanted.erase(it);
        }
    }

    void moved_in(uint32_t at, uint32_t count) {
        runs_insert(group, at, count);
        runs_insert(noted, at, count);
        uint32_t c = series_index_clamped(cursor);
        if (at < c) series_index_set(cursor, int32_t(c + count));
    }
    void moved_out(uint32_t at, uint32_t count) {
        runs_remove(group, at, count);
        runs_remove(noted, at, count);
        uint32_t c = uint32_t(std::max(series_index(cursor), 0));
        if (c >= at + count) series_index_set(cursor, int32_t(c - count));
        else if (c > at) series_index_set(cursor, int32_t(at));
    }

    // Carries the positions over the change heard last.
    void settle() {
        if (pending.open) settle_pending();
    }
    void settle_pending() {
        pending.open = false;
        uint32_t len = length();
        uint32_t at = pending.index;
        if (!positional_word_q(pending.word)) {
            find_items(at);
            return;
        }
        int64_t delta = int64_t(len) - int64_t(pending.length);
        if (pending.word == W_CHANGE) {
            // Blocks and vectors tell the items replaced, text and binary
            // the items written; the first of these are written in place.
            uint8_t type = cell_type(&series.cell);
            bool tells_written = string_family_q(type) || type == T_BINARY;
            int64_t written = tells_written ? pending.count : pending.count + delta;
            int64_t replaced = written - delta;
            uint32_t over = uint32_t(std::clamp<int64_t>(std::min(written, replaced), 0, len));
            runs_cut(noted, at, over);
            at += over;
        } else if (pending.word == W_APPEND || pending.word == W_PUT) {
            if (delta > 0) at = pending.length;
        }
        if (delta > 0) moved_in(at, uint32_t(delta));
        else if (delta < 0) moved_out(at, uint32_t(-delta));
    }
};

bool forall_next_q() {
    const Cell* start = loop_cursor();
    Cell* value = word_get(loop_words());
    if (!series_cell_q(cell_type(value)) || series_node(value) != series_node(start)) {
        Cell* bad = stack_push(value);
        error_raise(ERR_BAD_LOOP_SERIES, bad);
    }
    series_index_set(value, series_index_clamped(value) + 1);
    return !series_tail_q(value);
}

void forall_end() { word_set(loop_words(), loop_cursor()); }

// ---- series loops --------------------------------------------------------------------------------

enum class LoopKind { FOREACH, REMOVE_EACH, FORALL };

// Runs the body once per step in the loop frame just marked (its ARGS[0]
// holding unset), then unwinds the frame with its result in the native's
// ARGS[0]. break ends the loop, continue skips the rest of an iteration and
// any other exit leaves at once, stacks untouched, for the caller to hand on.
static ExitCode series_loop(const Cell* body, LoopKind kind, bool words_block, uint32_t n,
                            RemoveWalk* walk = nullptr) {
    auto step = [&] {
        uint32_t at = walk ? series_index_clamped(loop_cursor()) : 0;
        bool more = words_block ? foreach_next_block(n) : foreach_next();
        if (walk && more) walk->stepped_from(at, n);
        return more;
    };
    bool more;
    if (kind == LoopKind::FORALL) more = !series_tail_q(loop_cursor());
    else more = step();
    while (more) {
        stack_keep();
        ExitCode x = native_eval_block(body);
        if (walk) walk->settle();
        if (x == EXIT_CODE_BREAK) {
            exit_clear();
            break;
        }
        if (x == EXIT_CODE_CONTINUE) exit_clear();
        else if (x != EXIT_CODE_NONE) return x;
        else if (kind == LoopKind::REMOVE_EACH && !logic_false(data_stack.args)) {
            if (walk) walk->remove_group();
            else remove_each_next(n);
        }
        if (kind == LoopKind::FORALL) more = forall_next_q();
        else more = step();
    }
    if (kind == LoopKind::FORALL) forall_end();
    stack_unwind_last();
    stack_keep();
    return EXIT_CODE_NONE;
}

// The word count of a foreach or remove-each word argument (1 for a word);
// an empty block raises invalid-arg.
static uint32_t loop_word_count(const Cell* words) {
    if (cell_type(words) != T_BLOCK) return 1;
    int32_t n = block_ks_length_q(words);
    if (n <= 0) error_raise(ERR_INVALID_ARG, words);
    return uint32_t(n);
}

ExitCode native_foreach(bool check, const int32_t*) {
    check_args(check, N_FOREACH, 3);
    Cell* args = data_stack.args;
    bool words_block = cell_type(&args[0]) == T_BLOCK;
    uint32_t n = loop_word_count(&args[0]);
    if (!words_block && cell_type(&args[1]) == T_MAP) error_raise(ERR_INVALID_ARG, &args[0]);
    data_stack.top = args + 3;
    Cell* cursor = stack_push(&args[1]);
    stack_push(&args[0]);
    stack_mark_loop(nullptr);
    unset_push();
    if (cell_type(cursor) != T_MAP) return series_loop(&args[2], LoopKind::FOREACH, words_block, n);
    MapWalkHold hold(cursor);
    return series_loop(&args[2], LoopKind::FOREACH, words_block, n);
}

ExitCode native_remove_each(bool check, const int32_t*) {
    check_args(check, N_REMOVE_EACH, 3);
    Cell* args = data_stack.args;
    bool words_block = cell_type(&args[0]) == T_BLOCK;
    uint32_t n = loop_word_count(&args[0]);
    data_stack.top = args + 3;
    integer_make_at(stack_push_new(T_INTEGER), int32_t(n));
    stack_push(&args[1]);
    stack_push(&args[0]);
    stack_mark_loop(nullptr);
    unset_push();
    // An image's removal takes pixels its own way: it goes one group at a time.
    std::optional<RemoveWalk> walk;
    if (cell_type(&args[1]) != T_IMAGE) {
        Cell* cursor = loop_cursor();
        bool defer = !ownership_possible_q(cursor) &&
                     action_lookup_as<RemoveFn>(cell_type(cursor), A_REMOVE) == series_remove;
        walk.emplace(cursor, defer);
    }
    ExitCode x = series_loop(&args[2], LoopKind::REMOVE_EACH, words_block, n, walk ? &*walk : nullptr);
    walk.reset();
    if (x != EXIT_CODE_NONE) return x;
    stack_set_last_reset(&args[1]);
    return EXIT_CODE_NONE;
}

// Series forall walks: lists, paths, strings, binary!, vector! and image!.
static bool forall_series_q(uint8_t type) {
    return block_family_q(type) || element_series_q(type);
}

ExitCode native_forall(bool check, const int32_t*) {
    check_args(check, N_FORALL, 2);
    Cell* args = data_stack.args;
    data_stack.top = args + 2;
    Cell* start = stack_push(word_get(&args[0]));
    if (cell_type(start) == T_UNSET) error_raise(ERR_NO_VALUE, &args[0]);
    if (!forall_series_q(cell_type(start))) error_raise_argument_type(0, cell_type(start));
    stack_push(&args[0]);
    stack_mark_loop(nullptr);
    unset_push();
    return series_loop(&args[1], LoopKind::FORALL, false, 0);
}

// ---- natives table -------------------------------------------------------------------------------

// Index, word, spec and entry of the natives defined here.
static const NativeRow natives[] = {
    {11, "foreach", "['word [word! block!] series [series! map!] body [block!]]", native_foreach},
    {12, "forall", "['word [word!] body [block!]]", native_forall},
    {13, "remove-each", "['word [word! block!] data [series!] body [block!]]", native_remove_each},
    {14, "func", "[spec [block!] body [block!]]", native_func},
    {15, "function", "[spec [block!] body [block!] /extern]", native_function},
    {16, "does", "[body [block!]]", native_does},
    {17, "has", "[vars [block!] body [block!]]", native_has},
};
const NativeTable FUNCTIONS_NATIVES = {natives, uint32_t(std::size(natives))};

} // namespace kel
