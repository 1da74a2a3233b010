// Node frames, series frames, big frames and the buffers in them. The
// collector (runtime/collector.cpp) compacts what this module allocates.
#include "runtime/memory.hpp"
#include "runtime/collector.hpp"
#include "runtime/old_space.hpp"
#include "runtime/heap.hpp"
#include "runtime/platform/platform.hpp"
#include "runtime/raise.hpp"

#include <algorithm>
#include <deque>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace kel {

MemoryRecord memory;
uintptr_t* node_table = nullptr;
// The frame in each slot; null for a slot not in use.
static NodeFrame* node_frames[NODE_SLOTS];
Cell root_cell;

constexpr size_t PAGE_SIZE = 4096;
// The largest data size of one buffer: sizes and offsets stay within int32.
constexpr uint64_t SERIES_SIZE_MAX = 0x7FFFFFF0;

// Buffers outside the frames (series_new_fixed), swept after marking. The
// first fixed_old_count of them are old: those the old space was sealed
// over, in the order of the seal; the buffers made since come after them.
// Of the old ones, fixed_old_holders are those a minor collection marks
// from. A library of some thousand hash tables has most of its fixed
// buffers in plain bytes (the tables' flags, keys and indexes), which refer
// to nothing: every minor collection of a filter over an access log read
// each of their headers twice, a cache miss apiece.
static std::vector<SeriesBuffer*> fixed_buffers;
static size_t fixed_old_count = 0;
static std::vector<SeriesBuffer*> fixed_old_holders;

// Small fixed buffers a sweep found dead wait here, by data size, for the
// next buffer of that size: every map! takes three (its table's record,
// flags and keys), and for a program that makes and drops maps by the
// thousand the heap's malloc, free and address-set upkeep took 820 of the
// 2,800 instructions of a make map!. The spares stay heap
// blocks; they are bounded in bytes so that a program that once held many
// tables does not keep their room. Torture mode keeps none, and the address
// sanitizer is told that a spare's bytes are off limits until it is taken,
// so that a stale reference still meets freed memory.
constexpr uint32_t FIXED_SPARE_LARGEST = 256;      // data bytes, a multiple of 8
constexpr uint64_t FIXED_SPARE_BYTES = 262144;     // bound on the bytes the spares hold
static std::vector<SeriesBuffer*> fixed_spares[FIXED_SPARE_LARGEST / 8 + 1];
static uint64_t fixed_spare_bytes = 0;
static void fixed_spares_release();

// Slots of released node frames, reused oldest first so that a stale node id
// keeps faulting for as long as possible; slots never used start at next_slot.
// Torture mode takes a slot never used while one is left: a released slot then
// stays empty for some hundred thousand frames, and a node id kept across a
// collection without a root faults on its empty slot instead of reading
// whatever node a reused slot holds.
static std::deque<uint32_t> free_slots;
static uint32_t node_table_slots = 0;  // slots the node table's range holds (see below)
static void released_slots_flush();
static void warm_slots_cool();
static uint32_t next_slot = 1;

// Released blocks that torture mode keeps inaccessible before reusing them,
// so that a pointer kept across a collection faults instead of reading what
// the block holds next. Under AddressSanitizer the block is poisoned, which
// reports the stale access where it happens and costs no system call; else
// its pages are protected (two mprotect calls per block, each a TLB flush on
// every thread: half the CPU time of a tortured run).
struct QuarantinedBlock {
    void* block;
    size_t bytes;
};
static std::deque<QuarantinedBlock> quarantine;
constexpr size_t QUARANTINE_BLOCKS = 16;

static void internal_error(uint16_t id) { error_raise(ErrorCategory::internal, id); }

static size_t page_round(size_t bytes) { return (bytes + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1); }
// The start of the page that holds address.
static uint8_t* page_floor(const void* address) {
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(address) & ~(PAGE_SIZE - 1));
}

// ---- ASan bookkeeping -----------------------------------------------------------

void memory_poison(const void* start, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    if (bytes) __asan_poison_memory_region(start, bytes);
#else
    (void)start; (void)bytes;
#endif
}

void memory_unpoison(const void* start, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    if (bytes) __asan_unpoison_memory_region(start, bytes);
#else
    (void)start; (void)bytes;
#endif
}

// ---- virtual blocks -----------------------------------------------------------------

// Released blocks kept mapped for the next frame of the same size. A program
// that allocates steadily empties frames in one collection and needs new ones
// before the next: taking them back from here, most recently released first,
// spares the system calls and the kernel's zeroing of fresh pages, and the
// pages are likely still in the cache. A big buffer's block is kept too and
// serves the next big buffer it can hold, its surplus pages unmapped: a
// program that copies a large block in a loop would otherwise fault in every
// page of each copy afresh, which on some machines costs ten times the copy.
// The pool holds at most as many bytes as the frames in use, or POOL_FLOOR;
// the blocks in it do not count in memory.total. A pool as large as the heap keeps no page resident that the
// process did not hold before the collection that released it, and a program
// whose data swings between collections takes its next frames from it rather
// than unmapping and faulting in part of its heap every cycle. In torture mode
// every released block goes to the quarantine first, so that stale addresses
// fault.
struct PooledBlock {
    void* block;
    size_t bytes;
};
static std::vector<PooledBlock> pool;
static size_t pool_bytes = 0;
constexpr size_t POOL_FLOOR = size_t(4) << 20;

static void pool_trim(size_t limit) {
    size_t i = 0;  // the oldest blocks go first
    while (pool_bytes > limit && i < pool.size()) {
        vmem_free(pool[i].block, pool[i].bytes);
        pool_bytes -= pool[i].bytes;
        i++;
    }
    pool.erase(pool.begin(), pool.begin() + i);
}

static void* pool_take(size_t bytes) {
    for (size_t i = pool.size(); i-- > 0;) {
        if (pool[i].bytes != bytes) continue;
        void* block = pool[i].block;
        pool_bytes -= bytes;
        pool.erase(pool.begin() + i);
        return block;
    }
    return nullptr;
}

// The smallest pooled block of at least bytes, taken from the pool; null when
// none is that large. A series frame made to give room takes it whole: its
// pages are resident already, while a fresh block of the size asked for
// would add its pages to the pooled ones.
// The largest block a series frame is made of.
static size_t frame_block_most() { return page_round(sizeof(SeriesFrame) + memory.largest_size); }

// Of the pooled blocks of at least bytes and at most most, the smallest;
// pool.size() when there is none.
static size_t pool_best(size_t bytes, size_t most) {
    size_t best = pool.size();
    for (size_t i = 0; i < pool.size(); i++)
        if (pool[i].bytes >= bytes && pool[i].bytes <= most &&
            (best == pool.size() || pool[i].bytes < pool[best].bytes))
            best = i;
    return best;
}

static void* pool_take_trimmed(size_t bytes);

static void* pool_take_at_least(size_t* bytes) {
    // A big buffer's block is taken whole by no frame, as a frame that large
    // would change how the heap is laid out for a program that once held a
    // large value: a frame takes its pages up to the size asked for.
    size_t best = pool_best(*bytes, frame_block_most());
    if (best == pool.size()) {
        void* block = pool_take_trimmed(*bytes);
        if (block) memory.total += *bytes;
        return block;
    }
    void* block = pool[best].block;
    *bytes = pool[best].bytes;
    pool_bytes -= *bytes;
    pool.erase(pool.begin() + best);
    memory.total += *bytes;
    return block;
}

size_t vblock_pooled_bytes() { return pool_bytes; }

// A block of bytes from the smallest pooled block that holds it, its pages
// past bytes unmapped; null when none holds it.
static void* pool_take_trimmed(size_t bytes) {
    size_t best = pool_best(bytes, SIZE_MAX);
    if (best == pool.size()) return nullptr;
    auto* block = static_cast<uint8_t*>(pool[best].block);
    size_t got = pool[best].bytes;
    pool_bytes -= got;
    pool.erase(pool.begin() + best);
    if (got > bytes) vmem_free(block + bytes, got - bytes);
    return block;
}

// Unmaps the pooled blocks of big buffers smaller than bytes: a series that
// grows releases blocks that its next, larger buffer cannot take, and
// keeping them would add their pages to the fresh ones.
static void pool_drop_big_below(size_t bytes) {
    size_t most = frame_block_most();
    std::erase_if(pool, [&](const PooledBlock& p) {
        if (p.bytes <= most || p.bytes >= bytes) return false;
        vmem_free(p.block, p.bytes);
        pool_bytes -= p.bytes;
        return true;
    });
}

void* vblock_acquire(size_t bytes, bool prefault) {
    void* block = pool_take(bytes);
    if (!block && bytes > frame_block_most()) {
        block = pool_take_trimmed(bytes);
        if (!block) pool_drop_big_below(bytes);
    }
    if (!block) {
        block = vmem_alloc(bytes, false);
        if (prefault) vmem_prefault(block, bytes);
    }
    memory.total += bytes;
    return block;
}

// Keeps a released block for reuse, unmapping the oldest ones past the
// pool's limit.
static void pool_keep(void* block, size_t bytes) {
    pool.push_back({block, bytes});
    pool_bytes += bytes;
    pool_trim(std::max<size_t>(POOL_FLOOR, memory.total));
}

static void quarantine_enter(void* block, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    memory_poison(block, bytes);
#else
    vmem_protect_none(block, bytes);
#endif
}

// A block leaving the quarantine is accessible again, its shadow clear
// before it is reused or unmapped (a later mapping at the same address
// must not inherit the poison).
static void quarantine_leave(void* block, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    memory_unpoison(block, bytes);
#else
    vmem_protect_rw(block, bytes);
#endif
}

// In torture mode a block goes to the pool only once it leaves the
// quarantine, made accessible again: its pages stay mapped, so the frames
// every torture collection makes cost no fresh page faults.
void vblock_release(void* block, size_t bytes) {
    memory.total -= bytes;
    if (!memory.torture) {
        pool_keep(block, bytes);
        return;
    }
    quarantine_enter(block, bytes);
    quarantine.push_back({block, bytes});
    if (quarantine.size() <= QUARANTINE_BLOCKS) return;
    QuarantinedBlock oldest = quarantine.front();
    quarantine.pop_front();
    quarantine_leave(oldest.block, oldest.bytes);
    pool_keep(oldest.block, oldest.bytes);
}

static void quarantine_flush() {
    while (!quarantine.empty()) {
        QuarantinedBlock q = quarantine.front();
        quarantine.pop_front();
        quarantine_leave(q.block, q.bytes);
        vmem_free(q.block, q.bytes);
    }
}

// ---- setup and release ---------------------------------------------------------------

void memory_setup() {
    memory_release_all();
    memory = MemoryRecord{};
    memory.first_size = SERIES_FRAME_FIRST_SIZE;
    memory.current_size = SERIES_FRAME_FIRST_SIZE;
    memory.carve_budget = CARVE_BUDGET_MIN;
    memory.largest_size = SERIES_FRAME_LARGEST_SIZE;
    auto torture = env_get("KEL_GC_TORTURE");
    memory.torture = torture && !torture->empty() && *torture != "0";
    auto log = env_get("KEL_GC_LOG");
    collector.log = log && !log->empty() && *log != "0";
    cell_init(&root_cell, T_NONE);
}

// The old space's regions are those of the mode it was sealed in.
void memory_torture_set(bool on) {
    if (on != memory.torture) old_space_reset();
    memory.torture = on;
}

void memory_settle() {
    if (memory.torture) {
        for (SeriesFrame* frame = memory.series_head; frame; frame = frame->next) {
            frame->settled = true;
            frame->settled_end = frame->free;
        }
        memory.series_active = nullptr;
        // While a tortured start-up loads, only full collections run.
        if (!memory.loading) old_space_seal();
        return;
    }
    collector_cycle();
    system_heap_trim();
    memory.settled_bytes = 0;
    memory.settled_holes = 0;
    // The room start-up's garbage took goes back to the system: the
    // collection packed the library into fewer pages than it had touched.
    // Its first CARVE_BUDGET_MIN bytes, in the order the frames are carved,
    // stay: the program's first young buffers go there, and a page given
    // back would only be faulted in again (at some microseconds a fault, a
    // cost of every program that makes that much before it ends). The peak
    // stays where the start-up's left it.
    size_t young = CARVE_BUDGET_MIN;
    for (SeriesFrame* frame = memory.series_head; frame; frame = frame->next) {
        frame->settled_end = frame->free;
        memory.settled_bytes += uint64_t(frame->free - frame->first());
        size_t room = size_t(frame->end - frame->free);
        size_t kept = std::min(room, young);
        young -= kept;
        vmem_discard(frame->free + kept, room - kept);
        // The whole pages given back are made resident again as the frame fills.
        uint8_t* given_back = reinterpret_cast<uint8_t*>(page_round(uintptr_t(frame->free + kept)));
        frame->resident = std::min(frame->resident, given_back);
    }
    memory.library_bytes = memory.settled_bytes;
    old_space_seal();
    // The program's first collection comes after the least budget, not after
    // one of the library's size: what start-up kept is old, and a minor
    // collection does not trace it, so a larger budget would only let the
    // program's first garbage take that much room again.
    memory.carve_budget = CARVE_BUDGET_MIN;
}
bool memory_torture_q() { return memory.torture; }

void memory_release_all() {
    old_space_reset();
    while (memory.node_head) node_frame_release(memory.node_head);
    while (memory.series_head) series_frame_release(memory.series_head);
    while (memory.big_head) big_frame_release(memory.big_head->buffer());
    for (SeriesBuffer* b : fixed_buffers) heap_free(b);
    fixed_buffers.clear();
    fixed_spares_release();
    fixed_buffers_open();
    quarantine_flush();
    pool_trim(0);
    warm_slots_cool();
    released_slots_flush();
    free_slots.clear();
    next_slot = 1;
    memory.total = 0;
    cell_init(&root_cell, T_NONE);
    // The modules' roots refer to nodes that no longer exist; each module
    // registers again when it starts over.
    collector_roots_forget();
    // The node ids are handed out again from the first: what was remembered
    // by node id and epoch must not match the new nodes.
    collector_epoch++;
    code_unrest |= 1;
}

void root_block_new() {
    Node node = series_new_cells(ROOT_BLOCK_CELLS);
    cell_init(&root_cell, T_BLOCK);
    root_cell.w2 = node;
}

// ---- node frames ------------------------------------------------------------------------

static uintptr_t free_link(uint32_t next_index_plus_one) {
    return (uintptr_t(next_index_plus_one) << 3) | NODE_FREE;
}

static uint32_t slot_take() {
    if (memory.torture && next_slot < node_table_slots) return next_slot++;
    if (!free_slots.empty()) {
        uint32_t slot = free_slots.front();
        free_slots.pop_front();
        return slot;
    }
    if (next_slot >= node_table_slots) internal_error(ERR_NO_MEMORY);
    return next_slot++;
}

// ---- the node table -------------------------------------------------------------------
// The table's range is reserved once, inaccessible. Slots never used are made
// accessible SLOTS_OPENED at a time, as frames first need them. A released
// frame's nodes give their pages back and become inaccessible, so that a stale
// id of a released frame faults: under AddressSanitizer they are poisoned at
// once; else torture mode protects them at once, and normal mode, whose frames
// are released rarely, as their pages go back. In torture mode released slots
// gather before their pages go back, in one call per run of neighbouring
// slots: it releases frames at every collection, and calls per frame would
// cost more than the collections.

//
// Outside torture mode the last few released slots keep their pages
// instead: a collection empties a few node frames and the program's next work
// makes as many new ones, which would otherwise fault in fresh zeroed pages
// (on a program that makes trees, three quarters of its page faults). A new
// frame takes a warm slot first. Under AddressSanitizer a warm slot stays
// poisoned while no frame holds it.

constexpr uint32_t SLOTS_OPENED = 64;
constexpr uint32_t RELEASED_SLOTS_FLUSH = 32;
constexpr size_t WARM_SLOTS_MAX = 8;
static std::vector<uint32_t> released_slots;  // released, pages not yet given back
static std::vector<uint32_t> warm_slots;      // released, pages kept for the next frames
static std::vector<bool> slot_used;            // the slot held a frame before
static uint32_t slots_open_end = 0;            // slots below were made accessible when first used

static constexpr size_t SLOT_AREA_BYTES = size_t(NODE_INDEX_MASK + 1) * sizeof(uintptr_t);
static uintptr_t* slot_area(uint32_t slot) { return node_table + (uintptr_t(slot) << NODE_INDEX_BITS); }

// Every slot an id can name takes 32 GB of address space; a process limited
// to less gets the most it may have, down to a few hundred megabytes.
static void node_table_reserve() {
    if (node_table) return;
    for (uint32_t slots = NODE_SLOTS; slots >= 2048 && !node_table; slots /= 2) {
        node_table = static_cast<uintptr_t*>(vmem_reserve(size_t(slots) * SLOT_AREA_BYTES));
        if (node_table) node_table_slots = slots;
    }
    if (!node_table) internal_error(ERR_NO_MEMORY);
    slot_used.assign(node_table_slots, false);
}

// Gives back the pages of the released slots and hands the slots on for reuse.
static void released_slots_flush() {
    std::sort(released_slots.begin(), released_slots.end());
    for (size_t i = 0; i < released_slots.size();) {
        size_t j = i + 1;
        while (j < released_slots.size() && released_slots[j] == released_slots[j - 1] + 1) j++;
        size_t bytes = (j - i) * SLOT_AREA_BYTES;
        uintptr_t* area = slot_area(released_slots[i]);
        vmem_discard(area, bytes);
#if !defined(__SANITIZE_ADDRESS__)
        if (!memory.torture) vmem_protect_none(area, bytes);
#endif
        i = j;
    }
    for (uint32_t slot : released_slots) free_slots.push_back(slot);
    released_slots.clear();
}

// Counts the warm slots as released ones, whose pages go back at the next flush.
static void warm_slots_cool() {
    released_slots.insert(released_slots.end(), warm_slots.begin(), warm_slots.end());
    warm_slots.clear();
}

// Makes a slot's nodes accessible for a new frame.
static void slot_area_open(uint32_t slot) {
    if (!slot_used[slot]) {
        slot_used[slot] = true;
        if (slot < slots_open_end) return;
        uint32_t from = slot, to = std::min<uint32_t>(node_table_slots, slot + SLOTS_OPENED);
        for (uint32_t s = from + 1; s < to; s++)
            if (slot_used[s]) to = s;
        vmem_protect_rw(slot_area(from), (to - from) * SLOT_AREA_BYTES);
        slots_open_end = std::max(slots_open_end, to);
        return;
    }
#if defined(__SANITIZE_ADDRESS__)
    memory_unpoison(slot_area(slot), SLOT_AREA_BYTES);
#else
    vmem_protect_rw(slot_area(slot), SLOT_AREA_BYTES);
#endif
}

static void slot_area_close(uint32_t slot) {
#if defined(__SANITIZE_ADDRESS__)
    memory_poison(slot_area(slot), SLOT_AREA_BYTES);
#endif
    if (!memory.torture && warm_slots.size() < WARM_SLOTS_MAX) {
        warm_slots.push_back(slot);
        return;
    }
#if !defined(__SANITIZE_ADDRESS__)
    if (memory.torture) vmem_protect_none(slot_area(slot), SLOT_AREA_BYTES);
#endif
    released_slots.push_back(slot);
    if (!memory.torture || released_slots.size() >= RELEASED_SLOTS_FLUSH) released_slots_flush();
}

NodeFrame* node_frame_new(uint32_t capacity) {
    capacity = std::clamp<uint32_t>(capacity, 1, NODE_INDEX_MASK + 1);
    node_table_reserve();
    size_t bytes = page_round(capacity * sizeof(uintptr_t));
    uint32_t slot;
    if (!warm_slots.empty()) {
        slot = warm_slots.back();
        warm_slots.pop_back();
#if defined(__SANITIZE_ADDRESS__)
        memory_unpoison(slot_area(slot), SLOT_AREA_BYTES);
#endif
    } else {
        slot = slot_take();
        slot_area_open(slot);
    }
    auto* frame = static_cast<NodeFrame*>(heap_alloc(sizeof(NodeFrame)));
    frame->next = nullptr;
    frame->prev = memory.node_tail;
    frame->capacity = capacity;
    frame->free_head = 1;
    frame->used = 0;
    frame->cycle_made = collector.series_cycles;
    frame->used_at_review = 0;
    frame->history = 0;
    frame->slot = slot;
    frame->release = false;
    frame->bytes = bytes;
    memory.total += bytes;
    uintptr_t* nodes = frame->nodes();
    // Every node's entry is written below: its pages are made resident in
    // one call rather than a fault each.
    vmem_prefault(nodes, bytes);
    for (uint32_t i = 0; i + 1 < capacity; i++) nodes[i] = free_link(i + 2);
    nodes[capacity - 1] = free_link(0);
    node_frames[slot] = frame;
    if (memory.node_tail) memory.node_tail->next = frame; else memory.node_head = frame;
    memory.node_tail = frame;
    if (!memory.node_active) memory.node_active = frame;
    return frame;
}

void node_frame_release(NodeFrame* frame) {
    if (frame->prev) frame->prev->next = frame->next; else memory.node_head = frame->next;
    if (frame->next) frame->next->prev = frame->prev; else memory.node_tail = frame->prev;
    if (memory.node_active == frame) memory.node_active = memory.node_tail;
    node_frames[frame->slot] = nullptr;
    slot_area_close(frame->slot);
    memory.total -= frame->bytes;
    heap_free(frame);
}

NodeFrame* node_frame_of(Node node) { return node_frames[node >> NODE_INDEX_BITS]; }

Node node_take_from(NodeFrame* frame) {
    uint32_t index = frame->free_head - 1;
    uintptr_t* nodes = frame->nodes();
    frame->free_head = uint32_t(nodes[index] >> 3);
    nodes[index] = 0;
    frame->used++;
    return (frame->slot << NODE_INDEX_BITS) | index;
}

static bool node_frame_serves(const NodeFrame* frame) { return frame->free_head && !frame->release; }

// The first frame that can serve, or a new one; it becomes the active frame.
[[gnu::noinline]] static NodeFrame* node_frame_serving() {
    NodeFrame* frame = memory.node_head;
    while (frame && !node_frame_serves(frame)) frame = frame->next;
    if (!frame) frame = node_frame_new(NODE_FRAME_CAPACITY);
    memory.node_active = frame;
    return frame;
}

// node_take, inlined where series are made.
[[gnu::always_inline]] static inline Node node_take_active() {
    NodeFrame* frame = memory.node_active;
    if (!frame || !node_frame_serves(frame)) [[unlikely]] frame = node_frame_serving();
    return node_take_from(frame);
}

Node node_take() { return node_take_active(); }

void node_release(Node node) {
    NodeFrame* frame = node_frame_of(node);
    uint32_t index = node & NODE_INDEX_MASK;
    uintptr_t* nodes = frame->nodes();
    if (nodes[index] & NODE_FREE) return;  // already free: the list stays intact
    nodes[index] = free_link(frame->free_head);
    frame->free_head = index + 1;
    frame->used--;
}

// Neighbouring dead nodes mostly share a frame (buffers die in runs, and
// their nodes were taken in runs): the frame's free list head and count stay
// in locals while the run lasts.
void nodes_release(const Node* first, const Node* end) {
    NodeFrame* frame = nullptr;
    uint32_t slot = 0, free_head = 0, used = 0;
    uintptr_t* nodes = nullptr;
    for (const Node* at = first; at < end; at++) {
        Node node = *at;
        if (!frame || node >> NODE_INDEX_BITS != slot) {
            if (frame) {
                frame->free_head = free_head;
                frame->used = used;
            }
            slot = node >> NODE_INDEX_BITS;
            frame = node_frames[slot];
            free_head = frame->free_head;
            used = frame->used;
            nodes = frame->nodes();
        }
        uint32_t index = node & NODE_INDEX_MASK;
        if (nodes[index] & NODE_FREE) continue;  // already free: the list stays intact
        nodes[index] = free_link(free_head);
        free_head = index + 1;
        used--;
    }
    if (frame) {
        frame->free_head = free_head;
        frame->used = used;
    }
}

void node_frames_review() {
    for (NodeFrame* frame = memory.node_head; frame;) {
        NodeFrame* next = frame->next;
        if (frame->used == 0 || frame->release) node_frame_release(frame);
        frame = next;
    }
    NodeFrame* active = nullptr;
    for (NodeFrame* frame = memory.node_head; frame; frame = frame->next) {
        if (!active && frame->used < frame->capacity) active = frame;
        frame->history = (frame->history << 1) | (frame->used == frame->used_at_review ? 1 : 0);
        frame->used_at_review = frame->used;
    }
    if (active) memory.node_active = active;
}

// ---- series frames ------------------------------------------------------------------------

static size_t frame_room(const SeriesFrame* frame) { return size_t(frame->end - frame->free); }

SeriesFrame* series_frame_new() {
    uint32_t size = memory.current_size;
    if (memory.current_size < memory.largest_size)
        memory.current_size = std::min(memory.current_size * 2, memory.largest_size);
    return series_frame_new_sized(size);
}

SeriesFrame* series_frame_new_sized(uint32_t size) {
    size_t bytes = page_round(sizeof(SeriesFrame) + size);
    bool prefault = !memory.torture && memory.total >= FRAME_PREFAULT_FROM;
    void* block = memory.torture ? nullptr : pool_take_at_least(&bytes);
    if (block) size = uint32_t(bytes - sizeof(SeriesFrame)) & ~15u;
    auto* frame = static_cast<SeriesFrame*>(block ? block : vblock_acquire(bytes, prefault));
    // A block mapped afresh has the page of this header resident; a pooled
    // one was used before, and a prefaulted one is resident whole.
    frame->resident = block || prefault ? reinterpret_cast<uint8_t*>(frame) + bytes
                                        : reinterpret_cast<uint8_t*>(frame) + PAGE_SIZE;
    frame->total = size + 20;
    frame->free = frame->first();
    frame->end = frame->first() + size;
    frame->bytes = bytes;
    frame->settled = false;
    frame->settled_end = frame->first();
    memory_poison(frame->first(), size);
    // Frames are listed in the order they were made: a collection slides
    // buffers toward the head, so what lives moves into the room of the
    // older frames, whose pages were touched already, and the newest frame
    // is the first to empty. (In address order, frames the system maps below
    // the older ones would take everything the older ones hold at the next
    // collection.)
    frame->next = nullptr;
    frame->prev = memory.series_tail;
    if (memory.series_tail) memory.series_tail->next = frame; else memory.series_head = frame;
    memory.series_tail = frame;
    if (!memory.series_active) memory.series_active = frame;
    return frame;
}

void series_frame_release(SeriesFrame* frame) {
    if (frame->prev) frame->prev->next = frame->next; else memory.series_head = frame->next;
    if (frame->next) frame->next->prev = frame->prev; else memory.series_tail = frame->prev;
    if (memory.series_active == frame) memory.series_active = memory.series_tail;
    memory_unpoison(frame->first(), size_t(frame->end - frame->first()));
    vblock_release(frame, frame->bytes);
}

// A frame takes a buffer only while room stays after it.
static bool frame_fits(const SeriesFrame* frame, uint32_t needed) {
    return !frame->settled && frame_room(frame) > needed;
}

// A frame with less than FRAME_SPARE_MIN bytes free is never chosen, so that
// such a frame cannot stand in for a collection: when no other frame has
// room, the collection runs before a new frame is made.
SeriesFrame* series_frame_find(uint32_t needed) {
    for (SeriesFrame* frame = memory.series_head; frame; frame = frame->next)
        if (frame_fits(frame, needed) && frame_room(frame) >= FRAME_SPARE_MIN) return frame;
    return nullptr;
}

// Whether the series frames hold more than four times as many live bytes as
// free room. After a collection that left them so, a new frame is made at
// once: otherwise the next collections would come ever sooner, each marking
// and moving all that lives to win back little. Room of a quarter of the live
// bytes keeps the collector's work per byte allocated bounded (each
// collection wins back at least a fifth of the frames) while the frames stay
// within one and a quarter times the live data: binary trees peak 2.4 MB
// lower than with room of half, for 3% more instructions.
// The blocks of the big frames count as held: every collection marks their
// cells too (an old one whole, at every minor collection), so a program that
// holds a block of a million cells and makes small values beside it would
// otherwise collect every frame's worth of them, marking the block each
// time: parse inserting after each match in a block of 2.4 million cells
// collected 78 times, its work growing 22 times from n to 8n.
// The room the frames lack for that, in bytes; 0 when they are not crowded.
static size_t frames_room_missing() {
    size_t room = 0, used = 0;
    for (SeriesFrame* frame = memory.series_head; frame; frame = frame->next) {
        room += frame_room(frame);
        used += size_t(frame->free - frame->first());
    }
    for (BigFrame* frame = memory.big_head; frame; frame = frame->next)
        if (frame->buffer()->unit() == sizeof(Cell)) used += frame->size;
    return room * 4 < used ? (used - room * 4 + 3) / 4 : 0;
}

static bool frames_crowded() { return frames_room_missing() > 0; }

// The data size of a new frame that takes a buffer of needed bytes (0: none)
// and brings the frames' room up to a quarter of what they hold, in steps of
// FRAME_SIZE_STEP from first_size up to the current size. A frame of the
// current size whatever the room missing would have the program's next
// allocations touch all of it before the next collection: a binary-trees
// program whose live tree left the frames a few hundred kilobytes short
// touched a whole new 2 MB frame, its peak 1 MB above what it needed.
static uint32_t frame_size_wanted(uint32_t needed) {
    size_t want = std::max<size_t>(frames_room_missing(), needed ? size_t(needed) + FRAME_SPARE_MIN : 0);
    want = (want + FRAME_SIZE_STEP - 1) / FRAME_SIZE_STEP * FRAME_SIZE_STEP;
    size_t most = std::max<size_t>(memory.current_size, size_t(needed) + FRAME_SPARE_MIN);
    return uint32_t(std::clamp<size_t>(want, memory.first_size, most));
}

// Makes the pages of a frame resident from frame->resident to
// FRAME_POPULATE_STEP past its free pointer (or to its end), in one call to
// the system: a page fault for each page as the frame fills cost twice the
// time, and start-up fills a frame and a half. A buffer of a step or more
// just carved is left to fault in as it is written: one made with room to
// grow may never touch most of its pages. Torture mode leaves the frames to
// fault, as it maps and unmaps them at every collection.
[[gnu::noinline]] static void frame_populate(SeriesFrame* frame, uint32_t needed) {
    uint8_t* block_end = reinterpret_cast<uint8_t*>(frame) + frame->bytes;
    if (needed >= FRAME_POPULATE_STEP) {
        frame->resident = page_floor(frame->free);
        return;
    }
    uint8_t* from = frame->resident;
    uintptr_t want = page_round(reinterpret_cast<uintptr_t>(frame->free) + FRAME_POPULATE_STEP);
    uint8_t* to = std::min(block_end, reinterpret_cast<uint8_t*>(want));
    frame->resident = to;
    if (!memory.torture) vmem_prefault(from, size_t(to - from));
}

// The next needed bytes of a frame that has room for them.
[[gnu::always_inline]] static inline SeriesBuffer* frame_take(SeriesFrame* frame, uint32_t needed) {
    uint8_t* at = frame->free;
    memory_unpoison(at, needed);
    frame->free += needed;
    if (frame->free > frame->resident) [[unlikely]] frame_populate(frame, needed);
    return reinterpret_cast<SeriesBuffer*>(at);
}

// Carves needed bytes from the active frame, or from another frame or a new
// one; may run a collection first. Besides the frames running out of room, a
// collection also runs once more than the budget was carved since the last
// one: free room of earlier, larger phases would otherwise be filled before
// any collection, every page of it touched again, and the resident memory
// of a program that keeps little would be set by the frames it once needed.
// While the library loads, frames out of room take a new frame instead of a
// collection (see CARVE_BUDGET_LOAD).
static SeriesBuffer* frame_carve(uint32_t needed) {
    if (memory.carved > memory.carve_budget) collector_auto();
    memory.carved += needed;
    SeriesFrame* frame = memory.series_active;
    if (!frame || !frame_fits(frame, needed)) {
        frame = series_frame_find(needed);
        // A buffer of a quarter of a frame or more that finds no room takes
        // a new frame while the carve budget lasts: free room is spread over
        // the frames, so room for such a buffer is often missing though the
        // budget is far from spent, and collecting each time would make
        // every such buffer cost a mark of the whole heap.
        bool medium = needed >= memory.largest_size / 4 && memory.carved <= memory.carve_budget;
        bool collected = false;
        if (!frame && !memory.loading && !medium) {
            uint32_t cycles = collector.series_cycles;
            collector_auto();
            collected = collector.series_cycles != cycles;
            frame = series_frame_find(needed);
            if (frame && frames_crowded()) frame = nullptr;
        }
        if (!frame) {
            if (needed >= memory.current_size) memory.current_size = memory.largest_size;
            // A heap that a collection left crowded grows until its room is a
            // quarter of what it holds, not by one frame: one frame at a time
            // would collect the whole live heap every few megabytes allocated,
            // a cost that grows with the square of the heap. The frames it
            // makes for that are sized to the room missing (frame_size_wanted).
            // Torture mode moves everything into fresh frames at each
            // allocation anyway.
            bool sized = collected && !memory.torture;
            frame = sized ? series_frame_new_sized(frame_size_wanted(needed)) : series_frame_new();
            if (!memory.torture)
                while (frames_crowded()) sized ? series_frame_new_sized(frame_size_wanted(0)) : series_frame_new();
        }
        memory.series_active = frame;
    }
    return frame_take(frame, needed);
}

// ---- series buffers ----------------------------------------------------------------------------

// The data size of count units, rounded up to 8 bytes, or internal error
// no-memory when it does not fit the 32-bit sizes of the buffer header. A
// block's size is a whole number of cells; a text's is its characters and
// at most 7 bytes more: rounded to 16, the 100,000 lines of a CSV file held
// as strings of some 32 characters took 330 KB more.
static uint32_t series_data_size(uint32_t count, uint32_t unit) {
    uint64_t size = (uint64_t(count) * unit + 7) & ~uint64_t(7);
    if (size > SERIES_SIZE_MAX) internal_error(ERR_NO_MEMORY);
    return uint32_t(size);
}

// A head in the middle is rounded down to a whole element, so that element
// indexes stay exact.
static void buffer_init(SeriesBuffer* b, uint32_t size, uint32_t unit, int32_t head_offset,
                        uint32_t place) {
    b->flags = unit | SERIES_IN_USE | SERIES_NEW | place;
    b->node = 0;
    b->size = size;
    uint32_t head = 0;
    if (head_offset == -1) {
        b->flags |= SERIES_HEAD_MIDDLE;
        head = (size / 2) & ~(unit - 1);
    } else if (head_offset > 0) {
        head = std::min(uint32_t(head_offset), size);
    }
    b->head = b->tail = head;
}

// Every allocation but the common one: torture mode, a big buffer, the
// carve budget spent, or no room in the active frame.
[[gnu::noinline]] static SeriesBuffer* series_buffer_new_slow(uint32_t size, uint32_t unit,
                                                              int32_t head_offset) {
    uint32_t needed = size + BUFFER_OVERHEAD;
    if (memory.torture) collector_auto();
    SeriesBuffer* b;
    uint32_t place = 0;
    if (needed >= memory.largest_size) {
        // A big buffer collects only once the carve budget is spent, and
        // counts against it like a carved one. A collection at every big
        // buffer would make each of them cost a mark of the whole heap: a
        // program holding many buffers that copies or grows big series
        // would pay for its heap at every such step.
        if (!memory.torture && memory.carved > memory.carve_budget) collector_auto();
        memory.carved += needed;
        b = big_frame_new(needed);
        place = SERIES_BIG;
    } else {
        b = frame_carve(needed);
    }
    buffer_init(b, size, unit, head_offset, place);
    return b;
}

// The common allocation is carved from the active frame with nothing else
// to do; it is kept apart from the rest so that it sets up no frame of its
// own, and inlined into the makers below, whose constant unit and head
// offset leave little of buffer_init.
[[gnu::always_inline]] static inline SeriesBuffer* buffer_new_inline(uint32_t count, uint32_t unit,
                                                                     int32_t head_offset) {
    uint32_t size = series_data_size(count, unit);
    uint32_t needed = size + BUFFER_OVERHEAD;
    SeriesFrame* frame = memory.series_active;
    if (memory.torture || needed >= memory.largest_size || memory.carved > memory.carve_budget ||
        !frame || !frame_fits(frame, needed))
        return series_buffer_new_slow(size, unit, head_offset);
    memory.carved += needed;
    SeriesBuffer* b = frame_take(frame, needed);
    buffer_init(b, size, unit, head_offset, 0);
    return b;
}

SeriesBuffer* series_buffer_new(uint32_t count, uint32_t unit, int32_t head_offset) {
    return buffer_new_inline(count, unit, head_offset);
}

// A node taken for a new buffer, and the buffer pointed back at it.
[[gnu::always_inline]] static inline Node node_for(SeriesBuffer* b) {
    Node node = node_take_active();
    node_set(node, b);
    b->node = node;
    return node;
}

[[gnu::always_inline]] static inline Node series_new_inline(uint32_t count, uint32_t unit,
                                                            int32_t head_offset) {
    return node_for(buffer_new_inline(count, unit, head_offset));
}

Node series_new(uint32_t count, uint32_t unit, int32_t head_offset) {
    return series_new_inline(count, unit, head_offset);
}

static SeriesBuffer* fixed_spare_take(uint32_t size) {
    if (size > FIXED_SPARE_LARGEST) return nullptr;
    std::vector<SeriesBuffer*>& spares = fixed_spares[size / 8];
    if (spares.empty()) return nullptr;
    SeriesBuffer* b = spares.back();
    spares.pop_back();
    fixed_spare_bytes -= size + sizeof(SeriesBuffer);
    memory_unpoison(b, size + sizeof(SeriesBuffer));
    return b;
}

// A dead fixed buffer: kept as a spare of its size while there is room, else freed.
static void fixed_spare_keep(SeriesBuffer* b) {
    uint32_t size = b->size;
    if (memory.torture || size > FIXED_SPARE_LARGEST ||
        fixed_spare_bytes + size + sizeof(SeriesBuffer) > FIXED_SPARE_BYTES) {
        heap_free(b);
        return;
    }
    b->flags = 0;
    b->node = 0;
    fixed_spares[size / 8].push_back(b);
    fixed_spare_bytes += size + sizeof(SeriesBuffer);
    memory_poison(b, size + sizeof(SeriesBuffer));
}

static void fixed_spares_release() {
    for (uint32_t size = 0; size <= FIXED_SPARE_LARGEST; size += 8) {
        for (SeriesBuffer* b : fixed_spares[size / 8]) {
            memory_unpoison(b, size + sizeof(SeriesBuffer));
            heap_free(b);
        }
        fixed_spares[size / 8].clear();
    }
    fixed_spare_bytes = 0;
}

Node series_new_fixed(uint32_t count, uint32_t unit, int32_t head_offset) {
    uint32_t size = series_data_size(count, unit);
    // Such a buffer counts against the carve budget like one carved from a
    // frame (the next carve collects): a program that makes many (the hash
    // storage of each function's context) would otherwise grow the heap
    // between collections. It never collects itself: its callers do not
    // expect it to.
    memory.carved += size + BUFFER_OVERHEAD;
    SeriesBuffer* b = fixed_spare_take(size);
    if (!b) b = static_cast<SeriesBuffer*>(heap_alloc(size + sizeof(SeriesBuffer)));
    buffer_init(b, size, unit, head_offset, SERIES_FIXED);
    fixed_buffers.push_back(b);
    Node node = node_take();
    node_set(node, b);
    b->node = node;
    return node;
}

Node series_new_cells(uint32_t count) { return series_new_inline(count, 16, 0); }

// Their steps, inlined into each for its constant unit.
[[gnu::always_inline]] static inline SeriesBuffer* buffer_new_quiet(uint32_t count, uint32_t unit) {
    uint32_t size = series_data_size(count, unit);
    uint32_t needed = size + BUFFER_OVERHEAD;
    if (needed >= memory.largest_size || memory.carved > memory.carve_budget + memory.carve_budget / 4)
        return nullptr;
    SeriesFrame* frame = memory.series_active;
    if (!frame || !frame_fits(frame, needed)) {
        frame = series_frame_find(needed);
        if (!frame) return nullptr;
        memory.series_active = frame;
    }
    memory.carved += needed;
    SeriesBuffer* b = frame_take(frame, needed);
    buffer_init(b, size, unit, 0, 0);
    return b;
}

[[gnu::always_inline]] static inline Node series_new_quiet(uint32_t count, uint32_t unit) {
    SeriesBuffer* b = buffer_new_quiet(count, unit);
    return b ? node_for(b) : 0;
}

Node series_new_cells_quiet(uint32_t count) { return series_new_quiet(count, 16); }
Node series_new_bytes_quiet(uint32_t count) { return series_new_quiet(count, 1); }
// Text of one byte a character, the most common, has its own copy of the
// inlined steps, with its unit known.
Node series_new_units_quiet(uint32_t count, uint32_t unit) {
    return unit == 1 ? series_new_quiet(count, 1) : series_new_quiet(count, unit);
}

Node series_new_cells_unset(uint32_t count) {
    Node node = series_new_cells(count);
    SeriesBuffer* b = series_buffer(node);
    Cell* cells = reinterpret_cast<Cell*>(b->data());
    for (uint32_t i = 0; i < b->size / sizeof(Cell); i++) cell_init(&cells[i], T_UNSET);
    return node;
}

Node series_new_bytes(uint32_t count) { return series_new_inline(count ? count : 16, 1, 0); }

Node series_new_units(uint32_t count, uint32_t unit) {
    return series_new_inline(count ? count : 16 >> (unit >> 1), unit, 0);
}

Node series_new_bytes_filled(uint32_t count, uint8_t byte) {
    Node node = series_new_bytes(count);
    SeriesBuffer* b = series_buffer(node);
    std::memset(b->data(), byte, b->size);
    return node;
}

void series_flags_set(Node node, uint32_t bits) { series_buffer(node)->flags |= bits; }

// ---- growth and copies ------------------------------------------------------------------------------

// Flags that tell where a buffer lives; a buffer that takes another's flags
// keeps its own.
constexpr uint32_t SERIES_PLACE = SERIES_BIG | SERIES_FIXED;

static uint32_t flags_taken(uint32_t from, uint32_t own) {
    return (from & ~(SERIES_PLACE | SERIES_MARK | SERIES_OLD)) | (own & SERIES_PLACE);
}

// Gives fresh the series of from (its flags, its tail and node, when it has
// one) and abandons from; the caller copies the content.
static void buffer_take_over(SeriesBuffer* fresh, SeriesBuffer* from, Node node) {
    fresh->flags = flags_taken(from->flags, fresh->flags);
    fresh->node = node;
    fresh->tail = fresh->head + std::min(from->tail - from->head, fresh->size);
    if (node) node_set(node, fresh);
    // An old buffer's node may be held by old buffers only, which minor
    // collections do not mark from unless told.
    if (from->flags & SERIES_OLD) old_space_remember(node);
    from->node = 0;
    from->flags &= ~SERIES_IN_USE;
}

// Moves the series of buffer to a new buffer of new_size bytes and abandons
// the old one; *old is the old buffer as re-read after the allocation.
static SeriesBuffer* series_move(SeriesBuffer* buffer, int32_t new_size, SeriesBuffer** old) {
    int64_t size = new_size == 0 ? int64_t(buffer->size) * 2 : new_size;
    if (size < 1 || uint64_t(size) > SERIES_SIZE_MAX) internal_error(ERR_NO_MEMORY);
    uint32_t unit = buffer->unit();
    // The old buffer stays reachable while the allocation may collect.
    NodeRoot keep(buffer->node, unit == 16 ? ROOT_BLOCK : ROOT_SERIES);
    SeriesBuffer* fresh = series_buffer_new(uint32_t(size) / unit, unit, 0);
    SeriesBuffer* from = keep.node ? series_buffer(keep.node) : buffer;
    buffer_take_over(fresh, from, keep.node);
    *old = from;
    return fresh;
}

SeriesBuffer* series_grow(SeriesBuffer* buffer, int32_t new_size) {
    SeriesBuffer* old;
    return series_move(buffer, new_size, &old);
}

void series_head_rewind(SeriesBuffer* b) {
    std::memmove(b->data(), b->head_ptr(), b->tail - b->head);
    b->tail -= b->head;
    b->head = 0;
}

bool series_head_reclaim(SeriesBuffer* b, uint64_t more) {
    if (b->head == 0 || b->head < b->size / 8 || uint64_t(b->tail - b->head) + more > b->size) return false;
    series_head_rewind(b);
    return true;
}

void memory_fill_ahead(void* start, size_t bytes) {
    if (bytes < FILL_AHEAD_LEAST || memory.torture) return;
    uint8_t* from = page_floor(start);
    vmem_prefault(from, page_round(uintptr_t(start) + bytes) - uintptr_t(from));
}

// Copies the old content from its head, never past the end of either buffer;
// returns the bytes copied.
static uint32_t series_copy_from(SeriesBuffer* fresh, SeriesBuffer* old) {
    uint32_t bytes = std::min(old->size - old->head, fresh->size);
    memory_fill_ahead(fresh->data(), bytes);
    std::memcpy(fresh->data(), old->head_ptr(), bytes);
    return bytes;
}

// Defined with the big frames below.
static uint64_t big_frame_room(SeriesBuffer* b, uint64_t new_size);
static SeriesBuffer* big_frame_rewind(SeriesBuffer* b, uint64_t new_size);

SeriesBuffer* series_grow_copy(SeriesBuffer* buffer, int32_t new_size) {
    uint64_t wanted = new_size == 0 ? uint64_t(buffer->size) * 2 : uint64_t(std::max(new_size, 0));
    if (SeriesBuffer* rewound = big_frame_rewind(buffer, wanted)) return rewound;
    SeriesBuffer* old;
    SeriesBuffer* fresh = series_move(buffer, new_size, &old);
    series_copy_from(fresh, old);
    return fresh;
}

// Every byte after the copied content is filled, so no byte of the new
// buffer is left undefined.
SeriesBuffer* series_grow_fill(SeriesBuffer* buffer, int32_t new_size, uint8_t byte) {
    SeriesBuffer* old;
    SeriesBuffer* fresh = series_move(buffer, new_size, &old);
    uint32_t copied = series_copy_from(fresh, old);
    std::memset(fresh->data() + copied, byte, fresh->size - copied);
    return fresh;
}

bool series_grow_quiet(Node node, uint64_t count) {
    SeriesBuffer* from = series_buffer(node);
    uint32_t unit = from->unit();
    // The interpreter's growth moves such a buffer back to its frame's
    // start (series_grow_copy): its cells would then lie where the quiet
    // evaluation's notes may name others.
    if (big_frame_room(from, count * unit)) return false;
    if (count * unit >= memory.largest_size) return false;
    SeriesBuffer* fresh = buffer_new_quiet(uint32_t(count), unit);
    if (!fresh) return false;
    // As series_grow_copy moves it, with nothing to keep rooted: nothing
    // here collects.
    series_copy_from(fresh, from);
    buffer_take_over(fresh, from, node);
    return true;
}

Node series_clone(Node node) {
    NodeRoot keep(node, series_buffer(node)->unit() == 16 ? ROOT_BLOCK : ROOT_SERIES);
    Node clone = series_new(series_buffer(node)->size, 1, 0);
    SeriesBuffer* from = series_buffer(keep.node);
    SeriesBuffer* b = series_buffer(clone);
    // A copy has no owner yet: the ownership table names only the original.
    // Nor does a hash! index a copy of a block it indexes.
    uint32_t unowned = SERIES_OWNED | (from->unit() == sizeof(Cell) ? SERIES_KEY_SHARED : 0);
    b->flags = flags_taken(from->flags, b->flags) & ~unowned;
    b->head = 0;
    b->tail = from->tail - from->head;
    memory_fill_ahead(b->data(), from->size - from->head);
    std::memcpy(b->data(), from->head_ptr(), from->size - from->head);
    return clone;
}

// ---- big frames and fixed buffers --------------------------------------------------------------------------

SeriesBuffer* big_frame_new(uint32_t bytes) {
    size_t block = page_round(sizeof(BigFrame) + size_t(bytes));
    auto* frame = static_cast<BigFrame*>(vblock_acquire(block));
    frame->size = bytes;
    frame->offset = 0;
    frame->bytes = block;
    frame->self = frame;
    frame->next = nullptr;
    frame->prev = memory.big_tail;
    if (memory.big_tail) memory.big_tail->next = frame; else memory.big_head = frame;
    memory.big_tail = frame;
    return frame->buffer();
}

// The frame of a buffer with SERIES_BIG, from the address kept before it.
static BigFrame* big_frame_of(SeriesBuffer* buffer) {
    BigFrame* frame;
    std::memcpy(&frame, reinterpret_cast<uint8_t*>(buffer) - sizeof(BigFrame*), sizeof frame);
    return frame;
}

void big_frame_release(SeriesBuffer* buffer) {
    BigFrame* frame = big_frame_of(buffer);
    if (frame->prev) frame->prev->next = frame->next; else memory.big_head = frame->next;
    if (frame->next) frame->next->prev = frame->prev; else memory.big_tail = frame->prev;
    vblock_release(frame, frame->bytes);
}

HeadMoves head_moves[HEAD_MOVES_SLOTS];

static void head_moves_forget() { std::memset(head_moves, 0, sizeof head_moves); }

bool series_drop_head(Node node, uint32_t bytes) {
    HeadDrop way = series_head_drop_way(node, bytes);
    if (way == HeadDrop::CELLS) return false;
    SeriesBuffer* b = series_buffer(node);
    if (way == HeadDrop::FRAME) {
        // Counted against the carve budget as any big buffer is; the next
        // allocation that may collect does so once it is spent.
        uint32_t needed = b->size + BUFFER_OVERHEAD;
        memory.carved += needed;
        SeriesBuffer* fresh = big_frame_new(needed);
        buffer_init(fresh, b->size, 16, 0, SERIES_BIG);
        memory_fill_ahead(fresh->data(), b->tail);
        std::memcpy(fresh->data(), b->data(), b->tail);
        buffer_take_over(fresh, b, node);
        b = fresh;
    }
    BigFrame* frame = big_frame_of(b);
    auto* moved = reinterpret_cast<SeriesBuffer*>(reinterpret_cast<uint8_t*>(b) + bytes);
    std::memmove(moved, b, sizeof(SeriesBuffer));
    moved->size -= bytes;
    moved->tail -= bytes;
    std::memcpy(reinterpret_cast<uint8_t*>(moved) - sizeof frame, &frame, sizeof frame);
    frame->offset += bytes;
    node_set(node, moved);
    return true;
}

bool series_undrop_head(Node node, uint32_t bytes) {
    SeriesBuffer* b = series_buffer(node);
    if (!(b->flags & SERIES_BIG)) return false;
    BigFrame* frame = big_frame_of(b);
    if (frame->offset < bytes) return false;
    auto* back = reinterpret_cast<SeriesBuffer*>(reinterpret_cast<uint8_t*>(b) - bytes);
    std::memmove(back, b, sizeof(SeriesBuffer));
    back->size += bytes;
    back->tail += bytes;
    frame->offset -= bytes;
    std::memcpy(reinterpret_cast<uint8_t*>(back) - sizeof frame, &frame, sizeof frame);
    node_set(node, back);
    return true;
}

// The room a buffer whose start series_drop_head moved into its frame has
// from the frame's start, when that is more than its size and new_size
// bytes or more; 0 otherwise.
static uint64_t big_frame_room(SeriesBuffer* b, uint64_t new_size) {
    if (!(b->flags & SERIES_BIG) || b->head != 0 || new_size <= b->size) return 0;
    BigFrame* frame = big_frame_of(b);
    uint64_t room = (frame->bytes - sizeof(BigFrame) - sizeof(SeriesBuffer)) & ~uint64_t(15);
    return frame->offset == 0 || new_size > room ? 0 : room;
}

// Such a buffer moved back to its frame's start, where it has room for
// new_size bytes (big_frame_room): a queue that appends at its tail takes
// again the room its head removals left, rather than growing. Asked for
// twice what it holds, the room it then has lasts as many appends as the
// move cost cells. Null when it does not apply.
static SeriesBuffer* big_frame_rewind(SeriesBuffer* b, uint64_t new_size) {
    uint64_t room = big_frame_room(b, new_size);
    if (room == 0) return nullptr;
    BigFrame* frame = big_frame_of(b);
    SeriesBuffer header = *b;  // the data moved down may cover it
    auto* start = reinterpret_cast<SeriesBuffer*>(frame + 1);
    std::memmove(start->data(), b->data(), b->tail);
    *start = header;
    start->size = uint32_t(room);
    frame->offset = 0;
    node_set(start->node, start);
    return start;
}

void big_frames_sweep() {
    head_moves_forget();
    for (BigFrame* frame = memory.big_head; frame;) {
        BigFrame* next = frame->next;
        SeriesBuffer* b = frame->buffer();
        // An old buffer that grew into a new one is no one's: a minor
        // collection frees it too.
        if ((b->flags & collector.mark_stop) && (b->flags & SERIES_IN_USE)) {
            b->flags &= ~SERIES_MARK;
            collector.live_bytes += frame->size;
            collector.live_count++;
        } else {
            if (b->flags & SERIES_OLD) collector.old_freed += frame->size;
            node_queue_dead(b->node);
            big_frame_release(b);
        }
        frame = next;
    }
}

void fixed_buffers_seal() {
    fixed_old_holders.clear();
    for (SeriesBuffer* b : fixed_buffers) {
        b->flags |= SERIES_OLD;
        if (b->unit() == 16 || (b->flags & SERIES_RECORD)) fixed_old_holders.push_back(b);
    }
    fixed_old_count = fixed_buffers.size();
}

void fixed_buffers_open() {
    fixed_old_count = 0;
    fixed_old_holders.clear();
}

void fixed_old_holders_each(void (*fn)(SeriesBuffer*)) {
    for (SeriesBuffer* b : fixed_old_holders) fn(b);
}

// A dead buffer is replaced by the last one, which keeps the old ones first:
// a minor sweep removes only buffers after them.
void fixed_buffers_sweep(bool minor) {
    for (size_t i = minor ? fixed_old_count : 0; i < fixed_buffers.size();) {
        SeriesBuffer* b = fixed_buffers[i];
        if ((b->flags & collector.mark_stop) && (b->flags & SERIES_IN_USE)) {
            b->flags &= ~SERIES_MARK;
            i++;
            continue;
        }
        node_queue_dead(b->node);
        fixed_spare_keep(b);
        fixed_buffers[i] = fixed_buffers.back();
        fixed_buffers.pop_back();
    }
}

} // namespace kel
