// object!: construction, class ids, copies, field access, printing,
// comparison and reflection.
#include "core/object.hpp"
#include "core/logic.hpp"
#include "core/ownership.hpp"
#include "tests/core/object_fixture.hpp"

#include <string>
#include <vector>

using namespace kel;
using namespace kel::testing;

namespace {

using ObjectTest = ObjectRuntimeTest;


Cell sym_word(uint8_t type, const char* name) { return word_cell(type, symbol_make(name)); }

// construct of a block of cells, without a prototype; the result is pushed.
Cell* construct(std::vector<Cell> cells, bool only = false, const Cell* proto = nullptr) {
    // The block is held in a CellRoot so it stays rooted while object_construct runs; the caller's
    // vector is not a root, so any symbols and series it holds must already exist when they are
    // copied in.
    CellRoot block;
    // The cells are copied into the block in order, so the vector can be a temporary; with only
    // set true, object_construct is asked to leave word values as plain words.
    kel::testing::block_of_cells(&block.cell, cells.data(), uint32_t(cells.size()));
    return object_construct(proto, &block.cell, only);
}

// Looks a field up by a plain word built from the name and returns a copy of the slot's cell, so
// later changes to the object do not show in the result.
Cell field(const Cell* object, const char* name) {
    Cell word = sym_word(T_WORD, name);
    return *object_select_field(object, &word);
}

// Reads the field as an integer through cell_int; meant for fields the test knows hold integers.
int32_t field_int(const Cell* object, const char* name) {
    Cell value = field(object, name);
    return cell_int(&value);
}

// The value is rooted and molded into a fresh string (initial size 16) with no length limit; flat
// selects the one-line layout checked in MoldAndFormLayout.
std::string molded(const Cell* value, bool flat) {
    CellRoot held(*value);
    CellRoot text;
    string_make_at(&text.cell, 16);
    object_mold(&held.cell, &text.cell, false, false, flat, false, INT32_MAX, 0);
    return text_of(&text.cell);
}

// Construction must not evaluate: yes and OFF become logic values regardless of case, none becomes
// none!, an unknown word stays a word, the chained e: f: both take the 3 that follows, and a
// trailing g: with no value gets none.
TEST_F(ObjectTest, ConstructReadsSetWordsWithoutEvaluating) {
    Cell* object = construct({sym_word(T_SET_WORD, "a"), sym_word(T_WORD, "yes"),
                              sym_word(T_SET_WORD, "b"), sym_word(T_WORD, "OFF"),
                              sym_word(T_SET_WORD, "c"), sym_word(T_WORD, "none"),
                              sym_word(T_SET_WORD, "d"), sym_word(T_WORD, "foo"),
                              sym_word(T_SET_WORD, "e"), sym_word(T_SET_WORD, "f"),
                              integer_cell(3), sym_word(T_SET_WORD, "g")});
    CellRoot held(*object);
    ASSERT_EQ(cell_type(&held.cell), T_OBJECT);
    // Every object built from a plain block gets a fresh class id above the runtime's reserved
    // ones.
    EXPECT_GT(held.cell.w2, OBJECT_CLASS_RUNTIME);
    struct Case {
        const char* name;
        uint8_t type;
        uint32_t payload;  // logic value, integer or the word's name symbol
    } cases[] = {
        {"a", T_LOGIC, 1}, {"b", T_LOGIC, 0}, {"c", T_NONE, 0},
        {"d", T_WORD, symbol_make("foo")}, {"e", T_INTEGER, 3}, {"f", T_INTEGER, 3},
        {"g", T_NONE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cell value = field(&held.cell, c.name);
        EXPECT_EQ(cell_type(&value), c.type);
        // Logic values keep their truth in w1, while integers and words keep their number or
        // symbol in w2; other types are compared as 0, which matches the none! cases.
        uint32_t payload = c.type == T_LOGIC ? value.w1 : c.type == T_INTEGER ? value.w2
                         : c.type == T_WORD ? value.w2 : 0;
        EXPECT_EQ(payload, c.payload);
    }

    // With only set, the same yes is kept as a word rather than turned into a logic value.
    Cell* only = construct({sym_word(T_SET_WORD, "a"), sym_word(T_WORD, "yes")}, true);
    Cell value = field(only, "a");
    EXPECT_EQ(cell_type(&value), T_WORD);
}

// An object made from a prototype keeps its class only while its field set is unchanged, and a
// field the prototype lacks gives it a new class.
TEST_F(ObjectTest, ClassIdsFollowThePrototype) {
    CellRoot proto(*construct({sym_word(T_SET_WORD, "a"), integer_cell(1)}));
    CellRoot other(*construct({sym_word(T_SET_WORD, "a"), integer_cell(1)}));
    EXPECT_NE(proto.cell.w2, other.cell.w2);  // a block never shares a class

    // make proto spec-object: same fields keep the class, a new field does not.
    auto make_from = [&](const Cell* spec) {
        // object_make takes the prototype from a stack slot and writes the new object back into
        // it; each call pushes its own slot.
        Cell* slot = stack_push(&proto.cell);
        CellRoot held(*spec);
        return *object_make(slot, &held.cell, T_OBJECT);
    };
    CellRoot same_fields(*construct({sym_word(T_SET_WORD, "a"), integer_cell(2)}));
    CellRoot more_fields(*construct({sym_word(T_SET_WORD, "b"), integer_cell(2)}));
    // Two makes from the same spec both reuse the prototype's class but, as checked below, get
    // their own context.
    CellRoot kept(make_from(&same_fields.cell));
    CellRoot kept_again(make_from(&same_fields.cell));
    // The spec adds b to the prototype's a, so the result has two fields and needs a new class.
    CellRoot grown(make_from(&more_fields.cell));
    EXPECT_EQ(kept.cell.w2, proto.cell.w2);
    EXPECT_EQ(kept_again.cell.w2, proto.cell.w2);
    EXPECT_NE(kept.cell.w1, proto.cell.w1);
    EXPECT_EQ(field_int(&kept.cell, "a"), 2);
    EXPECT_NE(grown.cell.w2, proto.cell.w2);
    EXPECT_GT(grown.cell.w2, OBJECT_CLASS_RUNTIME);
    EXPECT_EQ(object_field_count(&grown.cell), 2u);
    EXPECT_EQ(field_int(&proto.cell, "a"), 1);  // untouched

    // construct from a prototype: the same rule.
    CellRoot constructed(*construct({sym_word(T_SET_WORD, "a"), integer_cell(5)}, false, &proto.cell));
    // object_construct with a prototype follows the same rule as make: overriding a keeps the
    // class, adding z does not.
    EXPECT_EQ(constructed.cell.w2, proto.cell.w2);
    CellRoot extended(*construct({sym_word(T_SET_WORD, "z"), integer_cell(5)}, false, &proto.cell));
    EXPECT_NE(extended.cell.w2, proto.cell.w2);

    Cell spec = integer_cell(1);
    Cell* slot = stack_push(&proto.cell);
    // A spec that is not a block is refused with a malconstruct error.
    EXPECT_EQ(raised_code([&] { object_make(slot, &spec, T_OBJECT); }), 200 + ERR_MALCONSTRUCT);
}

// Shallow and deep copies both keep the class and get their own context; only the deep copy gets
// its own copy of a series field.
TEST_F(ObjectTest, CopyIsIndependentAndKeepsTheClass) {
    CellRoot string;
    string_make_at(&string.cell, 4);
    string_concatenate_text(&string.cell, "ab");
    // The words first: making a symbol may collect, and the string's copy
    // in the list is not a root.
    Cell s = sym_word(T_SET_WORD, "s"), n = sym_word(T_SET_WORD, "n");
    CellRoot proto(*construct({s, string.cell, n, integer_cell(1)}));
    CellRoot shallow, deep;
    // The shallow copy shares the string series with the prototype (same w2), while the deep copy
    // points to a new series holding the same text "ab".
    object_copy(&proto.cell, false, &shallow.cell);
    object_copy(&proto.cell, true, &deep.cell);
    EXPECT_EQ(shallow.cell.w2, proto.cell.w2);
    EXPECT_NE(shallow.cell.w1, proto.cell.w1);
    EXPECT_EQ(field(&shallow.cell, "s").w2, field(&proto.cell, "s").w2);
    EXPECT_NE(field(&deep.cell, "s").w2, field(&proto.cell, "s").w2);
    Cell copied = field(&deep.cell, "s");
    EXPECT_EQ(text_of(&copied), "ab");

    Cell word = sym_word(T_WORD, "n");
    Cell nine = integer_cell(9);
    // Setting n through the copy leaves the prototype's n at 1, so even a shallow copy has its own
    // field slots.
    object_eval_path(&shallow.cell, &word, &nine, nullptr, false, nullptr);
    EXPECT_EQ(field_int(&proto.cell, "n"), 1);
    // the owner cell of the copy's context is the copy
    EXPECT_EQ(context_owner(shallow.cell.w1)->w1, shallow.cell.w1);

    // Asking the copy action for a part of an object is refused as an invalid refinement argument.
    Cell part = integer_cell(1);
    CellRoot target(proto.cell);
    EXPECT_EQ(raised_code([&] { object_copy_action(&target.cell, &part, false, nullptr); }),
              300 + ERR_INVALID_REFINE_ARG);
}

// Path access on an object reads, writes and refuses in the ways checked below.
TEST_F(ObjectTest, PathAccessGetsSetsAndRefuses) {
    CellRoot object(*construct({sym_word(T_SET_WORD, "a"), integer_cell(1)}));
    CellRoot out;
    Cell a = sym_word(T_WORD, "a"), get_a = sym_word(T_GET_WORD, "A");
    // The get-word is spelled "A", so field lookup must ignore case to find a.
    object_eval_path(&object.cell, &get_a, nullptr, nullptr, false, &out.cell);
    EXPECT_EQ(cell_int(&out.cell), 1);
    Cell seven = integer_cell(7);
    object_eval_path(&object.cell, &a, &seven, nullptr, false, &out.cell);
    EXPECT_EQ(field_int(&object.cell, "a"), 7);
    // self is not a field here, yet reading it returns the object itself (same context in w1).
    Cell self = sym_word(T_WORD, "self");
    object_eval_path(&object.cell, &self, nullptr, nullptr, false, &out.cell);
    EXPECT_EQ(out.cell.w1, object.cell.w1);

    Cell missing = sym_word(T_WORD, "b");
    Cell index = integer_cell(1);
    struct Case {
        const Cell* element;
        const Cell* set_value;
        int code;
    } cases[] = {
        {&missing, nullptr, 300 + ERR_UNSET_PATH},
        {&missing, &seven, 300 + ERR_INVALID_PATH},
        {&self, &seven, 300 + ERR_INVALID_PATH},
        {&index, nullptr, 300 + ERR_INVALID_PATH},
    };
    for (const Case& c : cases)
        EXPECT_EQ(raised_code([&] {
                      object_eval_path(&object.cell, c.element, c.set_value, nullptr, false, &out.cell);
                  }),
                  c.code);

    CellRoot target(object.cell);
    Cell set_a = sym_word(T_SET_WORD, "a");
    // object_put accepts a plain word key but refuses a set-word, and select refuses an integer
    // key.
    EXPECT_EQ(raised_code([&] { object_put(&target.cell, &set_a, &seven, false); }),
              300 + ERR_INVALID_KEY_TYPE);
    EXPECT_EQ(raised_code([&] {
                  object_select(&target.cell, &index, FindOptions{});
              }),
              300 + ERR_INVALID_TYPE);
    Cell eight = integer_cell(8);
    // object_put writes the stored value back into the target cell, so target now reads 8 instead
    // of the object.
    object_put(&target.cell, &a, &eight, false);
    EXPECT_EQ(cell_int(&target.cell), 8);
    // Unlike a path read, select on a missing field gives none rather than an error.
    EXPECT_EQ(cell_type(object_select(&object.cell, &missing, FindOptions{})),
              T_NONE);
}

// Construction checks handler fields: a non-function in on-change* is refused, and the error names
// that field and the type it held.
TEST_F(ObjectTest, HandlerFieldsMustHoldFunctions) {
    EXPECT_EQ(raised_code([&] {
                  construct({sym_word(T_SET_WORD, "a"), integer_cell(1),
                             sym_word(T_SET_WORD, "on-change*"), integer_cell(2)});
              }),
              300 + ERR_BAD_FIELD_SET);
    EXPECT_EQ(symbol_text(error_in_flight.args[0].w2), "on-change*");
    EXPECT_EQ(error_in_flight.args[1].w1, uint32_t(T_INTEGER));
}

// Molding puts one field on each line and indents nested objects by four more spaces per level; a
// lit-word keeps its quote. Flat mode puts everything on one line, and form drops the make object!
// wrapper.
TEST_F(ObjectTest, MoldAndFormLayout) {
    CellRoot inner(*construct({sym_word(T_SET_WORD, "x"), integer_cell(2)}));
    CellRoot outer(*construct({sym_word(T_SET_WORD, "a"), integer_cell(1),
                               sym_word(T_SET_WORD, "w"), sym_word(T_LIT_WORD, "foo"),
                               sym_word(T_SET_WORD, "o"), inner.cell}));
    EXPECT_EQ(molded(&outer.cell, false),
              "make object! [\n"
              "    a: 1\n"
              "    w: 'foo\n"
              "    o: make object! [\n"
              "        x: 2\n"
              "    ]\n"
              "]");
    EXPECT_EQ(molded(&outer.cell, true), "make object! [a: 1 w: 'foo o: make object! [x: 2]]");
    CellRoot text;
    string_make_at(&text.cell, 16);
    object_form(&inner.cell, &text.cell, false, false, false, false, INT32_MAX, 0);
    EXPECT_EQ(text_of(&text.cell), "x: 2");
}

// CMP_EQUAL compares field values, while CMP_SAME gives 0 only for the very same object;
// CMP_LESSER orders a before c by the value 1 against 2, and a before d because a has fewer
// fields.
TEST_F(ObjectTest, CompareOrdersAndTerminatesOnCycles) {
    CellRoot a(*construct({sym_word(T_SET_WORD, "a"), integer_cell(1)}));
    CellRoot b(*construct({sym_word(T_SET_WORD, "a"), integer_cell(1)}));
    CellRoot c(*construct({sym_word(T_SET_WORD, "a"), integer_cell(2)}));
    CellRoot d(*construct({sym_word(T_SET_WORD, "a"), integer_cell(1), sym_word(T_SET_WORD, "b"),
                           integer_cell(1)}));
    EXPECT_EQ(object_compare(&a.cell, &b.cell, CMP_EQUAL), 0);
    EXPECT_EQ(object_compare(&a.cell, &b.cell, CMP_SAME), -1);
    EXPECT_EQ(object_compare(&a.cell, &a.cell, CMP_SAME), 0);
    EXPECT_EQ(object_compare(&a.cell, &c.cell, CMP_LESSER), -1);
    EXPECT_EQ(object_compare(&a.cell, &d.cell, CMP_LESSER), -1);
    EXPECT_EQ(object_compare(&d.cell, &a.cell, CMP_LESSER), 1);
    Cell one = integer_cell(1);
    // Comparing an object with a non-object gives COMPARE_INCOMPARABLE, not an error.
    EXPECT_EQ(object_compare(&a.cell, &one, CMP_EQUAL), COMPARE_INCOMPARABLE);

    // Each holds itself in field a.
    Cell word = sym_word(T_WORD, "a");
    // After this each object contains itself, so both comparing and molding must stop on a repeat:
    // equal still gives 0, and mold prints [...] for the object it has already entered.
    object_eval_path(&a.cell, &word, &a.cell, nullptr, false, nullptr);
    object_eval_path(&b.cell, &word, &b.cell, nullptr, false, nullptr);
    EXPECT_EQ(object_compare(&a.cell, &b.cell, CMP_EQUAL), 0);
    EXPECT_EQ(molded(&a.cell, true), "make object! [a: make object! [...]]");
}

TEST_F(ObjectTest, ReflectAndModify) {
    CellRoot object(*construct({sym_word(T_SET_WORD, "a"), sym_word(T_WORD, "foo"),
                                sym_word(T_SET_WORD, "b"), integer_cell(2)}));
    // The copy is rooted because object_reflect replaces the cell it is given with the result.
    auto reflect = [&](const char* name) {
        CellRoot value(object.cell);
        Cell field_word = sym_word(T_WORD, name);
        object_reflect(&value.cell, &field_word);
        return value.cell;
    };
    Cell class_id = reflect("class");
    // The class reflector returns the object's class id as an integer.
    EXPECT_EQ(uint32_t(cell_int(&class_id)), object.cell.w2);
    Cell events = reflect("events?");
    EXPECT_EQ(cell_type(&events), T_LOGIC);
    EXPECT_EQ(events.w1, 0u);
    CellRoot words(reflect("words"));
    ASSERT_EQ(block_length(&words.cell), 2u);
    EXPECT_EQ(cell_type(&block_cells(&words.cell)[1]), T_WORD);
    // The returned words are bound to the object's context.
    EXPECT_EQ(block_cells(&words.cell)[1].w1, object.cell.w1);
    CellRoot body(reflect("body"));
    ASSERT_EQ(block_length(&body.cell), 4u);
    // The body rebuilds the spec with newline marks on the set-words, and the value foo, stored as
    // a word, comes back as a lit-word so that evaluating the body gives the same value again.
    EXPECT_EQ(cell_type(&block_cells(&body.cell)[0]), T_SET_WORD);
    EXPECT_TRUE(block_cells(&body.cell)[0].header & CELL_NEWLINE);
    EXPECT_EQ(cell_type(&block_cells(&body.cell)[1]), T_LIT_WORD);
    CellRoot changed(reflect("changed"));
    EXPECT_EQ(block_length(&changed.cell), 0u);

    Cell b = sym_word(T_WORD, "b");
    Cell three = integer_cell(3);
    // Setting b through a path records it, so changed now lists b by its symbol.
    object_eval_path(&object.cell, &b, &three, nullptr, false, nullptr);
    CellRoot changed_now(reflect("changed"));
    ASSERT_EQ(block_length(&changed_now.cell), 1u);
    EXPECT_EQ(block_cells(&changed_now.cell)[0].w2, b.w2);

    CellRoot target(object.cell);
    Cell changed_word = sym_word(T_WORD, "changed");
    // Modifying changed with none clears the record; any other value is refused, and an unknown
    // reflector raises not-done.
    object_modify(&target.cell, &changed_word, &none_cell);
    CellRoot cleared(reflect("changed"));
    EXPECT_EQ(block_length(&cleared.cell), 0u);
    Cell one = integer_cell(1);
    EXPECT_EQ(raised_code([&] { object_modify(&target.cell, &changed_word, &one); }),
              300 + ERR_INVALID_ARG);
    Cell bogus = sym_word(T_WORD, "bogus");
    CellRoot value(object.cell);
    EXPECT_EQ(raised_code([&] { object_reflect(&value.cell, &bogus); }), 900 + ERR_NOT_DONE);
}

} // namespace

// ---- objects made and changed through the interpreter ---------------------------------------

namespace {

// Test fixture for objects made and changed through the interpreter; make_logged builds o with a
// field a and an on-change* handler whose body is given by the test.
struct ObjectEvalTest : ObjectInterpTest {
    // o: make object! [a: 1 on-change*: func [word old new] [<body>]]
    static void make_logged(const V& body) {
        run(blk({sw("o"), w("make"), w("object!"),
                 blk({sw("a"), i(1), sw("on-change*"), w("func"),
                      blk({w("word"), w("old"), w("new")}), body})}));
    }
};

int32_t global_int(const char* name) {
    Cell value = get_global(name);
    return cell_int(&value);
}

uint8_t global_type(const char* name) {
    Cell value = get_global(name);
    return cell_type(&value);
}

// The handler's three arguments, recorded in globals by its body.
V log_body() {
    // The handler body copies its arguments into globals through get-words, so the test can read
    // them after the change.
    return blk({sw("log-word"), gw("word"), sw("log-old"), gw("old"), sw("log-new"), gw("new")});
}

TEST_F(ObjectEvalTest, OnChangeHearsWordOldAndNew) {
    make_logged(log_body());
    // o/a: 2 must call on-change* with the word a, old value 1 and new value 2.
    run(blk({spth({w("o"), w("a")}), i(2)}));
    EXPECT_EQ(symbol_text(get_global("log-word").w2), "a");
    EXPECT_EQ(global_int("log-old"), 1);
    EXPECT_EQ(global_int("log-new"), 2);

    // Setting the field through a word bound to the object notifies too.
    CellRoot object(get_global("o"));
    CellRoot word(sym_word(T_WORD, "a"));
    // Giving the word the object's context in w1 binds it to o, so word_set goes through the same
    // notification as a path set.
    word.cell.w1 = object.cell.w1;
    Cell three = integer_cell(3);
    word_set(&word.cell, &three);
    EXPECT_EQ(global_int("log-old"), 2);
    EXPECT_EQ(global_int("log-new"), 3);
    EXPECT_EQ(field_int(&object.cell, "a"), 3);
}

// The new handler declares locals x and y, so its frame is larger than the old one; the collection
// between replacing the handler and calling it checks that the frame still holds up.
TEST_F(ObjectEvalTest, ReplacedHandlerGetsItsOwnLocals) {
    make_logged(log_body());
    // The new handler has two locals more; both must read none.
    run(blk({spth({w("o"), w("on-change*")}), w("func"),
             blk({w("word"), w("old"), w("new"), ref("local"), w("x"), w("y")}),
             blk({sw("seen"), w("y"), sw("log-new"), gw("new")})}));
    // A collection here would disturb any stale frame state before the handler runs.
    collector_cycle();
    run(blk({spth({w("o"), w("a")}), i(7)}));
    EXPECT_EQ(global_int("log-new"), 7);
    EXPECT_EQ(global_type("seen"), T_NONE);
}

TEST_F(ObjectEvalTest, HandlerSlotsHoldingOtherValues) {
    // A non-function in on-change* is refused at make time with bad-field-set; assigning one later
    // gives invalid-obj-evt, and so does the next change to a.
    EXPECT_EQ(run_error(blk({w("make"), w("object!"), blk({sw("a"), i(1), sw("on-change*"), i(2)})})),
              script(ERR_BAD_FIELD_SET));
    make_logged(log_body());
    EXPECT_EQ(run_error(blk({spth({w("o"), w("on-change*")}), i(5)})), script(ERR_INVALID_OBJ_EVT));
    EXPECT_EQ(run_error(blk({spth({w("o"), w("a")}), i(9)})), script(ERR_INVALID_OBJ_EVT));
}

// make object! evaluates its spec: b is computed from a as 1 + 1 = 2, and self inside the spec is
// the new object.
TEST_F(ObjectEvalTest, MakeEvaluatesTheSpecWithSelf) {
    run(blk({sw("o"), w("make"), w("object!"),
             blk({sw("a"), i(1), sw("b"), w("a"), w("+"), i(1), sw("me"), w("self")})}));
    CellRoot object(get_global("o"));
    EXPECT_EQ(field_int(&object.cell, "b"), 2);
    EXPECT_EQ(field(&object.cell, "me").w1, object.cell.w1);
    EXPECT_GT(object.cell.w2, OBJECT_CLASS_RUNTIME);
    CellRoot changed(object.cell);
    Cell changed_word = sym_word(T_WORD, "changed");
    object_reflect(&changed.cell, &changed_word);
    EXPECT_EQ(block_length(&changed.cell), 0u);  // the marks of making are cleared

    // From a prototype: same fields keep the class; functions are re-made
    // for the new object and see its fields.
    run(blk({sw("p"), w("make"), w("object!"),
             blk({sw("a"), i(1), sw("f"), w("func"), blk({}), blk({w("a")})})}));
    // q only overrides a, so it keeps p's class; r adds z and gets a new class.
    run(blk({sw("q"), w("make"), w("p"), blk({sw("a"), i(5)})}));
    run(blk({sw("r"), w("make"), w("p"), blk({sw("z"), i(0)})}));
    CellRoot p(get_global("p")), q(get_global("q")), r(get_global("r"));
    EXPECT_EQ(q.cell.w2, p.cell.w2);
    EXPECT_NE(r.cell.w2, p.cell.w2);
    CellRoot fq(field(&q.cell, "f")), fp(field(&p.cell, "f"));
    // The function in f is made again for each object, so q's f reads q's a (5) while p's reads 1.
    EXPECT_NE(fq.cell.w1, fp.cell.w1);
    Cell from_q = run(blk({pth({w("q"), w("f")})}));
    EXPECT_EQ(cell_int(&from_q), 5);
    Cell from_p = run(blk({pth({w("p"), w("f")})}));
    EXPECT_EQ(cell_int(&from_p), 1);
}

// make error! takes type and id from the spec and turns them into the error's code; a spec without
// id is refused.
TEST_F(ObjectEvalTest, MakeErrorFromSetWords) {
    Cell error = run(blk({w("make"), w("error!"),
                          blk({sw("type"), lw("math"), sw("id"), lw("overflow")})}));
    CellRoot held(error);
    ASSERT_EQ(cell_type(&held.cell), T_ERROR);
    Cell code = field(&held.cell, "code");
    EXPECT_EQ(cell_int(&code), 401);
    EXPECT_EQ(run_error(blk({w("make"), w("error!"), blk({sw("type"), lw("math")})})),
              script(ERR_INVALID_SPEC_FIELD));
}

// on-deep-change* is called with its seven arguments when a series held in a field changes.
TEST_F(ObjectEvalTest, OnDeepChangeHearsChangesOfFieldSeries) {
    run(blk({sw("o"), w("make"), w("object!"),
             blk({sw("b"), blk({i(1), i(2)}), sw("on-deep-change*"), w("func"),
                  blk({w("owner"), w("word"), w("target"), w("action"), w("new"), w("index"),
                       w("part")}),
                  blk({sw("log-word"), gw("word"), sw("log-action"), gw("action"),
                       sw("log-index"), gw("index"), sw("log-part"), gw("part")})})}));
    CellRoot object(get_global("o"));
    CellRoot series(field(&object.cell, "b"));
    // The change is reported through ownership_check with the appended word, index 2 and part 1,
    // and the handler logs the same values.
    EXPECT_TRUE(ownership_check(&series.cell, runtime_word(W_APPENDED), 2, 1));
    EXPECT_EQ(symbol_text(get_global("log-word").w2), "b");
    EXPECT_EQ(symbol_text(get_global("log-action").w2), "appended");
    EXPECT_EQ(global_int("log-index"), 2);
    EXPECT_EQ(global_int("log-part"), 1);

    // A slot that no longer holds a function is passed over.
    Cell handler_word = sym_word(T_WORD, "on-deep-change*");
    Cell five = integer_cell(5);
    // Unlike on-change*, this slot may take a non-function; the next change then skips the
    // handler.
    object_eval_path(&object.cell, &handler_word, &five, nullptr, false, nullptr);
    // log-index is reset so that any handler call would show up as a changed value.
    set_global("log-index", &none_cell);
    EXPECT_TRUE(ownership_check(&series.cell, runtime_word(W_APPENDED), 3, 1));
    EXPECT_EQ(global_type("log-index"), T_NONE);
}

} // namespace

// The remembered field slots are found by a hash of context and symbol, two
// to a pair. Objects made one after another have context nodes in steps, and
// a method that reads its fields in turn touches every object's fields each
// round: three of them in one pair push one another out at every access, and
// every read takes the slow path. A hash linear in the node would put a whole run of
// objects in one pair for some steps; the spread must look random instead.
TEST(FieldSlotGuessTest, ObjectsMadeInStepsSpreadOverThePairs) {
    // Ten objects with four fields each give 40 keys per layout, spread over pairs of two slots.
    constexpr uint32_t objects = 10, fields = 4, pairs = (1u << FIELD_SLOT_GUESS_BITS) / 2;
    uint32_t crowded = 0, layouts = 0;
    // Steps 1 to 600, three first symbols and four spacings give 7,200 layouts, each placing
    // contexts and symbols at regular intervals.
    for (uint32_t step = 1; step <= 600; step++) {
        for (uint32_t first_symbol : {99u, 180u, 2601u})
        for (uint32_t spacing : {1u, 37u, 113u, 1000u}) {
            std::vector<uint8_t> load(pairs);
            bool over = false;
            for (uint32_t k = 0; k < objects; k++)
                for (uint32_t f = 0; f < fields; f++) {
                    Node context = 25000 + k * step;
                    uint32_t symbol = first_symbol + f * spacing;
                    // Slots come two to a pair, so halving the slot's offset from the table start
                    // gives the pair index.
                    size_t pair = size_t(field_slot_pair(context, symbol) - field_slot_guesses) / 2;
                    // A pair is crowded as soon as it receives a third key.
                    over |= ++load[pair] > 2;
                }
            crowded += over;
            layouts++;
        }
    }
    // 40 keys thrown at random into 2,048 pairs crowd one about 0.3% of the time.
    EXPECT_LT(crowded * 100, layouts * 1) << crowded << " of " << layouts << " layouts crowd a pair";
}
