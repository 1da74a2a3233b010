// The old space: every buffer a full collection keeps becomes old, and the
// minor collections that run between two full ones neither mark, sweep nor
// move old buffers. A minor collection so costs what the program made since
// the last full one, not the library and the long-lived data under it.
//
// What is old: the buffers of each series frame below its settled_end (a full
// collection packs what it keeps at the bottom of the frames and sets
// settled_end at the free pointer, as start-up's settling does), and the
// fixed and big buffers that lived then. Each carries SERIES_OLD. A minor
// collection takes old buffers as marked (CollectorState::mark_stop).
//
// An old buffer can come to refer to a new one in two ways, and a minor
// collection marks from both as from roots:
// - A write into it. The whole pages of old buffers are read-only between
//   collections; the first write to one faults, and the fault hook notes the
//   page, and the other pages of its aligned group of 16, as written and
//   makes them writable again. A minor collection marks
//   the cells of old blocks that lie, even in part, on a written page or on
//   the part-pages at either end of a frame's old buffers (which stay
//   writable, as the frame's header and its new buffers share them): a
//   large block written in a few places costs it those pages. A written page
//   stays written until the next full collection: it may still refer to new
//   buffers. The old fixed and big blocks are marked at every minor one.
//   The kernel does not raise the fault when a system call writes: such
//   writes into series first touch each page (vmem_touch_for_write).
// - Growth. A series whose old buffer is replaced keeps its node, which now
//   refers to a new buffer; series_move notes the node, and a minor
//   collection marks it.
//
// A hash table's record (SERIES_RECORD) holds the node ids of its arrays
// outside any cell: a minor collection has the registered record marker mark
// what each old record refers to, whatever the record's mark.
//
// The node ids of old buffers never change between full collections: minor
// ones do not compact node frames. While the library loads only full
// collections run. In torture mode the old buffers are those of the settled
// frames; every TORTURE_SETTLED_PERIOD-th collection is a full one, which
// moves them, and the others, minor, move every new buffer.
#pragma once
#include "runtime/memory.hpp"
#include <cstdint>

namespace kel {

// After a full collection (start-up's settling included): every buffer it
// kept becomes old, and the pages of the old buffers read-only.
void old_space_seal();
// Before a full collection: the old pages writable, and no old space.
void old_space_open();
// Whether a minor collection may run: an old space exists.
bool old_space_sealed();
// Marks what the written old pages, the old fixed and big blocks and the
// noted nodes refer to (a minor collection's roots beyond the usual ones).
void old_space_mark();
// Sets the marker of what a record's node refers to (the hash tables'), and
// the sealer each old record is given when the old space is sealed.
void old_space_record_marker_set(void (*marker)(Node record), void (*sealer)(Node record));
// Notes a node that old data refers to where no marker looks: one whose old
// buffer was replaced by a new one, or a spec an object's on-change info
// keeps in a pair cell. Minor collections mark it until the next full one.
void old_space_remember(Node node);
// Bytes of the old buffers, from the last seal.
uint64_t old_space_bytes();
// Write faults taken on old pages since the process started, for measurement.
uint64_t old_space_write_faults();
// Forgets the old space (memory_release_all), making its pages writable.
void old_space_reset();

} // namespace kel
