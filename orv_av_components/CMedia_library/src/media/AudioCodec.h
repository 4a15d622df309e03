// Audio codec wrappers: one frame of 16-bit mono samples to one packet and
// back, for Speex (narrow-band, ultra-wide-band), MP3 and Opus.
#pragma once

#include "CodecIds.h"
#include "ORV_Wait.h"

#include <cstdint>
#include <memory>

struct ORV_SpeexStep {
    unsigned minQuality;  // lowest quality argument of the step
    unsigned quality;     // settled quality, kbit/s
    int bitrate;          // bit/s given to the encoder
    unsigned frameBytes;  // bytes of one coded 20 ms sub-frame
};

// The step a quality argument settles on (narrow-band for id 2, ultra-wide-band for id 3).
const ORV_SpeexStep& ORV_GetSpeexStep(unsigned codecId, unsigned quality);

class CORV_AudioEncoder {
public:
    CORV_AudioEncoder();
    virtual ~CORV_AudioEncoder();
    CORV_AudioEncoder(const CORV_AudioEncoder&) = delete;
    CORV_AudioEncoder& operator=(const CORV_AudioEncoder&) = delete;

    int EncoderInit(unsigned codecId, unsigned quality);
    int Encode(const short* samples, unsigned count, unsigned char* output, unsigned capacity);
    unsigned GetOutputBufferSize() const;
    unsigned GetInputSamplesxFrame() const;
    unsigned GetPeriod() const { return ORV_GetAudioCodecPeriod(codec); }
    unsigned GetCodec() const { return codec; }
    unsigned GetQuality() const { return quality; }
    unsigned GetSampleRate() const { return sampleRate; }
    void HPFilter_L(short* samples, unsigned count);
    void HPFilter_R(short* samples, unsigned count);

private:
    struct State;
    void close();
    int open(unsigned codecId, unsigned q);
    int encode(const short* samples, unsigned count, unsigned char* output, unsigned capacity);

    unsigned codec = ORV_AC_NONE;
    unsigned quality = 0;
    unsigned sampleRate = 8000;
    unsigned speexFrameBytes = 0;
    unsigned mp3FrameBytes = 0;
    unsigned packetLoss = 30;
    double hpLeftX = 0, hpLeftY = 0, hpRightX = 0, hpRightY = 0;
    bool reopen = true;
    std::unique_ptr<State> state;
    CORV_AVCodecMutex avMutex;
};

class CORV_AudioDecoder {
public:
    CORV_AudioDecoder();
    virtual ~CORV_AudioDecoder();
    CORV_AudioDecoder(const CORV_AudioDecoder&) = delete;
    CORV_AudioDecoder& operator=(const CORV_AudioDecoder&) = delete;

    int DecoderInit(unsigned codecId, unsigned quality);
    // Ids 2 to 5; capacity in samples; returns the samples written.
    int Decode(const unsigned char* packet, unsigned length, short* output, unsigned capacity);
    // Id 6; with `recover`, the frame lost before this packet is rebuilt from its FEC data first.
    int Decode2(const unsigned char* packet, unsigned length, short* output, unsigned capacity, bool recover);
    unsigned GetOutputSamples() const;
    unsigned GetMaxOutputSamples() const;
    unsigned GetOutputBufferSize() const;
    unsigned GetOutputSamplerate() const;
    unsigned GetPeriod() const { return ORV_GetAudioCodecPeriod(codec); }
    unsigned GetCodec() const { return codec; }
    unsigned GetQuality() const { return quality; }

private:
    struct State;
    void close();
    int open(unsigned codecId, unsigned q);
    int decode(const unsigned char* packet, unsigned length, short* output, unsigned capacity);
    int decode2(const unsigned char* packet, unsigned length, short* output, unsigned capacity, bool recover);
    template <typename F>
    int guarded(F&& f);

    unsigned speexFrameBytes = 0;
    std::unique_ptr<State> state;
    CORV_AVCodecMutex avMutex;
    unsigned codec = ORV_AC_NONE;
    unsigned quality = 0;
    unsigned sampleRate = 8000;
    bool reopen = true;
};
