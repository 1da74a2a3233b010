#include "io/cmdline.hpp"

#include "core/block.hpp"
#include "core/error.hpp"
#include "core/series.hpp"
#include "core/stack.hpp"
#include "core/string.hpp"
#include "datatypes/map.hpp"
#include "runtime/collector.hpp"
#include "runtime/platform/os.hpp"
#include "runtime/start.hpp"

#include <cstring>
#include <unistd.h>

namespace kel {

// The argument as the splitter reads it back: a quote put before it (lead)
// and one after it (trail) are dropped again, and each of its own quotes
// flips the split mode, so every blank must fall where the mode is off and
// the mode must be on again after it (an even count of quotes in all). A
// quote that begins or ends the argument itself needs one put before or after
// it, or the splitter would drop it. Empty when no such form exists (as for
// a blank between quotes of both parities).
static std::string command_line_quoted(const std::string& arg) {
    for (int lead = 0; lead < 2; lead++) {
        if (!lead && (arg.empty() || arg.front() == '"')) continue;
        int quotes = lead;
        bool fits = true;
        for (char c : arg) {
            if (c == '"') quotes++;
            else if ((c == ' ' || c == '\t') && quotes % 2 == 0) fits = false;
        }
        bool trail = quotes % 2 == 1;
        if (!fits || (!arg.empty() && arg.back() == '"' && !trail)) continue;
        return (lead ? "\"" : "") + arg + (trail ? "\"" : "");
    }
    return std::string();
}

std::string command_line_join(const std::vector<std::string>& args) {
    std::string line;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (i) line += ' ';
        std::string quoted = command_line_quoted(arg);
        if (quoted.empty()) quoted = '"' + arg + '"';
        line += quoted;
    }
    return line;
}

// The running program's own file, absolute; empty when the system does not
// tell it.
static std::string own_executable() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    return n > 0 && size_t(n) < sizeof path ? std::string(path, size_t(n)) : std::string();
}

Cell* get_command_line() {
    std::vector<std::string> args;
    for (int i = 0; i < runtime_record.argc && runtime_record.argv; i++)
        args.emplace_back(runtime_record.argv[i]);
    // The first word names the interpreter (system/options/boot) by its
    // absolute path: a relative one ("./kel", or a bare name found through
    // PATH) names nothing once a script runs in its own folder, and a script
    // that starts the interpreter again goes by it.
    if (!args.empty()) {
        std::string self = own_executable();
        if (!self.empty()) args[0] = self;
    }
    std::string line = command_line_join(args);
    return string_load_push(reinterpret_cast<const uint8_t*>(line.data()), uint32_t(line.size()),
                            ENCODING_OS);
}

Cell* get_command_args() {
    CellRoot block;
    int count = runtime_record.argv ? runtime_record.argc : 0;
    block_make_at(&block.cell, count > 1 ? count - 1 : 0);
    for (int i = 1; i < count; i++) {
        const char* arg = runtime_record.argv[i];
        string_load_in(reinterpret_cast<const uint8_t*>(arg), uint32_t(std::strlen(arg)),
                       series_node(&block.cell), ENCODING_OS);
    }
    return stack_push(&block.cell);
}

void platform_list_env(Cell* out) {
    std::vector<std::string> entries = env_entries();
    map_make_at(out, nullptr, uint32_t(entries.size() * 2));
    CellRoot name, value;
    for (const std::string& entry : entries) {
        size_t eq = entry.find('=', 1);
        if (eq == std::string::npos) eq = entry.size();
        size_t rest = eq < entry.size() ? eq + 1 : eq;
        const uint8_t* text = reinterpret_cast<const uint8_t*>(entry.data());
        string_load(text, uint32_t(eq), ENCODING_OS, &name.cell);
        string_load(text + rest, uint32_t(entry.size() - rest), ENCODING_OS, &value.cell);
        // Names differing only in letter case are distinct variables here.
        map_set_key(out, &name.cell, &value.cell, true, nullptr);
    }
}

uint8_t value_type_check(const Cell* value, uint8_t type) {
    if (cell_type(value) != type) error_raise(ERR_INVALID_ARG, value);
    return type;
}

} // namespace kel
