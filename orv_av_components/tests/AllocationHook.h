// Counts the heap allocations a thread makes while it holds an
// AllocationCount: the C allocator's entry points are replaced by ones that
// count and pass on to glibc's own. Include it in one source file of a
// program only (it defines malloc and its kin).
#pragma once

#include <atomic>
#include <cstddef>

namespace orv::test {

inline thread_local bool allocationsCounted = false;
inline std::atomic<long> countedAllocations{0};

// Counts the allocations of the calling thread while it lives.
class AllocationCount {
public:
    AllocationCount() { allocationsCounted = true; }
    ~AllocationCount() { allocationsCounted = false; }
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;
};

inline void CountAllocation()
{
    if (allocationsCounted)
        countedAllocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace orv::test

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size)
{
    orv::test::CountAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    orv::test::CountAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size)
{
    orv::test::CountAllocation();
    return __libc_realloc(p, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    orv::test::CountAllocation();
    return __libc_memalign(alignment, size);
}
}
