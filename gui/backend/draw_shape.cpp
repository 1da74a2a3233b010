// The shape sub-dialect: moves, lines, arcs and Bezier curves, absolute (word)
// or relative (lit-word), building one path that `shape` fills and strokes
// and `clip` uses as a mask. The path is recorded first and handed to cairo
// at the end: as recorded while it lies within cairo's coordinates, else as
// lines cut to the part that can show.
#include "gui/backend/draw_context.hpp"
#include "core/symbol.hpp"
#include "runtime/collector.hpp"
#include "core/cycle.hpp"
#include "core/series.hpp"
#include "core/word.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace kel {

static constexpr double PI = 3.14159265358979323846;

// A point argument of a shape command: absolute, or added to the origin
// given (the current point) for the relative form.
static bool shape_point(DrawCursor& c, bool relative, double ox, double oy, double* x, double* y) {
    const Cell* v = c.peek();
    if (!draw_point_q(v)) return false;
    draw_point_of(v, x, y);
    if (relative) {
        *x += ox;
        *y += oy;
    }
    c.index++;
    return true;
}

// Reads the points of a curve command in groups of size; fewer than min
// groups, or an incomplete last group, is an error. Points of a group are
// relative to the current point at the start of its segment.
static std::vector<double> shape_groups(DrawCursor& c, const ShapePath& s, bool relative, int size,
                                        int min_groups) {
    std::vector<double> out;
    double ox = s.x, oy = s.y;
    int n = 0;
    double x, y;
    while (shape_point(c, relative, ox, oy, &x, &y)) {
        out.push_back(x);
        out.push_back(y);
        if (++n % size == 0) {  // the segment's end is the next origin
            ox = x;
            oy = y;
        }
    }
    if (n < size * min_groups || n % size) draw_invalid_at(c, c.index);
    return out;
}

static void shape_op(ShapePath& s, ShapeOp::Kind kind, std::initializer_list<double> values) {
    ShapeOp op{kind, {}};
    std::copy(values.begin(), values.end(), op.v);
    s.ops.push_back(op);
}

static void shape_cubic(ShapePath& s, double c1x, double c1y, double c2x, double c2y, double x, double y) {
    shape_op(s, ShapeOp::CURVE, {c1x, c1y, c2x, c2y, x, y});
    s.control_valid = true;
    s.control_x = c2x;
    s.control_y = c2y;
    s.x = x;
    s.y = y;
}

// A quadratic Bezier as the cubic of the same curve.
static void shape_quadratic(ShapePath& s, double qx, double qy, double x, double y) {
    shape_op(s, ShapeOp::CURVE, {s.x + 2.0 / 3 * (qx - s.x), s.y + 2.0 / 3 * (qy - s.y), x + 2.0 / 3 * (qx - x),
                                 y + 2.0 / 3 * (qy - y), x, y});
    s.control_valid = true;
    s.control_x = qx;
    s.control_y = qy;
    s.x = x;
    s.y = y;
}

// The reflection of the last control point about the current point, or the
// current point when the last segment was not a curve.
static void shape_reflected(const ShapePath& s, double* x, double* y) {
    if (!s.control_valid) {
        *x = s.x;
        *y = s.y;
        return;
    }
    *x = 2 * s.x - s.control_x;
    *y = 2 * s.y - s.control_y;
}

// An elliptical arc from the current point to (x, y): radii rx, ry, the
// ellipse turned by angle degrees; sweep picks the clockwise direction,
// large the longer of the two candidate arcs.
static void shape_arc(cairo_t* cr, ShapePath& s, double x, double y, double rx, double ry,
                      double angle, bool sweep, bool large) {
    double x1 = s.x, y1 = s.y;
    s.x = x;
    s.y = y;
    s.control_valid = false;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if ((x1 == x && y1 == y)) return;
    if (rx == 0 || ry == 0) {
        shape_op(s, ShapeOp::LINE, {x, y});
        return;
    }
    double phi = angle * PI / 180, cp = std::cos(phi), sp = std::sin(phi);
    double dx = (x1 - x) / 2, dy = (y1 - y) / 2;
    double x1p = cp * dx + sp * dy, y1p = -sp * dx + cp * dy;
    // Radii too small to reach are grown just enough; the ratio is taken
    // without squaring the radii, which tiny radii would turn into 0.
    double k = std::hypot(x1p / rx, y1p / ry);
    if (k > 1) {
        rx *= k;
        ry *= k;
    }
    double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    double coef = den > 0 ? std::sqrt(std::fmax(0.0, num / den)) : 0.0;
    if (large == sweep) coef = -coef;
    if (!draw_arc_drawable(cr, rx, ry)) {
        shape_op(s, ShapeOp::LINE, {x, y});
        return;
    }
    double cxp = coef * rx * y1p / ry, cyp = -coef * ry * x1p / rx;
    double cx = cp * cxp - sp * cyp + (x1 + x) / 2, cy = sp * cxp + cp * cyp + (y1 + y) / 2;
    double t1 = std::atan2((y1p - cyp) / ry, (x1p - cxp) / rx);
    double t2 = std::atan2((-y1p - cyp) / ry, (-x1p - cxp) / rx);
    double dt = t2 - t1;
    if (sweep && dt < 0) dt += 2 * PI;
    else if (!sweep && dt > 0) dt -= 2 * PI;
    shape_op(s, ShapeOp::ARC, {cx, cy, phi, rx, ry, t1, dt});
}

using ShapeCommand = void (*)(DrawContext& ctx, DrawCursor& c, bool relative);

static void shape_move(DrawContext& ctx, DrawCursor& c, bool relative) {
    ShapePath& s = ctx.shape;
    double x, y;
    if (!shape_point(c, relative, s.x, s.y, &x, &y)) draw_invalid_at(c, c.index);
    shape_op(s, ShapeOp::MOVE, {x, y});
    s.x = x;
    s.y = y;
    s.control_valid = false;
}

static void shape_line(DrawContext& ctx, DrawCursor& c, bool relative) {
    ShapePath& s = ctx.shape;
    double x, y;
    if (!shape_point(c, relative, s.x, s.y, &x, &y)) draw_invalid_at(c, c.index);
    do {
        shape_op(s, ShapeOp::LINE, {x, y});
        s.x = x;
        s.y = y;
    } while (shape_point(c, relative, s.x, s.y, &x, &y));
    s.control_valid = false;
}

// A horizontal (x changes) or vertical line to a coordinate or by an offset.
static void shape_axis_line(DrawContext& ctx, DrawCursor& c, bool relative, bool vertical) {
    ShapePath& s = ctx.shape;
    double n = draw_number_arg(c);
    double& coord = vertical ? s.y : s.x;
    coord = relative ? coord + n : n;
    shape_op(s, ShapeOp::LINE, {s.x, s.y});
    s.control_valid = false;
}

static void shape_hline(DrawContext& ctx, DrawCursor& c, bool relative) { shape_axis_line(ctx, c, relative, false); }
static void shape_vline(DrawContext& ctx, DrawCursor& c, bool relative) { shape_axis_line(ctx, c, relative, true); }

static void shape_arc_cmd(DrawContext& ctx, DrawCursor& c, bool relative) {
    ShapePath& s = ctx.shape;
    double x, y;
    if (!shape_point(c, relative, s.x, s.y, &x, &y)) draw_invalid_at(c, c.index);
    double rx = draw_number_arg(c), ry = draw_number_arg(c), angle = draw_number_arg(c);
    bool sweep = false, large = false;
    for (int i = 0; i < 2; i++) {
        const Cell* v = c.peek();
        if (!v || cell_type(v) != T_WORD) break;
        if (!sweep && draw_word_is(v, DW_SWEEP)) sweep = true;
        else if (!large && draw_word_is(v, DW_LARGE)) large = true;
        else break;
        c.index++;
    }
    shape_arc(ctx.cr, s, x, y, rx, ry, angle, sweep, large);
}

static void shape_curve(DrawContext& ctx, DrawCursor& c, bool relative) {
    ShapePath& s = ctx.shape;
    std::vector<double> p = shape_groups(c, s, relative, 3, 1);
    for (size_t i = 0; i < p.size(); i += 6)
        shape_cubic(s, p[i], p[i + 1], p[i + 2], p[i + 3], p[i + 4], p[i + 5]);
}

static void shape_qcurve(DrawContext& ctx, DrawCursor& c, bool relative) {
    ShapePath& s = ctx.shape;
    std::vector<double> p = shape_groups(c, s, relative, 2, 1);
    for (size_t i = 0; i < p.size(); i += 4) shape_quadratic(s, p[i], p[i + 1], p[i + 2], p[i + 3]);
}

static void shape_curv(DrawContext& ctx, DrawCursor& c, bool relative) {
    ShapePath& s = ctx.shape;
    std::vector<double> p = shape_groups(c, s, relative, 2, 1);
    for (size_t i = 0; i < p.size(); i += 4) {
        double c1x, c1y;
        shape_reflected(s, &c1x, &c1y);
        shape_cubic(s, c1x, c1y, p[i], p[i + 1], p[i + 2], p[i + 3]);
    }
}

static void shape_qcurv(DrawContext& ctx, DrawCursor& c, bool relative) {
    ShapePath& s = ctx.shape;
    std::vector<double> p = shape_groups(c, s, relative, 1, 1);
    for (size_t i = 0; i < p.size(); i += 2) {
        double qx, qy;
        shape_reflected(s, &qx, &qy);
        shape_quadratic(s, qx, qy, p[i], p[i + 1]);
    }
}

static void shape_close(DrawContext& ctx, DrawCursor&, bool) {
    ShapePath& s = ctx.shape;
    shape_op(s, ShapeOp::CLOSE, {});
    shape_op(s, ShapeOp::MOVE, {s.x, s.y});
    s.control_valid = false;
}

static const std::pair<const char*, ShapeCommand> SHAPE_COMMANDS[] = {
    {"move", shape_move}, {"line", shape_line}, {"hline", shape_hline}, {"vline", shape_vline},
    {"arc", shape_arc_cmd}, {"curve", shape_curve}, {"qcurve", shape_qcurve}, {"curv", shape_curv},
    {"qcurv", shape_qcurv}, {"close", shape_close},
};

static std::unordered_map<uint32_t, ShapeCommand>& shape_table() {
    static std::unordered_map<uint32_t, ShapeCommand> table;
    if (table.empty())
        for (const auto& def : SHAPE_COMMANDS) table[symbol_resolve(symbol_make(def.first))] = def.second;
    return table;
}

// Evaluates one shape block into cairo's current path.
static void shape_eval(DrawContext& ctx, const Cell* block) {
    draw_block_enter(block);
    CellRoot root(*block);
    CycleGuard guard(series_node(block));
    DrawCursor c{&root.cell, uint32_t(series_index(block))};
    while (c.index < c.tail()) {
        const Cell* v = c.at(c.index);
        uint8_t t = cell_type(v);
        if (t == T_WORD || t == T_LIT_WORD) {
            auto it = shape_table().find(symbol_resolve(word_symbol(v)));
            if (it == shape_table().end()) draw_invalid_at(c, c.index);
            c.index++;
            it->second(ctx, c, t == T_LIT_WORD);
        } else if (t == T_SET_WORD) {
            draw_set_word(v, c);
            c.index++;
        } else if (t == T_BLOCK) {
            CellRoot nested(*v);
            c.index++;
            shape_eval(ctx, &nested.cell);
        } else {
            draw_invalid_at(c, c.index);
        }
    }
}

// Starts a path at 0x0, as every shape does.
static void shape_begin(DrawContext& ctx) {
    ctx.shape = ShapePath{};
    cairo_new_path(ctx.cr);
    shape_op(ctx.shape, ShapeOp::MOVE, {0, 0});
}

// A point of an arc's unit circle in user units.
static Pt arc_point(const ShapeOp& op, double x, double y) {
    double cp = std::cos(op.v[2]), sp = std::sin(op.v[2]);
    x *= op.v[3];
    y *= op.v[4];
    return {op.v[0] + cp * x - sp * y, op.v[1] + sp * x + cp * y};
}

// The points that tell whether the path lies within cairo's range: the ends
// and control points, and the corners of each arc's ellipse's box.
static std::vector<Pt> shape_reach(const std::vector<ShapeOp>& ops) {
    std::vector<Pt> pts;
    for (const ShapeOp& op : ops) {
        switch (op.kind) {
        case ShapeOp::MOVE: case ShapeOp::LINE: pts.push_back({op.v[0], op.v[1]}); break;
        case ShapeOp::CURVE:
            for (int i = 0; i < 6; i += 2) pts.push_back({op.v[i], op.v[i + 1]});
            break;
        case ShapeOp::ARC:
            for (double x : {-1.0, 1.0})
                for (double y : {-1.0, 1.0}) pts.push_back(arc_point(op, x, y));
            break;
        case ShapeOp::CLOSE: break;
        }
    }
    return pts;
}

// Hands the recorded path to cairo as it was built.
static void shape_replay(cairo_t* cr, const std::vector<ShapeOp>& ops) {
    for (const ShapeOp& op : ops) {
        const double* v = op.v;
        switch (op.kind) {
        case ShapeOp::MOVE: cairo_move_to(cr, v[0], v[1]); break;
        case ShapeOp::LINE: cairo_line_to(cr, v[0], v[1]); break;
        case ShapeOp::CURVE: cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]); break;
        case ShapeOp::CLOSE: cairo_close_path(cr); break;
        case ShapeOp::ARC:
            cairo_save(cr);
            cairo_translate(cr, v[0], v[1]);
            cairo_rotate(cr, v[2]);
            cairo_scale(cr, v[3], v[4]);
            if (v[6] >= 0) cairo_arc(cr, 0, 0, 1, v[5], v[5] + v[6]);
            else cairo_arc_negative(cr, 0, 0, 1, v[5], v[5] + v[6]);
            cairo_restore(cr);
            break;
        }
    }
}

// The recorded path as figures of lines, its curves and arcs flattened
// where they can show.
static std::vector<DrawFigure> shape_figures(cairo_t* cr, const std::vector<ShapeOp>& ops) {
    std::vector<DrawFigure> figures(1);
    auto current = [&]() -> DrawFigure& { return figures.back(); };
    for (const ShapeOp& op : ops) {
        const double* v = op.v;
        switch (op.kind) {
        case ShapeOp::MOVE:
            if (current().pts.size() > 1) figures.emplace_back();
            current().pts.assign(1, Pt{v[0], v[1]});
            break;
        case ShapeOp::LINE: current().pts.push_back({v[0], v[1]}); break;
        case ShapeOp::CURVE:
            draw_cubic_lines(cr, current().pts.back(), {v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}, current().pts);
            break;
        case ShapeOp::CLOSE:
            current().closed = true;
            figures.push_back(DrawFigure{{current().pts.front()}, false});
            break;
        case ShapeOp::ARC:
            draw_arc_lines(cr, {v[0], v[1]}, v[3], v[4], v[2], v[5], v[6], current().pts);
            break;
        }
    }
    return figures;
}

// Makes the recorded path cairo's current path, or, when it reaches past
// cairo's range, gives back its figures to be drawn cut.
static bool shape_to_cairo(DrawContext& ctx, std::vector<DrawFigure>* figures) {
    std::vector<ShapeOp> ops = std::move(ctx.shape.ops);
    ctx.shape = ShapePath{};
    cairo_new_path(ctx.cr);
    if (draw_points_in_range(ctx.cr, shape_reach(ops))) {
        shape_replay(ctx.cr, ops);
        return true;
    }
    *figures = shape_figures(ctx.cr, ops);
    return false;
}

void cmd_shape(DrawContext& ctx, DrawCursor& c) {
    const Cell* v = c.peek();
    if (!v || cell_type(v) != T_BLOCK) draw_invalid_at(c, c.index);
    CellRoot block(*v);
    c.index++;
    shape_begin(ctx);
    try {
        shape_eval(ctx, &block.cell);
    } catch (...) {
        cairo_new_path(ctx.cr);
        ctx.shape = ShapePath{};
        throw;
    }
    std::vector<DrawFigure> figures;
    if (shape_to_cairo(ctx, &figures)) draw_fill_stroke(ctx);
    else draw_figures(ctx, figures, CAIRO_FILL_RULE_EVEN_ODD);
}

void draw_shape_clip_path(DrawContext& ctx, const Cell* block) {
    shape_begin(ctx);
    try {
        shape_eval(ctx, block);
    } catch (...) {
        cairo_new_path(ctx.cr);
        ctx.shape = ShapePath{};
        throw;
    }
    std::vector<DrawFigure> figures;
    if (!shape_to_cairo(ctx, &figures)) draw_figures_path(ctx.cr, figures);
    cairo_set_fill_rule(ctx.cr, CAIRO_FILL_RULE_WINDING);
}

} // namespace kel
