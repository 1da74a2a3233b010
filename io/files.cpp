#include "io/files.hpp"

#include "core/actions.hpp"
#include "core/block.hpp"
#include "core/error.hpp"
#include "core/logic.hpp"
#include "core/numbers.hpp"
#include "core/registry.hpp"
#include "core/series.hpp"
#include "core/stack.hpp"
#include "core/string.hpp"
#include "core/unicode.hpp"
#include "core/vocabulary.hpp"
#include "datatypes/date.hpp"
#include "datatypes/file.hpp"
#include "runtime/collector.hpp"
#include "runtime/platform/fs.hpp"
#include "runtime/platform/platform.hpp"
#include "runtime/stdout.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kel {

// The most bytes one read may return: the largest series buffer.
constexpr uint64_t FILE_READ_MAX = 0x7FFFFFF0;
// Step by which read/lines goes through a file.
constexpr uint64_t FILE_READ_CHUNK = 65536;

// ---- names -----------------------------------------------------------------------------------

// The local path of a file, or access error cannot-open with the file when the
// name cannot reach the OS.
static std::string file_path_or_raise(const Cell* file) {
    std::string path;
    if (!file_to_local(file, &path)) error_raise(ERR_CANNOT_OPEN, file);
    return path;
}

// The largest offset or count a float refinement argument may give: 2^53,
// past which a double no longer holds every integer.
constexpr double FILE_OFFSET_MAX = 9007199254740992.0;

// The value of an optional offset or count refinement argument (an integer,
// or an integral float for files past the integer range), or fallback when it
// was not given; any other value raises script error invalid-refine-arg.
static int64_t refinement_offset(const Cell* arg, RuntimeRefinement which, int64_t fallback) {
    if (!arg) return fallback;
    if (cell_type(arg) == T_INTEGER) return cell_int(arg);
    if (cell_type(arg) == T_FLOAT) {
        double d = float_get(arg);
        if (d == std::trunc(d) && std::fabs(d) <= FILE_OFFSET_MAX) return int64_t(d);
    }
    error_raise(ERR_INVALID_REFINE_ARG, runtime_refinement(which), arg);
}

// ---- reading --------------------------------------------------------------------------------------

// The line feeds among length bytes.
static uint64_t line_feeds(const uint8_t* bytes, uint64_t length) {
    uint64_t count = 0, i = 0;
    // Eight bytes at a time: a byte of x is 0 where the text holds a line
    // feed, and each zero byte sets the top bit of its byte in zeros (exactly,
    // with no borrow from a neighbour). The bits are summed by a multiply, as
    // the baseline instruction set has no population count.
    constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full, FEEDS = 0x0A0A0A0A0A0A0A0Aull;
    for (; i + 8 <= length; i += 8) {
        uint64_t x;
        std::memcpy(&x, bytes + i, 8);
        x ^= FEEDS;
        uint64_t zeros = ~(((x & LOW7) + LOW7) | x | LOW7);
        count += ((zeros >> 7) * 0x0101010101010101ull) >> 56;
    }
    for (; i < length; i++) count += bytes[i] == '\n';
    return count;
}

// Whether bytes start with the UTF-8 of U+FEFF, which the decoder drops as a
// byte-order mark. Only a text's own start may hold a mark: anywhere else
// (a later line, the bytes at a seek offset) it is a character to keep.
static bool utf8_mark_q(const uint8_t* bytes, uint64_t length) {
    return length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
}

// Appends one line of UTF-8 bytes (held outside every series buffer) to the
// block in out as a string; a U+FEFF that starts a line other than the
// text's first (first false) is kept as a character of it.
static void line_append(const uint8_t* bytes, uint64_t length, bool first, Cell* out) {
    if (first || !utf8_mark_q(bytes, length)) {
        string_load_in(bytes, uint32_t(length), series_node(out), ENCODING_UTF8);
        return;
    }
    stack_push(out);
    Cell* line = string_load_push(bytes, 0, ENCODING_UTF8);
    string_append_utf8(line, bytes, uint32_t(length));
    block_append_last();
    stack_pop(1);
}

// Appends to the block in out the whole lines of length bytes, each without
// its line feed and a carriage return before it, and answers where the
// bytes after the last line feed start. first tells whether the bytes start
// the text (see line_append).
static uint64_t lines_append(const uint8_t* bytes, uint64_t length, bool first, Cell* out) {
    uint64_t start = 0;
    // An empty text may come as no bytes at all (bytes null).
    while (start < length) {
        const void* lf = std::memchr(bytes + start, '\n', length - start);
        if (!lf) break;
        uint64_t end = uint64_t(static_cast<const uint8_t*>(lf) - bytes);
        uint64_t stop = end > start && bytes[end - 1] == '\r' ? end - 1 : end;
        line_append(bytes + start, stop - start, first && start == 0, out);
        start = end + 1;
    }
    return start;
}

// Appends the bytes after the last line feed as a last line. A byte-order
// mark alone at the text's start leaves an empty text, which has no line, as
// an empty file has none.
static void last_line_append(const uint8_t* bytes, uint64_t length, bool first, Cell* out) {
    if (first && length == 3 && utf8_mark_q(bytes, length)) return;
    line_append(bytes, length, first, out);
}

void lines_to_block(const uint8_t* bytes, uint64_t length, bool text_start, Cell* out) {
    block_make_at(out, int32_t(std::min<uint64_t>(line_feeds(bytes, length) + 1, 0x7FFFFFF)));
    uint64_t start = lines_append(bytes, length, text_start, out);
    if (start < length) last_line_append(bytes + start, length - start, text_start && start == 0, out);
}

// The bytes read from a file: a vector whose new elements are left
// uninitialised, as the read overwrites them at once. Zeroing them first
// was a pass over the whole file before it was read.
template <class T> struct UninitAllocator : std::allocator<T> {
    using value_type = T;
    UninitAllocator() = default;
    template <class U> UninitAllocator(const UninitAllocator<U>&) noexcept {}
    template <class U> struct rebind { using other = UninitAllocator<U>; };
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using FileBytes = std::vector<uint8_t, UninitAllocator<uint8_t>>;

// Where a file's bytes go once their count is known. room(total) makes room
// for total bytes and answers their start (valid until the next allocation:
// nothing allocates while the read fills it); size(n) then keeps the first n.
struct VectorSink {
    FileBytes& bytes;
    uint8_t* room(uint64_t total) {
        bytes.resize(size_t(total));
        return bytes.data();
    }
    void size(uint64_t n) { bytes.resize(size_t(n)); }
};

// A binary! made in out (a rooted cell): read/binary fills the series
// itself, with no copy of the file held beside it.
struct BinarySink {
    Cell* out;
    uint8_t* room(uint64_t total) {
        series_make_at(out, T_BINARY, series_new_bytes(uint32_t(total)), 0);
        return series_buffer_of(out)->head_ptr();
    }
    void size(uint64_t n) {
        SeriesBuffer* b = series_buffer_of(out);
        b->tail = b->head + uint32_t(n);
    }
};

// The first and the largest chunk in which a stream's bytes are kept.
constexpr uint64_t STREAM_CHUNK_FIRST = 65536;
constexpr uint64_t STREAM_CHUNK_MOST = uint64_t(16) << 20;
// The bytes of a stream kept before the rest is only counted, when the
// stream has a position to come back to (see stream_read).
constexpr uint64_t STREAM_KEPT_BEFORE_COUNT = uint64_t(16) << 20;
// The step by which the rest of such a stream is counted.
constexpr uint64_t STREAM_COUNT_STEP = uint64_t(1) << 20;

// The bytes of a stream (a file whose size the OS does not report: a pipe,
// a device, a file under /proc) as they come, in chunks that double up to
// STREAM_CHUNK_MOST. Growth copies nothing and the memory held is what
// was read, so that a stream that never ends reaches the size limit without
// holding twice its bytes; each chunk is freed as soon as it is copied into
// the result, or when the read fails. The chunks come from the C heap: a
// mapping of its own for each made a read of a small file under /proc cost
// milliseconds.
struct StreamBytes {
    struct Chunk {
        uint8_t* bytes;
        uint64_t size, used;
    };
    std::vector<Chunk> chunks;
    uint64_t total = 0;

    StreamBytes() = default;
    StreamBytes(const StreamBytes&) = delete;
    StreamBytes& operator=(const StreamBytes&) = delete;
    ~StreamBytes() {
        for (Chunk& c : chunks) chunk_free(c);
    }
    static void chunk_free(Chunk& c) {
        std::free(c.bytes);
        c.bytes = nullptr;
    }

    // Reads up to want more bytes; false on a read failure. *ended tells
    // whether the stream gave fewer (its end, or Ctrl+C at the console).
    bool read(int fd, uint64_t want, bool* ended) {
        *ended = false;
        while (want > 0) {
            if (chunks.empty() || chunks.back().used == chunks.back().size) {
                uint64_t size = std::min(std::max(STREAM_CHUNK_FIRST, total), STREAM_CHUNK_MOST);
                chunks.push_back(Chunk{nullptr, size, 0});
                chunks.back().bytes = static_cast<uint8_t*>(std::malloc(size_t(size)));
                if (!chunks.back().bytes) error_raise(ERR_NO_MEMORY);
                // The chunk is filled whole unless the stream ends in it:
                // one call makes it resident, not a fault a page.
                vmem_prefault(chunks.back().bytes, size_t(size));
            }
            Chunk& c = chunks.back();
            uint64_t step = std::min(c.size - c.used, want);
            int64_t got = file_read(fd, c.bytes + c.used, step);
            if (got < 0) return false;
            c.used += uint64_t(got);
            total += uint64_t(got);
            want -= uint64_t(got);
            if (uint64_t(got) < step) {
                *ended = true;
                break;
            }
        }
        return true;
    }

    // Moves the bytes into the sink.
    template <class Sink> void drain(Sink& sink) {
        uint8_t* to = sink.room(total);
        for (Chunk& c : chunks) {
            // An empty stream gives no room at all (to is null then).
            if (c.used) std::memcpy(to, c.bytes, size_t(c.used));
            to += c.used;
            chunk_free(c);
        }
        sink.size(total);
    }
};

// Counts the bytes a stream still gives, up to most (reading them into a
// scratch buffer that is used again and again, so counting holds no memory),
// and answers the count; -1 on a read failure. A count of most or more
// means the stream holds at least that many.
static int64_t stream_count(int fd, uint64_t most) {
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[STREAM_COUNT_STEP]);
    uint64_t count = 0;
    while (count < most && !interrupt_requested) {
        uint64_t step = std::min(STREAM_COUNT_STEP, most - count);
        int64_t got = file_read(fd, scratch.get(), step);
        if (got < 0) return -1;
        count += uint64_t(got);
        if (uint64_t(got) < step) break;
    }
    return int64_t(count);
}

// Reads a stream from the descriptor's position, up to limit bytes, into
// the sink; false on a read failure. A stream longer than the largest
// series raises size-limit as soon as that is known. Without a limit, a
// stream that has a position (a device such as /dev/zero, a large file
// under /proc) is kept up to STREAM_KEPT_BEFORE_COUNT bytes and its rest is
// first counted: an endless device then fails at the speed it is read, not
// at the speed memory is filled, and a finite rest is read again (to its
// end) from where the count began. A rest that cannot be read again (its
// position does not come back) is a read failure, never a result that
// lacks it.
template <class Sink>
static bool stream_read(int fd, int64_t start, uint64_t limit, const Cell* file, Sink& sink) {
    // One byte past the largest series tells that the stream does not fit.
    uint64_t most = std::min<uint64_t>(limit, FILE_READ_MAX + 1);
    StreamBytes kept;
    bool ended = false;
    bool may_count = limit > FILE_READ_MAX;
    if (!kept.read(fd, may_count ? std::min(most, STREAM_KEPT_BEFORE_COUNT) : most, &ended))
        return false;
    if (!ended && kept.total < most) {
        int64_t at = file_position(fd);
        if (at < 0) {
            if (!kept.read(fd, most - kept.total, &ended)) return false;
        } else {
            int64_t rest = stream_count(fd, most - kept.total);
            if (rest < 0) return false;
            if (kept.total + uint64_t(rest) > FILE_READ_MAX) error_raise(ERR_SIZE_LIMIT, file);
            if (interrupt_requested) {
                kept.drain(sink);
                return true;
            }
            // A position that does not follow the bytes read is not one to
            // come back to.
            if (rest > 0) {
                if (at != start + int64_t(kept.total) || !file_seek(fd, at)) return false;
                // Read to its end again: a file under /proc is made anew
                // by each read and may have grown since it was counted.
                if (!kept.read(fd, most - kept.total, &ended)) return false;
            }
        }
    }
    if (kept.total > FILE_READ_MAX) error_raise(ERR_SIZE_LIMIT, file);
    kept.drain(sink);
    return true;
}

// Reads from the descriptor's position up to limit bytes into the sink.
// known is the bytes expected, or -1 when the OS reports no size (a stream:
// see stream_read); start is the position the read began at. False on a
// read failure.
template <class Sink>
static bool file_read_bytes(int fd, int64_t known, int64_t start, uint64_t limit, const Cell* file,
                            Sink& sink) {
    if (known < 0) return stream_read(fd, start, limit, file, sink);
    uint64_t want = std::min<uint64_t>(uint64_t(known), limit);
    if (want > FILE_READ_MAX) error_raise(ERR_SIZE_LIMIT, file);
    int64_t got = file_read(fd, sink.room(want), want);
    if (got < 0) return false;
    sink.size(uint64_t(got));  // the file may have shrunk meanwhile
    return true;
}

// The bytes of a file, from seek (when >= 0) and at most part (when >= 0),
// into the sink. False when it cannot be opened or read.
template <class Sink>
static bool file_read_file(const std::string& path, int64_t part, int64_t seek, const Cell* file,
                           Sink& sink) {
    int fd = file_open(path.c_str(), FILE_MODE_READ);
    if (fd < 0) return false;
    int64_t size = file_size(fd);
    bool ok = size >= 0;
    // Special files (under /proc, devices) report 0 and are read to their end.
    int64_t known = size > 0 ? size : -1;
    if (ok && seek >= 0) {
        ok = file_seek(fd, seek);
        if (known >= 0) known = std::max<int64_t>(known - seek, 0);
    }
    uint64_t limit = part >= 0 ? uint64_t(part) : UINT64_MAX;
    if (ok) {
        try {
            ok = file_read_bytes(fd, known, std::max<int64_t>(seek, 0), limit, file, sink);
        } catch (...) {
            file_close(fd);
            throw;
        }
    }
    file_close(fd);
    return ok;
}

void file_read_dir(const Cell* dir, Cell* out) {
    CellRoot held(*dir);
    std::string path = file_path_or_raise(&held.cell);
    std::vector<DirEntry> entries;
    if (!dir_list(path.c_str(), &entries)) error_raise(ERR_CANNOT_OPEN, &held.cell);
    // The OS keeps no stable order: names sort by their bytes.
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    block_make_at(out, int32_t(std::min<size_t>(entries.size(), 0x7FFFFFF)));
    for (DirEntry& e : entries) {
        if (e.directory) e.name += '/';
        Cell* cell = string_load_in(reinterpret_cast<const uint8_t*>(e.name.data()),
                                    uint32_t(e.name.size()), series_node(out), ENCODING_OS);
        cell_type_set(cell, T_FILE);
    }
}

// Closes a descriptor as it goes out of scope.
struct FileCloser {
    int fd;
    ~FileCloser() { file_close(fd); }
};

// read/lines of a whole file whose size the OS reports: the file is read
// twice by chunks, once to count its lines and once to make each line as its
// end arrives, so that no copy of the whole file is held beside the lines.
// False, leaving out as it was, when the file is not such a file (the caller
// then reads it whole); a read failure raises cannot-open.
static bool file_read_lines(const std::string& path, const Cell* file, Cell* out) {
    int fd = file_open(path.c_str(), FILE_MODE_READ);
    if (fd < 0) return false;
    FileCloser closer{fd};
    int64_t size = file_size(fd);
    if (size <= 0) return false;
    if (uint64_t(size) > FILE_READ_MAX) error_raise(ERR_SIZE_LIMIT, file);
    std::vector<uint8_t> chunk(FILE_READ_CHUNK);
    // The bytes read in all stop at the size first reported, as a whole read's do.
    auto read_chunk = [&](uint64_t done) {
        uint64_t want = std::min<uint64_t>(FILE_READ_CHUNK, uint64_t(size) - done);
        int64_t got = want ? file_read(fd, chunk.data(), want) : 0;
        if (got < 0) error_raise(ERR_CANNOT_OPEN, file);
        return uint64_t(got);
    };
    uint64_t feeds = 0, done = 0;
    while (uint64_t got = read_chunk(done)) {
        feeds += line_feeds(chunk.data(), got);
        done += got;
    }
    if (!file_seek(fd, 0)) error_raise(ERR_CANNOT_OPEN, file);
    block_make_at(out, int32_t(std::min<uint64_t>(feeds + 1, 0x7FFFFFF)));
    // The bytes of a line that runs past a chunk wait here for its end.
    std::vector<uint8_t> pending;
    done = 0;
    // Whether no line has been made yet: the next starts the file.
    bool first = true;
    while (uint64_t got = read_chunk(done)) {
        done += got;
        const uint8_t* bytes = chunk.data();
        const void* lf = std::memchr(bytes, '\n', got);
        if (!pending.empty() || !lf) {
            // The end of the waiting line, or more of it.
            uint64_t end = lf ? uint64_t(static_cast<const uint8_t*>(lf) - bytes) + 1 : got;
            pending.insert(pending.end(), bytes, bytes + end);
            bytes += end;
            got -= end;
            if (lf) {
                lines_append(pending.data(), pending.size(), first, out);
                pending.clear();
                first = false;
            }
        }
        uint64_t rest = lines_append(bytes, got, first, out);
        if (rest > 0) first = false;
        pending.insert(pending.end(), bytes + rest, bytes + got);
    }
    if (!pending.empty()) last_line_append(pending.data(), pending.size(), first, out);
    return true;
}

// How many of the bytes a text read with /part took end with a whole
// character: a part that cuts the last character leaves its first bytes out,
// as decoding stops before an unfinished sequence, instead of making the
// whole read fail.
static uint64_t utf8_whole_length(const uint8_t* bytes, uint64_t length) {
    for (uint64_t back = 1; back <= 3 && back <= length; back++) {
        uint8_t b = bytes[length - back];
        if ((b & 0xC0) == 0x80) continue;
        return utf8_lead_size(b) > back ? length - back : length;
    }
    return length;
}

// A read of a pipe or device that Ctrl+C at the console cut short gives
// none, not the text of what came (which may end inside a character): the
// command halts after it.
static bool read_interrupted(Cell* out) {
    if (!interrupt_requested) return false;
    none_make_at(out);
    return true;
}

void file_read_any(const Cell* file, const Cell* part, const Cell* seek, bool binary, bool lines,
                   Cell* out) {
    CellRoot held(*file);
    int64_t part_n = refinement_offset(part, REF_PART, -1);
    int64_t seek_n = refinement_offset(seek, REF_SEEK, -1);
    if (file_dir_path_q(&held.cell)) {
        file_read_dir(&held.cell, out);
        return;
    }
    std::string path = file_path_or_raise(&held.cell);
    if (binary) {
        // The result is made in out only once the file is open: until then
        // out keeps what it held.
        BinarySink sink{out};
        if (!file_read_file(path, part_n, seek_n, &held.cell, sink))
            error_raise(ERR_CANNOT_OPEN, &held.cell);
        return;
    }
    if (lines) {
        if (part_n < 0 && seek_n < 0 && file_read_lines(path, &held.cell, out)) return;
        FileBytes bytes;
        VectorSink sink{bytes};
        if (!file_read_file(path, part_n, seek_n, &held.cell, sink))
            error_raise(ERR_CANNOT_OPEN, &held.cell);
        if (read_interrupted(out)) return;
        if (part_n >= 0) bytes.resize(size_t(utf8_whole_length(bytes.data(), bytes.size())));
        lines_to_block(bytes.data(), uint32_t(bytes.size()), seek_n <= 0, out);
        return;
    }
    // Text is read into a binary! and decoded there when it can be (every
    // character below 256, as in ASCII text): a large file is not held twice.
    BinarySink sink{out};
    if (!file_read_file(path, part_n, seek_n, &held.cell, sink))
        error_raise(ERR_CANNOT_OPEN, &held.cell);
    if (read_interrupted(out)) return;
    SeriesBuffer* b = series_buffer_of(out);
    if (part_n >= 0) b->tail = b->head + uint32_t(utf8_whole_length(b->head_ptr(), b->length()));
    bool kept_mark = seek_n > 0 && utf8_mark_q(b->head_ptr(), b->length());
    Node text = load_utf8_own(series_node(out));
    cell_init(out, T_STRING);
    series_node_set(out, text);
    if (kept_mark) string_insert_char(out, 0, 0xFEFF);
}

// ---- writing ----------------------------------------------------------------------------------------

// The bytes of one value for write, valid until the next allocation.
struct WriteBytes {
    const uint8_t* data;
    size_t size;
};

// Puts in text (a rooted cell) what write takes one value's bytes from: a
// binary! or string! as it is, any other value molded. A value that cannot be
// molded raises here, before any file is touched.
static void value_text(const Cell* value, Cell* text) {
    uint8_t type = cell_type(value);
    if (type == T_BINARY || type == T_STRING) cell_copy(value, text);
    else dispatch_mold(value, text, false, false, false, -1);
}

// The bytes of value_text's text from its position, at most part characters
// or bytes (part < 0: all): a binary!'s own, a string's UTF-8.
static WriteBytes text_span(Cell* text, int64_t part) {
    if (cell_type(text) == T_BINARY) {
        uint32_t length = series_length_at(text, false);
        uint32_t count = part >= 0 ? uint32_t(std::min<int64_t>(part, length)) : length;
        SeriesBuffer* b = series_buffer_of(text);
        return WriteBytes{b->head_ptr() + series_index_clamped(text), count};
    }
    uint32_t length = string_ks_length_q(text);
    int32_t count = part >= 0 ? int32_t(std::min<int64_t>(part, length)) : -1;
    SeriesBuffer* b = series_buffer_of(text);
    if (b->unit() == 1) {
        // ASCII text is its own UTF-8.
        const uint8_t* at = b->head_ptr() + series_index_clamped(text);
        size_t n = count < 0 ? length : size_t(count);
        if (ascii_only_q(at, at + n)) return WriteBytes{at, n};
    }
    const uint8_t* utf8 = to_utf8(text, &count);
    return WriteBytes{utf8, size_t(count)};
}

// Appends one value's bytes (see file_write_any) with at most part characters
// or bytes (part < 0: all) to bytes. With os, text goes as OS text, as print
// writes it: a reserved character is the byte it stands for.
static void value_bytes(const Cell* value, int64_t part, bool os, std::vector<uint8_t>* bytes) {
    CellRoot text;
    value_text(value, &text.cell);
    if (os && cell_type(&text.cell) != T_BINARY) {
        std::string os_text = os_text_of(&text.cell, int32_t(std::min<int64_t>(part, INT32_MAX)));
        bytes->insert(bytes->end(), os_text.begin(), os_text.end());
        return;
    }
    WriteBytes span = text_span(&text.cell, part);
    bytes->insert(bytes->end(), span.data, span.data + span.size);
}

// The bytes write gives the file (os: standard output): see file_write_any.
static void file_write_bytes(const Cell* value, int64_t part, bool lines, bool os, std::vector<uint8_t>* bytes) {
    uint8_t type = cell_type(value);
    if (!lines || (type != T_BLOCK && type != T_HASH)) {
        value_bytes(value, part, os, bytes);
        if (lines) bytes->push_back('\n');
        return;
    }
    // Every value of the block from its position, each on its own line.
    CellRoot block(*value);
    for (uint32_t i = series_index_clamped(&block.cell);; i++) {
        SeriesBuffer* b = series_buffer_of(&block.cell);
        if (i >= b->length()) break;
        CellRoot item(block_cells(b)[i]);
        value_bytes(&item.cell, -1, os, bytes);
        bytes->push_back('\n');
    }
}

// Writes the bytes at the file's end (append) or at seek (>= 0), keeping the
// rest of its content. A write that fails part-way leaves the file as it
// was: an append is cut back to the old size, a write at seek puts back the
// bytes it overwrote (file_write_at_offset). False on failure, with errno
// telling why.
static bool file_write_at(const std::string& path, WriteBytes bytes, bool append, int64_t seek) {
    if (!append)
        return file_write_at_offset(path.c_str(), std::max<int64_t>(seek, 0), bytes.data, bytes.size, false);
    bool made;
    int fd = file_open_new(path.c_str(), FILE_MODE_WRITE | FILE_MODE_APPEND, &made);
    if (fd < 0) return false;
    int64_t old_size = file_size(fd);
    // Room is reserved first: a full disk or a size limit fails the write
    // before any byte is added.
    bool ok = old_size < 0 || file_reserve(fd, old_size, old_size + int64_t(bytes.size));
    ok = ok && fd_write_interruptible(fd, bytes.data, bytes.size);
    if (!ok) {
        int error = errno;
        if (old_size >= 0 && file_size(fd) > old_size) file_truncate(fd, old_size);
        file_close(fd);
        if (made) path_remove(path.c_str(), false);  // no empty file where there was none
        errno = error;
        return false;
    }
    return file_close(fd);
}

int64_t file_write_any(const Cell* file, const Cell* value, const Cell* seek, const Cell* part,
                       bool append, bool lines) {
    CellRoot target;
    if (file) target.cell = *file;
    int64_t seek_n = refinement_offset(seek, REF_SEEK, -1);
    int64_t part_n = refinement_offset(part, REF_PART, -1);
    // The bytes are made whole before the file is touched: a value that cannot
    // be molded leaves the file as it was. One value for a file is written
    // from its own bytes (a binary!'s, a string's UTF-8), not from a copy of
    // them; the output hooks of standard output may run code, so what goes
    // there is copied first.
    bool single = file && !lines;
    CellRoot text;
    std::vector<uint8_t> bytes;
    if (single) value_text(value, &text.cell);
    else file_write_bytes(value, part_n, lines, !file, &bytes);
    if (seek && seek_n < 0) error_raise(ERR_CANNOT_OPEN, file ? &target.cell : nullptr);
    if (!file) {
        errno = 0;
        if (!stdout_write_bytes(bytes.data(), bytes.size())) error_raise_write_failure(nullptr, errno);
        return int64_t(bytes.size());
    }
    std::string path;
    if (!file_to_local(&target.cell, &path)) error_raise(ERR_CANNOT_OPEN, &target.cell);
    WriteBytes span = single ? text_span(&text.cell, part_n) : WriteBytes{bytes.data(), bytes.size()};
    // Nothing allocates from here until the bytes are written.
    errno = 0;
    bool ok = append || seek ? file_write_at(path, span, append, seek_n)
                             : file_write_whole(path.c_str(), span.data, span.size);
    // A write to a pipe cut short by Ctrl+C at the console raises nothing:
    // the command halts after this expression.
    if (!ok && !(errno == EINTR && interrupt_requested)) error_raise_write_failure(&target.cell, errno);
    return int64_t(span.size);
}

// ---- directories, names, dates -----------------------------------------------------------------

bool file_delete(const Cell* file) {
    std::string path;
    if (!file_to_local(file, &path)) return false;
    return path_remove(path.c_str(), file_dir_path_q(file));
}

bool file_rename(const Cell* file, const Cell* to) {
    std::string from_path, to_path;
    if (!file_to_local(file, &from_path) || !file_to_local(to, &to_path)) return false;
    return path_rename(from_path.c_str(), to_path.c_str());
}

bool file_modified_date(const Cell* file, Cell* out) {
    std::string path;
    if (!file_to_local(file, &path)) return false;
    // A trailing "/" asks for a directory; the OS refuses it for anything else.
    int64_t seconds;
    int32_t nanoseconds;
    if (!path_modified(path.c_str(), &seconds, &nanoseconds)) return false;
    if (file_dir_path_q(file) && !path_is_dir(path.c_str())) return false;
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t in_day = seconds - days * 86400;
    uint32_t packed = date_from_day_number(DATE_EPOCH_DAY + days, 0, true);
    date_from_fields(out, date_year(packed), date_month(packed), date_day(packed),
                     int32_t(in_day / 3600), int32_t(in_day / 60 % 60), int32_t(in_day % 60),
                     nanoseconds);
    return true;
}

bool file_make_dir(const Cell* file) {
    std::string path;
    return file_to_local(file, &path) && dir_make(path.c_str());
}

bool file_exists_q(const Cell* file) {
    std::string path;
    return file_to_local(file, &path) && path_exists(path.c_str());
}

// ---- the file! actions that reach files ---------------------------------------------------

void file_delete_action(Cell* file) {
    bool done = file_delete(file);
    logic_make_at(file, done);
}

void file_query(Cell* file) {
    CellRoot date;
    if (file_modified_date(file, &date.cell)) cell_copy(&date.cell, file);
    else none_make_at(file);
}

void file_read_action(Cell* file, const Cell* part, const Cell* seek, bool binary, bool lines,
                      bool, const Cell* as) {
    if (as) error_raise(ERR_NOT_DONE);
    CellRoot result;
    file_read_any(file, part, seek, binary, lines, &result.cell);
    cell_copy(&result.cell, file);
}

void file_rename_action(Cell* file, const Cell* to) {
    if (!string_family_q(cell_type(to))) error_raise(ERR_INVALID_ARG, to);
    bool done = file_rename(file, to);
    logic_make_at(file, done);
}

void file_write_action(Cell* file, const Cell* data, bool, bool lines, bool, bool append,
                       const Cell* part, const Cell* seek, const Cell* allow, const Cell* as) {
    if (allow || as) error_raise(ERR_NOT_DONE);
    file_write_any(file, data, seek, part, append, lines);
    unset_make_at(file);
}

void file_actions_register() {
    const ActionRow actions[] = {
        {A_DELETE, file_delete_action},
        {A_QUERY, file_query},
        {A_READ, file_read_action},
        {A_RENAME, file_rename_action},
        {A_WRITE, file_write_action},
    };
    datatype_actions_set(T_FILE, actions);
}

} // namespace kel
