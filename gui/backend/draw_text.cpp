// The Draw commands font and text, and the text of a face drawn in its box.
#include "gui/backend/draw_context.hpp"
#include "gui/backend/widgets.hpp"
#include "core/symbol.hpp"
#include "core/unicode.hpp"
#include "runtime/collector.hpp"

#include <pango/pangocairo.h>
#include <cmath>
#include <string>

namespace kel {

void cmd_font(DrawContext& ctx, DrawCursor& c) {
    const Cell* v = c.peek();
    const Cell* font = v && cell_type(v) == T_WORD ? draw_word_value(v) : v;
    if (!font || cell_type(font) != T_OBJECT) draw_invalid_at(c, c.index);
    CellRoot f(*font);
    c.index++;
    PangoFontDescription* desc = font_pango_description(font_spec_of(&f.cell));
    if (ctx.a.font) pango_font_description_free(ctx.a.font);
    ctx.a.font = desc;
    uint32_t color;
    const Cell* fc = draw_object_field(&f.cell, DF_COLOR);
    if (fc && cell_type(fc) == T_TUPLE && draw_color_ref(fc, &color)) {
        ctx.a.text_color = color;
        ctx.a.text_color_lock = true;
    } else {
        ctx.a.text_color = ctx.a.pen.color;
        ctx.a.text_color_lock = false;
    }
    font_options(&f.cell, &ctx.a.underline, &ctx.a.strike);
}

// How large glyphs may grow before the font rasteriser fails on them. Text
// of font size f under a transform that stretches by s reaches the
// rasteriser at f x s x s pixels (FreeType holds up to 65,535): past that,
// cairo leaves the font face in error, and every later text in that face,
// in any drawing, shows nothing and stops the drawing around it. Text past
// this bound is laid out under the transform scaled down to it, and its
// outlines are drawn as a path under the real one.
static constexpr double TEXT_RASTER_MAX = 32768.0;

// The size of a font description in user units (points at 96 to the inch).
static double font_units(const PangoFontDescription* desc) {
    double size = double(pango_font_description_get_size(desc)) / PANGO_SCALE;
    return pango_font_description_get_size_is_absolute(desc) ? size : size * 96.0 / 72.0;
}

// The largest font size the layout's text is set in, in user units.
static double layout_largest_size(PangoLayout* layout) {
    const PangoFontDescription* desc = pango_layout_get_font_description(layout);
    if (!desc) desc = pango_context_get_font_description(pango_layout_get_context(layout));
    double largest = desc ? font_units(desc) : 0;
    PangoAttrList* list = pango_layout_get_attributes(layout);
    if (!list) return largest;
    PangoAttrIterator* it = pango_attr_list_get_iterator(list);
    do {
        if (PangoAttribute* a = pango_attr_iterator_get(it, PANGO_ATTR_SIZE))
            largest = std::fmax(largest, double(reinterpret_cast<PangoAttrInt*>(a)->value) / PANGO_SCALE * 96.0 / 72.0);
        if (PangoAttribute* a = pango_attr_iterator_get(it, PANGO_ATTR_ABSOLUTE_SIZE))
            largest = std::fmax(largest, double(reinterpret_cast<PangoAttrInt*>(a)->value) / PANGO_SCALE);
    } while (pango_attr_iterator_next(it));
    pango_attr_iterator_destroy(it);
    return largest;
}

// How a layout is drawn under the transform in force: reduced is the factor
// by which the transform was scaled down for it (1 when it was not), real
// the transform to draw with.
struct TextScale {
    cairo_matrix_t real;
    double reduced = 1;
};

// Fits the layout to the transform in force before it is measured or drawn:
// text that would pass TEXT_RASTER_MAX lays out under the transform scaled
// down to it. layout_show puts the transform back.
static TextScale text_scale_begin(cairo_t* cr, PangoLayout* layout) {
    TextScale t;
    cairo_get_matrix(cr, &t.real);
    const cairo_matrix_t& m = t.real;
    double least, stretch;
    matrix_stretches(&m, &least, &stretch);
    double size = layout_largest_size(layout);
    if (size * stretch * stretch > TEXT_RASTER_MAX) {
        t.reduced = stretch / std::sqrt(TEXT_RASTER_MAX / size);
        cairo_matrix_t r, down;
        cairo_matrix_init_scale(&down, 1 / t.reduced, 1 / t.reduced);
        cairo_matrix_multiply(&r, &m, &down);
        cairo_set_matrix(cr, &r);
    }
    pango_cairo_update_layout(cr, layout);
    return t;
}

// The outlines of the layout at (x, y), laid out under a reduced transform,
// filled under the real one; they are flattened and cut where they reach
// past what cairo's coordinates hold.
static void layout_fill_outlines(cairo_t* cr, PangoLayout* layout, double x, double y, const TextScale& ts) {
    cairo_move_to(cr, x, y);
    pango_cairo_layout_path(cr, layout);
    cairo_path_t* path = cairo_copy_path(cr);
    cairo_new_path(cr);
    cairo_set_matrix(cr, &ts.real);
    std::vector<DrawFigure> figures;
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
        const cairo_path_data_t* d = &path->data[i];
        auto pt = [&](int n) { return Pt{d[n].point.x, d[n].point.y}; };
        switch (d->header.type) {
        case CAIRO_PATH_MOVE_TO: figures.push_back({{pt(1)}, false}); break;
        case CAIRO_PATH_LINE_TO: if (!figures.empty()) figures.back().pts.push_back(pt(1)); break;
        case CAIRO_PATH_CURVE_TO:
            if (!figures.empty()) draw_cubic_lines(cr, figures.back().pts.back(), pt(1), pt(2), pt(3), figures.back().pts);
            break;
        case CAIRO_PATH_CLOSE_PATH: if (!figures.empty()) figures.back().closed = true; break;
        }
    }
    cairo_path_destroy(path);
    draw_figures_path(cr, figures);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

// Draws a layout at (x, y) in the colour, and puts the transform back.
static void layout_show(DrawContext& ctx, PangoLayout* layout, double x, double y, uint32_t color,
                        const TextScale& ts) {
    cairo_t* cr = ctx.cr;
    if (ctx.a.collapsed) {
        cairo_set_matrix(cr, &ts.real);
        return;
    }
    cairo_set_antialias(cr, ctx.a.anti_alias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    draw_set_rgba(cr, color);
    if (ts.reduced != 1) {
        layout_fill_outlines(cr, layout, x, y, ts);
        return;
    }
    cairo_move_to(cr, x, y);
    pango_cairo_update_layout(cr, layout);
    pango_cairo_show_layout(cr, layout);
    cairo_new_path(cr);
}

// The face's size as width and height, or false when it has none.
static bool face_size(const Cell* face, double* w, double* h) {
    const Cell* size = draw_object_field(face, DF_SIZE);
    if (!draw_point_q(size)) return false;
    draw_point_of(size, w, h);
    return true;
}

// Lays out the face's text in a box of w x h at (x, y) and draws it.
static void face_text_show(DrawContext& ctx, const Cell* face, double x, double y, double w,
                           double h, uint32_t color) {
    const Cell* type = draw_object_field(face, DF_TYPE);
    bool rich = type && draw_word_is(type, DW_RICH_TEXT);
    Cell none;
    cell_init(&none, T_NONE);
    const Cell* para_object = draw_object_field(face, DF_PARA);
    ParaLayout para = para_layout(rich ? "rich-text" : "base", para_object ? para_object : &none);
    CellRoot text, font;
    if (const Cell* t = draw_object_field(face, DF_TEXT)) text.cell = *t;
    if (const Cell* f = draw_object_field(face, DF_FONT)) font.cell = *f;
    PangoLayout* layout = text_layout(ctx.cr, &font.cell, &text.cell, w, para);
    if (rich) {
        rich_text_spacing(layout, face);
        const Cell* data = draw_object_field(face, DF_DATA);
        if (data && cell_type(data) == T_BLOCK) {
            CellRoot ranges(*data);
            try {
                rich_text_styles(layout, &ranges.cell);
            } catch (...) {
                g_object_unref(layout);
                throw;
            }
        }
    }
    TextScale ts = text_scale_begin(ctx.cr, layout);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    double lw = double(logical.width) / PANGO_SCALE, lh = double(logical.height) / PANGO_SCALE;
    if (!(para.wrap && w > 0)) {
        if (para.h == TEXT_CENTER) x += (w - lw) / 2;
        else if (para.h == TEXT_RIGHT) x += w - lw;
    }
    if (para.v == TEXT_MIDDLE) y += (h - lh) / 2;
    else if (para.v == TEXT_BOTTOM) y += h - lh;
    layout_show(ctx, layout, x, y, color, ts);
    g_object_unref(layout);
}

void draw_face_text(DrawContext& ctx, const Cell* face, double width, double height) {
    uint32_t color = 0;  // window text colour: black
    const Cell* font = draw_object_field(face, DF_FONT);
    const Cell* fc = font && cell_type(font) == T_OBJECT ? draw_object_field(font, DF_COLOR) : nullptr;
    if (fc && cell_type(fc) == T_TUPLE) draw_color_ref(fc, &color);
    face_text_show(ctx, face, 0, 0, width, height, color);
}

void cmd_text(DrawContext& ctx, DrawCursor& c) {
    const Cell* p = c.peek();
    if (!draw_point_q(p)) draw_invalid_at(c, c.index);
    double x, y;
    draw_point_of(p, &x, &y);
    c.index++;
    const Cell* v = c.peek();
    if (!v || (cell_type(v) != T_STRING && cell_type(v) != T_OBJECT)) draw_invalid_at(c, c.index);
    CellRoot value(*v);
    c.index++;
    if (cell_type(&value.cell) == T_STRING) {
        PangoLayout* layout = pango_cairo_create_layout(ctx.cr);
        pango_cairo_context_set_resolution(pango_layout_get_context(layout), 96.0);
        PangoFontDescription* desc = ctx.a.font ? nullptr : font_pango_description(font_spec_of(&value.cell));
        pango_layout_set_font_description(layout, ctx.a.font ? ctx.a.font : desc);
        if (desc) pango_font_description_free(desc);
        layout_set_text(layout, &value.cell);
        if (ctx.a.underline || ctx.a.strike) {
            PangoAttrList* list = pango_attr_list_new();
            if (ctx.a.underline) pango_attr_list_insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
            if (ctx.a.strike) pango_attr_list_insert(list, pango_attr_strikethrough_new(TRUE));
            pango_layout_set_attributes(layout, list);
            pango_attr_list_unref(list);
        }
        TextScale ts = text_scale_begin(ctx.cr, layout);
        layout_show(ctx, layout, x, y, ctx.a.text_color, ts);
        g_object_unref(layout);
        return;
    }
    // A face: its box filled with its colour first, then its text.
    const Cell* face = &value.cell;
    double w = 0, h = 0;
    bool sized = face_size(face, &w, &h);
    uint32_t color;
    const Cell* fc = draw_object_field(face, DF_COLOR);
    if (sized && fc && cell_type(fc) == T_TUPLE && draw_color_ref(fc, &color) && !ctx.a.collapsed) {
        draw_set_rgba(ctx.cr, color);
        cairo_rectangle(ctx.cr, x, y, w, h);
        cairo_fill(ctx.cr);
    }
    const Cell* text = draw_object_field(face, DF_TEXT);
    if (!text || cell_type(text) != T_STRING) return;
    uint32_t text_color = ctx.a.text_color;
    const Cell* font = draw_object_field(face, DF_FONT);
    const Cell* ffc = font && cell_type(font) == T_OBJECT ? draw_object_field(font, DF_COLOR) : nullptr;
    if (ffc && cell_type(ffc) == T_TUPLE) draw_color_ref(ffc, &text_color);
    face_text_show(ctx, face, x, y, w, h, text_color);
}

} // namespace kel
