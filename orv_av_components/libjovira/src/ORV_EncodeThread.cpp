/*
 * Runs the encoders on a worker thread behind a bounded queue guarded by one mutex. Push waits for
 * room and queues a frame; run takes it, encodes it and frees it. The first failed write stays
 * recorded and empties the queue, and the caller meets it as an exception from a later Push or
 * from Finish. Finish comes last, since nothing takes frames after it.
 */
#include "ORV_EncodeThread.h"

#include "ORV_Exception.h"

// A depth of 0 becomes 1: with 0, Push would wait for a room that never comes.
CORV_EncodeThread::CORV_EncodeThread(AVFormatContext* o, size_t d)
    : oc(o), depth(d == 0 ? 1 : d), thread(&CORV_EncodeThread::run, this) {}

CORV_EncodeThread::~CORV_EncodeThread() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        for (Item& item : queue)
            av_frame_free(&item.frame);
        queue.clear();
    }
    join();
}

void CORV_EncodeThread::join() {
    itemReady.notify_all();
    if (thread.joinable())
        thread.join();
}

void CORV_EncodeThread::throwFailure() { ORV_THROW(exc_SessionTool, failure.c_str()); }

void CORV_EncodeThread::Push(ORV_AV_OutputStream* stream, AVFrame* frame) {
    std::unique_lock<std::mutex> guard(lock);
    roomReady.wait(guard, [this] { return failed || queue.size() < depth; });
    if (failed) {
        av_frame_free(&frame);
        throwFailure();
    }
    queue.push_back({stream, frame});
    guard.unlock();
    itemReady.notify_one();
}

void CORV_EncodeThread::Finish() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    join();
    // Read without the lock: the join has ended the only thread that sets it.
    if (failed)
        throwFailure();
}

void CORV_EncodeThread::run() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        itemReady.wait(guard, [this] { return stopping || !queue.empty(); });
        if (queue.empty())
            return;  // stopping, and nothing left
        Item item = queue.front();
        queue.pop_front();
        // Unlocked while encoding, so that Push can refill the queue meanwhile.
        guard.unlock();
        roomReady.notify_one();

        std::string error;
        const bool video = item.stream->codecContext->codec_type == AVMEDIA_TYPE_VIDEO;
        const int ret = video ? orv_av_encode_video_frame(oc, item.stream, item.frame, error)
                              : orv_av_encode_audio_frame(oc, item.stream, item.frame, error);
        av_frame_free(&item.frame);

        guard.lock();
        if (ret < 0 && !failed) {
            failed = true;
            failure = error;
            // Nothing after a failed write is written; Push reports it.
            for (Item& rest : queue)
                av_frame_free(&rest.frame);
            queue.clear();
            roomReady.notify_all();
        }
    }
}
