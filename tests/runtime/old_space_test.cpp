// The old space: what a full collection kept is neither marked nor moved by
// the minor collections after it, which still keep every new buffer that old
// data comes to refer to.
#include "runtime/collector.hpp"
#include "runtime/memory.hpp"
#include "runtime/old_space.hpp"
#include "runtime/platform/fs.hpp"
#include "runtime/platform/platform.hpp"
#include "tests/support/memory_fixture.hpp"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kel;
using namespace kel::testing;

namespace {

Node bytes_new(const std::string& text) {
    Node node = series_new_bytes(uint32_t(text.size()));
    SeriesBuffer* b = series_buffer(node);
    std::memcpy(b->data(), text.data(), text.size());
    b->tail = uint32_t(text.size());
    return node;
}

// A block of count none values, its tail at its capacity.
Node block_new(uint32_t count) {
    Node node = series_new_cells(count);
    SeriesBuffer* b = series_buffer(node);
    for (uint32_t i = 0; i < count; i++) cell_init(&cells_of(node)[i], T_NONE);
    b->tail = b->head + count * uint32_t(sizeof(Cell));
    return node;
}

void cell_refer(Cell* cell, uint8_t type, Node node) {
    cell_init(cell, type);
    cell->w2 = node;
}

// Fresh memory with automatic collection off, outside torture mode.
void memory_plain() {
    memory_fresh(true);
    memory_torture_set(false);
}

} // namespace

// The old blocks below take 16 KB, so that the cells from 256 on lie on
// whole pages: the ones made read-only, whose writes fault. 8 KB of bytes
// after them keep them off the part-page at the end of the old buffers, from
// whose buffers every minor collection marks.
constexpr uint32_t OLD_CELLS = 1024;
constexpr uint32_t ON_WHOLE_PAGE = 256;
constexpr uint32_t PADDING = 8192;

// New strings written into an old block (which the write fault notes) live
// through minor collections and the full ones between them, and the old block
// stays in place; the garbage made around them goes.
TEST(OldSpace, NewValuesWrittenIntoOldBlocksLive) {
    memory_plain();
    NodeRoot old(block_new(OLD_CELLS));
    NodeRoot padding(series_new_bytes(PADDING), ROOT_SERIES);
    memory_settle();
    SeriesBuffer* old_at = series_buffer(old.node);
    ASSERT_TRUE(old_at->flags & SERIES_OLD);
    ASSERT_TRUE(old_space_sealed());
    bool minor_seen = false, full_seen = false;
    for (uint32_t round = 0; round < 20; round++) {
        for (uint32_t i = 0; i < 3; i++) {
            Node text = bytes_new("round " + std::to_string(round) + " " + std::to_string(i));
            cell_refer(&cells_of(old.node)[ON_WHOLE_PAGE + (round * 3 + i) % 64], T_STRING, text);
            series_new_bytes(5000);  // garbage
        }
        uint32_t used = nodes_used();
        collector_cycle();
        if (collector.minors > 0) minor_seen = true; else full_seen = true;
        EXPECT_EQ(nodes_used(), used - 3) << "round " << round;
        EXPECT_EQ(series_buffer(old.node), old_at);
        for (uint32_t k = 0; k <= round; k++)
            for (uint32_t i = 0; i < 3; i++) {
                uint32_t at = ON_WHOLE_PAGE + (k * 3 + i) % 64;
                if (k * 3 + i + 64 <= round * 3 + 2) continue;  // written over since
                Cell* c = &cells_of(old.node)[at];
                ASSERT_EQ(bytes_read(c->w2), "round " + std::to_string(k) + " " + std::to_string(i))
                    << "round " << round;
            }
    }
    EXPECT_TRUE(minor_seen);
    EXPECT_TRUE(full_seen);
}

// An old block that grows out of its buffer keeps its node, which then refers
// to a new buffer that only the old data holds.
TEST(OldSpace, AnOldBlockGrownIntoANewBufferLives) {
    memory_plain();
    NodeRoot holder(block_new(OLD_CELLS));
    NodeRoot grows(block_new(2));
    cell_refer(&cells_of(holder.node)[ON_WHOLE_PAGE], T_BLOCK, grows.node);
    grows.node = 0;  // only the old holder refers to it now
    NodeRoot padding(series_new_bytes(PADDING), ROOT_SERIES);
    memory_settle();
    Node node = cells_of(holder.node)[ON_WHOLE_PAGE].w2;
    SeriesBuffer* grown = series_grow(series_buffer(node), 64 * sizeof(Cell));
    grown->tail = grown->head + 3 * uint32_t(sizeof(Cell));
    cell_refer(&cells_of(node)[2], T_STRING, bytes_new("in the grown block"));
    EXPECT_FALSE(series_buffer(node)->flags & SERIES_OLD);
    for (int i = 0; i < 3; i++) {
        series_new_bytes(5000);
        collector_cycle();
        ASSERT_GT(collector.minors, 0u);
        ASSERT_EQ(series_buffer(node)->length(), 3u);
        EXPECT_EQ(bytes_read(cells_of(node)[2].w2), "in the grown block");
    }
}

// A system call that reads into an old buffer's read-only pages succeeds:
// the pages are touched first.
TEST(OldSpace, AFileReadIntoAnOldBufferSucceeds) {
    memory_plain();
    constexpr uint32_t SIZE = 65536;
    NodeRoot old(series_new_bytes(SIZE), ROOT_SERIES);
    memory_settle();
    std::string path = ::testing::TempDir() + "old_space_read.bin";
    std::string content(SIZE, '\0');
    for (uint32_t i = 0; i < SIZE; i++) content[i] = char('a' + i % 26);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(content.data(), 1, SIZE, f);
    std::fclose(f);
    int fd = file_open(path.c_str(), 0);
    ASSERT_GE(fd, 0);
    SeriesBuffer* b = series_buffer(old.node);
    EXPECT_EQ(file_read(fd, b->data(), SIZE), int64_t(SIZE));
    close(fd);
    std::remove(path.c_str());
    b->tail = SIZE;
    EXPECT_EQ(bytes_read(old.node), content);
}

// An old buffer that dies stays until the next full collection.
TEST(OldSpace, DeadOldBuffersGoAtTheNextFullCollection) {
    memory_plain();
    NodeRoot dies(bytes_new("dies"), ROOT_SERIES);
    memory_settle();
    dies.node = 0;
    uint32_t used = nodes_used();
    collector_cycle();
    ASSERT_EQ(collector.minors, 1u);
    EXPECT_EQ(nodes_used(), used);
    collector_cycle_full();
    EXPECT_EQ(nodes_used(), used - 1);
}

// A fault that is no write to an old page still ends the process.
TEST(OldSpaceDeathTest, OtherFaultsStillEndTheProcess) {
    memory_plain();
    NodeRoot old(block_new(4));
    memory_settle();
    void* none = vmem_reserve(vmem_page_size());
    ASSERT_TRUE(none);
    EXPECT_DEATH({ *static_cast<volatile char*>(none) = 1; }, "");
}

// An old big buffer that grows into a new one is freed by the next minor
// collection: nothing can refer to it any more.
TEST(OldSpace, AnOldBigBufferGrownAwayGoesInAMinorCollection) {
    memory_plain();
    NodeRoot big(series_new_bytes(2200000), ROOT_SERIES);
    memory_settle();
    ASSERT_TRUE(series_buffer(big.node)->flags & SERIES_OLD);
    auto big_frames = [] { int n = 0; for (BigFrame* f = memory.big_head; f; f = f->next) n++; return n; };
    ASSERT_EQ(big_frames(), 1);
    series_grow(series_buffer(big.node), 4400000);
    EXPECT_EQ(big_frames(), 2);
    collector_cycle();
    ASSERT_EQ(collector.minors, 1u);
    EXPECT_EQ(big_frames(), 1);
    EXPECT_EQ(series_buffer(big.node)->size, 4400000u);
}

// A minor collection that finds old data holding many new buffers (here
// every item of an old block replaced, by more than a megabyte) has a full
// collection follow, which frees the replaced old items at once.
TEST(OldSpace, OldDataReplacedWholesaleIsFreedAtOnce) {
    memory_plain();
    constexpr uint32_t ITEMS = 5000;  // more than the 4,096 a full collection waits for
    const std::string fresh = "new " + std::string(250, 'n');  // 5,000 of them take over 1 MB
    NodeRoot old(block_new(ITEMS));
    for (uint32_t i = 0; i < ITEMS; i++) cell_refer(&cells_of(old.node)[i], T_STRING, bytes_new("old"));
    memory_settle();
    uint32_t used = nodes_used();
    for (uint32_t i = 0; i < ITEMS; i++) cell_refer(&cells_of(old.node)[i], T_STRING, bytes_new(fresh));
    EXPECT_EQ(nodes_used(), used + ITEMS);
    collector_cycle();
    EXPECT_EQ(collector.minors, 0u);  // the full one ran last
    EXPECT_EQ(nodes_used(), used);
    for (uint32_t i = 0; i < ITEMS; i++) ASSERT_EQ(bytes_read(cells_of(old.node)[i].w2), fresh);
}

// Old data that takes in as many small new items, under a megabyte in all
// (a cache whose entries turn over), is left to the next full collection
// by its spacing: the minor one keeps the new items and frees nothing old.
TEST(OldSpace, FewNewBytesHeldByOldDataWaitForTheSpacedFullCollection) {
    memory_plain();
    constexpr uint32_t ITEMS = 5000;
    NodeRoot old(block_new(ITEMS));
    for (uint32_t i = 0; i < ITEMS; i++) cell_refer(&cells_of(old.node)[i], T_STRING, bytes_new("old"));
    memory_settle();
    uint32_t used = nodes_used();
    for (uint32_t i = 0; i < ITEMS; i++) cell_refer(&cells_of(old.node)[i], T_STRING, bytes_new("new"));
    collector_cycle();
    EXPECT_EQ(collector.minors, 1u);  // no full one followed
    EXPECT_EQ(nodes_used(), used + ITEMS);
    for (uint32_t i = 0; i < ITEMS; i++) ASSERT_EQ(bytes_read(cells_of(old.node)[i].w2), "new");
}

// After the seal, the first collection comes once the least budget is
// carved, however much old data there is.
TEST(OldSpace, TheFirstCollectionAfterTheSealComesAfterTheLeastBudget) {
    memory_plain();
    NodeRoot old(block_new(192));
    for (uint32_t i = 0; i < 192; i++) cell_refer(&cells_of(old.node)[i], T_BINARY, series_new_bytes(16 * 1024));
    memory_settle();
    collector.enabled = true;
    uint32_t cycles = collector.series_cycles;
    uint64_t carved = 0;
    while (collector.series_cycles == cycles) {
        series_new_bytes(1000);
        carved += 1000 + BUFFER_OVERHEAD;
    }
    EXPECT_GT(carved, CARVE_BUDGET_MIN);
    EXPECT_LT(carved, CARVE_BUDGET_MIN + 2100);
    EXPECT_EQ(collector.minors, 1u);
    collector.enabled = false;
}

// What start-up settled stays out of the budget after every collection, the
// full ones included: a program that keeps little collects after the least
// budget however large the library under it, and one that keeps more
// collects after carving more.
TEST(OldSpace, TheSettledLibraryStaysOutOfTheBudget) {
    memory_plain();
    NodeRoot old(block_new(192));
    for (uint32_t i = 0; i < 192; i++) cell_refer(&cells_of(old.node)[i], T_BINARY, series_new_bytes(16 * 1024));
    memory_settle();
    collector.enabled = true;
    auto carved_to_next = [] {
        uint32_t cycles = collector.series_cycles;
        uint64_t carved = 0;
        while (collector.series_cycles == cycles) {
            series_new_bytes(1000);
            carved += 1000 + BUFFER_OVERHEAD;
        }
        return carved;
    };
    carved_to_next();
    for (uint32_t i = 0; i < 10; i++) {  // minor ones, and a full one among them
        uint64_t carved = carved_to_next();
        EXPECT_LT(carved, CARVE_BUDGET_MIN + 2100) << "collection " << i;
    }
    NodeRoot kept(block_new(128));
    for (uint32_t i = 0; i < 128; i++) cell_refer(&cells_of(kept.node)[i], T_BINARY, series_new_bytes(32 * 1024));
    carved_to_next();
    uint64_t carved = carved_to_next();
    EXPECT_GT(carved, 2 * CARVE_BUDGET_MIN);
    collector.enabled = false;
}

// A minor collection marks only the cells on an old block's written pages.
// A cell that straddles two pages, of which only the second was written (its
// node word lies there), is marked all the same, and a cell on a page left
// unwritten keeps referring to the old string it had at the seal.
TEST(OldSpace, ACellWrittenOnlyOnItsSecondPageIsMarked) {
    // Buffers take size + 20 bytes, so each tiny buffer made before the block
    // moves its cells 4 bytes on against the pages: one of the four places
    // puts the node word of the cells that straddle a page on the next page.
    NodeRoot* old = nullptr;
    for (uint32_t shift = 0; shift < 4 && !old; shift++) {
        memory_plain();
        for (uint32_t i = 0; i < shift; i++) series_new_bytes(16);
        Node block = block_new(OLD_CELLS);
        if (reinterpret_cast<uintptr_t>(&cells_of(block)[0].w2) % 16 < 8) old = new NodeRoot(block);
    }
    ASSERT_TRUE(old);
    std::unique_ptr<NodeRoot> holder(old);
    for (uint32_t i = 0; i < OLD_CELLS; i++) cell_refer(&cells_of(old->node)[i], T_STRING, bytes_new("old"));
    NodeRoot padding(series_new_bytes(PADDING), ROOT_SERIES);
    memory_settle();
    size_t page = vmem_page_size();
    std::vector<uint32_t> straddling;
    for (uint32_t i = ON_WHOLE_PAGE; i + ON_WHOLE_PAGE < OLD_CELLS; i++) {
        Cell* c = &cells_of(old->node)[i];
        if (reinterpret_cast<uintptr_t>(c) / page != reinterpret_cast<uintptr_t>(&c->w2) / page)
            straddling.push_back(i);
    }
    ASSERT_FALSE(straddling.empty());
    for (uint32_t i : straddling) cells_of(old->node)[i].w2 = bytes_new("new " + std::to_string(i));
    for (uint32_t i = 0; i < 100; i++) series_new_bytes(5000);  // garbage
    collector_cycle();
    ASSERT_GT(collector.minors, 0u);
    for (uint32_t i : straddling) ASSERT_EQ(bytes_read(cells_of(old->node)[i].w2), "new " + std::to_string(i));
    EXPECT_EQ(bytes_read(cells_of(old->node)[ON_WHOLE_PAGE - 1].w2), "old");
}

// A write fault opens the written page alone, unless a page next to it is
// open already: then it opens the page's whole aligned group of 8 pages, and
// a later write to another page of the group takes no fault. A minor
// collection marks from every open page, so each new string written lives.
TEST(OldSpace, AWriteNextToAnOpenPageOpensItsGroupAndEveryOpenPageIsMarked) {
    memory_plain();
    constexpr uint32_t CELLS = 8192;  // 128 KB: whole groups of pages inside
    NodeRoot old(block_new(CELLS));
    NodeRoot padding(series_new_bytes(PADDING), ROOT_SERIES);
    memory_settle();
    size_t page = vmem_page_size();
    const uint32_t page_cells = uint32_t(page / sizeof(Cell));
    auto group_of = [&](uint32_t i) {
        uintptr_t lo = reinterpret_cast<uintptr_t>(memory.series_head->first()) & ~(page - 1);
        return (reinterpret_cast<uintptr_t>(&cells_of(old.node)[i]) - lo) / page / 8;
    };
    // Cells at the starts of a group's second, fourth, third and sixth pages.
    uint32_t first = ON_WHOLE_PAGE;
    while (group_of(first) == group_of(first - page_cells)) first++;
    first += page_cells;
    const uint32_t cells[] = {first, first + 2 * page_cells, first + page_cells, first + 4 * page_cells};
    ASSERT_LT(cells[3] + ON_WHOLE_PAGE, CELLS);
    for (uint32_t i : cells) ASSERT_EQ(group_of(i), group_of(first));
    // The second and the fourth page alone open with a fault each; the third,
    // next to them, opens the group; the sixth is open then.
    const uint64_t faults_after[] = {1, 2, 3, 3};
    uint64_t faults = old_space_write_faults();
    for (int k = 0; k < 4; k++) {
        cell_refer(&cells_of(old.node)[cells[k]], T_STRING, bytes_new("new " + std::to_string(k)));
        EXPECT_EQ(old_space_write_faults(), faults + faults_after[k]) << k;
    }
    uint32_t used = nodes_used();
    for (uint32_t i = 0; i < 100; i++) series_new_bytes(5000);  // garbage
    collector_cycle();
    ASSERT_EQ(collector.minors, 1u);
    EXPECT_EQ(nodes_used(), used);
    for (int k = 0; k < 4; k++) EXPECT_EQ(bytes_read(cells_of(old.node)[cells[k]].w2), "new " + std::to_string(k));
}

// Full collections come further apart while they find the program's old
// data alive (7, 15, 31 minor ones between), and as near as at first again
// once one frees much of it.
TEST(OldSpace, FullCollectionsSpaceOutWhileOldDataLivesAndResetWhenItDies) {
    memory_plain();
    memory_settle();
    NodeRoot kept(block_new(100));
    for (uint32_t i = 0; i < 100; i++) cell_refer(&cells_of(kept.node)[i], T_BINARY, series_new_bytes(4096));
    // The minor collections since the last full one, when the next full one runs.
    auto minors_to_full = [] {
        uint32_t minors = 0;
        for (collector_cycle(); collector.minors > 0; collector_cycle()) minors = collector.minors;
        return minors;
    };
    EXPECT_EQ(minors_to_full(), 7u);   // makes the block old
    EXPECT_EQ(minors_to_full(), 15u);  // finds it alive
    EXPECT_EQ(minors_to_full(), 31u);
    kept.node = 0;
    EXPECT_EQ(minors_to_full(), 63u);  // frees it
    EXPECT_EQ(collector.full_spacing, 7u);
    EXPECT_EQ(minors_to_full(), 7u);
}

// A minor collection frees the dead fixed buffers made since the seal and
// keeps the old ones, dead or alive; the next full collection frees the dead
// old one.
TEST(OldSpace, MinorCollectionsFreeDeadNewFixedBuffersAndKeepOldOnes) {
    memory_plain();
    NodeRoot old_live(series_new_fixed(8, 16, 0));
    NodeRoot old_dead(series_new_fixed(8, 16, 0));
    memory_settle();
    ASSERT_TRUE(series_buffer(old_dead.node)->flags & SERIES_OLD);
    SeriesBuffer* old_at = series_buffer(old_live.node);
    old_dead.node = 0;
    NodeRoot new_live(series_new_fixed(8, 16, 0));
    for (uint32_t i = 0; i < 3; i++) series_new_fixed(8, 16, 0);
    uint32_t used = nodes_used();
    collector_cycle();
    ASSERT_EQ(collector.minors, 1u);
    EXPECT_EQ(nodes_used(), used - 3);
    EXPECT_EQ(series_buffer(old_live.node), old_at);
    EXPECT_FALSE(series_buffer(new_live.node)->flags & SERIES_OLD);
    collector_cycle_full();
    EXPECT_EQ(nodes_used(), used - 4);
    EXPECT_EQ(series_buffer(old_live.node), old_at);
    EXPECT_TRUE(series_buffer(new_live.node)->flags & SERIES_OLD);
}

// An old fixed block lies outside the pages whose writes fault: a new string
// written into it lives through minor collections all the same, while the
// new fixed buffers made and dropped around it go at each one and the old
// fixed buffers, plain bytes among them, stay where they are.
TEST(OldSpace, ANewStringHeldOnlyByAnOldFixedBlockLives) {
    memory_plain();
    NodeRoot old_bytes(series_new_fixed(64, 1, 0), ROOT_SERIES);
    NodeRoot old_block(series_new_fixed(4, 16, 0));
    SeriesBuffer* block = series_buffer(old_block.node);
    for (uint32_t i = 0; i < 4; i++) cell_init(&cells_of(old_block.node)[i], T_NONE);
    block->tail = block->head + 4 * uint32_t(sizeof(Cell));
    memory_settle();
    SeriesBuffer* bytes_at = series_buffer(old_bytes.node);
    for (uint32_t round = 0; round < 6; round++) {
        Node text = bytes_new("kept " + std::to_string(round));
        cell_refer(&cells_of(old_block.node)[round % 4], T_STRING, text);
        for (uint32_t i = 0; i < 5; i++) series_new_fixed(8, 1, 0);  // garbage
        NodeRoot young_live(series_new_fixed(8, 16, 0));
        uint32_t used = nodes_used();
        collector_cycle();
        ASSERT_EQ(collector.minors, round + 1);
        // The garbage, the young fixed block of the round before, and from
        // the fifth round on the string written over.
        EXPECT_EQ(nodes_used(), used - (round == 0 ? 5 : round < 4 ? 6 : 7)) << "round " << round;
        for (uint32_t k = round < 3 ? 0 : round - 3; k <= round; k++)
            EXPECT_EQ(bytes_read(cells_of(old_block.node)[k % 4].w2), "kept " + std::to_string(k));
        EXPECT_EQ(series_buffer(old_bytes.node), bytes_at);
        EXPECT_EQ(series_buffer(old_block.node), block);
    }
}
