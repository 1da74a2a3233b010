// The old space (see old_space.hpp): sealing after a full collection, the
// write fault hook, and the roots a minor collection takes from old buffers.
#include "runtime/old_space.hpp"
#include "runtime/collector.hpp"
#include "runtime/platform/platform.hpp"

#include <algorithm>
#include <csignal>
#include <vector>

namespace kel {

namespace {

// The old buffers of one series frame: [frame->first(), settled_end), on the
// pages [lo, hi). The whole pages between guard_lo and guard_hi are the
// read-only ones; the part-pages at either end are always taken as written.
struct OldRange {
    SeriesFrame* frame;
    uint8_t* lo;
    uint8_t* hi;
    uint8_t* guard_lo;
    uint8_t* guard_hi;
    std::vector<uint8_t*> page_first;  // per page: the old buffer that covers its first byte
    std::vector<uint8_t> written;      // per page: written since the seal
};

std::vector<OldRange> ranges;
void (*record_marker)(Node record) = nullptr;
void (*record_sealer)(Node record) = nullptr;
std::vector<Node> remembered;
uint64_t sealed_bytes = 0;
bool sealed = false;
size_t page = 0;
// Read by the fault hook: the ranges may be read (not being rebuilt).
volatile std::sig_atomic_t ranges_ready = 0;
// Write faults taken on old pages since the process started.
uint64_t write_faults = 0;

// A write fault opens the page written alone, unless a page next to it is
// open already: then the program is taken to write its way through old data
// (the slots of a growing map, the cells of a block it fills) and the whole
// group of WRITE_GROUP_PAGES aligned pages around the page opens, so that it
// takes one fault a group, not one a page. A fault costs some microseconds;
// an open page costs every minor collection until the next full one the
// marking of all its cells, some ten thousand instructions for a page of
// small blocks. A program that writes a page here and there (its global
// words, a function's state) would have each minor collection mark seven
// pages in eight for nothing if every fault opened a group: a filter of two
// hundred thousand lines spent 2% of its instructions on them.
constexpr size_t WRITE_GROUP_PAGES = 8;

uint8_t* page_down(uint8_t* at) { return reinterpret_cast<uint8_t*>(uintptr_t(at) & ~(page - 1)); }
uint8_t* page_up(uint8_t* at) { return page_down(at + page - 1); }

// Runs in signal context: only reads the ranges and calls mprotect.
bool old_page_written(void* address) {
    if (!ranges_ready) return false;
    auto* at = static_cast<uint8_t*>(address);
    for (OldRange& r : ranges) {
        if (at < r.guard_lo || at >= r.guard_hi) continue;
        size_t index = size_t(at - r.lo) / page;
        if (r.written[index]) return false;  // writable already: some other fault
        // The page, or the group's pages, within the read-only ones; the
        // part-pages at the ends were never protected and are written already.
        size_t first = index, end = index + 1;
        bool near = (index > 0 && r.written[index - 1]) || (end < r.written.size() && r.written[end]);
        if (near) {
            first = index & ~(WRITE_GROUP_PAGES - 1);
            end = std::min(first + WRITE_GROUP_PAGES, r.written.size());
        }
        uint8_t* from = std::max(r.lo + first * page, r.guard_lo);
        uint8_t* to = std::min(r.lo + end * page, r.guard_hi);
        if (!vmem_writable(from, size_t(to - from))) return false;
        for (size_t p = first; p < end; p++) r.written[p] = 1;
        write_faults++;
        return true;
    }
    return false;
}

// Marks the values of an old block (its cells from head to tail) that lie,
// even in part, in [lo, hi).
void old_cells_mark(SeriesBuffer* b, const uint8_t* lo, const uint8_t* hi) {
    if (b->unit() != 16 || !(b->flags & SERIES_IN_USE) || !b->node) return;
    uint32_t tail = std::min(b->tail, b->size);
    uint32_t head = std::min(b->head, tail);
    const uint8_t* from = b->data() + head;
    size_t count = (tail - head) / sizeof(Cell);
    size_t first = lo > from ? size_t(lo - from) / sizeof(Cell) : 0;
    size_t end = hi > from ? std::min(count, (size_t(hi - from) + sizeof(Cell) - 1) / sizeof(Cell)) : 0;
    if (first >= end) return;
    auto* cells = reinterpret_cast<Cell*>(b->data() + head);
    collector_mark_values(cells + first, cells + end);
}

void old_block_mark(SeriesBuffer* b) {
    old_cells_mark(b, nullptr, reinterpret_cast<const uint8_t*>(UINTPTR_MAX));
}

void fixed_old_mark(SeriesBuffer* b) {
    if (!(b->flags & SERIES_OLD)) return;
    if (b->flags & SERIES_RECORD) {
        if (record_marker && b->node) record_marker(b->node);
    } else {
        old_block_mark(b);
    }
}

void record_seal(SeriesBuffer* b) {
    if ((b->flags & SERIES_RECORD) && record_sealer && b->node) record_sealer(b->node);
}

} // namespace

void old_space_record_marker_set(void (*marker)(Node record), void (*sealer)(Node record)) {
    record_marker = marker;
    record_sealer = sealer;
}

bool old_space_sealed() { return sealed; }
uint64_t old_space_write_faults() { return write_faults; }
uint64_t old_space_bytes() { return sealed_bytes; }

void old_space_open() {
    ranges_ready = 0;
    for (OldRange& r : ranges)
        if (r.guard_hi > r.guard_lo) vmem_protect_rw(r.guard_lo, size_t(r.guard_hi - r.guard_lo));
    ranges.clear();
    remembered.clear();
    fixed_buffers_open();
    sealed = false;
}

void old_space_reset() {
    old_space_open();
    sealed_bytes = 0;
}

void old_space_seal() {
    old_space_open();
    if (!page) page = vmem_page_size();
    platform_write_fault_hook_set(old_page_written);
    sealed_bytes = 0;
    for (SeriesFrame* frame = memory.series_head; frame; frame = frame->next) {
        uint8_t* first = frame->first();
        uint8_t* end = frame->settled_end;
        if (end <= first) continue;
        sealed_bytes += uint64_t(end - first);
        OldRange r{frame, page_down(first), page_up(end), page_up(first), page_down(end), {}, {}};
        size_t pages = size_t(r.hi - r.lo) / page;
        r.page_first.assign(pages, nullptr);
        r.written.assign(pages, 0);
        // page_first: the first page's is the first buffer; each later page's
        // is the buffer that reaches past the page's start.
        r.page_first[0] = first;
        uint8_t* page_next = r.lo + page;
        uint8_t** page_at = r.page_first.data() + 1;
        for (uint8_t* at = first; at < end;) {
            auto* b = reinterpret_cast<SeriesBuffer*>(at);
            uint8_t* next = at + b->size + BUFFER_OVERHEAD;
            if (b->flags) b->flags |= SERIES_OLD;
            for (; page_next < next && page_next < r.hi; page_next += page) *page_at++ = at;
            at = next;
        }
        // The part-pages at the ends stay writable and are always marked from.
        if (r.guard_hi < r.guard_lo) r.guard_hi = r.guard_lo;
        for (size_t p = 0; p < pages; p++) {
            uint8_t* at = r.lo + p * page;
            r.written[p] = at < r.guard_lo || at >= r.guard_hi;
        }
        if (r.guard_hi > r.guard_lo) vmem_protect_read(r.guard_lo, size_t(r.guard_hi - r.guard_lo));
        ranges.push_back(std::move(r));
    }
    fixed_buffers_seal();
    fixed_old_holders_each(record_seal);
    for (BigFrame* frame = memory.big_head; frame; frame = frame->next) {
        frame->buffer()->flags |= SERIES_OLD;
        sealed_bytes += frame->size;
    }
    sealed = true;
    ranges_ready = 1;
}

// Of an old block, only the cells on written pages can refer to new
// buffers (every old buffer referred only to old ones at the seal), so only
// those are marked: a large block that the program writes into, such as
// the global context, costs a minor collection its written pages, not all
// of its cells.
void old_space_mark() {
    for (OldRange& r : ranges) {
        uint8_t* end = r.frame->settled_end;
        for (size_t p = 0; p < r.written.size(); p++) {
            if (!r.written[p]) continue;
            uint8_t* page_start = r.lo + p * page;
            uint8_t* page_end = page_start + page;
            uint8_t* at = r.page_first[p];
            while (at && at < page_end && at < end) {
                auto* b = reinterpret_cast<SeriesBuffer*>(at);
                at += b->size + BUFFER_OVERHEAD;
                old_cells_mark(b, page_start, page_end);
            }
        }
    }
    fixed_old_holders_each(fixed_old_mark);
    for (BigFrame* frame = memory.big_head; frame; frame = frame->next)
        if (frame->buffer()->flags & SERIES_OLD) old_block_mark(frame->buffer());
    for (Node& node : remembered) {
        SeriesBuffer* b = series_buffer(node);
        if (b->unit() == 16) collector_mark_block(&node);
        else collector_mark_series(&node);
    }
}

void old_space_remember(Node node) {
    if (sealed && node) remembered.push_back(node);
}

} // namespace kel
