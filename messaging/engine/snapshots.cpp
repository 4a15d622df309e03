// Snapshots: a client asks another for a still image, which that client's
// host makes and the engine sends back in Base64 pieces that each fit a
// frame.  The asking engine hands every piece to its host as it arrives; it
// neither joins nor counts them.
#include <algorithm>
#include <string>

#include "TMessageM2M_SNAPSHOT_REPLY.h"
#include "TMessageM2M_SNAPSHOT_REQ.h"
#include "core_engine.h"
#include "crypto.h"
#include "engine_frames.h"

using orv::engine::handle_logged;
using orv::engine::send_from;
using orv::engine::send_guarded;

void TCoreEngine::SendSnapShotReqMessage(int participant)
{
    send_guarded(*this, "TCoreEngine::SendSnapShotReqMessage", [&] {
        TMessageM2M_SNAPSHOT_REQ message;
        message.DstId = participant;
        send_from(*this, message, "TMessageM2M_SNAPSHOT_REQ");
    });
}

void TCoreEngine::SendSnapshotReplyMessage(std::string image, int requester)
{
    send_guarded(*this, "TCoreEngine::SendSnapshotReplyMessage", [&] {
        TMessageM2M_SNAPSHOT_REPLY message;
        message.DstId = requester;
        // A refused piece is lost; the ones after it still go.
        for (std::size_t offset = 0; offset < image.size(); offset += kSnapshotPieceSize) {
            const std::size_t length = std::min(kSnapshotPieceSize, image.size() - offset);
            message.Img = B64Encode(image.substr(offset, length));
            message.Last = offset + length == image.size() ? 1 : 0;
            send_from(*this, message, "TMessageM2M_SNAPSHOT_REPLY");
        }
    });
}

bool TCoreEngine::ReceivedSnapshotReq(const TMessageM2M_SNAPSHOT_REQ& message)
{
    return handle_logged(*this, "TMessageM2M_SNAPSHOT_REQ", "TCoreEngine::ReceivedSnapshotReq", [&] {
        if (FEvents != nullptr)
            FEvents->OnSnapshotRequest(message.SrcId());
    });
}

bool TCoreEngine::ReceivedSnapshotReply(const TMessageM2M_SNAPSHOT_REPLY& message)
{
    return handle_logged(*this, "TMessageM2M_SNAPSHOT_REPLY", "TCoreEngine::ReceivedSnapshotReply", [&] {
        if (FEvents != nullptr)
            FEvents->OnSnapshotPiece(B64Decode(message.Img()), message.Last());
    });
}
