// map!: key/value pairs in insertion order over a block, found through a hash
// table of kind HASH_MAP (core/hashtable). Every function re-reads the storage
// buffer after anything that can allocate; cells handed to the action
// functions are data-stack cells, which never move.
#include "datatypes/map.hpp"
#include "core/actions.hpp"
#include "core/block.hpp"
#include "core/context.hpp"
#include "core/cycle.hpp"
#include "core/error.hpp"
#include "core/eval_values.hpp"
#include "core/hashtable.hpp"
#include "core/logic.hpp"
#include "core/registry.hpp"
#include "core/series.hpp"
#include "core/stack.hpp"
#include "core/string.hpp"
#include "core/symbol.hpp"
#include "core/vocabulary.hpp"
#include "core/word.hpp"
#include "datatypes/integer.hpp"
#include "runtime/collector.hpp"
#include "runtime/native_guard.hpp"

#include <algorithm>
#include <iterator>
#include <vector>
#include <cstring>

namespace kel {

// ---- storage access -----------------------------------------------------------------

// Cells in the storage block, whose cells block_cells(series_node(map)) answers
// (valid until the next allocation).
static uint32_t pair_cells_length(const Cell* map) { return series_buffer_of(map)->length(); }
// The node of the map's hash table.
static Node map_table(const Cell* map) { return series_extra(map); }
static void map_table_set(Cell* map, Node table) { series_extra_set(map, table); }
static HashTable* table_of(const Cell* map) { return hashtable_record(map_table(map)); }

// A removed pair's value cell has header 0.
static bool pair_live_q(const Cell* map, uint32_t key_position) {
    return block_cells(series_node(map))[key_position + 1].header != 0;
}

static bool series_key_q(uint8_t type) {
    return type == T_STRING || type == T_FILE || type == T_URL || type == T_TAG ||
           type == T_EMAIL || type == T_REF || type == T_BINARY;
}

bool map_key_type_q(uint8_t type) {
    constexpr uint64_t keys =
        1ull << T_STRING | 1ull << T_FILE | 1ull << T_URL | 1ull << T_TAG | 1ull << T_EMAIL |
        1ull << T_REF | 1ull << T_BINARY | 1ull << T_WORD | 1ull << T_SET_WORD | 1ull << T_LIT_WORD |
        1ull << T_GET_WORD | 1ull << T_REFINEMENT | 1ull << T_ISSUE | 1ull << T_CHAR |
        1ull << T_INTEGER | 1ull << T_FLOAT | 1ull << T_PERCENT | 1ull << T_PAIR | 1ull << T_TUPLE |
        1ull << T_TIME | 1ull << T_DATE | 1ull << T_MONEY | 1ull << T_POINT2D | 1ull << T_POINT3D;
    static_assert(T_POINT3D < 64 && T_REFINEMENT < 64 && T_ISSUE < 64, "key types fit the mask");
    return type < 64 && (keys >> type & 1);
}

[[noreturn]] static void raise_bad_key(uint8_t type, const Cell* path) {
    Cell none;
    cell_init(&none, T_NONE);
    error_raise_type(ERR_INVALID_PATH, path ? path : &none, type);
}

void map_key_prepare(Cell* key, const Cell* path) {
    uint8_t type = cell_type(key);
    if (!map_key_type_q(type)) raise_bad_key(type, path);
    if (any_word_q(type)) {
        key->header = T_SET_WORD;
    } else if (series_key_q(type)) {
        series_copy(key, nullptr, false, nullptr);
    }
}

// ---- construction ---------------------------------------------------------------------

Cell* map_make_at(Cell* cell, const Cell* block, uint32_t size) {
    Node node = block ? series_node(block) : series_new_cells(std::max<uint32_t>(size, 2));
    series_make_at(cell, T_BLOCK, node, 0);  // a plain block while the index is built
    uint32_t length = pair_cells_length(cell) & ~1u;
    // Every key is checked, and every word becomes a set-word in place: the
    // index compares words of every kind as set-words, so a duplicate is
    // found the same before or after.
    Cell* keys = block_cells(node);
    bool series_keys = false;
    for (uint32_t p = 0; p < length; p += 2) {
        uint8_t type = cell_type(&keys[p]);
        if (!map_key_type_q(type)) raise_bad_key(type, nullptr);
        if (any_word_q(type)) keys[p].header = T_SET_WORD;
        else series_keys |= series_key_q(type);
    }
    // The buckets are made for the pairs the size asks room for, so that a
    // map filled up to it is never re-indexed on the way.
    Node table = hashtable_init(series_node(cell), std::max<uint32_t>({length / 2, size / 2, 4}), HASH_MAP);
    map_table_set(cell, table);
    cell_type_set(cell, T_MAP);
    if (!series_keys) return cell;
    // Duplicates are gone now; each series key that stayed is copied, which
    // allocates, so the cells are read again after it.
    for (uint32_t p = 0; p + 1 < pair_cells_length(cell); p += 2) {
        Cell* stored = &block_cells(series_node(cell))[p];
        if (series_key_q(cell_type(stored))) {
            CellRoot key(*stored);
            map_key_prepare(&key.cell, nullptr);
            cell_copy(&key.cell, &block_cells(series_node(cell))[p]);
        }
    }
    return cell;
}

Cell* map_push(const Cell* map) { return stack_push(map); }

uint32_t map_size(const Cell* map) { return table_of(map)->count; }

// ---- lookup and setting -------------------------------------------------------------------

int32_t map_find_key(const Cell* map, const Cell* key, int32_t mode) {
    if (!map_key_type_q(cell_type(key))) return -1;
    MapSpot spot;
    return hashtable_map_lookup(map_table(map), key, mode, &spot);
}

// Whether the map may hold keys that equal? finds alike with the key
// besides the one a lookup answers: never for an integer or a char, which
// equal? finds only in itself; for text and words only once the index has
// noted two stored keys that differ in case alone.
static bool equal_variants_q(const Cell* map, const Cell* key) {
    uint8_t type = cell_type(key);
    if (type == T_INTEGER || type == T_CHAR) return false;
    if (string_family_q(type) || any_word_q(type)) return (table_of(map)->index & MAP_KEY_VARIANTS) != 0;
    return true;
}

// Under equal?, the first key equal to the key in the map's order may be a
// removed pair's while a key differing from it in case stands live behind
// it: the first live one of them answers, found through the index; -1 when
// none is live.
[[gnu::noinline]] static int32_t first_live_equal(const Cell* map, const Cell* key) {
    if (!equal_variants_q(map, key)) return -1;
    // Keys are stored with words as set-words, and a lookup finds keys of
    // its own type only.
    uint8_t type = any_word_q(cell_type(key)) ? uint8_t(T_SET_WORD) : cell_type(key);
    const Cell* cells = block_cells(series_node(map));
    HashCursor cursor;
    int32_t best = -1;
    for (int32_t p; (p = hashtable_find_next(map_table(map), key, &cursor)) >= 0;)
        if (cell_type(&cells[p]) == type && pair_live_q(map, uint32_t(p)) && (best < 0 || p < best))
            best = p;
    return best;
}

// The position of a live key, or -1.
static int32_t live_key(const Cell* map, const Cell* key, int32_t mode) {
    int32_t at = map_find_key(map, key, mode);
    if (at < 0 || pair_live_q(map, uint32_t(at))) return at;
    return mode == MAP_LOOKUP_EQUAL ? first_live_equal(map, key) : -1;
}

// The value cell of a live key, or null; valid until the next allocation.
static Cell* live_value(const Cell* map, const Cell* key, int32_t mode) {
    int32_t at = live_key(map, key, mode);
    return at < 0 ? nullptr : &block_cells(series_node(map))[at + 1];
}

// The cursors of the foreach loops walking maps, innermost last.
static std::vector<const Cell*> walk_cursors;

MapWalkHold::MapWalkHold(const Cell* c) : cursor(c) { walk_cursors.push_back(c); }

MapWalkHold::~MapWalkHold() {
    auto at = std::find(walk_cursors.rbegin(), walk_cursors.rend(), cursor);
    if (at != walk_cursors.rend()) walk_cursors.erase(std::next(at).base());
}

[[gnu::noinline]] static bool map_walked_q(const Cell* map) {
    for (const Cell* c : walk_cursors)
        if (series_node(c) == series_node(map)) return true;
    return false;
}

// Whether the removed pairs of a map outnumber its live ones (and a few), so
// they are to be dropped; never while a foreach walks the map.
static inline bool removed_pairs_dominate(const Cell* map) {
    uint32_t pairs = pair_cells_length(map) / 2, live = map_size(map);
    return pairs - live > std::max<uint32_t>(live, 8) && !map_walked_q(map);
}

// map_set_key for a key not in the map: the key is normalised and appended
// with the value, both held across the allocations; spot is the lookup's.
[[gnu::noinline]] static void map_add_key(const Cell* map_cell, const Cell* key_cell,
                                          const Cell* value_cell, MapSpot spot, const Cell* path) {
    CellRoot map(*map_cell), value(*value_cell);
    CellRoot key(*key_cell);
    // Text at its head is kept as it is until something changes it (see
    // hashtable_map_share_text); other keys are normalised, text copied.
    if (!hashtable_map_share_text(map_table(&map.cell), &key.cell)) map_key_prepare(&key.cell, path);
    // Removed pairs stay in place until they outnumber the live ones: then
    // they leave, so a map whose keys come and go keeps memory in proportion
    // to what it holds.
    if (removed_pairs_dominate(&map.cell)) {
        hashtable_map_compact(map_table(&map.cell));
        spot.bucket = -1;
    }
    Cell storage;
    series_make_at(&storage, T_BLOCK, series_node(&map.cell), 0);
    CellRoot held(storage);
    block_ks_append(&held.cell, &key.cell);
    Cell unset;
    cell_init(&unset, T_UNSET);
    block_ks_append(&held.cell, &unset);
    int32_t at = int32_t(pair_cells_length(&map.cell) - 2);
    hashtable_map_enter(map_table(&map.cell), uint32_t(at), spot);
    Cell* slot = &block_cells(series_node(&map.cell))[at + 1];
    cell_copy(&value.cell, slot);
    slot->header &= ~CELL_NEWLINE;
}

// map_add_key without allocating, when it needs none: a key that is not
// copied and room in the storage for the pair. False, changing nothing, when
// it would allocate.
static bool map_add_key_in_place(const Cell* map, const Cell* key_cell, const Cell* value,
                                 const MapSpot& spot, const Cell* path) {
    SeriesBuffer* b = series_buffer_of(map);
    if (b->size - b->tail < 2 * sizeof(Cell) || removed_pairs_dominate(map)) return false;
    Cell key = *key_cell;
    if (series_key_q(cell_type(&key))) {
        if (!hashtable_map_share_text(map_table(map), &key)) return false;
    } else {
        map_key_prepare(&key, path);  // no copy: it allocates nothing
    }
    b = series_buffer_of(map);
    uint32_t at = b->length();
    Cell* pair = reinterpret_cast<Cell*>(b->tail_ptr());
    pair[0] = key;
    pair[1] = *value;
    pair[1].header &= ~CELL_NEWLINE;
    b->tail += 2 * sizeof(Cell);
    hashtable_map_enter(map_table(map), at, spot);
    return true;
}

// The position of the key cell map_set_key writes the value after, for a
// key the map has: a removed pair found first under equal? comes back only
// when no live key equal to it stands behind it, which takes the value
// instead. -1 for a key it lacks, spot then telling where it goes.
static int32_t map_set_position(const Cell* map, const Cell* key, bool case_, MapSpot* spot) {
    int32_t mode = case_ ? MAP_LOOKUP_STRICT : MAP_LOOKUP_EQUAL;
    int32_t at = hashtable_map_lookup(map_table(map), key, mode, spot);
    if (at >= 0 && !case_ && !pair_live_q(map, uint32_t(at))) {
        int32_t live = first_live_equal(map, key);
        if (live >= 0) at = live;
    }
    return at;
}

void map_set_key(const Cell* map_cell, const Cell* key_cell, const Cell* value_cell, bool case_,
                 const Cell* path) {
    MapSpot spot;
    int32_t at = map_key_type_q(cell_type(key_cell))
                     ? map_set_position(map_cell, key_cell, case_, &spot)
                     : -1;
    if (at < 0) {
        if (!map_add_key_in_place(map_cell, key_cell, value_cell, spot, path))
            map_add_key(map_cell, key_cell, value_cell, spot, path);
        return;
    }
    // A key already there: comparing keys allocates nothing, so the cells
    // are read where they lie and the value is written in place.
    Cell* slot = &block_cells(series_node(map_cell))[at + 1];
    if (slot->header == 0) table_of(map_cell)->count++;
    cell_copy(value_cell, slot);
    slot->header &= ~CELL_NEWLINE;
}

static uint32_t odd_cells_check(const Cell* block) {
    int32_t count = std::max(block_ks_length_q(block), 0);
    if (count % 2 != 0) error_raise(ERR_INVALID_ARG, block);
    return uint32_t(count);
}

void map_extend_block(const Cell* map_cell, const Cell* block_cell, bool case_) {
    CellRoot map(*map_cell), block(*block_cell);
    uint32_t count = odd_cells_check(&block.cell);
    SeriesBuffer* b = series_buffer_of(&map.cell);
    if (b->tail + count * sizeof(Cell) > b->size)
        series_grow_copy(b, int32_t(b->tail + count * sizeof(Cell)));
    uint32_t from = series_index_clamped(&block.cell);
    for (uint32_t i = 0; i + 1 < count; i += 2) {
        CellRoot key(*block_ks_abs_at(&block.cell, from + i));
        CellRoot value(*block_ks_abs_at(&block.cell, from + i + 1));
        map_set_key(&map.cell, &key.cell, &value.cell, case_, nullptr);
    }
}

// ---- foreach ---------------------------------------------------------------------------

bool map_foreach_next(const Cell* words, Cell* cursor, uint32_t n) {
    uint32_t position = uint32_t(series_index(cursor));
    uint32_t first = uint32_t(series_index(words));
    uint32_t set = 0;
    uint32_t i = 0;
    while (i < n && position < pair_cells_length(cursor)) {
        CellRoot word(*block_ks_abs_at(words, first + i));
        if (!any_word_q(cell_type(&word.cell))) error_raise(ERR_INVALID_ARG, &word.cell);
        bool key_slot = position % 2 == 0;
        if (key_slot && position + 1 < pair_cells_length(cursor) && !pair_live_q(cursor, position)) {
            position += 2;
            continue;
        }
        Node handed = key_slot ? hashtable_map_own_key(map_table(cursor), position) : 0;
        CellRoot value(block_cells(series_node(cursor))[position]);
        if (handed) series_node_set(&value.cell, handed);
        if (cell_type(&value.cell) == T_SET_WORD) cell_type_set(&value.cell, T_WORD);
        word_set(&word.cell, &value.cell);
        i++;
        position++;
        set++;
    }
    for (; i < n; i++) {
        CellRoot word(*block_ks_abs_at(words, first + i));
        if (!any_word_q(cell_type(&word.cell))) error_raise(ERR_INVALID_ARG, &word.cell);
        Cell none;
        cell_init(&none, T_NONE);
        word_set(&word.cell, &none);
    }
    series_index_set(cursor, int32_t(position));
    return set > 0;
}

bool map_cell_next(const Cell* map, uint32_t* at, Cell* out) {
    uint32_t length = pair_cells_length(map);
    for (uint32_t position = *at; position < length; position++) {
        if (position % 2 == 0 && position + 1 < length && !pair_live_q(map, position)) {
            position++;
            continue;
        }
        if (block_cells(series_node(map))[position].header == 0) continue;
        *at = position + 1;
        Node handed = position % 2 == 0 ? hashtable_map_own_key(map_table(map), position) : 0;
        cell_copy(&block_cells(series_node(map))[position], out);
        if (handed) series_node_set(out, handed);
        if (cell_type(out) == T_SET_WORD) cell_type_set(out, T_WORD);
        return true;
    }
    *at = length;
    cell_init(out, T_NONE);
    return false;
}

// ---- make, to -------------------------------------------------------------------------

[[noreturn]] static void raise_bad_to(const Cell* spec) {
    error_raise_type(ERR_BAD_TO_ARG, T_MAP, spec);
}

// The size a numeric make spec asks for.
static uint32_t spec_size(const Cell* spec) {
    int32_t n;
    if (cell_type(spec) == T_INTEGER) n = cell_int(spec);
    else if (!integer_from_double(cell_double(spec), &n)) error_raise(ERR_OUT_OF_RANGE, spec);
    if (n < 0) error_raise(ERR_OUT_OF_RANGE, spec);
    return uint32_t(n);
}

static const Cell* map_build(Cell* proto, const Cell* spec_cell, bool to) {
    CellRoot spec(*spec_cell);
    uint8_t type = cell_type(&spec.cell);
    Cell* out = stack_push_new(T_NONE);
    if (type == T_INTEGER || type == T_FLOAT) {
        if (to) raise_bad_to(&spec.cell);
        uint32_t size = spec_size(&spec.cell);
        map_make_at(out, nullptr, size == 0 ? 2 : std::min<uint64_t>(uint64_t(size) * 2, 0x7FFFFFF));
    } else if (type == T_BLOCK || type == T_PAREN || type == T_HASH) {
        odd_cells_check(&spec.cell);
        // The pairs from the position on, copied without their line breaks
        // into storage of the map's own. Nothing allocates between the copy
        // and map_make_at, which holds the storage in out.
        uint32_t from = series_index_clamped(&spec.cell);
        uint32_t count = series_buffer_length(&spec.cell) - from;
        Node node = series_new_cells(std::max<uint32_t>(count, 1));
        SeriesBuffer* b = series_buffer(node);
        memory_fill_ahead(b->head_ptr(), size_t(count) * sizeof(Cell));
        const Cell* source = block_cells(series_node(&spec.cell)) + from;
        Cell* cells = block_cells(b);
        for (uint32_t i = 0; i < count; i++) {
            cells[i] = source[i];
            cell_clear_newline(&cells[i]);
        }
        b->tail = b->head + count * uint32_t(sizeof(Cell));
        Cell storage;
        series_make_at(&storage, T_BLOCK, node, 0);
        map_make_at(out, &storage, 0);
    } else if (type == T_MAP) {
        cell_copy(&spec.cell, out);
        map_copy(out, nullptr, false, nullptr);
    } else {
        raise_bad_to(&spec.cell);
    }
    cell_copy(out, proto);
    proto->header = T_MAP;
    stack_pop(uint32_t(data_stack.top - out));
    return proto;
}

const Cell* map_make(Cell* proto, const Cell* spec, uint8_t) { return map_build(proto, spec, false); }
const Cell* map_to(Cell* proto, const Cell* spec, uint8_t) { return map_build(proto, spec, true); }

// ---- reflect ----------------------------------------------------------------------------

static bool field_is(const Cell* field, RuntimeSymbol symbol) {
    uint8_t t = cell_type(field);
    uint32_t id = t == T_SYMBOL ? runtime_symbol(symbol) : word_symbol(field);
    if (t != T_SYMBOL && !any_word_q(t)) return false;
    if (t == T_SYMBOL) return field->w2 == id || symbol_resolve(field->w2) == symbol_resolve(id);
    return symbol_resolve(id) == symbol_resolve(runtime_symbol(symbol));
}

void map_reflect(Cell* map_cell, const Cell* field) {
    bool words = field_is(field, SYM_WORDS), values = field_is(field, SYM_VALUES);
    bool body = field_is(field, SYM_BODY);
    if (!words && !values && !body) error_raise(ERR_NOT_DONE);
    CellRoot map(*map_cell);
    uint32_t live = map_size(&map.cell);
    Cell* out = block_push_only(int32_t(std::max<uint32_t>(live, 1) * (body ? 2 : 1)));
    uint32_t copied = 0;
    for (uint32_t p = 0; copied < live && p + 1 < pair_cells_length(&map.cell); p += 2) {
        if (!pair_live_q(&map.cell, p)) continue;
        copied++;
        Node handed = values ? 0 : hashtable_map_own_key(map_table(&map.cell), p);
        CellRoot key(block_cells(series_node(&map.cell))[p]);
        if (handed) series_node_set(&key.cell, handed);
        Cell value = block_cells(series_node(&map.cell))[p + 1];
        if (words) {
            if (cell_type(&key.cell) == T_SET_WORD) key.cell.header = T_WORD;
            block_ks_append(out, &key.cell);
        } else if (values) {
            block_ks_append(out, &value);
        } else {
            key.cell.header |= CELL_NEWLINE;
            block_ks_append(out, &key.cell);
            block_ks_append(out, &value);
        }
    }
    cell_copy(out, map_cell);
    stack_pop(1);
}

// ---- form, mold ---------------------------------------------------------------------------

static int32_t text_out(Cell* target, const char* text, int32_t budget) {
    uint32_t n = uint32_t(std::strlen(text));
    string_concatenate_bytes(target, text, n);
    return budget - int32_t(n);
}

static int32_t indent_out(Cell* target, int32_t level, int32_t budget) {
    for (int32_t i = 0; i < level; i++) budget = text_out(target, "    ", budget);
    return budget;
}

static int32_t value_mold(const Cell* value, Cell* target, bool only, bool all, bool flat,
                          bool part, int32_t budget, int32_t indent) {
    Cell* held = stack_push(value);
    auto mold = action_slot_as<FormMoldFn>(cell_type(held), A_MOLD);
    if (mold) budget = mold(held, target, only, all, flat, part, budget, indent);
    stack_pop(1);
    return budget;
}

// The key < is stored as a set-word, like every word key, but "<:" reads as
// the start of a tag: the key is written as the word, which a map literal
// stores as the same key.
static bool set_word_unwritable_q(const Cell* key) {
    if (cell_type(key) != T_SET_WORD) return false;
    uint32_t length;
    const uint8_t* name = symbol_name(word_symbol(key), &length);
    return length == 1 && name[0] == '<';
}

// Writes the live pairs; see map_mold and map_form for the layouts.
static int32_t map_mold_pairs(const Cell* map_cell, Cell* target, bool only, bool all, bool flat,
                              bool part, int32_t budget, bool per_line, int32_t indent,
                              bool leading_break) {
    native_stack_check();
    CellRoot map(*map_cell);
    uint32_t live = map_size(&map.cell);
    if (live == 0) return budget;
    const char* separator = "\n";
    if (flat) {
        separator = " ";
        per_line = false;
    } else if (leading_break) {
        if (only) per_line = false;
        else budget = text_out(target, "\n", budget);
    }
    CycleGuard guard(series_node(&map.cell));
    uint32_t written = 0;
    for (uint32_t p = 0; written < live && p + 1 < pair_cells_length(&map.cell); p += 2) {
        if (!pair_live_q(&map.cell, p)) continue;
        written++;
        if (per_line) budget = indent_out(target, indent, budget);
        Cell key = block_cells(series_node(&map.cell))[p];
        if (set_word_unwritable_q(&key)) cell_type_set(&key, T_WORD);
        budget = value_mold(&key, target, only, all, flat, part, budget, indent);
        budget = text_out(target, " ", budget);
        Cell value = block_cells(series_node(&map.cell))[p + 1];
        budget = value_mold(&value, target, only, all, flat, part, budget, indent);
        // Only a live pair still to come is separated (a removed one is not).
        if (per_line || written < live) budget = text_out(target, separator, budget);
        if (part && budget <= 0) return budget;
    }
    return budget;
}

int32_t map_mold(const Cell* value, Cell* target, bool only, bool all, bool flat, bool part,
                 int32_t budget, int32_t indent) {
    if (cycles_find(series_node(value))) return text_out(target, "#[...]", budget);
    if (!only) budget = text_out(target, "#[", budget);
    int32_t before = budget;
    budget = map_mold_pairs(value, target, only, all, flat, part, budget, true, indent + 1, true);
    if (only) return budget;
    if (budget != before && indent > 0 && !flat) budget = indent_out(target, indent, budget);
    return text_out(target, "]", budget);
}

int32_t map_form(const Cell* value, Cell* target, bool, bool all, bool flat, bool part,
                 int32_t budget, int32_t indent) {
    if (cycles_find(series_node(value))) return text_out(target, "...", budget);
    return map_mold_pairs(value, target, false, all, flat, part, budget, false, indent, false);
}

// ---- path selection, select, find, put, remove ------------------------------------------------

void map_eval_path(const Cell* parent, const Cell* element, const Cell* set_value,
                   const Cell* path, bool case_, Cell* out) {
    if (set_value) {
        map_set_key(parent, element, set_value, case_, path);
        cell_copy(set_value, out);
        return;
    }
    const Cell* value = live_value(parent, element, case_ ? MAP_LOOKUP_STRICT : MAP_LOOKUP_EQUAL);
    if (!value) cell_init(out, T_NONE);
    else cell_copy(value, out);
}

static int32_t lookup_mode(bool case_, bool same) {
    return same ? MAP_LOOKUP_SAME : case_ ? MAP_LOOKUP_STRICT : MAP_LOOKUP_EQUAL;
}

// The value of a live key, or none, into map.
static void map_select_in(Cell* map, const Cell* key, int32_t mode) {
    const Cell* value = live_value(map, key, mode);
    if (!value) none_make_at(map);
    else cell_copy(value, map);
}

const Cell* map_select(Cell* map, const Cell* key, const FindOptions& options) {
    map_select_in(map, key, lookup_mode(options.case_, options.same));
    return map;
}

// Whether quiet evaluation may look the key up in the map: a key whose
// lookup neither allocates nor raises (integer!, char!, text, words), in a
// map whose hashes need no refresh.
static bool map_quiet_key_q(const Cell* map, const Cell* key) {
    uint8_t type = cell_type(key);
    return (type == T_INTEGER || type == T_CHAR || string_family_q(type) || type == T_WORD ||
            type == T_SET_WORD || type == T_GET_WORD || type == T_LIT_WORD) &&
           !table_of(map)->stamp;
}

// map_select without refinements, for quiet evaluation (see QuietMapSelect).
static bool map_select_quiet(Cell* map, const Cell* key) {
    if (!map_quiet_key_q(map, key)) return false;
    map_select_in(map, key, MAP_LOOKUP_EQUAL);
    return true;
}

// map_add_key_in_place for quiet evaluation (see map_put_quiet): false
// where the pair does not take the storage's room and an empty bucket below
// the index's threshold, or where the key is text the map would copy or
// that would list the map among those sharing text. A text key is shared
// as map_add_key_in_place shares it; the marks sharing leaves on the text
// and the table stay when the pair is taken out again (or when the pair
// finds no bucket), as the interpreter's run of the same code that follows
// leaves them: a mark on a text no map keeps costs a look through the
// listed maps when the text changes, and changes no value.
[[gnu::noinline]] static bool map_add_quiet(const Cell* map, const Cell* key, const Cell* value,
                                            const MapSpot& spot, QuietMapPlace* place) {
    SeriesBuffer* b = series_buffer_of(map);
    if (b->size - b->tail < 2 * sizeof(Cell) || removed_pairs_dominate(map)) return false;
    Cell stored = *key;
    if (series_key_q(cell_type(key))) {
        if (!hashtable_map_share_text_listed(map_table(map), &stored)) return false;
    } else if (any_word_q(cell_type(key))) {
        stored.header = T_SET_WORD;  // as map_key_prepare stores it
    }
    uint32_t position = b->length();
    if (!hashtable_map_enter_in_place(map_table(map), position, spot, &place->was)) return false;
    Cell* pair = reinterpret_cast<Cell*>(b->tail_ptr());
    pair[0] = stored;
    pair[1] = *value;
    pair[1].header &= ~CELL_NEWLINE;
    b->tail += 2 * sizeof(Cell);
    place->slot = nullptr;
    place->bucket = uint32_t(spot.bucket);
    return true;
}

// Where quiet evaluation's put of the key goes (see QuietMapPut): the
// value cell of a key the map holds, which map_set_key writes in place; a
// key it lacks is added by map_add_quiet. A key it holds only as a removed
// pair, which map_set_key counts live again, is refused.
static bool map_put_quiet(const Cell* map, const Cell* key, const Cell* value, QuietMapPlace* place) {
    if (!map_quiet_key_q(map, key)) return false;
    MapSpot spot;
    int32_t at = map_set_position(map, key, false, &spot);
    if (at < 0) return map_add_quiet(map, key, value, spot, place);
    Cell* slot = &block_cells(series_node(map))[at + 1];
    place->slot = slot;
    return slot->header != 0;
}

// Takes out the pair map_put_quiet added last, with its bucket.
static void map_unput_quiet(const Cell* map, uint32_t bucket, uint32_t was) {
    hashtable_map_unenter(map_table(map), bucket, was);
    series_buffer_of(map)->tail -= 2 * sizeof(Cell);
}

// map_remove for quiet evaluation (see QuietMapTakeOut): the pair of the
// live key strictly equal to the key marked removed as map_remove marks it,
// or nothing for a key the map lacks; false, changing nothing, for a key
// map_quiet_key_q refuses.
static bool map_take_out_quiet(const Cell* map, const Cell* key, QuietMapRemoved* removed) {
    if (!map_quiet_key_q(map, key)) return false;
    int32_t at = live_key(map, key, MAP_LOOKUP_STRICT);
    removed->position = at;
    if (at < 0) return true;
    removed->value = block_cells(series_node(map))[at + 1];
    uint32_t count = map_size(map);
    hashtable_delete_cell(map_table(map), uint32_t(at));
    removed->counted = map_size(map) != count;
    return true;
}

// Puts back the pair map_take_out_quiet marked removed. No pair moved
// since: quiet evaluation neither adds a pair over removed ones that
// dominate (see map_add_quiet) nor compacts the storage.
static void map_put_back_quiet(const Cell* map, const QuietMapRemoved& removed) {
    block_cells(series_node(map))[removed.position + 1] = removed.value;
    if (removed.counted) table_of(map)->count++;
}

const Cell* map_find(Cell* map, const Cell* key, const FindOptions& options) {
    int32_t at = live_key(map, key, lookup_mode(options.case_, options.same));
    if (at < 0) {
        none_make_at(map);
        return map;
    }
    Node handed = hashtable_map_own_key(map_table(map), uint32_t(at));
    cell_copy(&block_cells(series_node(map))[at], map);
    if (handed) series_node_set(map, handed);
    if (cell_type(map) == T_SET_WORD) map->header = T_WORD;
    return map;
}

void map_put(Cell* map, const Cell* key, const Cell* value, bool case_) {
    map_set_key(map, key, value, case_, nullptr);
    cell_copy(value, map);
}

void map_remove(Cell* map, Cell*, Cell* key) {
    if (!key) error_raise(ERR_MISSING_ARG);
    int32_t at = live_key(map, key, MAP_LOOKUP_STRICT);
    if (at >= 0) hashtable_delete_cell(map_table(map), uint32_t(at));
}

// ---- compare ------------------------------------------------------------------------------

// Whether some entry of b with a key equal to a's key (op 0) holds a value equal to it.
static bool value_found_q(const Cell* b, const Cell* key, const Cell* value) {
    HashCursor cursor;
    for (int32_t p; (p = hashtable_find_next(map_table(b), key, &cursor)) >= 0;) {
        if (!pair_live_q(b, uint32_t(p))) continue;
        Cell other = block_cells(series_node(b))[p + 1];
        if (compare_logic(value, &other, CMP_EQUAL)) return true;
    }
    return false;
}

// 0 when the two maps hold the same pairs, 1 when not (-1 for op same?).
static int32_t map_compare_contents(const Cell* a_cell, const Cell* b_cell, int32_t op) {
    if (series_node(a_cell) == series_node(b_cell) && series_index(a_cell) == series_index(b_cell)) return 0;
    if (op == CMP_SAME) return -1;
    if (cycles_find(series_node(a_cell))) return cycles_find(series_node(b_cell)) ? 0 : -1;
    uint32_t live = map_size(a_cell);
    if (live != map_size(b_cell)) return 1;
    if (live == 0) return 0;
    native_stack_check();
    CellRoot a(*a_cell), b(*b_cell);
    CycleGuard guard_a(series_node(&a.cell));
    CycleGuard guard_b(series_node(&b.cell));
    uint32_t seen = 0;
    for (uint32_t p = 0; seen < live && p + 1 < pair_cells_length(&a.cell); p += 2) {
        if (!pair_live_q(&a.cell, p)) continue;
        seen++;
        CellRoot key(block_cells(series_node(&a.cell))[p]);
        CellRoot value(block_cells(series_node(&a.cell))[p + 1]);
        if (op == CMP_STRICT_EQUAL) {
            int32_t at = live_key(&b.cell, &key.cell, MAP_LOOKUP_STRICT);
            if (at < 0) return 1;
            Cell other = block_cells(series_node(&b.cell))[at + 1];
            if (!compare_logic(&value.cell, &other, CMP_STRICT_EQUAL)) return 1;
        } else if (!value_found_q(&b.cell, &key.cell, &value.cell)) {
            return 1;
        }
    }
    return 0;
}

int32_t map_compare(const Cell* value1, const Cell* value2, int32_t op) {
    if (cell_type(value2) != T_MAP) return COMPARE_INCOMPARABLE;
    switch (op) {
    case CMP_SORT: case CMP_SORT_CASE:
        // An arbitrary but stable order: the storage nodes.
        return series_node(value1) < series_node(value2) ? -1 : series_node(value1) > series_node(value2) ? 1 : 0;
    case CMP_EQUAL: case CMP_NOT_EQUAL: case CMP_STRICT_EQUAL: case CMP_SAME: case CMP_FIND:
        return map_compare_contents(value1, value2, op);
    default:
        return COMPARE_INCOMPARABLE;
    }
}

// ---- clear, copy, length? ------------------------------------------------------------------------

void map_clear(Cell* map) {
    hashtable_clear(map_table(map));
    HashTable* t = table_of(map);
    t->count = 0;
    t->used = 0;
    SeriesBuffer* b = series_buffer_of(map);
    b->tail = b->head;
}

void map_copy(Cell* map_cell, const Cell*, bool deep, const Cell* types) {
    CellRoot map(*map_cell);
    uint32_t depth = cycles_depth();
    if (deep && types) {
        if (cycles_find(series_node(&map.cell))) {
            cycles_reset();
            error_raise(ERR_NO_CYCLE);
        }
        cycles_push(series_node(&map.cell));
    }
    Cell storage;
    series_make_at(&storage, T_BLOCK, series_node(&map.cell), 0);
    // Nested series are cloned for deep (the type filter is not applied).
    Cell* copy = block_clone(&storage, deep, deep);
    Node table = hashtable_copy(map_table(&map.cell), series_node(copy));
    map_table_set(copy, table);
    copy->header = T_MAP;
    // The copy holds the live pairs alone.
    if (pair_cells_length(copy) / 2 != map_size(copy)) hashtable_map_compact(table);
    cycles_truncate(depth);
    cell_copy(copy, map_cell);
    stack_pop(1);
}

int32_t map_length_q(const Cell* map) { return int32_t(map_size(map)); }

// ---- registration ----------------------------------------------------------------------------

// The lexer's map literal: its items pair up and every key is of a key type;
// otherwise it makes none.
static bool map_from_literal_items(const Cell* items, Cell* out) {
    SeriesBuffer* b = series_buffer_of(items);
    uint32_t count = b->length();
    if (count % 2 != 0) return false;
    const Cell* cells = block_cells(b);
    for (uint32_t i = 0; i < count; i += 2)
        if (!map_key_type_q(cell_type(&cells[i]))) return false;
    map_make_at(out, items, 0);
    return true;
}

void init_map() {
    const ActionRow actions[] = {
        {A_MAKE, map_make},
        {A_REFLECT, map_reflect},
        {A_TO, map_to},
        {A_FORM, map_form},
        {A_MOLD, map_mold},
        {A_EVAL_PATH, map_eval_path},
        {A_COMPARE, map_compare},
        {A_CLEAR, map_clear},
        {A_COPY, map_copy},
        {A_FIND, map_find},
        {A_LENGTH_Q, map_length_q},
        {A_PUT, map_put},
        {A_REMOVE, map_remove},
        {A_SELECT, map_select},
    };
    datatype_register(T_MAP, 0, "map!", actions);
    datatype_hooks_set(T_MAP, {.items_literal = map_from_literal_items});
    quiet_map_select_set(map_select_quiet);
    quiet_map_put_set(map_put_quiet, map_unput_quiet);
    quiet_map_remove_set(reinterpret_cast<ActionFn>(map_remove), map_take_out_quiet, map_put_back_quiet);
}

} // namespace kel
