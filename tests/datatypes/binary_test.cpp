/*
 * Checks the runtime's binary values through its C API. It covers the base 2, 16, 58 and 64
 * codecs, the strict loader used for literals, molding, bitwise actions, insert, change, trim,
 * compare, conversion and bitset lookup. The helpers push binaries on the runtime stack and read
 * their bytes back as vectors, so each expectation compares plain bytes or uppercase hex. The w1
 * field of a binary cell acts as its position: tests set it directly, and reads, molds and edits
 * start there. Most cells a test pushes are not popped within it.
 */
#include "datatypes/binary.hpp"
#include "core/series.hpp"
#include "datatypes/bitset.hpp"
#include "tests/core/string_fixture.hpp"
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kel;
using namespace kel::testing;

namespace {

using Binary = RuntimeTest;

using Bytes = std::vector<uint8_t>;

// Reads two hex digits per byte, so "666F" gives {0x66, 0x6F}. The i + 1 < size test drops an odd
// last digit, and "" gives no bytes.
Bytes hex_bytes(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Returns the pushed cell, which stays on the runtime stack.
Cell* bin_push(const Bytes& bytes) { return binary_push_bytes(bytes.data(), uint32_t(bytes.size())); }

// The bytes of a binary from its position.
Bytes bytes_of(Cell* binary) {
    uint32_t n = binary_length(binary);
    const uint8_t* p = binary_head_pointer(binary);
    // Copies the bytes out, so the vector stays valid after the binary is changed.
    return Bytes(p, p + n);
}

// Unlike bytes_of, this takes a decoder's series node, which has no position, and copies its whole
// buffer from head to tail.
Bytes node_bytes(Node node) {
    SeriesBuffer* b = series_buffer(node);
    return Bytes(b->head_ptr(), b->tail_ptr());
}

std::string encode(char* (*encoder)(char*, const uint8_t*, uint32_t), const Bytes& bytes) {
    // Eight characters per byte fits base 2, the widest encoder tested (0xA5 gives "10100101"),
    // with four spare. The string is then cut back to the end pointer the encoder returns.
    std::string out(bytes.size() * 8 + 4, '\0');
    char* end = encoder(out.data(), bytes.data(), uint32_t(bytes.size()));
    out.resize(size_t(end - out.data()));
    return out;
}

// Decodes ASCII text; "invalid" when the decoder rejects it.
std::string decode_hex(Node (*decoder)(const uint8_t*, uint32_t, uint32_t), const std::string& text) {
    // The count passed is in characters, and the last argument is the width of one character in
    // bytes, as the 32-bit array passed with 4 and 4 further down shows.
    Node node = decoder(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), 1);
    // A null node means rejection. An empty input still gives a node with no bytes, which is how
    // the "" case comes back as "" and not "invalid".
    if (!node) return "invalid";
    std::string out;
    for (uint8_t b : node_bytes(node)) out += byte_to_hex(b);
    return out;
}

// Molds into a freshly pushed empty text, reads it and pops only that text; the binary stays
// pushed.
std::string mold(Cell* binary, bool only = false, bool flat = false, int32_t indent = 0) {
    Cell* out = text_push("");
    binary_mold(binary, out, only, false, flat, false, 0, indent);
    std::string text = text_of(out);
    stack_pop(1);
    return text;
}

TEST_F(Binary, CodecsRoundTripOnATableOfInputs) {
    // Base-64 texts as Python's base64 module writes them.
    struct Case {
        std::string hex, base64;
    };
    // The table covers each remainder of a three-byte group. One leftover byte ends in "==", two
    // in "=" and none in no padding, as "66", "666F" and "666F6F" show.
    const Case cases[] = {
        {"", ""},           {"66", "Zg=="},         {"666F", "Zm8="},         {"666F6F", "Zm9v"},
        {"666F6F62", "Zm9vYg=="}, {"666F6F6261", "Zm9vYmE="}, {"666F6F626172", "Zm9vYmFy"},
        {"00FF8001", "AP+AAQ=="}, {"FAFBFCFDFEFF", "+vv8/f7/"},
    };
    for (const Case& c : cases) {
        Bytes bytes = hex_bytes(c.hex);
        EXPECT_EQ(encode(base64_encode, bytes), c.base64) << c.hex;
        EXPECT_EQ(decode_hex(base64_decode, c.base64), c.hex) << c.base64;
        EXPECT_EQ(encode(base16_encode, bytes), c.hex);
        EXPECT_EQ(decode_hex(base16_decode, c.hex), c.hex);
        // Base 2 and base 58 have no column in the table, so they are checked only by decoding
        // their own output.
        EXPECT_EQ(decode_hex(base2_decode, encode(base2_encode, bytes)), c.hex);
        EXPECT_EQ(decode_hex(base58_decode, encode(base58_encode, bytes)), c.hex);
    }
    // Base-58 with the Bitcoin alphabet; leading zero bytes are "1"s.
    EXPECT_EQ(encode(base58_encode, Bytes{'H', 'e', 'l', 'l', 'o', ' ', 'W', 'o', 'r', 'l', 'd', '!'}),
              "2NEpo7TZRRrLZSi2U");
    EXPECT_EQ(encode(base58_encode, hex_bytes("0000287FB4CD")), "11233QC4");
    // A lone zero byte still encodes as one "1" and decodes back to "00", so a zero value is not
    // lost.
    EXPECT_EQ(encode(base58_encode, Bytes{0}), "1");
    EXPECT_EQ(decode_hex(base58_decode, "1"), "00");
    EXPECT_EQ(encode(base2_encode, Bytes{0xA5}), "10100101");
}

TEST_F(Binary, DecodersSkipBlanksAndCommentsAndRejectBadText) {
    struct Case {
        Node (*decoder)(const uint8_t*, uint32_t, uint32_t);
        std::string text, expected;
    };
    // Unlike scan_binary below, the decoders accept base 64 without its "=" padding ("Zm8",
    // "Zm9vYg"). Spaces, tabs, newlines and ";" comments running to the end of a line are skipped.
    const Case cases[] = {
        {base64_decode, "Zm9v\n YmFy", "666F6F626172"},
        {base64_decode, "Zm8=ignored!", "666F"},         // the first "=" ends the text
        {base64_decode, "Zm9vY", "invalid"},             // a lone last digit makes no byte
        {base64_decode, "Q", "invalid"},
        {base64_decode, "Zm8", "666F"},                  // padding left out
        {base64_decode, "Zm9vYg", "666F6F62"},
        {base64_decode, "Zm9v=", "invalid"},             // "=" after no digit of a group
        {base64_decode, "Zm9v*", "invalid"},
        {base64_decode, "Zm ; note\n8=", "666F"},
        {base16_decode, "0a Ff ; comment\n 1F", "0AFF1F"},
        {base16_decode, "0a Ff ; comment\n 1", "invalid"},  // an odd last digit makes no byte
        {base16_decode, "ABC", "invalid"},
        {base16_decode, "0G", "invalid"},
        {base2_decode, "0000 0001\t11111111", "01FF"},
        {base2_decode, "0000001", "invalid"},            // not a multiple of 8 bits
        {base2_decode, "00000002", "invalid"},
        {base58_decode, "0", "invalid"},                 // outside the alphabet
        {base58_decode, "11 '2", "000001"},
    };
    // Streaming the text names the failing input in the report.
    for (const Case& c : cases) EXPECT_EQ(decode_hex(c.decoder, c.text), c.expected) << c.text;
}

TEST_F(Binary, CodesAbove127AreInvalidDigitsNotFolded) {
    // U+00C1 folded to 7 bits would read as "A"; U+00E1 as "a".
    const uint8_t latin[] = {'0', 0xC1};
    EXPECT_EQ(base16_decode(latin, 2, 1), 0u);
    const uint32_t wide[] = {'Z', 'm', 0x100 + 'Z', '='};
    // Each character here is a 32-bit unit. 0x100 + 'Z' has 'Z' as its low eight bits, so the
    // decoder must reject it by its full value rather than by that byte.
    EXPECT_EQ(base64_decode(reinterpret_cast<const uint8_t*>(wide), 4, 4), 0u);
    const uint8_t high[] = {'Z', 'm', 0xE1, '8', '='};
    EXPECT_EQ(base64_decode(high, 5, 1), 0u);
    // Base 58 ends its input at such a character.
    const uint8_t b58[] = {'2', 0xC1, 'z'};
    // The scan stops at 0xC1, so only "2" is decoded; it is digit 1 of the alphabet and gives the
    // single byte 1, and the trailing 'z' plays no part.
    EXPECT_EQ(node_bytes(base58_decode(b58, 3, 1)), Bytes{1});
}

// scan_binary is the strict path. Base 64 needs full four-digit groups with exact padding and
// nothing after the "=", base 2 needs whole bytes ("0101" fails), and base 8 does not load at all.
TEST_F(Binary, LexerLoaderIsStrictAboutDigitCounts) {
    auto scan = [](const std::string& text, int base) -> std::string {
        // The output starts as a NONE cell pushed on the stack. On success it must become a
        // T_BINARY, and it is popped before returning.
        Cell* out = stack_push_new(T_NONE);
        bool ok = scan_binary(reinterpret_cast<const uint8_t*>(text.data()),
                              reinterpret_cast<const uint8_t*>(text.data() + text.size()), base, out);
        std::string hex = ok ? "" : "invalid";
        if (ok) {
            EXPECT_EQ(cell_type(out), T_BINARY);
            for (uint8_t b : bytes_of(out)) hex += byte_to_hex(b);
        }
        stack_pop(1);
        return hex;
    };
    EXPECT_EQ(scan("DE AD\nbe ef", 16), "DEADBEEF");
    EXPECT_EQ(scan("ABC", 16), "invalid");
    EXPECT_EQ(scan("00000001 ; one\n", 2), "01");
    EXPECT_EQ(scan("0101", 2), "invalid");
    EXPECT_EQ(scan("Zm9vYg==", 64), "666F6F62");
    EXPECT_EQ(scan("Zm9vYg", 64), "invalid");
    EXPECT_EQ(scan("Zm9vYg=", 64), "invalid");
    EXPECT_EQ(scan("Zm8=x", 64), "invalid");
    // Empty text loads as an empty binary, which is why success is read as "" and failure as the
    // word "invalid".
    EXPECT_EQ(scan("", 16), "");
    EXPECT_EQ(scan("11", 8), "invalid");
}

// Up to 30 bytes (60 digits) stay on one line, 31 bytes go onto an indented line, and a flat mold
// keeps even 40 bytes inline. After a full 32-byte line the closing brace is indented; after a
// shorter last line it sits at the outer indent.
TEST_F(Binary, MoldBreaksLongBinariesIntoLinesOf32Bytes) {
    EXPECT_EQ(mold(bin_push({})), "#{}");
    EXPECT_EQ(mold(bin_push({0x01, 0xAB})), "#{01AB}");
    EXPECT_EQ(mold(bin_push({0x01, 0xAB}), true), "01AB");
    EXPECT_EQ(mold(bin_push(Bytes(30, 0xFF))), "#{" + std::string(60, 'F') + "}");
    EXPECT_EQ(mold(bin_push(Bytes(31, 0))), "#{\n    " + std::string(62, '0') + "\n}");
    EXPECT_EQ(mold(bin_push(Bytes(32, 0))), "#{\n    " + std::string(64, '0') + "\n    }");
    // With indent 1 the digits sit eight spaces in and the brace four. The 33 bytes fill one
    // 64-digit line and leave "00" for the next.
    EXPECT_EQ(mold(bin_push(Bytes(33, 0)), false, false, 1),
              "#{\n        " + std::string(64, '0') + "\n        00\n    }");
    EXPECT_EQ(mold(bin_push(Bytes(40, 0)), false, true), "#{" + std::string(80, '0') + "}");
    Cell* from_second = bin_push({1, 2, 3});
    // Moving the position to 1 makes the mold start at the second byte, so 01 is not shown.
    from_second->w1 = 1;
    EXPECT_EQ(mold(from_second), "#{0203}");
    // Form frames the bytes too; a part budget stops at once without the brace.
    Cell* out = text_push("");
    binary_form(bin_push({1, 2, 3, 4}), out, false, false, false, true, 5, 0);
    EXPECT_EQ(text_of(out), "#{0102");
}

// Each action changes its first operand in place, and the result takes the length of the longer
// operand.
TEST_F(Binary, BitwiseActionsCoverTheLongerOperand) {
    struct Case {
        void (*op)(Cell*, const Cell*);
        std::string expected;
    };
    const Case cases[] = {
        {binary_and, "F0000000"},  // the rest of the longer one is zero
        {binary_or, "FF0FABCD"},   // and copied for or~ and xor~
        {binary_xor, "0F0FABCD"},
    };
    for (const Case& c : cases) {
        Cell* a = bin_push(hex_bytes("F00FABCD"));
        Cell* b = bin_push(hex_bytes("FF00"));
        // a is F0 0F AB CD and b is FF 00: and gives F0 00 and zeros past b, while or and xor keep
        // AB CD from a.
        c.op(a, b);
        std::string hex;
        for (uint8_t x : bytes_of(a)) hex += byte_to_hex(x);
        EXPECT_EQ(hex, c.expected);
        // With the shorter binary first, the result still grows to four bytes.
        Cell* short_first = bin_push(hex_bytes("FF00"));
        c.op(short_first, bin_push(hex_bytes("F00FABCD")));
        EXPECT_EQ(bytes_of(short_first).size(), 4u);
    }
    Cell* a = bin_push({1, 2});
    // A copy of a text cell made on the C stack; a non-binary second operand raises
    // ERR_INVALID_ARG.
    Cell text = *text_push("x");
    EXPECT_EQ(raised_code([&] { binary_and(a, &text); }), SCRIPT_ERROR + ERR_INVALID_ARG);

    Cell* c = bin_push({0x00, 0x0F, 0xF0});
    c->w1 = 1;
    // Complement works from the position. It returns the same cell, leaves the 00 before the
    // position alone and turns 0F F0 into F0 0F.
    EXPECT_EQ(binary_complement(c), c);
    c->w1 = 0;
    EXPECT_EQ(bytes_of(c), (Bytes{0x00, 0xF0, 0x0F}));
}

TEST_F(Binary, AppendAndInsertWriteTheBytesOfValues) {
    Cell* bin = bin_push({0xAA});
    Cell n255 = integer_cell(255), n_1 = integer_cell(-1), n256 = integer_cell(256);
    // The later calls that vary them show -1 as no part limit, 1 as the dup count and true as
    // append. Both 255 and -1 write 0xFF, while 256 raises and leaves the bytes as they were.
    binary_insert(bin, &n255, -1, false, 1, true);
    binary_insert(bin, &n_1, -1, false, 1, true);
    EXPECT_EQ(bytes_of(bin), (Bytes{0xAA, 0xFF, 0xFF}));
    EXPECT_EQ(raised_code([&] { binary_insert(bin, &n256, -1, false, 1, true); }), SCRIPT_ERROR + ERR_INVALID_ARG);
    EXPECT_EQ(bytes_of(bin), (Bytes{0xAA, 0xFF, 0xFF}));

    Cell e_acute = char_cell(0xE9);
    Cell* b2 = bin_push({});
    // A char is written as UTF-8, so U+00E9 gives C3 A9, the same bytes the text "hé" carries.
    binary_insert(b2, &e_acute, -1, false, 1, true);
    Cell* text = text_push("h\xC3\xA9");
    binary_insert(b2, text, -1, false, 1, true);
    EXPECT_EQ(bytes_of(b2), (Bytes{0xC3, 0xA9, 'h', 0xC3, 0xA9}));

    // A block: its integers and texts in order, nested blocks flattened.
    CellRoot block;
    {
        Cell items[2] = {integer_cell(1), integer_cell(2)};
        block_of_cells(&block.cell, items, 2);
        CellRoot s(*text_push("ab"));
        block_append(block, s);
        CellRoot inner;
        Cell three = integer_cell(3);
        block_of_cells(&inner.cell, &three, 1);
        block_append(block, inner);
    }
    Cell* b3 = bin_push({9});
    // The block [1 2 "ab" [3]] adds 1, 2, 'a', 'b', 3 after the 9 already there.
    binary_insert(b3, &block.cell, -1, false, 1, true);
    EXPECT_EQ(bytes_of(b3), (Bytes{9, 1, 2, 'a', 'b', 3}));
    // Without /only a part counts cells; with it, bytes.
    Cell* b4 = bin_push({});
    // Part 3 without /only takes three cells, 1, 2 and "ab", so four bytes. The /only call below
    // stops after three bytes, 1, 2 and 'a'.
    binary_insert(b4, &block.cell, 3, false, 1, true);
    EXPECT_EQ(bytes_of(b4), (Bytes{1, 2, 'a', 'b'}));
    Cell* b5 = bin_push({});
    binary_insert(b5, &block.cell, 3, true, 1, true);
    EXPECT_EQ(bytes_of(b5), (Bytes{1, 2, 'a'}));

    // Insert returns the binary past the insertion; dup repeats the pattern.
    Cell* b6 = bin_push({1, 2});
    b6->w1 = 1;
    Cell* ab = bin_push({0xA, 0xB});
    // Without append, the pattern A B goes in three times at position 1, and the position moves
    // past all six bytes: 1 + 3 * 2 = 7.
    binary_insert(b6, ab, -1, false, 3, false);
    EXPECT_EQ(b6->w1, 7u);
    b6->w1 = 0;
    EXPECT_EQ(bytes_of(b6), (Bytes{1, 0xA, 0xB, 0xA, 0xB, 0xA, 0xB, 2}));

    // A binary appended to itself; a value of an unsupported type.
    Cell* self = bin_push({1, 2});
    // Appending a binary to itself doubles it once, rather than repeating bytes already appended.
    binary_insert(self, self, -1, false, 1, true);
    EXPECT_EQ(bytes_of(self), (Bytes{1, 2, 1, 2}));
    Cell none;
    cell_init(&none, T_NONE);
    // A NONE value raises ERR_BAD_TO_ARG, unlike the out-of-range integer's ERR_INVALID_ARG.
    EXPECT_EQ(raised_code([&] { binary_insert(self, &none, -1, false, 1, true); }), SCRIPT_ERROR + ERR_BAD_TO_ARG);
}

TEST_F(Binary, AppendGrowsPastManyCollections) {
    Cell* bin = bin_push({});
    Cell* chunk = text_push(std::string(100, 'x'));
    // Fifty appends of 100 bytes grow the series many times over, to 5000 bytes.
    for (int i = 0; i < 50; i++) binary_insert(bin, chunk, -1, false, 1, true);
    EXPECT_EQ(binary_length(bin), 5000u);
    uint8_t bytes[3] = {7, 8, 9};
    binary_append_bytes(bin, bytes, 3);
    binary_insert_bytes(bin, 1, bytes, 2);
    binary_append_int32_be(0x01020304, bin);
    Bytes all = bytes_of(bin);
    // 5000 + 3 appended + 2 inserted + 4 for the 32-bit integer = 5009.
    ASSERT_EQ(all.size(), 5009u);
    // Inserting 7 8 at index 1 puts them after the first 'x'. The last seven bytes are the
    // appended 7 8 9 and the big-endian 01 02 03 04.
    EXPECT_EQ((Bytes(all.begin(), all.begin() + 3)), (Bytes{'x', 7, 8}));
    EXPECT_EQ((Bytes(all.end() - 7, all.end())), (Bytes{7, 8, 9, 1, 2, 3, 4}));
}

TEST_F(Binary, ChangeReplacesBytesAndFormsOtherValues) {
    Cell* bin = bin_push({1, 2, 3, 4, 5});
    bin->w1 = 1;
    Cell* ab = bin_push({0xA, 0xB});
    // At position 1 the two bytes 02 03 become 0A 0B, and the position moves past them to 3.
    binary_change(bin, ab, -1, false, 1);
    EXPECT_EQ(bin->w1, 3u);
    bin->w1 = 0;
    EXPECT_EQ(bytes_of(bin), (Bytes{1, 0xA, 0xB, 4, 5}));
    // A part replaces that many bytes whatever the value's length.
    bin->w1 = 1;
    Cell x = char_cell('x');
    // From {1, A, B, 4, 5} at position 1, part 3 removes A, B and 4 and writes the one byte 'x'.
    binary_change(bin, &x, 3, false, 1);
    bin->w1 = 0;
    EXPECT_EQ(bytes_of(bin), (Bytes{1, 'x', 5}));
    // Any value is accepted: a word is formed.
    Cell word = word_cell(T_WORD, symbol_make("hi"));
    // The word forms as "hi", and with the position back at 0 it overwrites 1 and 'x'.
    binary_change(bin, &word, -1, false, 1);
    bin->w1 = 0;
    EXPECT_EQ(bytes_of(bin), (Bytes{'h', 'i', 5}));
    // The value may be this binary itself.
    Cell* same = bin_push({1, 2, 3});
    same->w1 = 1;
    // whole copies the cell with its position at 0. The change writes 1 2 3 from position 1 over 2
    // 3, and the result shows the source as it was before: {1, 1, 2, 3}.
    Cell whole = *same;
    whole.w1 = 0;
    binary_change(same, &whole, -1, false, 1);
    same->w1 = 0;
    EXPECT_EQ(bytes_of(same), (Bytes{1, 1, 2, 3}));
    Cell big = integer_cell(300);
    // 300 does not fit a byte, so the change raises and leaves the bytes untouched.
    EXPECT_EQ(raised_code([&] { binary_change(same, &big, -1, false, 1); }), SCRIPT_ERROR + ERR_INVALID_ARG);
    EXPECT_EQ(bytes_of(same), (Bytes{1, 1, 2, 3}));
}

TEST_F(Binary, TrimRemovesZerosOrAGivenSet) {
    struct Case {
        bool head, tail, all;
        std::string expected;
    };
    // Without head or tail flags both ends are trimmed. The all flag removes every zero, inner
    // ones too.
    const Case cases[] = {
        {false, false, false, "01000203"},  // from the position: 00 00 01 00 02 03 00 00
        {true, false, false, "010002030000"},
        {false, true, false, "000001000203"},
        {false, false, true, "010203"},
    };
    for (const Case& c : cases) {
        // The expected hex starts after 0xEE because bytes_of reads from position 1.
        Cell* bin = bin_push({0xEE, 0, 0, 1, 0, 2, 3, 0, 0});
        bin->w1 = 1;
        binary_trim(bin, c.head, c.tail, false, false, c.all, nullptr);
        std::string hex;
        for (uint8_t b : bytes_of(bin)) hex += byte_to_hex(b);
        EXPECT_EQ(hex, c.expected);
    }
    Cell* bin = bin_push({1, 2, 3, 1});
    Cell* set = bin_push({1, 3});
    // With the set {1, 3}, both ends shed bytes in the set, leaving {2} from {1, 2, 3, 1}.
    binary_trim(bin, false, false, false, false, false, set);
    EXPECT_EQ(bytes_of(bin), (Bytes{2}));
    EXPECT_EQ(raised_code([&] { binary_trim(bin, false, false, true, false, false, nullptr); }),
              INTERNAL_ERROR + ERR_NOT_DONE);
}

TEST_F(Binary, CompareWalksUnsignedBytes) {
    struct Case {
        Bytes a, b;
        int32_t op;
        int32_t expected;
    };
    // CMP_EQUAL gives 0 on equal and 1 otherwise, and the ordered cases give a sign. {1, 2} is
    // less than {1, 2, 3}, 0x80 sorts above 0x7F, and {2} sorts above {1, 9} because the first
    // byte decides before length.
    const Case cases[] = {
        {{1, 2}, {1, 2}, CMP_EQUAL, 0},
        {{1, 2}, {1, 2, 3}, CMP_EQUAL, 1},
        {{1, 2}, {1, 2, 3}, CMP_LESSER, -1},
        {{0x80}, {0x7F}, CMP_LESSER, 1},  // unsigned
        {{2}, {1, 9}, CMP_SORT, 1},
        {{}, {}, CMP_EQUAL, 0},
    };
    for (const Case& c : cases) {
        Cell* a = bin_push(c.a);
        Cell* b = bin_push(c.b);
        EXPECT_EQ(binary_compare(a, b, c.op), c.expected);
    }
    Cell* a = bin_push({'a', 'b', 'c'});
    Cell* text = text_push("ab");
    // A text is incomparable with a binary. Yet match_value_q accepts "ab" as the leading bytes,
    // and a char 'a'; "abcd" is too long to match.
    EXPECT_EQ(binary_compare(a, text, CMP_EQUAL), COMPARE_INCOMPARABLE);
    EXPECT_TRUE(binary_match_value_q(a, text, CMP_EQUAL));
    EXPECT_FALSE(binary_match_value_q(a, text_push("abcd"), CMP_EQUAL));
    Cell b = char_cell('a');
    EXPECT_TRUE(binary_match_value_q(a, &b, CMP_EQUAL));
    EXPECT_EQ(binary_compare(a, a, CMP_SAME), 0);
    Cell* copy = bin_push({'a', 'b', 'c'});
    // CMP_SAME gives 0 here only for the cell compared with itself; a copy with equal bytes gives
    // -1.
    EXPECT_EQ(binary_compare(a, copy, CMP_SAME), -1);
}

TEST_F(Binary, ToBinaryConvertsEachKind) {
    // Pushes a NONE prototype and the spec, converts into the prototype, then pops both and
    // returns the bytes read from it.
    auto to = [](const Cell& spec) {
        Cell* proto = stack_push_new(T_NONE);
        Cell* held = stack_push(&spec);
        binary_to(proto, held, T_BINARY);
        Bytes out = bytes_of(proto);
        stack_pop(2);
        return out;
    };
    // Integers become four big-endian bytes and floats the eight big-endian bytes of an IEEE 754
    // double, so 1.0 starts 3F F0. Chars and texts become their UTF-8.
    EXPECT_EQ(to(integer_cell(1)), (Bytes{0, 0, 0, 1}));
    Cell f;
    cell_init(&f, T_FLOAT);
    cell_set_double(&f, 1.0);
    EXPECT_EQ(to(f), (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(to(char_cell(0x20AC)), (Bytes{0xE2, 0x82, 0xAC}));
    EXPECT_EQ(to(*text_push("h\xC3\xA9")), (Bytes{'h', 0xC3, 0xA9}));
    // An issue's name is read as hex digits in either case; "xyz" raises ERR_INVALID_DATA.
    Cell issue = word_cell(T_ISSUE, symbol_make("DEad"));
    EXPECT_EQ(to(issue), (Bytes{0xDE, 0xAD}));
    Cell bad_issue = word_cell(T_ISSUE, symbol_make("xyz"));
    EXPECT_EQ(raised_code([&] { to(bad_issue); }), SCRIPT_ERROR + ERR_INVALID_DATA);
    Cell none;
    cell_init(&none, T_NONE);
    EXPECT_EQ(raised_code([&] { to(none); }), SCRIPT_ERROR + ERR_BAD_TO_ARG);
    Cell* bin = bin_push({1, 2, 3});
    bin->w1 = 2;
    // A binary converts from its position, so position 2 of {1, 2, 3} gives {3}.
    Bytes copied = to(*bin);
    EXPECT_EQ(copied, Bytes{3});
}

TEST_F(Binary, ByteInBitsetAndByteFromValue) {
    Cell* set = stack_push_new(T_NONE);
    bitset_make_at(set, 1);
    // 0x40 is the second-highest bit of the first byte, which the bitset reads as bit 1.
    bitset_data(set)[0] = 0x40;  // bit 1
    Cell* bin = bin_push({1, 200});
    // The byte tested is the one at the position. Byte 1 is in the set; 200 lies past the eight
    // bits the set holds and gives false.
    EXPECT_TRUE(binary_byte_in_bitset_q(bin, set));
    bin->w1 = 1;
    EXPECT_FALSE(binary_byte_in_bitset_q(bin, set));  // past the bits: not negated
    uint8_t byte = 0;
    Cell n = integer_cell(0x1FF);
    // This accepts 0x1FF, which insert would reject, and stores 0xFF.
    binary_byte_from_value(&byte, &n);
    EXPECT_EQ(byte, 0xFF);
    Cell none;
    cell_init(&none, T_NONE);
    EXPECT_EQ(raised_code([&] { binary_byte_from_value(&byte, &none); }), SCRIPT_ERROR + ERR_INVALID_ARG);
}

} // namespace
