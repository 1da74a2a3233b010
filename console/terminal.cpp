// The terminal console's front end. Nothing is read from standard input past
// the line that ask returns, so a child process or a later ask sees the rest:
// a terminal is read a byte at a time, a pipe or file is looked into ahead
// and exactly the line taken. On a terminal the line is
// edited in raw mode, which is left again before the line is returned, so
// output while a command runs looks as it does without the console. The line
// is drawn by display columns (wide and combining characters) on one screen
// row, scrolled sideways when it is longer than the row.
#include "console/terminal.hpp"
#include "core/block.hpp"
#include "core/error.hpp"
#include "core/error_catalog.hpp"
#include "core/exits.hpp"
#include "core/function.hpp"
#include "core/interpreter.hpp"
#include "core/logic.hpp"
#include "core/numbers.hpp"
#include "core/object.hpp"
#include "core/context.hpp"
#include "core/series.hpp"
#include "core/stack.hpp"
#include "core/string.hpp"
#include "core/unicode.hpp"
#include "core/unicode_width.hpp"
#include "datatypes/file.hpp"
#include "datatypes/pair.hpp"
#include "runtime/collector.hpp"
#include "runtime/memory.hpp"
#include "runtime/platform/platform.hpp"
#include "runtime/platform/fs.hpp"
#include "runtime/platform/process.hpp"
#include "runtime/platform/private_files.hpp"
#include "runtime/stdout.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace kel {

constexpr int STDIN_FD = 0;

// ---- text between cells and UTF-8 -----------------------------------------------------------

// A line read from standard input as a new string!, decoded as OS text: a
// byte that is not UTF-8 is kept, not refused.
static void line_box(const std::string& text) {
    string_load(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), ENCODING_OS,
                stack_box_new(T_STRING));
}

static void utf8_append(std::string* out, uint32_t c) {
    uint8_t encoded[4];
    uint32_t n = utf8_encode_char(c, encoded);
    out->append(reinterpret_cast<const char*>(encoded), n);
}

static std::vector<uint32_t> utf8_chars(const std::string& text) {
    std::vector<uint32_t> chars;
    for (size_t i = 0; i < text.size();) {
        uint8_t b = uint8_t(text[i]);
        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (size_t k = 1; k < n && i + k < text.size(); k++) c = (c << 6) | (uint8_t(text[i + k]) & 0x3F);
        chars.push_back(c);
        i += n;
    }
    return chars;
}

// The console's own output (prompts, the edited line): text that cannot be
// written is an error, as it is for print, so that a console whose output
// is gone ends instead of reading on. Raw mode is left as the error unwinds.
static void out_write(const std::string& text) {
    if (!stdout_write_bytes(text.data(), text.size())) error_raise_write_failure(nullptr, errno);
}

// ---- the line editor ------------------------------------------------------------------------

// Only printable characters enter the line: the controls would move the
// terminal's cursor behind the editor's back, and what is no character
// (a surrogate, a value past the last code point) cannot be written.
static bool char_printable(uint32_t c) {
    return c >= 32 && !(c >= 127 && c < 160) && !(c >= 0xD800 && c < 0xE000) && c <= CODEPOINT_MAX;
}

// The columns a character of the line takes: a tab, which only a paste
// brings, shows as one blank.
static int char_columns(uint32_t c) { return c == '\t' ? 1 : unicode_char_width(c); }

// The index after the shown character at i: the code point and the
// combining marks after it.
static size_t cluster_next(const std::vector<uint32_t>& chars, size_t i) {
    if (i < chars.size()) i++;
    while (i < chars.size() && char_columns(chars[i]) == 0) i++;
    return i;
}

// The index of the shown character before i.
static size_t cluster_prev(const std::vector<uint32_t>& chars, size_t i) {
    if (i > 0) i--;
    while (i > 0 && char_columns(chars[i]) == 0) i--;
    return i;
}

std::string LineEditor::text() const {
    std::string out;
    for (uint32_t c : chars) utf8_append(&out, c);
    return out;
}

// Shows history entry index (-1: the draft) in place of the line.
static void editor_recall(LineEditor* e, int index) {
    if (index < -1 || index == e->recall) return;
    std::string entry;
    if (index >= 0 && !(e->history && e->history(size_t(index), &entry))) return;
    if (e->recall == -1) e->draft = e->chars;
    e->recall = index;
    e->chars = index == -1 ? e->draft : utf8_chars(entry);
    e->pos = e->chars.size();
}

// Characters that end a word, for the word keys (Ctrl+Left, Ctrl+Right,
// Ctrl+Backspace), as the graphical console has them.
static bool word_delimiter(uint32_t c) {
    return c < 128 && std::strchr("/\\^[](){}\"@:; \t", int(c)) != nullptr && c != 0;
}

// The index of the word edge left of i (over delimiters, then the word) or
// right of it (the same forward).
static size_t word_left(const std::vector<uint32_t>& chars, size_t i) {
    while (i > 0 && word_delimiter(chars[i - 1])) i--;
    while (i > 0 && !word_delimiter(chars[i - 1])) i--;
    return i;
}
static size_t word_right(const std::vector<uint32_t>& chars, size_t i) {
    while (i < chars.size() && word_delimiter(chars[i])) i++;
    while (i < chars.size() && !word_delimiter(chars[i])) i++;
    return i;
}

static void editor_erase(LineEditor* e, size_t from, size_t to) {
    e->chars.erase(e->chars.begin() + long(from), e->chars.begin() + long(to));
    e->pos = from;
}

// Keys as the terminal sends them: control bytes, CSI and SS3 sequences.
void LineEditor::key(const std::string& k) {
    if (k.empty()) return;
    uint8_t b = uint8_t(k[0]);
    if (k.size() >= 3 && b == 27 && (k[1] == '[' || k[1] == 'O')) {
        char final = k.back();
        std::string param = k.substr(2, k.size() - 3);
        // Ctrl with an arrow: the modifier 5 after the key's number.
        bool ctrl = param == "1;5" || param == "5";
        if (final == 'A') editor_recall(this, recall + 1);
        else if (final == 'B') editor_recall(this, recall - 1);
        else if (final == 'C') pos = ctrl ? word_right(chars, pos) : cluster_next(chars, pos);
        else if (final == 'D') pos = ctrl ? word_left(chars, pos) : cluster_prev(chars, pos);
        else if (final == 'H' || (final == '~' && (param == "1" || param == "7"))) pos = 0;
        else if (final == 'F' || (final == '~' && (param == "4" || param == "8"))) pos = chars.size();
        else if (final == '~' && param == "3") editor_erase(this, pos, cluster_next(chars, pos));
        else if (final == '~' && param == "3;5") editor_erase(this, pos, word_right(chars, pos));
        return;
    }
    if (k.size() == 1 && (b < 32 || b == 127)) {
        switch (b) {
        case 13: case 10: status = Status::done; break;
        case 27: status = Status::escaped; break;
        case 3: status = Status::interrupted; break;
        case 4:
            if (chars.empty()) status = Status::end_of_input;
            else editor_erase(this, pos, cluster_next(chars, pos));
            break;
        // A terminal whose Backspace sends 127 sends 8 for Ctrl+Backspace.
        case 8: editor_erase(this, word_left(chars, pos), pos); break;
        case 127: editor_erase(this, cluster_prev(chars, pos), pos); break;
        case 1: pos = 0; break;
        case 5: pos = chars.size(); break;
        case 2: pos = cluster_prev(chars, pos); break;
        case 6: pos = cluster_next(chars, pos); break;
        case 11: editor_erase(this, pos, chars.size()); break;
        case 21: editor_erase(this, 0, pos); break;
        case 9:
            if (pasted) chars.insert(chars.begin() + long(pos++), 9);
            else if (!chars.empty() && complete) complete(this);
            break;
        case 12: clear_screen = true; break;
        default: break;
        }
        return;
    }
    if (b == 27) return;  // a sequence the editor does not know
    for (uint32_t c : utf8_chars(k))
        if (char_printable(c)) chars.insert(chars.begin() + long(pos++), c);
}

// ---- showing the line -----------------------------------------------------------------------

static int shown_width(uint32_t c, bool hide) { return hide ? 1 : char_columns(c); }

static size_t shown_span(const std::vector<uint32_t>& chars, size_t from, size_t to, bool hide) {
    size_t w = 0;
    for (size_t i = from; i < to; i++) w += size_t(shown_width(chars[i], hide));
    return w;
}

static void shown_append(std::string* out, uint32_t c, bool hide) {
    if (hide) out->push_back('*');
    else if (c == '\t') out->push_back(' ');
    else utf8_append(out, c);
}

static std::string cursor_back(size_t columns) {
    return columns > 0 ? "\x1b[" + std::to_string(columns) + "D" : std::string();
}

// The window is the columns from origin to the one before the last, so that
// nothing is written to the last column and the terminal never wraps the row.
std::string LineView::redraw(const LineEditor& e, size_t columns) {
    const std::vector<uint32_t>& c = e.chars;
    size_t n = c.size(), room = columns > origin + 1 ? columns - origin - 1 : 1;
    if (scroll > n) scroll = n;
    // Show as much as fits of the line's end, then bring the cursor into view.
    size_t tail = shown_span(c, scroll, n, hide);
    while (scroll > 0) {
        size_t prev = cluster_prev(c, scroll), w = shown_span(c, prev, scroll, hide);
        if (tail + w > room) break;
        tail += w;
        scroll = prev;
    }
    if (e.pos < scroll) scroll = e.pos;
    size_t span = shown_span(c, scroll, e.pos, hide);
    while (span > room) {
        size_t next = cluster_next(c, scroll);
        span -= shown_span(c, scroll, next, hide);
        scroll = next;
    }
    std::string out = cursor_back(shown);
    size_t drawn = 0;
    for (size_t i = scroll; i < n; i++) {
        size_t w = size_t(shown_width(c[i], hide));
        if (drawn + w > room) break;
        shown_append(&out, c[i], hide);
        drawn += w;
    }
    out += "\x1b[K" + cursor_back(drawn - span);
    shown = span;
    return out;
}

// The characters of the escape sequence that starts at i, none when c[i]
// starts none; a terminal shows no column of it. A control sequence (ESC [,
// parameters, a final byte: colours), a string up to BEL or ESC \ (ESC ] for
// a window title, ESC P, X, ^ or _) or ESC with intermediate bytes and a
// final one (ESC ( B, which resets colours with some terminals' sgr0; ESC 7).
// A sequence cut short by the text's end runs to it.
static size_t escape_length(const std::vector<uint32_t>& c, size_t i) {
    size_t n = c.size();
    if (c[i] != 27) return 0;
    size_t j = i + 1;
    if (j == n) return 1;
    uint32_t kind = c[j++];
    if (kind == '[') {
        while (j < n && !(c[j] >= 0x40 && c[j] <= 0x7E)) j++;
        return std::min(j + 1, n) - i;
    }
    if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        while (j < n && c[j] != 7 && !(c[j] == 27 && j + 1 < n && c[j + 1] == '\\')) j++;
        return std::min(j + (j < n && c[j] == 27 ? 2 : 1), n) - i;
    }
    j--;
    while (j < n && c[j] >= 0x20 && c[j] <= 0x2F) j++;
    return j < n && c[j] >= 0x30 && c[j] <= 0x7E ? j + 1 - i : j - i;
}

// The columns the text's last line takes, on a terminal of columns columns.
// The escape sequences of a prompt (its colours, a window title) take none,
// a carriage return goes back to the first column and a tab to the next stop.
static size_t text_last_line_width(const std::string& text, size_t columns) {
    size_t start = text.rfind('\n');
    std::vector<uint32_t> c = utf8_chars(start == std::string::npos ? text : text.substr(start + 1));
    size_t width = 0, n = c.size();
    for (size_t i = 0; i < n; i++) {
        if (size_t skip = escape_length(c, i)) i += skip - 1;
        else if (c[i] == '\r') width = 0;
        else if (c[i] == '\t') width = (width / 8 + 1) * 8;
        else width += size_t(unicode_char_width(c[i]));
    }
    return width % columns;
}

// A terminal that narrows either wraps the row again at the new width,
// taking the cursor down with its text, or cuts the row; one that widens
// joins rows it wrapped. Where the cursor is tells which happened.
std::string LineView::rewidth(size_t columns, CursorPlace cursor, const std::string& prompt) {
    size_t at = origin + shown;  // the cursor's column before the change
    std::string out = "\r";
    if (cursor.column >= 0 && at >= columns && size_t(cursor.column) == at % columns) {
        // Wrapped again: the window starts origin / columns rows below the
        // row's first, and the cursor is at / columns rows below it.
        size_t up = at / columns - origin / columns;
        if (up <= size_t(cursor.row)) {
            if (up > 0) out += "\x1b[" + std::to_string(up) + "A";
            origin %= columns;
        } else {
            // The window's start went above the screen's top with the rows
            // the terminal scrolled away: the prompt's last line is written
            // again on the top row, and the window follows it.
            size_t start = prompt.rfind('\n');
            std::string last = start == std::string::npos ? prompt : prompt.substr(start + 1);
            out += (cursor.row > 0 ? "\x1b[" + std::to_string(cursor.row) + "A" : std::string()) + "\x1b[J" + last;
            origin = text_last_line_width(last, columns);
            shown = 0;
            return out;
        }
    } else if (cursor.column >= 0 && at < columns && size_t(cursor.column) >= shown) {
        // The cursor's row holds the window, wherever the row starts now.
        origin = size_t(cursor.column) - shown;
    } else if (origin >= columns) {
        // Cut before the window: the window goes to a row of its own.
        out += "\n";
        origin = 0;
    }
    if (origin > 0) out += "\x1b[" + std::to_string(origin) + "C";
    shown = 0;
    return out + "\x1b[J";
}

// ---- the terminal ---------------------------------------------------------------------------

// Bytes read while waiting for the terminal's answer to a query, kept for the
// editor in the order they came: a paste that came before the answer can be
// all of them, so they are taken from a read position, each in constant time.
struct Typeahead {
    std::string bytes;
    size_t next = 0;  // the first byte not yet taken

    bool empty() const { return next == bytes.size(); }
    void add(const std::string& more) {
        if (empty()) {
            bytes.clear();
            next = 0;
        }
        bytes += more;
    }
    uint8_t take() { return uint8_t(bytes[next++]); }
};
static Typeahead typeahead;

static bool stdin_ready(int milliseconds) {
    pollfd p{STDIN_FD, POLLIN, 0};
    return poll(&p, 1, milliseconds) > 0;
}

// One byte of standard input; false at its end or on a read error.
static bool stdin_byte(uint8_t* b) {
    if (!typeahead.empty()) {
        *b = typeahead.take();
        return true;
    }
    for (;;) {
        ssize_t n = read(STDIN_FD, b, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// One key's bytes; empty at the end of input. A lone escape byte (no
// sequence following within 50 ms) is the Escape key.
static std::string terminal_key() {
    uint8_t b;
    if (!stdin_byte(&b)) return std::string();
    std::string k(1, char(b));
    if (b == 27) {
        if ((typeahead.empty() && !stdin_ready(50)) || !stdin_byte(&b)) return k;
        k.push_back(char(b));
        if (b != '[' && b != 'O') return k;
        while (stdin_byte(&b)) {
            k.push_back(char(b));
            if (b >= 0x40 && b <= 0x7E) break;
        }
        return k;
    }
    size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    while (k.size() < n && stdin_byte(&b)) k.push_back(char(b));
    return k;
}

static size_t terminal_columns() {
    winsize w{};
    return ioctl(STDOUT_FD, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 ? w.ws_col : 80;
}

// The cursor's place (row and column, from 0) as the terminal reports it;
// -1 for both when it does not answer within 200 ms or output goes
// elsewhere. A terminal that did not answer once is not asked again. What
// was typed before the answer stays for the editor.
static CursorPlace terminal_cursor() {
    static bool answers = true;
    if (!answers || !fd_is_terminal(STDOUT_FD)) return CursorPlace{};
    out_write("\x1b[6n");
    std::string got;
    // The answer is ESC [ row ; column R: where the last escape and the last
    // semicolon after it were read.
    size_t esc = std::string::npos, semicolon = std::string::npos;
    uint8_t b;
    while (stdin_ready(200) && read(STDIN_FD, &b, 1) == 1) {
        got.push_back(char(b));
        if (b == 27) esc = got.size() - 1, semicolon = std::string::npos;
        if (b == ';' && esc != std::string::npos) semicolon = got.size() - 1;
        if (b != 'R' || semicolon == std::string::npos || got[esc + 1] != '[') continue;
        long row = std::strtol(got.c_str() + esc + 2, nullptr, 10);
        long column = std::strtol(got.c_str() + semicolon + 1, nullptr, 10);
        typeahead.add(got.substr(0, esc));
        return CursorPlace{row > 0 ? row - 1 : 0, column > 0 ? column - 1 : 0};
    }
    typeahead.add(got);
    answers = false;
    return CursorPlace{};
}

// A change of the terminal's size (SIGWINCH) while a line is edited: the
// signal is let through only while the editor waits for a key, whose wait it
// ends at once, and the line is drawn again for the new width.
static volatile sig_atomic_t width_changed = 0;
static void width_change_note(int) { width_changed = 1; }

struct WidthWatch {
    struct sigaction saved{};
    sigset_t saved_mask{}, waiting{};
    bool on = false;
    WidthWatch() {
        sigset_t winch;
        sigemptyset(&winch);
        sigaddset(&winch, SIGWINCH);
        if (pthread_sigmask(SIG_BLOCK, &winch, &saved_mask) != 0) return;
        struct sigaction sa{};
        sa.sa_handler = width_change_note;
        sigemptyset(&sa.sa_mask);
        if (sigaction(SIGWINCH, &sa, &saved) != 0) {
            pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
            return;
        }
        waiting = saved_mask;
        sigdelset(&waiting, SIGWINCH);
        width_changed = 0;
        on = true;
    }
    ~WidthWatch() {
        if (!on) return;
        sigaction(SIGWINCH, &saved, nullptr);
        pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    }
    WidthWatch(const WidthWatch&) = delete;
    WidthWatch& operator=(const WidthWatch&) = delete;

    // Waits until a key can be read (true) or the size changed (false). The
    // signal stays blocked but inside ppoll, so none is lost between the
    // test of the note and the wait.
    bool key_ready() {
        if (!typeahead.empty()) return true;
        pollfd p{STDIN_FD, POLLIN, 0};
        for (;;) {
            if (width_changed) {
                width_changed = 0;
                return false;
            }
            int r = on ? ppoll(&p, 1, nullptr, &waiting) : poll(&p, 1, -1);
            // A failed wait is left to the read, which reports the end.
            if (r > 0 || (r < 0 && errno != EINTR)) return true;
        }
    }
};

// A terminal mode for the time of one line, the one before set back however
// the line ends. TCSADRAIN, not TCSAFLUSH: lines typed or pasted ahead are
// kept.
struct TerminalMode {
    termios saved{};
    bool on = false;
    explicit TerminalMode(void (*change)(termios*)) {
        if (tcgetattr(STDIN_FD, &saved) != 0) return;
        termios mode = saved;
        change(&mode);
        on = tcsetattr(STDIN_FD, TCSADRAIN, &mode) == 0;
    }
    ~TerminalMode() {
        if (on) tcsetattr(STDIN_FD, TCSADRAIN, &saved);
    }
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;
};

// Raw mode, for the line editor.
static void mode_raw(termios* mode) {
    mode->c_iflag &= ~tcflag_t(ICRNL | IXON | INLCR);
    mode->c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
    mode->c_cc[VMIN] = 1;
    mode->c_cc[VTIME] = 0;
}

// Echo off, for a hidden line read in the terminal's own line mode; the
// line end is still echoed, so what follows starts a new row.
static void mode_echo_off(termios* mode) {
    mode->c_lflag &= ~tcflag_t(ECHO);
    mode->c_lflag |= tcflag_t(ECHONL);
}

// The history block's strings, read as the history keys reach them: the
// cell index of each string entry found so far, newest first. Other values
// in the block are passed over.
struct HistoryReader {
    CellRoot block;
    std::vector<uint32_t> found;
    uint32_t scanned = 0;  // cells looked at, from the block's position

    bool entry(size_t i, std::string* line) {
        if (cell_type(&block.cell) != T_BLOCK) return false;
        uint32_t start = uint32_t(series_index(&block.cell)), length = series_buffer_of(&block.cell)->length();
        while (found.size() <= i && start + scanned < length) {
            if (cell_type(block_ks_abs_at(&block.cell, start + scanned)) == T_STRING) found.push_back(start + scanned);
            scanned++;
        }
        // The block may have lost entries since (a completion that ran code).
        if (i >= found.size() || found[i] >= length) return false;
        const Cell* item = block_ks_abs_at(&block.cell, found[i]);
        if (cell_type(item) != T_STRING) return false;
        *line = string_utf8(item);
        return true;
    }
};

// Asks the console's completion function about the line at the caret. Its
// answer is a block: empty when nothing completes, else the new line (a
// string positioned at the new caret) followed by the candidates when there
// are several.
static void editor_complete(LineEditor* e, const Cell* complete) {
    CellRoot line;
    std::string text = e->text();
    string_make_at(&line.cell, uint32_t(text.size()) + 1);
    string_append_utf8(&line.cell, reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    series_index_set(&line.cell, int32_t(e->pos));
    CellRoot answer;
    function_apply(complete, &line.cell, 1, &answer.cell);
    if (cell_type(&answer.cell) != T_BLOCK) return;
    uint32_t length = series_buffer_of(&answer.cell)->length();
    for (uint32_t i = uint32_t(series_index(&answer.cell)); i < length; i++) {
        Cell item = *block_ks_abs_at(&answer.cell, i);
        if (cell_type(&item) != T_STRING) continue;
        if (i > uint32_t(series_index(&answer.cell))) {
            e->listed.push_back(string_utf8(&item));
            continue;
        }
        uint32_t caret = uint32_t(series_index(&item));
        series_index_set(&item, 0);
        e->chars = utf8_chars(string_utf8(&item));
        e->pos = caret < e->chars.size() ? caret : e->chars.size();
    }
}

// Edits one line in raw mode after the prompt, which is already written.
// A line ended by a carriage return with more input behind it, as text
// pasted with CR LF line ends comes: a line feed first in the next line is
// the rest of that line end, not an empty line of its own.
static bool line_feed_owed = false;

static LineEditor terminal_edit(const std::string& prompt, HistoryReader* history, bool hide,
                                const Cell* complete) {
    bool skip_line_feed = line_feed_owed;
    line_feed_owed = false;
    LineEditor e;
    e.history = [history](size_t i, std::string* line) { return history->entry(i, line); };
    // Hidden input is never completed: the candidates would show it.
    if (complete && !hide) e.complete = [complete](LineEditor* ed) { editor_complete(ed, complete); };
    LineView view;
    view.hide = hide;
    TerminalMode raw(mode_raw);
    long column = terminal_cursor().column;
    view.origin = column >= 0 ? size_t(column) : text_last_line_width(prompt, terminal_columns());
    WidthWatch watch;
    while (e.status == LineEditor::Status::editing) {
        if (!watch.key_ready()) {
            size_t columns = terminal_columns();
            std::string out = view.rewidth(columns, terminal_cursor(), prompt);
            out_write(out + view.redraw(e, columns));
            continue;
        }
        std::string k = terminal_key();
        if (k.empty()) {
            e.status = e.chars.empty() ? LineEditor::Status::end_of_input : LineEditor::Status::done;
            break;
        }
        if (skip_line_feed) {
            skip_line_feed = false;
            if (k == "\n") continue;
        }
        // A paste comes whole: a Tab with more input behind it was pasted.
        if (k == "\t") e.pasted = !typeahead.empty() || stdin_ready(0);
        e.key(k);
        if (k == "\r" && e.status == LineEditor::Status::done) line_feed_owed = !typeahead.empty() || stdin_ready(0);
        if (!e.listed.empty()) {
            // Several candidates: they take the place of the input after the
            // prompt, and a new prompt below holds the completed line.
            std::string out = cursor_back(view.shown) + "\x1b[K";
            for (size_t i = 0; i < e.listed.size(); i++) out += (i ? " " : "") + e.listed[i];
            out_write(out + "\r\n" + prompt);
            e.listed.clear();
            view = LineView{};
            view.hide = hide;
            view.origin = text_last_line_width(prompt, terminal_columns());
        }
        if (e.clear_screen) {
            // The screen is emptied and the prompt's last line starts its top
            // row, the line being edited after it.
            e.clear_screen = false;
            size_t start = prompt.rfind('\n');
            std::string last = start == std::string::npos ? prompt : prompt.substr(start + 1);
            out_write("\x1b[H\x1b[2J" + last);
            view.shown = 0;
            view.origin = text_last_line_width(last, terminal_columns());
        }
        // The line is drawn when no key waits behind this one: a paste is
        // drawn once, not once a character.
        if (e.status == LineEditor::Status::editing && typeahead.empty() && !stdin_ready(0))
            out_write(view.redraw(e, terminal_columns()));
    }
    // The whole line stays in the transcript, wrapped by the terminal as output.
    std::string out = cursor_back(view.shown);
    for (uint32_t c : e.chars) shown_append(&out, c, hide);
    out += "\x1b[K";
    if (e.status == LineEditor::Status::interrupted) out += "^C";
    out_write(out + "\r\n");
    return e;
}

// ---- lines from a pipe or a file ---------------------------------------------------------------

// A line from standard input that is not a terminal comes from bytes looked
// at ahead without being taken from it: up to LOOK_MAX bytes at a time, from
// which the lines are cut until a line runs past them. Standard input is
// brought level with the lines given out (stdin_settle) before another look,
// before a child process starts and when the process ends, so that what
// follows the last line stays there for a child process or for whatever
// reads standard input after this process. A pipe is looked into with
// tee(2) through a private pipe, the lines given out being read out of it
// when it is settled; a file is read ahead, its offset set back when it is
// settled. So a line costs no system call of its own. Other inputs (sockets,
// devices) are read a byte at a time.

constexpr size_t LOOK_MAX = 65536;  // a pipe's capacity: tee never blocks on the private pipe

enum class StdinKind : uint8_t { unknown, pipe, file, other };

// The bytes of a look: a buffer of LOOK_MAX bytes made at the first look,
// of which the first size() are the look's. Unlike a vector's, its resize
// writes no bytes: a look costs the bytes read, not a fill of the buffer too.
class LookBytes {
public:
    uint8_t* data() { return bytes_.get(); }
    size_t size() const { return count_; }
    void clear() { count_ = 0; }
    void resize(size_t count) {
        if (!bytes_) bytes_.reset(new uint8_t[LOOK_MAX]);
        count_ = count;
    }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t count_ = 0;
};

// What standard input is, found once; the private pipe a look into a pipe
// goes through; the bytes of the last look and how many of them were given
// out as lines (all of them still in standard input for a pipe, read past
// for a file).
struct StdinLook {
    StdinKind kind = StdinKind::unknown;
    int peek[2] = {-1, -1};
    LookBytes ahead;
    size_t taken = 0;
};
static StdinLook stdin_look;

static StdinKind stdin_kind() {
    if (stdin_look.kind != StdinKind::unknown) return stdin_look.kind;
    struct stat st {};
    StdinKind kind = StdinKind::other;
    if (fstat(STDIN_FD, &st) == 0) {
        if (S_ISREG(st.st_mode) && lseek(STDIN_FD, 0, SEEK_CUR) >= 0) kind = StdinKind::file;
        else if (S_ISFIFO(st.st_mode) && pipe2(stdin_look.peek, O_CLOEXEC) == 0) kind = StdinKind::pipe;
    }
    stdin_look.kind = kind;
    return kind;
}

// Whether standard input is a terminal; once it is known to be a pipe or a
// file the answer needs no system call.
static bool stdin_terminal() {
    StdinKind kind = stdin_look.kind;
    return kind != StdinKind::pipe && kind != StdinKind::file && fd_is_terminal(STDIN_FD);
}

// Reads exactly count bytes (fewer only at the end of input or on an error).
static size_t stdin_read_exact(uint8_t* into, size_t count) {
    size_t got = 0;
    vmem_touch_for_write(into, count);
    while (got < count) {
        ssize_t n = read(STDIN_FD, into + got, count - got);
        if (n > 0) got += size_t(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    return got;
}

// Brings standard input level with the lines given out: a pipe has them
// read out of it, a file has its offset set back over the bytes looked at
// beyond them. The look is then empty.
static void stdin_settle() {
    StdinLook& look = stdin_look;
    if (look.kind == StdinKind::pipe && look.taken > 0) {
        // The lines given out were copied from the look: its buffer, done
        // with, takes them as they are read out of the pipe.
        stdin_read_exact(look.ahead.data(), look.taken);
    } else if (look.kind == StdinKind::file && look.taken < look.ahead.size()) {
        lseek(STDIN_FD, -off_t(look.ahead.size() - look.taken), SEEK_CUR);
    }
    look.ahead.clear();
    look.taken = 0;
}

// A new look of up to LOOK_MAX bytes ahead in standard input, after it was
// settled; false at the end of input or on an error.
static bool stdin_peek() {
    static bool settles_at_exit = false;
    if (!settles_at_exit) {
        settles_at_exit = true;
        std::atexit(stdin_settle);
        process_before_start_set(stdin_settle);
        path_open_stdin_hook_set(stdin_settle);
    }
    stdin_settle();
    LookBytes& ahead = stdin_look.ahead;
    ahead.resize(LOOK_MAX);
    ssize_t n;
    if (stdin_look.kind == StdinKind::pipe) {
        do n = tee(STDIN_FD, stdin_look.peek[1], LOOK_MAX, 0);
        while (n < 0 && errno == EINTR);
        if (n < 0 && errno == EINVAL) {
            // A pipe tee cannot look into: read it a byte at a time.
            stdin_look.kind = StdinKind::other;
            ahead.clear();
            return false;
        }
        if (n <= 0) {
            ahead.clear();
            return false;
        }
        // The private pipe was empty and holds at most LOOK_MAX bytes: the copy is all there.
        size_t got = 0;
        while (got < size_t(n)) {
            ssize_t r = read(stdin_look.peek[0], ahead.data() + got, size_t(n) - got);
            if (r > 0) got += size_t(r);
            else if (!(r < 0 && errno == EINTR)) {
                ahead.clear();
                return false;
            }
        }
    } else {
        do n = read(STDIN_FD, ahead.data(), LOOK_MAX);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            ahead.clear();
            return false;
        }
    }
    ahead.resize(size_t(n));
    return true;
}

// A plain line from a pipe or file: up to a line feed (a carriage return
// before it is dropped) or the end of input; false when nothing was left.
// A line longer than a look is given out a look at a time as it is found.
static bool stdin_line(std::string* line) {
    bool any = false, ended = false;
    if (stdin_kind() != StdinKind::other) {
        StdinLook& look = stdin_look;
        while (look.taken < look.ahead.size() || stdin_peek()) {
            any = true;
            const uint8_t* from = look.ahead.data() + look.taken;
            size_t rest = look.ahead.size() - look.taken;
            const void* lf = std::memchr(from, '\n', rest);
            size_t count = lf ? size_t(static_cast<const uint8_t*>(lf) - from) + 1 : rest;
            line->append(reinterpret_cast<const char*>(from), lf ? count - 1 : count);
            look.taken += count;
            ended = lf != nullptr;
            if (ended) break;
        }
    }
    if (!ended && stdin_look.kind == StdinKind::other) {
        uint8_t b;
        while (stdin_byte(&b)) {
            any = true;
            if (b == '\n') break;
            line->push_back(char(b));
        }
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return any;
}

// A terminal that takes no cursor movement, no erasing and no query: TERM
// unset, empty or "dumb", as editors and shells run their terminals.
static bool terminal_dumb() {
    std::optional<std::string> term = env_get("TERM");
    return !term || term->empty() || *term == "dumb";
}

// A line read in the terminal's own line mode, which echoes it (hidden input
// not) and edits it as the terminal does. Ctrl+C there is a signal: inside a
// command the console runs the command halts, and ask gives none; at the
// console's own prompt the line is dropped by the terminal and given as the
// character 3 alone, which ask takes as Ctrl+C at the prompt. The prompt's
// line is ended when output goes elsewhere, so that what follows starts a
// line of its own there; on a terminal the echoed line end ends it.
static void terminal_cooked_line(bool hide) {
    TerminalMode echo(hide ? mode_echo_off : [](termios*) {});
    std::string prompt = os_text_of(data_stack.args, -1);
    out_write(prompt);
    std::string line;
    bool any = false, interrupted = false;
    for (;;) {
        // Ctrl+C after the prompt showed but before the read began counts
        // as Ctrl+C during the read: the terminal dropped the line already.
        if (interrupt_requested) {
            interrupted = true;
            break;
        }
        uint8_t b;
        ssize_t n = read(STDIN_FD, &b, 1);
        if (n == 1) {
            any = true;
            if (b == '\n') break;
            line.push_back(char(b));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    // The terminal echoes "^C" with no line end.
    if (fd_is_terminal(STDOUT_FD) ? interrupted : !prompt.empty() && prompt.back() != '\n') out_write("\n");
    if (interrupted) {
        if (halt_catcher_q()) {
            none_make_at(stack_box_new(T_NONE));
            return;
        }
        interrupt_requested = 0;
        line_box("\x03");
        return;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!any) none_make_at(stack_box_new(T_NONE));
    else line_box(line);
}

void routine_terminal_read_line() {
    if (!stdin_terminal()) {
        routine_read_stdin_line();
        return;
    }
    // The line editor draws on standard output with the sequences of a
    // terminal. When output goes elsewhere (a file, a pipe) or the terminal
    // takes no such sequences, the terminal reads the line in its own line
    // mode, so that the person typing sees the line and the output gets the
    // prompt alone, no editing sequences.
    if (!fd_is_terminal(STDOUT_FD) || terminal_dumb()) {
        terminal_cooked_line(logic_get(data_stack.args + 1));
        return;
    }
    // The terminal stops echoing before the prompt shows: keys typed as soon
    // as it shows (a password at ask/hide) are the editor's to draw.
    std::optional<TerminalMode> raw(std::in_place, mode_raw);
    std::string prompt = os_text_of(data_stack.args, -1);
    out_write(prompt);
    bool hide = logic_get(data_stack.args + 1);
    HistoryReader history;
    cell_copy(data_stack.args + 2, &history.block.cell);
    const Cell* complete = callable_type_q(cell_type(data_stack.args + 3)) ? data_stack.args + 3 : nullptr;
    LineEditor e = terminal_edit(prompt, &history, hide, complete);
    raw.reset();
    if (e.status == LineEditor::Status::end_of_input) {
        none_make_at(stack_box_new(T_NONE));
        return;
    }
    std::string line = e.text();
    if (e.status == LineEditor::Status::interrupted) {
        // A script without the console ends as Ctrl+C ends it; a command of
        // the console halts at its next expression.
        if (!interrupt_caught()) interrupt_default_raise();
        if (halt_catcher_q()) {
            interrupt_requested = 1;
            none_make_at(stack_box_new(T_NONE));
            return;
        }
        line.push_back('\x03');
    }
    if (e.status == LineEditor::Status::escaped) line.push_back('\x1b');
    line_box(line);
}

// The terminal's size in system/console/size, stored when it changed since
// last seen. Output that is no terminal is 80x24 for good, as start-up
// stored it: its size is never asked again.
static void console_size_follow() {
    static int out_terminal = -1;
    static winsize seen{};
    if (out_terminal < 0) out_terminal = fd_is_terminal(STDOUT_FD) ? 1 : 0;
    if (!out_terminal) return;
    winsize w{};
    if (ioctl(STDOUT_FD, TIOCGWINSZ, &w) != 0 || w.ws_col == 0 || w.ws_row == 0) return;
    if (w.ws_col == seen.ws_col && w.ws_row == seen.ws_row) return;
    seen = w;
    Cell name = word_intern("system");
    const Cell* system = word_get(&name);
    if (cell_type(system) != T_OBJECT) return;
    name = word_intern("console");
    const Cell* console = context_symbol_value(word_symbol(&name), object_context(system));
    if (!console || cell_type(console) != T_OBJECT) return;
    Node context = object_context(console);
    CellRoot size(word_intern("size"));
    if (bind_word(context, &size.cell) < 0) return;
    CellRoot value;
    pair_init(&value.cell, w.ws_col, w.ws_row);
    word_set(&size.cell, &value.cell);
}

void routine_read_stdin_line() {
    const Cell* prompt = data_stack.args;
    bool prompted = series_index_clamped(prompt) < series_buffer_length(prompt);
    std::string text;
    if (prompted) {
        text = os_text_of(prompt, -1);
        out_write(text);
    }
    // A line that lies whole in the look is made from it in place.
    StdinLook& look = stdin_look;
    const void* lf = nullptr;
    if (stdin_kind() != StdinKind::other && look.taken < look.ahead.size())
        lf = std::memchr(look.ahead.data() + look.taken, '\n', look.ahead.size() - look.taken);
    if (lf) {
        const uint8_t* from = look.ahead.data() + look.taken;
        size_t count = size_t(static_cast<const uint8_t*>(lf) - from);
        look.taken += count + 1;
        if (count > 0 && from[count - 1] == '\r') count--;
        string_load(from, uint32_t(count), ENCODING_OS, stack_box_new(T_STRING));
    } else {
        std::string line;
        if (stdin_line(&line)) line_box(line);
        else none_make_at(stack_box_new(T_NONE));
    }
    // Nothing read is echoed; a prompt's line is ended, so that what
    // follows starts a line of its own.
    if (!text.empty() && text.back() != '\n') out_write("\n");
    console_size_follow();
}

void routine_terminal_size() {
    // Output that is no terminal stays none: ask, which reads the size at
    // every line, then makes no system call for it.
    static bool no_terminal = false;
    winsize w{};
    int32_t x = 80, y = 24;
    if (!no_terminal) {
        if (ioctl(STDOUT_FD, TIOCGWINSZ, &w) != 0) {
            no_terminal = errno == ENOTTY;
        } else if (w.ws_col > 0 && w.ws_row > 0) {
            x = w.ws_col;
            y = w.ws_row;
        }
    }
    stack_set_last_reset(pair_push(x, y));
}

void routine_terminal_q() {
    logic_make_at(stack_box_new(T_LOGIC), stdin_terminal());
}

void routine_terminal_interrupt_catch() {
    interrupt_catch_install();
    unset_make_at(stack_box_new(T_UNSET));
}

void routine_write_stderr() {
    std::string text = os_text_of(data_stack.args, -1);
    fd_write_all(STDERR_FD, text.data(), text.size());
    unset_make_at(stack_box_new(T_UNSET));
}

void routine_console_title_set() {
    if (fd_is_terminal(STDOUT_FD) && !terminal_dumb()) out_write("\x1b]0;" + string_utf8(data_stack.args) + "\x07");
    unset_make_at(stack_box_new(T_UNSET));
}

void routine_console_cfg_write() {
    const Cell* path = data_stack.args;
    std::string local;
    if (!file_to_local(path, &local)) error_raise(ERR_CANNOT_OPEN, path);
    std::string text = string_utf8(data_stack.args + 1);
    if (!file_write_private(local.c_str(), text.data(), text.size())) error_raise(ERR_CANNOT_OPEN, path);
    unset_make_at(stack_box_new(T_UNSET));
}

void routine_text_columns() {
    std::vector<uint32_t> c = utf8_chars(string_utf8(data_stack.args));
    int64_t width = 0;
    for (size_t i = 0; i < c.size(); i++) {
        if (size_t skip = escape_length(c, i)) i += skip - 1;
        else width += char_columns(c[i]);
    }
    integer_make_at(stack_box_new(T_INTEGER), int32_t(std::min<int64_t>(width, INT32_MAX)));
}

void routine_text_fit() {
    std::vector<uint32_t> c = utf8_chars(string_utf8(data_stack.args));
    int64_t room = integer_get(data_stack.args + 1), width = 0;
    size_t count = 0;
    while (count < c.size()) {
        size_t skip = escape_length(c, count);
        if (!skip) {
            width += char_columns(c[count]);
            if (width > room) break;
            skip = 1;
        }
        count += skip;
    }
    integer_make_at(stack_box_new(T_INTEGER), int32_t(std::min<size_t>(count, INT32_MAX)));
}

} // namespace kel
