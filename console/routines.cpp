/*
 * Names the console's routines for the interpreter by pairing each with an argument spec and the
 * C++ function that runs it. The table and its entry count are defined here, and each handler is
 * defined in the terminal or graphical print code.
 */
#include "console/routines.hpp"
#include "console/gui_print.hpp"
#include "console/terminal.hpp"

namespace kel {

// Each spec lists argument names, each followed by its accepted types in brackets, and an empty
// spec means no arguments.
const RoutineDef CONSOLE_ROUTINES[] = {
    {"write-stderr", "text [string!]", routine_write_stderr, 0, nullptr},
    {"terminal-read-line", "prompt [string!] hide [logic!] history [block! none!] complete [function! none!]",
     routine_terminal_read_line, 0, nullptr},
    {"read-stdin-line", "prompt [string!]", routine_read_stdin_line, 0, nullptr},
    {"terminal-size", "", routine_terminal_size, 0, nullptr},
    {"terminal?", "", routine_terminal_q, 0, nullptr},
    {"terminal-interrupt-catch", "", routine_terminal_interrupt_catch, 0, nullptr},
    {"console-title-set", "text [string!]", routine_console_title_set, 0, nullptr},
    {"console-cfg-write", "path [file!] text [string!]", routine_console_cfg_write, 0, nullptr},
    {"add-gui-print", "", routine_add_gui_print, 0, nullptr},
    {"print-to-stdout", "flag [logic!]", routine_print_to_stdout, 0, nullptr},
    {"get-caret-blink-time", "", routine_get_caret_blink_time, 0, nullptr},
    {"gui-display?", "", routine_gui_display_q, 0, nullptr},
    {"text-columns", "text [string!]", routine_text_columns, 0, nullptr},
    {"text-fit", "text [string!] columns [integer!]", routine_text_fit, 0, nullptr},
};
// Computed from the array's size, so adding or removing an entry keeps the count right; here it is
// 14.
const uint32_t CONSOLE_ROUTINE_COUNT = sizeof CONSOLE_ROUTINES / sizeof CONSOLE_ROUTINES[0];

} // namespace kel
