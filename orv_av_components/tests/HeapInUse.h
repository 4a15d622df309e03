// The heap a call grew, for tests that bound what bad input may cost. Apart
// from MediaTestUtil.h: glibc's <malloc.h> clashes with the allocation
// counter's own malloc, which other tests of the same helpers include.
#pragma once

#include <cstddef>

#include <malloc.h>

namespace media_test {

// Bytes the allocator hands out now, mapped blocks included.
inline size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

} // namespace media_test
