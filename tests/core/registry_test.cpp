/*
 * Checks the datatype registry, which gives each type a table of action functions indexed from
 * action 1. A type can be registered from a full array, which is checked against the action count,
 * or from rows that name single actions or inclusive runs. A child's inherited slots are copied
 * from its parent at the moment the child registers. The Registry fixture resets memory and the
 * tables before each test, so each fixture test starts with nothing registered. The death tests
 * reset the tables inside the child process instead.
 */
#include "core/registry.hpp"
#include "datatypes/types.hpp"
#include "core/logic.hpp"
#include "core/mold_text.hpp"
#include "core/error.hpp"
#include "core/eval_values.hpp"
#include "core/series.hpp"
#include "core/string.hpp"
#include "runtime/collector.hpp"
#include "runtime/memory.hpp"
#include "tests/support/memory_fixture.hpp"
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using namespace kel;
using namespace kel::testing;

namespace {

// Three distinct empty functions whose addresses serve only as recognisable slot values.
void fn_a() {}
void fn_b() {}
void fn_c() {}

struct Registry : ::testing::Test {
    // The registry is re-initialised after memory, so the highest registered id starts at 0 (see
    // the refusal test).
    void SetUp() override { memory_fresh(false); datatype_registry_init(); }
};

// The text of a string! made by string_make_empty_at, unit 1.
std::string string_text(const Cell* s) {
    // The string is made with one byte per character, so the bytes from head to tail are the text
    // itself.
    SeriesBuffer* b = series_buffer(s->w2);
    return std::string(reinterpret_cast<const char*>(b->head_ptr()), b->tail - b->head);
}

} // namespace

TEST_F(Registry, ChildCopiesParentSlotsAsTheyStandAtRegistration) {
    ActionFn parent[ACTION_COUNT] = {};
    // Slots are indexed by action id minus one because action ids start at 1.
    parent[A_FORM - 1] = fn_a;
    parent[A_MOLD - 1] = fn_b;
    datatype_register(T_SERIES, 0, "series!", parent, ACTION_COUNT);

    ActionFn child[ACTION_COUNT] = {};
    // ACTION_INHERIT is resolved when block! registers, by reading series!'s row as it stands
    // then.
    child[A_FORM - 1] = ACTION_INHERIT;   // takes fn_a
    child[A_MOLD - 1] = fn_c;             // own function
    // Inheriting a slot the parent left empty yields null, not the marker.
    child[A_COPY - 1] = ACTION_INHERIT;   // the parent's 0
    datatype_register(T_BLOCK, T_SERIES, "block!", child, ACTION_COUNT);

    // A later change of the parent's row does not reach the child.
    parent[A_FORM - 1] = fn_c;
    // Re-registering series! rewrites only its own row; block! keeps fn_a, as the first check
    // below shows.
    datatype_register(T_SERIES, 0, "series!", parent, ACTION_COUNT);

    EXPECT_EQ(action_slot(T_BLOCK, A_FORM), ActionFn(fn_a));
    EXPECT_EQ(action_slot(T_BLOCK, A_MOLD), ActionFn(fn_c));
    EXPECT_EQ(action_slot(T_BLOCK, A_COPY), nullptr);
    EXPECT_EQ(action_slot(T_SERIES, A_FORM), ActionFn(fn_c));
    EXPECT_EQ(datatype_highest_id(), T_SERIES);

    // A parentless type has nothing to inherit: the slot stays unsupported.
    ActionFn orphan[ACTION_COUNT] = {};
    // With parent 0 the inherit marker has no source and resolves to null.
    orphan[A_ADD - 1] = ACTION_INHERIT;
    datatype_register(T_INTEGER, 0, "integer!", orphan, ACTION_COUNT);
    EXPECT_EQ(action_slot(T_INTEGER, A_ADD), nullptr);
}

TEST_F(Registry, NameTableKeepsNameLengthWithoutBangAndNoWordYet) {
    ActionFn none[ACTION_COUNT] = {};
    datatype_register(T_INTEGER, 0, "integer!", none, ACTION_COUNT);
    const DatatypeName* entry = datatype_name(T_INTEGER);
    EXPECT_STREQ(entry->name, "integer!");
    // The stored length is 7, one less than the eight characters of "integer!", because the
    // trailing "!" is not counted.
    EXPECT_EQ(entry->length, 7u);
    // A word of 0 means no symbol has been attached to the name yet.
    EXPECT_EQ(entry->word, 0u);
    EXPECT_EQ(datatype_name(T_FLOAT)->name, nullptr);
    // Action ids 0 and ACTION_COUNT + 1 lie outside 1..ACTION_COUNT; reading them gives null.
    EXPECT_EQ(action_slot(T_INTEGER, 0), nullptr);
    EXPECT_EQ(action_slot(T_INTEGER, ACTION_COUNT + 1), nullptr);
}

TEST_F(Registry, IdsOutsideTheTablesAreRefused) {
    ActionFn none[ACTION_COUNT] = {};
    // The cases are: a type id of 0, a type id equal to TYPE_COUNT, type 200, and a valid type
    // with parent TYPE_COUNT. Each must raise an internal ERR_LIMIT_HIT.
    for (auto [type, parent] : {std::pair{0, 0}, {TYPE_COUNT, 0}, {200, 0}, {5, TYPE_COUNT}}) {
        try {
            datatype_register(uint8_t(type), uint8_t(parent), "x!", none, ACTION_COUNT);
            ADD_FAILURE() << "type " << type << " parent " << parent << " accepted";
        } catch (const LanguageError& e) {
            EXPECT_EQ(e.category, ErrorCategory::internal);
            EXPECT_EQ(e.id, ERR_LIMIT_HIT);
        }
    }
    // No case registered anything, so the highest id is still the initial 0.
    EXPECT_EQ(datatype_highest_id(), 0);
}

// The diagnostic goes to standard output; the child sends it to stderr, where
// the death test reads it.
TEST(RegistryDeathTest, WrongSlotCountPrintsThreeLinesAndFails) {
    // The "threadsafe" style re-executes the test binary for each death statement instead of
    // forking the current state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Static and 64 slots long, so every count tried here reads within the array.
    static ActionFn slots[64] = {};
    // Counts 61 and 63 sit one off either side of the expected 62, and 0 covers an empty table.
    for (uint32_t count : {61u, 63u, 0u}) {
        // The expectation is a regular expression, so each asterisk is escaped. The number after
        // "type:" is the id passed, integer!'s.
        std::string expected = "\\*\\*\\* Datatype Error: invalid actions count for type: 11\n"
                               "\\*\\*\\* Found: " + std::to_string(count) + "\n"
                               "\\*\\*\\* Expected: 62\n";
        // Inside the child, stdout is redirected to stderr because the death test matches only
        // stderr. The registry is initialised there because a threadsafe child starts fresh.
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                datatype_registry_init();
                datatype_register(T_INTEGER, 0, "integer!", slots, count);
            },
            ::testing::ExitedWithCode(EXIT_DATATYPE_ERROR), expected);
    }
}

TEST_F(Registry, RowsFillTheirActionsAndTheRestByDefault) {
    // A three-field row is an inclusive run: here every action from A_APPEND to A_TAKE gets fn_c.
    const ActionRow parent[] = {{A_FORM, fn_a}, {A_MOLD, fn_b}, {A_APPEND, A_TAKE, fn_c}};
    datatype_register(T_SERIES, 0, "series!", parent);
    // Without the ACTIONS_INHERITED argument, unlisted slots stay null. So block! has no mold and
    // no append even though series! has both, while the inherited run A_AT..A_CHANGE copies
    // whatever series! holds there.
    const ActionRow child[] = {{A_FORM, ACTION_INHERIT}, {A_WRITE, fn_c}, {A_MAKE, fn_b},
                               {A_AT, A_CHANGE, ACTION_INHERIT}};
    datatype_register(T_BLOCK, T_SERIES, "block!", child);
    EXPECT_EQ(action_slot(T_SERIES, A_APPEND), ActionFn(fn_c));
    EXPECT_EQ(action_slot(T_SERIES, A_TAKE), ActionFn(fn_c));
    EXPECT_EQ(action_slot(T_SERIES, A_TRIM), nullptr);
    EXPECT_EQ(action_slot(T_BLOCK, A_FORM), ActionFn(fn_a));
    EXPECT_EQ(action_slot(T_BLOCK, A_MOLD), nullptr);
    EXPECT_EQ(action_slot(T_BLOCK, A_WRITE), ActionFn(fn_c));
    EXPECT_EQ(action_slot(T_BLOCK, A_MAKE), ActionFn(fn_b));
    EXPECT_EQ(action_slot(T_BLOCK, A_CHANGE), ActionFn(fn_c));
    EXPECT_EQ(action_slot(T_BLOCK, A_APPEND), nullptr);
    EXPECT_EQ(action_slot(T_BLOCK, A_CLEAR), nullptr);

    // Inheriting by default, a row takes an action away.
    const ActionRow paren[] = {{A_MOLD, fn_a}, {A_AT, ACTION_NONE}};
    // With ACTIONS_INHERITED, every unlisted slot takes block!'s value. An explicit ACTION_NONE
    // row clears a slot that would otherwise be inherited.
    datatype_register(T_PAREN, T_BLOCK, "paren!", paren, ACTIONS_INHERITED);
    EXPECT_EQ(action_slot(T_PAREN, A_MOLD), ActionFn(fn_a));
    // A_FORM reaches paren! through two copies: from series! to block!, then from block! to
    // paren!.
    EXPECT_EQ(action_slot(T_PAREN, A_FORM), ActionFn(fn_a));
    EXPECT_EQ(action_slot(T_PAREN, A_BACK), ActionFn(fn_c));
    EXPECT_EQ(action_slot(T_PAREN, A_AT), nullptr);
}

// A layer above fills slots of a registered type: the rows' actions change,
// every other slot stays, and a type not registered yet is refused.
TEST_F(Registry, ActionsSetFromAboveFillOnlyTheirSlots) {
    const ActionRow own[] = {{A_MOLD, fn_a}, {A_READ, fn_a}};
    datatype_register(T_URL, 0, "url!", own);
    const ActionRow added[] = {{A_READ, fn_b}, {A_WRITE, fn_c}, {A_QUERY, A_QUERY, fn_c}};
    // Only the listed slots are written; A_MOLD keeps its registered fn_a, and the one-action run
    // A_QUERY..A_QUERY sets only A_QUERY.
    datatype_actions_set(T_URL, added);
    EXPECT_EQ(action_slot(T_URL, A_MOLD), ActionFn(fn_a));
    EXPECT_EQ(action_slot(T_URL, A_READ), ActionFn(fn_b));
    EXPECT_EQ(action_slot(T_URL, A_WRITE), ActionFn(fn_c));
    EXPECT_EQ(action_slot(T_URL, A_QUERY), ActionFn(fn_c));
    EXPECT_EQ(action_slot(T_URL, A_DELETE), nullptr);
    try {
        // block!'s id is below url!'s, but block! was never registered in this test, so the call
        // raises ERR_LIMIT_HIT.
        datatype_actions_set(T_BLOCK, added);  // an id below the highest one registered
        ADD_FAILURE() << "an unregistered type took actions";
    } catch (const LanguageError& e) {
        EXPECT_EQ(e.id, ERR_LIMIT_HIT);
    }
}

// Paths step into a type by integer in line only while its rows hold the
// series' own eval-path, pick and poke: a later registration or a row set
// from above is seen at the next step, not the mask of before.
TEST_F(Registry, SeriesPathTypesFollowTheActionTable) {
    // These must be the real series functions, because series_path_type_q compares the slots
    // against them.
    const ActionRow series[] = {{A_EVAL_PATH, ActionFn(string_eval_path)},
                                {A_PICK, ActionFn(series_pick)},
                                {A_POKE, ActionFn(series_poke)}};
    datatype_register(T_URL, 0, "url!", series);
    EXPECT_TRUE(series_path_type_q(T_URL));
    EXPECT_FALSE(series_path_type_q(T_FILE));
    datatype_register(T_FILE, 0, "file!", series);
    EXPECT_TRUE(series_path_type_q(T_FILE));
    const ActionRow other_pick[] = {{A_PICK, fn_a}};
    // Replacing only pick on url! is enough to make it stop counting as a series path type.
    datatype_actions_set(T_URL, other_pick);
    EXPECT_FALSE(series_path_type_q(T_URL));
    EXPECT_TRUE(series_path_type_q(T_FILE));
    // Re-initialising clears the tables, and the predicate follows at once.
    datatype_registry_init();
    EXPECT_FALSE(series_path_type_q(T_FILE));
}

// A row naming no action, a run that ends before it starts, or an action named
// twice stops the process at start-up.
TEST(RegistryDeathTest, BadActionRowFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first row covers A_FORM..A_MOLD, and the second runs from the tried action to A_FORM.
    // The tried actions are: 0, which names no action; ACTION_COUNT + 1, which is past the end;
    // A_FORM, which repeats the first row; and A_MOLD, which also repeats it and starts a run that
    // ends before it starts.
    for (int action : {0, ACTION_COUNT + 1, int(A_FORM), int(A_MOLD)}) {
        const ActionRow rows[] = {{A_FORM, A_MOLD, fn_a}, {ActionId(action), A_FORM, fn_b}};
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                datatype_registry_init();
                datatype_register(T_INTEGER, 0, "integer!", rows);
            },
            ::testing::ExitedWithCode(EXIT_DATATYPE_ERROR),
            "Datatype Error: invalid actions count for type: 11\n\\*\\*\\* Found: " +
                std::to_string(action));
    }
}

TEST_F(Registry, BuiltinRegistrationCoversEveryTypeButEvent) {
    datatypes_register();
    // Built-in registration ends at image!, and every id from datatype! up to it gets a name.
    // event! lies outside that range and stays unnamed.
    EXPECT_EQ(datatype_highest_id(), T_IMAGE);
    for (int id = T_DATATYPE; id <= T_IMAGE; id++)
        EXPECT_NE(datatype_name(uint8_t(id))->name, nullptr) << id;
    EXPECT_EQ(datatype_name(T_EVENT)->name, nullptr);
    EXPECT_STREQ(datatype_name(T_POINT2D)->name, "point2D!");
    EXPECT_STREQ(datatype_name(T_LIT_PATH)->name, "lit-path!");
    EXPECT_NE(action_slot(T_DATATYPE, A_MOLD), nullptr);
    // datatype! supplies mold but leaves make empty.
    EXPECT_EQ(action_slot(T_DATATYPE, A_MAKE), nullptr);
    EXPECT_NE(action_slot(T_LOGIC, A_AND_T), nullptr);
    EXPECT_NE(action_slot(T_INTEGER, A_ADD), nullptr);
    EXPECT_NE(action_slot(T_MONEY, A_ADD), nullptr);
    EXPECT_EQ(action_slot(T_STRING, A_ADD), nullptr);  // not every type supports every action
}

TEST_F(Registry, DatatypeFormMoldAndBudgets) {
    datatypes_register();
    Cell dt;
    datatype_make_at(&dt, T_INTEGER);
    // The header holds only the datatype! type with no flags, and w1 holds the described type's
    // id.
    EXPECT_EQ(dt.header, uint32_t(T_DATATYPE));
    EXPECT_EQ(dt.w1, uint32_t(T_INTEGER));
    struct Case { bool mold, all; const char* text; int32_t budget; };
    // The result is the budget minus the characters written: 100 − 7 = 93 for "integer", 100 − 8 =
    // 92 for "integer!", and 100 − 11 = 89 for "#(integer!)".
    for (const Case& c : {Case{false, false, "integer", 93}, Case{true, false, "integer!", 92},
                          Case{true, true, "#(integer!)", 89}}) {
        Cell s;
        // A capacity of 4 is smaller than every expected text, so the action must grow the buffer.
        string_make_empty_at(&s, 4);  // too small: forming grows it
        auto fn = action_slot_as<FormMoldFn>(T_DATATYPE, c.mold ? A_MOLD : A_FORM);
        // The fourth argument selects the "#(...)" form, and 100 is the budget.
        EXPECT_EQ(fn(&dt, &s, false, c.all, false, false, 100, 0), c.budget) << c.text;
        EXPECT_EQ(string_text(&s), c.text);
    }
    // A datatype of an id nobody registered has no name and writes nothing.
    Cell odd, s;
    datatype_make_at(&odd, T_EVENT);
    string_make_empty_at(&s, 16);
    // event! has no registered name, so mold writes nothing and returns the budget of 50
    // unchanged.
    EXPECT_EQ(datatype_mold(&odd, &s, false, true, false, false, 50, 0), 50);
    // w1 now holds an id that no registered type has; form likewise writes nothing.
    odd.w1 = 0xDEAD;
    EXPECT_EQ(datatype_form(&odd, &s, false, false, false, false, 50, 0), 50);
    // The string is still empty after both calls.
    EXPECT_EQ(string_text(&s), "");
}

TEST_F(Registry, DatatypeCompareIsEqualityOnly) {
    Cell integer_t, integer_t2, float_t, one;
    datatype_make_at(&integer_t, T_INTEGER);
    datatype_make_at(&integer_t2, T_INTEGER);
    datatype_make_at(&float_t, T_FLOAT);
    cell_init(&one, T_INTEGER);
    // The integer's w1 equals the datatype cells' payload, so the comparison must look at the cell
    // type too.
    one.w1 = T_INTEGER;  // same payload word, other type
    for (int32_t op : {CMP_EQUAL, CMP_NOT_EQUAL, CMP_STRICT_EQUAL, CMP_SAME, CMP_FIND}) {
        // The result is 0 for equal and 1 for unequal under every equality operation,
        // CMP_NOT_EQUAL included. Ordering operations give COMPARE_INCOMPARABLE.
        EXPECT_EQ(datatype_compare(&integer_t, &integer_t2, op), 0);
        EXPECT_EQ(datatype_compare(&integer_t, &float_t, op), 1);
        EXPECT_EQ(datatype_compare(&integer_t, &one, op), 1);
    }
    for (int32_t op : {CMP_LESSER, CMP_LESSER_OR_EQUAL, CMP_GREATER, CMP_GREATER_OR_EQUAL,
                       CMP_SORT, CMP_SORT_CASE})
        EXPECT_EQ(datatype_compare(&integer_t, &integer_t2, op), COMPARE_INCOMPARABLE);
}

TEST(Cell, TypeSetKeepsFlagsAndCopyOntoItselfChangesNothing) {
    // The initialisers are header, w1, w2 and w3, with a newline flag set in the header.
    Cell c{T_INTEGER | CELL_NEWLINE, 1, 2, 3};
    // Only the type bits are replaced; the CELL_NEWLINE flag survives.
    cell_type_set(&c, T_FLOAT);
    EXPECT_EQ(c.header, T_FLOAT | CELL_NEWLINE);
    // Copying a cell onto itself must leave both the header and the payload words intact.
    cell_copy(&c, &c);
    EXPECT_EQ(c.header, T_FLOAT | CELL_NEWLINE);
    EXPECT_EQ(c.w3, 3u);
}
