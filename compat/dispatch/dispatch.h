// Stands in for libdispatch's main queue: one executor thread of the library
// that runs jobs one at a time, in the order they were given.
//
// What differs from the platform:
// - the main queue is not the host's main thread but a thread of its own,
//   started on first use and joined at process exit, so a host thread that
//   joins a worker which waits for the queue cannot deadlock against it;
// - jobs are C++ callables instead of blocks;
// - dispatch_sync called on the executor itself runs the job inline instead of
//   deadlocking;
// - the executor is also the library's platform main thread: besides its jobs
//   it serves one watched descriptor (the frame window's X connection), whose
//   handler it runs each time it wakes;
// - once the executor has ended at process exit, dispatch_sync runs the job
//   on its caller and dispatch_async drops it.
#pragma once

#include <functional>

struct dispatch_queue_s;
using dispatch_queue_t = dispatch_queue_s*;
using dispatch_function_t = void (*)(void* context);

dispatch_queue_t dispatch_get_main_queue();

// Queues `job` and returns at once.
void dispatch_async(dispatch_queue_t queue, std::function<void()> job);
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
// Queues `job` and waits until it has run.
void dispatch_sync(dispatch_queue_t queue, std::function<void()> job);
void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work);

namespace orv::dispatch {
// True on the executor thread.
bool OnMainQueue();

// Makes the executor wait for `fd` to become readable as well as for jobs,
// and run `ready` on its own thread each time it wakes (for a job or for the
// descriptor): so a connection whose client library reads events ahead into
// its own queue is drained too. One descriptor at a time: a later call
// replaces it; -1 or an empty handler removes it.
void WatchDescriptor(int fd, std::function<void()> ready);
}  // namespace orv::dispatch
