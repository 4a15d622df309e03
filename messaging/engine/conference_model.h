// The conference model: the conference's own settings, its participants with
// their channels and roles, the passive participants and the state of the
// collaboration features.  Plain value types; the model takes no lock, raises
// no event and never logs.  The engine guards its one instance with its
// conference lock and hands out copies.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace orv {

// Who the participant is in the user directory.
struct UserIdentity {
    int dbId = -1;
    std::string user;
    std::string imageId;
    std::string companyRole;
};

struct Participant {
    UserIdentity identity;
    std::string name;  // display name as received
    std::string email;
    std::string department;
    int id = -1;             // unique within the model
    int channel = -1;        // conference channel 1..5000, the model's key
    int activeChannel = -1;  // media channel 1..20; 0 or less: none
    int role = -1;           // 2: the speaker
    bool flagSpk = false;
    bool flagSr = false;
    bool flagPsv = false;
    bool flagInt = false;
    bool flagOas = false;
    bool flagOar = false;
    bool flagRost = false;
    bool flagDesk = false;
    int clientType = -1;
    bool h323Connected = false;
    std::string h323RemoteParty;
    bool h323GatewayLink = false;
    int gatewayType = -1;
    std::string watermark;
    int h323Gid = -1;
    std::string clientIvcVersion;

    // The name without the classic-locale blanks around it; "_Unnamed_"
    // when nothing remains.  Bytes of 0x80 and above are kept.
    std::string shownName() const;
};

struct Conference {
    static constexpr int kSpeakerRole = 2;
    static constexpr int kMaxChannel = 5000;
    static constexpr int kMaxActiveChannel = 20;

    struct PassiveParticipant {
        int id = -1;
        std::string user;
        std::string name;
        std::string displayName;
        std::string email;
        std::string watermark;
    };

    // One cell of a video grid: picture width / height, and margins added to
    // every cell's height.
    struct ChannelCell {
        double aspectRatio = 4.0 / 3.0;
        int marginTop = 0;
        int marginBottom = 0;
    };

    struct ScreenShareState {
        bool active = false;
        bool pointerPower = false;
        int pointerHolder = -1;
        std::string controlIp;
    };
    struct VideoPointerState {
        bool on = false;
        int channel = -1;
    };
    struct JpegSyncState {
        bool open = false;
        std::string zipFile;
        int page = -1;
        bool useWebStore = false;
    };
    struct SlideSyncState {
        int page = -1;
        int pclick = -1;
        int navigate = -1;
        int login = -1;
        std::string filename;
    };
    struct AdvSlideSyncState {
        bool shown = false;
        std::string filename;
        int curpage = -1;
    };
    struct DesktopState {
        int cmd = -1;
        std::string desk;
    };
    struct VideoLearningState {
        int kind = -1;
        int op = 1;
        std::string filename;
        int page = -1;
        int quiz = -1;
        bool useWebStore = false;
        int ansTotal = -1;
        int ansType = -1;
        int ansCorrect = -1;
    };
    struct Legacy {
        bool whiteboardOn = false;
        SlideSyncState slideSync;
        AdvSlideSyncState advSlideSync;
        DesktopState desktop;
        int windowWidth = 0;
        int windowHeight = 0;
        VideoLearningState videoLearning;
    };

    using ParticipantMap = std::map<int, Participant>;

    int id = -1;
    std::string name;
    std::string title;
    std::string capabilities;
    int roomKind = -1;
    bool o2m = false;
    bool bookingDisabled = false;
    std::string watermark;
    int delegateScreenShare = -1;
    int delegateMousePointer = -1;
    int delegateSyncPPT = -1;
    int delegateTakeDesktopControl = -1;
    std::set<int> recorders;
    ScreenShareState screenShare;
    bool cursorOn = false;
    VideoPointerState videoPointer;
    std::vector<int> bookingList;
    std::vector<PassiveParticipant> passiveParticipants;
    int screenShareWidth = 0;
    int screenShareHeight = 0;
    JpegSyncState jpegSync;
    // Changed only through the operations below (and, in place through
    // `find`, fields other than the id, channel, active channel and role),
    // which keep the lookups by id, active channel and role in step.
    ParticipantMap participantsByChannel;
    Legacy legacy;

    // Adds the participant under its channel with no active channel; false
    // when the channel is outside 1..5000 or taken, the id is taken, or it is
    // a second speaker.
    bool connect(const Participant& participant);
    bool disconnect(int participantId);
    // False for an unknown id, a channel outside 1..20, a participant that
    // is already active or a channel that another participant holds.
    bool activate(int participantId, int activeChannel);
    bool deactivate(int participantId);
    void clearParticipants();

    // The stored participant with this id, for changes in place; end() when
    // there is none.
    ParticipantMap::iterator find(int participantId);
    ParticipantMap::const_iterator find(int participantId) const;

    std::optional<Participant> participant(int participantId) const;
    std::optional<Participant> participantOnChannel(int channel) const;
    std::optional<Participant> participantOnActiveChannel(int activeChannel) const;
    std::optional<Participant> speaker() const;
    std::vector<Participant> participants() const;
    // Participants on an active channel, by ascending active channel.
    std::vector<Participant> activeParticipants() const;
    // The active participants, and the speaker at the end when it is not one.
    std::vector<Participant> eliteParticipants() const;
    int lastChannel() const;

    // Rows of a grid of `count` equal cells on a width x height area that
    // wastes the least area and needs the fewest further pages.
    static int optimalRowCount(int width, int height, int count, const ChannelCell& cell);

private:
    // Lookups kept in step with participantsByChannel, so that finding a
    // participant costs the same in a meeting of 5 or of 5000.
    std::unordered_map<int, int> channelById_;                    // id -> channel
    std::array<int, kMaxActiveChannel + 1> channelByActive_{};   // active channel -> channel; 0 free
    int speakerChannel_ = 0;                                      // channel of the speaker; 0 none
};

// The media and tunnel settings of the server's configuration reply.
struct ServerConfig {
    bool flagO2m = false;
    bool flagInt = false;
    bool flagSr = false;
    bool flagOas = false;
    bool flagOar = false;
    bool flagFrcpar = false;
    bool flagAcons = false;
    bool flagVdl = false;
    bool flagMr = false;
    bool flagMs = false;
    int videoChannel = 0;
    int videoFps = 0;
    int videoWidth = 0;
    int videoHeight = 0;
    int videoPfp = 0;
    int audioMask = 0;
    int audioBaudExtMode = 0;
    int audioBaudExt = 0;
    std::string audioCodecName;
    std::string audioCodecConfig;
    std::string videoCodecName;
    std::string videoCodecConfig;
    int basePort = 0;
    std::string multicastSend;
    std::string multicastReceive;
    int videoTtl = 0;
    int audioTtl = 0;
    int videoTos = 0;
    int audioTos = 0;
    int tunnel = 0;
    int tunnelAlgorithm = 0;
    std::string tunnelPin;
    int roomKind = 0;
    int mki = 0;
    std::string mk;
    std::string ms;
    std::string mkOld;
    std::string msOld;
    int kd = 0;
    bool isStream = false;
    std::string streamUploadUrl;
    int streamType = 0;
    int clientUdpControl = 0;
    int clientUdpControlPort = 0;
    int cmver = 0;
};

// One entry of the user list of a synchronisation message.
struct SyncUser {
    std::string name;
    int id = -1;
    int channel = -1;        // conference channel 1..5000
    int activeChannel = -1;  // media channel 1..20; 0 or less: none
};

// One gateway template of the gateway-template list.
struct GatewayTemplate {
    int type = -1;
    int baud = 0;  // bit rate of the gateway calls
    std::string name;
    std::string prefix;
};

// One user and layout entry of a co-existence request.
struct SoCoExUser {
    int userId = -1;
    std::string conferenceName;
    int channel = -1;
};

namespace userflags {

inline constexpr int UF_SPK = 0x1;
inline constexpr int UF_SR = 0x2;
inline constexpr int UF_PSV = 0x4;
inline constexpr int UF_MR = 0x10;
inline constexpr int UF_MS = 0x20;
inline constexpr int UF_FRCPAR = 0x40;
inline constexpr int UF_INT = 0x100;
inline constexpr int UF_OAS = 0x200;
inline constexpr int UF_OAR = 0x800;
inline constexpr int UF_ROST = 0x1000;
inline constexpr int UF_KST = 0x8000;
inline constexpr int UF_DESK = 0x10000;
inline constexpr int UF_ACONS = 0x20000;
inline constexpr int UF_INVITE = 0x40000;
inline constexpr int UF_VDL = 0x80000;
inline constexpr int UF_O2M = 0x100000;
inline constexpr int UF_SRN = 0x200000;
inline constexpr int UF_PN = 0x400000;
inline constexpr int UF_BLNS = 0x800000;
inline constexpr int UF_UL = 0x1000000;
inline constexpr int UF_CSP = 0x2000000;

// True when every bit of `bits` is set in `flags` (also for `bits` 0).
constexpr bool isSet(int bits, int flags)
{
    return (flags & bits) == bits;
}

constexpr void set(int bits, int& flags, bool on)
{
    flags = on ? (flags | bits) : (flags & ~bits);
}

// The name of every named flag set in `flags`, each followed by a blank.
std::string toStr(int flags);

}  // namespace userflags
}  // namespace orv
