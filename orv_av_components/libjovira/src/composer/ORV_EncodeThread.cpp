/*
 * Hands frames from a caller to an encoder thread through a bounded queue guarded by one mutex.
 * Push waits for room and the thread waits for frames. Finish lets the queue run dry before
 * joining, while the destructor empties it first. After a failed write the thread drops the queue
 * and stays until told to stop, and the caller gets the error from Push or Finish.
 */
#include "ORV_EncodeThread.h"

#include "ORV_Exception.h"

// A depth of 0 becomes 1, since Push would otherwise wait for room that never comes.
CORV_EncodeThread::CORV_EncodeThread(AVFormatContext* o, ORV_AV_OutputStream* s, std::mutex& m, size_t d)
    : oc(o), stream(s), muxer(m), depth(d == 0 ? 1 : d), thread(&CORV_EncodeThread::run, this) {}

CORV_EncodeThread::~CORV_EncodeThread() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        for (AVFrame*& frame : queue)
            av_frame_free(&frame);
        queue.clear();
    }
    join();
}

void CORV_EncodeThread::join() {
    itemReady.notify_all();
    if (thread.joinable())
        thread.join();
}

void CORV_EncodeThread::Push(AVFrame* frame) {
    std::unique_lock<std::mutex> guard(lock);
    roomReady.wait(guard, [this] { return failed || queue.size() < depth; });
    if (failed) {
        av_frame_free(&frame);
        ORV_THROW(exc_SessionTool, failure.c_str());
    }
    queue.push_back(frame);
    guard.unlock();
    itemReady.notify_one();
}

void CORV_EncodeThread::Finish() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    join();
    // Read without the lock: the thread has been joined and can no longer write it.
    if (failed)
        ORV_THROW(exc_SessionTool, failure.c_str());
}

void CORV_EncodeThread::run() {
    const bool video = stream->codecContext->codec_type == AVMEDIA_TYPE_VIDEO;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        itemReady.wait(guard, [this] { return stopping || !queue.empty(); });
        if (queue.empty())
            return;  // stopping, and nothing left
        AVFrame* frame = queue.front();
        queue.pop_front();
        // Encoding runs unlocked, so Push can queue further frames meanwhile.
        guard.unlock();
        roomReady.notify_one();

        std::string error;
        const int ret = video ? orv_av_encode_video_frame(oc, stream, frame, error, &muxer)
                              : orv_av_encode_audio_frame(oc, stream, frame, error, &muxer);
        av_frame_free(&frame);

        guard.lock();
        if (ret < 0 && !failed) {
            failed = true;
            failure = error;
            // Nothing after a failed write is written; Push reports it.
            for (AVFrame*& rest : queue)
                av_frame_free(&rest);
            queue.clear();
            roomReady.notify_all();
        }
    }
}
