// Counts the allocations of one thread: while the thread points
// orv_test::allocationCounter at a counter, every call of the C allocator's
// entry points (operator new ends in malloc) adds one. The hook replaces
// malloc for the whole program, so include this header in one file only.
#pragma once

#include <atomic>
#include <cstddef>

namespace orv_test {
inline thread_local std::atomic<long>* allocationCounter = nullptr;
// Set around allocations that belong to someone else (a library's own).
inline thread_local bool allocationUncounted = false;
}  // namespace orv_test

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size)
{
    if (orv_test::allocationCounter && !orv_test::allocationUncounted)
        ++*orv_test::allocationCounter;
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    if (orv_test::allocationCounter && !orv_test::allocationUncounted)
        ++*orv_test::allocationCounter;
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size)
{
    if (orv_test::allocationCounter && !orv_test::allocationUncounted)
        ++*orv_test::allocationCounter;
    return __libc_realloc(p, size);
}
}
