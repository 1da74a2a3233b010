// Draw state: solid pens and fills, line attributes, anti-aliasing, clips,
// transforms, shadows, and saving and restoring the state around scopes.
#include "core/series.hpp"
#include "gui/backend/draw_context.hpp"
#include "datatypes/pair.hpp"
#include "runtime/collector.hpp"

#include <cmath>
#include <utility>

namespace kel {

// ---- attributes ------------------------------------------------------------------------------

DrawAttrs::DrawAttrs(const DrawAttrs& o)
    : pen(o.pen), fill(o.fill), saved_pen_kind(o.saved_pen_kind), line_width(o.line_width),
      line_join(o.line_join), line_cap(o.line_cap), dashes(o.dashes), anti_alias(o.anti_alias),
      collapsed(o.collapsed), font(o.font ? pango_font_description_copy(o.font) : nullptr),
      text_color(o.text_color), text_color_lock(o.text_color_lock), underline(o.underline),
      strike(o.strike), shadows(o.shadows) {}

// Each DrawAttrs owns its own copy of the font description. The old one is freed only after the
// new copy is taken, and the self-assignment guard stops a description from being freed and then
// copied.
DrawAttrs& DrawAttrs::operator=(const DrawAttrs& o) {
    if (this == &o) return *this;
    PangoFontDescription* old = font;
    pen = o.pen;
    fill = o.fill;
    saved_pen_kind = o.saved_pen_kind;
    line_width = o.line_width;
    line_join = o.line_join;
    line_cap = o.line_cap;
    dashes = o.dashes;
    anti_alias = o.anti_alias;
    collapsed = o.collapsed;
    font = o.font ? pango_font_description_copy(o.font) : nullptr;
    if (old) pango_font_description_free(old);
    text_color = o.text_color;
    text_color_lock = o.text_color_lock;
    underline = o.underline;
    strike = o.strike;
    shadows = o.shadows;
    return *this;
}

// Frees the font description this DrawAttrs owns. Copies made by the copy constructor or operator=
// hold their own, so each is freed once.
DrawAttrs::~DrawAttrs() {
    if (font) pango_font_description_free(font);
}

// Pairs cairo_save with a copy of the attributes. The destructor puts back both cairo's state
// (matrix, clip) and the attributes together, also while an exception unwinds through a scope.
DrawScope::DrawScope(DrawContext& c) : ctx(c), saved(c.a) { cairo_save(c.cr); }

DrawScope::~DrawScope() {
    cairo_restore(ctx.cr);
    ctx.a = saved;
}

// Starts each drawing with a solid pen and no fill, both of colour 0, identity brush transforms
// and default anti-aliasing.
void draw_state_begin(DrawContext& ctx) {
    ctx.a = DrawAttrs{};
    cairo_matrix_init_identity(&ctx.a.pen.transform);
    cairo_matrix_init_identity(&ctx.a.fill.transform);
    ctx.a.pen.kind = BRUSH_SOLID;
    ctx.a.fill.kind = BRUSH_NONE;
    ctx.a.pen.color = ctx.a.fill.color = 0;
    cairo_set_antialias(ctx.cr, CAIRO_ANTIALIAS_DEFAULT);
}

// ---- pens ------------------------------------------------------------------------------------

void draw_pen_color(DrawContext& ctx, Brush& brush, uint32_t color, bool is_pen) {
    // The text colour follows the pen unless a font with its own colour locked it (see cmd_font).
    if (is_pen && !ctx.a.text_color_lock) ctx.a.text_color = color;
    brush.kind = BRUSH_SOLID;
    brush.color = color;
    brush.pattern = PatternRef{};
    brush.gradient = GRADIENT_NONE;
    cairo_matrix_init_identity(&brush.transform);
    // At line width 0 the pen stays off, and its kind waits in saved_pen_kind. Example: line-width
    // 0, then pen gives kind NONE with SOLID saved; a later line-width 2 turns it back to SOLID.
    if (is_pen && ctx.a.line_width == 0.0) {
        ctx.a.saved_pen_kind = BRUSH_SOLID;
        brush.kind = BRUSH_NONE;
    }
}

void draw_line_width(DrawContext& ctx, double w) {
    // The negated test also catches NaN, for which every comparison is false.
    if (!(w > 0.0)) w = 0.0;  // a negative or NaN width strokes nothing, as 0 does
    if (w == 0.0) {
        // The kind is saved only on the step from a positive width to 0. A second zero would
        // otherwise save NONE and lose the real pen kind.
        if (ctx.a.line_width != 0.0) ctx.a.saved_pen_kind = ctx.a.pen.kind;
        ctx.a.pen.kind = BRUSH_NONE;
        ctx.a.line_width = 0.0;
        return;
    }
    if (w == ctx.a.line_width) return;
    // Leaving width 0 gives the pen back the kind it had before.
    if (ctx.a.line_width == 0.0) ctx.a.pen.kind = ctx.a.saved_pen_kind;
    ctx.a.line_width = w;
}

void cmd_line_width(DrawContext& ctx, DrawCursor& c) {
    const Cell* v = c.peek();
    if (!draw_number_q(v)) draw_invalid_at(c, c.index);
    double w = draw_number_of(v);
    c.index++;
    draw_line_width(ctx, w);
}

// A word argument, or draw-invalid at its place.
static const Cell* word_arg(DrawCursor& c) {
    const Cell* v = c.peek();
    if (!v || cell_type(v) != T_WORD) draw_invalid_at(c, c.index);
    c.index++;
    return v;
}

// The value a word argument names in the table; words not in it take the first.
template <typename T, size_t N>
static T word_choice(DrawCursor& c, const std::pair<DrawWord, T> (&table)[N]) {
    // Unknown words fall back to the table's first entry. For example, line-cap with any word
    // other than square or round gives CAIRO_LINE_CAP_BUTT.
    const Cell* v = word_arg(c);
    for (const auto& entry : table)
        if (draw_word_is(v, entry.first)) return entry.second;
    return table[0].second;
}

void cmd_line_join(DrawContext& ctx, DrawCursor& c) {
    // miter-bevel: a miter that turns into a bevel past the miter limit, as
    // cairo's miter join does.
    static const std::pair<DrawWord, cairo_line_join_t> joins[] = {
        {DW_MITER, CAIRO_LINE_JOIN_MITER}, {DW_MITER_BEVEL, CAIRO_LINE_JOIN_MITER},
        {DW_ROUND, CAIRO_LINE_JOIN_ROUND}, {DW_BEVEL, CAIRO_LINE_JOIN_BEVEL}};
    ctx.a.line_join = word_choice(c, joins);
}

void cmd_line_cap(DrawContext& ctx, DrawCursor& c) {
    static const std::pair<DrawWord, cairo_line_cap_t> caps[] = {
        {DW_FLAT, CAIRO_LINE_CAP_BUTT}, {DW_SQUARE, CAIRO_LINE_CAP_SQUARE}, {DW_ROUND, CAIRO_LINE_CAP_ROUND}};
    ctx.a.line_cap = word_choice(c, caps);
}

void cmd_line_pattern(DrawContext& ctx, DrawCursor& c) {
    std::vector<double> dashes;
    bool any_length = false;
    // Takes every integer that follows and stops at the first other value, which is left for the
    // caller. Example: 5 0 -3 gives dashes {5, 0, 0}.
    for (const Cell* v; (v = c.peek()) && cell_type(v) == T_INTEGER; c.index++) {
        int32_t n = cell_int(v);
        if (n < 0) n = 0;  // a negative length is no length
        if (n > 0) any_length = true;
        dashes.push_back(double(n));
    }
    // A pattern of nothing but zero lengths would draw nothing at all; it
    // reads as solid.
    if (!any_length) dashes.clear();
    ctx.a.dashes = std::move(dashes);
}

void cmd_anti_alias(DrawContext& ctx, DrawCursor& c) {
    const Cell* v = word_arg(c);
    // Every word except off turns anti-aliasing on.
    ctx.a.anti_alias = !draw_word_is(v, DW_OFF);
}

// ---- transforms ------------------------------------------------------------------------------

enum TransformTarget { TARGET_DRAWING, TARGET_PEN, TARGET_FILL };

// An optional 'pen or 'fill-pen after a transform command.
static TransformTarget target_arg(DrawCursor& c) {
    // Only the lit-words 'pen and 'fill-pen are taken. Any other value is left in place, and the
    // transform applies to the drawing.
    const Cell* v = c.peek();
    if (v && cell_type(v) == T_LIT_WORD) {
        if (draw_word_is(v, DW_PEN)) { c.index++; return TARGET_PEN; }
        if (draw_word_is(v, DW_FILL_PEN)) { c.index++; return TARGET_FILL; }
    }
    return TARGET_DRAWING;
}

static bool scale_q(const Cell* v) {
    // A percent is accepted as a scale only when it is finite. scale_arg then reads it through
    // draw_number_of like a number.
    return draw_number_q(v) || (v && cell_type(v) == T_PERCENT && std::isfinite(cell_double(v)));
}

static double scale_arg(DrawCursor& c) {
    const Cell* v = c.peek();
    if (!scale_q(v)) draw_invalid_at(c, c.index);
    c.index++;
    return draw_number_of(v);
}

// Makes m (applied before the transforms in force) part of the target's
// transform. A brush takes it only when it is a gradient or a tile.
static void transform_apply(DrawContext& ctx, TransformTarget target, const cairo_matrix_t* m) {
    if (target != TARGET_DRAWING) {
        Brush& b = target == TARGET_PEN ? ctx.a.pen : ctx.a.fill;
        if (b.kind > BRUSH_SOLID)
            matrix_multiply(m, &b.transform, &b.transform, false);
        return;
    }
    // Once the drawing transform has collapsed, later transforms are ignored until reset-matrix
    // clears the flag. A DrawScope also restores the flag, since it is part of the attributes.
    if (ctx.a.collapsed) return;
    cairo_matrix_t cur, next;
    cairo_get_matrix(ctx.cr, &cur);
    matrix_multiply(m, &cur, &next, false);
    // cairo takes only a matrix whose determinant is finite and not 0; a
    // product that over- or underflows is a collapse as a scaling by 0 is.
    double det = next.xx * next.yy - next.yx * next.xy;
    // Example: scale 0 1 gives det = 0, so collapsed is set and cairo keeps its previous matrix.
    // Text drawing checks the flag and draws nothing while it is set.
    if (!std::isfinite(det) || det == 0.0 || !std::isfinite(next.x0) || !std::isfinite(next.y0)) {
        ctx.a.collapsed = true;
        return;
    }
    cairo_set_matrix(ctx.cr, &next);
}

// Applies m to the target, then runs the optional trailing block with the
// state saved around both.
static void transform_finish(DrawContext& ctx, DrawCursor& c, TransformTarget target,
                             const cairo_matrix_t* m) {
    const Cell* v = c.peek();
    // The scope is opened before the transform is applied, so the block's end undoes it. Without a
    // block the transform stays in force.
    if (v && cell_type(v) == T_BLOCK) {
        CellRoot block(*v);
        c.index++;
        DrawScope scope(ctx);
        transform_apply(ctx, target, m);
        draw_parse(ctx, &block.cell);
        return;
    }
    transform_apply(ctx, target, m);
}

// cairo_matrix_t's field order is xx, yx, xy, yy, x0, y0, so this is the identity.
static const cairo_matrix_t IDENTITY = {1, 0, 0, 1, 0, 0};

void cmd_rotate(DrawContext& ctx, DrawCursor& c) {
    TransformTarget target = target_arg(c);
    double angle = draw_number_arg(c);
    double cx = 0, cy = 0;
    // The centre of rotation is optional and defaults to 0x0.
    draw_opt_point(c, &cx, &cy);
    cairo_matrix_t m;
    matrix_rotate(&IDENTITY, angle, cx, cy, &m, false);
    transform_finish(ctx, c, target, &m);
}

void cmd_scale(DrawContext& ctx, DrawCursor& c) {
    TransformTarget target = target_arg(c);
    // Both factors are required; a single scale value is an error at the missing second one.
    double sx = scale_arg(c);
    double sy = scale_arg(c);
    double cx = 0, cy = 0;
    draw_opt_point(c, &cx, &cy);
    cairo_matrix_t m;
    matrix_scale(&IDENTITY, sx, sy, cx, cy, &m, false);
    transform_finish(ctx, c, target, &m);
}

void cmd_translate(DrawContext& ctx, DrawCursor& c) {
    TransformTarget target = target_arg(c);
    double x, y;
    if (!draw_opt_point(c, &x, &y)) draw_invalid_at(c, c.index);
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, x, y);
    transform_finish(ctx, c, target, &m);
}

void cmd_skew(DrawContext& ctx, DrawCursor& c) {
    TransformTarget target = target_arg(c);
    // The second skew angle is optional and is 0 when the next value is not a number.
    double ax = draw_number_arg(c);
    double ay = 0;
    if (draw_number_q(c.peek())) ay = draw_number_arg(c);
    double cx = 0, cy = 0;
    draw_opt_point(c, &cx, &cy);
    cairo_matrix_t m;
    matrix_skew(&IDENTITY, ax, ay, cx, cy, &m, false);
    transform_finish(ctx, c, target, &m);
}

void cmd_transform(DrawContext& ctx, DrawCursor& c) {
    TransformTarget target = target_arg(c);
    // Arguments run: optional centre, angle, x and y scale, then a required translation point. The
    // centre serves both the rotation and the scaling.
    double cx = 0, cy = 0;
    draw_opt_point(c, &cx, &cy);
    double angle = draw_number_arg(c);
    double sx = scale_arg(c);
    double sy = scale_arg(c);
    double tx, ty;
    if (!draw_opt_point(c, &tx, &ty)) draw_invalid_at(c, c.index);
    // Three commands in a row, each applied before those in force:
    // translate x scale x rotate.
    cairo_matrix_t r, s, t, m;
    matrix_rotate(&IDENTITY, angle, cx, cy, &r, false);
    matrix_scale(&IDENTITY, sx, sy, cx, cy, &s, false);
    cairo_matrix_init_translate(&t, tx, ty);
    matrix_multiply(&t, &s, &m, false);
    // m is both input and output here; the product is t x s x r.
    matrix_multiply(&m, &r, &m, false);
    transform_finish(ctx, c, target, &m);
}

void cmd_matrix(DrawContext& ctx, DrawCursor& c) {
    TransformTarget target = target_arg(c);
    const Cell* v = c.peek();
    if (!v || cell_type(v) != T_BLOCK) draw_invalid_at(c, c.index);
    CellRoot block(*v);
    DrawCursor inner{&block.cell, uint32_t(series_index(&block.cell))};
    // The index is checked first so that tail minus index cannot wrap below zero. The block must
    // hold exactly six values from its index.
    if (inner.index > inner.tail() || inner.tail() - inner.index != 6) draw_invalid_at(c, c.index);
    double f[6];
    for (int i = 0; i < 6; i++) {
        const Cell* n = inner.at(inner.index + i);
        if (!draw_number_q(n)) draw_invalid_at(inner, inner.index + i);
        f[i] = draw_number_of(n);
    }
    // The cursor moves past the block only after all six numbers are read, so an error points at
    // the block or at the bad number. matrix takes no trailing block and does not go through
    // transform_finish.
    c.index++;
    cairo_matrix_t m;
    cairo_matrix_init(&m, f[0], f[1], f[2], f[3], f[4], f[5]);
    transform_apply(ctx, target, &m);
}

void cmd_reset_matrix(DrawContext& ctx, DrawCursor& c) {
    TransformTarget target = target_arg(c);
    // For the drawing, the transform goes back to ctx.base and any collapse is cleared. A brush
    // transform is reset only for gradients and tiles.
    if (target == TARGET_DRAWING) {
        ctx.a.collapsed = false;
        cairo_set_matrix(ctx.cr, &ctx.base);
        return;
    }
    Brush& b = target == TARGET_PEN ? ctx.a.pen : ctx.a.fill;
    if (b.kind > BRUSH_SOLID) cairo_matrix_init_identity(&b.transform);
}

void cmd_invert_matrix(DrawContext& ctx, DrawCursor& c) {
    TransformTarget target = target_arg(c);
    if (target != TARGET_DRAWING) {
        Brush& b = target == TARGET_PEN ? ctx.a.pen : ctx.a.fill;
        if (b.kind > BRUSH_SOLID) matrix_invert(&b.transform, &b.transform);
        return;
    }
    if (ctx.a.collapsed) return;
    // The transform in force is U x base; U is inverted, base stays.
    cairo_matrix_t cur, base_inv, u, next;
    cairo_get_matrix(ctx.cr, &cur);
    matrix_invert(&ctx.base, &base_inv);
    // u = cur x base^-1 strips the base, and next = u^-1 x base puts it back. The result is that
    // only the user's part is inverted.
    matrix_multiply(&cur, &base_inv, &u, false);
    matrix_invert(&u, &u);
    matrix_multiply(&u, &ctx.base, &next, false);
    cairo_set_matrix(ctx.cr, &next);
}

// ---- clips -----------------------------------------------------------------------------------

void cmd_clip(DrawContext& ctx, DrawCursor& c) {
    const Cell* v = c.peek();
    // A point starts a rectangle given by two corners; a block is a shape path.
    bool rect = draw_point_q(v);
    if (!rect && !(v && cell_type(v) == T_BLOCK)) draw_invalid_at(c, c.index);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // The argument is rooted for either form, but only the block form reads path_block.
    CellRoot path_block(*v);
    c.index++;
    if (rect) {
        draw_point_of(v, &x1, &y1);
        if (!draw_opt_point(c, &x2, &y2)) draw_invalid_at(c, c.index);
    }
    // The mode word is accepted; each clip narrows the clip in force.
    const Cell* mode = c.peek();
    // The mode word is consumed only when it is a plain word. Every mode ends in the same
    // cairo_clip.
    if (mode && (draw_word_is(mode, DW_REPLACE) || draw_word_is(mode, DW_INTERSECT) ||
                 draw_word_is(mode, DW_UNION) || draw_word_is(mode, DW_XOR) ||
                 draw_word_is(mode, DW_EXCLUDE)) && cell_type(mode) == T_WORD)
        c.index++;
    auto apply = [&]() {
        // The anti-alias setting is applied before clipping so that the clip's edge follows it.
        cairo_set_antialias(ctx.cr, ctx.a.anti_alias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
        if (rect) {
            cairo_new_path(ctx.cr);
            // fmin and fabs accept the corners in either order. Example: 10x10 and 0x0 give the
            // rectangle 0, 0, 10, 10.
            cairo_rectangle(ctx.cr, std::fmin(x1, x2), std::fmin(y1, y2), std::fabs(x2 - x1),
                            std::fabs(y2 - y1));
            // The shape path sets the winding rule itself, in draw_shape_clip_path, so both forms
            // clip with the same rule.
            cairo_set_fill_rule(ctx.cr, CAIRO_FILL_RULE_WINDING);
        } else {
            draw_shape_clip_path(ctx, &path_block.cell);
        }
        cairo_clip(ctx.cr);
    };
    const Cell* after = c.peek();
    // With a trailing block, the clip lasts only for that block, as with transforms. Without one,
    // it narrows the clip for the rest of the scope.
    if (after && cell_type(after) == T_BLOCK) {
        CellRoot block(*after);
        c.index++;
        DrawScope scope(ctx);
        apply();
        draw_parse(ctx, &block.cell);
        return;
    }
    apply();
}

void cmd_push(DrawContext& ctx, DrawCursor& c) {
    const Cell* v = c.peek();
    if (!v || cell_type(v) != T_BLOCK) draw_invalid_at(c, c.index);
    CellRoot block(*v);
    c.index++;
    // The block is drawn inside a saved scope, so changes made inside it end with it.
    draw_parse_scoped(ctx, &block.cell);
}

// ---- shadows ---------------------------------------------------------------------------------

void cmd_shadow(DrawContext& ctx, DrawCursor& c) {
    const Cell* v = c.peek();
    // The word off clears every shadow. Any other word, or a value that is neither a pair nor a
    // word, is an error.
    if (!v || (cell_type(v) != T_PAIR && cell_type(v) != T_WORD)) draw_invalid_at(c, c.index);
    if (cell_type(v) == T_WORD) {
        if (!draw_word_is(v, DW_OFF)) draw_invalid_at(c, c.index);
        c.index++;
        ctx.a.shadows.clear();
        return;
    }
    // The pair is the offset; blur, spread and colour start at 0, and inset starts false.
    Shadow s{double(pair_x(v)), double(pair_y(v)), 0, 0, 0, false};
    c.index++;
    // Optional values must come in this fixed order: blur, spread, colour, inset. Example: a pair
    // of 2x3 followed by 4 and a colour gives offset 2,3, blur 4, spread 0 and that colour.
    if ((v = c.peek()) && cell_type(v) == T_INTEGER) { s.blur = cell_int(v); c.index++; }
    if ((v = c.peek()) && cell_type(v) == T_INTEGER) { s.spread = cell_int(v); c.index++; }
    uint32_t color;
    if ((v = c.peek()) && draw_color_ref(v, &color)) { s.color = color; c.index++; }
    if ((v = c.peek()) && cell_type(v) == T_WORD && draw_word_is(v, DW_INSET)) {
        s.inset = true;
        c.index++;
    }
    // Shadows add up: each shadow command appends one, until shadow off clears the list.
    ctx.a.shadows.push_back(s);
}

} // namespace kel
