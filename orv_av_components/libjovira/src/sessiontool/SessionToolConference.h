// Conference data of a recording: the recorded conference messages go to
// libjvmp, loaded at run time, which gives back the conference's media
// configuration and the participants' names and watermarks.
#pragma once

#include "ORV_Configuration.h"

#include <cstdint>
#include <string>
#include <vector>

// libjvmp's four exported functions, bound by name; a missing one stays null.
struct ORV_JvmpFunctions {
    using Decode = void (*)(const void* data, int length);
    using Get = void (*)(void* buffer, int* length);
    using Reset = void (*)();

    void* handle = nullptr;
    Decode decode = nullptr;
    Get getConference = nullptr;
    Get getParticipants = nullptr;
    Reset reset = nullptr;
};

// Where libjvmp is looked for, in order: the library search path and
// RUNPATH, beside libjovira itself, the sibling library folder of the
// installed layout, and the bare name.
std::vector<std::string> ORV_JvmpLibraryCandidates();
// Replaces the candidates (tests); an empty list restores the default.
void ORV_SetJvmpLibraryCandidates(std::vector<std::string> candidates);
// Opens the first candidate that loads (lazy binding) and binds the four
// functions. Never closed: each tool loading it again takes a reference.
ORV_JvmpFunctions ORV_LoadJvmp();

// The media configuration of the recording, checked and kept per job.
struct ORV_ConferenceSettings {
    int channels = 2;
    int audioChannels = 1;
    int basePort = 60000;
    int imageWidth = 352;
    int imageHeight = 288;
    int imageFps = 20;
    int videoCodec = 6;
    int audioCodec = 5;
    // kbit/s once read from a recording; the defaults are bit/s already.
    int videoBitrate = kDefaultVideoBitrate;
    int audioBitrate = kDefaultAudioBitrate;
    // Derived from the audio codec; 0 when it carries no audio stream.
    unsigned audioFrameSamples = 0;
    unsigned audioSampleRate = 0;
    // Whether the values above came from a recording's media configuration.
    bool fromRecording = false;

    static constexpr int kDefaultVideoBitrate = 2000000;
    static constexpr int kDefaultAudioBitrate = 64000;

    bool HasAudio() const { return audioFrameSamples != 0 && audioSampleRate != 0; }
    // Encoder rates of the conversions in bit/s: four times the conference's
    // video rate, and its audio rate but at least 64 kbit/s.
    int64_t VideoEncoderBitrate() const;
    int64_t AudioEncoderBitrate() const;
};

class CORV_ConferenceData {
public:
    static constexpr int kMediaTextCapacity = 8000;
    static constexpr int kParticipantTextCapacity = 8192;

    CORV_ConferenceData();
    virtual ~CORV_ConferenceData() = default;

    // Loads libjvmp when this object has no handle yet.
    void loadLibrary();
    // Empties libjvmp's conference, so that a job reads only what its own
    // recording holds.
    void resetConference();
    // Passes one recorded conference message to libjvmp.
    void decodeConferenceConfiguration(const char* data, int length);
    // Reads the media configuration, applies it to the job's own
    // configuration (never to the live session's), reads it back and checks it.
    void getConferenceConfiguration();
    // The participant text; false when libjvmp has no participant function.
    bool getParticipantConfiguration(std::string& text);

    const ORV_ConferenceSettings& conference() const { return m_conference; }
    const ORV_JvmpFunctions& jvmp() const { return m_jvmp; }

protected:
    ORV_JvmpFunctions m_jvmp;
    ORV_ConferenceSettings m_conference;
    CORV_Configuration m_configuration;
};
