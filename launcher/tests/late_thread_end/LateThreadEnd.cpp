// Preloaded into Calvane by a test, in address-sanitizer builds only, and
// built without the sanitizers (it runs before their runtime is set up).
//
// It makes one order of the process's exit certain: Qt's D-Bus thread (the
// accessibility bridge starts it) is held once its run() has returned, which
// lets QThread::wait() in Qt's exit handlers go on, until libQt6Core has
// deleted the key whose destructor frees a thread's data; the main thread then
// waits until the held thread has ended. That thread's data is never freed,
// and a leak check at exit would count it.
//
// It says on stderr what it did, for the test to see that the order was made.

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int kHoldSeconds = 5;
constexpr int kEndWaitMs = 5000;

std::atomic<bool> g_haveQtKey{false};
pthread_key_t g_qtKey;
std::atomic<long> g_heldThread{0};
sem_t g_keyDeleted;

__attribute__((constructor)) void setUp()
{
    sem_init(&g_keyDeleted, 0, 0);
}

void say(const char* text)
{
    (void)!write(STDERR_FILENO, text, strlen(text));
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

struct Start
{
    void* (*routine)(void*);
    void* argument;
};

void* startHeld(void* data)
{
    const Start start = *static_cast<Start*>(data);
    free(data);
    void* result = start.routine(start.argument);

    char name[16] = {};
    prctl(PR_GET_NAME, name);
    if (strcmp(name, "QDBusConnection") == 0) {
        g_heldThread = long(syscall(SYS_gettid));
        say("late-thread-end: holding Qt's D-Bus thread at its end\n");
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += kHoldSeconds;
        while (sem_timedwait(&g_keyDeleted, &until) != 0 && errno == EINTR) {
        }
    }
    return result;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int pthread_key_create(pthread_key_t* key,
                                                                        void (*destructor)(void*))
{
    static const auto real = next<int (*)(pthread_key_t*, void (*)(void*))>("pthread_key_create");
    const int result = real(key, destructor);
    Dl_info info{};
    if (result == 0 && destructor && dladdr(reinterpret_cast<void*>(destructor), &info) && info.dli_fname
        && strstr(info.dli_fname, "libQt6Core")) {
        g_qtKey = *key;
        g_haveQtKey = true;
    }
    return result;
}

extern "C" __attribute__((visibility("default"))) int pthread_key_delete(pthread_key_t key)
{
    static const auto real = next<int (*)(pthread_key_t)>("pthread_key_delete");
    const int result = real(key);
    const long held = g_heldThread;
    if (!g_haveQtKey || key != g_qtKey || held == 0)
        return result;

    sem_post(&g_keyDeleted);
    char task[64];
    snprintf(task, sizeof task, "/proc/self/task/%ld", held);
    for (int waited = 0; waited < kEndWaitMs && access(task, F_OK) == 0; ++waited)
        usleep(1000);
    say(access(task, F_OK) == 0 ? "late-thread-end: the D-Bus thread did not end\n"
                                : "late-thread-end: the D-Bus thread ended after Qt's thread-data key was deleted\n");
    return result;
}

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                                    const pthread_attr_t* attributes,
                                                                    void* (*routine)(void*), void* argument)
{
    static const auto real =
        next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
    auto* start = static_cast<Start*>(malloc(sizeof(Start)));
    if (!start)
        return EAGAIN;
    start->routine = routine;
    start->argument = argument;
    const int result = real(thread, attributes, startHeld, start);
    if (result != 0)
        free(start);
    return result;
}
