// Draw primitives: lines, boxes, polygons, circles, ellipses, arcs, curves,
// splines and images, each filled then stroked with the pen and fill in
// force, and the drop shadows of boxes and ellipses.
#include "gui/backend/draw_context.hpp"
#include "datatypes/image.hpp"
#include "runtime/collector.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kel {

static constexpr double PI = 3.14159265358979323846;

// ---- arguments -------------------------------------------------------------------------------

// Reads points while the next value is one, at most max.
static std::vector<Pt> points_arg(DrawCursor& c, size_t max = SIZE_MAX) {
    std::vector<Pt> pts;
    for (const Cell* v; pts.size() < max && draw_point_q(v = c.peek()); c.index++) {
        Pt p;
        draw_point_of(v, &p.x, &p.y);
        pts.push_back(p);
    }
    return pts;
}

static Pt point_arg(DrawCursor& c) {
    Pt p;
    draw_point_arg(c, &p.x, &p.y);
    return p;
}

// An optional word keyword; true when it was there (and consumed).
static bool opt_keyword(DrawCursor& c, DrawWord w) {
    const Cell* v = c.peek();
    if (v && cell_type(v) == T_WORD && draw_word_is(v, w)) {
        c.index++;
        return true;
    }
    return false;
}

// ---- filling and stroking --------------------------------------------------------------------

// Whether cairo's own dashing would go astray under the transform in force.
// cairo walks the dashes along each edge at a length it gets back from the
// edge's device pixels, whose rounding (a 256th of a pixel) the inverse
// transform magnifies: squeezed to near nothing one way (a scaling by 1e-10
// under a turn), an edge of a few units reads as millions of periods, and the
// stroke takes minutes. Such strokes are cut into dashes here instead.
static bool dashes_astray(cairo_t* cr, const std::vector<double>& dashes) {
    if (dashes.empty()) return false;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    double least, most;
    matrix_stretches(&m, &least, &most);
    double period = 0;
    for (double d : dashes) period += d;
    return !(least * period * 256 >= 1);
}

static void line_attrs_apply(DrawContext& ctx, double dash_offset, bool own_dashes) {
    cairo_t* cr = ctx.cr;
    cairo_set_antialias(cr, ctx.a.anti_alias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, ctx.a.line_width);
    cairo_set_line_join(cr, ctx.a.line_join);
    cairo_set_line_cap(cr, ctx.a.line_cap);
    cairo_set_miter_limit(cr, 10.0);
    if (own_dashes) cairo_set_dash(cr, nullptr, 0, 0);
    else cairo_set_dash(cr, ctx.a.dashes.data(), int(ctx.a.dashes.size()), dash_offset);
}

// Replaces cairo's current path by its dashes, cut in user units from the
// flattened path as cairo cuts them: the pattern starts offset into it at
// each figure, an odd count of lengths runs twice to pair dashes and gaps,
// and a closed figure whose first and last dashes meet at its start joins
// them. Along an edge squeezed so far that a whole period covers less than
// DASH_LEAST_PIXELS, the dashes blur into the line: such edges go to blurred
// instead, to be drawn whole at the pattern's coverage, so that the dashes
// cut stay in proportion to the pixels drawn. Answers that coverage (the
// share of the pattern that is drawn).
static constexpr double DASH_LEAST_PIXELS = 0.125;

static double dashes_cut(cairo_t* cr, const std::vector<double>& pattern, double offset,
                         std::vector<DrawFigure>& blurred) {
    std::vector<double> d = pattern;
    if (d.size() % 2) d.insert(d.end(), pattern.begin(), pattern.end());
    double period = 0;
    for (double v : d) period += v;
    cairo_path_t* path = cairo_copy_path_flat(cr);
    cairo_new_path(cr);
    std::vector<DrawFigure> figures;
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
        const cairo_path_data_t& h = path->data[i];
        if (h.header.type == CAIRO_PATH_CLOSE_PATH) {
            if (!figures.empty()) figures.back().closed = true;
            continue;
        }
        Pt p{path->data[i + 1].point.x, path->data[i + 1].point.y};
        if (h.header.type == CAIRO_PATH_MOVE_TO) figures.push_back({{p}, false});
        else if (!figures.empty()) figures.back().pts.push_back(p);
    }
    cairo_path_destroy(path);
    double start = std::fmod(offset, period);
    if (start < 0) start += period;
    for (DrawFigure& f : figures) {
        if (f.closed) f.pts.push_back(f.pts.front());
        // Dash k is in force with `left` of its length to go; even ones are drawn.
        size_t k = 0;
        double at = start;
        while (at >= d[k]) at -= d[k], k = (k + 1) % d.size();
        double left = d[k] - at;
        auto on = [&] { return k % 2 == 0; };
        auto next = [&] { k = (k + 1) % d.size(); left = d[k]; };
        // A closed figure that starts on a dash keeps that dash aside, to
        // draw it last as the end of the figure's last dash.
        bool in_first = f.closed && on();
        std::vector<Pt> first;
        auto begin = [&](Pt p) {
            if (in_first) first.push_back(p);
            else cairo_move_to(cr, p.x, p.y);
        };
        auto to = [&](Pt p) {
            if (in_first) first.push_back(p);
            else cairo_line_to(cr, p.x, p.y);
        };
        if (on()) begin(f.pts[0]);
        bool blur_open = false;  // the last edge went to blurred
        for (size_t i = 1; i < f.pts.size(); i++) {
            Pt a = f.pts[i - 1], b = f.pts[i];
            double len = std::hypot(b.x - a.x, b.y - a.y);
            if (len == 0) continue;
            double dx = b.x - a.x, dy = b.y - a.y;
            cairo_user_to_device_distance(cr, &dx, &dy);
            if (!(std::hypot(dx, dy) / len * period >= DASH_LEAST_PIXELS)) {
                // Blurred; the pattern goes on by the edge's length.
                if (!blur_open) blurred.push_back({{a}, false});
                blurred.back().pts.push_back(b);
                blur_open = true;
                bool was_on = on(), turned = len >= left;
                double rest = std::fmod(len, period);
                while (rest >= left) rest -= left, next();
                left -= rest;
                if (was_on) in_first = false;
                if (on() && (was_on || turned)) begin(b);
                continue;
            }
            blur_open = false;
            for (double pos = 0;;) {
                if (len - pos < left) {
                    left -= len - pos;
                    break;
                }
                pos += left;
                double t = pos / len;
                Pt q{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
                if (on()) {
                    to(q);
                    in_first = false;
                } else {
                    begin(q);
                }
                next();
            }
            if (on()) to(b);
        }
        if (in_first) {
            // One dash all round: the figure drawn closed.
            in_first = false;
            for (size_t i = 0; i + 1 < first.size(); i++)
                if (i) to(first[i]);
                else begin(first[i]);
            cairo_close_path(cr);
            continue;
        }
        // The last dash, still on at the start, goes on into the first.
        bool joined = on() && !first.empty();
        for (size_t i = joined ? 1 : 0; i < first.size(); i++)
            if (i) to(first[i]);
            else begin(first[i]);
    }
    double drawn = 0;
    for (size_t i = 0; i < d.size(); i += 2) drawn += d[i];
    return drawn / period;
}

// Fills (unless no_fill) and strokes (unless no_stroke) the current path,
// its dashes starting dash_offset into their pattern; fitted and tiled
// brushes fit the given bounds, or the path's stroked bounds when none.
static void fill_stroke(DrawContext& ctx, bool no_fill, const double* bounds, bool no_stroke = false,
                        double dash_offset = 0) {
    cairo_t* cr = ctx.cr;
    if (ctx.a.collapsed) {
        cairo_new_path(cr);
        return;
    }
    bool own_dashes = dashes_astray(cr, ctx.a.dashes);
    line_attrs_apply(ctx, dash_offset, own_dashes);
    double b[4] = {0, 0, 0, 0};
    if (bounds) std::copy(bounds, bounds + 4, b);
    else if (ctx.a.fill.kind >= BRUSH_FITTED || ctx.a.pen.kind >= BRUSH_FITTED)
        cairo_stroke_extents(cr, &b[0], &b[1], &b[2], &b[3]);
    if (!no_fill && ctx.a.fill.kind != BRUSH_NONE) {
        draw_brush_source(ctx, ctx.a.fill, b[0], b[1], b[2], b[3]);
        cairo_fill_preserve(cr);
    }
    if (!no_stroke && ctx.a.pen.kind != BRUSH_NONE && ctx.a.line_width > 0.0) {
        draw_brush_source(ctx, ctx.a.pen, b[0], b[1], b[2], b[3]);
        if (own_dashes) {
            std::vector<DrawFigure> blurred;
            double coverage = dashes_cut(cr, ctx.a.dashes, dash_offset, blurred);
            cairo_stroke(cr);
            if (!blurred.empty()) {
                cairo_push_group(cr);
                for (const DrawFigure& f : blurred)
                    for (size_t i = 0; i < f.pts.size(); i++)
                        if (i) cairo_line_to(cr, f.pts[i].x, f.pts[i].y);
                        else cairo_move_to(cr, f.pts[i].x, f.pts[i].y);
                cairo_stroke(cr);
                cairo_pop_group_to_source(cr);
                cairo_paint_with_alpha(cr, coverage);
            }
        } else {
            cairo_stroke_preserve(cr);
        }
    }
    cairo_new_path(cr);
}

void draw_fill_stroke(DrawContext& ctx) {
    cairo_set_fill_rule(ctx.cr, CAIRO_FILL_RULE_EVEN_ODD);
    fill_stroke(ctx, false, nullptr);
}

// ---- straight-edged figures -------------------------------------------------------------------

// Device pixels past which cairo's 24.8 fixed-point coordinates wrap, with
// room for the stroke: no ellipse radius may reach it.
static constexpr double ARC_LIMIT = 4194304.0;
// Half the side of the square that straight-edged figures are cut to: far
// beyond any surface, and near enough that cairo still strokes and fills
// slanted edges exactly (it loses them from a few hundred thousand pixels on).
static constexpr double DEVICE_LIMIT = 65536.0;

static Pt to_device(cairo_t* cr, Pt p) {
    cairo_user_to_device(cr, &p.x, &p.y);
    return p;
}

static Pt to_user(cairo_t* cr, Pt p) {
    cairo_device_to_user(cr, &p.x, &p.y);
    return p;
}

static bool device_in_range(Pt d) { return std::fabs(d.x) < DEVICE_LIMIT && std::fabs(d.y) < DEVICE_LIMIT; }

bool draw_points_in_range(cairo_t* cr, const std::vector<Pt>& pts) {
    for (const Pt& p : pts)
        if (!device_in_range(to_device(cr, p))) return false;
    return true;
}

// The polygon cut to the side coord <= limit (sign 1) or coord >= -limit
// (sign -1) of one axis; the winding of every point kept is unchanged.
static std::vector<Pt> polygon_cut(const std::vector<Pt>& in, bool y_axis, double sign) {
    std::vector<Pt> out;
    auto coord = [&](const Pt& p) { return sign * (y_axis ? p.y : p.x); };
    for (size_t i = 0; i < in.size(); i++) {
        const Pt& a = in[(i + in.size() - 1) % in.size()];
        const Pt& b = in[i];
        bool a_in = coord(a) <= DEVICE_LIMIT, b_in = coord(b) <= DEVICE_LIMIT;
        if (a_in != b_in) {
            double t = (DEVICE_LIMIT - coord(a)) / (coord(b) - coord(a));
            out.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
        }
        if (b_in) out.push_back(b);
    }
    return out;
}

// The part of the segment a-b inside the square of DEVICE_LIMIT, if any;
// t0 is where it starts, as a fraction of the segment.
static bool segment_cut(Pt& a, Pt& b, double* start) {
    double t0 = 0, t1 = 1, dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x + DEVICE_LIMIT, DEVICE_LIMIT - a.x, a.y + DEVICE_LIMIT, DEVICE_LIMIT - a.y};
    for (int i = 0; i < 4; i++) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        double t = q[i] / p[i];
        if (p[i] < 0) t0 = std::fmax(t0, t);
        else t1 = std::fmin(t1, t);
        if (t0 > t1) return false;
    }
    Pt s = a;
    a = {s.x + t0 * dx, s.y + t0 * dy};
    b = {s.x + t1 * dx, s.y + t1 * dy};
    *start = t0;
    return true;
}

// The figure's polygon cut to the square of DEVICE_LIMIT, added to cairo's
// path; the winding of every point inside is unchanged, so a fill of the
// figures cut one by one covers what the whole figures would.
static void figure_cut_path(cairo_t* cr, const DrawFigure& figure) {
    std::vector<Pt> poly;
    for (const Pt& p : figure.pts) poly.push_back(to_device(cr, p));
    for (int side = 0; side < 4 && poly.size() >= 3; side++) poly = polygon_cut(poly, side >= 2, side % 2 ? -1.0 : 1.0);
    if (poly.size() < 3) return;
    for (size_t i = 0; i < poly.size(); i++) {
        Pt u = to_user(cr, poly[i]);
        if (i == 0) cairo_move_to(cr, u.x, u.y);
        else cairo_line_to(cr, u.x, u.y);
    }
    cairo_close_path(cr);
}

void draw_figures_path(cairo_t* cr, const std::vector<DrawFigure>& figures) {
    cairo_new_path(cr);
    for (const DrawFigure& figure : figures) {
        if (draw_points_in_range(cr, figure.pts)) {
            for (size_t i = 0; i < figure.pts.size(); i++)
                if (i == 0) cairo_move_to(cr, figure.pts[i].x, figure.pts[i].y);
                else cairo_line_to(cr, figure.pts[i].x, figure.pts[i].y);
            if (figure.closed) cairo_close_path(cr);
        } else {
            figure_cut_path(cr, figure);
        }
    }
}

// Adds the stroke of a figure reaching past cairo's range to cairo's path:
// the stretches of its edges inside the square of DEVICE_LIMIT, from a point
// out of range on, so that no corner in range is cut. Each stretch is
// stroked on its own when dashed, its dashes going on from as far along the
// figure as the stretch starts; pending tells that the path holds a stretch
// not stroked yet, and offset is where its dashes start.
static void figure_stroke_cut(DrawContext& ctx, const DrawFigure& figure, const double* b, bool* pending,
                              double* offset) {
    cairo_t* cr = ctx.cr;
    const std::vector<Pt>& pts = figure.pts;
    std::vector<Pt> dev;
    size_t outside = 0;
    for (size_t i = 0; i < pts.size(); i++) {
        dev.push_back(to_device(cr, pts[i]));
        if (!device_in_range(dev.back()) && device_in_range(dev[outside])) outside = i;
    }
    size_t n = dev.size();
    if (n < 2) return;
    size_t edges = figure.closed ? n : n - 1, first = figure.closed ? outside : 0;
    std::vector<double> along(n + 1, 0.0);  // user distance from the first point to each point
    for (size_t i = 0; i < n; i++)
        along[i + 1] = along[i] + std::hypot(pts[(i + 1) % n].x - pts[i].x, pts[(i + 1) % n].y - pts[i].y);
    bool dashed = !ctx.a.dashes.empty(), joined = false;
    Pt last{0, 0};
    for (size_t k = 0; k < edges; k++) {
        size_t i = (first + k) % n;
        Pt a = dev[i], e = dev[(i + 1) % n];
        double t0 = 0;
        if (!segment_cut(a, e, &t0)) {
            joined = false;
            continue;
        }
        if (!joined || a.x != last.x || a.y != last.y) {
            if (dashed && *pending) fill_stroke(ctx, true, b, false, *offset);
            *offset = along[i] + t0 * (along[i + 1] - along[i]);
            *pending = true;
            Pt u = to_user(cr, a);
            cairo_move_to(cr, u.x, u.y);
        }
        Pt u = to_user(cr, e);
        cairo_line_to(cr, u.x, u.y);
        last = e;
        joined = true;
    }
}

// Fills (when fill) and strokes the figures as one path. Figures reaching
// past cairo's coordinates are cut at a square of DEVICE_LIMIT pixels
// first: the fill to the polygons inside it, the stroke to the stretches of
// edges inside it, which changes nothing visible.
static void figures_draw(DrawContext& ctx, const std::vector<DrawFigure>& figures, bool fill,
                         const double* bounds, cairo_fill_rule_t rule) {
    cairo_t* cr = ctx.cr;
    cairo_set_fill_rule(cr, rule);
    bool in_range = true;
    for (const DrawFigure& figure : figures) in_range = in_range && draw_points_in_range(cr, figure.pts);
    if (in_range || ctx.a.collapsed) {
        for (const DrawFigure& figure : figures) {
            if (figure.pts.empty()) continue;
            cairo_move_to(cr, figure.pts[0].x, figure.pts[0].y);
            for (size_t i = 1; i < figure.pts.size(); i++) cairo_line_to(cr, figure.pts[i].x, figure.pts[i].y);
            if (figure.closed) cairo_close_path(cr);
        }
        fill_stroke(ctx, !fill, bounds);
        return;
    }
    double b[4] = {HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const DrawFigure& figure : figures)
        for (const Pt& p : figure.pts) {
            b[0] = std::fmin(b[0], p.x); b[1] = std::fmin(b[1], p.y);
            b[2] = std::fmax(b[2], p.x); b[3] = std::fmax(b[3], p.y);
        }
    if (bounds) std::copy(bounds, bounds + 4, b);
    if (fill) {
        cairo_new_path(cr);
        for (const DrawFigure& figure : figures) figure_cut_path(cr, figure);
        fill_stroke(ctx, false, b, true);
    }
    bool pending = false;
    double offset = 0;
    for (const DrawFigure& figure : figures) figure_stroke_cut(ctx, figure, b, &pending, &offset);
    fill_stroke(ctx, true, b, false, offset);
}

static void figure_draw(DrawContext& ctx, const std::vector<Pt>& pts, bool closed, bool fill,
                        const double* bounds, cairo_fill_rule_t rule) {
    figures_draw(ctx, {DrawFigure{pts, closed}}, fill, bounds, rule);
}

void draw_figures(DrawContext& ctx, const std::vector<DrawFigure>& figures, cairo_fill_rule_t rule) {
    figures_draw(ctx, figures, true, nullptr, rule);
}

// ---- ellipses reaching far out ----------------------------------------------------------------

// An ellipse in user units: centre, radii and the turn of its axes, and the
// context whose transform takes it to device pixels.
struct ArcFrame {
    cairo_t* cr;
    Pt c;
    double rx, ry, cp, sp;  // radii; cosine and sine of the turn
};

// The ellipse's affine image of the unit-circle point (u, v), in device pixels.
static Pt arc_device(const ArcFrame& f, double u, double v) {
    u *= f.rx;
    v *= f.ry;
    return to_device(f.cr, {f.c.x + f.cp * u - f.sp * v, f.c.y + f.sp * u + f.cp * v});
}

// Appends the device ends of lines along the ellipse from parametric angle a
// (at pa) to b (at pb), a quarter turn at most: a piece whose ends and
// tangents' meeting point (its hull) lie beyond one side of the square of
// DEVICE_LIMIT becomes its chord; the others are halved until their middle
// lies within a tenth of a pixel of their chord.
static void arc_flatten(const ArcFrame& f, double a, double b, Pt pa, Pt pb, int depth, std::vector<Pt>& out) {
    double m = (a + b) / 2, h = (b - a) / 2;
    Pt meet = arc_device(f, std::cos(m) / std::cos(h), std::sin(m) / std::cos(h));
    auto beyond = [&](auto coord, double sign) {
        return sign * coord(pa) > DEVICE_LIMIT && sign * coord(pb) > DEVICE_LIMIT && sign * coord(meet) > DEVICE_LIMIT;
    };
    auto x = [](const Pt& p) { return p.x; };
    auto y = [](const Pt& p) { return p.y; };
    Pt pm = arc_device(f, std::cos(m), std::sin(m));
    double dx = pb.x - pa.x, dy = pb.y - pa.y, chord = std::hypot(dx, dy);
    double off = chord > 0 ? std::fabs((pm.x - pa.x) * dy - (pm.y - pa.y) * dx) / chord : std::hypot(pm.x - pa.x, pm.y - pa.y);
    if (beyond(x, 1) || beyond(x, -1) || beyond(y, 1) || beyond(y, -1) || off <= 0.1 || depth >= 60) {
        out.push_back(pb);
        return;
    }
    arc_flatten(f, a, m, pa, pm, depth + 1, out);
    arc_flatten(f, m, b, pm, pb, depth + 1, out);
}

// Appends the ellipse of centre c, radii rx and ry, axes turned by turn
// radians, from parametric angle start through sweep radians, as user points
// of lines (its first point included) flat to a tenth of a device pixel
// wherever it can show.
void draw_arc_lines(cairo_t* cr, Pt c, double rx, double ry, double turn, double start, double sweep,
                    std::vector<Pt>& out) {
    ArcFrame f{cr, c, rx, ry, std::cos(turn), std::sin(turn)};
    int pieces = std::max(1, int(std::ceil(std::fabs(sweep) / (PI / 2))));
    double step = sweep / pieces;
    std::vector<Pt> dev{arc_device(f, std::cos(start), std::sin(start))};
    for (int i = 0; i < pieces; i++) {
        double a = start + i * step, b = start + (i + 1) * step;
        arc_flatten(f, a, b, dev.back(), arc_device(f, std::cos(b), std::sin(b)), 0, dev);
    }
    for (const Pt& d : dev) out.push_back(to_user(cr, d));
}

// True when the box of the ellipse (centre, radii) lands within cairo's range.
static bool ellipse_in_range(cairo_t* cr, Pt c, double rx, double ry) {
    return draw_points_in_range(cr, {{c.x - rx, c.y - ry}, {c.x + rx, c.y - ry}, {c.x + rx, c.y + ry}, {c.x - rx, c.y + ry}});
}

// ---- shadows ---------------------------------------------------------------------------------

// Blurs an A8 surface in place with three box passes each way (close to a
// Gaussian of the given standard deviation, in pixels).
static void alpha_blur(cairo_surface_t* s, double sigma) {
    // Three passes of a box of width w give a variance of 3 (w^2 - 1) / 12.
    if (!(sigma > 0)) return;
    int r = int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
    if (r < 1) return;
    cairo_surface_flush(s);
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    uint8_t* data = cairo_image_surface_get_data(s);
    std::vector<uint32_t> line(size_t(std::max(w, h)));
    auto pass = [&](uint8_t* first, int count, int step) {
        for (int i = 0; i < count; i++) line[size_t(i)] = first[size_t(i) * step];
        uint32_t sum = 0;
        int span = 2 * r + 1;
        for (int i = -r; i <= r; i++) sum += (i >= 0 && i < count) ? line[size_t(i)] : 0;
        for (int i = 0; i < count; i++) {
            first[size_t(i) * step] = uint8_t(sum / span);
            int out = i - r, in = i + r + 1;
            if (out >= 0) sum -= line[size_t(out)];
            if (in < count) sum += line[size_t(in)];
        }
    };
    for (int k = 0; k < 3; k++) {
        for (int y = 0; y < h; y++) pass(data + size_t(y) * stride, w, 1);
        for (int x = 0; x < w; x++) pass(data + x, h, stride);
    }
    cairo_surface_mark_dirty(s);
}

// Blur deviations above this many pixels are blurred on a grid this much
// coarser per step: a wide shadow is smooth, and its surface and its passes
// stay bounded whatever the blur.
static constexpr double SHADOW_FINE_SIGMA = 32.0;

// Paints one shadow of the shape (img, whose pixel (0, 0) lies at device
// (ox, oy), sized w x h, the size of the visible area) on cr. Only the part
// of the shadow that lands on that area is made: its alpha covers the area
// moved back by the shadow's offset and widened by the blur's reach.
static void shadow_paint(cairo_t* cr, cairo_surface_t* img, double ox, double oy, int w, int h,
                         const Shadow& s, double cx, double cy, double bw, double bh, const double* view) {
    // The shape grows by the spread on each side; a spread that eats it leaves no shadow.
    double gw = bw + 2 * s.spread, gh = bh + 2 * s.spread;
    if ((bw > 0 && gw <= 0) || (bh > 0 && gh <= 0)) return;
    double sx = bw > 0 ? gw / bw : 1.0, sy = bh > 0 ? gh / bh : 1.0;
    double sigma = std::fmax(s.blur, 0.0) / 1.8799711;
    double k = sigma > SHADOW_FINE_SIGMA ? std::ceil(sigma / SHADOW_FINE_SIGMA) : 1.0;
    double reach = std::ceil(3 * sigma) + 2;  // how far the blur carries a pixel
    double dx = s.x, dy = s.y;
    cairo_user_to_device_distance(cr, &dx, &dy);
    // The alpha covers, before the offset, the grown shape widened by the
    // blur's reach, as far as it lands on the view (widened the same, so that
    // what blurs into the view is there).
    double x1 = std::fmax(cx + (ox - cx) * sx, view[0] - dx) - reach;
    double y1 = std::fmax(cy + (oy - cy) * sy, view[1] - dy) - reach;
    double x2 = std::fmin(cx + (ox + w - cx) * sx, view[2] - dx) + reach;
    double y2 = std::fmin(cy + (oy + h - cy) * sy, view[3] - dy) + reach;
    if (!(x1 < x2 && y1 < y2)) return;
    // Device position, before the offset, of the alpha's pixel (0, 0): whole
    // pixels from the shape's, so that an unscaled shape is copied unresampled.
    double ax = ox + std::floor(x1 - ox), ay = oy + std::floor(y1 - oy);
    double aw = std::ceil((x2 - ax + 1) / k), ah = std::ceil((y2 - ay + 1) / k);
    if (!(aw < 32768 && ah < 32768)) return;
    cairo_surface_t* alpha = cairo_image_surface_create(CAIRO_FORMAT_A8, int(aw), int(ah));
    if (cairo_surface_status(alpha) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(alpha);
        return;
    }
    // The shape grown about its centre, in alpha pixels: one matrix whose
    // terms stay small however far the blur reaches.
    cairo_t* acr = cairo_create(alpha);
    cairo_matrix_t place;
    cairo_matrix_init(&place, sx / k, 0, 0, sy / k, (cx - ax - cx * sx) / k, (cy - ay - cy * sy) / k);
    cairo_set_matrix(acr, &place);
    cairo_set_source_surface(acr, img, ox, oy);
    cairo_paint(acr);
    bool drawn = cairo_status(acr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(acr);
    if (!drawn) {
        cairo_surface_destroy(alpha);
        return;
    }
    alpha_blur(alpha, sigma / k);
    // Device pixel q shows the alpha at (q - offset - a) / k.
    cairo_pattern_t* mask = cairo_pattern_create_for_surface(alpha);
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, 1 / k, 1 / k);
    cairo_matrix_translate(&m, -(ax + dx), -(ay + dy));
    cairo_pattern_set_matrix(mask, &m);
    if (k > 1) cairo_pattern_set_filter(mask, CAIRO_FILTER_BILINEAR);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    draw_set_rgba(cr, s.color);
    cairo_mask(cr, mask);
    cairo_restore(cr);
    cairo_pattern_destroy(mask);
    cairo_surface_destroy(alpha);
}

// The device-space bounds of the user box b (left, top, right, bottom).
static void device_box(cairo_t* cr, const double* b, double* out) {
    out[0] = out[1] = HUGE_VAL;
    out[2] = out[3] = -HUGE_VAL;
    for (int i = 0; i < 4; i++) {
        double x = b[i % 2 ? 2 : 0], y = b[i < 2 ? 1 : 3];
        cairo_user_to_device(cr, &x, &y);
        out[0] = std::fmin(out[0], x); out[1] = std::fmin(out[1], y);
        out[2] = std::fmax(out[2], x); out[3] = std::fmax(out[3], y);
    }
}

// Draws a box or ellipse primitive: with shadows in force, the shape is drawn
// into a group first and each shadow is painted from its blurred alpha.
static void shadowed(DrawContext& ctx, double x1, double y1, double x2, double y2,
                     void (*path)(cairo_t*, double, double, double, double, double), double radius) {
    cairo_t* cr = ctx.cr;
    double bounds[4] = {x1, y1, x2, y2};
    if (ctx.a.shadows.empty() || ctx.a.collapsed) {
        path(cr, x1, y1, x2, y2, radius);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        fill_stroke(ctx, false, bounds);
        return;
    }
    // The shape is drawn into an image of its own, no larger than its stroked
    // bounds in whole device pixels, so that a shadow costs the shape's size,
    // not the picture's; parts of the shape out of view are kept as far as
    // a shadow's offset, spread and blur can bring them back into it.
    path(cr, x1, y1, x2, y2, radius);
    cairo_save(cr);
    line_attrs_apply(ctx, 0, true);
    double e[4];
    cairo_stroke_extents(cr, &e[0], &e[1], &e[2], &e[3]);
    cairo_restore(cr);
    cairo_new_path(cr);
    double box[4], view[4];
    device_box(cr, e, box);
    cairo_clip_extents(cr, &e[0], &e[1], &e[2], &e[3]);
    device_box(cr, e, view);
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    double least, most, far = 0;
    matrix_stretches(&m, &least, &most);
    for (const Shadow& s : ctx.a.shadows)
        far = std::fmax(far, (std::fmax(std::fabs(s.x), std::fabs(s.y)) + std::fabs(s.spread) + std::fmax(s.blur, 0.0)) * most + 2);
    double ox = std::fmax(std::floor(box[0]) - 1, std::floor(view[0] - far));
    double oy = std::fmax(std::floor(box[1]) - 1, std::floor(view[1] - far));
    double gx2 = std::fmin(std::ceil(box[2]) + 1, std::ceil(view[2] + far));
    double gy2 = std::fmin(std::ceil(box[3]) + 1, std::ceil(view[3] + far));
    if (!(gx2 > ox && gy2 > oy && gx2 - ox < 32768 && gy2 - oy < 32768)) return;
    int w = int(gx2 - ox), h = int(gy2 - oy);
    // At the target's own resolution (a window's scale on a dense screen).
    double scale_x = 1, scale_y = 1;
    cairo_surface_get_device_scale(cairo_get_target(cr), &scale_x, &scale_y);
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::ceil(w * scale_x)),
                                                      int(std::ceil(h * scale_y)));
    cairo_surface_set_device_scale(img, scale_x, scale_y);
    cairo_t* shape_cr = cairo_create(img);
    cairo_matrix_t place = m;
    place.x0 -= ox;
    place.y0 -= oy;
    cairo_set_matrix(shape_cr, &place);
    ctx.cr = shape_cr;
    path(shape_cr, x1, y1, x2, y2, radius);
    fill_stroke(ctx, false, bounds);
    ctx.cr = cr;
    cairo_destroy(shape_cr);
    cairo_surface_flush(img);
    // Device-space centre of the shape, for the spread.
    double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    cairo_user_to_device(cr, &cx, &cy);
    double bw = std::fabs(x2 - x1), bh = std::fabs(y2 - y1);
    for (const Shadow& s : ctx.a.shadows) shadow_paint(cr, img, ox, oy, w, h, s, cx, cy, bw, bh, view);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, img, ox, oy);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(img);
}

bool draw_arc_drawable(cairo_t* cr, double rx, double ry) {
    double ax = rx, ay = 0, bx = 0, by = ry;
    cairo_user_to_device_distance(cr, &ax, &ay);
    cairo_user_to_device_distance(cr, &bx, &by);
    double det = ax * by - ay * bx;
    return rx * ry != 0 && std::isfinite(det) && det != 0 &&
           std::fmax(std::hypot(ax, ay), std::hypot(bx, by)) < ARC_LIMIT;
}

static void box_path(cairo_t* cr, double x1, double y1, double x2, double y2, double r) {
    double w = x2 - x1, h = y2 - y1;
    r = std::fmin(std::fabs(r), std::fmin(w, h) / 2);
    if (r <= 0) {
        cairo_rectangle(cr, x1, y1, w, h);
        return;
    }
    cairo_new_sub_path(cr);
    cairo_arc(cr, x2 - r, y1 + r, r, -PI / 2, 0);
    cairo_arc(cr, x2 - r, y2 - r, r, 0, PI / 2);
    cairo_arc(cr, x1 + r, y2 - r, r, PI / 2, PI);
    cairo_arc(cr, x1 + r, y1 + r, r, PI, 3 * PI / 2);
    cairo_close_path(cr);
}

static void ellipse_path(cairo_t* cr, double x1, double y1, double x2, double y2, double) {
    double rx = (x2 - x1) / 2, ry = (y2 - y1) / 2;
    if (rx > 0 && ry > 0 && !ellipse_in_range(cr, {x1 + rx, y1 + ry}, rx, ry)) {
        // Reaching far out (with shadows): the ellipse's lines cut to the
        // square cairo takes; the cut edges lie far beyond any surface.
        DrawFigure figure{{}, true};
        draw_arc_lines(cr, {x1 + rx, y1 + ry}, rx, ry, 0, 0, 2 * PI, figure.pts);
        figure_cut_path(cr, figure);
        return;
    }
    if (rx <= 0 || ry <= 0 || !draw_arc_drawable(cr, rx, ry)) {
        cairo_move_to(cr, x1, y1);
        cairo_line_to(cr, x2, y2);
        return;
    }
    cairo_save(cr);
    cairo_translate(cr, x1 + rx, y1 + ry);
    cairo_scale(cr, rx, ry);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * PI);
    cairo_close_path(cr);
    cairo_restore(cr);
}

// An ellipse box from its corners, ordered. An ellipse reaching far out
// is cut as a figure of its lines.
static void ellipse_box(DrawContext& ctx, double x1, double y1, double x2, double y2) {
    double left = std::fmin(x1, x2), top = std::fmin(y1, y2), right = std::fmax(x1, x2), bottom = std::fmax(y1, y2);
    double rx = (right - left) / 2, ry = (bottom - top) / 2;
    Pt c{left + rx, top + ry};
    if (ctx.a.shadows.empty() && rx > 0 && ry > 0 && !ellipse_in_range(ctx.cr, c, rx, ry)) {
        std::vector<Pt> pts;
        draw_arc_lines(ctx.cr, c, rx, ry, 0, 0, 2 * PI, pts);
        pts.pop_back();  // the start again
        double bounds[4] = {left, top, right, bottom};
        figure_draw(ctx, pts, true, true, bounds, CAIRO_FILL_RULE_EVEN_ODD);
        return;
    }
    shadowed(ctx, left, top, right, bottom, ellipse_path, 0);
}

// ---- commands --------------------------------------------------------------------------------

void cmd_line(DrawContext& ctx, DrawCursor& c) {
    uint32_t at = c.index;
    std::vector<Pt> pts = points_arg(c);
    if (pts.size() < 2) draw_invalid_at(c, pts.empty() ? at : c.index);
    if (pts.size() == 2) {
        double b[4] = {std::fmin(pts[0].x, pts[1].x), std::fmin(pts[0].y, pts[1].y),
                       std::fmax(pts[0].x, pts[1].x), std::fmax(pts[0].y, pts[1].y)};
        figure_draw(ctx, pts, false, false, b, CAIRO_FILL_RULE_EVEN_ODD);
        return;
    }
    figure_draw(ctx, pts, false, true, nullptr, CAIRO_FILL_RULE_EVEN_ODD);
}

void cmd_box(DrawContext& ctx, DrawCursor& c) {
    Pt a = point_arg(c);
    Pt b = point_arg(c);
    double r = draw_number_q(c.peek()) ? draw_number_arg(c) : 0.0;
    double x1 = std::fmin(a.x, b.x), y1 = std::fmin(a.y, b.y), x2 = std::fmax(a.x, b.x), y2 = std::fmax(a.y, b.y);
    std::vector<Pt> corners{{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    if (ctx.a.shadows.empty() && std::fmin(std::fabs(r), std::fmin(x2 - x1, y2 - y1) / 2) <= 0 &&
        !draw_points_in_range(ctx.cr, corners)) {
        // A square-cornered box reaching far out is cut as a figure of its corners.
        double bounds[4] = {x1, y1, x2, y2};
        figure_draw(ctx, corners, true, true, bounds, CAIRO_FILL_RULE_WINDING);
        return;
    }
    shadowed(ctx, std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmax(a.x, b.x), std::fmax(a.y, b.y),
             box_path, r);
}

static void polygon_draw(DrawContext& ctx, const std::vector<Pt>& pts) {
    figure_draw(ctx, pts, true, true, nullptr, CAIRO_FILL_RULE_EVEN_ODD);
}

void cmd_triangle(DrawContext& ctx, DrawCursor& c) {
    std::vector<Pt> pts;
    for (int i = 0; i < 3; i++) pts.push_back(point_arg(c));
    polygon_draw(ctx, pts);
}

void cmd_polygon(DrawContext& ctx, DrawCursor& c) {
    std::vector<Pt> pts = points_arg(c);
    if (pts.size() < 3) draw_invalid_at(c, c.index);
    polygon_draw(ctx, pts);
}

void cmd_circle(DrawContext& ctx, DrawCursor& c) {
    Pt p = point_arg(c);
    double rx = draw_number_arg(c);
    double ry = draw_number_q(c.peek()) ? draw_number_arg(c) : rx;
    ellipse_box(ctx, p.x - rx, p.y - ry, p.x + rx, p.y + ry);
}

void cmd_ellipse(DrawContext& ctx, DrawCursor& c) {
    Pt p = point_arg(c);
    Pt s = point_arg(c);
    ellipse_box(ctx, p.x, p.y, p.x + s.x, p.y + s.y);
}

// The parametric angle of an ellipse point seen at angle t from the centre.
static double ellipse_angle(double t, double rx, double ry) {
    return std::atan2(std::sin(t) * rx, std::cos(t) * ry);
}

void cmd_arc(DrawContext& ctx, DrawCursor& c) {
    Pt centre = point_arg(c);
    Pt radius = point_arg(c);
    double start = draw_number_arg(c);
    double sweep = draw_number_arg(c);
    bool closed = opt_keyword(c, DW_CLOSED);
    double rx = std::fabs(radius.x), ry = std::fabs(radius.y);
    if (sweep >= 359.999 || sweep <= -359.999) {
        ellipse_box(ctx, centre.x - rx, centre.y - ry, centre.x + rx, centre.y + ry);
        return;
    }
    double a1 = start * PI / 180, a2 = (start + sweep) * PI / 180;
    if (rx != ry && rx > 0 && ry > 0) {
        // Angles are seen from the centre; cairo's unit-circle arc wants them
        // parametric. Keep the sweep's direction and size below a full turn.
        a1 = ellipse_angle(a1, rx, ry);
        a2 = ellipse_angle(a2, rx, ry);
        if (sweep >= 0) while (a2 < a1) a2 += 2 * PI;
        else while (a2 > a1) a2 -= 2 * PI;
    }
    cairo_t* cr = ctx.cr;
    if (rx > 0 && ry > 0 && !ellipse_in_range(cr, centre, rx, ry)) {
        // An arc reaching far out is cut as a figure of its lines.
        std::vector<Pt> pts;
        if (closed) pts.push_back(centre);
        draw_arc_lines(cr, centre, rx, ry, 0, a1, a2 - a1, pts);
        figure_draw(ctx, pts, closed, closed, nullptr, CAIRO_FILL_RULE_EVEN_ODD);
        return;
    }
    if (closed) cairo_move_to(cr, centre.x, centre.y);
    if (rx > 0 && ry > 0 && draw_arc_drawable(cr, rx, ry)) {
        cairo_save(cr);
        cairo_translate(cr, centre.x, centre.y);
        cairo_scale(cr, rx, ry);
        if (!closed) cairo_new_sub_path(cr);
        if (sweep >= 0) cairo_arc(cr, 0, 0, 1, a1, a2);
        else cairo_arc_negative(cr, 0, 0, 1, a1, a2);
        cairo_restore(cr);
    } else {
        cairo_line_to(cr, centre.x, centre.y);
    }
    if (closed) cairo_close_path(cr);
    // An open arc is never filled.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    fill_stroke(ctx, !closed, nullptr);
}

// ---- curves -------------------------------------------------------------------------------------

// A cubic Bezier (control points in device pixels) as lines, appended to out
// without its start. A piece whose control points all lie beyond one side of
// the square of DEVICE_LIMIT becomes its chord, which stays beyond that side
// too; the others are halved until they are as flat as cairo makes curves
// (a tenth of a pixel), so that a curve reaching far out costs lines in
// proportion to what it shows.
static void cubic_flatten(Pt p0, Pt p1, Pt p2, Pt p3, int depth, std::vector<Pt>& out) {
    auto beyond = [&](auto coord, double sign) {
        return sign * coord(p0) > DEVICE_LIMIT && sign * coord(p1) > DEVICE_LIMIT &&
               sign * coord(p2) > DEVICE_LIMIT && sign * coord(p3) > DEVICE_LIMIT;
    };
    auto x = [](const Pt& p) { return p.x; };
    auto y = [](const Pt& p) { return p.y; };
    bool outside = beyond(x, 1) || beyond(x, -1) || beyond(y, 1) || beyond(y, -1);
    // Distance of a control point from the chord (from p0 when the chord is a point).
    double dx = p3.x - p0.x, dy = p3.y - p0.y, chord = std::hypot(dx, dy);
    auto off = [&](const Pt& p) {
        return chord > 0 ? std::fabs((p.x - p0.x) * dy - (p.y - p0.y) * dx) / chord : std::hypot(p.x - p0.x, p.y - p0.y);
    };
    if (outside || depth >= 48 || std::fmax(off(p1), off(p2)) <= 0.1) {
        out.push_back(p3);
        return;
    }
    auto mid = [](const Pt& a, const Pt& b) { return Pt{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
    Pt a = mid(p0, p1), b = mid(p1, p2), c = mid(p2, p3), ab = mid(a, b), bc = mid(b, c), m = mid(ab, bc);
    cubic_flatten(p0, a, ab, m, depth + 1, out);
    cubic_flatten(m, bc, c, p3, depth + 1, out);
}

void draw_cubic_lines(cairo_t* cr, Pt p0, Pt p1, Pt p2, Pt p3, std::vector<Pt>& out) {
    std::vector<Pt> dev;
    cubic_flatten(to_device(cr, p0), to_device(cr, p1), to_device(cr, p2), to_device(cr, p3), 0, dev);
    for (const Pt& d : dev) out.push_back(to_user(cr, d));
}

// Draws a path of cubic Beziers given as user points (start, then three
// points a piece): handed to cairo as curves while in range; else flattened
// and drawn as a figure, which cuts it to what cairo can take.
static void cubics_draw(DrawContext& ctx, const std::vector<Pt>& pts, bool closed) {
    cairo_t* cr = ctx.cr;
    if (draw_points_in_range(cr, pts)) {
        cairo_move_to(cr, pts[0].x, pts[0].y);
        for (size_t i = 1; i + 2 < pts.size(); i += 3)
            cairo_curve_to(cr, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y);
        if (closed) cairo_close_path(cr);
        draw_fill_stroke(ctx);
        return;
    }
    std::vector<Pt> lines{pts[0]};
    for (size_t i = 1; i + 2 < pts.size(); i += 3) draw_cubic_lines(cr, lines.back(), pts[i], pts[i + 1], pts[i + 2], lines);
    figure_draw(ctx, lines, closed, true, nullptr, CAIRO_FILL_RULE_EVEN_ODD);
}

void cmd_curve(DrawContext& ctx, DrawCursor& c) {
    std::vector<Pt> pts;
    for (int i = 0; i < 3; i++) pts.push_back(point_arg(c));
    if (draw_point_q(c.peek())) pts.push_back(point_arg(c));
    if (pts.size() == 3) {
        // The quadratic as the cubic of the same curve.
        Pt q = pts[1];
        pts = {pts[0], {(pts[0].x + 2 * q.x) / 3, (pts[0].y + 2 * q.y) / 3},
               {(pts[2].x + 2 * q.x) / 3, (pts[2].y + 2 * q.y) / 3}, pts[2]};
    }
    cubics_draw(ctx, pts, false);
}

// One Catmull-Rom segment from p1 to p2 (neighbours p0, p3) as 25 lines.
static void spline_segment(cairo_t* cr, Pt p0, Pt p1, Pt p2, Pt p3) {
    for (int i = 1; i <= 25; i++) {
        double t = i * 0.04, t2 = t * t, t3 = t2 * t;
        auto f = [&](double a, double b, double c, double d) {
            return 0.5 * (2 * b + (c - a) * t + (2 * a - 5 * b + 4 * c - d) * t2 + (3 * b - a - 3 * c + d) * t3);
        };
        cairo_line_to(cr, f(p0.x, p1.x, p2.x, p3.x), f(p0.y, p1.y, p2.y, p3.y));
    }
}

// The same segment as the cubic Bezier of the same curve, appended to a
// cubics path.
static void spline_cubic(std::vector<Pt>& path, Pt p0, Pt p1, Pt p2, Pt p3) {
    path.push_back({p1.x + (p2.x - p0.x) / 6, p1.y + (p2.y - p0.y) / 6});
    path.push_back({p2.x - (p3.x - p1.x) / 6, p2.y - (p3.y - p1.y) / 6});
    path.push_back(p2);
}

void cmd_spline(DrawContext& ctx, DrawCursor& c) {
    std::vector<Pt> pts = points_arg(c);
    if (pts.size() < 2) draw_invalid_at(c, c.index);
    bool closed = opt_keyword(c, DW_CLOSED);
    cairo_t* cr = ctx.cr;
    size_t n = pts.size();
    if (n == 2 && !closed) {
        figure_draw(ctx, pts, false, true, nullptr, CAIRO_FILL_RULE_EVEN_ODD);
        return;
    }
    // A spline reaching past cairo's coordinates is drawn as the Bezier
    // pieces of its segments, which are cut to what can show.
    if (!draw_points_in_range(cr, pts)) {
        std::vector<Pt> path{pts[0]};
        if (!closed)
            for (size_t i = 0; i + 1 < n; i++)
                spline_cubic(path, pts[i ? i - 1 : 0], pts[i], pts[i + 1], pts[std::min(i + 2, n - 1)]);
        else
            for (size_t i = 0; i < n; i++)
                spline_cubic(path, pts[(i + n - 1) % n], pts[i], pts[(i + 1) % n], pts[(i + 2) % n]);
        cubics_draw(ctx, path, closed);
        return;
    }
    cairo_move_to(cr, pts[0].x, pts[0].y);
    if (!closed) {
        for (size_t i = 0; i + 1 < n; i++)
            spline_segment(cr, pts[i ? i - 1 : 0], pts[i], pts[i + 1], pts[std::min(i + 2, n - 1)]);
    } else {
        for (size_t i = 0; i < n; i++)
            spline_segment(cr, pts[(i + n - 1) % n], pts[i], pts[(i + 1) % n], pts[(i + 2) % n]);
        cairo_close_path(cr);
    }
    draw_fill_stroke(ctx);
}

// ---- images ----------------------------------------------------------------------------------

// Paints the part (sx, sy, sw, sh) of the surface into the destination
// rectangle.
static void image_rect(DrawContext& ctx, cairo_surface_t* s, double sx, double sy, double sw,
                       double sh, double dx, double dy, double dw, double dh) {
    if (sw <= 0 || sh <= 0 || ctx.a.collapsed) return;
    cairo_t* cr = ctx.cr;
    // A destination with no width or height shows nothing; cairo cannot
    // take a scaling to it (nor one that underflows to it), and would stop
    // drawing anything more.
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    double det = (m.xx * m.yy - m.yx * m.xy) * (dw / sw) * (dh / sh);
    if (!(std::fabs(det) > 1e-200) || !std::isfinite(det)) return;
    // Nor does one wholly outside what can show, which cairo may not place
    // when it lies far out.
    double cx1, cy1, cx2, cy2;
    cairo_clip_extents(cr, &cx1, &cy1, &cx2, &cy2);
    if (!(dx < cx2 && dx + dw > cx1 && dy < cy2 && dy + dh > cy1)) return;
    cairo_save(cr);
    cairo_rectangle(cr, dx, dy, dw, dh);
    cairo_clip(cr);
    cairo_translate(cr, dx, dy);
    cairo_scale(cr, dw / sw, dh / sh);
    // The part is a surface of its own, so that the pixels around it, left
    // out by a crop, never blend into its edges when it is resampled.
    cairo_surface_t* part = cairo_surface_create_for_rectangle(s, sx, sy, sw, sh);
    cairo_set_source_surface(cr, part, 0, 0);
    cairo_surface_destroy(part);
    bool exact = dw == sw && dh == sh;
    cairo_pattern_set_filter(cairo_get_source(cr), exact ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Solves the 3x3 homography taking the unit square's corners (0,0), (1,0),
// (1,1), (0,1) to q[0..3]; h is row-major with h[8] = 1.
static void square_to_quad(const Pt* q, double* h) {
    double sx = q[0].x - q[1].x + q[2].x - q[3].x, sy = q[0].y - q[1].y + q[2].y - q[3].y;
    double dx1 = q[1].x - q[2].x, dx2 = q[3].x - q[2].x, dy1 = q[1].y - q[2].y, dy2 = q[3].y - q[2].y;
    double g = 0, k = 0;
    double den = dx1 * dy2 - dx2 * dy1;
    if (den != 0) {
        g = (sx * dy2 - dx2 * sy) / den;
        k = (dx1 * sy - sx * dy1) / den;
    }
    h[0] = q[1].x - q[0].x + g * q[1].x; h[1] = q[3].x - q[0].x + k * q[3].x; h[2] = q[0].x;
    h[3] = q[1].y - q[0].y + g * q[1].y; h[4] = q[3].y - q[0].y + k * q[3].y; h[5] = q[0].y;
    h[6] = g; h[7] = k; h[8] = 1;
}

static bool invert3(const double* m, double* r) {
    double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                 m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (std::fabs(det) < 1e-12) return false;
    r[0] = (m[4] * m[8] - m[5] * m[7]) / det; r[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    r[2] = (m[1] * m[5] - m[2] * m[4]) / det; r[3] = (m[5] * m[6] - m[3] * m[8]) / det;
    r[4] = (m[0] * m[8] - m[2] * m[6]) / det; r[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    r[6] = (m[3] * m[7] - m[4] * m[6]) / det; r[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    r[8] = (m[0] * m[4] - m[1] * m[3]) / det;
    return true;
}

// Maps the part of the surface onto the quadrilateral UL, UR, LR, LL in
// perspective: each pixel of the quad's bounding box samples the source
// through the inverse mapping.
static void image_quad(DrawContext& ctx, cairo_surface_t* s, double sx, double sy, double sw,
                       double sh, const Pt* q) {
    if (sw <= 0 || sh <= 0 || ctx.a.collapsed) return;
    double h[9], inv[9];
    square_to_quad(q, h);
    if (!invert3(h, inv)) return;
    double x0 = q[0].x, y0 = q[0].y, x1 = x0, y1 = y0;
    for (int i = 1; i < 4; i++) {
        x0 = std::fmin(x0, q[i].x); y0 = std::fmin(y0, q[i].y);
        x1 = std::fmax(x1, q[i].x); y1 = std::fmax(y1, q[i].y);
    }
    // Only the part of the quadrilateral that can be seen is sampled.
    double cx0, cy0, cx1, cy1;
    cairo_clip_extents(ctx.cr, &cx0, &cy0, &cx1, &cy1);
    x0 = std::fmax(x0, cx0); y0 = std::fmax(y0, cy0);
    x1 = std::fmin(x1, cx1); y1 = std::fmin(y1, cy1);
    if (!(x1 - x0 > 0 && y1 - y0 > 0 && x1 - x0 <= 16384 && y1 - y0 <= 16384)) return;
    int bx = int(std::floor(x0)), by = int(std::floor(y0));
    int bw = int(std::ceil(x1)) - bx, bh = int(std::ceil(y1)) - by;
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bw, bh);
    cairo_surface_flush(s);
    const uint8_t* src = cairo_image_surface_get_data(s);
    int sstride = cairo_image_surface_get_stride(s);
    int swidth = cairo_image_surface_get_width(s), sheight = cairo_image_surface_get_height(s);
    uint8_t* dst = cairo_image_surface_get_data(out);
    int dstride = cairo_image_surface_get_stride(out);
    for (int y = 0; y < bh; y++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(dst + size_t(y) * dstride);
        for (int x = 0; x < bw; x++) {
            double px = bx + x + 0.5, py = by + y + 0.5;
            double w = inv[6] * px + inv[7] * py + inv[8];
            if (w == 0) continue;
            double u = (inv[0] * px + inv[1] * py + inv[2]) / w;
            double v = (inv[3] * px + inv[4] * py + inv[5]) / w;
            if (u < 0 || u >= 1 || v < 0 || v >= 1) continue;
            int ix = int(sx + u * sw), iy = int(sy + v * sh);
            if (ix < 0 || iy < 0 || ix >= swidth || iy >= sheight) continue;
            row[x] = reinterpret_cast<const uint32_t*>(src + size_t(iy) * sstride)[ix];
        }
    }
    cairo_surface_mark_dirty(out);
    cairo_set_source_surface(ctx.cr, out, bx, by);
    cairo_paint(ctx.cr);
    cairo_surface_destroy(out);
}

void draw_image_in(DrawContext& ctx, const Cell* image, double x, double y, double w, double h) {
    cairo_surface_t* s = draw_image_surface(image);
    if (!s) return;
    image_rect(ctx, s, 0, 0, image_width(image), image_height(image), x, y, w, h);
    cairo_surface_destroy(s);
}

void cmd_image(DrawContext& ctx, DrawCursor& c) {
    const Cell* v = c.peek();
    const Cell* image = v && cell_type(v) == T_WORD ? draw_word_value(v) : v;
    if (!image || cell_type(image) != T_IMAGE) draw_invalid_at(c, c.index);
    CellRoot img(*image);
    c.index++;
    std::vector<Pt> pts = points_arg(c);
    uint32_t key;
    if (draw_color_ref(c.peek(), &key)) c.index++;  // a key colour: accepted, not used
    double iw = image_width(&img.cell), ih = image_height(&img.cell);
    double sx = 0, sy = 0, sw = iw, sh = ih;
    double shift_x = 0, shift_y = 0;  // destination moved by a crop left or above the image
    bool visible = true;
    if (!opt_keyword(c, DW_BORDER) && opt_keyword(c, DW_CROP)) {
        Pt o = point_arg(c);
        Pt s = point_arg(c);
        double l = std::fmin(o.x, o.x + s.x), t = std::fmin(o.y, o.y + s.y);
        double r = std::fmax(o.x, o.x + s.x), b = std::fmax(o.y, o.y + s.y);
        if (r <= 0 || b <= 0) visible = false;
        if (l < 0) { shift_x = -l; l = 0; }
        if (t < 0) { shift_y = -t; t = 0; }
        r = std::fmin(r, iw);
        b = std::fmin(b, ih);
        sx = l; sy = t; sw = r - l; sh = b - t;
    }
    if (!visible || sw <= 0 || sh <= 0) return;
    cairo_surface_t* s = draw_image_surface(&img.cell);
    if (!s) return;
    switch (pts.size()) {
    case 0:
    case 1: {
        double x = pts.empty() ? 0 : pts[0].x, y = pts.empty() ? 0 : pts[0].y;
        image_rect(ctx, s, sx, sy, sw, sh, x + shift_x, y + shift_y, sw, sh);
        break;
    }
    case 2: {
        double x1 = std::fmin(pts[0].x, pts[1].x), y1 = std::fmin(pts[0].y, pts[1].y);
        double x2 = std::fmax(pts[0].x, pts[1].x), y2 = std::fmax(pts[0].y, pts[1].y);
        image_rect(ctx, s, sx, sy, sw, sh, x1, y1, x2 - x1, y2 - y1);
        break;
    }
    case 3:
    case 4: {
        Pt q[4] = {pts[0], pts[1], pts[2], pts.size() == 4 ? pts[3] : Pt{pts[0].x, pts[2].y}};
        image_quad(ctx, s, sx, sy, sw, sh, q);
        break;
    }
    default:
        image_rect(ctx, s, sx, sy, sw, sh, 0, 0, sw, sh);
    }
    cairo_surface_destroy(s);
}

} // namespace kel
