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
#include <string>

// The arguments an operation receives from its job.
struct ORV_SessionToolArgs {
    std::string source;
    std::string destination;
    unsigned layout = 0;
    unsigned channel = 1;
    long long start = 0; // ms
    long long end = -1;  // ms; -1 = to the end
};

// The object that carries out one job: recording access, conference data
// and RTP reassembly, shared by every operation.
class CORV_SessionTool : public CORV_SessionRecording,
                         public CORV_ConferenceData,
                         public CORV_RtpReassembly {
public:
    CORV_SessionTool(std::shared_ptr<CORV_EndPointBase> endpoint, ISessionToolEvents2* events);
    ~CORV_SessionTool() override;

    void init();
    void reset() { CORV_SessionRecording::reset(); }
    void printStatistics() {}

    // The "audio" operation: the mixed audio of every channel into one file.
    void SaveAudio(const char* source, const char* destination, long long start, long long end);

    void SetCurrentName(const std::string& name);
    std::string GetCurrentName();
    void RequestStop() { m_stop.store(true); }
    bool StopRequested() const { return m_stop.load(); }
    ISessionToolEvents2* Events() const { return m_events; }
    void OnStart(const char* source) { callOnStart(source); }
    void OnEnd(const char* source, const char* destination) { callOnEnd(source, destination); }

private:
    std::shared_ptr<CORV_EndPointBase> m_endpoint;
    std::atomic<bool> m_stop{false};
    std::mutex m_nameLock;
    std::string m_currentName;
};

// Operations built apart from the job (the composed video): the command
// word's handler, set once at start-up. A word without one is refused.
using ORV_SessionToolOperation = std::function<void(CORV_SessionTool&, const ORV_SessionToolArgs&)>;
void ORV_SetSessionToolOperation(const std::string& command, ORV_SessionToolOperation operation);

class CSessionToolThread : public CORV_MediaThread {
public:
    CSessionToolThread(std::shared_ptr<CORV_EndPointBase> endpoint, ISessionToolEvents2* events,
                       std::string command);
    ~CSessionToolThread() override;

    int MediaThread() override;
    bool Stop() override;

    // Settings, filled before Run().
    std::string source;
    std::string destination;
    std::string destinationFormat = "mp4";
    std::string startTime;
    std::string endTime;
    unsigned layout = 0;
    unsigned channel = 1;

    CORV_SessionTool& Tool() { return *m_tool; }

private:
    void runOperation();
    void reportError(const std::string& text);

    std::unique_ptr<CORV_SessionTool> m_tool;
    ISessionToolEvents2* m_events;
    std::string m_command;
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
