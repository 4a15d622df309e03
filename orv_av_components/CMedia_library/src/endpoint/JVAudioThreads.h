// The session's audio threads: the microphone sender and the per-channel
// receiver that decodes into a byte ring for the mixer.
#pragma once

#include "CAudioReceiver.h"
#include "JVAudioPlayout.h"
#include "ORV_Wait.h"
#include "rtpbytes.h"

#include <cstdint>
#include <memory>

class CORV_JVConnection;
class CORV_AudioDecoder;

// Runs one sender pass per loop; its constructor sets the sender up and
// starts it, its destructor stops it and releases the sender.
class CORV_JVAudioSenderThread : public CORV_MediaThread {
public:
    CORV_JVAudioSenderThread(CORV_JVConnection* session, unsigned period);
    ~CORV_JVAudioSenderThread() override;
    int MediaThread() override;

private:
    CORV_JVConnection* m_session;
};

// One channel's receiver: every packet is decoded into the playout ring,
// which the mixer empties through GetData.
class CORV_JVAudioReceiverThread : public CORV_AudioReceiver {
public:
    // Ring of `frames` decoder outputs (about 400 ms).
    CORV_JVAudioReceiverThread(std::shared_ptr<CORV_AudioDecoder> decoder, unsigned frames);
    ~CORV_JVAudioReceiverThread() override;

    int AudioThreadProc(CORV_Packet& packet) override;
    // Exactly `count` samples or nothing; timestamp: media time of the
    // sample after the last one read.
    bool GetData(short* out, unsigned count, int64_t& timestamp);
    CORV_AudioPlayout& Playout() { return m_playout; }

private:
    CORV_AudioPlayout m_playout;
    orv::rtp::AlignedBytes m_scratch;
    unsigned m_scratchSamples = 0;
    std::shared_ptr<CORV_AudioDecoder> m_decoder;
};
