// The memory manager as start-up leaves it, for tests of the modules over it.
#pragma once
#include "runtime/collector.hpp"
#include "runtime/memory.hpp"
#include <string>

namespace kel::testing {

// Fresh frames and collector counters, automatic collection off (torture mode
// stays as the environment asks); with_root_block also makes the root block.
inline void memory_fresh(bool with_root_block) {
    memory_release_all();
    memory_setup();
    node_frame_new(NODE_FRAME_CAPACITY);
    series_frame_new();
    collector_init();
    collector.enabled = false;
    if (with_root_block) root_block_new();
}

// Nodes in use in all node frames.
inline uint32_t nodes_used() {
    uint32_t n = 0;
    for (NodeFrame* f = memory.node_head; f; f = f->next) n += f->used;
    return n;
}

// The cells of a block from its head.
inline Cell* cells_of(Node block) { return reinterpret_cast<Cell*>(series_buffer(block)->head_ptr()); }

// The bytes of a byte series from its head to its tail.
inline std::string bytes_read(Node node) {
    SeriesBuffer* b = series_buffer(node);
    return std::string(reinterpret_cast<char*>(b->head_ptr()), b->tail - b->head);
}

} // namespace kel::testing
