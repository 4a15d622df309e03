// The counter counts each entry point of the allocator once per call, from
// the program and from the libraries it loads, on the counting thread only.
#include "AllocationHook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>
#include <new>
#include <thread>

namespace {

// Makes the block look used, so the compiler keeps its allocation.
void* Kept(void* p)
{
    asm volatile("" : : "r"(p) : "memory");
    return p;
}

// The entry point that a shared library's call reaches: the one the dynamic
// linker finds, which is ours only where the program exports it.
template <class Function>
Function* Exported(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_DEFAULT, name));
}

struct EntryPoint {
    const char* name;
    void (*allocateAndFree)();
};

const EntryPoint kEntryPoints[] = {
    {"malloc", [] { std::free(Kept(Exported<decltype(malloc)>("malloc")(100))); }},
    {"calloc", [] { std::free(Kept(Exported<decltype(calloc)>("calloc")(10, 10))); }},
    {"realloc of nothing", [] { std::free(Kept(Exported<decltype(realloc)>("realloc")(nullptr, 100))); }},
    {"aligned_alloc", [] { std::free(Kept(Exported<decltype(aligned_alloc)>("aligned_alloc")(64, 128))); }},
    {"posix_memalign", [] {
         void* p = nullptr;
         ASSERT_EQ(Exported<decltype(posix_memalign)>("posix_memalign")(&p, 64, 100), 0);
         std::free(Kept(p));
     }},
    {"memalign", [] { std::free(Kept(Exported<decltype(memalign)>("memalign")(64, 100))); }},
    {"valloc", [] { std::free(Kept(Exported<decltype(valloc)>("valloc")(100))); }},
    {"pvalloc", [] { std::free(Kept(Exported<decltype(pvalloc)>("pvalloc")(100))); }},
    // The C++ library's, which call the C entry points through the linker.
    {"operator new", [] { ::operator delete(Kept(::operator new(100))); }},
    {"aligned operator new", [] {
         ::operator delete(Kept(::operator new(100, std::align_val_t{128})), std::align_val_t{128});
     }},
};

TEST(AllocationHook, CountsEachEntryPointOncePerCall)
{
    for (const EntryPoint& entry : kEntryPoints) {
        entry.allocateAndFree(); // the linker's look-up, uncounted
        std::atomic<long> counted{0};
        {
            const orv::test::AllocationCount count(counted);
            entry.allocateAndFree();
            entry.allocateAndFree();
        }
        EXPECT_EQ(counted.load(), 2) << entry.name;
    }
}

// Only the thread that counts is counted, and only while it counts.
TEST(AllocationHook, CountsTheCountingThreadOnly)
{
    std::atomic<long> counted{0};
    {
        const orv::test::AllocationCount count(counted);
        std::thread other([] {
            for (int i = 0; i < 10; ++i) {
                void* p = nullptr;
                ASSERT_EQ(posix_memalign(&p, 64, 100), 0);
                std::free(Kept(p));
            }
        });
        counted = 0; // the thread's own start-up
        other.join();
    }
    std::free(Kept(std::malloc(100)));
    EXPECT_EQ(counted.load(), 0);
}

#ifndef ORV_ALLOCATION_HOOK_SANITIZER
// Ours, which passes on to glibc's memalign: a refused alignment allocates
// nothing and leaves the result alone, as glibc's own posix_memalign does.
// (A sanitizer's runtime reports such a call as a fault.)
TEST(AllocationHook, PosixMemalignRefusesAnAlignmentThatIsNoPowerOfTwo)
{
    void* p = &p;
    std::atomic<long> counted{0};
    {
        const orv::test::AllocationCount count(counted);
        EXPECT_EQ(posix_memalign(&p, 3 * sizeof(void*), 100), EINVAL);
    }
    EXPECT_EQ(p, &p);
    EXPECT_EQ(counted.load(), 0);
}
#endif

} // namespace
