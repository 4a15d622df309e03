// Counts the heap allocations of one thread, for tests and benchmarks that
// check a path allocates nothing: while the thread points allocationCounter
// at a counter (AllocationCount does so for its lifetime), every call of the
// C allocator's entry points adds one: malloc, calloc, realloc and the
// aligned ones (aligned_alloc, posix_memalign, memalign, valloc, pvalloc;
// FFmpeg's allocator uses posix_memalign), and operator new, which ends in
// malloc. The entry points are replaced for the whole program and pass on
// to glibc's own, so include this header in one source file of a program
// only.
//
// Under AddressSanitizer or ThreadSanitizer the runtime owns the allocator:
// a malloc of ours passing on to glibc would hand out blocks the runtime's
// free refuses (even the dynamic loader's, before main). There the runtime's
// own allocation hook counts instead. ThreadSanitizer's runtime (GCC 12's)
// calls it from malloc, calloc, realloc and operator new only, so the
// aligned entry points are replaced there too: they pass on to the
// runtime's and count a call that its hook did not.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORV_ALLOCATION_HOOK_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORV_ALLOCATION_HOOK_SANITIZER 1
#endif
#endif

#ifdef ORV_ALLOCATION_HOOK_SANITIZER
// The runtime's interface (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace orv::test {

inline thread_local std::atomic<long>* allocationCounter = nullptr;
// Set around allocations that belong to someone else (a library's own).
inline thread_local bool allocationUncounted = false;
// The counter an AllocationCount uses when it is given none.
inline std::atomic<long> countedAllocations{0};

// Counts the calling thread's allocations into a counter while it lives.
class AllocationCount {
public:
    explicit AllocationCount(std::atomic<long>& counter = countedAllocations) : previous_(allocationCounter)
    {
        allocationCounter = &counter;
    }
    ~AllocationCount() { allocationCounter = previous_; }
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

private:
    std::atomic<long>* previous_;
};

inline void CountAllocation()
{
    if (allocationCounter && !allocationUncounted)
        allocationCounter->fetch_add(1, std::memory_order_relaxed);
}

} // namespace orv::test

#ifdef ORV_ALLOCATION_HOOK_SANITIZER

// The declarations first: the replacements below take their exception
// specifications.
#include <cstdlib>
#include <malloc.h>

namespace orv::test::detail {

// The calls of the runtime's hook on this thread, counted or not.
inline thread_local long runtimeHookCalls = 0;

inline void CountRuntimeAllocation(const volatile void*, std::size_t)
{
    ++runtimeHookCalls;
    CountAllocation();
}

inline void IgnoreRuntimeFree(const volatile void*) {}

inline const int runtimeHookInstalled =
    __sanitizer_install_malloc_and_free_hooks(CountRuntimeAllocation, IgnoreRuntimeFree);

// Calls the runtime's entry point and counts the call if its hook did not.
template <class Call>
auto CountedByHookOrHere(Call call)
{
    const long before = runtimeHookCalls;
    const auto result = call();
    if (runtimeHookCalls == before)
        CountAllocation();
    return result;
}

} // namespace orv::test::detail

// Visible to the libraries, whatever visibility the program is built with
// (its CMake target also has the linker export them).
#pragma GCC visibility push(default)
extern "C" {
// The runtime's own entry points, under the names its interceptors export.
void* __interceptor_aligned_alloc(std::size_t alignment, std::size_t size);
int __interceptor_posix_memalign(void** result, std::size_t alignment, std::size_t size);
void* __interceptor_memalign(std::size_t alignment, std::size_t size);
void* __interceptor_valloc(std::size_t size);
void* __interceptor_pvalloc(std::size_t size);

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return orv::test::detail::CountedByHookOrHere([&] { return __interceptor_aligned_alloc(alignment, size); });
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    return orv::test::detail::CountedByHookOrHere(
        [&] { return __interceptor_posix_memalign(result, alignment, size); });
}

void* memalign(std::size_t alignment, std::size_t size)
{
    return orv::test::detail::CountedByHookOrHere([&] { return __interceptor_memalign(alignment, size); });
}

void* valloc(std::size_t size)
{
    return orv::test::detail::CountedByHookOrHere([&] { return __interceptor_valloc(size); });
}

void* pvalloc(std::size_t size)
{
    return orv::test::detail::CountedByHookOrHere([&] { return __interceptor_pvalloc(size); });
}
}
#pragma GCC visibility pop

#else

// The C library's declarations first: the replacements take their exception
// specifications (a later declaration differing from ours would be an error).
#include <cstdlib>
#include <malloc.h>

// Visible to the libraries, as above.
#pragma GCC visibility push(default)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);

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

void* memalign(std::size_t alignment, std::size_t size)
{
    orv::test::CountAllocation();
    return __libc_memalign(alignment, size);
}

// glibc has no entry of its own for it: its checks, then memalign's block.
int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    orv::test::CountAllocation();
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *result = p;
    return 0;
}

void* valloc(std::size_t size)
{
    orv::test::CountAllocation();
    return __libc_valloc(size);
}

void* pvalloc(std::size_t size)
{
    orv::test::CountAllocation();
    return __libc_pvalloc(size);
}
}
#pragma GCC visibility pop

#endif
