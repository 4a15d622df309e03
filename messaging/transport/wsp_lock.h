// The library's recursive mutex and its scoped guard.
#pragma once

#include <mutex>

// A recursive mutex: the thread that holds it may acquire it again and must
// release it as often.
class LibHTCriticalSection {
public:
    LibHTCriticalSection() = default;
    LibHTCriticalSection(const LibHTCriticalSection&) = delete;
    LibHTCriticalSection& operator=(const LibHTCriticalSection&) = delete;
    virtual ~LibHTCriticalSection() = default;

    void Acquire() { Mutex.lock(); }
    void Release() { Mutex.unlock(); }

private:
    std::recursive_mutex Mutex;
};

// Holds a section from construction to destruction.
class Lock {
public:
    explicit Lock(LibHTCriticalSection& section) : Section(section) { Section.Acquire(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    virtual ~Lock() { Section.Release(); }

private:
    LibHTCriticalSection& Section;
};
