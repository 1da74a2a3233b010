// The symbol table: the symbol series, its index, interning and the symbol!
// datatype.
#include "core/block.hpp"
#include "core/error.hpp"
#include "core/symbol.hpp"
#include "core/hashtable.hpp"
#include "core/registry.hpp"
#include "core/series.hpp"
#include "core/unicode.hpp"
#include "runtime/collector.hpp"
#include "runtime/heap.hpp"

#include <algorithm>
#include <cstring>

namespace kel {

// Position of the symbol series' block cell in the root block; the root block
// only grows at its tail, so the position holds for the whole run.
static uint32_t series_position = 0;

// The index over the symbol series: an open-addressed array of slots in a
// buffer outside the frames, probed triangularly from the hash's home slot.
// Each slot keeps the hash of its name (ASCII letters folded) beside the id,
// so a probe passes a slot of another name without reading that name; only a
// slot whose hash is the name's costs a look at the symbol's bytes. All
// spellings of a name share one hash and so one probe sequence, along which
// they are met together; which spelling of a name a walk meets first is not
// kept, so a match ignoring case is resolved to the first interned.
struct IndexSlot {
    uint32_t hash;
    uint32_t id;  // 0: empty
};
// The index's buffer (0 until symbol_index_new) and the ids entered in it.
static Node index_node = 0;
static uint32_t index_count = 0;
// Whether slots can hold entries: at most three in four slots are filled,
// which keeps a walk short (a triangular walk's first four slots share one or
// two cache lines) and the index near 11 to 21 bytes a symbol.
static bool index_holds(uint32_t entries, uint32_t slots) {
    return uint64_t(entries) * 4 <= uint64_t(slots) * 3;
}

static Node symbol_series() {
    auto* root = block_cells(series_node(&root_cell));
    return root[series_position].w2;
}

static Cell* symbol_cells() {
    return block_cells(symbol_series());
}

uint32_t symbol_count() { return series_buffer(symbol_series())->length(); }

Node symbol_index() { return index_node; }

static IndexSlot* index_slots(uint32_t* count) {
    SeriesBuffer* b = series_buffer(index_node);
    *count = b->tail / uint32_t(sizeof(IndexSlot));
    return reinterpret_cast<IndexSlot*>(b->data());
}

uint32_t symbol_index_slots() {
    uint32_t count;
    index_slots(&count);
    return count;
}

static void symbol_mark(Cell* c) {
    collector_mark_series(&c->w3);
    if (c->w2) collector_mark_series(&c->w2);
}

static void symbol_index_mark() { collector_mark_series(&index_node); }

void symbol_series_new() {
    collector_register_marker(T_SYMBOL, symbol_mark);
    hashtable_module_init();
    index_node = 0;
    index_count = 0;
    NodeRoot series(series_new_cells(SYMBOL_SERIES_CELLS));
    series_position = series_buffer_of(&root_cell)->length();
    Cell* cell = cell_series_append(root_cell.w2);
    cell_init(cell, T_BLOCK);
    cell->w2 = series.node;
}

// An empty slot array of count slots (a power of two), outside the frames.
static Node index_buffer_new(uint32_t count) {
    Node node = series_new_fixed(count * uint32_t(sizeof(IndexSlot)), 1, 0);
    SeriesBuffer* b = series_buffer(node);
    memory_fill_ahead(b->data(), b->size);
    std::memset(b->data(), 0, b->size);
    b->tail = count * uint32_t(sizeof(IndexSlot));
    return node;
}

// The empty slot where a walk from the hash's home slot first lands.
static uint32_t index_free_slot(const IndexSlot* slots, uint32_t count, uint32_t hash) {
    uint32_t mask = count - 1, at = hash & mask;
    for (uint32_t probe = 1; slots[at].id; probe++) at = (at + probe) & mask;
    return at;
}

// Makes room for one more entry: a full index moves into one twice as large,
// every entry placed by its kept hash (no name is read again).
static void index_make_room() {
    uint32_t count;
    index_slots(&count);
    if (index_holds(index_count + 1, count)) return;
    // A buffer's size is counted in 32 bits.
    if (count > UINT32_MAX / 2 / sizeof(IndexSlot)) error_raise(ERR_NO_MEMORY);
    Node grown = index_buffer_new(count * 2);
    const IndexSlot* from = index_slots(&count);
    IndexSlot* to = reinterpret_cast<IndexSlot*>(series_buffer(grown)->data());
    for (uint32_t i = 0; i < count; i++)
        if (from[i].id) to[index_free_slot(to, count * 2, from[i].hash)] = from[i];
    index_node = grown;
}

void symbol_index_new() {
    uint32_t count = 16;
    while (!index_holds(SYMBOL_INDEX_SIZE, count)) count *= 2;
    index_node = index_buffer_new(count);
    index_count = 0;
    collector_remove_root(symbol_index_mark);
    collector_add_root(symbol_index_mark);
}

// Appends a new symbol cell whose name is a copy of the given bytes (which must
// not lie in a series buffer); returns its id.
static uint32_t symbol_append(const uint8_t* name, uint32_t length, int32_t alias) {
    NodeRoot text(series_new_bytes(length + 1), ROOT_SERIES);
    SeriesBuffer* b = series_buffer(text.node);
    std::memcpy(b->data(), name, length);
    b->data()[length] = 0;
    b->tail = b->head + length;
    Cell* cell = cell_series_append(symbol_series());
    cell->header = T_SYMBOL;
    cell->w1 = uint32_t(alias);
    cell->w2 = 0;
    cell->w3 = text.node;
    return symbol_count();
}

// Two names of the same length, byte for byte or ignoring ASCII case.
static bool names_equal(const uint8_t* a, const uint8_t* b, uint32_t length, bool fold) {
    if (!fold) return std::memcmp(a, b, length) == 0;
    for (uint32_t i = 0; i < length; i++) {
        uint8_t x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = uint8_t(x + 32);
        if (y >= 'A' && y <= 'Z') y = uint8_t(y + 32);
        if (x != y) return false;
    }
    return true;
}

// The name being interned, copied out of wherever it lies before anything
// is allocated.
static uint8_t* name_copy = nullptr;
static uint32_t name_copy_capacity = 0;

// Interns a name: an exact match returns its id (with fold_match, a match
// ignoring ASCII case returns the first-interned spelling); otherwise a new
// symbol is made whose alias is the first-interned spelling that matches
// ignoring ASCII case (or -1). Nothing allocates between the walk and the
// entry of the new id but the symbol itself, so the empty slot found stays
// the right one.
static uint32_t symbol_intern(const uint8_t* text, uint32_t length, bool fold_match) {
    if (length > name_copy_capacity || !name_copy) {
        name_copy_capacity = std::max<uint32_t>(256, length);
        name_copy = static_cast<uint8_t*>(heap_resize(name_copy, name_copy_capacity));
    }
    std::memcpy(name_copy, text, length);
    index_make_room();
    uint32_t hash = symbol_name_hash(name_copy, length);
    uint32_t count;
    const IndexSlot* slots = index_slots(&count);
    const Cell* symbols = symbol_cells();
    uint32_t mask = count - 1, at = hash & mask, spelling = 0;
    for (uint32_t probe = 1; slots[at].id; at = (at + probe++) & mask) {
        if (slots[at].hash != hash) continue;
        uint32_t id = slots[at].id;
        SeriesBuffer* name = series_buffer(symbol_name_node(&symbols[id - 1]));
        if (name->tail - name->head != length) continue;
        // A growth enters spellings in slot order, which need not be the
        // order they were interned: a match ignoring case answers the first.
        if (names_equal(name->head_ptr(), name_copy, length, fold_match))
            return fold_match ? symbol_resolve(id) : id;
        if (!spelling && !fold_match && names_equal(name->head_ptr(), name_copy, length, true))
            spelling = id;
    }
    // Another spelling of the name makes this one its alias; resolving it
    // names the first-interned spelling whatever order the walk met them in.
    int32_t alias = spelling ? int32_t(symbol_resolve(spelling)) : -1;
    uint32_t id = symbol_append(name_copy, length, alias);
    IndexSlot* entry = index_slots(&count) + at;
    *entry = {hash, id};
    index_count++;
    return id;
}

uint32_t symbol_make(const char* text) {
    return symbol_intern(reinterpret_cast<const uint8_t*>(text), uint32_t(std::strlen(text)), false);
}

uint32_t symbol_make_counted(const uint8_t* text, uint32_t length) {
    return symbol_intern(text, length, false);
}

uint32_t symbol_make_from_string(Cell* string) {
    int32_t count = -1;
    const uint8_t* text = to_utf8(string, &count);
    return symbol_intern(text, uint32_t(count), false);
}

uint32_t symbol_make_flagged(const char* text) {
    return symbol_intern(reinterpret_cast<const uint8_t*>(text), uint32_t(std::strlen(text)), true);
}

const uint8_t* symbol_name(uint32_t id, uint32_t* length) {
    SeriesBuffer* name = series_buffer(symbol_cells()[id - 1].w3);
    *length = name->tail - name->head;
    return name->head_ptr();
}

// Decodes a name leniently: a byte that does not start a valid UTF-8 sequence
// stands for itself (names may hold any bytes). Returns the characters and,
// with out set, writes them at the unit.
static uint32_t name_decode(const uint8_t* p, const uint8_t* end, uint8_t* out, uint32_t unit,
                            uint32_t* widest) {
    uint32_t count = 0;
    while (p < end) {
        int32_t cp;
        const uint8_t* next = utf8_decode_char(p, end, &cp);
        if (cp < 0) { cp = *p; next = p + 1; }
        if (widest && uint32_t(cp) > *widest) *widest = uint32_t(cp);
        if (out) std::memcpy(out + size_t(count) * unit, &cp, unit);  // little-endian host
        count++;
        p = next;
    }
    return count;
}

const Cell* symbol_get(uint32_t id) {
    if (symbol_cells()[id - 1].w2 == 0) {
        uint32_t length;
        const uint8_t* name = symbol_name(id, &length);
        uint32_t widest = 0;
        uint32_t count = name_decode(name, name + length, nullptr, 1, &widest);
        uint32_t unit = codepoint_unit(widest);
        Node string = series_new_units(count, unit);
        name = symbol_name(id, &length);
        SeriesBuffer* b = series_buffer(string);
        name_decode(name, name + length, b->data(), unit, nullptr);
        b->tail = b->head + count * unit;
        symbol_cells()[id - 1].w2 = string;
    }
    return &symbol_cells()[id - 1];
}

const Cell* symbol_cells_now(uint32_t* count) {
    SeriesBuffer* symbols = series_buffer(symbol_series());
    *count = symbols->length();
    return block_cells(symbols);
}

uint32_t symbol_resolve(uint32_t id) {
    SeriesBuffer* symbols = series_buffer(symbol_series());
    // The symbols are cells; id 0, which names none, wraps past the count.
    uint32_t count = (symbols->tail - symbols->head) / uint32_t(sizeof(Cell));
    if (id - 1u >= count) return id;
    int32_t alias = int32_t(block_cells(symbols)[id - 1].w1);
    return alias > 0 ? uint32_t(alias) : id;
}

int32_t symbol_alias(uint32_t id) { return int32_t(symbol_cells()[id - 1].w1); }

// Symbol cells compare by name: strict codes by the exact bytes, the other
// equality codes ignoring ASCII case; orderings are not defined for them.
int32_t symbol_compare(const Cell* value1, const Cell* value2, int32_t op) {
    if (cell_type(value2) != T_SYMBOL) return COMPARE_INCOMPARABLE;
    switch (op) {
    case CMP_EQUAL: case CMP_NOT_EQUAL: case CMP_STRICT_EQUAL: case CMP_SAME:
    case CMP_FIND_MODE1: case CMP_FIND_MODE2: case CMP_FIND: break;
    default: return COMPARE_INCOMPARABLE;
    }
    if (op == CMP_SAME) return value1->w3 == value2->w3 ? 0 : 1;
    SeriesBuffer* a = series_buffer(value1->w3);
    SeriesBuffer* b = series_buffer(value2->w3);
    uint32_t length = a->tail - a->head;
    if (length != b->tail - b->head) return 1;
    return names_equal(a->head_ptr(), b->head_ptr(), length, op != CMP_STRICT_EQUAL) ? 0 : 1;
}

void init_symbol() {
    const ActionRow actions[] = {
        {A_COMPARE, symbol_compare},
    };
    datatype_register(T_SYMBOL, 0, "symbol!", actions);
    collector_register_marker(T_SYMBOL, symbol_mark);
}

} // namespace kel
