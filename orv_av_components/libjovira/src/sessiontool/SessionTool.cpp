/*
 * Runs one command on one recording in a thread of its own. A table maps each command word to a
 * default destination and an operation, which ORV_SetSessionToolOperation fills in and the job
 * looks up when it runs. ORV_CreateSessionToolJob wraps the thread; after Configure and Run,
 * runOperation reads the time range, tests the source, settles the destination and calls the
 * operation with the job's CORV_SessionTool. Failures end as text in the host's OnError callback,
 * and a stop request travels through the tool's atomic flag.
 */
#include "SessionTool.h"

#include <sys/stat.h>

#include <optional>
#include <vector>

namespace {

// One row per command word: its default destination and its operation,
// set through ORV_SetSessionToolOperation by the library that builds it.
struct CommandRow {
    const char* word;
    bool useDestinationFormat; // else the extension "ivc" and the suffix
    const char* suffix;
    // Empty until set; runOperation refuses a known word whose operation is still empty.
    ORV_SessionToolOperation operation;
};

std::mutex& commandsLock()
{
    // Left allocated for the same reason as the table it guards: a lookup during process exit
    // still needs a live mutex.
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<CommandRow>& commands()
{
    // Never destroyed: job threads may look up while the process exits.
    static auto* table = new std::vector<CommandRow>{
        {"convert", true, "", {}},
        {"save", true, "", {}},
        {"audio", true, "", {}},
        {"cut", false, "_cut", {}},
        {"fix", false, "_fix", {}},
        {"audiofix", false, "_audiofix", {}},
        {"nomsg", false, "_nomsg", {}},
    };
    return *table;
}

// The row of a command word (compared exactly), copied under the lock.
std::optional<CommandRow> findCommand(const std::string& word)
{
    std::lock_guard lock(commandsLock());
    for (const CommandRow& row : commands())
        if (word == row.word)
            return row;
    return std::nullopt;
}

constexpr int kConfigurationMessage = 3;

} // namespace

bool ORV_SetSessionToolOperation(const std::string& command, ORV_SessionToolOperation operation)
{
    std::lock_guard lock(commandsLock());
    for (CommandRow& row : commands())
        if (command == row.word) {
            // A later call for the same word replaces the operation; jobs already running keep the
            // copy they took.
            row.operation = std::move(operation);
            return true;
        }
    return false;
}

std::string ORV_SessionToolDefaultName(const std::string& source, const std::string& extension,
                                       const std::string& suffix)
{
    const size_t slash = source.rfind('/');
    const size_t dot = source.rfind('.');
    // A dot counts only after the last slash: "/data.v1/rec" has no extension, so "mp3" gives
    // "/data.v1/rec.mp3" and the directory name stays whole.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    // The suffix follows the extension: "rec.ivc" with "ivc" and "_cut" gives "rec.ivc_cut".
    return (hasExtension ? source.substr(0, dot) : source) + "." + extension + suffix;
}

bool ORV_SameFile(const std::string& a, const std::string& b)
{
    struct stat first{}, second{};
    // A path that cannot be examined makes the result false, so a destination that does not exist
    // yet passes as a different file.
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// ------------------------------------------------------------------ the tool

CORV_SessionTool::CORV_SessionTool(std::shared_ptr<CORV_EndPointBase> endpoint,
                                   ISessionToolEvents2* events)
    : m_endpoint(std::move(endpoint)), m_events(events), m_recording(events, &m_stop)
{
    m_rtp.setReordering(true);
    init();
}

CORV_SessionTool::~CORV_SessionTool() = default;

void CORV_SessionTool::init()
{
    m_conference.loadLibrary();
    // Clears any earlier stop request, so calling init() after RequestStop() would lose that
    // request.
    m_stop.store(false);
    m_rtp.initReassembly();
    reset();
}

bool CORV_SessionTool::takeConferenceMessage(const char* data, int length)
{
    m_conference.decodeConferenceConfiguration(data, length);
    // Every message is decoded, but counting ends once the configuration was read, so the base
    // port is set once.
    if (!m_configured && ++m_conferenceMessages == kConfigurationMessage) {
        m_conference.getConferenceConfiguration();
        m_rtp.setBasePort(m_conference.conference().basePort);
        m_configured = true;
    }
    return m_configured;
}

void CORV_SessionTool::SetCurrentName(const std::string& name)
{
    std::lock_guard lock(m_nameLock);
    m_currentName = name;
}

std::string CORV_SessionTool::GetCurrentName()
{
    std::lock_guard lock(m_nameLock);
    // The copy is made under the lock, so the caller's string stays intact when SetCurrentName
    // replaces the member.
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

// Stops the thread while m_tool and the settings, which the operation uses by reference, still
// exist.
CSessionToolThread::~CSessionToolThread() { Stop(); }

bool CSessionToolThread::Stop()
{
    // The flag goes up before the base class stops the thread, so an operation that polls it can
    // end early.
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
    // Set after the error callback has returned, so a host that sees the job finished gets no late
    // OnError from it.
    m_finished.store(true);
    return kStopWorker;
}

void CSessionToolThread::reportError(const std::string& text)
{
    if (m_events)
        if (const auto error = m_events->OnError.load())
            error(settings.sourceFile.c_str(), text.c_str());
}

void CSessionToolThread::runOperation()
{
    const std::string& source = settings.sourceFile;
    ORV_SessionToolRange range;
    // An empty text keeps the range's default: start 0, end -1 for the whole rest of the
    // recording.
    if (!settings.startTime.empty())
        range.start = CORV_SessionRecording::GetTimeStamp(settings.startTime);
    if (!settings.endTime.empty())
        range.end = CORV_SessionRecording::GetTimeStamp(settings.endTime);
    // Only a check that the source is a readable recording.
    m_tool->recording().GetFileDuration(source.c_str());

    // The row is a copy, so the lock is not held while the operation runs and other jobs can look
    // up meanwhile.
    const std::optional<CommandRow> row = findCommand(m_command);
    if (!row) {
        reportError("Unknown command");
        return;
    }
    if (!row->operation) {
        reportError("Command not available: " + m_command);
        return;
    }
    // A reference into the settings: the default name written here reaches the operation through
    // the same record.
    std::string& destination = settings.destinationFile;
    if (destination.empty())
        destination = row->useDestinationFormat
                          ? ORV_SessionToolDefaultName(source, settings.destinationFormat, "")
                          : ORV_SessionToolDefaultName(source, "ivc", row->suffix);
    // Writing the source over itself would lose the recording.
    if (ORV_SameFile(source, destination)) {
        reportError("Destination file open error.");
        return;
    }
    m_tool->conferenceData().resetConference();
    row->operation(*m_tool, settings, range);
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
    // Must come before Run(): the job's thread reads these settings, and fills in the destination,
    // without a lock.
    void Configure(const Settings& s) override { m_thread.settings = s; }
    bool Run() override { return m_thread.Run(); }
    void Stop() override { m_thread.Stop(); }
    std::string GetCurrentSourceFile() override { return m_thread.Tool().GetCurrentName(); }
    bool HasFinished() override { return m_thread.Finished(); }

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
