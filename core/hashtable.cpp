// Hash tables: hashing, the five kinds of open-addressing index, their
// collector hooks, and the collector's intmap.
#include "core/hashtable.hpp"
#include "runtime/old_space.hpp"
#include "core/array.hpp"
#include "core/block.hpp"
#include "core/casefold.hpp"
#include "core/error.hpp"
#include "core/function.hpp"
#include "core/logic.hpp"
#include "core/object.hpp"
#include "core/registry.hpp"
#include "core/string.hpp"
#include "core/series.hpp"
#include "core/symbol.hpp"
#include "core/text_bytes.hpp"
#include "core/word.hpp"
#include "core/numbers.hpp"
#include "runtime/collector.hpp"
#include "runtime/heap.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace kel {

// ---- hashing -------------------------------------------------------------------------------

// Any fixed value serves until the random generator's start-up replaces it.
static uint32_t run_seed = 0x9E3779B9;

void hash_seed_set(uint32_t seed) { run_seed = seed; }
uint32_t hash_seed() { return run_seed; }

static inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// One 32-bit block of MurmurHash3 x86-32 mixed into the running hash.
static inline uint32_t murmur_block(uint32_t h, uint32_t k) {
    k *= 0xCC9E2D51;
    k = rotl32(k, 15);
    k *= 0x1B873593;
    h ^= k;
    h = rotl32(h, 13);
    return h * 5 + 0xE6546B64;
}

uint32_t hash_int(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6B;
    h ^= h >> 13;
    h *= 0xC2B2AE35;
    h ^= h >> 16;
    return h;
}

uint32_t murmur3_32(const void* data, size_t length, uint32_t seed) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t h = seed;
    size_t blocks = length / 4;
    for (size_t i = 0; i < blocks; i++) {
        uint32_t k;
        std::memcpy(&k, p + i * 4, 4);  // little-endian host: the reference's block order
        h = murmur_block(h, k);
    }
    const uint8_t* tail = p + blocks * 4;
    uint32_t k = 0;
    switch (length & 3) {
    case 3: k ^= uint32_t(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= uint32_t(tail[1]) << 8; [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= 0xCC9E2D51;
        k = rotl32(k, 15);
        k *= 0x1B873593;
        h ^= k;
    }
    h ^= uint32_t(length);
    return hash_int(h);
}

uint32_t murmur3_hash(const void* data, size_t length) { return murmur3_32(data, length, run_seed); }

// The element range of a series value from its position to the tail; an index
// below 0 counts as 0, one past the tail as the tail.
static void series_span(const Cell* value, const uint8_t** start, uint32_t* count) {
    SeriesBuffer* b = series_buffer_of(value);
    uint32_t length = b->length();
    int32_t index = series_index(value);
    uint32_t from = index < 0 ? 0 : std::min(uint32_t(index), length);
    *start = b->head_ptr() + (size_t(from) << b->shift());
    *count = length - from;
}

// Text is hashed by groups of up to four characters from the start, each
// folded first unless the hash is case-sensitive: a group whose characters
// are all below 256 is one 32-bit block of their bytes (the first character
// lowest), any other group one block per character. The rule reads only the
// folded code points, so the same text hashes alike in every unit; the
// length, mixed in at the end, tells the groups of texts of different
// lengths apart.
static inline uint32_t hash_group(uint32_t h, const uint32_t* c, uint32_t n) {
    uint32_t any = 0, packed = 0;
    for (uint32_t i = 0; i < n; i++) {
        any |= c[i];
        packed |= c[i] << (8 * i);
    }
    if (any < 256) return murmur_block(h, packed);
    for (uint32_t i = 0; i < n; i++) h = murmur_block(h, c[i]);
    return h;
}

// A group of one-byte text with a character that folds above 255 (none of
// today's Latin-1 mappings does; kept so that the rule holds whatever the
// table says).
[[gnu::cold, gnu::noinline]] static uint32_t hash_group_of(uint32_t h, uint32_t c0, uint32_t c1,
                                                           uint32_t c2, uint32_t c3, uint32_t n) {
    uint32_t c[4] = {c0, c1, c2, c3};
    return hash_group(h, c, n);
}

// Eight bytes below 0x80 with A-Z folded to a-z: fold_ascii4's sums on
// eight bytes, without the masks that keep bytes from 0x80 up out of them.
static inline uint64_t fold_ascii8_clean(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    return x | (((x + 0x3F * ones) & ~(x + 0x25 * ones) & (0x80 * ones)) >> 2);
}

// One-byte text from byte i on, a group at a time, each character folded
// through the dense Latin-1 table unless Fold is false.
template <bool Fold>
static uint32_t hash_bytes_from(uint32_t h, const uint8_t* p, uint32_t i, uint32_t count) {
    auto fold = [](uint8_t c) { return Fold ? case_lower_latin1[c] : uint32_t(c); };
    for (; i + 4 <= count; i += 4) {
        uint32_t word;
        std::memcpy(&word, p + i, 4);
        // Four ASCII bytes fold at once: the table maps only A-Z among them.
        if (!Fold || (word & 0x80808080u) == 0) {
            h = murmur_block(h, Fold ? fold_ascii4(word) : word);
            continue;
        }
        uint32_t c0 = fold(p[i]), c1 = fold(p[i + 1]), c2 = fold(p[i + 2]), c3 = fold(p[i + 3]);
        if (Fold && (c0 | c1 | c2 | c3) > 255) h = hash_group_of(h, c0, c1, c2, c3, 4);
        else h = murmur_block(h, c0 | c1 << 8 | c2 << 16 | c3 << 24);
    }
    uint32_t rest = count - i;
    if (rest == 0) return h;
    uint32_t c0 = fold(p[i]), c1 = rest > 1 ? fold(p[i + 1]) : 0, c2 = rest > 2 ? fold(p[i + 2]) : 0;
    if (Fold && (c0 | c1 | c2) > 255) return hash_group_of(h, c0, c1, c2, 0, rest);
    return murmur_block(h, c0 | c1 << 8 | c2 << 16);
}

// One-byte text folded while it is ASCII: the groups are folded eight or
// four bytes at once, in line, into *h. False at the first group with a
// byte from 0x80 up, *h then holding the groups before it, which start at
// byte *at.
[[gnu::always_inline]] static inline bool hash_ascii_groups(uint32_t* h, const uint8_t* p, uint32_t count,
                                                            uint32_t* at) {
    constexpr uint64_t high = 0x8080808080808080ull;
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & high) return *at = i, false;
        word = fold_ascii8_clean(word);
        *h = murmur_block(*h, uint32_t(word));
        *h = murmur_block(*h, uint32_t(word >> 32));
    }
    uint32_t rest = count - i;
    if (rest == 0) return true;
    uint32_t group;
    if (rest >= 4) {
        std::memcpy(&group, p + i, 4);
        if (group & uint32_t(high)) return *at = i, false;
        *h = murmur_block(*h, uint32_t(fold_ascii8_clean(group)));
        i += 4;
        rest -= 4;
        if (rest == 0) return true;
    }
    // One to three bytes: the last word of the text shifted down, or, in a
    // text under four bytes, its first, middle and last bytes.
    if (count >= 4) {
        std::memcpy(&group, p + count - 4, 4);
        group >>= 8 * (4 - rest);
    } else {
        group = p[0] | (rest > 1 ? uint32_t(p[rest >> 1]) << 8 : 0) | (rest > 2 ? uint32_t(p[2]) << 16 : 0);
    }
    if (group & uint32_t(high)) return *at = i, false;
    *h = murmur_block(*h, uint32_t(fold_ascii8_clean(group)));
    return true;
}

// One-byte text folded: ASCII in line, and from the first group with a byte
// from 0x80 up, hash_bytes_from.
[[gnu::always_inline]] static inline uint32_t hash_bytes_folded(uint32_t h, const uint8_t* p, uint32_t count) {
    uint32_t at;
    if (hash_ascii_groups(&h, p, count, &at)) return h;
    return hash_bytes_from<true>(h, p, at, count);
}

// Text of two- or four-byte units.
template <typename Unit>
static uint32_t hash_units(uint32_t h, const uint8_t* p, uint32_t count, bool case_sensitive) {
    for (uint32_t i = 0; i < count; i += 4) {
        uint32_t n = std::min<uint32_t>(4, count - i);
        uint32_t c[4];
        for (uint32_t j = 0; j < n; j++) {
            Unit unit;
            std::memcpy(&unit, p + size_t(i + j) * sizeof(Unit), sizeof unit);
            c[j] = case_sensitive ? unit : change_char_case(unit, false);
        }
        h = hash_group(h, c, n);
    }
    return h;
}

// The last step of a text's hash: its length in characters mixed in.
static inline uint32_t text_hash_end(uint32_t h, uint32_t count) { return hash_int(h ^ count * 4); }

// string_hash of the characters of a span.
[[gnu::always_inline]] static inline uint32_t text_hash(const TextSpan& text, bool case_sensitive) {
    uint32_t h = run_seed;
    switch (text.unit) {
    case 1:
        h = case_sensitive ? hash_bytes_from<false>(h, text.start, 0, text.count)
                           : hash_bytes_folded(h, text.start, text.count);
        break;
    case 2: h = hash_units<uint16_t>(h, text.start, text.count, case_sensitive); break;
    default: h = hash_units<uint32_t>(h, text.start, text.count, case_sensitive); break;
    }
    return text_hash_end(h, text.count);
}

uint32_t string_hash(const Cell* string, bool case_sensitive) {
    return text_hash(string_span(string), case_sensitive);
}

// The murmur hash of the name with A-Z folded, the folding done block by
// block so that no folded copy is made.
uint32_t symbol_name_hash(const uint8_t* name, uint32_t length) {
    uint32_t h = run_seed;
    uint32_t blocks = length / 4;
    for (uint32_t i = 0; i < blocks; i++) {
        uint32_t k;
        std::memcpy(&k, name + i * 4, 4);
        h = murmur_block(h, fold_ascii4(k));
    }
    uint32_t rest = length & 3;
    if (rest) {
        const uint8_t* tail = name + blocks * 4;
        uint32_t k = tail[0];
        if (rest > 1) k |= uint32_t(tail[1]) << 8;
        if (rest > 2) k |= uint32_t(tail[2]) << 16;
        k = fold_ascii4(k);
        k *= 0xCC9E2D51;
        k = rotl32(k, 15);
        k *= 0x1B873593;
        h ^= k;
    }
    h ^= length;
    return hash_int(h);
}

// Payload words a..b of a cell (1-based) as one byte range.
static uint32_t payload_hash(const Cell* c, int first, int last) {
    return murmur3_hash(cell_payload(c) + (first - 1) * 4, size_t(last - first + 1) * 4);
}

// ---- key classes -------------------------------------------------------------------------
//
// Numbers held as doubles, dates and points are equal under equal? when they
// lie within a few units in the last place (or, for doubles, closer than the
// double epsilon), a relation no hash can follow exactly. Their keys are put
// in bands (KeyBand): a band holds every value the hash gives it, and a value
// close enough to its band's edge to equal a value of the next band is looked
// up there too (key_bands lists the band and those alternates).
//   doubles (float!, percent!, time!): a NaN forms a band of its own; below
//     BAND_SMALL in size, bands of 2^-40 on an absolute grid (the epsilon is
//     far below the grid step); from BAND_SMALL up, runs of 256 consecutive
//     doubles in their order, which from there on is wider than the epsilon.
//   dates: the UTC day and the UTC seconds rounded to 2^-16 s.
//   points: each coordinate in a run of 4096 consecutive float32 values, or,
//     within twice the float32 tolerance of the largest float32, in a band
//     "huge" of its sign (where the tolerance is 2^20 units); a NaN, of
//     either sign, in a band of its own.

// Cell layouts read here (the datatypes' own headers lie above core/): a
// date's word 1 packs the UTC day above bit 7 with the zone below and bit 16
// telling whether there is a time, its seconds a double in words 2-3; a
// tuple's byte count is in header bits 19-22 and its bytes from word 1 on;
// money's sign is header bit 14 and its currency the low byte of word 1.
constexpr uint32_t DATE_TIME_BIT = 0x10000;
constexpr uint32_t MONEY_SIGN_BIT = 0x4000;
static uint64_t date_utc_day(const Cell* c) { return (c->w1 & ~DATE_TIME_BIT) >> 7; }
static uint32_t tuple_length(const Cell* c) { return std::min<uint32_t>((c->header >> 19) & 15, 12); }

constexpr double BAND_SMALL = 0.125;
constexpr double BAND_GRID = 1099511627776.0;  // 2^40: grid steps per unit below BAND_SMALL
constexpr uint64_t BAND_EDGE = 16;             // units from a run's edge that reach the next
constexpr double DATE_GRID = 65536.0;          // date steps per second
constexpr uint32_t POINT_HUGE = 0x7F7FFFFFu - 0x200000u;
constexpr uint32_t POINT_NAN_BAND = 0xFFFFFFF2u;  // past every band of order and the two huge ones

struct KeyBand {
    uint64_t a = 0, b = 0;
    bool operator==(const KeyBand&) const = default;
};

struct KeyBands {
    KeyBand band[8];
    uint32_t count = 0;
    void add(KeyBand k) {
        for (uint32_t i = 0; i < count; i++)
            if (band[i] == k) return;
        if (count < 8) band[count++] = k;
    }
};

static bool banded_type(uint8_t t) {
    return t == T_FLOAT || t == T_PERCENT || t == T_TIME || t == T_DATE || t == T_POINT2D ||
           t == T_POINT3D;
}

// A double's place in the order of all doubles (-0.0 and 0.0 alike).
static uint64_t double_order(double x) {
    uint64_t bits = std::bit_cast<uint64_t>(x);
    return (bits >> 63) ? 0 - bits : bits | (uint64_t(1) << 63);
}

static KeyBand double_band(double x) {
    if (std::isnan(x)) return {2, 0};
    if (std::fabs(x) < BAND_SMALL) return {0, uint64_t(int64_t(std::floor(x * BAND_GRID)))};
    return {1, double_order(x) >> 8};
}

static void double_bands(double x, KeyBands* out) {
    KeyBand own = double_band(x);
    out->add(own);
    if (own.a == 2) return;
    double tolerance = 4.0 * 2.220446049250313e-16;
    if (own.a == 0) {
        double scaled = x * BAND_GRID, step = std::floor(scaled);
        if (scaled - step < tolerance * BAND_GRID) out->add({0, uint64_t(int64_t(step) - 1)});
        if (step + 1 - scaled < tolerance * BAND_GRID) out->add({0, uint64_t(int64_t(step) + 1)});
        if (std::fabs(x) > BAND_SMALL - tolerance) {
            uint64_t edge = double_order(std::copysign(BAND_SMALL, x)) >> 8;
            out->add({1, edge});
            out->add({1, edge - 1});
        }
        return;
    }
    uint64_t offset = double_order(x) & 0xFF;
    if (offset < BAND_EDGE) out->add({1, own.b - 1});
    if (offset >= 256 - BAND_EDGE) out->add({1, own.b + 1});
    if (std::fabs(x) < BAND_SMALL + tolerance)
        out->add(double_band(std::nextafter(std::copysign(BAND_SMALL, x), 0.0)));
}

// A float32 coordinate's band, and its alternate (or the same band).
static uint32_t coord_band(uint32_t bits, uint32_t* alternate) {
    uint32_t magnitude = bits & 0x7FFFFFFF;
    uint32_t sign = bits >> 31;
    // A NaN, of either sign, matches a NaN alone: a band of its own.
    if (magnitude > 0x7F800000u) return *alternate = POINT_NAN_BAND;
    if (magnitude >= POINT_HUGE) {
        *alternate = magnitude < POINT_HUGE + BAND_EDGE ? ((POINT_HUGE - 1) >> 12) * 2 + sign : 0xFFFFFFF0 + sign;
        return 0xFFFFFFF0 + sign;
    }
    // Positions in order around zero: magnitude for positive, its negation
    // below; moved up by 2^31 to stay unsigned.
    uint32_t order = sign ? 0x80000000u - magnitude : 0x80000000u + magnitude;
    uint32_t band = order >> 12, offset = order & 0xFFF;
    *alternate = band;
    if (offset < BAND_EDGE) *alternate = band - 1;
    if (offset >= 0x1000 - BAND_EDGE) *alternate = band + 1;
    if (magnitude >= POINT_HUGE - BAND_EDGE) *alternate = 0xFFFFFFF0 + sign;
    return band;
}

static void point_bands(const Cell* c, KeyBands* out) {
    int dimensions = cell_type(c) == T_POINT3D ? 3 : 2;
    uint32_t own[3] = {0, 0, 0}, other[3] = {0, 0, 0};
    for (int i = 0; i < dimensions; i++) own[i] = coord_band(point_coord_bits(c, i), &other[i]);
    for (uint32_t mask = 0; mask < (1u << dimensions); mask++) {
        uint32_t k[3];
        bool differs = true;
        for (int i = 0; i < 3; i++) {
            bool alt = (mask >> i) & 1;
            if (alt && other[i] == own[i]) differs = false;
            k[i] = alt ? other[i] : own[i];
        }
        if (differs) out->add({uint64_t(k[0]) | uint64_t(k[1]) << 32, k[2]});
    }
}

static void date_bands(const Cell* c, KeyBands* out) {
    uint64_t day = date_utc_day(c);
    double scaled = cell_double(c) * DATE_GRID;
    double step = std::nearbyint(scaled);
    int64_t q = int64_t(step);
    out->add({day, uint64_t(q)});
    if (scaled - step > 0.499) out->add({day, uint64_t(q + 1)});
    if (scaled - step < -0.499) out->add({day, uint64_t(q - 1)});
}

// The bands a banded key may be found in, its own first.
static KeyBands key_bands(const Cell* c) {
    KeyBands bands;
    switch (cell_type(c)) {
    case T_DATE: date_bands(c, &bands); break;
    case T_POINT2D: case T_POINT3D: point_bands(c, &bands); break;
    default: double_bands(cell_double(c), &bands); break;
    }
    return bands;
}

static KeyBand own_band(const Cell* c) {
    switch (cell_type(c)) {
    case T_DATE: {
        double step = std::nearbyint(cell_double(c) * DATE_GRID);
        return {date_utc_day(c), uint64_t(int64_t(step))};
    }
    case T_POINT2D: case T_POINT3D: {
        KeyBands bands;
        point_bands(c, &bands);
        return bands.band[0];
    }
    default: return double_band(cell_double(c));
    }
}

static uint32_t band_hash(uint8_t type, const KeyBand& band) {
    uint32_t words[5] = {type, uint32_t(band.a), uint32_t(band.a >> 32), uint32_t(band.b),
                         uint32_t(band.b >> 32)};
    return murmur3_hash(words, sizeof words);
}

// The class a key's type falls in: the word kinds and refinement!, which
// find's equality tells apart by name alone, are one.
static uint8_t key_class_type(uint8_t t) {
    switch (t) {
    case T_WORD: case T_SET_WORD: case T_LIT_WORD: case T_GET_WORD: case T_REFINEMENT: return T_WORD;
    default: return t;
    }
}

// The amount of a money cell alone: a currency equals an amount without
// one, so the currency cannot count; flags other than the sign go, and a zero
// amount has no sign.
static Cell money_amount(const Cell* key) {
    Cell m = *key;
    m.w1 &= ~0xFFu;
    bool zero = (m.w1 >> 8) == 0 && m.w2 == 0 && m.w3 == 0;
    m.header = T_MONEY | (zero ? 0 : key->header & MONEY_SIGN_BIT);
    return m;
}

uint32_t hash_value(const Cell* key, bool case_sensitive) {
    switch (cell_type(key)) {
    case T_UNSET: return uint32_t(-2);
    case T_NONE: return uint32_t(-1);
    case T_DATATYPE:
        return hash_int(datatype_id(key));
    case T_LOGIC:
        return hash_int(logic_get(key) ? 1 : 0);
    case T_OBJECT: case T_ERROR: case T_PORT:
        return hash_int(object_context(key));
    case T_CHAR: case T_INTEGER:
        return hash_int(uint32_t(cell_int(key)));
    case T_MAP:
        return hash_int(series_node(key));
    case T_HANDLE: case T_EVENT:  // the handle's value, the event's serial
        return hash_int(key->w2);
    case T_NATIVE: case T_ACTION:
        return hash_int(function_more(key));
    case T_WORD: case T_SET_WORD: case T_LIT_WORD: case T_GET_WORD: case T_REFINEMENT: case T_ISSUE:
        return hash_int(symbol_resolve(word_symbol(key)));
    case T_SYMBOL: {
        SeriesBuffer* name = series_buffer(symbol_name_node(key));
        return symbol_name_hash(name->head_ptr(), name->tail - name->head);
    }
    case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF:
        return string_hash(key, case_sensitive);
    case T_BLOCK: case T_PAREN: case T_PATH: case T_LIT_PATH: case T_SET_PATH: case T_GET_PATH:
    case T_HASH: case T_IMAGE:
        return payload_hash(key, 1, 2);
    case T_FLOAT: case T_PERCENT: case T_TIME: case T_DATE: case T_POINT2D: case T_POINT3D:
        return band_hash(cell_type(key), own_band(key));
    case T_PAIR:
        return payload_hash(key, 2, 3);
    case T_OP: case T_FUNCTION: case T_TRIPLE: case T_TYPESET:
        return payload_hash(key, 1, 3);
    case T_TUPLE: {
        // Trailing zero bytes do not count: 1.2.3 and 1.2.3.0 are equal.
        uint32_t length = tuple_length(key);
        while (length > 0 && cell_payload(key)[length - 1] == 0) length--;
        return murmur3_hash(cell_payload(key), length);
    }
    case T_BINARY: {
        const uint8_t* p;
        uint32_t count;
        series_span(key, &p, &count);
        return murmur3_hash(p, count);
    }
    case T_MONEY: {
        Cell m = money_amount(key);
        return murmur3_hash(&m, sizeof m);
    }
    default: return 0;
    }
}

// Keys whose hash comes from a node id: a table holding one is re-hashed
// after the next collection, since collections renumber nodes.
static bool hash_uses_node(uint8_t type) {
    switch (type) {
    case T_BLOCK: case T_PAREN: case T_NATIVE: case T_ACTION: case T_OP: case T_FUNCTION:
    case T_PATH: case T_LIT_PATH: case T_SET_PATH: case T_GET_PATH: case T_OBJECT:
    case T_ERROR: case T_HASH: case T_MAP: case T_PORT: case T_IMAGE: case T_EVENT:
        return true;
    default: return false;
    }
}

// A hash! files a block by a digest of the values it holds: its type, the
// count of values from its position, and the first BLOCK_DIGEST_VALUES of
// them, each by what equality inside a block keeps of it. Words go by their
// resolved symbol (every word kind alike), integers, logic, none and
// datatypes by their value; any other value by its type alone: a text or a
// nested block may change in place where the hash! does not see it, and
// numbers held as doubles are equal within a tolerance. So blocks equal
// under find's, strict or same equality share a digest, and a lookup
// compares the blocks of its digest in full. The index hears of changes to
// the block itself (see hashtable_key_changing). A block that holds a series
// among those values (a nested block, a path, a text ...) is filed by its
// node instead, as other values compared by content are: blocks of code
// that differ in their paths alone would share one digest, and a /same
// lookup of one would walk them all. A lookup of such a block by its
// contents passes over the cells (block_get_nested).
constexpr uint32_t BLOCK_DIGEST_VALUES = 8;

struct DigestValue {
    uint32_t type, value;
    bool operator==(const DigestValue&) const = default;
};

static DigestValue digest_value(const Cell* c) {
    uint8_t t = cell_type(c);
    if (any_word_q(t)) return {T_WORD, symbol_resolve(word_symbol(c))};
    switch (t) {
    case T_INTEGER: case T_LOGIC: case T_NONE: case T_DATATYPE: return {t, hash_value(c, false)};
    default: return {t, 0};
    }
}

// The values of a block from its position (none past its tail).
static const Cell* block_values(const Cell* block, uint32_t* count) {
    SeriesBuffer* b = series_buffer_of(block);
    uint32_t length = b->length();
    int32_t index = series_index(block);
    uint32_t from = index < 0 ? 0 : std::min(uint32_t(index), length);
    *count = length - from;
    return block_cells(b) + from;
}

// Whether a block is filed by its digest: no series among its first values.
static bool block_digested_q(const Cell* block) {
    uint32_t count;
    const Cell* values = block_values(block, &count);
    for (uint32_t i = 0; i < std::min(count, BLOCK_DIGEST_VALUES); i++)
        if (series_cell_q(cell_type(&values[i]))) return false;
    return true;
}

static uint32_t block_digest_hash(const Cell* block) {
    uint32_t count;
    const Cell* values = block_values(block, &count);
    uint32_t h = murmur_block(murmur_block(run_seed, cell_type(block)), count);
    for (uint32_t i = 0; i < std::min(count, BLOCK_DIGEST_VALUES); i++) {
        DigestValue v = digest_value(&values[i]);
        h = murmur_block(murmur_block(h, v.type), v.value);
    }
    return hash_int(h);
}

static bool block_digests_equal(const Cell* a, const Cell* b) {
    if (cell_type(a) != cell_type(b)) return false;
    uint32_t count, other;
    const Cell* x = block_values(a, &count);
    const Cell* y = block_values(b, &other);
    if (count != other) return false;
    for (uint32_t i = 0; i < std::min(count, BLOCK_DIGEST_VALUES); i++)
        if (!(digest_value(&x[i]) == digest_value(&y[i]))) return false;
    return true;
}

// The hash a hash! files a key under: a block by its digest, any other
// value by hash_value.
// *by_node, when given, tells whether that hash comes from a node id.
static uint32_t index_hash(const Cell* key, bool* by_node = nullptr) {
    uint8_t type = cell_type(key);
    bool digested = block_family_q(type) && block_digested_q(key);
    if (by_node) *by_node = !digested && hash_uses_node(type);
    return digested ? block_digest_hash(key) : hash_value(key, false);
}

bool hash_keys_equal(const Cell* a, const Cell* b, int32_t op) {
    if (cell_type(a) != cell_type(b)) return false;
    // Two integers are equal under every equality op exactly when their values are.
    if (cell_type(a) == T_INTEGER) return cell_int(a) == cell_int(b);
    if (auto compare = action_slot_as<CompareFn>(cell_type(a), A_COMPARE))
        return compare(a, b, op) == 0;
    return cell_payload_same(a, b);
}

// A pair! and a point2D! compare with each other, the pair as the point of
// its coordinates, under every op.
static bool pair_point_q(uint8_t a, uint8_t b) {
    return (a == T_PAIR && b == T_POINT2D) || (a == T_POINT2D && b == T_PAIR);
}

// Whether a stored cell answers a lookup under op: find's relation
// (the key's comparison slot), across the word kinds and a pair and a point too.
static bool key_matches(const Cell* key, const Cell* stored, int32_t op) {
    if (key_class_type(cell_type(key)) != key_class_type(cell_type(stored)) &&
        !pair_point_q(cell_type(key), cell_type(stored)))
        return false;
    if (cell_type(key) == T_INTEGER) return cell_int(key) == cell_int(stored);
    auto compare = action_slot_as<CompareFn>(cell_type(key), A_COMPARE);
    if (!compare) return cell_type(key) == cell_type(stored) && cell_payload_same(key, stored);
    return compare(key, stored, op) == 0;
}

// The equivalence a hash! chain is kept by: keys of one class that hash
// alike by construction. Banded keys share their band; keys hashed by node
// share it (and their position); money shares its amount; text folds case;
// words share their resolved symbol; types hashed as 0 share their type.
static bool key_class_equal(const Cell* a, const Cell* b) {
    uint8_t ta = cell_type(a);
    if (key_class_type(ta) != key_class_type(cell_type(b))) return false;
    if (banded_type(ta)) return own_band(a) == own_band(b);
    switch (ta) {
    case T_INTEGER: case T_CHAR: return cell_int(a) == cell_int(b);
    case T_WORD: case T_SET_WORD: case T_LIT_WORD: case T_GET_WORD: case T_REFINEMENT: case T_ISSUE:
        return symbol_resolve(word_symbol(a)) == symbol_resolve(word_symbol(b));
    case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF:
        return text_equal_q(string_span(a), string_span(b), false);
    case T_MONEY: {
        Cell x = money_amount(a), y = money_amount(b);
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case T_TUPLE: case T_BINARY: case T_SYMBOL: case T_PAIR: case T_LOGIC: case T_DATATYPE:
    case T_NONE: case T_UNSET:
        return hash_keys_equal(a, b, CMP_STRICT_EQUAL);
    case T_BLOCK: case T_PAREN: case T_PATH: case T_LIT_PATH: case T_SET_PATH: case T_GET_PATH:
    case T_HASH: {
        bool digested = block_digested_q(a);
        if (digested != block_digested_q(b)) return false;
        return digested ? block_digests_equal(a, b) : a->w1 == b->w1 && a->w2 == b->w2;
    }
    case T_IMAGE: return a->w1 == b->w1 && a->w2 == b->w2;
    case T_OBJECT: case T_ERROR: case T_PORT: return object_context(a) == object_context(b);
    case T_MAP: return series_node(a) == series_node(b);
    case T_HANDLE: case T_EVENT: return a->w2 == b->w2;
    case T_NATIVE: case T_ACTION: return function_more(a) == function_more(b);
    case T_OP: case T_FUNCTION: case T_TRIPLE: case T_TYPESET: return cell_payload_same(a, b);
    default: return true;  // hashed as 0: one class per type
    }
}

// ---- buckets ---------------------------------------------------------------------------------

static inline uint32_t bucket_state(const uint32_t* flags, uint32_t i) {
    return (flags[i >> 4] >> ((i & 15) * 2)) & 3;
}
static inline void bucket_state_set(uint32_t* flags, uint32_t i, uint32_t state) {
    uint32_t shift = (i & 15) * 2;
    flags[i >> 4] = (flags[i >> 4] & ~(3u << shift)) | (state << shift);
}

static uint32_t next_pow2(uint32_t x) {
    uint32_t n = 1;
    while (n < x) n <<= 1;
    return n;
}

// Every bucket array starts where a record's own does, after the room of a
// record (unused in a buffer of its own), so that it is found without
// reading where its buffer's head is.
constexpr uint32_t BUCKETS_AT = sizeof(HashTable);
static uint32_t* table_keys(const HashTable* t) {
    return reinterpret_cast<uint32_t*>(series_buffer(t->bucket_array)->data() + BUCKETS_AT);
}
static uint32_t* table_flags(const HashTable* t) {
    return reinterpret_cast<uint32_t*>(series_buffer(t->bucket_array)->data() + BUCKETS_AT + t->flags_at);
}
static Cell* table_cells(const HashTable* t) {
    return block_cells(t->data);
}
static uint32_t table_length(const HashTable* t) { return series_buffer(t->data)->length(); }

// Kind 1 keeps, after its key words, a 16-bit tag per bucket: 0 while the
// bucket is empty, else bits 16-31 of its key's hash with bit 0 set. A walk
// compares only the keys whose tag is its hash's, so it reads no other
// stored key; and as kind 1 never deletes a bucket (a removed pair keeps
// its key in the index until the map is compacted), the tags alone tell
// where a walk ends. Kind 0 keeps the same tags for the buckets in use (its
// flags tell which are), so that its walks compare only the stored keys
// whose hash may be their own: comparing a stored block reads its buffer.
static inline uint16_t hash_tag(uint32_t hash) { return uint16_t(hash >> 16) | 1; }
static uint16_t* map_tags(const HashTable* t) {
    return reinterpret_cast<uint16_t*>(table_keys(t) + t->buckets);
}
static uint32_t keys_bytes(uint32_t kind, uint32_t n) {
    return n * (kind == HASH_MAP || kind == HASH_BLOCK ? 6 : 4);
}

// Takes an empty or deleted bucket for a key word; counts it as used when it
// was empty. The caller counts the key.
static inline void bucket_take(HashTable* t, uint32_t bucket, uint32_t key) {
    uint32_t* flags = table_flags(t);
    if (bucket_state(flags, bucket) == BUCKET_EMPTY) t->used++;
    bucket_state_set(flags, bucket, BUCKET_USED);
    table_keys(t)[bucket] = key;
}

// Kind 1: takes an empty bucket for the key at a position with its hash.
static inline void map_bucket_take(HashTable* t, uint32_t bucket, uint32_t position, uint32_t hash) {
    bucket_take(t, bucket, position);
    map_tags(t)[bucket] = hash_tag(hash);
}

Node hashtable_node(const HashTable* table) {
    return (reinterpret_cast<const SeriesBuffer*>(table) - 1)->node;
}

// A buffer outside the frames of bytes bytes, every byte set to fill.
static Node fixed_bytes_new(uint32_t bytes, uint8_t fill) {
    Node node = series_new_fixed(bytes, 1, 0);
    SeriesBuffer* b = series_buffer(node);
    memory_fill_ahead(b->data(), b->size);
    std::memset(b->data(), fill, b->size);
    b->tail = bytes;
    return node;
}

static uint32_t flags_bytes(uint32_t n) { return std::max<uint32_t>(n / 4, 4); }
static uint32_t bucket_array_bytes(uint32_t kind, uint32_t n) { return keys_bytes(kind, n) + flags_bytes(n); }
// The most buckets a table's record keeps in its own buffer.
constexpr uint32_t RECORD_BUCKETS_MAX = 64;

// Flags all empty; keys untouched (kind 1's tags cleared).
static void buckets_clear(HashTable* t) {
    std::memset(table_flags(t), 0xAA, flags_bytes(t->buckets));
    if (t->kind == HASH_MAP) std::memset(map_tags(t), 0, size_t(t->buckets) * 2);
    t->count = 0;
    t->used = 0;
}

// A buffer with room for a record and an array of n buckets after it.
static Node bucket_buffer_new(uint32_t kind, uint32_t n) {
    return series_new_fixed(BUCKETS_AT + bucket_array_bytes(kind, n), 1, BUCKETS_AT);
}

// Points the record at an array of n buckets in the buffer of node array
// and empties it: key words and tags 0, every bucket empty.
static void buckets_take(HashTable* t, Node array, uint32_t n) {
    SeriesBuffer* b = series_buffer(array);
    uint32_t keys = keys_bytes(t->kind, n);
    memory_fill_ahead(b->data() + BUCKETS_AT, bucket_array_bytes(t->kind, n));
    std::memset(b->data() + BUCKETS_AT, 0, keys);
    std::memset(b->data() + BUCKETS_AT + keys, 0xAA, flags_bytes(n));
    b->tail = BUCKETS_AT + bucket_array_bytes(t->kind, n);
    t->bucket_array = array;
    t->flags_at = keys;
    t->buckets = n;
    t->count = 0;
    t->used = 0;
}

// A fresh bucket array for n buckets (all empty) in a buffer of its own; the
// threshold is left to the caller.
static void buckets_new(HashTable* t, uint32_t n) {
    buckets_take(t, bucket_buffer_new(t->kind, n), n);
}

// The bucket of probe k (counted from 0) given the previous one: probe 0 stays
// at the home bucket, probe k lies k buckets after probe k - 1.
static inline uint32_t probe_next(uint32_t bucket, uint32_t probe, uint32_t mask) {
    return (bucket + probe) & mask;
}

// A walk along a key's probe sequence: the bucket last visited (before the
// first step, the home bucket) and the steps taken.
struct ProbeWalk {
    uint32_t bucket;
    uint32_t probe;
};

// Every lookup and insert walks its buckets here. match(bucket) is asked about
// each bucket in use in turn; the walk ends at the first it accepts (the
// result), at an empty bucket or after a full turn (-1; an empty bucket also
// ends any later resumption). When free is given it receives the first deleted
// bucket passed, else the empty one that ended the walk (-1 when neither, and
// on a match). The walk is left after its last bucket, ready to resume.
template <typename Match>
static inline int64_t probe_walk(const uint32_t* flags, uint32_t buckets, ProbeWalk* walk,
                                 int64_t* free, Match match) {
    uint32_t mask = buckets - 1;
    uint32_t bucket = walk->bucket;
    int64_t deleted = -1;
    if (free) *free = -1;
    for (uint32_t probe = walk->probe; probe < buckets; probe++) {
        bucket = probe_next(bucket, probe, mask);
        uint32_t state = bucket_state(flags, bucket);
        if (state == BUCKET_EMPTY) {
            *walk = {bucket, buckets};
            if (free) *free = deleted >= 0 ? deleted : bucket;
            return -1;
        }
        if (state == BUCKET_DELETED) { if (deleted < 0) deleted = bucket; continue; }
        if (match(bucket)) {
            *walk = {bucket, probe + 1};
            return bucket;
        }
    }
    *walk = {bucket, buckets};
    if (free) *free = deleted;
    return -1;
}

// The walk of a hash from its home bucket.
template <typename Match>
static inline int64_t probe_find(const uint32_t* flags, uint32_t buckets, uint32_t hash,
                                 int64_t* free, Match match) {
    ProbeWalk walk{hash & (buckets - 1), 0};
    return probe_walk(flags, buckets, &walk, free, match);
}

// Kind 1's walk of a hash (see map_tags): match(bucket) is asked about each
// bucket whose tag is the hash's, in the order of the probe sequence, and the
// walk ends at the first it accepts (the result) or at an empty bucket, which
// *free then receives when given (-1 on a match or after a full turn).
template <typename Match>
static inline int64_t map_probe(const HashTable* t, uint32_t hash, int64_t* free, Match match) {
    const uint16_t* tags = map_tags(t);
    uint32_t buckets = t->buckets, mask = buckets - 1, bucket = hash & mask;
    uint16_t tag = hash_tag(hash);
    for (uint32_t probe = 1;; probe++) {
        uint16_t here = tags[bucket];
        if (here == tag && match(bucket)) {
            if (free) *free = -1;
            return bucket;
        }
        if (here == 0) {
            if (free) *free = bucket;
            return -1;
        }
        if (probe == buckets) break;
        bucket = (bucket + probe) & mask;
    }
    if (free) *free = -1;
    return -1;
}

// ---- held tables -------------------------------------------------------------------------------

static std::vector<Node*>& held_tables() {
    static auto* held = new std::vector<Node*>();
    return *held;
}

static void held_tables_mark() {
    for (Node* slot : held_tables()) hashtable_mark(slot);
}

HashTableRoot::HashTableRoot(Node n) : node(n) { held_tables().push_back(&node); }
HashTableRoot::~HashTableRoot() {
    std::vector<Node*>& held = held_tables();
    for (size_t i = held.size(); i-- > 0;)
        if (held[i] == &node) { held.erase(held.begin() + long(i)); break; }
}

// ---- kind 0: position index and chains -----------------------------------------------------------

// The keys that are series whose contents a lookup compares: text and
// binary. A map copies them at put and may hand them out; a hash! watches
// them for changes in place.
static bool held_key_type_q(uint8_t type) { return string_family_q(type) || type == T_BINARY; }
// The keys a hash! watches: those, and blocks, which it files by a digest
// of what they hold.
static bool watched_key_type_q(uint8_t type) { return held_key_type_q(type) || block_family_q(type); }

uint32_t hash_key_edits = KEY_EDITS_FIRST;

// The keys changed in place lately, each at the count its change took
// (modulo the ring's size), with the collection epoch it came in: node
// numbers hold only within one. A hash! hashed at a count the ring still
// covers, in the epoch of every change since, re-enters only the positions
// those keys hold instead of rebuilding its whole index, so that a program
// that changes a key and looks it up in turn pays for the cells, not for
// hashing every key again.
constexpr uint32_t KEY_EDITS_RING = 64;
struct KeyEdit {
    Node node;
    uint32_t epoch;
};
static KeyEdit key_edits_ring[KEY_EDITS_RING];

void hashtable_key_changing(Node node) {
    key_edits_ring[hash_key_edits % KEY_EDITS_RING] = {node, collector_epoch};
    if (++hash_key_edits < KEY_EDITS_FIRST) hash_key_edits = KEY_EDITS_FIRST;
}

// Where the text and binary keys of a hash! sit, by the node of their
// buffer: re-entering the keys changed in place reads their positions here
// instead of passing over every cell. Node numbers hold within one collector
// epoch, and positions while no edit moves cells of the table: a table's
// places are dropped when either changes (a shift, a move, a cleared index)
// and made again by one pass over the cells when next needed. Every key the
// table enters meanwhile is added at its position, so the places name every
// position where a node's key sits; a place whose cell no longer holds its
// node (the cell was changed or removed since) is passed over. A few tables
// keep places at a time, the least recently made giving way.
struct KeyNodePlaces {
    const HashTable* table = nullptr;  // none when null
    uint32_t epoch = 0;                // collector_epoch when made
    uint32_t used = 0;
    // Open addressing with linear probing, a node's places in one run;
    // node 0 marks an empty slot. Kept at most half full.
    std::vector<std::pair<Node, uint32_t>> slots;
};
constexpr uint32_t KEY_PLACES_TABLES = 4;
static KeyNodePlaces key_places[KEY_PLACES_TABLES];
static uint32_t key_places_next = 0;  // the slot the next table's places take

// The places of a table made in this epoch, or null; places of another
// epoch are let go when met.
static KeyNodePlaces* key_places_of(const HashTable* t) {
    for (KeyNodePlaces& k : key_places) {
        if (k.table != t) continue;
        if (k.epoch == collector_epoch) return &k;
        k = KeyNodePlaces{};
        return nullptr;
    }
    return nullptr;
}

static void key_places_drop(const HashTable* t) {
    for (KeyNodePlaces& k : key_places)
        if (k.table == t) {
            k.table = nullptr;
            k.slots = {};
            k.used = 0;
        }
}

// Calls each(position) for every place of the node.
template <typename Each>
static void key_places_each(const KeyNodePlaces& k, Node node, Each each) {
    uint32_t mask = uint32_t(k.slots.size()) - 1;
    for (uint32_t i = hash_int(node) & mask; k.slots[i].first; i = (i + 1) & mask)
        if (k.slots[i].first == node) each(k.slots[i].second);
}

static void key_places_put(KeyNodePlaces& k, Node node, uint32_t position) {
    if (2 * (k.used + 1) > k.slots.size()) {
        std::vector<std::pair<Node, uint32_t>> old = std::move(k.slots);
        k.slots.assign(std::max<size_t>(16, old.size() * 2), {0, 0});
        uint32_t mask = uint32_t(k.slots.size()) - 1;
        for (const auto& s : old) {
            if (!s.first) continue;
            uint32_t i = hash_int(s.first) & mask;
            while (k.slots[i].first) i = (i + 1) & mask;
            k.slots[i] = s;
        }
    }
    uint32_t mask = uint32_t(k.slots.size()) - 1;
    uint32_t i = hash_int(node) & mask;
    for (; k.slots[i].first; i = (i + 1) & mask)
        if (k.slots[i].first == node && k.slots[i].second == position) return;
    k.slots[i] = {node, position};
    k.used++;
}

// A hash! entering a text, binary or block key at a position flags its
// buffer, so that a change in place counts in hash_key_edits (a block's
// buffer as series_hash_block_q tells), and notes the count its keys were
// hashed at when this is its first such key (a table hashed at an earlier
// count is rebuilt before its next lookup anyway).
static inline void key_watch(HashTable* t, const Cell* key, uint32_t position) {
    uint8_t type = cell_type(key);
    if (!t->edits || !watched_key_type_q(type) || !series_node(key)) return;
    series_buffer_of(key)->flags |= block_family_q(type) ? SERIES_KEY_SHARED | SERIES_OWNED : SERIES_HASH_KEY;
    if (t->edits == KEY_EDITS_NONE) t->edits = hash_key_edits;
    if (KeyNodePlaces* k = key_places_of(t)) key_places_put(*k, series_node(key), position);
}

static bool block_reenter_edited(HashTable* t);

// Kind 0: brings the index up to date when a watched key may have changed in
// place since it was hashed, by re-entering the changed keys or else by a
// rebuild. True when it rebuilt (every cell is entered then).
static bool block_rehash_edited(HashTable* t) {
    if (t->edits <= KEY_EDITS_NONE || t->edits == hash_key_edits || collector_active()) return false;
    if (block_reenter_edited(t)) return false;
    hashtable_rebuild_any(t, table_length(t));
    return true;
}

constexpr uint32_t INDEX_NONE = 0xFFFFFFFF;

// Kind 0 stores every position biased: a bucket key, a chain entry and the
// slot of the position index all use the cell's position plus t->bias. An
// edit moves the stored positions on the shorter side of it: the cells
// behind it keep theirs when those before it move the other way and the bias
// takes up the difference, so that removing at the head of a long hash!
// rewrites nothing behind. Slots of the index outside the live range
// [bias, bias + length) are always INDEX_NONE.
static inline uint32_t stored_of(const HashTable* t, uint32_t position) { return position + t->bias; }
static inline uint32_t position_of(const HashTable* t, uint32_t stored) { return stored - t->bias; }

static uint32_t* index_entries(const HashTable* t) {
    return reinterpret_cast<uint32_t*>(series_buffer(t->index)->data());
}
static uint32_t index_capacity(const HashTable* t) { return series_buffer(t->index)->size / 4; }

// Room in the position index for the given slot (a stored position).
static void index_reserve_slot(HashTable* t, uint32_t slot) {
    uint32_t capacity = index_capacity(t);
    if (slot < capacity) return;
    uint32_t wanted = std::max(capacity * 2, slot + 1);
    Node grown = fixed_bytes_new(wanted * 4, 0xFF);
    std::memcpy(series_buffer(grown)->data(), index_entries(t), size_t(capacity) * 4);
    t->index = grown;
}
static void index_reserve(HashTable* t, uint32_t position) { index_reserve_slot(t, stored_of(t, position)); }

static uint32_t index_slot_get(const HashTable* t, uint32_t slot) {
    return slot < index_capacity(t) ? index_entries(t)[slot] : INDEX_NONE;
}
static uint32_t index_get(const HashTable* t, uint32_t position) {
    return index_slot_get(t, stored_of(t, position));
}

// A chain lists the stored positions of the keys of one class: a word
// counting the live ones, then entries in ascending order. An entry taken
// out between others stays as a gap (its position with CHAIN_GAP set; the
// order holds on the positions with the flag masked), so that a removal
// costs a search, and a later key entering next to a gap takes it: changing
// cells among many equal keys moves no entries. The first and the last
// entry are always live. Gaps are dropped when they outnumber the live
// entries, and spread among them when an insert finds none near and they
// are few, so that an insert moves a few entries to the nearest gap.
constexpr uint32_t CHAIN_GAP = 0x80000000;
constexpr uint32_t CHAIN_NEAR = 32;    // entries an insert looks along for a gap
constexpr uint32_t CHAIN_SPREAD = 8;   // live entries per gap when spread
constexpr uint32_t CHAIN_SPREAD_MIN = 64;

static inline uint32_t entry_position(uint32_t e) { return e & ~CHAIN_GAP; }
static inline bool entry_gap_q(uint32_t e) { return e & CHAIN_GAP; }

static Node chain_at(const HashTable* t, uint32_t chain) { return array_at(t->chains, chain); }
static uint32_t* chain_words(Node chain) {
    return reinterpret_cast<uint32_t*>(series_buffer(chain)->head_ptr());
}
static uint32_t* chain_entries(Node chain) { return chain_words(chain) + 1; }
static uint32_t chain_size(Node chain) { return array_length(chain) - 1; }
static uint32_t chain_live(Node chain) { return chain_words(chain)[0]; }

static uint32_t chain_first(const HashTable* t, uint32_t chain) {
    return chain_entries(chain_at(t, chain))[0];
}

// The position of the cell that stands for a bucket's key.
static uint32_t key_position(const HashTable* t, uint32_t key) {
    int32_t k = int32_t(key);
    return position_of(t, k >= 0 ? uint32_t(k) : chain_first(t, uint32_t(-k)));
}

// Appends a chain node to a table's chain list. The entry is taken first and
// the node written after: taking it may collect, which renumbers nodes (the
// rooted one, not a copy of its number) and the list's entries with them.
static uint32_t chain_list_append(HashTable* t, const NodeRoot& chain) {
    array_append_ptr(t->chains, 0);
    uint32_t number = array_length(t->chains);
    array_poke(t->chains, number, chain.node);
    return number;
}

// Makes a chain of two positions, in ascending order, and returns its number.
static uint32_t chain_new(HashTable* t, uint32_t first, uint32_t second) {
    NodeRoot chain(series_new_units(4, 4), ROOT_SERIES);
    array_append_ptr(chain.node, 2);
    array_append_ptr(chain.node, std::min(first, second));
    array_append_ptr(chain.node, std::max(first, second));
    return chain_list_append(t, chain);
}

// The 0-based offset of a chain's first entry at or above p.
static uint32_t chain_lower_bound(Node chain, uint32_t p) {
    const uint32_t* es = chain_entries(chain);
    return uint32_t(std::lower_bound(es, es + chain_size(chain), p, [](uint32_t e, uint32_t v) {
                        return entry_position(e) < v;
                    }) - es);
}

// The offset of the live entry of a position, or -1.
static int64_t chain_find(Node chain, uint32_t p) {
    const uint32_t* es = chain_entries(chain);
    uint32_t n = chain_size(chain);
    for (uint32_t i = chain_lower_bound(chain, p); i < n && entry_position(es[i]) == p; i++)
        if (!entry_gap_q(es[i])) return i;
    return -1;
}

// Drops every gap, in place.
static void chain_compact(Node chain) {
    uint32_t* es = chain_entries(chain);
    uint32_t n = chain_size(chain), kept = 0;
    for (uint32_t i = 0; i < n; i++)
        if (!entry_gap_q(es[i])) es[kept++] = es[i];
    series_buffer(chain)->tail -= (n - kept) * 4;
}

// The chain's live entries and a position entering them in a new array, a
// gap after every CHAIN_SPREAD of them, which takes the chain's place.
static void chain_spread(const HashTable* t, uint32_t number, uint32_t position) {
    uint32_t live = chain_live(chain_at(t, number)) + 1;
    uint32_t size = live + live / CHAIN_SPREAD;
    Node spread = series_new_units(size + 1, 4);
    Node chain = chain_at(t, number);
    const uint32_t* es = chain_entries(chain);
    uint32_t* out = reinterpret_cast<uint32_t*>(series_buffer(spread)->head_ptr());
    uint32_t n = chain_size(chain), k = 1, run = 0;
    out[0] = live;
    bool placed = false;
    auto put = [&](uint32_t p) {
        out[k++] = p;
        // no gap after the last entry, which stays live
        if (++run == CHAIN_SPREAD && k < size) {
            out[k] = p | CHAIN_GAP;
            k++;
            run = 0;
        }
    };
    for (uint32_t i = 0; i < n; i++) {
        if (entry_gap_q(es[i])) continue;
        if (!placed && position < es[i]) { put(position); placed = true; }
        put(es[i]);
    }
    if (!placed) put(position);
    // a gap made last is not kept
    while (entry_gap_q(out[k - 1])) k--;
    series_buffer(spread)->tail = series_buffer(spread)->head + k * 4;
    array_poke(t->chains, number, spread);
}

// Adds a position to a chain, in its place: in a gap next to it, else moving
// the entries up to a near gap. Growing the chain may collect and renumber
// nodes: the chain is found again through the table afterwards.
static void chain_add(const HashTable* t, uint32_t number, uint32_t position) {
    Node chain = chain_at(t, number);
    uint32_t n = chain_size(chain);
    if (n == 0 || entry_position(chain_entries(chain)[n - 1]) < position) {
        array_append_ptr(chain, position);
        chain_words(chain_at(t, number))[0]++;
        return;
    }
    uint32_t* es = chain_entries(chain);
    uint32_t at = chain_lower_bound(chain, position);
    auto take = [&](uint32_t i) {
        es[i] = position;
        chain_words(chain)[0]++;
    };
    if (at > 0 && entry_gap_q(es[at - 1])) return take(at - 1);
    if (entry_gap_q(es[at])) return take(at);
    for (uint32_t d = 1; d <= CHAIN_NEAR; d++) {
        if (at + d < n && entry_gap_q(es[at + d])) {
            std::memmove(es + at + 1, es + at, size_t(d) * 4);
            return take(at);
        }
        if (at >= d + 1 && entry_gap_q(es[at - 1 - d])) {
            std::memmove(es + at - 1 - d, es + at - d, size_t(d) * 4);
            return take(at - 1);
        }
    }
    uint32_t live = chain_live(chain);
    if (live >= CHAIN_SPREAD_MIN && (n - live) * CHAIN_SPREAD * 2 < live) {
        chain_spread(t, number, position);
        return;
    }
    array_append_ptr(chain, 0);
    chain = chain_at(t, number);
    es = chain_entries(chain);
    std::memmove(es + at + 1, es + at, size_t(n - at) * 4);
    es[at] = position;
    chain_words(chain)[0]++;
}

// Takes the live entry at offset i out of a chain: an end entry leaves with
// the gaps it then leads or ends, any other becomes a gap. Allocates nothing.
static void chain_remove_at(Node chain, uint32_t i) {
    uint32_t* es = chain_entries(chain);
    uint32_t n = chain_size(chain);
    uint32_t live = --chain_words(chain)[0];
    if (live == 0) {
        series_buffer(chain)->tail = series_buffer(chain)->head + 4;
        return;
    }
    if (i == 0) {
        uint32_t k = 1;
        while (k < n && entry_gap_q(es[k])) k++;
        array_remove_bytes(chain, 4, k * 4);
        return;
    }
    if (i == n - 1) {
        uint32_t k = 1;
        while (k < n && entry_gap_q(es[n - 1 - k])) k++;
        series_buffer(chain)->tail -= k * 4;
        return;
    }
    es[i] |= CHAIN_GAP;
    if (n - live > live + 16) chain_compact(chain);
}

// Enters the cell at a position; the caller has checked the threshold and
// reserved the index.
static bool position_entered(const HashTable* t, uint32_t position);

static void block_insert(HashTable* t, uint32_t position) {
    // A rebuild (after a collection) has entered every cell already:
    // entering one again would chain it twice.
    if (position_entered(t, position)) return;
    Cell key = table_cells(t)[position];
    bool by_node;
    uint32_t hash = index_hash(&key, &by_node);
    if (!t->stamp && by_node) t->stamp = collector.series_cycles + 1;
    key_watch(t, &key, position);
    int64_t target;
    uint16_t tag = hash_tag(hash);
    int64_t bucket = probe_find(table_flags(t), t->buckets, hash, &target, [&](uint32_t b) {
        return map_tags(t)[b] == tag &&
               key_class_equal(&key, &table_cells(t)[key_position(t, table_keys(t)[b])]);
    });
    uint32_t slot = stored_of(t, position);
    if (bucket >= 0) {
        uint32_t stored = table_keys(t)[bucket];
        if (int32_t(stored) >= 0) {
            uint32_t chain = chain_new(t, stored, slot);
            table_keys(t)[bucket] = uint32_t(-int32_t(chain));
        } else {
            chain_add(t, uint32_t(-int32_t(stored)), slot);
        }
        // A collection while the chain grows moves no stored position.
        index_entries(t)[slot] = uint32_t(bucket) + 1;
        return;
    }
    if (target < 0) error_raise(ERR_LIMIT_HIT);  // unreachable below the threshold
    uint32_t b = uint32_t(target);
    bucket_take(t, b, slot);
    map_tags(t)[b] = tag;
    t->count++;
    index_entries(t)[slot] = b + 1;
}

// Whether the index holds a position: its entry names a bucket in use whose
// key is the position, or a chain that lists it.
static bool position_entered(const HashTable* t, uint32_t position) {
    uint32_t entry = index_get(t, position);
    if (entry == INDEX_NONE || entry - 1 >= t->buckets) return false;
    if (bucket_state(table_flags(t), entry - 1) != BUCKET_USED) return false;
    uint32_t stored = table_keys(t)[entry - 1], slot = stored_of(t, position);
    if (int32_t(stored) >= 0) return stored == slot;
    return chain_find(chain_at(t, uint32_t(-int32_t(stored))), slot) >= 0;
}

// Collections inside a rebuild must not renumber the nodes the hashes are
// computed from; buffers may still move.
struct NodePassHold {
    bool saved = collector.node_pass;
    NodePassHold() { collector.node_pass = false; }
    ~NodePassHold() { collector.node_pass = saved; }
};

// The places of a table's text and binary keys, made by one pass over its
// cells when it has none in this epoch, or when those it has outgrew its
// cells (places of keys since removed).
static KeyNodePlaces& key_places_made(const HashTable* t) {
    uint32_t length = table_length(t);
    KeyNodePlaces* k = key_places_of(t);
    if (k && k->used <= 2 * length + 64) return *k;
    key_places_drop(t);
    k = &key_places[key_places_next];
    key_places_next = (key_places_next + 1) % KEY_PLACES_TABLES;
    *k = KeyNodePlaces{t, collector_epoch, 0, {}};
    const Cell* cells = table_cells(t);
    for (uint32_t p = 0; p < length; p++)
        if (watched_key_type_q(cell_type(&cells[p]))) key_places_put(*k, series_node(&cells[p]), p);
    return *k;
}

// Re-enters the positions that hold a key changed in place since the table
// was hashed (see key_edits_ring): each leaves its bucket, found through the
// position index, and enters the bucket of what it holds now. The positions
// come from the table's key places, so the cost follows the keys changed.
// False where the ring no longer covers every change since, a collection
// came between, or re-entering would need room: the index must be rebuilt
// then, which makes it whole whatever was re-entered here.
static bool block_reenter_edited(HashTable* t) {
    uint32_t from = t->edits, to = hash_key_edits;
    if (to <= from || to - from > KEY_EDITS_RING) return false;
    Node nodes[KEY_EDITS_RING];
    uint32_t n = 0;
    for (uint32_t e = from; e < to; e++) {
        const KeyEdit& k = key_edits_ring[e % KEY_EDITS_RING];
        if (k.epoch != collector_epoch) return false;
        if (std::find(nodes, nodes + n, k.node) == nodes + n) nodes[n++] = k.node;
    }
    // Every changed key leaves the index before any enters again: a key
    // entering while another still sits in the bucket of what it held before
    // could be chained there, where no lookup of its text goes.
    std::vector<uint32_t> changed;
    const KeyNodePlaces& places = key_places_made(t);
    const Cell* cells = table_cells(t);
    uint32_t length = table_length(t);
    for (uint32_t i = 0; i < n; i++)
        key_places_each(places, nodes[i], [&](uint32_t p) {
            if (p < length && watched_key_type_q(cell_type(&cells[p])) && series_node(&cells[p]) == nodes[i])
                changed.push_back(p);
        });
    // In order of position, as a pass over the cells would take them: each
    // joins the end of the chain it enters.
    std::sort(changed.begin(), changed.end());
    if (t->used + changed.size() >= t->threshold) return false;
    NodePassHold hold;
    Node table = hashtable_node(t);
    for (uint32_t p : changed) hashtable_delete_cell(table, p);
    for (uint32_t p : changed) {
        index_reserve(t, p);
        block_insert(t, p);
    }
    t->edits = to;
    return true;
}

// Empties a kind-0 table: no keys, no chains, no positions.
static void block_index_clear(HashTable* t) {
    key_places_drop(t);
    t->bias = 0;
    buckets_clear(t);
    if (t->edits) t->edits = KEY_EDITS_NONE;
    array_clear(t->chains);
    SeriesBuffer* index = series_buffer(t->index);
    std::memset(index->data(), 0xFF, index->size);
}

// ---- re-indexing ----------------------------------------------------------------------------------

// Byte offset of the entry after a given one in the entry storage.
static inline uint32_t entry_size(const HashTable* t) { return t->index; }
static Cell* entry_at(const HashTable* t, uint32_t offset) {
    return reinterpret_cast<Cell*>(series_buffer(t->data)->data() + offset);
}

// Places a key word into the first empty or deleted bucket of a hash.
static void bucket_place(HashTable* t, uint32_t hash, uint32_t key) {
    int64_t free;
    probe_find(table_flags(t), t->buckets, hash, &free, [](uint32_t) { return false; });
    if (free < 0) error_raise(ERR_LIMIT_HIT);  // unreachable below the threshold
    bucket_take(t, uint32_t(free), key);
}

static int64_t map_find(HashTable* t, const Cell* key, int32_t op, MapSpot* spot);

// Enters every key of the source again into the current (cleared) buckets:
// kinds 1 and 2 from the series, kinds 3 and 4 from the live entries.
// Allocates nothing.
static void keys_replace(HashTable* t) {
    if (t->kind == HASH_NODES || t->kind == HASH_NODES_PAIRED) {
        SeriesBuffer* storage = series_buffer(t->data);
        for (uint32_t offset = 0; offset < storage->tail; offset += entry_size(t)) {
            Cell* e = entry_at(t, offset);
            if (e->header != ENTRY_LIVE) continue;
            bucket_place(t, hash_int(hashtable_entry_key(e)), offset);
            t->count++;
        }
        return;
    }
    uint32_t length = table_length(t);
    if (t->kind != HASH_MAP) {
        for (uint32_t p = 0; p < length; p++) {
            bucket_place(t, hash_value(&table_cells(t)[p], false), p);
            t->count++;
        }
        return;
    }
    for (uint32_t p = 0; p < length; p += 2) {
        Cell key = table_cells(t)[p];
        MapSpot spot;
        if (map_find(t, &key, CMP_STRICT_EQUAL, &spot) >= 0) continue;  // the first one stays
        // The walk stopped at the first bucket not in use: the key's place.
        if (spot.bucket < 0) error_raise(ERR_LIMIT_HIT);  // unreachable below the threshold
        map_bucket_take(t, uint32_t(spot.bucket), p, spot.hash);
        // A pair whose value was removed keeps its key in the index.
        if (p + 1 >= length || table_cells(t)[p + 1].header != 0) t->count++;
    }
}

// Bucket arrays for n buckets (kept when the count is unchanged) and every
// key entered again; kind 0 rebuilds its chains and position index.
static void table_reindex(HashTable* t, uint32_t n) {
    if (n != t->buckets) buckets_new(t, n);
    if (t->kind == HASH_BLOCK) {
        block_index_clear(t);
        uint32_t length = table_length(t);
        if (length) index_reserve(t, length - 1);
        for (uint32_t p = 0; p < table_length(t); p++) block_insert(t, p);
    } else {
        buckets_clear(t);
        keys_replace(t);
    }
}

void hashtable_rebuild_any(HashTable* t, uint32_t size) {
    NodePassHold hold;
    uint32_t n;
    if (t->kind == HASH_BLOCK) {
        n = std::max<uint32_t>(4, next_pow2(uint32_t(size * HASH_REBUILD_GROWTH)));
        t->threshold = uint32_t(n * HASH_LOAD_FACTOR);
    } else {
        n = std::max<uint32_t>(4, next_pow2(size));
        t->threshold = uint32_t(n * HASH_LOAD_FACTOR + 0.5);
    }
    table_reindex(t, n);
    if (t->stamp) t->stamp = collector.series_cycles + 1;
}

void hashtable_resize(HashTable* t, uint32_t n) {
    if (t->kind == HASH_BLOCK) { hashtable_rebuild_any(t, n); return; }
    n = std::max<uint32_t>(4, next_pow2(n));
    // Kind 1 keeps the keys of removed pairs in its buckets.
    uint32_t keys_in_use = t->kind == HASH_MAP ? t->used : t->count;
    while (uint32_t(n * HASH_LOAD_FACTOR + 0.5) <= keys_in_use) n *= 2;
    t->threshold = uint32_t(n * HASH_LOAD_FACTOR + 0.5);
    NodePassHold hold;
    table_reindex(t, n);
    if (t->stamp) t->stamp = collector.series_cycles + 1;
}

bool hashtable_rehash_stamped(HashTable* t) {
    if (t->stamp == collector.series_cycles + 1 || collector_active()) return false;
    if (t->kind == HASH_BLOCK) {
        hashtable_rebuild_any(t, table_length(t));
    } else {
        buckets_clear(t);
        keys_replace(t);
        t->stamp = collector.series_cycles + 1;
    }
    return true;
}

// Before an insert: grows (or cleans up at the same size) when used has
// reached the threshold. True when a kind-0 rebuild entered every cell.
static bool table_make_room(HashTable* t) {
    if (t->used < t->threshold) return false;
    bool clean_up = t->count * 2 < t->buckets;
    uint32_t n = clean_up ? t->buckets - 1 : t->buckets + 1;
    if (t->kind == HASH_BLOCK) {
        // A kind-0 rebuild takes 1.5 times the size it is given, rounded up
        // to a power of two: two thirds of the bucket count keeps the count,
        // so that a hash! whose removals left mostly deleted buckets is
        // cleaned up in place rather than doubled at every such turn. The
        // rebuild enters every cell of the series, those of an insert not
        // entered yet too, so it is sized for them all.
        hashtable_rebuild_any(t, std::max(clean_up ? t->buckets / 3 * 2 : n, table_length(t)));
        return true;
    }
    hashtable_resize(t, t->kind == HASH_MAP ? t->buckets + 1 : n);
    return false;
}

// ---- creation ------------------------------------------------------------------------------------

// hashtable_init; edits is the record's first value of its field of that name.
static Node table_init(Node series, uint32_t size, uint32_t kind, uint32_t value_cells, uint32_t edits) {
    NodeRoot source(series, ROOT_BLOCK);
    if (size < 4) size = 4;
    if (kind == HASH_WORDS && size >= HASH_SYMBOL_DOUBLING) size *= 2;
    uint32_t n = next_pow2(uint32_t(size / HASH_LOAD_FACTOR));

    // A small table's buckets follow its record, in the record's buffer.
    bool inside = n <= RECORD_BUCKETS_MAX;
    HashTableRoot table(inside ? bucket_buffer_new(kind, n) : series_new_fixed(sizeof(HashTable), 1, 0));
    series_flags_set(table.node, SERIES_RECORD);
    HashTable* t = hashtable_record(table.node);
    std::memset(t, 0, sizeof(HashTable));
    t->kind = kind;
    t->edits = edits;
    if (inside) buckets_take(t, table.node, n);
    else buckets_new(t, n);
    t->threshold = uint32_t(n * HASH_LOAD_FACTOR);
    if (kind == HASH_BLOCK) {
        t->index = fixed_bytes_new(size * 4, 0xFF);
        t->chains = series_new_units(4, 4);
    }
    if (kind == HASH_NODES || kind == HASH_NODES_PAIRED) {
        t->index = 16 + 16 * value_cells;
        t->stamp = collector.series_cycles + 1;
        t->data = fixed_bytes_new(size * t->index, 0);
        series_buffer(t->data)->tail = 0;
        return table.node;
    }
    if (!source.node) {
        t->data = series_new_cells(size);
        return table.node;
    }
    t->data = source.node;
    if (kind == HASH_WORDS) keys_replace(t);  // every cell is a distinct name
    else hashtable_put_all(table.node, 0, kind == HASH_MAP ? 2 : 1);
    return table.node;
}

Node hashtable_init(Node series, uint32_t size, uint32_t kind, uint32_t value_cells) {
    return table_init(series, size, kind, value_cells, 0);
}

Node hashtable_init_hash(Node series, uint32_t size) {
    return table_init(series, size, HASH_BLOCK, 0, KEY_EDITS_NONE);
}

void hashtable_watch_keys(Node table) {
    HashTable* t = hashtable_record(table);
    if (t->kind != HASH_BLOCK || t->edits) return;
    // Its keys were hashed just now: nothing ran since that could change them.
    t->edits = KEY_EDITS_NONE;
    for (uint32_t p = 0; p < table_length(t); p++) key_watch(t, &table_cells(t)[p], p);
}

// A buffer outside the frames holding the same bytes as another.
static Node fixed_clone(Node node) {
    SeriesBuffer* from = series_buffer(node);
    Node clone = fixed_bytes_new(from->size, 0);
    SeriesBuffer* b = series_buffer(clone);
    from = series_buffer(node);
    std::memcpy(b->data(), from->data(), from->size);
    b->head = from->head;
    b->tail = from->tail;
    return clone;
}

static std::vector<Node>& sharing_tables();
static void own_key_table_list(Node table);
static std::vector<Node>& own_key_tables();
// A change to a key a map handed out looks through every table listed for
// that: so few are listed, and the others hand out copies.
constexpr size_t OWN_KEY_TABLES_MAX = 64;

constexpr size_t SHARING_TABLES_MAX = 32;

// The key cells of a map's storage that keep a text without a copy get
// copies of their own.
static void map_keys_unshared(Node storage, bool all) {
    NodeRoot held(storage, ROOT_BLOCK);
    for (uint32_t p = 0; p < series_buffer(held.node)->length(); p += 2) {
        const Cell* key = &block_cells(held.node)[p];
        if (!held_key_type_q(cell_type(key))) continue;
        if (!all && !(series_buffer_of(key)->flags & SERIES_KEY_SHARED)) continue;
        CellRoot text(*key);
        CellRoot copy;
        series_copy_range(&text.cell, 0, series_buffer_of(&text.cell)->length(), &copy.cell);
        series_node_set(&block_cells(held.node)[p], series_node(&copy.cell));
    }
}

static uint32_t share_filter(TextSpan text);
static TextSpan node_text(Node node);

// The text keys of a map's storage, which two tables hold, flagged in place
// as keys the maps made (SERIES_KEY_SHARED | SERIES_KEY_OWN), their filter
// bits set in both. Whether there is any. Allocates nothing.
static bool map_keys_flag_held(Node storage, HashTable* a, HashTable* b) {
    bool any = false;
    for (uint32_t p = 0; p < series_buffer(storage)->length(); p += 2) {
        const Cell* key = &block_cells(storage)[p];
        if (!held_key_type_q(cell_type(key))) continue;
        any = true;
        SeriesBuffer* text = series_buffer_of(key);
        if (text->flags & SERIES_KEY_SHARED) continue;
        text->flags |= SERIES_KEY_SHARED | SERIES_KEY_OWN;
        uint32_t filter = share_filter(node_text(series_node(key)));
        a->index |= filter;
        b->index |= filter;
    }
    return any;
}

Node hashtable_copy(Node table, Node series) {
    HashTableRoot original(table);
    NodeRoot target(series, ROOT_BLOCK);
    HashTableRoot copy(fixed_clone(original.node));
    series_flags_set(copy.node, SERIES_RECORD);
    HashTable* from = hashtable_record(original.node);
    HashTable* t = hashtable_record(copy.node);
    // Until its own arrays are in place the copy refers to nothing.
    t->bucket_array = t->data = 0;
    if (t->kind == HASH_BLOCK) t->index = t->chains = 0;
    // Buckets in the original's record came along in the copy of it.
    t->bucket_array = from->bucket_array == original.node ? copy.node : fixed_clone(from->bucket_array);
    if (t->kind == HASH_NODES || t->kind == HASH_NODES_PAIRED) {
        t->data = target.node ? target.node : fixed_clone(from->data);
        return copy.node;
    }
    if (t->kind == HASH_BLOCK) {
        t->index = fixed_clone(from->index);
        t->chains = series_new_units(std::max<uint32_t>(4, array_length(from->chains)), 4);
        for (uint32_t c = 1; c <= array_length(from->chains); c++) {
            NodeRoot chain(series_clone(chain_at(from, c)), ROOT_SERIES);
            chain_list_append(t, chain);
        }
    }
    t->data = target.node;
    // The copy holds the same keys, so the texts the original keeps without
    // copies are kept by the copy as well, unless the list of such tables is
    // full: then the copy gets copies of them. The text keys left, which
    // both now hold, are flagged as keys handed out, and each table not in
    // that list is listed among those handing out keys: a change through one
    // of them reaches both.
    if (t->kind == HASH_MAP) {
        t->chains = 0;
        if (t->index & MAP_SHARES_TEXT) {
            if (sharing_tables().size() < SHARING_TABLES_MAX) {
                sharing_tables().push_back(copy.node);
            } else {
                t->index &= MAP_KEY_VARIANTS;
                map_keys_unshared(target.node, false);
            }
        }
        // When there is no room to list them, the copy gets copies of its
        // own instead.
        bool room = own_key_tables().size() + 2 <= OWN_KEY_TABLES_MAX;
        if (!room && !(t->index & MAP_SHARES_TEXT)) {
            t->index &= MAP_KEY_VARIANTS;
            map_keys_unshared(target.node, true);
        } else if (map_keys_flag_held(target.node, from, t)) {
            if (!(from->index & MAP_SHARES_TEXT)) own_key_table_list(original.node);
            if (!(t->index & MAP_SHARES_TEXT)) own_key_table_list(copy.node);
        }
    }
    return copy.node;
}

void hashtable_clear(Node table) {
    HashTable* t = hashtable_record(table);
    if (t->kind == HASH_BLOCK) { block_index_clear(t); return; }
    buckets_clear(t);
    if (t->kind == HASH_NODES || t->kind == HASH_NODES_PAIRED) series_buffer(t->data)->tail = 0;
}

// ---- kinds 0 and 1 ----------------------------------------------------------------------------------

// The type a map key is compared as: every word kind as a set-word.
static uint8_t map_key_type(uint8_t type) {
    return type == T_WORD || type == T_LIT_WORD || type == T_GET_WORD ? uint8_t(T_SET_WORD) : type;
}

// Kind 1 lookups of one key class each; see map_find. Each tells spot the
// key's hash and where its walk stopped (map_probe's free).

// The answer of a lookup whose walk found a bucket (or -1): the position of
// its key; spot's bucket is then -1.
static inline int64_t map_answer(const uint32_t* keys, int64_t bucket, MapSpot* spot) {
    if (bucket < 0) return -1;
    spot->bucket = -1;
    return keys[bucket];
}

// Integers and chars: a stored key answers under every op exactly when it
// has the key's type and value (a char compares with a char by its
// codepoint alone, and a map key matches keys of its own type only, so the
// integer 97 and #"a", which hash alike, stay apart). Keys are unique under
// strict-equal?, so the first match is the only one.
static int64_t map_find_int_key(HashTable* t, const Cell* key, MapSpot* spot) {
    // The key array is a fixed buffer: it stays put while keys compare;
    // comparing them allocates nothing, so the storage stays put too.
    const uint32_t* keys = table_keys(t);
    const Cell* cells = table_cells(t);
    uint8_t type = cell_type(key);
    int32_t value = cell_int(key);
    uint32_t hash = hash_int(uint32_t(value));
    spot->hash = hash;
    return map_answer(keys, map_probe(t, hash, &spot->bucket, [&](uint32_t bucket) {
                          const Cell* stored = &cells[keys[bucket]];
                          return cell_type(stored) == type && cell_int(stored) == value;
                      }), spot);
}

// The walk of a word key (equal(bucket, strict) compares). Keys are unique
// under strict-equal?; under equal? keys that differ in case may all match,
// and the first in the map's order answers, which takes a walk to the end
// of the probe sequence. A strict walk passes every key that shares the
// hash (the fold's), so it notes in the record when two such keys are
// stored; until then an equal? walk stops at its first match.
template <typename Equal>
static inline int64_t map_walk(HashTable* t, uint32_t hash, bool strict, MapSpot* spot, Equal equal) {
    spot->hash = hash;
    int64_t* free = &spot->bucket;
    if (strict) {
        return map_probe(t, hash, free, [&](uint32_t bucket) {
            if (equal(bucket, true)) return true;
            if (!(t->index & MAP_KEY_VARIANTS) && equal(bucket, false)) t->index |= MAP_KEY_VARIANTS;
            return false;
        });
    }
    if (!(t->index & MAP_KEY_VARIANTS))
        return map_probe(t, hash, free, [&](uint32_t b) { return equal(b, false); });
    const uint32_t* keys = table_keys(t);
    int64_t best = -1;
    map_probe(t, hash, free, [&](uint32_t bucket) {
        if (equal(bucket, false) && (best < 0 || keys[bucket] < keys[best])) best = bucket;
        return false;
    });
    return best;
}

// How a stored key answers a text key whose characters are given: 2 when
// strict-equal?, 1 when equal? alone, 0 when neither. A key of another type
// or length is passed over before its characters are looked at.
[[gnu::noinline]] static int text_key_match(const Cell* stored, const Cell* key, TextSpan text) {
    if (cell_type(stored) != cell_type(key)) return 0;
    TextSpan other = string_span(stored);
    if (other.count != text.count) return 0;
    if (other.unit == text.unit) {
        if (bytes_same(other.start, text.start, size_t(text.count) * text.unit)) return 2;
        if (text.unit == 1)
            return bytes_may_fold_same(other.start, text.start, text.count) &&
                           bytes_same_folded(other.start, text.start, text.count)
                       ? 1
                       : 0;
        return text_equal_q(text, other, false) ? 1 : 0;
    }
    // Other units: the same characters, or wide code units that may fold alike.
    if (text_equal_q(text, other, true)) return 2;
    return text_equal_q(text, other, false) ? 1 : 0;
}

// The walk of a text key of any unit (map_find_text takes most one-byte
// keys in line): under
// equal? with such keys stored, every key of the probe sequence that
// matches is looked at, and the first in the map's order answers; else the
// first match does, and a strict walk notes a key equal only under equal?
// as map_walk does.
[[gnu::noinline]] static int64_t map_text_walk(HashTable* t, const Cell* key, TextSpan text, uint32_t hash,
                                               bool strict, int64_t* free) {
    const uint32_t* keys = table_keys(t);
    const Cell* cells = table_cells(t);
    if (strict) {
        return map_probe(t, hash, free, [&](uint32_t bucket) {
            int m = text_key_match(&cells[keys[bucket]], key, text);
            if (m == 1) t->index |= MAP_KEY_VARIANTS;
            return m == 2;
        });
    }
    if (!(t->index & MAP_KEY_VARIANTS))
        return map_probe(t, hash, free,
                         [&](uint32_t bucket) { return text_key_match(&cells[keys[bucket]], key, text) != 0; });
    int64_t best = -1;
    map_probe(t, hash, free, [&](uint32_t bucket) {
        if (text_key_match(&cells[keys[bucket]], key, text) && (best < 0 || keys[bucket] < keys[best]))
            best = bucket;
        return false;
    });
    return best;
}

// How a stored key answers a one-byte key (start, count), as text_key_match
// does, in line and calling nothing: the very text of the key (a map keeps
// texts without copies) is told at once, one-byte text at its head compared
// and folded. -1 for any other stored text, which text_key_match tells.
[[gnu::always_inline]] static inline int bytes_key_match(const Cell* stored, const Cell* key,
                                                         const uint8_t* start, uint32_t count) {
    if (cell_type(stored) != cell_type(key)) return 0;
    if (stored->w2 == key->w2 && stored->w1 == key->w1) return 2;
    SeriesBuffer* b = series_buffer(stored->w2);
    if (b->unit() != 1 || stored->w1 != 0) return -1;
    if (b->tail - b->head != count) return 0;
    const uint8_t* other = b->head_ptr();
    if (count > 16 ? long_bytes_same(other, start, count) : short_bytes_alike(other, start, count, 0)) return 2;
    return bytes_may_fold_same(other, start, count) && bytes_same_folded(other, start, count);
}

// The last text key found, by the table, the key's series and position, and
// the bucket: a program that reads a key and then sets it (a counter's
// update) looks the same text up twice in a row. A later lookup of the same
// series takes the bucket when the key stored there is still exactly its
// text, which is then the one key either equality finds (unless keys that
// differ in case are stored, when equal? wants the first of them); node ids
// and buckets may have changed since, which that test also covers.
static struct {
    const HashTable* table;
    uint32_t node;
    uint32_t index;
    uint32_t bucket;
} last_text_found;

// map_find_text for any key but one of one-byte ASCII text where the first
// match answers, or for one whose walk met a stored key bytes_key_match
// cannot tell.
[[gnu::noinline]] static int64_t map_find_text_any(HashTable* t, const Cell* key, bool strict, MapSpot* spot) {
    TextSpan text = string_span(key);
    uint32_t hash = text_hash(text, false);
    spot->hash = hash;
    int64_t found = map_text_walk(t, key, text, hash, strict, &spot->bucket);
    if (found >= 0) last_text_found = {t, key->w2, key->w1, uint32_t(found)};
    return map_answer(table_keys(t), found, spot);
}

// Texts under equal? or strict-equal?: each stored key a walk compares
// answers for both equalities at once. A key of one-byte ASCII text, where
// the first match answers (strict-equal?, or equal? while no keys that
// differ in case are stored), is hashed and looked up in line, calling
// nothing. Nothing here allocates.
static int64_t map_find_text(HashTable* t, const Cell* key, bool strict, MapSpot* spot) {
    SeriesBuffer* b = series_buffer(key->w2);
    if (b->unit() != 1 || (!strict && (t->index & MAP_KEY_VARIANTS)))
        return map_find_text_any(t, key, strict, spot);
    // string_span of one-byte text.
    uint32_t length = b->tail - b->head;
    int32_t index = int32_t(key->w1);
    uint32_t at = index < 0 ? 0 : std::min(uint32_t(index), length);
    const uint8_t* start = b->head_ptr() + at;
    uint32_t count = length - at;
    const uint32_t* keys = table_keys(t);
    const Cell* cells = table_cells(t);
    if (last_text_found.node == key->w2 && last_text_found.table == t && last_text_found.index == key->w1) {
        uint32_t bucket = last_text_found.bucket;
        if (bucket < t->buckets && map_tags(t)[bucket] != 0 &&
            bytes_key_match(&cells[keys[bucket]], key, start, count) == 2)
            return map_answer(keys, bucket, spot);
    }
    uint32_t hash = run_seed, past_ascii;
    if (!hash_ascii_groups(&hash, start, count, &past_ascii)) return map_find_text_any(t, key, strict, spot);
    hash = text_hash_end(hash, count);
    spot->hash = hash;
    bool other = false;
    int64_t found = map_probe(t, hash, &spot->bucket, [&](uint32_t bucket) {
        int m = bytes_key_match(&cells[keys[bucket]], key, start, count);
        if (m == 2 || (m == 1 && !strict)) return true;
        if (m == 1) t->index |= MAP_KEY_VARIANTS;
        if (m < 0) other = true;
        return m < 0;
    });
    if (other) return map_find_text_any(t, key, strict, spot);
    if (found >= 0) last_text_found = {t, key->w2, key->w1, uint32_t(found)};
    return map_answer(keys, found, spot);
}

// The buckets where word keys were last found, by symbol: a program that
// keeps records in maps reads the same few fields of many maps over and
// over, and maps made alike (the same keys entered in the same order into
// as many buckets) hold each key in the same bucket. A guess is taken when
// the key stored in its bucket of the table looked in is a set-word of
// exactly the symbol sought, which is then the one key either equality
// finds (unless keys that differ in case are stored, when equal? wants the
// first of them); the guess may come from another table, and tables,
// buckets and keys may have changed since, which that test also covers.
struct WordKeyGuess {
    uint32_t symbol;
    uint32_t bucket;
};
constexpr uint32_t WORD_KEY_GUESSES = 256;
static WordKeyGuess word_key_guesses[WORD_KEY_GUESSES];

static WordKeyGuess& word_key_guess(uint32_t symbol) {
    return word_key_guesses[(symbol * 0x9E3779B1u >> 16) & (WORD_KEY_GUESSES - 1)];
}

// The position of a word key found where its guess says, or -1.
[[gnu::always_inline]] static inline int64_t map_word_guessed(HashTable* t, const Cell* key, bool strict,
                                                              MapSpot* spot) {
    uint32_t symbol = word_symbol(key);
    const WordKeyGuess& guess = word_key_guess(symbol);
    if (guess.symbol != symbol || (!strict && (t->index & MAP_KEY_VARIANTS))) return -1;
    uint32_t bucket = guess.bucket;
    if (bucket >= t->buckets || map_tags(t)[bucket] == 0) return -1;
    const uint32_t* keys = table_keys(t);
    const Cell* stored = &table_cells(t)[keys[bucket]];
    if (map_key_type(cell_type(stored)) != T_SET_WORD || word_symbol(stored) != symbol) return -1;
    return map_answer(keys, bucket, spot);
}

// Words of any kind (stored as set-words) under equal? or strict-equal?:
// the same symbol, or under equal? the same resolved symbol, compared in
// line. Nothing here allocates.
[[gnu::noinline]] static int64_t map_find_word(HashTable* t, const Cell* key, bool strict, MapSpot* spot) {
    const uint32_t* keys = table_keys(t);
    const Cell* cells = table_cells(t);
    uint32_t symbol = word_symbol(key);
    WordKeyGuess& guess = word_key_guess(symbol);
    uint32_t canonical = symbol_resolve(symbol);
    auto equal = [&](uint32_t bucket, bool strict) {
        const Cell* stored = &cells[keys[bucket]];
        if (map_key_type(cell_type(stored)) != T_SET_WORD) return false;
        uint32_t other = word_symbol(stored);
        return other == symbol || (!strict && symbol_resolve(other) == canonical);
    };
    int64_t found = map_walk(t, hash_int(canonical), strict, spot, equal);
    if (found >= 0 && word_symbol(&cells[keys[found]]) == symbol) guess = {symbol, uint32_t(found)};
    return map_answer(keys, found, spot);
}

// A NaN key of a map finds a NaN: equal? holds for no NaN, and a key that
// nothing finds would be entered again at every put. A point with a NaN
// coordinate is such a key too.
static bool nan_key_q(const Cell* c) {
    uint8_t t = cell_type(c);
    if (t == T_POINT2D || t == T_POINT3D) {
        for (int i = 0; i < point_dimensions(t); i++)
            if (std::isnan(point_coord(c, i))) return true;
        return false;
    }
    return (t == T_FLOAT || t == T_PERCENT || t == T_TIME) && std::isnan(cell_double(c));
}

// Whether a stored key answers a NaN key: a NaN of its type, or a point
// whose coordinates are the key's, a NaN matching a NaN.
static bool nan_keys_equal(const Cell* key, const Cell* stored) {
    uint8_t t = cell_type(key);
    if (cell_type(stored) != t) return false;
    if (t != T_POINT2D && t != T_POINT3D) return nan_key_q(stored);
    for (int i = 0; i < point_dimensions(t); i++) {
        float a = point_coord(key, i), b = point_coord(stored, i);
        if (std::isnan(a) ? !std::isnan(b) : !float32_near_equal_q(a, b)) return false;
    }
    return true;
}

// Any other key, through its type's comparison. Every stored key equal to
// it is looked at, in its own band and the bands it may equal keys of, and
// the first in the map's order is the answer: a linear search's.
static int64_t map_find_any(HashTable* t, const Cell* key, int32_t op, MapSpot* spot) {
    Cell probe_key = *key;
    cell_type_set(&probe_key, map_key_type(cell_type(key)));
    const uint32_t* keys = table_keys(t);
    bool nan = nan_key_q(key);
    int64_t best = -1;
    auto consider = [&](uint32_t bucket) {
        Cell stored = table_cells(t)[keys[bucket]];
        cell_type_set(&stored, map_key_type(cell_type(&stored)));
        bool equal = nan ? nan_keys_equal(&probe_key, &stored) : hash_keys_equal(&probe_key, &stored, op);
        if (equal && (best < 0 || keys[bucket] < keys[best])) best = bucket;
        return false;
    };
    uint32_t hash = hash_value(key, false);
    spot->hash = hash;
    map_probe(t, hash, &spot->bucket, consider);
    if (banded_type(cell_type(key))) {
        KeyBands bands = key_bands(key);
        for (uint32_t i = 1; i < bands.count; i++)
            map_probe(t, band_hash(cell_type(key), bands.band[i]), nullptr, consider);
    }
    return map_answer(keys, best, spot);
}

// Kind 1: the position of the key equal under op, or -1; spot receives the
// key's hash and, on a miss, the empty bucket where the walk stopped (-1
// after a full turn or a hit). Integers and chars, equal under every op
// exactly when their types and values are, are compared in line; so are
// texts (through the text kernels) and words under equal? and strict-equal?.
[[gnu::noinline]] static int64_t map_find(HashTable* t, const Cell* key, int32_t op, MapSpot* spot) {
    uint8_t type = cell_type(key);
    if (type == T_INTEGER || type == T_CHAR) return map_find_int_key(t, key, spot);
    if (op == CMP_EQUAL || op == CMP_STRICT_EQUAL) {
        if (string_family_q(type)) return map_find_text(t, key, op == CMP_STRICT_EQUAL, spot);
        if (map_key_type(type) == T_SET_WORD) return map_find_word(t, key, op == CMP_STRICT_EQUAL, spot);
    }
    return map_find_any(t, key, op, spot);
}

int32_t hashtable_put_cell(Node table, uint32_t position, int* status) {
    HashTable* t = hashtable_record(table);
    if (status) *status = HASH_PUT_DONE;
    if (t->kind == HASH_BLOCK) {
        index_reserve(t, position);
        // A rebuild, after a collection or to make room, enters every cell
        // of the series, this one too: entering it again would chain its
        // position twice.
        if (hashtable_refresh(t) || block_rehash_edited(t) || table_make_room(t)) {
            if (status) *status = HASH_PUT_REBUILT;
            return -1;
        }
        block_insert(t, position);
        return -1;
    }
    hashtable_refresh(t);
    table_make_room(t);
    Cell key = table_cells(t)[position];
    MapSpot spot;
    int64_t found = map_find(t, &key, CMP_STRICT_EQUAL, &spot);
    if (found >= 0) {
        // A resize above has entered every key of the series, this one too.
        return found == position ? -1 : int32_t(found);
    }
    if (spot.bucket < 0) error_raise(ERR_LIMIT_HIT);  // unreachable below the threshold
    map_bucket_take(t, uint32_t(spot.bucket), position, spot.hash);
    t->count++;
    return -1;
}

// Kind 1: the bucket where a word key (of any kind) is stored, or -1 with
// *free the empty bucket that ended the walk: map_find_word's strict walk,
// with the arrays and the symbol cells given by a caller that enters many
// keys and allocates nothing meanwhile.
struct MapArrays {
    const uint32_t* keys;
    const uint16_t* tags;
    const Cell* cells;
    const Cell* symbols;
    uint32_t symbol_count;
};
[[gnu::always_inline]] static inline int64_t map_word_bucket(HashTable* t, const MapArrays& a, uint32_t symbol,
                                                             uint32_t hash, uint32_t canonical, int64_t* free) {
    uint32_t mask = t->buckets - 1, bucket = hash & mask;
    uint16_t tag = hash_tag(hash);
    for (uint32_t probe = 1;; probe++) {
        uint16_t here = a.tags[bucket];
        if (here == 0) {
            *free = bucket;
            return -1;
        }
        if (here == tag) {
            const Cell* stored = &a.cells[a.keys[bucket]];
            if (map_key_type(cell_type(stored)) == T_SET_WORD) {
                uint32_t other = word_symbol(stored);
                if (other == symbol) return bucket;
                // Keys that differ in case alone: equal? lookups want the first.
                if (symbol_resolve_in(a.symbols, a.symbol_count, other) == canonical) t->index |= MAP_KEY_VARIANTS;
            }
        }
        if (probe == t->buckets) break;
        bucket = (bucket + probe) & mask;
    }
    *free = -1;
    return -1;
}

// Kind 1, when the buckets have room for every pair: enters the pairs from
// start in one pass, each moving down over the pairs of repeated keys before
// it (whose values went to the first pair of their key), so the series is
// compacted once. Nothing here allocates or resizes, so no rehash reads the
// stale cells behind the pass, and the arrays stay where they are: a word
// key, the common case of a record, is entered with them in hand.
static void map_put_all_compacting(HashTable* t, uint32_t start, HashKeyPrepare prepare) {
    hashtable_refresh(t);
    SeriesBuffer* b = series_buffer(t->data);
    uint32_t length = b->length();
    uint32_t write = start;
    uint32_t p = start;
    Cell* cells = block_cells(b);
    uint32_t* keys = table_keys(t);
    uint16_t* tags = map_tags(t);
    uint32_t* flags = table_flags(t);
    MapArrays arrays{keys, tags, cells, nullptr, 0};
    arrays.symbols = symbol_cells_now(&arrays.symbol_count);
    for (; p + 1 < length; p += 2) {
        if (write != p) {
            cells[write] = cells[p];
            cells[write + 1] = cells[p + 1];
        }
        // hashtable_put_cell's entry, without its checks for room and stale
        // hashes, which the caller and the line above made for every pair.
        Cell key = cells[write];
        int64_t found, free;
        uint32_t hash;
        if (map_key_type(cell_type(&key)) == T_SET_WORD) {
            uint32_t symbol = word_symbol(&key);
            uint32_t canonical = symbol_resolve_in(arrays.symbols, arrays.symbol_count, symbol);
            hash = hash_int(canonical);
            int64_t bucket = map_word_bucket(t, arrays, symbol, hash, canonical, &free);
            found = bucket < 0 ? -1 : int64_t(keys[bucket]);
        } else {
            MapSpot spot;
            found = map_find(t, &key, CMP_STRICT_EQUAL, &spot);
            free = spot.bucket;
            hash = spot.hash;
        }
        if (found < 0) {
            if (free < 0) error_raise(ERR_LIMIT_HIT);  // unreachable below the threshold
            // The bucket was empty: tags tell kind 1's empty buckets.
            uint32_t bucket = uint32_t(free);
            t->used++;
            bucket_state_set(flags, bucket, BUCKET_USED);
            keys[bucket] = write;
            tags[bucket] = hash_tag(hash);
            t->count++;
            if (prepare) prepare(&cells[write]);
            write += 2;
        } else {
            // The first key keeps its place and takes the later value.
            cell_copy(&cells[write + 1], &cells[found + 1]);
        }
    }
    if (p < length) cells[write++] = cells[p];  // a key without a value stays last
    b->tail = b->head + write * uint32_t(sizeof(Cell));
}

void hashtable_put_all(Node table, uint32_t start, uint32_t step, HashKeyPrepare prepare) {
    HashTable* t = hashtable_record(table);
    if (step == 0) step = 1;
    if (t->kind != HASH_MAP) {
        for (uint32_t p = start; p < table_length(t); p += step) {
            int status;
            hashtable_put_cell(hashtable_node(t), p, &status);
            if (status == HASH_PUT_REBUILT) return;
        }
        return;
    }
    uint32_t length = table_length(t);
    if (length > start && t->used + (length - start) / 2 <= t->threshold) {
        map_put_all_compacting(t, start, prepare);
        return;
    }
    for (uint32_t p = start; p + 1 < table_length(t);) {
        int32_t found = hashtable_put_cell(hashtable_node(t), p, nullptr);
        if (found < 0) {
            if (prepare) prepare(&table_cells(t)[p]);
            p += 2;
            continue;
        }
        // The first key keeps its place and takes the later value.
        SeriesBuffer* b = series_buffer(t->data);
        Cell* cells = table_cells(t);
        cell_copy(&cells[p + 1], &cells[found + 1]);
        uint32_t length = b->length();
        std::memmove(&cells[p], &cells[p + 2], size_t(length - p - 2) * sizeof(Cell));
        b->tail -= 2 * sizeof(Cell);
    }
}

// Kind 0: the bucket whose chain holds the keys of a class, or -1: the class
// of the key itself, or, for a banded key, the given band of its type.
static int64_t block_find(HashTable* t, const Cell* key, const KeyBand* band = nullptr) {
    uint32_t hash = band ? band_hash(cell_type(key), *band) : index_hash(key);
    uint16_t tag = hash_tag(hash);
    return probe_find(table_flags(t), t->buckets, hash, nullptr, [&](uint32_t bucket) {
        if (map_tags(t)[bucket] != tag) return false;
        const Cell* other = &table_cells(t)[key_position(t, table_keys(t)[bucket])];
        if (!band) return key_class_equal(key, other);
        return cell_type(other) == cell_type(key) && own_band(other) == *band;
    });
}

// Non-negative remainder.
static int64_t modulo(int64_t a, int64_t b) { int64_t r = a % b; return r < 0 ? r + b : r; }

// Kind 0: the answer of one chain (the bucket's) to hashtable_get, or -1.
static int32_t chain_answer(HashTable* t, uint32_t bucket, const Cell* key, uint32_t start,
                            uint32_t skip, int32_t op, bool reverse) {
    uint32_t stored = table_keys(t)[bucket];
    Node chain = int32_t(stored) < 0 ? chain_at(t, uint32_t(-int32_t(stored))) : 0;
    uint32_t count = chain ? chain_size(chain) : 1;
    // The chain is ascending: a forward find takes the first candidate from
    // the lower bound of start up, a reverse one the first from below it down.
    uint32_t slot = stored_of(t, start);
    uint32_t from = chain ? chain_lower_bound(chain, slot) : stored < slot ? 1 : 0;
    auto found = [&](uint32_t s) {
        uint32_t p = position_of(t, s);
        bool aligned = reverse ? modulo(int64_t(start) - p - 1, skip) == 0
                               : modulo(int64_t(p) - start, skip) == 0;
        return aligned && key_matches(key, &table_cells(t)[p], op);
    };
    // Gaps are passed over.
    if (reverse) {
        for (uint32_t i = from; i > 0; i--) {
            uint32_t s = chain ? chain_entries(chain)[i - 1] : stored;
            if (!entry_gap_q(s) && found(s)) return int32_t(position_of(t, s));
        }
        return -1;
    }
    for (uint32_t i = from; i < count; i++) {
        uint32_t s = chain ? chain_entries(chain)[i] : stored;
        if (!entry_gap_q(s) && found(s)) return int32_t(position_of(t, s));
    }
    return -1;
}

// What hashtable_get asks of a kind 0 index besides the key itself.
struct BlockGet {
    uint32_t start, skip;
    int32_t op;
    bool reverse;
    // Of two answers (-1 for none), the one the direction prefers.
    int32_t better(int32_t best, int32_t p) const {
        return p >= 0 && (best < 0 || (reverse ? p > best : p < best)) ? p : best;
    }
};

// The answer of the cells filed as filed is (its type, hash and class) to
// a lookup of key; a banded key may equal keys of the bands next to its
// own, so the answer is then the best of every band's.
static int32_t block_get(HashTable* t, const Cell* filed, const Cell* key, const BlockGet& g) {
    if (!banded_type(cell_type(filed))) {
        int64_t bucket = block_find(t, filed);
        return bucket < 0 ? -1 : chain_answer(t, uint32_t(bucket), key, g.start, g.skip, g.op, g.reverse);
    }
    KeyBands bands = key_bands(filed);
    int32_t best = -1;
    for (uint32_t i = 0; i < bands.count; i++) {
        int64_t bucket = block_find(t, filed, &bands.band[i]);
        if (bucket < 0) continue;
        best = g.better(best, chain_answer(t, uint32_t(bucket), key, g.start, g.skip, g.op, g.reverse));
    }
    return best;
}

// The pairs a point2D! key may equal are filed apart from it. Below 2^24 a
// single holds every integer exactly, so only the pair of the nearest
// integers can equal it; beyond, several integers round to one single and
// the pairs are looked at one by one; past 2^31 (or not finite) none can.
constexpr float PAIR_EXACT = 16777216.0f;
constexpr float PAIR_LIMIT = 2147483648.0f;

static int32_t block_get_pairs(HashTable* t, const Cell* point, const BlockGet& g) {
    float x = point_coord(point, 0), y = point_coord(point, 1);
    if (!(std::fabs(x) <= PAIR_LIMIT && std::fabs(y) <= PAIR_LIMIT)) return -1;
    if (std::fabs(x) < PAIR_EXACT && std::fabs(y) < PAIR_EXACT) {
        Cell pair;
        cell_init(&pair, T_PAIR);
        pair.w2 = uint32_t(int32_t(std::nearbyint(x)));
        pair.w3 = uint32_t(int32_t(std::nearbyint(y)));
        return block_get(t, &pair, point, g);
    }
    // The positions a chain's walk would take (see chain_answer).
    auto aligned = [&](uint32_t p) {
        if (g.reverse) return p < g.start && modulo(int64_t(g.start) - p - 1, g.skip) == 0;
        return p >= g.start && modulo(int64_t(p) - g.start, g.skip) == 0;
    };
    int32_t best = -1;
    for (uint32_t p = 0, length = table_length(t); p < length; p++) {
        const Cell* stored = &table_cells(t)[p];
        if (cell_type(stored) == T_PAIR && aligned(p) && key_matches(point, stored, g.op))
            best = g.better(best, int32_t(p));
    }
    return best;
}

// A block filed by its node (see block_digested_q) sought by its contents:
// the cells are compared one by one, in the steps a chain's walk takes.
static int32_t block_get_nested(HashTable* t, const Cell* key, const BlockGet& g) {
    int32_t best = -1;
    for (uint32_t p = 0, length = table_length(t); p < length; p++) {
        bool aligned = g.reverse ? p < g.start && modulo(int64_t(g.start) - p - 1, g.skip) == 0
                                 : p >= g.start && modulo(int64_t(p) - g.start, g.skip) == 0;
        if (aligned && key_matches(key, &table_cells(t)[p], g.op)) {
            best = g.better(best, int32_t(p));
            if (!g.reverse) break;
        }
    }
    return best;
}

int32_t hashtable_get(Node table, const Cell* key_cell, uint32_t start, uint32_t skip, int32_t op,
                      bool reverse) {
    HashTable* t = hashtable_record(table);
    hashtable_refresh(t);
    Cell key = *key_cell;
    if (t->kind != HASH_BLOCK) {
        MapSpot spot;
        return int32_t(map_find(t, &key, op, &spot));
    }
    block_rehash_edited(t);
    BlockGet g{start, skip == 0 ? 1 : skip, op, reverse};
    if (op != CMP_SAME && block_family_q(cell_type(&key)) && !block_digested_q(&key))
        return block_get_nested(t, &key, g);
    int32_t best = block_get(t, &key, &key, g);
    // A pair equals the point of its coordinates, filed under another type.
    if (cell_type(&key) == T_PAIR) {
        Cell point{};
        point2d_init(&point, pair_x(&key), pair_y(&key));
        best = g.better(best, block_get(t, &point, &key, g));
    } else if (cell_type(&key) == T_POINT2D) {
        best = g.better(best, block_get_pairs(t, &key, g));
    }
    return best;
}

int32_t hashtable_map_lookup(Node table, const Cell* key, int32_t op, MapSpot* spot) {
    HashTable* t = hashtable_record(table);
    hashtable_refresh(t);
    // map_find's integer and word cases, taken here without calling it.
    uint8_t type = cell_type(key);
    if (type == T_INTEGER || type == T_CHAR) return int32_t(map_find_int_key(t, key, spot));
    if ((op == CMP_EQUAL || op == CMP_STRICT_EQUAL) && map_key_type(type) == T_SET_WORD) {
        int64_t at = map_word_guessed(t, key, op == CMP_STRICT_EQUAL, spot);
        if (at >= 0) return int32_t(at);
    }
    return int32_t(map_find(t, key, op, spot));
}

void hashtable_map_compact(Node table) {
    HashTable* t = hashtable_record(table);
    if (t->kind != HASH_MAP) return;
    SeriesBuffer* b = series_buffer(t->data);
    Cell* cells = table_cells(t);
    uint32_t length = b->length(), write = 0, p = 0;
    for (; p + 1 < length; p += 2) {
        if (cells[p + 1].header == 0) continue;
        if (write != p) {
            cells[write] = cells[p];
            cells[write + 1] = cells[p + 1];
        }
        write += 2;
    }
    if (p < length) cells[write++] = cells[p];  // a key without a value stays last
    b->tail = b->head + write * uint32_t(sizeof(Cell));
    // The buckets stay unless far more than the live keys need: a map that
    // keeps its size between compactions allocates nothing for them.
    uint32_t n = std::max<uint32_t>(8, 2 * next_pow2(uint32_t(t->count / HASH_LOAD_FACTOR) + 1));
    if (t->buckets > 4 * n) {
        buckets_new(t, n);
        t->threshold = uint32_t(n * HASH_LOAD_FACTOR + 0.5);
    } else {
        buckets_clear(t);
    }
    keys_replace(t);
}

void hashtable_map_enter(Node table, uint32_t position, const MapSpot& spot) {
    HashTable* t = hashtable_record(table);
    if (spot.bucket < 0 || t->used >= t->threshold) {
        hashtable_put_cell(table, position);
        return;
    }
    map_bucket_take(t, uint32_t(spot.bucket), position, spot.hash);
    t->count++;
}

bool hashtable_map_enter_in_place(Node table, uint32_t position, const MapSpot& spot, uint32_t* was) {
    HashTable* t = hashtable_record(table);
    if (spot.bucket < 0 || t->used >= t->threshold ||
        bucket_state(table_flags(t), uint32_t(spot.bucket)) != BUCKET_EMPTY)
        return false;
    *was = table_keys(t)[spot.bucket];
    map_bucket_take(t, uint32_t(spot.bucket), position, spot.hash);
    t->count++;
    return true;
}

void hashtable_map_unenter(Node table, uint32_t bucket, uint32_t was) {
    HashTable* t = hashtable_record(table);
    bucket_state_set(table_flags(t), bucket, BUCKET_EMPTY);
    map_tags(t)[bucket] = 0;
    table_keys(t)[bucket] = was;
    t->used--;
    t->count--;
}

// ---- kind 1: text keys kept without copies -----------------------------------------------------

// The tables that keep text keys without copies, by node. The list holds
// none of them alive: a sweep drops those that died and re-points the others.
static std::vector<Node>& sharing_tables() {
    static auto* tables = new std::vector<Node>();
    return *tables;
}

// The tables left out of that list that have handed out keys of their own
// (hashtable_map_own_key), by node: each is flagged MAP_OWN_LISTED. Only a
// change to such a key looks through them.
static std::vector<Node>& own_key_tables() {
    static auto* tables = new std::vector<Node>();
    return *tables;
}

static void table_list_sweep(std::vector<Node>& tables) {
    size_t kept = 0;
    for (size_t i = 0; i < tables.size(); i++) {
        Node node = tables[i];
        if (node_survives(&node)) tables[kept++] = node;
    }
    tables.resize(kept);
}

static void sharing_tables_sweep() {
    table_list_sweep(sharing_tables());
    table_list_sweep(own_key_tables());
}

// The filter bits of a text (bits 2-31 of a kind 1 table's flags): from
// its length and its first and last code units, which tell most texts apart
// at no cost. Each half of a mix of them picks one of the 30 bits.
static uint32_t share_filter(TextSpan text) {
    auto unit_at = [&](uint32_t i) -> uint32_t {
        const uint8_t* p = text.start + size_t(i) * text.unit;
        if (text.unit == 1) return *p;
        uint16_t u2;
        uint32_t u4;
        if (text.unit == 2) return std::memcpy(&u2, p, 2), u2;
        return std::memcpy(&u4, p, 4), u4;
    };
    uint32_t first = text.count ? unit_at(0) : 0, last = text.count ? unit_at(text.count - 1) : 0;
    uint32_t mix = hash_int(text.count * 0x9E3779B1u ^ first * 0x85EBCA6Bu ^ last);
    return 4u << ((mix & 0xFFFF) * 30 >> 16) | 4u << ((mix >> 16) * 30 >> 16);
}

// All the characters of a text buffer.
static TextSpan node_text(Node node) {
    SeriesBuffer* b = series_buffer(node);
    return TextSpan{b->head_ptr(), b->unit(), b->length()};
}

// Kind 1: the bucket of the key that keeps the node's text (hash: its
// hash), or -1.
static int64_t map_find_node(HashTable* t, uint32_t hash, Node node) {
    const uint32_t* keys = table_keys(t);
    const Cell* cells = table_cells(t);
    return probe_find(table_flags(t), t->buckets, hash, nullptr, [&](uint32_t bucket) {
        const Cell* stored = &cells[keys[bucket]];
        return stored->w2 == node && held_key_type_q(cell_type(stored));
    });
}

// Lists a table among those keeping texts without copies. A change to a
// shared text looks through every listed table: so few are listed, and
// when the list is full (false) the keys of other maps are copies as before.
[[gnu::noinline]] static bool sharing_table_list(Node table) {
    if (sharing_tables().size() >= SHARING_TABLES_MAX) return false;
    sharing_tables().push_back(table);
    hashtable_record(table)->index |= MAP_SHARES_TEXT;
    return true;
}

bool hashtable_map_share_text(Node table, Cell* key) {
    uint8_t type = cell_type(key);
    if (!string_family_q(type) || key->w1 != 0) return false;
    Node node = series_node(key);
    SeriesBuffer* b = series_buffer(node);
    // A buffer with much room to spare would stay alive for a few
    // characters: a copy takes less.
    if (b->size > 2 * (b->tail - b->head) + 16) return false;
    // A key another map handed out is that map's: this map keeps a copy.
    if (b->flags & SERIES_KEY_OWN) return false;
    HashTable* t = hashtable_record(table);
    if (!(t->index & MAP_SHARES_TEXT) && !sharing_table_list(table)) return false;
    t->index |= share_filter(node_text(node));
    b->flags |= SERIES_KEY_SHARED;
    // The key as a copy would be stored: its type and line break, its head.
    key->header = (key->header & CELL_NEWLINE) | type;
    series_extra_set(key, 0);
    return true;
}

bool hashtable_map_share_text_listed(Node table, Cell* key) {
    return (hashtable_record(table)->index & MAP_SHARES_TEXT) && hashtable_map_share_text(table, key);
}

void hashtable_unshare_text(Node node) {
    // Only a key a map handed out can be held by the tables listed for that
    // alone.
    bool handed_out = series_buffer(node)->flags & SERIES_KEY_OWN;
    series_buffer(node)->flags &= ~(SERIES_KEY_SHARED | SERIES_KEY_OWN);
    TextSpan text_now = node_text(node);
    uint32_t hash = text_hash(text_now, false);
    uint32_t filter = share_filter(text_now);
    // The tables holding the text, each held alive across the copy's
    // allocation, with the bucket of its key: nothing else changes them
    // meanwhile, and a collection renumbers the key's node and the text's
    // alike.
    struct Holder {
        std::unique_ptr<HashTableRoot> table;
        uint32_t bucket;
    };
    std::vector<Holder> holders;
    // A key handed out may be binary, which hashes as bytes.
    uint32_t binary_hash = hash;
    if (handed_out) {
        Cell binary;
        series_make_at(&binary, T_BINARY, node, 0);
        binary_hash = hash_value(&binary, false);
    }
    auto look = [&](Node table, uint32_t wanted) {
        HashTable* t = hashtable_record(table);
        if ((t->index & wanted) != wanted) return;
        int64_t bucket = map_find_node(t, hash, node);
        if (bucket < 0 && binary_hash != hash) bucket = map_find_node(t, binary_hash, node);
        if (bucket >= 0) holders.push_back({std::make_unique<HashTableRoot>(table), uint32_t(bucket)});
    };
    for (Node table : sharing_tables()) look(table, filter | MAP_SHARES_TEXT);
    if (handed_out) {
        // A table that has since come to keep texts without copies was
        // looked through above.
        for (Node table : own_key_tables())
            if (!(hashtable_record(table)->index & MAP_SHARES_TEXT)) look(table, filter);
    }
    if (holders.empty()) return;  // the maps that held it are gone, or it is a copy of such a text
    // The maps holding the text share the copy, which is flagged in its
    // turn: it is text they keep without a copy each.
    HashTable* first = hashtable_record(holders[0].table->node);
    CellRoot text;
    series_make_at(&text.cell, cell_type(&table_cells(first)[table_keys(first)[holders[0].bucket]]), node, 0);
    CellRoot copy;
    series_copy_range(&text.cell, 0, series_buffer(node)->length(), &copy.cell);
    Node fresh = series_node(&copy.cell);
    series_buffer(fresh)->flags |= SERIES_KEY_SHARED | SERIES_KEY_OWN;
    for (Holder& holder : holders) {
        HashTable* t = hashtable_record(holder.table->node);
        series_node_set(&table_cells(t)[table_keys(t)[holder.bucket]], fresh);
    }
}

// Lists a table that hands out a key of its own while it is out of the list
// of those keeping texts without copies.
static void own_key_table_list(Node table) {
    HashTable* t = hashtable_record(table);
    if (t->chains & MAP_OWN_LISTED) return;
    t->chains |= MAP_OWN_LISTED;
    own_key_tables().push_back(table);
}

Node hashtable_map_own_key(Node table, uint32_t position) {
    HashTable* t = hashtable_record(table);
    if (t->kind != HASH_MAP || position >= table_length(t)) return 0;
    const Cell* key = &table_cells(t)[position];
    if (!held_key_type_q(cell_type(key))) return 0;
    SeriesBuffer* b = series_buffer_of(key);
    if ((b->flags & SERIES_KEY_OWN) && (b->flags & SERIES_KEY_SHARED)) return series_node(key);
    bool listed = (t->index & MAP_SHARES_TEXT) || (t->chains & MAP_OWN_LISTED) ||
                  own_key_tables().size() < OWN_KEY_TABLES_MAX;
    if (!(b->flags & SERIES_KEY_SHARED) && listed) {
        // A copy the map made when the key was put: only the map holds it, so
        // it is flagged as it is.
        b->flags |= SERIES_KEY_SHARED | SERIES_KEY_OWN;
        t->index |= share_filter(node_text(series_node(key)));
        if (!(t->index & MAP_SHARES_TEXT)) own_key_table_list(table);
        return series_node(key);
    }
    HashTableRoot held(table);
    CellRoot text(*key);
    CellRoot copy;
    series_copy_range(&text.cell, 0, series_buffer_of(&text.cell)->length(), &copy.cell);
    t = hashtable_record(held.node);
    if (!(series_buffer_of(&text.cell)->flags & SERIES_KEY_SHARED)) {
        // A table that cannot be listed keeps a fresh copy and hands out the
        // key it held, which nothing else holds now.
        series_node_set(&table_cells(t)[position], series_node(&copy.cell));
        return series_node(&text.cell);
    }
    // The copy stays flagged: a change through the key handed out gives the
    // maps holding it a copy first, so they keep the key they hashed.
    series_buffer_of(&copy.cell)->flags |= SERIES_KEY_SHARED | SERIES_KEY_OWN;
    series_node_set(&table_cells(t)[position], series_node(&copy.cell));
    t->index |= share_filter(node_text(series_node(&copy.cell)));
    if (!(t->index & MAP_SHARES_TEXT)) own_key_table_list(held.node);
    return series_node(&copy.cell);
}

int32_t hashtable_find_next(Node table, const Cell* key_cell, HashCursor* cursor) {
    HashTable* t = hashtable_record(table);
    hashtable_refresh(t);
    Cell key = *key_cell;
    if (t->kind == HASH_BLOCK) {
        if (cursor->probe == 0) {
            block_rehash_edited(t);
            int64_t bucket = block_find(t, &key);
            if (bucket < 0) return -1;
            cursor->bucket = uint32_t(bucket);
            cursor->probe = 1;
            cursor->chain = 1;
        }
        // The chain holds the key's class; the walk answers its equal keys.
        for (;;) {
            uint32_t stored = table_keys(t)[cursor->bucket];
            uint32_t p;
            if (int32_t(stored) >= 0) {
                if (cursor->chain++ != 1) return -1;
                p = position_of(t, stored);
            } else {
                Node chain = chain_at(t, uint32_t(-int32_t(stored)));
                if (cursor->chain > chain_size(chain)) return -1;
                uint32_t e = chain_entries(chain)[cursor->chain++ - 1];
                if (entry_gap_q(e)) continue;
                p = position_of(t, e);
            }
            if (key_matches(&key, &table_cells(t)[p], CMP_EQUAL)) return int32_t(p);
        }
    }
    uint8_t type = cell_type(&key);
    cell_type_set(&key, map_key_type(type));
    // Kind 1: the walk goes through the key's band and then the bands next
    // to it (cursor->chain counts them), as map_find_any does.
    KeyBands bands;
    if (banded_type(type)) bands = key_bands(key_cell);
    for (;;) {
        ProbeWalk walk{cursor->bucket, cursor->probe};
        if (walk.probe == 0) {
            uint32_t hash = cursor->chain == 0 ? hash_value(&key, false)
                                               : band_hash(type, bands.band[cursor->chain]);
            walk.bucket = hash & (t->buckets - 1);
        }
        int64_t bucket = probe_walk(table_flags(t), t->buckets, &walk, nullptr, [&](uint32_t b) {
            Cell stored = table_cells(t)[table_keys(t)[b]];
            cell_type_set(&stored, map_key_type(cell_type(&stored)));
            return hash_keys_equal(&key, &stored, CMP_EQUAL);
        });
        cursor->bucket = walk.bucket;
        cursor->probe = walk.probe;
        if (bucket >= 0) return int32_t(table_keys(t)[bucket]);
        if (cursor->chain + 1 >= bands.count) return -1;
        cursor->chain++;
        cursor->probe = 0;
    }
}

void hashtable_delete_cell(Node table, uint32_t position) {
    HashTable* t = hashtable_record(table);
    if (t->kind == HASH_MAP) {
        if (position + 1 >= table_length(t)) return;
        Cell* value = &table_cells(t)[position + 1];
        if (value->header != 0 && t->count) t->count--;
        value->header = 0;
        return;
    }
    if (t->kind != HASH_BLOCK) return;
    uint32_t entry = index_get(t, position);
    if (entry == INDEX_NONE) return;
    uint32_t bucket = entry - 1, slot = stored_of(t, position);
    index_entries(t)[slot] = INDEX_NONE;
    uint32_t stored = table_keys(t)[bucket];
    if (int32_t(stored) < 0) {
        Node chain = chain_at(t, uint32_t(-int32_t(stored)));
        int64_t at = chain_find(chain, slot);
        if (at >= 0) chain_remove_at(chain, uint32_t(at));
        if (chain_live(chain) > 0) return;
    }
    bucket_state_set(table_flags(t), bucket, BUCKET_DELETED);
    if (t->count) t->count--;
}

void hashtable_delete_range(Node table, uint32_t position, uint32_t n) {
    HashTable* t = hashtable_record(table);
    if (t->kind != HASH_BLOCK) return;
    uint32_t length = table_length(t);
    if (position >= length) return;
    n = std::min(n, length - position);
    if (position == 0 && n == length) { block_index_clear(t); return; }
    for (uint32_t p = position; p < position + n; p++) hashtable_delete_cell(hashtable_node(t), p);
}

// A change of stored positions over [lo, hi): a shift by delta, or the
// permutation of a move. Every figure here is a stored position.
struct PositionMap {
    uint32_t lo, hi;
    int32_t delta;         // shift
    bool move;             // move: count cells from `from` go to `to`
    uint32_t from, count, to;
};

static uint32_t position_mapped(const PositionMap& m, uint32_t p) {
    if (!m.move) return uint32_t(int64_t(p) + m.delta);
    if (p >= m.from && p < m.from + m.count)
        return m.to < m.from ? m.to + (p - m.from) : m.to - m.count + (p - m.from);
    return m.to < m.from ? p + m.count : p - m.count;
}

// The chains a pass over positions meets, each listed once: a chain is
// listed when its mark is not the pass's number, which it then takes.
// Many equal keys put one chain behind every cell of a span.
struct ChainsMet {
    std::vector<uint32_t> marks;  // by chain number
    std::vector<uint32_t> met;
    uint32_t pass = 0;
};
static ChainsMet chains_met;

static void chains_met_begin(const HashTable* t) {
    ChainsMet& c = chains_met;
    c.met.clear();
    uint32_t chains = array_length(t->chains);
    if (c.marks.size() <= chains) c.marks.resize(chains + 1, 0);
    if (++c.pass == 0) {
        std::fill(c.marks.begin(), c.marks.end(), 0);
        c.pass = 1;
    }
}

static inline void chain_met(uint32_t chain) {
    ChainsMet& c = chains_met;
    if (c.marks[chain] == c.pass) return;
    c.marks[chain] = c.pass;
    c.met.push_back(chain);
}

// The chains met have their positions in [lo, hi) mapped, gaps with them:
// a chain's positions are ascending, so only its run inside the span is
// read. A shift's run lands on the positions of the cells the edit took
// out, where the chain holds gaps alone: they leave, so that the order holds.
static void chains_remap(HashTable* t, const PositionMap& m) {
    for (uint32_t c : chains_met.met) {
        Node chain = chain_at(t, c);
        uint32_t* es = chain_entries(chain);
        uint32_t n = chain_size(chain);
        uint32_t first = chain_lower_bound(chain, m.lo), end = first;
        for (; end < n && entry_position(es[end]) < m.hi; end++)
            es[end] = position_mapped(m, entry_position(es[end])) | (es[end] & CHAIN_GAP);
        if (m.move) {
            // A move can put positions of the span out of order, and they
            // stay within the span.
            std::sort(es + first, es + end, [](uint32_t a, uint32_t b) {
                return entry_position(a) < entry_position(b);
            });
            continue;
        }
        // The entries the run now reaches past: before it when it moved
        // down, after it when it moved up.
        uint32_t from = first, to = first;
        if (m.delta < 0) {
            while (from > 0 && entry_position(es[from - 1]) >= m.lo + m.delta) from--;
        } else {
            from = to = end;
            while (to < n && entry_position(es[to]) < m.hi + uint32_t(m.delta)) to++;
        }
        uint32_t kept = from;
        for (uint32_t i = from; i < to; i++)
            if (!entry_gap_q(es[i])) es[kept++] = es[i];
        if (kept < to) array_remove_bytes(chain, 4 + kept * 4, (to - kept) * 4);
    }
}

// positions_remap of a shift: one pass over the index slots of the span adds
// delta to each bucket key they point at, and the slots move as one run.
// Nothing here allocates from the frames, so the arrays are read once.
static void positions_shift(HashTable* t, const PositionMap& m) {
    if (m.hi <= m.lo) return;
    if (m.delta > 0) index_reserve_slot(t, m.hi - 1 + uint32_t(m.delta));
    uint32_t capacity = index_capacity(t);
    uint32_t hi = std::min(m.hi, capacity);  // slots past the index hold nothing
    if (hi <= m.lo) return;
    uint32_t* index = index_entries(t);
    uint32_t* keys = table_keys(t);
    chains_met_begin(t);
    for (uint32_t q = m.lo; q < hi; q++) {
        uint32_t entry = index[q];
        if (entry == INDEX_NONE) continue;
        uint32_t* key = &keys[entry - 1];
        if (int32_t(*key) >= 0) *key = uint32_t(int64_t(q) + m.delta);
        else chain_met(uint32_t(-int32_t(*key)));
    }
    // The run moves by delta; the slots it leaves behind are cleared.
    uint32_t to = uint32_t(int64_t(m.lo) + m.delta), span = hi - m.lo;
    std::memmove(index + to, index + m.lo, size_t(span) * 4);
    if (m.delta > 0) std::fill(index + m.lo, index + std::min(to, hi), INDEX_NONE);
    else std::fill(index + std::max(to + span, m.lo), index + hi, INDEX_NONE);
    chains_remap(t, m);
}

// Rewrites every stored position in [lo, hi): bucket keys, chains (each
// once) and the index slots. The cost follows the span.
static void positions_remap(HashTable* t, const PositionMap& m) {
    // The keys' places hold positions from before the edit.
    key_places_drop(t);
    if (!m.move) return positions_shift(t, m);
    // A move's positions stay within the span.
    if (m.hi <= m.lo) return;
    index_reserve_slot(t, m.hi - 1);
    chains_met_begin(t);
    for (uint32_t q = m.lo; q < m.hi; q++) {
        uint32_t entry = index_entries(t)[q];
        if (entry == INDEX_NONE) continue;
        uint32_t* key = &table_keys(t)[entry - 1];
        if (int32_t(*key) >= 0) *key = position_mapped(m, q);
        else chain_met(uint32_t(-int32_t(*key)));
    }
    chains_remap(t, m);
    uint32_t span = m.hi - m.lo;
    auto* saved = static_cast<uint32_t*>(heap_alloc(size_t(span) * 4));
    uint32_t* index = index_entries(t);
    std::memcpy(saved, index + m.lo, size_t(span) * 4);
    for (uint32_t q = m.lo; q < m.hi; q++) index[position_mapped(m, q)] = saved[q - m.lo];
    heap_free(saved);
}

// The stored positions rebased to a bias of 0 once the slots left unused
// before the live ones outnumber the cells: the pass costs what the
// removals that made them saved.
static void positions_rebase(HashTable* t, uint32_t length) {
    if (t->bias <= std::max<uint32_t>(length, 64)) return;
    uint32_t bias = t->bias;
    t->bias = 0;
    positions_remap(t, PositionMap{bias, bias + length, -int32_t(bias), false, 0, 0, 0});
}

void hashtable_shift_indices(Node table, int32_t delta, uint32_t from, uint32_t count) {
    HashTable* t = hashtable_record(table);
    if (t->kind != HASH_BLOCK || delta == 0 || count == 0) return;
    if (delta < 0 && uint32_t(-delta) > from) return;  // would leave the series
    // When the cells shifted are all those up to the tail, the cells kept
    // before the edit may move the other way instead, with the bias taking
    // up delta: [0, before) holds them (and, when the edit replaced cells,
    // slots the index no longer uses, which may move as well).
    uint32_t length = table_length(t);
    uint32_t before = delta < 0 ? from - uint32_t(-delta) : from;
    bool to_tail = int64_t(from) + count + delta == length;
    if (to_tail && before < count && delta > 0 && t->bias < uint32_t(delta)) {
        // Room for inserts near the head: every stored position moves up
        // once, by a quarter of the cells at least, so that the inserts
        // that follow move the cells before them alone.
        uint32_t slack = std::max(uint32_t(delta), length / 4), lo = t->bias;
        positions_remap(t, PositionMap{lo, lo + from + count, int32_t(slack), false, 0, 0, 0});
        t->bias += slack;
    }
    if (to_tail && before < count && (delta < 0 || t->bias >= uint32_t(delta))) {
        uint32_t lo = t->bias;
        t->bias = uint32_t(int64_t(t->bias) - delta);
        positions_remap(t, PositionMap{lo, lo + before, -delta, false, 0, 0, 0});
        positions_rebase(t, length);
        return;
    }
    uint32_t lo = stored_of(t, from);
    positions_remap(t, PositionMap{lo, lo + count, delta, false, 0, 0, 0});
}

void hashtable_move_indices(Node table, uint32_t to, uint32_t from, uint32_t count) {
    HashTable* t = hashtable_record(table);
    if (t->kind != HASH_BLOCK || count == 0) return;
    if (to >= from && to <= from + count) return;
    to = stored_of(t, to);
    from = stored_of(t, from);
    PositionMap m{std::min(to, from), std::max(to, from + count), 0, true, from, count, to};
    positions_remap(t, m);
}

// ---- kind 2 --------------------------------------------------------------------------------------

int32_t word_list_find(Node table, uint32_t symbol, bool resolved, Node context, int32_t* added) {
    HashTable* t = hashtable_record(table);
    uint32_t known;
    const Cell* symbols = symbol_cells_now(&known);  // nothing below allocates until the walk ends
    uint32_t canonical = symbol_resolve_in(symbols, known, symbol);
    int64_t target;
    int64_t bucket = probe_find(table_flags(t), t->buckets, hash_int(canonical), &target, [&](uint32_t b) {
        uint32_t other = word_symbol(&table_cells(t)[table_keys(t)[b]]);
        return other == symbol || (resolved && symbol_resolve_in(symbols, known, other) == canonical);
    });
    if (bucket >= 0) return int32_t(table_keys(t)[bucket]);
    if (!context) return -1;
    // Room is made for a word that is added, not for one found: a list
    // filled up to its threshold (a copy of a prototype's) is looked up
    // without growing. Growing moves every bucket, so the walk is made again.
    if (t->used >= t->threshold) {
        table_make_room(t);
        return word_list_find(table, symbol, resolved, context, added);
    }
    if (target < 0) error_raise(ERR_LIMIT_HIT);  // unreachable below the threshold
    NodeRoot owner(context, ROOT_BLOCK);
    uint32_t position = table_length(t);
    Cell* word = cell_series_append(t->data);
    word->header = T_WORD;
    word_symbol_set(word, symbol);
    word_bind_set(word, owner.node, position);
    bucket_take(t, uint32_t(target), position);
    t->count++;
    if (added) *added = int32_t(position);
    return -1;
}

// ---- kinds 3 and 4 -------------------------------------------------------------------------------

// The bucket of a node key, or -1; *free as for map_find.
static int64_t node_find(HashTable* t, Node key, int64_t* free) {
    return probe_find(table_flags(t), t->buckets, hash_int(key), free, [&](uint32_t bucket) {
        return hashtable_entry_key(entry_at(t, table_keys(t)[bucket])) == key;
    });
}

// Room for one more entry at the tail of the storage: a full storage is
// copied, live entries only, into one twice as large when more than half of
// it is live; the buckets then follow the new offsets.
static void storage_make_room(HashTable* t) {
    SeriesBuffer* storage = series_buffer(t->data);
    uint32_t size = entry_size(t);
    if (storage->tail + size <= storage->size) return;
    uint32_t live_bytes = t->count * size;
    uint32_t capacity = live_bytes * 2 + size > storage->size ? storage->size * 2 : storage->size;
    Node fresh = fixed_bytes_new(std::max(capacity, size * 4), 0);
    SeriesBuffer* to = series_buffer(fresh);
    storage = series_buffer(t->data);
    uint32_t at = 0;
    for (uint32_t offset = 0; offset < storage->tail; offset += size) {
        if (entry_at(t, offset)->header != ENTRY_LIVE) continue;
        std::memcpy(to->data() + at, storage->data() + offset, size);
        at += size;
    }
    to->tail = at;
    t->data = fresh;
    buckets_clear(t);
    keys_replace(t);
}

Cell* hashtable_put_key(Node table, Node key) {
    HashTable* t = hashtable_record(table);
    NodeRoot keep(key, ROOT_SERIES);
    storage_make_room(t);
    table_make_room(t);
    hashtable_refresh(t);
    int64_t free;
    int64_t bucket = node_find(t, keep.node, &free);
    uint32_t cells = entry_size(t) / 16 - 1;
    if (bucket >= 0) return entry_at(t, table_keys(t)[bucket]) + 1;
    if (free < 0) error_raise(ERR_LIMIT_HIT);  // unreachable below the threshold
    SeriesBuffer* storage = series_buffer(t->data);
    uint32_t offset = storage->tail;
    storage->tail += entry_size(t);
    Cell* e = entry_at(t, offset);
    cell_init(e, T_UNSET);
    hashtable_entry_key_set(e, keep.node);
    for (uint32_t i = 1; i <= cells; i++) cell_init(e + i, T_UNSET);
    bucket_take(t, uint32_t(free), offset);
    t->count++;
    return e + 1;
}

Cell* hashtable_get_key(Node table, Node key) {
    HashTable* t = hashtable_record(table);
    hashtable_refresh(t);
    int64_t free;
    int64_t bucket = node_find(t, key, &free);
    return bucket < 0 ? nullptr : entry_at(t, table_keys(t)[bucket]) + 1;
}

Cell* hashtable_remove_key(Node table, Node key) {
    HashTable* t = hashtable_record(table);
    hashtable_refresh(t);
    int64_t free;
    int64_t bucket = node_find(t, key, &free);
    if (bucket < 0) return nullptr;
    Cell* e = entry_at(t, table_keys(t)[bucket]);
    bucket_state_set(table_flags(t), uint32_t(bucket), BUCKET_DELETED);
    t->count--;
    e->header = 0;
    return e + 1;
}

// ---- collector hooks --------------------------------------------------------------------------------

// Marks what a table's record refers to; with entries_always, the entries of
// kind 3 even when their storage is marked already (an old one).
static void record_parts_mark(HashTable* t, bool entries_always) {
    collector_mark_series(&t->bucket_array);
    switch (t->kind) {
    case HASH_BLOCK:
        collector_mark_series(&t->index);
        // The chain list may already be marked as plain bytes (a root held
        // while it grows): its chains are followed whatever the list's mark.
        collector_mark_series(&t->chains);
        if (t->chains) {
            SeriesBuffer* list = series_buffer(t->chains);
            auto* chains = reinterpret_cast<Node*>(list->head_ptr());
            for (uint32_t i = 0; i < list->length(); i++) collector_mark_series(&chains[i]);
        }
        collector_mark_block(&t->data);
        break;
    case HASH_MAP:
    case HASH_WORDS:
        collector_mark_block(&t->data);
        break;
    case HASH_NODES:
        if (collector_mark_series(&t->data) || (entries_always && t->data)) {
            uint32_t cells = entry_size(t) / 16;
            SeriesBuffer* storage = series_buffer(t->data);
            for (uint32_t offset = 0; offset < storage->tail; offset += entry_size(t)) {
                Cell* e = entry_at(t, offset);
                if (e->header != ENTRY_LIVE) continue;
                collector_mark_block(hashtable_entry_key_slot(e));
                collector_mark_values(e + 1, e + cells);
            }
        }
        break;
    case HASH_NODES_PAIRED:
        // Entries keep nothing alive; the sweep drops those whose nodes died.
        collector_mark_series(&t->data);
        break;
    }
}

void hashtable_mark(Node* slot) {
    if (!*slot || !collector_mark_series(slot)) return;
    record_parts_mark(hashtable_record(*slot), false);
}

// A minor collection's mark of an old record, which it takes as marked.
// A map's, a word list's or a paired table's record refers to its bucket
// array and its data alone: while both are the nodes they were when the
// record was made old, each is an old buffer, which needs no mark, or one
// that grew into a new buffer, which the old space remembers and marks
// (nodes of old buffers stay the same until the next full collection). Such
// a record is passed over: a minor collection would otherwise read the
// parts of every context's word list, a thousand of them in the library.
static void old_record_mark(Node record) {
    HashTable* t = hashtable_record(record);
    if ((t->kind == HASH_MAP || t->kind == HASH_WORDS || t->kind == HASH_NODES_PAIRED) &&
        t->bucket_array == t->sealed_buckets && t->data == t->sealed_data)
        return;
    record_parts_mark(t, true);
}

// Notes the parts of a record made old, which old_record_mark compares with.
static void old_record_seal(Node record) {
    HashTable* t = hashtable_record(record);
    t->sealed_buckets = t->bucket_array;
    t->sealed_data = t->data;
}

bool node_survives(Node* slot) {
    if (!*slot) return false;
    collector_update_refs(slot, slot + 1);
    uintptr_t content = node_word(*slot);
    if (content == 0 || (content & (NODE_FREE | NODE_FORWARDED))) return false;
    return reinterpret_cast<SeriesBuffer*>(content)->flags & collector.mark_stop;
}

void hashtable_sweep(HashTable* t, EntryKeep keep) {
    if (t->kind != HASH_NODES && t->kind != HASH_NODES_PAIRED) return;
    uint32_t cells = entry_size(t) / 16 - 1;
    SeriesBuffer* storage = series_buffer(t->data);
    for (uint32_t offset = 0; offset < storage->tail; offset += entry_size(t)) {
        Cell* e = entry_at(t, offset);
        if (e->header != ENTRY_LIVE) continue;
        bool live = node_survives(hashtable_entry_key_slot(e));
        if (live && t->kind == HASH_NODES_PAIRED && cells >= 2) live = node_survives(&e[2].w1);
        if (live && keep) live = keep(e, e + 1);
        if (live) continue;
        std::memset(e, 0, entry_size(t));
        if (t->count) t->count--;
    }
    // The keys that stay may have new node ids: they are placed anew, which
    // also drops the buckets of the removed entries. Nothing is allocated.
    buckets_clear(t);
    keys_replace(t);
}

static void hash_family_mark(Cell* c) {
    collector_mark_block(series_node_slot(c));
    hashtable_mark(series_extra_slot(c));
}

void hashtable_module_init() {
    collector_register_marker(T_HASH, hash_family_mark);
    collector_register_marker(T_MAP, hash_family_mark);
    old_space_record_marker_set(old_record_mark, old_record_seal);
    collector_remove_root(held_tables_mark);
    collector_add_root(held_tables_mark);
    sharing_tables().clear();
    own_key_tables().clear();
    collector_remove_sweep(sharing_tables_sweep);
    collector_add_sweep(sharing_tables_sweep);
}

// ---- intmap ------------------------------------------------------------------------------------------

static uint32_t intmap_hash(uintptr_t key) {
    uint64_t k = key;
    return hash_int(uint32_t(k) ^ uint32_t(k >> 32));
}

static void intmap_arrays_new(IntMap* map, uint32_t n) {
    uint32_t words = std::max<uint32_t>(n / 16, 1);
    map->flags = static_cast<uint32_t*>(heap_alloc(words * 4));
    std::memset(map->flags, 0xAA, words * 4);
    map->pairs = static_cast<IntMapPair*>(heap_alloc(size_t(n) * sizeof(IntMapPair)));
    map->buckets = n;
    map->count = 0;
    map->used = 0;
}

IntMap* intmap_make(uint32_t size) {
    auto* map = static_cast<IntMap*>(heap_alloc_zeroed(sizeof(IntMap)));
    uint32_t n = next_pow2(uint32_t(std::max<uint32_t>(size, 4) / HASH_LOAD_FACTOR));
    intmap_arrays_new(map, n);
    map->threshold = uint32_t(n * HASH_LOAD_FACTOR);
    return map;
}

// The bucket of a key, or -1 with *free the first deleted or empty bucket.
static int64_t intmap_find(const IntMap* map, uintptr_t key, int64_t* free) {
    return probe_find(map->flags, map->buckets, intmap_hash(key), free,
                      [&](uint32_t bucket) { return map->pairs[bucket].key == key; });
}

static void intmap_resize(IntMap* map, uint32_t n) {
    n = std::max<uint32_t>(4, next_pow2(n));
    uint32_t* old_flags = map->flags;
    IntMapPair* old_pairs = map->pairs;
    uint32_t old_buckets = map->buckets;
    intmap_arrays_new(map, n);
    map->threshold = uint32_t(n * HASH_LOAD_FACTOR + 0.5);
    for (uint32_t i = 0; i < old_buckets; i++) {
        if (bucket_state(old_flags, i) != BUCKET_USED) continue;
        int64_t free;
        intmap_find(map, old_pairs[i].key, &free);
        bucket_state_set(map->flags, uint32_t(free), BUCKET_USED);
        map->pairs[free] = old_pairs[i];
        map->count++;
        map->used++;
    }
    heap_free(old_flags);
    heap_free(old_pairs);
}

void intmap_put(IntMap* map, uintptr_t key, uintptr_t value) {
    if (map->used >= map->threshold)
        intmap_resize(map, map->count * 2 < map->buckets ? map->buckets - 1 : map->buckets + 1);
    int64_t free;
    int64_t bucket = intmap_find(map, key, &free);
    if (bucket >= 0) { map->pairs[bucket].value = value; return; }
    uint32_t b = uint32_t(free);
    if (bucket_state(map->flags, b) == BUCKET_EMPTY) map->used++;
    bucket_state_set(map->flags, b, BUCKET_USED);
    map->pairs[b] = {key, value};
    map->count++;
}

uintptr_t* intmap_get(IntMap* map, uintptr_t key) {
    int64_t free;
    int64_t bucket = intmap_find(map, key, &free);
    return bucket < 0 ? nullptr : &map->pairs[bucket].value;
}

bool intmap_remove(IntMap* map, uintptr_t key) {
    int64_t free;
    int64_t bucket = intmap_find(map, key, &free);
    if (bucket < 0) return false;
    bucket_state_set(map->flags, uint32_t(bucket), BUCKET_DELETED);
    map->count--;
    return true;
}

IntMapPair* intmap_next(IntMap* map, uint32_t* bucket) {
    for (uint32_t i = *bucket; i < map->buckets; i++) {
        if (bucket_state(map->flags, i) != BUCKET_USED) continue;
        *bucket = i + 1;
        return &map->pairs[i];
    }
    *bucket = map->buckets;
    return nullptr;
}

void intmap_clear(IntMap* map) {
    std::memset(map->flags, 0xAA, std::max<uint32_t>(map->buckets / 16, 1) * 4);
    map->count = 0;
    map->used = 0;
}

void intmap_free(IntMap* map) {
    if (!map) return;
    heap_free(map->flags);
    heap_free(map->pairs);
    heap_free(map);
}

// ---- cell series ---------------------------------------------------------------------------------------

Cell* cell_series_append(Node series) {
    SeriesBuffer* b = series_buffer(series);
    if (b->tail + sizeof(Cell) > b->size) b = series_grow_copy(b, b->size ? 0 : 4 * sizeof(Cell));
    auto* cell = block_tail_cells(b);
    b->tail += sizeof(Cell);
    std::memset(cell, 0, sizeof(Cell));
    return cell;
}

Cell* cell_series_append_value(Node series, const Cell* value) {
    SeriesBuffer* b = series_buffer(series);
    if (b->tail + sizeof(Cell) <= b->size) {
        Cell* cell = block_tail_cells(b);
        b->tail += sizeof(Cell);
        cell_copy(value, cell);
        return cell;
    }
    CellRoot held(*value);
    Cell* cell = cell_series_append(series);
    cell_copy(&held.cell, cell);
    return cell;
}

} // namespace kel
