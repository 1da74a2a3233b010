#include "gui/clipboard.hpp"
#include "core/logic.hpp"
#include "core/routine_table.hpp"
#include "core/stack.hpp"
#include "gui/module.hpp"
#include "runtime/platform/process.hpp"

namespace kel {

// Runs the module's entry of that name in the running routine's frame.
static void clipboard_entry_call(const char* name) {
    gui_module_fn_as<RoutineFn>(name)();
}

// While a child runs, this process still owns the clipboard: the display's
// requests (the child pasting what was written) are answered meanwhile.
static int clipboard_display_fd() {
    static auto fd = gui_module_fn_as<int (*)()>("display-fd");
    return fd();
}
static void clipboard_display_serve() {
    static auto serve = gui_module_fn_as<void (*)()>("display-serve");
    serve();
}

void routine_read_clipboard() { clipboard_entry_call("clipboard-read"); }
void routine_write_clipboard() {
    clipboard_entry_call("clipboard-write");
    const Cell* done = data_stack.args;
    if (cell_type(done) == T_LOGIC && logic_get(done))
        process_serve_set(clipboard_display_fd, clipboard_display_serve);
}

} // namespace kel
