/*
 * Tests the percent type, a double shown scaled by 100 with a percent sign, which relies on the
 * float kernel for math and rounding. formed() turns a double into percent text through
 * percent_form. The tests cover form output, arithmetic and rounding that keep the percent type,
 * and registration that takes over float's actions except for its own form and mold.
 */
#include "datatypes/percent.hpp"
#include "datatypes/float.hpp"
#include "core/mold_text.hpp"
#include "core/registry.hpp"
#include "runtime/collector.hpp"
#include "runtime/memory.hpp"
#include "tests/support/number_fixture.hpp"
#include <gtest/gtest.h>
#include <string>

using namespace kel;
using namespace kel::testing;

namespace {

// float_pretty is a global switch that the Form test flips, so the fixture clears it before and
// after each test.
struct Percent : NumberTest {
    void SetUp() override {
        NumberTest::SetUp();
        float_pretty = false;
    }
    void TearDown() override { float_pretty = false; }
};

// Forms a percent from d with a budget of 100, and the remainder must match the text length: 12.5%
// leaves 95.
std::string formed(double d) {
    Cell target, value;
    percent_init(&value, d);
    string_make_empty_at(&target, 16);
    int32_t left = percent_form(&value, &target, false, false, false, false, 100, 0);
    SeriesBuffer* b = series_buffer(target.w2);
    std::string text(reinterpret_cast<const char*>(b->head_ptr()), b->tail - b->head);
    EXPECT_EQ(left, 100 - int32_t(text.size()));
    return text;
}

} // namespace

// With pretty on, 1e-22 forms as 0%, and infinity forms with no percent sign.
TEST_F(Percent, Form) {
    struct Case { double d; bool pretty; const char* text; };
    const Case cases[] = {
        {0.125, false, "12.5%"}, {1.0, false, "100%"}, {0.001, false, "0.1%"},
        {1e-22, true, "0%"}, {1.0 / 0.0, false, "1.#INF"}, {-0.5, false, "-50%"},
    };
    for (const Case& c : cases) {
        float_pretty = c.pretty;
        EXPECT_EQ(formed(c.d), c.text) << c.d;
    }
}

// Percent times an integer stays percent (0.5 * 2 is 1.0). Dividing by integer zero gives infinity
// rather than raising. A percent equals the same float under equal but not under strict equal.
TEST_F(Percent, ArithmeticKeepsTheLeftType) {
    Cell half, two{T_INTEGER, 0, 2, 0};
    percent_init(&half, 0.5);
    float_multiply(&half, &two);
    EXPECT_EQ(cell_type(&half), T_PERCENT);
    EXPECT_EQ(cell_double(&half), 1.0);

    Cell one_percent, zero{T_INTEGER, 0, 0, 0};
    percent_init(&one_percent, 0.01);
    float_divide(&one_percent, &zero);
    EXPECT_EQ(formed(cell_double(&one_percent)), "1.#INF");

    Cell fifty, f{T_FLOAT, 0, 0, 0};
    percent_init(&fifty, 0.5);
    cell_set_double(&f, 0.5);
    EXPECT_EQ(float_compare(&fifty, &f, CMP_EQUAL), 0);
    EXPECT_EQ(float_compare(&fifty, &f, CMP_STRICT_EQUAL), 1);
}

// Default rounding works in whole percent units, so 0.12345 becomes 0.12 and keeps the percent
// type.
TEST_F(Percent, RoundsInUnitsOfOnePercent) {
    Cell v;
    percent_init(&v, 0.12345);
    float_round(&v, nullptr, false, false, false, false, false, false);
    EXPECT_EQ(cell_type(&v), T_PERCENT);
    EXPECT_DOUBLE_EQ(cell_double(&v), 0.12);
}

// After registration, percent shares round and make with float, has its own form and mold, and has
// no AND action.
TEST_F(Percent, RegistersOverFloatWithItsOwnText) {
    datatype_registry_init();
    init_float();
    init_percent();
    EXPECT_EQ(action_slot(T_PERCENT, A_ROUND), action_slot(T_FLOAT, A_ROUND));
    EXPECT_EQ(action_slot(T_PERCENT, A_MAKE), action_slot(T_FLOAT, A_MAKE));
    EXPECT_EQ(action_slot(T_PERCENT, A_FORM), action_fn(&percent_form));
    EXPECT_EQ(action_slot(T_PERCENT, A_MOLD), action_fn(&percent_mold));
    EXPECT_EQ(action_slot(T_PERCENT, A_AND_T), nullptr);
}
