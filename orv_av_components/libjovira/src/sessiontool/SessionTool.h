// Session-tool jobs: one job is one thread that runs one operation on an
// ".ivc" recording (composed video, audio, and the other commands) and
// reports through the host's four session-tool callbacks.
#pragma once

#include "ORV_EngineServices.h"
#include "ORV_Wait.h"
#include "SessionToolConference.h"
#include "SessionToolRecording.h"
#include "SessionToolRtp.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

// The settings of one job as the command layer collected them: the one
// record that travels from the property items to the operation (the job
// fills in the default destination).
using ORV_SessionToolSettings = IORV_SessionToolJob::Settings;

// The job's time range in ms, read from the settings' "hh:mm:ss" texts.
struct ORV_SessionToolRange {
    long long start = 0;
    long long end = -1; // -1: to the end
};

// The object that carries out one job: recording access, conference data
// and RTP reassembly, shared by every operation.
class CORV_SessionTool {
public:
    CORV_SessionTool(std::shared_ptr<CORV_EndPointBase> endpoint, ISessionToolEvents2* events);
    virtual ~CORV_SessionTool();
    CORV_SessionTool(const CORV_SessionTool&) = delete;
    CORV_SessionTool& operator=(const CORV_SessionTool&) = delete;

    void init();
    void reset() { m_recording.reset(); }
    void printStatistics() {}

    CORV_SessionRecording& recording() { return m_recording; }
    CORV_ConferenceData& conferenceData() { return m_conference; }
    CORV_RtpReassembly& rtp() { return m_rtp; }

    // Passes a recorded conference message to libjvmp. The third one
    // completes the media configuration, which is then read and gives the
    // reassembly its base port. True once the configuration was read.
    bool takeConferenceMessage(const char* data, int length);
    bool configured() const { return m_configured; }

    void SetCurrentName(const std::string& name);
    std::string GetCurrentName();
    void RequestStop() { m_stop.store(true); }
    bool StopRequested() const { return m_stop.load(); }
    ISessionToolEvents2* Events() const { return m_events; }
    void OnStart(const char* source) { m_recording.callOnStart(source); }
    void OnEnd(const char* source, const char* destination)
    {
        m_recording.callOnEnd(source, destination);
    }

    // Inspections of a recording that no command runs (SessionToolRewrite.h):
    // one channel's packets in a time range into a new recording (end -1:
    // to the end), and the RTP loss report of one port (`from` is unused).
    void ChannelCut(const char* source, const char* destination, unsigned channel,
                    unsigned basePort, bool withVideo, long long start, long long end);
    void RTPSequenceCheck(const char* source, int port, std::ostream& report, std::streampos from);

private:
    std::shared_ptr<CORV_EndPointBase> m_endpoint;
    ISessionToolEvents2* m_events;
    std::atomic<bool> m_stop{false}; // before m_recording, which reads it
    CORV_SessionRecording m_recording;
    CORV_ConferenceData m_conference;
    CORV_RtpReassembly m_rtp;
    int m_conferenceMessages = 0;
    bool m_configured = false;
    std::mutex m_nameLock;
    std::string m_currentName;
};

// An operation: what a command word runs on the job's thread. Failures
// throw exc_SessionTool.
using ORV_SessionToolOperation = std::function<void(CORV_SessionTool&, const ORV_SessionToolSettings&,
                                                    const ORV_SessionToolRange&)>;
// Sets the operation of a command word, once at start-up; false for a word
// the jobs do not know. A known word without an operation is refused.
bool ORV_SetSessionToolOperation(const std::string& command, ORV_SessionToolOperation operation);

// The "audio" operation: the mixed audio of every channel into one file.
void ORV_SaveAudio(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                   const ORV_SessionToolRange& range);

// The rewrites of a recording into a new ".ivc" file (SessionToolRewrite.h):
// "fix" (a recording that was not closed, closed with its duration and
// index, times from 1 ms), "audiofix" (audio packets marked as whole
// frames), "nomsg" (chat messages removed) and "cut" (a time range).
void ORV_FileFix(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                 const ORV_SessionToolRange& range);
void ORV_FileAudioFix(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                      const ORV_SessionToolRange& range);
void ORV_FileDeleteMessage(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                           const ORV_SessionToolRange& range);
void ORV_FileCut(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                 const ORV_SessionToolRange& range);

class CSessionToolThread : public CORV_MediaThread {
public:
    CSessionToolThread(std::shared_ptr<CORV_EndPointBase> endpoint, ISessionToolEvents2* events,
                       std::string command);
    ~CSessionToolThread() override;

    int MediaThread() override;
    bool Stop() override;

    // Filled before Run().
    ORV_SessionToolSettings settings;

    CORV_SessionTool& Tool() { return *m_tool; }
    // Set when the operation and its callbacks are over.
    bool Finished() const { return m_finished.load(); }

private:
    void runOperation();
    void reportError(const std::string& text);

    std::unique_ptr<CORV_SessionTool> m_tool;
    ISessionToolEvents2* m_events;
    std::string m_command;
    std::atomic<bool> m_finished{false};
};

// The default destination: the source with its extension replaced, then
// the suffix appended.
std::string ORV_SessionToolDefaultName(const std::string& source, const std::string& extension,
                                       const std::string& suffix);

// Whether two paths name one file (links followed, hard links included).
bool ORV_SameFile(const std::string& a, const std::string& b);

// The job object of libjovira's command layer.
std::unique_ptr<IORV_SessionToolJob> ORV_CreateSessionToolJob(
    std::shared_ptr<CORV_EndPointBase> endpoint, ISessionToolEvents2* events,
    const std::string& command);
