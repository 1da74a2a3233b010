// The container of faces: a GtkFixed that gives every child exactly the
// place and size its face asks for, whatever the theme's minimum for that
// widget, and clips each child's painting to that rectangle, so a native
// widget never spills onto its neighbours and a window never grows to make
// room for one. Its own preferred size is nothing: the size request set from
// the face is its whole size.
//
// A container made without a window of its own paints onto its parent's
// window, over what the parent painted, so a face without a colour shows
// what lies under it; an input-only window of the container's size takes its
// mouse events. A tab panel's container lays its notebook over its whole
// area and its pages over the notebook's page area.
#include "gui/backend/widgets.hpp"

#include <algorithm>

namespace kel {

struct FaceFixed {
    GtkFixed parent;
    GdkWindow* input;           // input-only window of a windowless container, or null
    GtkWidget* notebook;        // a tab panel's notebook, or null
    FacePagesPlaced pages_placed;
    gpointer pages_data;
    GdkRectangle page_area;     // last page area given to the pages (container coordinates)
};

struct FaceFixedClass {
    GtkFixedClass parent_class;
};

G_DEFINE_TYPE(FaceFixed, face_fixed, GTK_TYPE_FIXED)

#define FACE_FIXED(widget) (reinterpret_cast<FaceFixed*>(widget))

static void face_fixed_init(FaceFixed* fixed) {
    fixed->input = nullptr;
    fixed->notebook = nullptr;
    fixed->pages_placed = nullptr;
    fixed->pages_data = nullptr;
    fixed->page_area = GdkRectangle{0, 0, 0, 0};
}

// The size request set from the face is the container's whole size.
static void face_fixed_preferred_nothing(GtkWidget*, gint* minimum, gint* natural) {
    *minimum = 0;
    *natural = 0;
}

static void face_fixed_realize(GtkWidget* widget) {
    GTK_WIDGET_CLASS(face_fixed_parent_class)->realize(widget);
    if (gtk_widget_get_has_window(widget)) return;
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_CHILD;
    attributes.wclass = GDK_INPUT_ONLY;
    attributes.x = a.x;
    attributes.y = a.y;
    attributes.width = a.width;
    attributes.height = a.height;
    attributes.event_mask = gtk_widget_get_events(widget) | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                            GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK |
                            GDK_SCROLL_MASK;
    FaceFixed* fixed = FACE_FIXED(widget);
    fixed->input = gdk_window_new(gtk_widget_get_parent_window(widget), &attributes, GDK_WA_X | GDK_WA_Y);
    gtk_widget_register_window(widget, fixed->input);
}

static void face_fixed_unrealize(GtkWidget* widget) {
    FaceFixed* fixed = FACE_FIXED(widget);
    if (fixed->input) {
        gtk_widget_unregister_window(widget, fixed->input);
        gdk_window_destroy(fixed->input);
        fixed->input = nullptr;
    }
    GTK_WIDGET_CLASS(face_fixed_parent_class)->unrealize(widget);
}

// The input window goes under the children's windows, which are shown after it.
static void face_fixed_map(GtkWidget* widget) {
    if (GdkWindow* input = FACE_FIXED(widget)->input) gdk_window_show(input);
    GTK_WIDGET_CLASS(face_fixed_parent_class)->map(widget);
}

static void face_fixed_unmap(GtkWidget* widget) {
    if (GdkWindow* input = FACE_FIXED(widget)->input) gdk_window_hide(input);
    GTK_WIDGET_CLASS(face_fixed_parent_class)->unmap(widget);
}

// The area of the notebook's current page, in the coordinates children are
// allocated in; the whole notebook when it shows no page.
static GdkRectangle notebook_page_area(GtkWidget* notebook) {
    GtkAllocation area;
    gtk_widget_get_allocation(notebook, &area);
    GtkNotebook* book = GTK_NOTEBOOK(notebook);
    int current = gtk_notebook_get_current_page(book);
    GtkWidget* page = current >= 0 ? gtk_notebook_get_nth_page(book, current) : nullptr;
    if (page && gtk_widget_get_visible(page)) {
        GtkAllocation inner;
        gtk_widget_get_allocation(page, &inner);
        if (inner.width > 1 && inner.height > 1) return inner;
    }
    return area;
}

// A scroll bar that shows when needed (policy automatic) is left out while
// the scrolled window is too small to lay it out beside the other bar: its
// window still scrolls by keys and wheel. It comes back once there is room.
static void scroll_bars_fit(GtkScrolledWindow* scrolled, int width, int height) {
    GtkPolicyType h_policy, v_policy;
    gtk_scrolled_window_get_policy(scrolled, &h_policy, &v_policy);
    int v_length = 0, v_thickness = 0, h_length = 0, h_thickness = 0;
    gtk_widget_get_preferred_height(gtk_scrolled_window_get_vscrollbar(scrolled), &v_length, nullptr);
    gtk_widget_get_preferred_width(gtk_scrolled_window_get_vscrollbar(scrolled), &v_thickness, nullptr);
    gtk_widget_get_preferred_width(gtk_scrolled_window_get_hscrollbar(scrolled), &h_length, nullptr);
    gtk_widget_get_preferred_height(gtk_scrolled_window_get_hscrollbar(scrolled), &h_thickness, nullptr);
    const int frame = 4;  // the frame around the scrolled window, with room to spare
    auto fit = [](GtkPolicyType policy, bool room) {
        if (policy == GTK_POLICY_AUTOMATIC && !room) return GTK_POLICY_EXTERNAL;
        if (policy == GTK_POLICY_EXTERNAL && room) return GTK_POLICY_AUTOMATIC;
        return policy;
    };
    GtkPolicyType h = fit(h_policy, width >= h_length + v_thickness + frame);
    GtkPolicyType v = fit(v_policy, height >= v_length + h_thickness + frame);
    if (h != h_policy || v != v_policy) gtk_scrolled_window_set_policy(scrolled, h, v);
}

// A check box or radio button given more than its face's size takes clicks
// only inside the face: the input window the button keeps over its
// allocation is cut to the size the face asked for.
static void check_input_clip(GtkWidget* button) {
    if (!gtk_widget_get_realized(button)) return;
    int width = -1, height = -1;
    gtk_widget_get_size_request(button, &width, &height);
    GtkAllocation a;
    gtk_widget_get_allocation(button, &a);
    GList* windows = gdk_window_get_children(gtk_widget_get_parent_window(button));
    for (GList* l = windows; l; l = l->next) {
        GdkWindow* window = GDK_WINDOW(l->data);
        gpointer owner = nullptr;
        gdk_window_get_user_data(window, &owner);
        if (owner != button || window == gtk_widget_get_window(button)) continue;
        int x = 0, y = 0, w = gdk_window_get_width(window), h = gdk_window_get_height(window);
        gdk_window_get_position(window, &x, &y);
        if (width >= 0) w = std::max(1, std::min(w, a.x + width - x));
        if (height >= 0) h = std::max(1, std::min(h, a.y + height - y));
        gdk_window_move_resize(window, x, y, w, h);
    }
    g_list_free(windows);
}

// A child's place in its container, kept on the child by face_fixed_put and
// face_fixed_move: the toolkit finds a child's place by walking the list of
// all the children, which laying out every child of a large pane would do
// once per child.
struct FixedPlace {
    int x, y;
};

static GQuark fixed_place_quark() {
    static GQuark quark = g_quark_from_static_string("kel-fixed-place");
    return quark;
}

static void fixed_place_note(GtkWidget* child, int x, int y) {
    auto* place = static_cast<FixedPlace*>(g_object_get_qdata(G_OBJECT(child), fixed_place_quark()));
    if (!place) {
        place = g_new(FixedPlace, 1);
        g_object_set_qdata_full(G_OBJECT(child), fixed_place_quark(), place, g_free);
    }
    place->x = x;
    place->y = y;
}

static void child_place(GtkWidget* widget, GtkWidget* child, int* x, int* y) {
    if (auto* place = static_cast<FixedPlace*>(g_object_get_qdata(G_OBJECT(child), fixed_place_quark()))) {
        *x = place->x;
        *y = place->y;
    } else {
        gtk_container_child_get(GTK_CONTAINER(widget), child, "x", x, "y", y, nullptr);
    }
}

static void face_fixed_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
    FaceFixed* fixed = FACE_FIXED(widget);
    gtk_widget_set_allocation(widget, allocation);
    bool own_window = gtk_widget_get_has_window(widget);
    if (gtk_widget_get_realized(widget)) {
        if (own_window)
            gdk_window_move_resize(gtk_widget_get_window(widget), allocation->x, allocation->y, allocation->width,
                                   allocation->height);
        if (fixed->input)
            gdk_window_move_resize(fixed->input, allocation->x, allocation->y, allocation->width,
                                   allocation->height);
    }
    // Children are placed in the container's window: from its corner when
    // the container has one, else from the container's own corner.
    int base_x = own_window ? 0 : allocation->x, base_y = own_window ? 0 : allocation->y;
    bool pages_known = false;
    GdkRectangle pages{0, 0, 0, 0};
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    if (fixed->notebook) {
        // The notebook first: its page area places the pages.
        GtkRequisition minimum;
        gtk_widget_get_preferred_size(fixed->notebook, &minimum, nullptr);
        GtkAllocation a{base_x, base_y, allocation->width, allocation->height};
        gtk_widget_size_allocate(fixed->notebook, &a);
        pages = notebook_page_area(fixed->notebook);
        pages_known = true;
    }
    for (GList* l = children; l; l = l->next) {
        GtkWidget* child = GTK_WIDGET(l->data);
        if (child == fixed->notebook || !gtk_widget_get_visible(child)) continue;
        GtkRequisition minimum;
        gtk_widget_get_preferred_size(child, &minimum, nullptr);
        GtkAllocation a;
        if (pages_known) {
            a = pages;
        } else {
            int x = 0, y = 0, width = -1, height = -1;
            child_place(widget, child, &x, &y);
            gtk_widget_get_size_request(child, &width, &height);
            a.x = base_x + x;
            a.y = base_y + y;
            a.width = width >= 0 ? width : minimum.width;
            a.height = height >= 0 ? height : minimum.height;
            // A check box or radio button cannot be laid out narrower than
            // its box and the ellipsis of its text: it gets that much and is
            // painted inside its face's rectangle.
            if (GTK_IS_SCROLLED_WINDOW(child)) scroll_bars_fit(GTK_SCROLLED_WINDOW(child), a.width, a.height);
            if (GTK_IS_CHECK_BUTTON(child)) {
                a.width = std::max(a.width, minimum.width);
                a.height = std::max(a.height, minimum.height);
            }
        }
        gtk_widget_size_allocate(child, &a);
        if (GTK_IS_CHECK_BUTTON(child)) {
            // Its input window is made when it is realized, at its allocation.
            if (!g_object_get_data(G_OBJECT(child), "input-clip")) {
                g_object_set_data(G_OBJECT(child), "input-clip", GINT_TO_POINTER(1));
                g_signal_connect_after(child, "realize", G_CALLBACK(check_input_clip), nullptr);
            }
            check_input_clip(child);
        }
    }
    g_list_free(children);
    gtk_widget_set_clip(widget, allocation);
    if (pages_known) {
        fixed->page_area = GdkRectangle{pages.x - base_x, pages.y - base_y, pages.width, pages.height};
        if (fixed->pages_placed) fixed->pages_placed(widget, &fixed->page_area, fixed->pages_data);
    }
}

// Children are painted in order, each inside its own rectangle.
static gboolean face_fixed_draw(GtkWidget* widget, cairo_t* cr) {
    bool own_window = gtk_widget_get_has_window(widget);
    GtkAllocation own;
    gtk_widget_get_allocation(widget, &own);
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l; l = l->next) {
        GtkWidget* child = GTK_WIDGET(l->data);
        if (!gtk_widget_is_drawable(child)) continue;
        GtkAllocation a;
        gtk_widget_get_allocation(child, &a);
        if (GTK_IS_CHECK_BUTTON(child)) {
            // Given more than its face's size (size_allocate): painted inside it.
            int width = -1, height = -1;
            gtk_widget_get_size_request(child, &width, &height);
            if (width >= 0 && width < a.width) a.width = width;
            if (height >= 0 && height < a.height) a.height = height;
        }
        cairo_save(cr);
        cairo_rectangle(cr, a.x - (own_window ? 0 : own.x), a.y - (own_window ? 0 : own.y), a.width, a.height);
        cairo_clip(cr);
        gtk_container_propagate_draw(GTK_CONTAINER(widget), child, cr);
        cairo_restore(cr);
    }
    g_list_free(children);
    return FALSE;
}

static void face_fixed_class_init(FaceFixedClass* klass) {
    GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
    widget_class->get_preferred_width = face_fixed_preferred_nothing;
    widget_class->get_preferred_height = face_fixed_preferred_nothing;
    widget_class->realize = face_fixed_realize;
    widget_class->unrealize = face_fixed_unrealize;
    widget_class->map = face_fixed_map;
    widget_class->unmap = face_fixed_unmap;
    widget_class->size_allocate = face_fixed_size_allocate;
    widget_class->draw = face_fixed_draw;
}

GtkWidget* face_fixed_new(bool own_window) {
    GtkWidget* widget = GTK_WIDGET(g_object_new(face_fixed_get_type(), nullptr));
    gtk_widget_set_has_window(widget, own_window);
    return widget;
}

bool face_fixed_q(GtkWidget* widget) {
    return widget && G_TYPE_CHECK_INSTANCE_TYPE(widget, face_fixed_get_type());
}

GdkWindow* face_fixed_event_window(GtkWidget* widget) {
    if (!face_fixed_q(widget)) return gtk_widget_get_window(widget);
    FaceFixed* fixed = FACE_FIXED(widget);
    return fixed->input ? fixed->input : gtk_widget_get_window(widget);
}

void face_fixed_set_notebook(GtkWidget* widget, GtkWidget* notebook, FacePagesPlaced placed, gpointer data) {
    FaceFixed* fixed = FACE_FIXED(widget);
    fixed->notebook = notebook;
    fixed->pages_placed = placed;
    fixed->pages_data = data;
    face_fixed_put(widget, notebook, 0, 0);
}

void face_fixed_put(GtkWidget* fixed, GtkWidget* child, int x, int y) {
    gtk_fixed_put(GTK_FIXED(fixed), child, x, y);
    fixed_place_note(child, x, y);
}

void face_fixed_move(GtkWidget* fixed, GtkWidget* child, int x, int y) {
    gtk_fixed_move(GTK_FIXED(fixed), child, x, y);
    fixed_place_note(child, x, y);
}

bool face_fixed_page_area(GtkWidget* widget, GdkRectangle* area) {
    if (!face_fixed_q(widget) || !FACE_FIXED(widget)->notebook) return false;
    *area = FACE_FIXED(widget)->page_area;
    return area->width > 0 && area->height > 0;
}

} // namespace kel
