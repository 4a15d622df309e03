// Encoding of one output stream on a thread of its own, so that the caller
// decodes and composes the next pictures while the encoder works. Frames
// arrive by reference, in the order given, through a short queue; while the
// thread runs, it alone touches the stream's encoder. Streams of one muxer
// that are encoded on threads of their own share one lock around the
// muxer's writes.
#pragma once

#include "ORV_AVOutput.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class CORV_EncodeThread {
public:
    // Starts the thread; at most `depth` frames wait in the queue.
    CORV_EncodeThread(AVFormatContext* oc, ORV_AV_OutputStream* stream, std::mutex& muxer, size_t depth);
    // Drops what still waits and joins: the path of a failed conversion.
    ~CORV_EncodeThread();
    CORV_EncodeThread(const CORV_EncodeThread&) = delete;
    CORV_EncodeThread& operator=(const CORV_EncodeThread&) = delete;

    // Hands over the caller's reference to a frame whose pts is set; waits
    // while the queue is full. Throws exc_SessionTool with the text of an
    // earlier failure of the thread (the frame is freed).
    void Push(AVFrame* frame);
    // Encodes everything queued and joins; the encoder is the caller's
    // again. Throws as Push when a write failed.
    void Finish();

private:
    void run();
    void join();

    AVFormatContext* const oc;
    ORV_AV_OutputStream* const stream;
    std::mutex& muxer;
    const size_t depth;
    std::mutex lock;  // guards everything below it
    std::condition_variable itemReady;
    std::condition_variable roomReady;
    std::deque<AVFrame*> queue;
    bool stopping = false;
    bool failed = false;
    std::string failure;  // text of the first failed write
    std::thread thread;   // last: started once the members above exist
};
