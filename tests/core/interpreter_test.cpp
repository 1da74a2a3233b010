/*
 * Runs small code blocks through the evaluator and checks each result's type and value, or for a
 * failure the numeric code that run_error reports. The tests cover operator order, set-words and
 * literal word forms, refinements, function locals, recursion, return, argument caches, native
 * argument checks, comparison tags and context slots. Words set by one run stay in the global
 * context for later runs of the same test, and several tests depend on that order. Some tests call
 * natives or the evaluator directly; they save the data stack first and restore it afterwards,
 * because a raised error can leave cells pushed.
 */
#include "tests/core/interp_fixture.hpp"

using namespace kel;
using namespace kel::testing;

namespace {

// Adds nothing to InterpTest, so every test below uses that fixture's setup and teardown.
struct InterpreterTest : InterpTest {};

// The type check is a non-fatal EXPECT, so on a mismatch the test goes on and still reads the cell
// as an integer.
int32_t int_of(const Cell& c) {
    EXPECT_EQ(cell_type(&c), T_INTEGER);
    return cell_int(&c);
}

TEST_F(InterpreterTest, OperatorsApplyLeftToRight) {
    // There is no precedence between operators: 1 + 2 * 3 is (1 + 2) * 3 = 9, and 10 - 2 - 3 is
    // (10 - 2) - 3 = 5, not 11.
    EXPECT_EQ(int_of(run(blk({i(1), w("+"), i(2), w("*"), i(3)}))), 9);
    EXPECT_EQ(int_of(run(blk({i(10), w("-"), i(2), w("-"), i(3)}))), 5);
    // A prefix call's argument takes the operators after it.
    EXPECT_EQ(int_of(run(blk({w("add"), i(1), i(2), w("*"), i(10)}))), 21);
}

TEST_F(InterpreterTest, BlockValueIsItsLastExpression) {
    // An empty block has no last expression, so its value is unset.
    EXPECT_EQ(cell_type(&(const Cell&)run(blk({}))), T_UNSET);
    // The stack top is recorded before the run so the test can check the net growth afterwards:
    // the three evaluated values must not pile up.
    Cell* before = data_stack.top;
    EXPECT_EQ(int_of(run(blk({i(1), i(2), i(3)}))), 3);
    EXPECT_EQ(data_stack.top - before, 1) << "only the result stays on the stack";
    // A run that returns normally must leave no call frame behind.
    EXPECT_EQ(stack_call_depth(), 0u);
}

TEST_F(InterpreterTest, WordsAndTheirLiteralForms) {
    // The set-word takes the value 5 and evaluation continues, so x * x gives 25.
    EXPECT_EQ(int_of(run(blk({sw("x"), i(5), w("x"), w("*"), w("x")}))), 25);
    CellRoot lit;
    build(lw("z"), lit);
    set_global("y", &lit.cell);
    Cell r = run(blk({w("y")}));
    EXPECT_EQ(cell_type(&r), T_LIT_WORD) << "a word holding a lit-word gives the lit-word";
    r = run(blk({lw("z")}));
    // The whole header is compared with T_WORD, so no flag bit may be set on the result either.
    EXPECT_EQ(r.header, uint32_t(T_WORD)) << "a lit-word in code gives the plain word";
    // Reading u back gives the block stored in it, so the empty block is not evaluated away.
    r = run(blk({sw("u"), blk({}), gw("u")}));
    EXPECT_EQ(cell_type(&r), T_BLOCK);
}

TEST_F(InterpreterTest, ErrorsOfExpressions) {
    struct Case {
        const char* what;
        V code;
        int error;
    } cases[] = {
        {"set-word followed by an empty paren", blk({sw("a"), par({})}), script(ERR_NEED_VALUE)},
        {"set-word at the end", blk({i(1), sw("a")}), script(ERR_NEED_VALUE)},
        {"operator first", blk({w("+"), i(1), i(2)}), script(ERR_NO_OP_ARG)},
        {"unset word", blk({w("never-set")}), script(ERR_NO_VALUE)},
        {"operator without right operand", blk({i(1), w("+")}), script(ERR_NO_ARG)},
        {"system issue before a block", blk({iss("system"), blk({})}), internal(ERR_KEL_SYSTEM)},
    };
    // The label `what` is streamed into each failure message, so a failing case is named in the
    // output.
    for (const Case& c : cases) EXPECT_EQ(run_error(c.code), c.error) << c.what;
    // The system issue is an error only before a block; before an integer the run gives the
    // integer.
    EXPECT_EQ(cell_type(&(const Cell&)run(blk({iss("system"), i(1)}))), T_INTEGER);
}

TEST_F(InterpreterTest, RefinementsFromPaths) {
    // b starts as [0] and is shared by every case below. The later lengths prove that the failing
    // calls appended nothing.
    run(blk({sw("b"), blk({i(0)})}));
    struct Case {
        V path;
        int error;
    } cases[] = {
        {pth({w("append"), w("only"), w("only")}), script(ERR_DUP_REFINE)},
        {pth({w("append"), w("nothing")}), script(ERR_NO_REFINE)},
        {pth({w("append"), i(1)}), script(ERR_BAD_REFINE)},
    };
    // Each case calls its path with b and 1. The error must come from the refinement itself,
    // before any append.
    for (const Case& c : cases)
        EXPECT_EQ(run_error(blk({c.path, w("b"), i(1)})), c.error);
    // With /only, the block [1 2] is appended as one value, so b becomes [0 [1 2]] and has length
    // 2. The trailing b makes b the result.
    Cell r = run(blk({pth({w("append"), w("only")}), w("b"), blk({i(1), i(2)}), w("b")}));
    ASSERT_EQ(block_length(&r), 2u);
    EXPECT_EQ(cell_type(&block_cells(&r)[1]), T_BLOCK) << "/only appends the block as one value";
    // Without /only, the block's values are spliced in: [0 [1 2]] becomes [0 [1 2] 3 4], which has
    // length 4.
    r = run(blk({w("append"), w("b"), blk({i(3), i(4)})}));
    EXPECT_EQ(block_length(&r), 4u);
}

TEST_F(InterpreterTest, FunctionRefinementsAndLocals) {
    // f: func [a /twice /scale n /local t] [t: a  if twice [t: t * 2]  if scale [t: t * n]  t]
    run(blk({sw("f"), w("func"),
             blk({w("a"), ref("twice"), ref("scale"), w("n"), ref("local"), w("t")}),
             blk({sw("t"), w("a"), w("if"), w("twice"), blk({sw("t"), w("t"), w("*"), i(2)}),
                  w("if"), w("scale"), blk({sw("t"), w("t"), w("*"), w("n")}), w("t")})}));
    // With no refinement, the words twice and scale are false in the body, so t stays a, which is
    // 3.
    EXPECT_EQ(int_of(run(blk({w("f"), i(3)}))), 3);
    EXPECT_EQ(int_of(run(blk({pth({w("f"), w("twice")}), i(3)}))), 6);
    // The path's refinement order does not change the argument order: a = 3 and n = 5. The body
    // doubles first and scales second, so 3 * 2 = 6 and 6 * 5 = 30.
    EXPECT_EQ(int_of(run(blk({pth({w("f"), w("scale"), w("twice")}), i(3), i(5)}))), 30);
    // Naming the same refinement twice is an error for user functions just as for natives.
    EXPECT_EQ(run_error(blk({pth({w("f"), w("twice"), w("twice")}), i(3)})), script(ERR_DUP_REFINE));
}

TEST_F(InterpreterTest, LitWordParameters) {
    run(blk({sw("q"), w("func"), blk({lw("v")}), blk({gw("v")})}));
    Cell r = run(blk({w("q"), w("foo")}));
    EXPECT_EQ(cell_type(&r), T_WORD) << "taken as it is";
    // A lit-word parameter still evaluates a paren, so (1 + 1) arrives as 2.
    EXPECT_EQ(int_of(run(blk({w("q"), par({i(1), w("+"), i(1)})}))), 2) << "a paren is evaluated";
    // With nothing after q there is no argument; that is an error because q's parameter has no
    // type list that accepts unset.
    EXPECT_EQ(run_error(blk({w("q")})), script(ERR_NO_ARG));
    // q2's type list accepts unset!, so reaching the end of the block gives v the unset value
    // instead of raising an error.
    run(blk({sw("q2"), w("func"), blk({lw("v"), blk({w("unset!"), w("word!")})}), blk({gw("v")})}));
    r = run(blk({w("q2")}));
    EXPECT_EQ(cell_type(&r), T_UNSET) << "an end of block gives unset when unset is accepted";
}

TEST_F(InterpreterTest, ArgumentTypesAreChecked) {
    run(blk({sw("k"), w("func"), blk({w("a"), blk({w("integer!")})}), blk({w("a")})}));
    EXPECT_EQ(int_of(run(blk({w("k"), i(7)}))), 7);
    // An empty block is not integer!, so the call is rejected before the body runs.
    EXPECT_EQ(run_error(blk({w("k"), blk({})})), script(ERR_EXPECT_ARG));
    // The first argument of the error record is the called function's word, compared here by its
    // symbol.
    EXPECT_EQ(error_in_flight.args[0].w2, word_intern("k").w2) << "the error names the function";
}

TEST_F(InterpreterTest, RecursionKeepsEachCallsArguments) {
    // sum: func [n] [if zero? n [return 0] n + sum (n - 1)]
    run(blk({sw("sum"), w("func"), blk({w("n")}),
             blk({w("if"), w("zero?"), w("n"), blk({w("return"), i(0)}),
                  w("n"), w("+"), w("sum"), par({w("n"), w("-"), i(1)})})}));
    // sum 4 adds 4 + 3 + 2 + 1, and the 0 comes from return at n = 0, for a total of 10.
    EXPECT_EQ(int_of(run(blk({w("sum"), i(4)}))), 10);
    // back: func [n] [if zero? n [return 0] back (n - 1) n]: n after the nested call
    run(blk({sw("back"), w("func"), blk({w("n")}),
             blk({w("if"), w("zero?"), w("n"), blk({w("return"), i(0)}),
                  w("back"), par({w("n"), w("-"), i(1)}), w("n")})}));
    // The body's value is n read after the nested call. A result of 3, rather than the innermost
    // frame's value, shows that each frame keeps its own n.
    EXPECT_EQ(int_of(run(blk({w("back"), i(3)}))), 3);
}

TEST_F(InterpreterTest, ReturnLeavesOnlyItsFunction) {
    // inner returns from itself; outer goes on after the call
    run(blk({sw("inner"), w("func"), blk({}), blk({w("return"), i(5), i(99)})}));
    run(blk({sw("outer"), w("func"), blk({}), blk({w("inner"), w("+"), i(1)})}));
    // The return stops only inner: outer goes on to add 1 to its 5, giving 6.
    EXPECT_EQ(int_of(run(blk({w("outer")}))), 6);
    EXPECT_EQ(stack_call_depth(), 0u);
    // A return with no enclosing function raises a throw-category error; the code is the category
    // times 100 plus the id.
    EXPECT_EQ(run_error(blk({w("return"), i(1)})), int(ErrorCategory::throw_) * 100 + ERR_RETURN);
}

TEST_F(InterpreterTest, WordOfAFinishedCallIsNotInContext) {
    // h's body gives back the lit-word 'a unevaluated. That leaves the caller holding the word a
    // bound to h's context.
    run(blk({sw("h"), w("func"), blk({w("a")}), blk({lw("a")})}));
    CellRoot word(run(blk({w("h"), i(1)})));
    ASSERT_EQ(cell_type(&word.cell), T_WORD);
    CellRoot code;
    kel::testing::block_of_cells(&code.cell, &word.cell, 1);
    // The raised error can leave the stack changed, so its state is saved and restored around the
    // direct evaluation.
    StackState saved = stack_save();
    // After h has returned, the word a has no live frame to read, so evaluating it raises
    // not-in-context.
    EXPECT_EQ(raised_code([&] { eval_block(&code.cell, true); }), script(ERR_NOT_IN_CONTEXT));
    stack_restore(saved);
}

TEST_F(InterpreterTest, ArgumentCacheIsBuiltOnce) {
    run(blk({sw("id"), w("func"), blk({w("x")}), blk({w("x")})}));
    EXPECT_EQ(int_of(run(blk({w("id"), i(1)}))), 1);
    Cell f = get_global("id");
    // The first call has built the argument cache, so that slot now holds a block.
    const Cell* cache = function_more_cell(&f, MORE_ARGS_CACHE);
    ASSERT_EQ(cell_type(cache), T_BLOCK);
    // The cache node is rooted so a collection between the two calls cannot free it. Its slot
    // could otherwise be reused and give a false match.
    NodeRoot first(cache->w2, ROOT_BLOCK);
    EXPECT_EQ(int_of(run(blk({w("id"), i(2)}))), 2);
    // The global is read again so the comparison sees the function's state after the second call.
    f = get_global("id");
    EXPECT_EQ(function_more_cell(&f, MORE_ARGS_CACHE)->w2, first.node)
        << "the second call found the cache";
}

// Every native of the global context has its argument cache once the
// library's caches are built, whether or not it was ever called (a block's
// form reads its callees' call shapes there), and building again keeps them.
TEST_F(InterpreterTest, LibraryArgumentCachesAreBuiltWhetherCalledOrNot) {
    Cell zero = get_global("zero?");
    ASSERT_EQ(cell_type(&zero), T_NATIVE);
    // zero? has not been called yet, so its cache has not been built.
    EXPECT_NE(cell_type(function_more_cell(&zero, MORE_ARGS_CACHE)), T_BLOCK) << "not called yet";
    library_args_caches_build();
    uint32_t natives = 0;
    // Slots whose value address is null and those that do not hold a native are skipped; only
    // natives are counted and checked.
    for (uint32_t n = 1; n < context_word_count(global_context); n++) {
        const Cell* value = context_value_address(global_context, n);
        if (!value || cell_type(value) != T_NATIVE) continue;
        natives++;
        EXPECT_EQ(cell_type(function_more_cell(value, MORE_ARGS_CACHE)), T_BLOCK) << n;
    }
    // At least four natives must have been seen, so the loop cannot pass by checking nothing.
    EXPECT_GE(natives, 4u);
    zero = get_global("zero?");
    NodeRoot first(function_more_cell(&zero, MORE_ARGS_CACHE)->w2, ROOT_BLOCK);
    // A second build must keep the existing cache node, as the following comparison checks.
    library_args_caches_build();
    zero = get_global("zero?");
    EXPECT_EQ(function_more_cell(&zero, MORE_ARGS_CACHE)->w2, first.node);
    // The native still runs normally after its cache was built ahead of any call.
    Cell zeroed = run(blk({w("zero?"), i(0)}));
    EXPECT_TRUE(logic_get(&zeroed));
}

TEST_F(InterpreterTest, CallsOfEmptySlotsAndRoutines) {
    CellRoot spec;
    build(blk({w("a")}), spec);
    CellRoot value;
    // Slot 110 is used here without any entry registered for it, while A_UNUSED is given for the
    // action. The routine gets an empty body.
    native_make_at(&value.cell, &spec.cell, 110, T_NATIVE);
    set_global("empty-native", &value.cell);
    native_make_at(&value.cell, &spec.cell, A_UNUSED, T_ACTION);
    set_global("unused-action", &value.cell);
    CellRoot body;
    build(blk({}), body);
    Cell* routine = routine_make(&spec.cell, &body.cell, nullptr, nullptr, false);
    set_global("some-routine", routine);
    stack_pop(1);
    // Calling an empty native slot and calling an unused action raise the same internal not-done
    // code. A routine call raises its own internal code.
    EXPECT_EQ(run_error(blk({w("empty-native"), i(1)})), internal(ERR_NOT_DONE));
    EXPECT_EQ(run_error(blk({w("unused-action"), i(1)})), internal(ERR_NOT_DONE));
    EXPECT_EQ(run_error(blk({w("some-routine"), i(1)})), internal(ERR_ROUTINES));
}

TEST_F(InterpreterTest, DoNextIndexStepsThroughExpressions) {
    CellRoot code;
    // The block holds two expressions: 1 + 1 spans cells 0 to 2, and add 2 3 spans cells 3 to 5.
    build(blk({i(1), w("+"), i(1), w("add"), i(2), i(3)}), code);
    uint32_t index = 0;
    // Each step evaluates one whole expression, including its operators. It moves the index past
    // it and leaves the value in the argument slot: first 1 + 1 = 2 with the index at 3.
    ASSERT_EQ(do_next_index(&code.cell, &index), EXIT_CODE_NONE);
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(cell_int(data_stack.args), 2);
    ASSERT_EQ(do_next_index(&code.cell, &index), EXIT_CODE_NONE);
    EXPECT_EQ(index, 6u);
    EXPECT_EQ(cell_int(data_stack.args), 5);
    // At the end of the block a further step still returns EXIT_CODE_NONE. It leaves the index at
    // 6 and gives unset.
    ASSERT_EQ(do_next_index(&code.cell, &index), EXIT_CODE_NONE);
    EXPECT_EQ(index, 6u);
    EXPECT_EQ(cell_type(data_stack.args), T_UNSET);
}

} // namespace

namespace {

// A native called from C++ with check set tests its own arguments.
ExitCode native_checked(bool check, const int32_t*) {
    // Only with check set does the native test its own arguments. The first must be in a one-type
    // typeset of integer!, and the second must not be unset.
    if (check) {
        Cell integers;
        uint8_t t = T_INTEGER;
        typeset_make_at(&integers, &t, 1);
        native_arg_check(&integers, 0, 0);
        not_unset_check(1, data_stack.args + 1);
    }
    // The first argument is left as the call's result; the comparison-tag test relies on this when
    // it expects 2 back.
    stack_set_last_reset(data_stack.args);
    return EXIT_CODE_NONE;
}

TEST_F(InterpreterTest, ChecksOfNativesCalledFromCpp) {
    // native_checked is placed at slot 60, and "checked" is defined over that slot with the
    // parameters number and other. This gives argument errors names to report.
    native_register_at(60, native_checked);
    define_native("checked", blk({w("number"), w("other")}), 60, T_NATIVE);
    CellRoot word(word_intern("checked"));
    // The lambda marks a native frame for the word checked, pushes both arguments and calls the
    // native directly with check set. raised_code gives 0 when nothing is raised. The stack is
    // restored in either case.
    auto call = [&](const Cell& a, const Cell& b) {
        StackState saved = stack_save();
        int code = raised_code([&] {
            stack_mark_native(&word.cell);
            stack_push(&a);
            stack_push(&b);
            int32_t none[1] = {-1};
            native_checked(true, none);
            stack_unwind();
        });
        stack_restore(saved);
        return code;
    };
    Cell one = integer_cell(1), unset;
    cell_init(&unset, T_UNSET);
    // Two integers pass both checks, so nothing is raised.
    EXPECT_EQ(call(one, one), 0);
    // An unset first argument fails the integer typeset check. The error's first argument names
    // the native, and its third names the parameter.
    EXPECT_EQ(call(unset, one), script(ERR_EXPECT_ARG));
    EXPECT_EQ(symbol_text(error_in_flight.args[0].w2), "checked");
    EXPECT_EQ(symbol_text(error_in_flight.args[2].w2), "number");
    // An unset second argument is caught by the not-unset check, which names the parameter other.
    EXPECT_EQ(call(one, unset), script(ERR_EXPECT_ARG));
    EXPECT_EQ(symbol_text(error_in_flight.args[2].w2), "other");
}

// A native tagged with a comparison is computed on two integers without
// being called; an entry registered at its slot afterwards runs instead.
TEST_F(InterpreterTest, ComparisonTagOfANativeSlot) {
    native_register_at(28, native_checked);  // answers its first argument
    native_comparison_tag(28, CMP_LESSER);
    define_native("lt", blk({w("a"), w("b")}), 28, T_NATIVE);
    // With the CMP_LESSER tag, lt 2 1 is computed as a comparison, giving a logic false; it does
    // not give the 2 that native_checked would return.
    Cell r = run(blk({w("lt"), i(2), i(1)}));
    EXPECT_EQ(cell_type(&r), T_LOGIC);
    EXPECT_EQ(r.w1, 0u);
    r = run(blk({w("lt"), i(1), i(2)}));
    EXPECT_EQ(r.w1, 1u);
    // Registering at the slot again clears the tag, as native_comparison's -1 shows. After that
    // the native itself runs and returns its first argument, 2.
    native_register_at(28, native_checked);
    EXPECT_EQ(native_comparison(28), -1);
    EXPECT_EQ(int_of(run(blk({w("lt"), i(2), i(1)}))), 2);
}

TEST_F(InterpreterTest, ContextSlotsOfRunningAndFinishedFunctions) {
    run(blk({sw("h"), w("func"), blk({w("a")}), blk({w("a")})}));
    Cell h = get_global("h");
    // h is not running, so its context has no live frame. Reading slot 0 raises not-defined.
    Node context = function_context(&h);
    EXPECT_EQ(raised_code([&] { context_slot_at(context, 0); }), script(ERR_NOT_DEFINED));
    Cell x = word_intern("x");
    // For the global context, the slot for x's index gives the same address that word_get gives
    // for x.
    EXPECT_EQ(context_slot_at(global_context, x.w3), word_get(&x));
}

} // namespace
