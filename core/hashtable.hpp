// Hash tables: one open-addressing index serves five uses, told apart by the
// record's kind: the hash! datatype (an index beside a block, equal keys
// chained), the map! datatype (unique keys, key and value cells side by side),
// the symbol table and every context's word list (keys are symbol or word
// cells), and tables keyed by series node (an entry holds the key and value
// cells; kind 4 entries also die with the node of their second value cell).
// A second structure, the intmap, maps host words to host words for the
// collector.
//
// Bucket counts are powers of two, filled to at most 0.77; the k-th probe of a
// walk is k buckets after the previous one (offsets 0, 1, 3, 6, 10 ...), which
// visits every bucket of a power-of-two table once. Each bucket has two flag
// bits (2 empty, 1 deleted, 0 in use) and one key word: a cell position in the
// indexed series (kinds 0-2; in kind 0 a negative -c names chain c), or the
// byte offset of the entry in the entry storage (kinds 3 and 4). Kind 1 also
// keeps a 16-bit tag of each key's hash, so that a lookup reads only the
// stored keys that hash alike with its own.
//
// One rule for keys. Every hashed lookup answers as the linear search it
// stands for, with the equality that search uses:
//   hash! find and select: find's equality (CMP_FIND), strict-equal? under
//     /case, same? under /same, as find on a block; values whose equality
//     compares contents the hash cannot see (objects, maps, errors, ports,
//     images) are searched one by one unless by /same;
//   the set operations and unique: as find/only over the keys kept (find's
//     equality, strict-equal? under /case);
//   map!: the same datatype (a word of any kind as a set-word) and equal?,
//     strict-equal? under /case, same? under /same; a NaN key finds a NaN;
//     among several equal keys the first in the map's order answers.
// A key's hash is made from what those equalities compare, so that equal
// keys always hash alike: text folded to lower case; words by their resolved
// symbol (the word kinds and refinement! are one class, which find tells
// apart by name alone); a tuple without its trailing zero bytes; money by its
// amount alone (an amount without a currency equals one with); ±0.0 alike;
// values compared by identity by their node and position, except that a
// hash! files a block by a digest of the values it holds (its type, its
// length and its first few values). Values that equal?
// holds for within a tolerance (doubles, dates by their UTC day and seconds,
// points) hash by band: a lookup also tries the band next to its own when
// the key lies near the edge (key_bands in hashtable.cpp). A hash! chains
// the positions of keys of one class (the same band, the same folded text,
// the same amount ...), and a lookup checks its own equality on each.
//
// The record and its arrays are buffers outside the frames (series_new_fixed):
// they never move, so a HashTable* stays valid for as long as the table is
// reachable. Node fields in the record are rewritten by the collector. The
// bucket array of a small table lies in the record's own buffer, after the
// record (at the buffer's head): a map! or a context then takes one buffer
// for its index, not three. A table that outgrows it takes a buffer of its
// own, and the record's room lies unused from then on.
#pragma once
#include "runtime/cell.hpp"
#include "runtime/memory.hpp"
#include <cstddef>
#include <cstdint>

namespace kel {

enum HashKind : uint32_t {
    HASH_BLOCK = 0,        // hash!: every cell of a block, equal keys chained
    HASH_MAP = 1,          // map!: key cells at even positions, unique by strict-equal?
    HASH_WORDS = 2,        // the symbol table and context word lists
    HASH_NODES = 3,        // keyed by series node; the keys are kept alive
    HASH_NODES_PAIRED = 4, // keyed by series node; an entry dies with its key or
                           // with the node of its second value cell
};

// The record: fifteen 32-bit fields in a 60-byte buffer of its own.
struct HashTable {
    uint32_t count;      // live keys
    uint32_t index;      // kind 0: node of the position index (bucket + 1 per cell,
                         // all 0xFF = none); kind 1: flags (MAP_KEY_VARIANTS);
                         // kinds 3, 4: entry size in bytes
    Node chains;         // kind 0: node of the chain list (one array node per chain)
    Node bucket_array;   // after room for a record: a 32-bit key word per bucket,
                         // kind 1's tags, then the flags (2 bits per bucket, 16
                         // buckets a word); the record's own node while they lie in it
    uint32_t flags_at;   // byte offset of the flags from the first key word
    Node data;           // the indexed series (kinds 0-2) or the entry storage (3, 4)
    uint32_t used;       // live plus deleted buckets
    uint32_t buckets;    // n, a power of two, at least 4
    uint32_t threshold;  // used may not reach it without a resize
    uint32_t kind;       // HashKind
    uint32_t stamp;      // 0, or the collection count + 1 when the hashes were computed
    uint32_t edits;      // kind 0 of a hash!: hash_key_edits when its text and binary
                         // keys were hashed, KEY_EDITS_NONE while it holds none;
                         // 0 in every other table
    Node sealed_buckets; // bucket_array and data when the record was last made old
    Node sealed_data;    // (see old_record_mark)
    uint32_t bias;       // kind 0: what every stored position (bucket keys, chains,
                         // slots of the position index) exceeds its cell's position by
};
static_assert(sizeof(HashTable) == 60, "fifteen 32-bit fields");

// Keys changed in place. A hash! keeps the very text, binary and block
// series that sit in its block, so a change made to one of them in place
// changes its key under the index. Each such key's buffer is flagged when a
// hash! enters it (SERIES_HASH_KEY, or for a block as series_hash_block_q
// tells); a change in place to a flagged buffer counts one in
// hash_key_edits first (series_key_notify), and a hash! whose keys were
// hashed at another count brings its index up to date before its next
// lookup: it re-enters the positions of the keys changed since, or rebuilds
// the whole index when those changes are too many or a collection came
// between. The flag stays on the buffer, which other hash!es may index still.
extern uint32_t hash_key_edits;
constexpr uint32_t KEY_EDITS_NONE = 1;   // a hash! holding no text or binary key
constexpr uint32_t KEY_EDITS_FIRST = 2;  // hash_key_edits never falls below it
// The series of the node is about to change in place.
void hashtable_key_changing(Node node);

// Kind 1: two stored text or word keys may be equal under equal? (they
// differ in case), so an equal? lookup looks at all for the first in order.
constexpr uint32_t MAP_KEY_VARIANTS = 1;
// Kind 1: the table keeps text keys without copies (hashtable_map_share_text);
// bits 2-31 of the same word filter the hashes of those texts.
constexpr uint32_t MAP_SHARES_TEXT = 2;
// Kind 1, in the word kind 0 keeps its chains in (kind 1 has no other use for
// it): the table, kept out of the list of those that keep texts without
// copies, has handed out text keys of its own (hashtable_map_own_key) and is
// listed among such tables.
constexpr uint32_t MAP_OWN_LISTED = 1;

constexpr double HASH_LOAD_FACTOR = 0.77;
constexpr double HASH_REBUILD_GROWTH = 1.5;
constexpr uint32_t HASH_SYMBOL_DOUBLING = 4000;  // kind 2 doubles a request this large

// Bucket states (two flag bits).
constexpr uint32_t BUCKET_USED = 0;
constexpr uint32_t BUCKET_DELETED = 1;
constexpr uint32_t BUCKET_EMPTY = 2;

// A live key cell of kinds 3 and 4 has this header (unset!); a removed one 0.
constexpr uint32_t ENTRY_LIVE = T_UNSET;
// The node an entry of kinds 3 and 4 is keyed by: word 1 of its key cell; the
// slot form is for the collector to mark and re-point.
inline Node hashtable_entry_key(const Cell* key) { return key->w1; }
inline Node* hashtable_entry_key_slot(Cell* key) { return &key->w1; }
inline void hashtable_entry_key_set(Cell* key, Node node) { key->w1 = node; }

// The record of a table node. The address is stable (the record never moves).
inline HashTable* hashtable_record(Node table) {
    return reinterpret_cast<HashTable*>(series_buffer(table)->data());
}
// The table node of a record, as the collector last re-pointed it.
Node hashtable_node(const HashTable* table);

// ---- hashing ---------------------------------------------------------------------

// The seed of every hash of the run; set once at start, before any table
// exists (tables keep the hashes they were built with).
void hash_seed_set(uint32_t seed);
uint32_t hash_seed();
// MurmurHash3 x86 32-bit of a byte range with the given seed.
uint32_t murmur3_32(const void* data, size_t length, uint32_t seed);
// The same with the run's seed.
uint32_t murmur3_hash(const void* data, size_t length);
// The 32-bit finaliser alone (no seed, no length).
uint32_t hash_int(uint32_t value);
// Characters from the string's position to its tail, by groups of up to four
// (one 32-bit block for a group below 256, else one per character). Unless
// case_sensitive, each character is folded to simple lower case first: the
// fold that text comparison uses, so equal text always hashes alike, whatever
// the unit of its buffer.
uint32_t string_hash(const Cell* string, bool case_sensitive);
// A symbol name with A-Z folded to a-z (other bytes as they are).
uint32_t symbol_name_hash(const uint8_t* name, uint32_t length);
// The hash of a key cell by its datatype.
uint32_t hash_value(const Cell* key, bool case_sensitive);

// ---- comparison of keys ---------------------------------------------------------------

// Equality of two cells of the same type under a comparison op (0 equal?,
// 2 strict-equal?, 9 same?, ...): the type's compare action when it has one,
// else identical payloads.
bool hash_keys_equal(const Cell* a, const Cell* b, int32_t op);

// ---- creation and upkeep ----------------------------------------------------------------

// A new table for about size keys: n is the next power of two of size / 0.77
// (size at least 4), the threshold trunc(n x 0.77). Kinds 0-2 index the series
// when one is given (kind 0 every cell, kind 1 every key of a pair), else a new
// empty block of size cells; kinds 3 and 4 get a new entry storage with
// value_cells value cells per entry.
Node hashtable_init(Node series, uint32_t size, uint32_t kind, uint32_t value_cells = 0);
// The index of a hash! over its block: kind 0 as hashtable_init makes it,
// which also follows its text and binary keys through changes in place (see
// hash_key_edits). The other tables of kind 0 live only while nothing runs
// that could change a key.
Node hashtable_init_hash(Node series, uint32_t size);
// Kind 0: a table hashtable_init made becomes a hash!'s index, which follows
// its text and binary keys from now on as hashtable_init_hash's does.
void hashtable_watch_keys(Node table);
// A copy of the table's record and arrays that indexes the given series (which
// holds what the original's series holds, position for position). For kinds
// 3 and 4 a series of 0 copies the entry storage too.
Node hashtable_copy(Node table, Node series);
// No keys; kinds 3 and 4 also drop their entries, kind 0 its chains.
void hashtable_clear(Node table);
// Re-hashes a table whose hashes depend on node ids after a collection
// (hashtable_refresh of a stamped table).
// True when it rebuilt the table.
bool hashtable_rehash_stamped(HashTable* table);
inline bool hashtable_refresh(HashTable* table) {
    return table->stamp && hashtable_rehash_stamped(table);
}
// Rebuilds the buckets: kinds 3 and 4 for size entries, kind 0 from its
// series with the next power of two of size x 1.5 buckets.
void hashtable_rebuild_any(HashTable* table, uint32_t size);
// Re-places every key into the next power of two of n buckets (at least 4 and
// enough for the keys in use).
void hashtable_resize(HashTable* table, uint32_t n);

// Holds a new table across allocations until a value refers to it: the
// collector marks it as a table and rewrites the node when it moves.
struct HashTableRoot {
    Node node;
    explicit HashTableRoot(Node n);
    ~HashTableRoot();
    HashTableRoot(const HashTableRoot&) = delete;
    HashTableRoot& operator=(const HashTableRoot&) = delete;
};

// ---- kinds 0 and 1: cells of the indexed series ------------------------------------------

// Status of hashtable_put_cell: the key was entered, or a rebuild entered it
// with every other cell of the series.
constexpr int HASH_PUT_DONE = 0;
constexpr int HASH_PUT_REBUILT = 2;

// Enters the cell at a position of the indexed series. Kind 1: returns the
// position of an equal key (strict-equal?) already present and enters nothing,
// else -1. Kind 0: an equal key is chained; returns -1.
int32_t hashtable_put_cell(Node table, uint32_t position, int* status = nullptr);
// Enters every step-th cell from start. Kind 1 (step 2): a key already present
// takes the later pair's value and the later pair is removed from the series.
// prepare, when given, normalises each newly entered key cell in place.
using HashKeyPrepare = void (*)(Cell* key);
void hashtable_put_all(Node table, uint32_t start, uint32_t step, HashKeyPrepare prepare = nullptr);

// Looks a key up. Kind 1: the position of the first stored key of the key's
// type (a word of any kind is looked up as a set-word) that the op finds
// equal. Kind 0: among the positions holding keys equal to it, those p with
// (p - start) mod skip = 0 (forward: the smallest at or after start) or
// (start - p - 1) mod skip = 0 (reverse: the largest below start). -1 when
// none.
int32_t hashtable_get(Node table, const Cell* key, uint32_t start, uint32_t skip, int32_t op,
                      bool reverse);

// Where a kind 1 lookup that missed would enter its key: the bucket (-1 when
// there is none) and the key's hash.
struct MapSpot {
    int64_t bucket = -1;
    uint32_t hash = 0;
};
// Kind 1: hashtable_get's lookup that also answers, on a miss, the spot
// where the key would go (bucket -1 after a hit). The spot stays good for
// hashtable_map_enter until the table's buckets change; allocations and
// appends to the indexed series leave them as they are.
int32_t hashtable_map_lookup(Node table, const Cell* key, int32_t op, MapSpot* spot);
// Kind 1: enters the key cell at a position, which a lookup has just missed
// (the key stored may be a copy of the key looked up, or its word as a
// set-word: it hashes alike), into the spot the lookup answered; when the
// table must grow first (or the bucket is -1), as hashtable_put_cell does.
void hashtable_map_enter(Node table, uint32_t position, const MapSpot& spot);
// Kind 1: hashtable_map_enter where it takes the empty bucket the lookup
// stopped at, below the threshold; false, changing nothing, where it would
// re-index the table instead. *was receives the bucket's key word, which
// hashtable_map_unenter puts back.
bool hashtable_map_enter_in_place(Node table, uint32_t position, const MapSpot& spot, uint32_t* was);
// Kind 1: undoes the last hashtable_map_enter_in_place of the bucket: it is
// empty again, as if the key had never been entered.
void hashtable_map_unenter(Node table, uint32_t bucket, uint32_t was);

// Kind 1: the removed pairs leave the series (the live ones keep their
// order) and the keys are placed anew in buckets sized for the live count.
void hashtable_map_compact(Node table);

// Kind 1: text keys kept without a copy. A map's key is text of its own:
// later changes to the series it came from do not reach it. When that
// series is text at its head, the map may keep the series itself as the key
// instead of a copy, for as long as nobody changes it: its buffer is flagged
// SERIES_KEY_SHARED, the table is listed among the maps holding such keys,
// and before any change to a flagged buffer (series_key_notify) every listed
// map holding it gets its copy then. So a text held elsewhere and used as a
// key of several maps is stored once. Answers whether the table now keeps
// the key's series (the key cell is then written as the map stores it);
// false leaves the key as it was, for the caller to copy.
bool hashtable_map_share_text(Node table, Cell* key);
// hashtable_map_share_text for a table listed already (quiet evaluation
// leaves the list as it is): false for any other.
bool hashtable_map_share_text_listed(Node table, Cell* key);
// Gives every listed map that keeps the node's text as a key a copy of that
// text, and clears the node's SERIES_KEY_SHARED. Allocates.
void hashtable_unshare_text(Node node);
// A key about to leave the map (find, foreach, words-of, body-of, set):
// answers the node the key cell leaves with (0 when the key is not text or
// binary), never a series the program holds elsewhere nor one the map may
// be changed through. A text the map keeps without a copy gets a copy of the
// map's own first (flagged SERIES_KEY_OWN), which leaves; a key the map
// copied when it was put is flagged so in place and leaves, and the table is
// listed among those that handed out keys of their own. A later change
// through it then gives the maps holding it a copy first, so they keep the
// key they hashed. A table that cannot be listed keeps a fresh copy and
// hands out the key it held. The position is the key's cell in the pairs;
// allocates in the copying cases.
Node hashtable_map_own_key(Node table, uint32_t position);

// A resumable walk over the keys equal (op 0) to a key: each call returns the
// next position, -1 at the end.
struct HashCursor {
    uint32_t bucket = 0;
    uint32_t probe = 0;   // probes made so far; 0 before the first call
    uint32_t chain = 0;   // kind 0: next element of the current chain
};
int32_t hashtable_find_next(Node table, const Cell* key, HashCursor* cursor);

// Kind 0: the position leaves the index (a chained key keeps its other
// positions). Kind 1: the pair at the key position is marked removed (value
// header 0) and the count drops; the key stays in the index.
void hashtable_delete_cell(Node table, uint32_t position);
// Kind 0: the positions from position on (n clipped to the series) leave the
// index; all of them empties the table.
void hashtable_delete_range(Node table, uint32_t position, uint32_t n);
// Kind 0: after the series' cells were inserted (delta > 0) or removed
// (delta < 0) at `from`, the count cells that were behind them are found
// delta further, the position index with them; cells removed have left the
// index first, cells inserted enter it after. When those cells reach the
// tail, the shorter side of the edit moves: the cost follows the lesser of
// count and the cells before the edit (one pass over their index entries),
// however long the series, so that removing at the head of a big hash!
// costs what it removes.
void hashtable_shift_indices(Node table, int32_t delta, uint32_t from, uint32_t count);
// Kind 0: the stored positions after moving count cells from `from` to the
// position `to` of the series as it was; a target inside the moved range does
// nothing.
void hashtable_move_indices(Node table, uint32_t to, uint32_t from, uint32_t count);

// ---- kind 2: word lists ------------------------------------------------------------------

// The position of a symbol in a word list: compared by symbol id, or by
// resolved alias when resolved is set (the usual case-insensitive lookup).
// When absent and context is not 0, a word! {context, symbol, position} is
// appended, *added receives its position and the result is -1.
int32_t word_list_find(Node table, uint32_t symbol, bool resolved, Node context, int32_t* added);

// ---- kinds 3 and 4: node keys ----------------------------------------------------------------

// The value cells of the node's entry, made (all unset) when new. The address
// is valid until the next allocation or keyed operation on the table.
Cell* hashtable_put_key(Node table, Node key);
// The value cells of the node's entry, or null.
Cell* hashtable_get_key(Node table, Node key);
// Removes the node's entry; returns its value cells (valid until the next put)
// or null when there was none.
Cell* hashtable_remove_key(Node table, Node key);

// ---- collector ---------------------------------------------------------------------------------

// Marks a table: record, arrays, data (kinds 0-2 as a block), kind 0 chains,
// kind 3 live keys and values. Kind 4 marks no entry: hashtable_sweep decides.
void hashtable_mark(Node* slot);
// After marking (a sweep hook; kind-4 tables must be swept in every cycle):
// removes the entries whose key buffer is not marked, or, in kind 4, whose
// second value cell's node (word 1) is not; keep, when given, re-points the
// other nodes of each remaining entry and may drop it too by returning false.
// Nothing is allocated.
using EntryKeep = bool (*)(Cell* key, Cell* values);
void hashtable_sweep(HashTable* table, EntryKeep keep = nullptr);
// In a sweep hook: rewrites a moved node and tells whether its buffer is marked.
bool node_survives(Node* slot);

// Registers the markers of hash!, map! and held tables with the collector.
void hashtable_module_init();

// ---- the collector's intmap -------------------------------------------------------------------

// Maps host words to host words (the collector's forwarding of node
// addresses); buckets and flags as above, arrays from the general-purpose heap.
struct IntMapPair {
    uintptr_t key;
    uintptr_t value;
};
struct IntMap {
    uint32_t count;
    uint32_t* flags;
    IntMapPair* pairs;
    uint32_t used;
    uint32_t buckets;
    uint32_t threshold;
};

IntMap* intmap_make(uint32_t size);
void intmap_put(IntMap* map, uintptr_t key, uintptr_t value);
// Address of the key's value, or null.
uintptr_t* intmap_get(IntMap* map, uintptr_t key);
// True when the key was there.
bool intmap_remove(IntMap* map, uintptr_t key);
// The pair of the next used bucket at or after *bucket, which moves past it;
// null at the end. Start with *bucket = 0.
IntMapPair* intmap_next(IntMap* map, uint32_t* bucket);
void intmap_clear(IntMap* map);
void intmap_free(IntMap* map);

// Appends one cell at the tail of a cell series, doubling the buffer when
// full; returns the new cell (header 0), valid until the next allocation.
Cell* cell_series_append(Node series);
// Appends a copy of a value at the tail of a cell series; returns the new cell,
// valid until the next allocation. The value may lie in the series itself or
// refer to nodes: it is held as a root while the buffer grows, since that
// growth may collect and renumber every node.
Cell* cell_series_append_value(Node series, const Cell* value);

} // namespace kel
