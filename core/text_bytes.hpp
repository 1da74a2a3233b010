// One-byte text compared a machine word at a time: whether two runs of
// bytes are the same, and whether they are the same text under the case
// fold (change_char_case to lower case, read through the dense Latin-1
// table), with A-Z folded four bytes at once. Every function reads only the
// n bytes it is given, and all but bytes_same of long runs work in line.
#pragma once
#include "core/casefold.hpp"
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kel {

// Four bytes with A-Z folded to a-z at once: a byte gains 0x20 when its
// low seven bits lie in 'A'..'Z' and its top bit is clear. Neither sum carries
// into the next byte, as a masked byte is at most 0x7F.
inline uint32_t fold_ascii4(uint32_t x) {
    uint32_t low = x & 0x7F7F7F7Fu;
    uint32_t from_a = low + 0x3F3F3F3Fu;  // top bit set where the byte >= 'A'
    uint32_t past_z = low + 0x25252525u;  // top bit set where the byte > 'Z'
    return x | ((from_a & ~past_z & ~x & 0x80808080u) >> 2);
}

// The bits in which n bytes at a and b differ, with sizeof(Word) <= n <= 2
// sizeof(Word), outside the ignored ones: those of the first and the last
// word, overlapping when n is short of two.
template <typename Word>
inline Word word_ends_differ(const uint8_t* a, const uint8_t* b, size_t n, Word ignored) {
    Word x0, y0, x1, y1;
    std::memcpy(&x0, a, sizeof(Word));
    std::memcpy(&y0, b, sizeof(Word));
    std::memcpy(&x1, a + n - sizeof(Word), sizeof(Word));
    std::memcpy(&y1, b + n - sizeof(Word), sizeof(Word));
    return ((x0 ^ y0) | (x1 ^ y1)) & ~ignored;
}

// A needle of sizeof(Word) to twice that many one-byte units, kept as its
// first and last words with the ignored bit of each byte cleared, so that a
// candidate of the same byte count is told in two loads from it alone: what
// word_ends_differ answers, with the needle's half read once for a whole
// scan.
template <typename Word>
struct ShortNeedle {
    using WordType = Word;
    Word first, last, keep;
    size_t n;
    ShortNeedle(const uint8_t* needle, size_t count, uint8_t ignored) : n(count) {
        keep = ~(Word(0x0101010101010101ull) * ignored);
        std::memcpy(&first, needle, sizeof(Word));
        std::memcpy(&last, needle + n - sizeof(Word), sizeof(Word));
        first &= keep;
        last &= keep;
    }
    [[gnu::always_inline]] bool alike(const uint8_t* candidate) const {
        Word x0, x1;
        std::memcpy(&x0, candidate, sizeof(Word));
        std::memcpy(&x1, candidate + n - sizeof(Word), sizeof(Word));
        return (((x0 & keep) ^ first) | ((x1 & keep) ^ last)) == 0;
    }
};

// Whether up to 16 bytes at a and b differ in no bit outside the ignored
// one of each byte, in a few word loads (bytes 0, n / 2 and n - 1 cover one
// to three bytes).
inline bool short_bytes_alike(const uint8_t* a, const uint8_t* b, size_t n, uint8_t ignored) {
    if (n >= 8) return word_ends_differ<uint64_t>(a, b, n, 0x0101010101010101ull * ignored) == 0;
    if (n >= 4) return word_ends_differ<uint32_t>(a, b, n, 0x01010101u * ignored) == 0;
    if (n == 0) return true;
    return (((a[0] ^ b[0]) | (a[n >> 1] ^ b[n >> 1]) | (a[n - 1] ^ b[n - 1])) & ~ignored & 0xFF) == 0;
}

// Whether n bytes at a and b are the same, for n past 16: a word at a time,
// the last word overlapping the one before.
inline bool long_bytes_same(const uint8_t* a, const uint8_t* b, size_t n) {
    uint64_t differ = 0;
    for (size_t i = 0; i + 8 < n && !differ; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        differ = x ^ y;
    }
    uint64_t x, y;
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return (differ | (x ^ y)) == 0;
}

// Whether n bytes at a and b are the same: short keys in a few word loads,
// long ones through memcmp.
inline bool bytes_same(const uint8_t* a, const uint8_t* b, size_t n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    return short_bytes_alike(a, b, n, 0);
}

// Whether n bytes at a and b may fold alike: false when a byte of one differs
// from the other's in a bit besides 0x20, which every pair of one-byte
// characters that fold alike shares (A-Z and a-z, the Latin-1 letters of
// both cases). Looks at the first and last words only: a quick test before
// bytes_same_folded, which decides.
inline bool bytes_may_fold_same(const uint8_t* a, const uint8_t* b, size_t n) {
    return short_bytes_alike(a, b, n < 16 ? n : 16, 0x20);
}

// Whether n bytes of one-byte text at a and b fold alike: the comparison
// change_char_case makes, through the dense Latin-1 table.
inline bool bytes_same_folded(const uint8_t* a, const uint8_t* b, uint32_t n) {
    uint32_t i = 0;
    // Four ASCII bytes of each at once: the table maps only A-Z among them.
    for (; i + 4 <= n; i += 4) {
        uint32_t x, y;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        if (((x | y) & 0x80808080u) != 0) break;
        if (fold_ascii4(x) != fold_ascii4(y)) return false;
    }
    for (; i < n; i++)
        if (a[i] != b[i] && case_lower_latin1[a[i]] != case_lower_latin1[b[i]]) return false;
    return true;
}

} // namespace kel
