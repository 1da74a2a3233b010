/*
 * Exercises the string! actions directly: mold and form with quoting, escaping and part budgets;
 * insert, append and change with part and dup counts; trim; find and select with their options;
 * sort; make and to; compare; swap; set operations; and path selection. Each test runs on
 * RuntimeTest, which rebuilds the whole runtime beforehand, so symbols and the collector start
 * fresh. Test values are pushed onto the data stack so the collector sees them. A cell's w1 is the
 * series index, so tests set it before a call to act from a position and reset it to 0 to read the
 * whole text.
 */
#include "core/string.hpp"
#include "core/block.hpp"
#include "core/logic.hpp"
#include "tests/core/string_fixture.hpp"
#include <gtest/gtest.h>
#include <string>

using namespace kel;
using namespace kel::testing;

namespace {

using StringActions = RuntimeTest;

// The molded text of a string made from UTF-8.
std::string mold_of(const std::string& text, bool all = false) {
    Cell* value = text_push(text);
    Cell* out = text_push("");
    // A part flag of false with budget 0 molds the whole text from the index.
    string_mold(value, out, false, all, false, false, 0, 0);
    std::string result = text_of(out);
    // Pops both pushed cells so repeated calls leave the stack as it was.
    stack_pop(2);
    return result;
}

TEST_F(StringActions, MoldChoosesQuotesOrBracesAndEscapes) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Quotes switch to braces at three line feeds, at a double quote, or at 50 characters, as the
    // 49/50 pair shows. Control characters become caret escapes: a tab is "^-", DEL is "^~", NUL
    // is "^@", and others use the hex "^(..)" form.
    const Case cases[] = {
        {"abc", "\"abc\""},
        {"a\nb\nc", "\"a^/b^/c\""},                // two line feeds stay quoted
        {"a\nb\nc\nd", "{a^/b^/c^/d}"},           // three switch to braces
        {"say \"hi\"", "{say \"hi\"}"},           // a double quote as it is
        {"a^b\t", "\"a^^b^-\""},
        {"x\"{a}", "{x\"{a}}"},                   // paired braces stay
        {"x\"{a", "{x\"^{a}"},                    // an unpaired one gets a caret
        {"x\"{a{b}", "{x\"^{a^{b^}}"},            // and so does every later "{"
        {"x\"}{a}{", "{x\"^}{a}^{}"},
        {"{a}", "\"{a}\""},                        // braces need no escape in quotes
        {std::string(1, '\x1E'), "\"^(1E)\""},
        {"\u0096", "\"^(96)\""},
        {"\u00E9\x7F", "\"\u00E9^~\""},
        {std::string(1, '\0'), "\"^@\""},
        {std::string(49, 'x'), "\"" + std::string(49, 'x') + "\""},
        {std::string(50, 'x'), "{" + std::string(50, 'x') + "}"},
    };
    for (const Case& c : cases) EXPECT_EQ(mold_of(c.text), c.expected) << c.text;
    // With the all flag, a non-ASCII character such as é is also written as a hex escape instead
    // of as itself.
    EXPECT_EQ(mold_of("\u00E9", true), "\"^(E9)\"");
}

TEST_F(StringActions, MoldAndFormHonourThePartBudget) {
    Cell* value = text_push("abcdef");
    // Index 1 makes "bcdef" the visible text.
    value->w1 = 1;
    Cell* out = text_push("");
    // With the part flag set, the budget caps the characters taken: 3 gives "bcd". The result
    // equals the budget minus the five characters from the index, so 3 − 5 = −2, and for form
    // below 2 − 5 = −3.
    EXPECT_EQ(string_mold(value, out, false, false, false, true, 3, 0), -2);
    EXPECT_EQ(text_of(out), "\"bcd\"");
    Cell* formed = text_push("");
    EXPECT_EQ(string_form(value, formed, false, false, false, true, 2, 0), -3);
    EXPECT_EQ(text_of(formed), "bc");
}

// append/insert on a held series; returns its text from the head.
struct Added {
    std::string text;
    uint32_t index;
};

Added insert_into(const std::string& start, uint32_t at, const Cell* value, int32_t part, int32_t dup,
                  bool append) {
    Cell* series = text_push(start);
    series->w1 = at;
    string_insert(series, value, part, false, dup, append);
    // Records the index the insert left behind before w1 is reset to read the text from the head.
    Added result{"", series->w1};
    series->w1 = 0;
    result.text = text_of(series);
    return result;
}

TEST_F(StringActions, AppendAndInsertText) {
    Cell* xy = text_push("xy");
    Cell* tag = text_push("b");
    // Retyping to tag! makes the value form with angle brackets when inserted.
    cell_type_set(tag, T_TAG);
    Cell e_acute = char_cell(233);

    Added a = insert_into("a", 0, xy, -1, 1, true);
    EXPECT_EQ(a.text, "axy");
    EXPECT_EQ(a.index, 0u);
    EXPECT_EQ(insert_into("a", 0, tag, -1, 1, true).text, "a<b>");
    // The part count applies to the formed text "<b>", so only two characters go in.
    EXPECT_EQ(insert_into("a", 0, tag, 2, 1, true).text, "a<b");  // no count left for ">"
    EXPECT_EQ(insert_into("a", 0, xy, 1, 3, true).text, "axxx");
    // Two copies of "xy" go in at index 1, and the index ends after them: 1 + 4 = 5. The append
    // case above leaves the index at 0.
    Added i = insert_into("abc", 1, xy, -1, 2, false);
    EXPECT_EQ(i.text, "axyxybc");
    EXPECT_EQ(i.index, 5u);
    Added e = insert_into("ab", 1, &e_acute, -1, 1, false);
    EXPECT_EQ(e.text, "a\u00E9b");
    // A value past its head gives its characters from its position, each
    // copy placed after the one before.
    Cell* wxyz = text_push("wxyz");
    wxyz->w1 = 1;
    Added d = insert_into("abc", 1, wxyz, -1, 2, false);
    EXPECT_EQ(d.text, "axyzxyzbc");
    EXPECT_EQ(d.index, 7u);
    // Part 2 takes "xy" from the value's index; part 5 is more than the three characters left, so
    // all of "xyz" goes in; part 0 adds nothing.
    EXPECT_EQ(insert_into("abc", 0, wxyz, 2, 2, false).text, "xyxyabc");
    EXPECT_EQ(insert_into("abc", 0, wxyz, 5, 1, true).text, "abcxyz");
    EXPECT_EQ(insert_into("abc", 0, wxyz, 0, 1, true).text, "abc");
    // Many copies are copied from those written before, doubling: a count
    // that is no power of two, and a first copy that widens the text.
    Cell* wide = text_push("\u0100z");
    // Seven copies of two characters after index 1 put the index at 1 + 14 = 15. The first copy
    // forces the text to widen to hold U+0100.
    Added m = insert_into("ab", 1, wide, -1, 7, false);
    EXPECT_EQ(m.text, "a" + [] { std::string r; for (int k = 0; k < 7; k++) r += "\u0100z"; return r; }() + "b");
    EXPECT_EQ(m.index, 15u);
    EXPECT_EQ(insert_into("ab", 0, wxyz, 2, 5, true).text, "abxyxyxyxyxy");
    // A dup count of 0 inserts nothing.
    EXPECT_EQ(insert_into("ab", 0, wxyz, -1, 0, true).text, "ab");
}

TEST_F(StringActions, AppendFormsEachValueOfABlock) {
    // CellRoot keeps the block reachable while the insert allocates.
    CellRoot block;
    Cell cells[] = {word_cell(T_WORD, symbol_make("x")), integer_cell(1)};
    kel::testing::block_of_cells(&block.cell, cells, 2);
    // Each block value is formed and added with no separator: "x" then "1".
    EXPECT_EQ(insert_into("a", 0, &block.cell, -1, 1, true).text, "ax1");
    Cell one = integer_cell(12345);
    // The integer is formed as "12345", and part 3 keeps "123".
    EXPECT_EQ(insert_into("a", 0, &one, 3, 1, true).text, "a123");
}

TEST_F(StringActions, InsertIntoItself) {
    Cell* s = text_push("abc");
    // The copy is pushed before s's index is moved, so it still reads "abc" from index 0 and
    // shares s's buffer.
    Cell* same = stack_push(s);
    s->w1 = 1;
    // Two copies of "abc", the text as it stood before the insert, go in at index 1, giving "a" +
    // "abcabc" + "bc".
    string_insert(s, same, -1, false, 2, false);
    s->w1 = 0;
    EXPECT_EQ(text_of(s), "aabcabcbc");
}

TEST_F(StringActions, Change) {
    struct Case {
        const char* start;
        uint32_t at;
        const char* value;
        int32_t part;
        int32_t dup;
        const char* expected;
        uint32_t index;
    };
    // With part −1, as many characters are replaced as the value holds. Part 1 replaces only one
    // character and inserts the rest. A replacement that runs past the tail extends the text, and
    // the index ends after the written copies, for example 1 + 6 = 7.
    const Case cases[] = {
        {"abcdef", 1, "XY", -1, 1, "aXYdef", 3},
        {"abcdef", 1, "XY", 1, 1, "aXYcdef", 3},
        {"abcdef", 4, "XYZ", -1, 1, "abcdXYZ", 7},
        {"abc", 3, "XY", -1, 1, "abcXY", 5},   // at the tail it appends
        {"abc", 0, "\u0100", 2, 2, "\u0100\u0100c", 2},
        {"abc", 1, "\u0100x", -1, 3, "a\u0100x\u0100x\u0100x", 7},  // past the tail, widening
        {"abcdef", 1, "xy", 1, 3, "axyxyxycdef", 7},
    };
    for (const Case& c : cases) {
        Cell* series = text_push(c.start);
        Cell* value = text_push(c.value);
        series->w1 = c.at;
        string_change(series, value, c.part, false, c.dup);
        EXPECT_EQ(series->w1, c.index) << c.start;
        series->w1 = 0;
        EXPECT_EQ(text_of(series), c.expected) << c.start;
        stack_pop(2);
    }
}

TEST_F(StringActions, Trim) {
    struct Case {
        const char* text;
        bool head, tail, lines, all;
        const char* expected;
    };
    const Case cases[] = {
        {"  a  \n  b  ", false, false, false, false, "a\nb"},
        {"  a b \n\n  ", false, false, false, false, "a b\n"},
        {"  a  ", true, false, false, false, "a  "},
        {"  a  ", false, true, false, false, "  a"},
        {" \t a \n\n b  c ", false, false, true, false, "a b c"},
        {" a \tb\nc ", false, false, false, true, "abc"},
        {"\u3000a\u00A0", false, false, false, false, "a"},
    };
    for (const Case& c : cases) {
        Cell* s = text_push(c.text);
        string_trim(s, c.head, c.tail, false, c.lines, c.all, nullptr);
        EXPECT_EQ(text_of(s), c.expected) << c.text;
        stack_pop(1);
    }
    Cell* s = text_push("a-b-c");
    Cell dash = char_cell('-');
    // A char! argument removes every occurrence of that character.
    string_trim(s, false, false, false, false, false, &dash);
    EXPECT_EQ(text_of(s), "abc");
    Cell* set = text_push("ac");
    // A string argument removes each of its characters; s is "abc" from the previous call, so only
    // "b" remains.
    string_trim(s, false, false, false, false, false, set);
    EXPECT_EQ(text_of(s), "b");
    // The third flag is not done and raises an internal error.
    EXPECT_EQ(raised_code([&] { string_trim(s, false, false, true, false, false, nullptr); }),
              INTERNAL_ERROR + ERR_NOT_DONE);
}

// find on "a text" at a position: the resulting index, or -1 for none.
struct FindCase {
    const char* text;
    uint32_t at;
    const char* needle;  // a one-character needle is a char!
    bool case_, last, reverse, tail, match;
    int32_t skip;
    int32_t part;
    int64_t expected;
};

int64_t find_index(const FindCase& c) {
    Cell* series = text_push(c.text);
    series->w1 = c.at;
    Cell* needle = text_push(c.needle);
    // A one-byte needle is replaced by a char! cell, so searching for a single character and for a
    // string are both tested.
    if (std::string(c.needle).size() == 1) *needle = char_cell(uint8_t(c.needle[0]));
    // Skip and part are pushed only when given, so that null means the refinement is absent;
    // pushing them also keeps them on the rooted stack.
    Cell* skip = c.skip ? stack_push_new(T_INTEGER) : nullptr;
    if (skip) *skip = integer_cell(c.skip);
    Cell* part = c.part >= 0 ? stack_push_new(T_INTEGER) : nullptr;
    if (part) *part = integer_cell(c.part);
    const Cell* r = string_find(series, needle, FindOptions{.part = part, .case_ = c.case_, .skip = skip,
                                                           .last = c.last, .reverse = c.reverse,
                                                           .tail = c.tail, .match = c.match});
    // Returns the index of the returned cell, or −1 when string_find gives none.
    return cell_type(r) == T_NONE ? -1 : int64_t(r->w1);
}

TEST_F(StringActions, Find) {
    // Worked cases: tail reports the position after "bc", 1 + 2 = 3. Skip 3 looks only at 0 and 3,
    // skip 2 at 0, 2 and 4. Part 2 limits the search to "ab". Reverse from 0 finds nothing,
    // because the search starts before the position. The last case matches é and É
    // case-insensitively.
    const FindCase cases[] = {
        {"abcabc", 0, "c", false, false, false, false, false, 0, -1, 2},
        {"abcabc", 0, "C", true, false, false, false, false, 0, -1, -1},
        {"abcabc", 0, "BC", false, false, false, true, false, 0, -1, 3},
        {"abcabc", 0, "bc", false, true, false, false, false, 0, -1, 4},
        {"abcabc", 5, "b", false, false, true, false, false, 0, -1, 4},
        {"abcabc", 5, "b", false, false, true, true, false, 0, -1, 5},  // backward, past the match
        {"abcabc", 5, "ab", false, false, true, false, false, 0, -1, 3},
        {"abcabc", 0, "ab", false, false, false, false, true, 0, -1, 0},
        {"abcabc", 1, "ab", false, false, false, false, true, 0, -1, -1},
        {"abcabc", 0, "b", false, false, false, false, false, 3, -1, -1},  // b lies off the stride
        {"abcabc", 0, "c", false, false, false, false, false, 2, -1, 2},
        {"abcabc", 0, "c", false, false, false, false, false, 0, 2, -1},
        {"abcabc", 6, "a", false, false, false, false, false, 0, -1, -1},
        {"abcabc", 1, "a", false, false, true, false, false, 0, -1, 0},
        {"abcabc", 0, "a", false, false, true, false, false, 0, -1, -1},
        {"\u00E9t\u00C9", 0, "\u00C9T", false, false, false, false, false, 0, -1, 0},
    };
    for (const FindCase& c : cases) {
        EXPECT_EQ(find_index(c), c.expected) << c.text << " " << c.needle << " at " << c.at;
        // find_index does not pop what it pushes, so each case clears the whole data stack.
        stack_pop(uint32_t(data_stack.top - data_stack.bottom));
    }
}

TEST_F(StringActions, FindOtherValuesAndErrors) {
    Cell* series = text_push("x10 foo");
    Cell word = word_cell(T_WORD, symbol_make("FOO"));
    Cell* s = stack_push(series);
    // The search writes its result into s itself; the word FOO is found as "foo" at 4 without
    // regard to case.
    string_find(s, &word, FindOptions{});
    EXPECT_EQ(s->w1, 4u);
    Cell ten = integer_cell(10);
    s = stack_push(series);
    string_find(s, &ten, FindOptions{});
    EXPECT_EQ(s->w1, 1u);

    Cell zero = integer_cell(0);
    EXPECT_EQ(raised_code([&] {
                  // A skip of 0 is out of range.
                  string_find(stack_push(series), &ten, FindOptions{.skip = &zero});
              }),
              SCRIPT_ERROR + ERR_OUT_OF_RANGE);
    EXPECT_EQ(raised_code([&] {
                  string_find(stack_push(series), &ten, FindOptions{.any = true});
              }),
              INTERNAL_ERROR + ERR_NOT_DONE);
    // A part given as a different series is refused as an invalid refinement argument.
    Cell* other = text_push("x10");
    EXPECT_EQ(raised_code([&] {
                  string_find(stack_push(series), &ten, FindOptions{.part = other});
              }),
              SCRIPT_ERROR + ERR_INVALID_REFINE_ARG);
}

TEST_F(StringActions, Select) {
    Cell* series = text_push("a=1;bc=2");
    Cell* key = text_push("BC=");
    Cell* s = stack_push(series);
    // Select finds "bc=" case-insensitively and yields the character that follows the match.
    string_select(s, key, FindOptions{});
    ASSERT_EQ(cell_type(s), T_CHAR);
    EXPECT_EQ(s->w2, uint32_t('2'));
    Cell two = char_cell('2');
    s = stack_push(series);
    string_select(s, &two, FindOptions{});
    EXPECT_EQ(cell_type(s), T_NONE);  // the match is the last character
}

TEST_F(StringActions, Sort) {
    struct Case {
        const char* text;
        bool case_, reverse, all;
        int32_t skip, compare;
        const char* expected;
    };
    // The default comparison ignores case, while the case flag orders by code unit ("B" before
    // "a"). Skip 2 sorts two-character records by their first character, all compares whole
    // records, and compare 2 sorts by each record's second character (9, 2, 1 becomes 1, 2, 9,
    // read backwards as records c1 b2 a9).
    const Case cases[] = {
        {"cBa", false, false, false, 0, 0, "aBc"},
        {"cBa", true, false, false, 0, 0, "Bac"},
        {"cBa", false, true, false, 0, 0, "cBa"},
        {"b2a9c1", false, false, false, 2, 0, "a9b2c1"},
        {"b2a9a1", false, false, true, 2, 0, "a1a9b2"},
        {"b2a9c1", false, false, false, 2, 2, "c1b2a9"},
        {"\u0101b\u00E9A", false, false, false, 0, 0, "Ab\u00E9\u0101"},
    };
    for (const Case& c : cases) {
        // Stable and unstable sorting must give the same text for every case.
        for (bool stable : {false, true}) {
            Cell* s = text_push(c.text);
            Cell* skip = c.skip ? stack_push_new(T_INTEGER) : nullptr;
            if (skip) *skip = integer_cell(c.skip);
            Cell* compare = c.compare ? stack_push_new(T_INTEGER) : nullptr;
            if (compare) *compare = integer_cell(c.compare);
            string_sort(s, c.case_, skip, compare, nullptr, c.all, c.reverse, stable);
            EXPECT_EQ(text_of(s), c.expected) << c.text;
            stack_pop(uint32_t(data_stack.top - data_stack.bottom));
        }
    }
    Cell* s = text_push("abc");
    Cell two = integer_cell(2);
    // A skip of 2 over a three-character string is refused.
    EXPECT_EQ(raised_code([&] { string_sort(s, false, &two, nullptr, nullptr, false, false, false); }),
              SCRIPT_ERROR + ERR_INVALID_REFINE_ARG);
    // The all flag without skip is a refinement error.
    EXPECT_EQ(raised_code([&] { string_sort(s, false, nullptr, nullptr, nullptr, true, false, false); }),
              SCRIPT_ERROR + ERR_BAD_REFINES);
}

TEST_F(StringActions, MakeAndTo) {
    Cell* proto = stack_push_new(T_NONE);
    Cell size = integer_cell(10);
    // An integer spec makes an empty series of the requested type; its value is not content.
    string_make(proto, &size, T_FILE);
    EXPECT_EQ(cell_type(proto), T_FILE);
    EXPECT_EQ(text_of(proto), "");
    Cell negative = integer_cell(-1);
    EXPECT_EQ(raised_code([&] { string_make(proto, &negative, T_STRING); }), SCRIPT_ERROR + ERR_OUT_OF_RANGE);
    EXPECT_EQ(raised_code([&] { string_to(proto, &none_cell, T_STRING); }), SCRIPT_ERROR + ERR_BAD_TO_ARG);

    CellRoot block;
    Cell cells[] = {word_cell(T_WORD, symbol_make("x")), integer_cell(1)};
    kel::testing::block_of_cells(&block.cell, cells, 2);
    // A block converts by forming each value with no separator.
    string_to(proto, &block.cell, T_STRING);
    EXPECT_EQ(text_of(proto), "x1");

    Cell* source = text_push("abc");
    source->w1 = 1;
    string_to(proto, source, T_URL);
    EXPECT_EQ(cell_type(proto), T_URL);
    EXPECT_EQ(text_of(proto), "bc");
    // Appending to the converted url! leaves the source unchanged, which shows that to copied the
    // characters.
    string_insert(proto, &size, -1, false, 1, true);
    EXPECT_EQ(text_of(source), "bc");  // a copy, not the same buffer

    Cell* bytes = text_push("");
    cell_type_set(bytes, T_BINARY);
    // These bytes are UTF-8 for "café", so converting them to a string decodes them.
    string_concatenate_bytes(bytes, "caf\xC3\xA9", 5);
    string_to(proto, bytes, T_STRING);
    EXPECT_EQ(text_of(proto), "caf\u00E9");
    // The 0xFF byte cannot occur in UTF-8, so the next conversion fails.
    string_concatenate_bytes(bytes, "\xFF!", 2);
    EXPECT_EQ(raised_code([&] { string_to(proto, bytes, T_STRING); }), ACCESS_ERROR + ERR_INVALID_UTF8);
    // The error carries the bytes from the bad one to the end.
    const Cell& rest = error_in_flight.args[0];
    ASSERT_EQ(cell_type(&rest), T_BINARY);
    SeriesBuffer* rb = series_buffer(rest.w2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rb->head_ptr()), rb->length()), "\xFF!");
}

TEST_F(StringActions, CompareAcrossTypes) {
    Cell* a = text_push("abc");
    Cell* b = text_push("ABC");
    cell_type_set(b, T_FILE);
    // Equality ignores case and the string!/file! difference, but ordering across types is
    // incomparable, and so is any comparison with a non-string.
    EXPECT_EQ(string_compare(a, b, CMP_EQUAL), 0);
    EXPECT_EQ(string_compare(a, b, CMP_LESSER), COMPARE_INCOMPARABLE);
    Cell n = integer_cell(1);
    EXPECT_EQ(string_compare(a, &n, CMP_EQUAL), COMPARE_INCOMPARABLE);
    cell_type_set(b, T_STRING);
    // With both operands string!, strict equality counts case, so "abc" and "ABC" give 1.
    EXPECT_EQ(string_compare(a, b, CMP_STRICT_EQUAL), 1);
}

TEST_F(StringActions, Swap) {
    Cell* a = text_push("ab");
    Cell* b = text_push("\u0100z");
    // Only the characters at the two indexes are exchanged, and a must widen to take U+0100.
    string_swap(a, b);
    EXPECT_EQ(text_of(a), "\u0100b");
    EXPECT_EQ(text_of(b), "az");
    Cell n = integer_cell(1);
    EXPECT_EQ(raised_code([&] { string_swap(a, &n); }), SCRIPT_ERROR + ERR_INVALID_ARG);
}

TEST_F(StringActions, SetOperations) {
    struct Case {
        const char* a;
        const char* b;
        int32_t op;
        bool case_;
        const char* expected;
    };
    // Without the case flag, characters match case-insensitively and the first one met is kept, so
    // "aAbBa" gives "ab" and union adds only "D". With the case flag, difference keeps all six
    // characters. Ā and ā also fold together.
    const Case cases[] = {
        {"aAbBa", "", SET_UNIQUE, false, "ab"},
        {"aAbBa", "", SET_UNIQUE, true, "aAbB"},
        {"abc", "BCD", SET_UNION, false, "abcD"},
        {"abc", "BCD", SET_INTERSECT, false, "bc"},
        {"abc", "BCD", SET_EXCLUDE, false, "a"},
        {"abc", "BCD", SET_DIFFERENCE, false, "aD"},
        {"abc", "BCD", SET_DIFFERENCE, true, "abcBCD"},
        {"\u0100b", "\u0101", SET_EXCLUDE, false, "b"},
    };
    for (const Case& c : cases) {
        Cell* a = text_push(c.a);
        Cell* b = text_push(c.b);
        string_set_op(a, b, c.case_, nullptr, c.op);
        EXPECT_EQ(text_of(a), c.expected) << c.a << " " << c.b << " op " << c.op;
        stack_pop(2);
    }
    Cell* a = text_push("abab cd");
    Cell two = integer_cell(2);
    // Skip 2 treats "abab cd" as the records "ab", "ab", " c" and "d", so unique drops the second
    // "ab".
    string_set_op(a, a, false, &two, SET_UNIQUE);
    EXPECT_EQ(text_of(a), "ab cd");
}

TEST_F(StringActions, PathSelection) {
    Cell* s = text_push("a=1;b=2");
    Cell* out = stack_push_new(T_NONE);
    Cell three = integer_cell(3);
    // An integer selector picks by 1-based position, so 3 gives '1'. A string selector gives the
    // character after the match.
    string_eval_path(s, &three, nullptr, &none_cell, false, out);
    EXPECT_EQ(out->w2, uint32_t('1'));
    Cell* key = text_push("b=");
    string_eval_path(s, key, nullptr, &none_cell, false, out);
    EXPECT_EQ(out->w2, uint32_t('2'));
    Cell nine = char_cell('9');
    // A set value replaces the character after the match in place.
    string_eval_path(s, key, &nine, &none_cell, false, out);
    EXPECT_EQ(text_of(s), "a=1;b=9");
    Cell* absent = text_push("z");
    // Setting through a key that is absent fails, and so does a word selector.
    EXPECT_EQ(raised_code([&] { string_eval_path(s, absent, &nine, &none_cell, false, out); }),
              SCRIPT_ERROR + ERR_BAD_PATH_SET);
    Cell word = word_cell(T_WORD, symbol_make("x"));
    EXPECT_EQ(raised_code([&] { string_eval_path(s, &word, nullptr, &none_cell, false, out); }),
              SCRIPT_ERROR + ERR_INVALID_PATH);
}

} // namespace
