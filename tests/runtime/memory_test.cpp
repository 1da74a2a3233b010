#include "runtime/memory.hpp"
#include "runtime/collector.hpp"
#include "runtime/heap.hpp"
#include "core/error.hpp"
#include "tests/support/memory_fixture.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace kel;
using namespace kel::testing;

namespace {

bool in_series_frame(const SeriesBuffer* b) {
    auto* p = reinterpret_cast<const uint8_t*>(b);
    for (SeriesFrame* f = memory.series_head; f; f = f->next)
        if (p >= f->first() && p < f->free) return true;
    return false;
}

int series_frame_count() {
    int n = 0;
    for (SeriesFrame* f = memory.series_head; f; f = f->next) n++;
    return n;
}

int node_frame_count() {
    int n = 0;
    for (NodeFrame* f = memory.node_head; f; f = f->next) n++;
    return n;
}

void expect_no_memory(void (*body)()) {
    try {
        body();
        ADD_FAILURE() << "no error raised";
    } catch (const LanguageError& e) {
        EXPECT_EQ(e.category, ErrorCategory::internal);
        EXPECT_EQ(e.id, ERR_NO_MEMORY);
    }
}

} // namespace

TEST(Memory, BufferSizesFlagsAndPlaces) {
    memory_fresh(true);
    struct Case { uint32_t count, unit, size; bool big; };
    const Case cases[] = {
        {2097136, 1, 2097136, true},   // needs 2,097,160: a big frame of its own
        {2097129, 1, 2097136, true},   // rounded up to the same size
        {2097128, 1, 2097128, false},  // needs 2,097,148: fits a 2 MB series frame
        {0, 16, 0, false},
        {3, 4, 16, false},
        {33, 1, 40, false},            // text is rounded up to 8 bytes, not 16
        {3, 2, 8, false},
        {5, 16, 80, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        SeriesBuffer* b = series_buffer(series_new(c.count, c.unit, 0));
        EXPECT_EQ(b->size, c.size);
        EXPECT_EQ(b->flags, c.unit | SERIES_IN_USE | SERIES_NEW | (c.big ? SERIES_BIG : 0));
        EXPECT_EQ(b->head, 0u);
        EXPECT_EQ(b->tail, 0u);
        if (c.big) {
            EXPECT_EQ(memory.big_tail->buffer(), b);
            EXPECT_EQ(memory.big_tail->size, c.size + BUFFER_OVERHEAD);
        } else {
            EXPECT_TRUE(in_series_frame(b));
        }
    }
    // Zero counts ask for 16 bytes' worth.
    EXPECT_EQ(series_buffer(series_new_bytes(0))->size, 16u);
    SeriesBuffer* units = series_buffer(series_new_units(0, 4));
    EXPECT_EQ(units->size, 16u);
    EXPECT_EQ(units->size >> units->shift(), 4u);
    EXPECT_EQ(series_buffer(series_new_units(0, 2))->size, 16u);
}

TEST(Memory, HeadInTheMiddle) {
    memory_fresh(true);
    SeriesBuffer* b = series_buffer(series_new(64, 1, -1));
    EXPECT_EQ(b->head, 32u);
    EXPECT_EQ(b->tail, 32u);
    EXPECT_TRUE(b->flags & SERIES_HEAD_MIDDLE);
    // A block's middle head stands on a whole cell.
    SeriesBuffer* cells = series_buffer(series_new(3, 16, -1));
    EXPECT_EQ(cells->head, 16u);
    EXPECT_TRUE(cells->flags & SERIES_HEAD_MIDDLE);
}

TEST(Memory, SeriesFramesAreOneMegabyteThenTwo) {
    memory_fresh(true);
    ASSERT_EQ(series_frame_count(), 1);
    SeriesFrame* first = memory.series_head;
    EXPECT_EQ(first->end - first->first(), 1048576);
    EXPECT_EQ(first->total, 1048576u + 20);
    // The second frame is made once the first cannot take a request.
    series_new_bytes(600000);
    series_new_bytes(600000);
    ASSERT_EQ(series_frame_count(), 2);
    EXPECT_EQ(memory.current_size, 2097152u);
    series_new_bytes(1500000);
    series_new_bytes(1500000);
    ASSERT_EQ(series_frame_count(), 4);
    for (SeriesFrame* f = memory.series_head; f; f = f->next) {
        if (f != first) { EXPECT_EQ(f->end - f->first(), 2097152); }
    }
    SeriesFrame* last = nullptr;  // listed in the order they were made
    for (SeriesFrame* f = memory.series_head; f; f = f->next) last = f;
    EXPECT_EQ(last, memory.series_tail);
    EXPECT_EQ(memory.series_head, first);
    EXPECT_EQ(memory.current_size, 2097152u);
}

// Blocks released stay mapped for the next frames, up to as many bytes as the
// heap still holds: a program whose data swings between collections takes
// them back, most recent first, instead of faulting in fresh pages.
TEST(Memory, ReleasedBlocksArePooledUpToTheHeapSize) {
    memory_fresh(true);
    bool torture = memory_torture_q();
    memory_torture_set(false);
    const size_t block = 2097152;  // within a full frame's size
    std::vector<void*> kept, released;
    for (int i = 0; i < 8; i++) kept.push_back(vblock_acquire(block));
    for (int i = 0; i < 8; i++) released.push_back(vblock_acquire(block));
    for (void* b : released) vblock_release(b, block);
    EXPECT_GE(vblock_pooled_bytes(), 8 * block);  // the heap still holds more than 16 MB
    void* again = vblock_acquire(block);
    EXPECT_EQ(again, released.back());
    vblock_release(again, block);
    for (void* b : kept) vblock_release(b, block);
    EXPECT_LE(vblock_pooled_bytes(), std::max<size_t>(size_t(4) << 20, memory.total));
    memory_torture_set(torture);
    memory_fresh(true);
}

// A big buffer's block released is taken again by the next big buffer or
// series frame it holds, its pages past the size asked for unmapped; one too
// small for the next big buffer is unmapped, not kept beside it.
TEST(Memory, ReleasedBigBlocksServeTheNextBigBuffer) {
    memory_fresh(true);
    bool torture = memory_torture_q();
    memory_torture_set(false);
    const size_t frame_most = (sizeof(SeriesFrame) + memory.largest_size + 4095) & ~size_t(4095);
    std::vector<void*> kept;  // a heap large enough for the pool to keep the blocks
    for (int i = 0; i < 8; i++) kept.push_back(vblock_acquire(frame_most));
    const size_t big = frame_most + 40 * 4096;
    void* block = vblock_acquire(big);
    vblock_release(block, big);
    EXPECT_EQ(vblock_pooled_bytes(), big);
    size_t total = memory.total;
    const size_t smaller = frame_most + 8 * 4096;
    void* again = vblock_acquire(smaller);
    EXPECT_EQ(again, block);
    EXPECT_EQ(vblock_pooled_bytes(), 0u);
    EXPECT_EQ(memory.total, total + smaller);
    static_cast<uint8_t*>(again)[smaller - 1] = 1;  // mapped up to the size asked for
    vblock_release(again, smaller);
    SeriesFrame* frame = series_frame_new_sized(SERIES_FRAME_LARGEST_SIZE);
    EXPECT_EQ(static_cast<void*>(frame), block);
    EXPECT_EQ(vblock_pooled_bytes(), 0u);
    block = vblock_acquire(big);
    vblock_release(block, big);
    void* larger = vblock_acquire(big + 4096);
    EXPECT_EQ(vblock_pooled_bytes(), 0u);
    vblock_release(larger, big + 4096);
    for (void* b : kept) vblock_release(b, frame_most);
    memory_torture_set(torture);
    memory_fresh(true);
}

TEST(Memory, GrowMovesTheSeriesAndAbandonsTheOldBuffer) {
    memory_fresh(true);
    Node node = series_new_bytes(16);
    SeriesBuffer* old = series_buffer(node);
    old->head = 2;
    old->tail = 12;
    std::memcpy(old->data(), "0123456789abcdef", 16);
    SeriesBuffer* b = series_grow_copy(old, 0);
    EXPECT_EQ(b->size, 32u);
    EXPECT_EQ(b->length(), 10u);
    EXPECT_EQ(0, std::memcmp(b->head_ptr(), "23456789ab", 10));
    EXPECT_EQ(series_buffer(node), b);
    EXPECT_EQ(b->node, node);
    EXPECT_EQ(old->node, 0u);
    EXPECT_FALSE(old->flags & SERIES_IN_USE);

    // Shrinking keeps the tail inside the new buffer.
    b->tail = 30;
    SeriesBuffer* small = series_grow_copy(b, 4);
    EXPECT_EQ(small->size, 8u);
    EXPECT_EQ(small->tail, 8u);
    EXPECT_EQ(0, std::memcmp(small->data(), "23456789", 8));

    // Fill: every byte after the copied content.
    Node filled = series_new_bytes(16);
    SeriesBuffer* f = series_buffer(filled);
    std::memcpy(f->data(), "abcdefghijklmnop", 16);
    f->tail = 16;
    f = series_grow_fill(f, 48, '.');
    EXPECT_EQ(0, std::memcmp(f->data(), "abcdefghijklmnop................................", 48));
}

TEST(Memory, GrowToASizeBelowOneOrTooLargeRaisesNoMemory) {
    memory_fresh(true);
    expect_no_memory([] { series_grow(series_buffer(series_new_bytes(16)), -5); });
    expect_no_memory([] { series_grow(series_buffer(series_new_cells(0)), 0); });  // twice 0
    expect_no_memory([] { series_new(0x40000000, 16, 0); });  // count x unit beyond 32 bits
    expect_no_memory([] { series_new(0xFFFFFFFF, 1, 0); });
}

TEST(Memory, CloneCopiesFromTheHead) {
    memory_fresh(true);
    Node node = series_new(8, 2, 0);
    SeriesBuffer* b = series_buffer(node);
    std::memcpy(b->data(), "ABCDEFGHIJKLMNOP", 16);
    b->head = 4;
    b->tail = 10;
    series_flags_set(node, SERIES_OWNED | SERIES_LIBRARY);
    Node clone = series_clone(node);
    SeriesBuffer* c = series_buffer(clone);
    EXPECT_NE(clone, node);
    EXPECT_EQ(c->size, 16u);
    EXPECT_EQ(c->unit(), 2u);
    // The clone takes the flags, except ownership: the ownership table names
    // only the original, and a clone marked owned could never be owned.
    EXPECT_TRUE(c->flags & SERIES_LIBRARY);
    EXPECT_FALSE(c->flags & SERIES_OWNED);
    EXPECT_EQ(c->head, 0u);
    EXPECT_EQ(c->length(), 3u);
    EXPECT_EQ(0, std::memcmp(c->data(), "EFGHIJKLMNOP", 12));
}

TEST(Memory, FilledAndUnsetSeriesCoverTheirCapacity) {
    memory_fresh(true);
    SeriesBuffer* cells = series_buffer(series_new_cells_unset(3));
    auto* c = reinterpret_cast<Cell*>(cells->data());
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(c[i].header, uint32_t(T_UNSET));
        EXPECT_EQ(c[i].w1 | c[i].w2 | c[i].w3, 0u);
    }
    SeriesBuffer* bytes = series_buffer(series_new_bytes_filled(20, 0xAB));
    ASSERT_EQ(bytes->size, 24u);
    for (uint32_t i = 0; i < 24; i++) EXPECT_EQ(bytes->data()[i], 0xAB);
}

TEST(Memory, NodesComeFromTheActiveFrameAndANewOneWhenAllAreTaken) {
    memory_fresh(true);
    NodeFrame* first = memory.node_head;
    uint32_t left = first->capacity - first->used;
    Node last = 0;
    for (uint32_t i = 0; i < left; i++) last = node_take();
    EXPECT_EQ(node_frame_of(last), first);
    EXPECT_EQ(first->used, first->capacity);
    Node next = node_take();
    EXPECT_EQ(node_frame_count(), 2);
    EXPECT_NE(node_frame_of(next), first);
    // A released node is handed out again; releasing it twice changes nothing.
    node_release(last);
    node_release(last);
    EXPECT_EQ(first->used, first->capacity - 1);
    memory.node_active = first;
    EXPECT_EQ(node_take(), last);
    EXPECT_EQ(first->used, first->capacity);
}

TEST(Memory, FixedSeriesLiveInTheHeapAndAreFreedWhenUnreachable) {
    memory_fresh(true);
    memory_torture_set(false);
    size_t blocks = heap_block_count();
    NodeRoot kept(series_new_fixed(4, 16, 0));
    Node dropped = series_new_fixed(1000, 1, 0);
    SeriesBuffer* b = series_buffer(kept.node);
    EXPECT_EQ(b->flags, 16u | SERIES_IN_USE | SERIES_NEW | SERIES_FIXED);
    EXPECT_TRUE(heap_owns(b));
    EXPECT_TRUE(heap_owns(series_buffer(dropped)));
    EXPECT_EQ(heap_block_count(), blocks + 2);
    collector_cycle();
    EXPECT_EQ(series_buffer(kept.node), b);  // never moved
    EXPECT_FALSE(b->flags & SERIES_MARK);
    EXPECT_EQ(heap_block_count(), blocks + 1);
}

// A small fixed buffer found dead waits for the next one of its size, made
// afresh (flags, head and tail), while other sizes come from the heap.
TEST(Memory, SmallDeadFixedBuffersServeTheNextOfTheirSize) {
    memory_fresh(true);
    memory_torture_set(false);
    size_t blocks = heap_block_count();
    Node dropped = series_new_fixed(48, 1, 0);
    SeriesBuffer* spare = series_buffer(dropped);
    spare->tail = 48;
    spare->flags |= SERIES_RECORD;
    collector_cycle();
    EXPECT_EQ(heap_block_count(), blocks + 1);
    NodeRoot other(series_new_fixed(56, 1, 0));
    EXPECT_NE(series_buffer(other.node), spare);
    NodeRoot again(series_new_fixed(48, 1, 0));
    SeriesBuffer* b = series_buffer(again.node);
    EXPECT_EQ(b, spare);
    EXPECT_EQ(b->flags, 1u | SERIES_IN_USE | SERIES_NEW | SERIES_FIXED);
    EXPECT_EQ(b->tail, 0u);
    EXPECT_EQ(b->node, again.node);
    EXPECT_EQ(heap_block_count(), blocks + 2);
}

// The whole pages of [from, to), and how many of them are resident.
struct PagesResident {
    size_t whole;
    size_t resident;
};

static PagesResident pages_resident(const uint8_t* from, const uint8_t* to) {
    uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    uintptr_t first = (uintptr_t(from) + page - 1) & ~(page - 1);
    uintptr_t end = uintptr_t(to) & ~(page - 1);
    if (end <= first) return {0, 0};
    std::vector<unsigned char> in((end - first) / page);
    if (mincore(reinterpret_cast<void*>(first), end - first, in.data()) != 0) return {in.size(), SIZE_MAX};
    return {in.size(), size_t(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }))};
}

// A small heap's frame is made resident a step ahead of where its buffers
// are carved, in one call rather than a fault a page; a buffer of a step or
// more is left to fault in as it is written, so the room a buffer is made
// with to grow into takes no resident memory.
TEST(Memory, FramesAreMadeResidentAheadOfSmallBuffersAlone) {
    memory_fresh(true);
    memory_torture_set(false);
    NodeRoot small(series_new_bytes(64), ROOT_SERIES);
    SeriesFrame* frame = memory.series_active;
    ASSERT_LT(frame->resident, frame->end);  // a frame mapped afresh
    PagesResident ahead = pages_resident(series_buffer(small.node)->data(), frame->free + FRAME_POPULATE_STEP);
    EXPECT_GE(ahead.whole, FRAME_POPULATE_STEP / 4096 - 1);
    EXPECT_EQ(ahead.resident, ahead.whole);

    NodeRoot big(series_new_bytes(8 * FRAME_POPULATE_STEP), ROOT_SERIES);
    NodeRoot after(series_new_bytes(64), ROOT_SERIES);
    SeriesBuffer* b = series_buffer(big.node);
    ASSERT_EQ(memory.series_active, frame);
    // Its first step was made resident ahead of the buffer before it, and
    // its last page is the next buffer's first.
    PagesResident room = pages_resident(b->data(), b->data() + b->size);
    EXPECT_GT(room.whole, 6 * FRAME_POPULATE_STEP / 4096);
    EXPECT_LE(room.resident, FRAME_POPULATE_STEP / 4096 + 1);
    PagesResident next = pages_resident(series_buffer(after.node)->data(), frame->free + FRAME_POPULATE_STEP);
    EXPECT_EQ(next.resident, next.whole);
}

// Settling gives back the pages start-up's garbage took, past the first
// CARVE_BUDGET_MIN bytes after what it kept: the script's first buffers are
// carved there, and a page given back would be faulted in again at once.
TEST(Memory, SettlingKeepsTheRoomOfTheFirstYoungBuffers) {
    memory_fresh(true);
    memory_torture_set(false);
    NodeRoot kept(series_new_bytes(64), ROOT_SERIES);
    for (int i = 0; i < 9; i++) {  // garbage written past the budget, in the first frame
        SeriesBuffer* b = series_buffer(series_new_bytes(100000));
        std::memset(b->data(), 1, b->size);
    }
    memory_settle();
    SeriesFrame* frame = memory.series_head;
    ASSERT_GT(size_t(frame->end - frame->free), CARVE_BUDGET_MIN + 100000);
    const uint8_t* young_end = frame->free + CARVE_BUDGET_MIN;
    PagesResident young = pages_resident(frame->free, young_end);
    EXPECT_GT(young.whole, 0u);
    EXPECT_EQ(young.resident, young.whole);
    PagesResident beyond = pages_resident(young_end, frame->end);
    EXPECT_GT(beyond.whole, 0u);
    EXPECT_EQ(beyond.resident, 0u);
}
