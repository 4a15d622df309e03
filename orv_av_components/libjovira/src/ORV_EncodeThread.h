// Encoding and writing of one muxer file on a thread of its own, so that the
// caller decodes and composes the next pictures while the encoders work.
// Frames arrive by reference, in the order given, through a short queue;
// while the thread runs, it alone touches the encoders and the muxer.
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
    CORV_EncodeThread(AVFormatContext* oc, size_t depth);
    // Drops what still waits and joins: the path of a failed conversion.
    ~CORV_EncodeThread();
    CORV_EncodeThread(const CORV_EncodeThread&) = delete;
    CORV_EncodeThread& operator=(const CORV_EncodeThread&) = delete;

    // Hands over the caller's reference to a frame of `stream` whose pts is
    // set; waits while the queue is full. Throws exc_SessionTool with the
    // text of an earlier failure of the thread (the frame is freed).
    void Push(ORV_AV_OutputStream* stream, AVFrame* frame);
    // Encodes everything queued and joins; the encoders and the muxer are
    // the caller's again. Throws as Push when a write failed.
    void Finish();

private:
    struct Item {
        ORV_AV_OutputStream* stream;
        AVFrame* frame;
    };

    void run();
    void throwFailure();
    void join();

    AVFormatContext* oc;
    const size_t depth;
    std::mutex lock;  // guards everything below it
    std::condition_variable itemReady;
    std::condition_variable roomReady;
    std::deque<Item> queue;
    bool stopping = false;
    bool failed = false;
    std::string failure;  // text of the first failed write
    std::thread thread;   // last: started once the members above exist
};
