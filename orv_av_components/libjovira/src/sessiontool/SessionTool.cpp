#include "SessionTool.h"

#include <sys/stat.h>

#include <map>

namespace {

std::mutex& operationsLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::map<std::string, ORV_SessionToolOperation>& operations()
{
    // Never destroyed: job threads may look up while the process exits.
    static auto* table = new std::map<std::string, ORV_SessionToolOperation>;
    return *table;
}

// One row per command word: its default name and the operation built here
// (null: an operation set through ORV_SetSessionToolOperation).
struct CommandRow {
    const char* word;
    bool useDestinationFormat; // else the extension "ivc" and the suffix
    const char* suffix;
    void (*builtIn)(CORV_SessionTool&, const ORV_SessionToolArgs&);
};

void runAudio(CORV_SessionTool& tool, const ORV_SessionToolArgs& a)
{
    tool.SaveAudio(a.source.c_str(), a.destination.c_str(), a.start, a.end);
}

const CommandRow kCommands[] = {
    {"convert", true, "", nullptr},
    {"save", true, "", nullptr},
    {"audio", true, "", runAudio},
    {"cut", false, "_cut", nullptr},
    {"fix", false, "_fix", nullptr},
    {"audiofix", false, "_audiofix", nullptr},
    {"nomsg", false, "_nomsg", nullptr},
};

} // namespace

void ORV_SetSessionToolOperation(const std::string& command, ORV_SessionToolOperation operation)
{
    std::lock_guard lock(operationsLock());
    operations()[command] = std::move(operation);
}

std::string ORV_SessionToolDefaultName(const std::string& source, const std::string& extension,
                                       const std::string& suffix)
{
    const size_t slash = source.rfind('/');
    const size_t dot = source.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? source.substr(0, dot) : source) + "." + extension + suffix;
}

bool ORV_SameFile(const std::string& a, const std::string& b)
{
    struct stat first{}, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// ------------------------------------------------------------------ the tool

CORV_SessionTool::CORV_SessionTool(std::shared_ptr<CORV_EndPointBase> endpoint,
                                   ISessionToolEvents2* events)
    : CORV_SessionRecording(events, &m_stop), m_endpoint(std::move(endpoint))
{
    setReordering(true);
    init();
}

CORV_SessionTool::~CORV_SessionTool() = default;

void CORV_SessionTool::init()
{
    loadLibrary();
    m_stop.store(false);
    initReassembly();
    reset();
    m_lastProgressTime = 0;
}

void CORV_SessionTool::SetCurrentName(const std::string& name)
{
    std::lock_guard lock(m_nameLock);
    m_currentName = name;
}

std::string CORV_SessionTool::GetCurrentName()
{
    std::lock_guard lock(m_nameLock);
    return m_currentName;
}

// ------------------------------------------------------------------- the job

CSessionToolThread::CSessionToolThread(std::shared_ptr<CORV_EndPointBase> endpoint,
                                       ISessionToolEvents2* events, std::string command)
    : m_tool(std::make_unique<CORV_SessionTool>(std::move(endpoint), events)),
      m_events(events),
      m_command(std::move(command))
{
}

CSessionToolThread::~CSessionToolThread() { Stop(); }

bool CSessionToolThread::Stop()
{
    m_tool->RequestStop();
    return CORV_MediaThread::Stop();
}

int CSessionToolThread::MediaThread()
{
    try {
        runOperation();
    } catch (const ORV_BaseException& e) {
        reportError(ORV_FormatToolError(e).substr(0, 1022));
    } catch (const std::exception& e) {
        reportError(e.what());
    } catch (...) {
        reportError("ORV Unknown exception");
    }
    return kStopWorker;
}

void CSessionToolThread::reportError(const std::string& text)
{
    if (m_events)
        if (const auto error = m_events->OnError.load())
            error(source.c_str(), text.c_str());
}

void CSessionToolThread::runOperation()
{
    ORV_SessionToolArgs args;
    args.source = source;
    args.layout = layout;
    args.channel = channel;
    args.start = startTime.empty() ? 0 : CORV_SessionRecording::GetTimeStamp(startTime);
    args.end = endTime.empty() ? -1 : CORV_SessionRecording::GetTimeStamp(endTime);
    // Only a check that the source is a readable recording.
    m_tool->GetFileDuration(source.c_str());

    const CommandRow* row = nullptr;
    for (const CommandRow& r : kCommands)
        if (m_command == r.word)
            row = &r;
    if (!row) {
        reportError("Unknown command");
        return;
    }
    ORV_SessionToolOperation operation;
    if (!row->builtIn) {
        std::lock_guard lock(operationsLock());
        const auto it = operations().find(m_command);
        if (it != operations().end())
            operation = it->second;
    }
    if (!row->builtIn && !operation) {
        reportError("Command not available: " + m_command);
        return;
    }
    if (destination.empty())
        destination = row->useDestinationFormat
                          ? ORV_SessionToolDefaultName(source, destinationFormat, "")
                          : ORV_SessionToolDefaultName(source, "ivc", row->suffix);
    args.destination = destination;
    // Writing the source over itself would lose the recording.
    if (ORV_SameFile(source, destination)) {
        reportError("Destination file open error.");
        return;
    }
    m_tool->resetConference();
    if (row->builtIn)
        row->builtIn(*m_tool, args);
    else
        operation(*m_tool, args);
}

// ------------------------------------------------- the command layer's object

namespace {

class CORV_SessionToolJob : public IORV_SessionToolJob {
public:
    CORV_SessionToolJob(std::shared_ptr<CORV_EndPointBase> endpoint, ISessionToolEvents2* events,
                        const std::string& command)
        : m_thread(std::move(endpoint), events, command)
    {
    }
    void Configure(const Settings& s) override
    {
        m_thread.source = s.sourceFile;
        m_thread.destination = s.destinationFile;
        m_thread.destinationFormat = s.destinationFormat;
        m_thread.startTime = s.startTime;
        m_thread.endTime = s.endTime;
        m_thread.layout = unsigned(s.layout);
        m_thread.channel = unsigned(s.channel);
    }
    bool Run() override { return m_thread.Run(); }
    void Stop() override { m_thread.Stop(); }
    std::string GetCurrentSourceFile() override { return m_thread.Tool().GetCurrentName(); }

private:
    CSessionToolThread m_thread;
};

} // namespace

std::unique_ptr<IORV_SessionToolJob> ORV_CreateSessionToolJob(
    std::shared_ptr<CORV_EndPointBase> endpoint, ISessionToolEvents2* events,
    const std::string& command)
{
    return std::make_unique<CORV_SessionToolJob>(std::move(endpoint), events, command);
}
