// Affine 3x2 matrix arithmetic of the Draw dialect's transforms.
#include "gui/backend/draw.hpp"

#include <cmath>

namespace kel {

// Turns the dialect's degrees into the radians cairo takes; 90 × DEGREES is π/2.
static constexpr double DEGREES = 3.14159265358979323846 / 180.0;

// The product goes through a local, so out may be a or b; without prepend a's effect comes first,
// with prepend b's.
void matrix_multiply(const cairo_matrix_t* a, const cairo_matrix_t* b, cairo_matrix_t* out,
                     bool prepend) {
    // cairo_matrix_multiply applies its first factor first: exactly a x b.
    cairo_matrix_t r;
    if (prepend) cairo_matrix_multiply(&r, b, a);
    else cairo_matrix_multiply(&r, a, b);
    *out = r;
}

// The shift by (tx, ty) takes effect after m, or before it with prepend.
void matrix_translate(const cairo_matrix_t* m, double tx, double ty, cairo_matrix_t* out,
                      bool prepend) {
    cairo_matrix_t t;
    cairo_matrix_init_translate(&t, tx, ty);
    matrix_multiply(m, &t, out, prepend);
}

// The matrix of a point-preserving change around (cx, cy): T(-c) x core x T(c).
static void matrix_around(const cairo_matrix_t* core, double cx, double cy, cairo_matrix_t* out) {
    // Moves (cx, cy) to the origin, applies core, then moves back, so that point stays fixed:
    // rotating 180 around (10, 0) sends (20, 0) to (0, 0).
    cairo_matrix_t r;
    cairo_matrix_init_translate(&r, -cx, -cy);
    cairo_matrix_multiply(&r, &r, core);
    cairo_matrix_t back;
    cairo_matrix_init_translate(&back, cx, cy);
    cairo_matrix_multiply(out, &r, &back);
}

void matrix_scale(const cairo_matrix_t* m, double sx, double sy, double cx, double cy,
                  cairo_matrix_t* out, bool prepend) {
    cairo_matrix_t s, around;
    cairo_matrix_init_scale(&s, sx, sy);
    matrix_around(&s, cx, cy, &around);
    matrix_multiply(m, &around, out, prepend);
}

void matrix_rotate(const cairo_matrix_t* m, double angle, double cx, double cy,
                   cairo_matrix_t* out, bool prepend) {
    cairo_matrix_t r, around;
    cairo_matrix_init_rotate(&r, angle * DEGREES);
    matrix_around(&r, cx, cy, &around);
    matrix_multiply(m, &around, out, prepend);
}

void matrix_skew(const cairo_matrix_t* m, double ax, double ay, double cx, double cy,
                 cairo_matrix_t* out, bool prepend) {
    cairo_matrix_t k, around;
    // ax leans x by y and ay leans y by x: ax 45 sends (0, 10) to (10, 10).
    cairo_matrix_init(&k, 1.0, std::tan(ay * DEGREES), std::tan(ax * DEGREES), 1.0, 0.0, 0.0);
    matrix_around(&k, cx, cy, &around);
    matrix_multiply(m, &around, out, prepend);
}

// The least and most factors by which m stretches a length, from the square sum and the
// determinant: scale (2, 3) gives sq 13, det 6, most 3, least 2; a zero matrix gives 0 and 0.
void matrix_stretches(const cairo_matrix_t* m, double* least, double* most) {
    double sq = m->xx * m->xx + m->yx * m->yx + m->xy * m->xy + m->yy * m->yy;
    double det = std::fabs(m->xx * m->yy - m->yx * m->xy);
    *most = std::sqrt((sq + std::sqrt(std::fmax(sq * sq - 4 * det * det, 0.0))) / 2);
    *least = *most > 0 ? det / *most : 0;
}

// A matrix cairo cannot invert leaves dst a copy of src and returns false.
bool matrix_invert(const cairo_matrix_t* src, cairo_matrix_t* dst) {
    cairo_matrix_t r = *src;
    if (cairo_matrix_invert(&r) != CAIRO_STATUS_SUCCESS) {
        *dst = *src;
        return false;
    }
    *dst = r;
    return true;
}

} // namespace kel
