// The connection state that the host reads: its names and the report logged
// around each change.
#include "core_engine.h"
#include "jvmp_constants.h"

const char* const ConnectionStatusString[4] = {"NotConnected", "Connecting", "Connected", "Disconnecting"};

namespace {

const char* status_text(std::int32_t status)
{
    return status >= 0 && status < 4 ? ConnectionStatusString[status] : "?";
}

std::string reason_text(std::int32_t reason)
{
    return reason >= 0 && reason < 13 ? DisconnectingByString[reason] : "?";
}

}  // namespace

void TCoreEngine::ReportState(const char* when) const
{
    LogMsg(std::string(when) + " ConnectionStatus: " + status_text(FConnectionStatus.load()), 1);
    LogMsg(std::string(when) + " ConnectionError: " + reason_text(FConnectionError.load()), 1);
}

void TCoreEngine::MoveConnection(ConnectionStatus status, std::int32_t reason)
{
    FConnectionStatus.exchange(status);
    FConnectionError = reason;
}
