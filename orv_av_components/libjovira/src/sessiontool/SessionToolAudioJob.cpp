// The "audio" operation: every participant channel's audio, decoded and
// mixed into one mono track of an audio file.
#include "SessionTool.h"
#include "SessionToolAudio.h"
#include "SessionToolAudioFile.h"

extern "C" {
#include <libavutil/log.h>
}

#include <fstream>
#include <optional>

namespace {
constexpr int kConfigurationMessage = 3; // the configuration is read at the third message
constexpr int kFirstChannelOffset = 10;
constexpr unsigned kAudioChannels = 20;
} // namespace

void CORV_SessionTool::SaveAudio(const char* source, const char* destination, long long start,
                                 long long end)
{
    SetCurrentName(source);
    OnStart(source);
    av_log_set_level(AV_LOG_QUIET);

    CORV_AudioFileOutput output;
    output.Prepare(destination);

    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw exc_SessionTool(__FILE__, __LINE__, "Source file open error.");
    ORV_IVCFileHeader header;
    std::streampos position;
    readFileHeader(in, header, position, true);
    if (end == -1)
        end = header.duration;

    std::optional<CORV_SessionAudioMixer> mixer;
    bool configured = false;
    bool opened = false;
    int messages = 0;
    std::vector<char> payload;
    ORV_IVCPacket record;
    try {
        while (!StopRequested()) {
            if (readPacket(in, record, position, payload) == 0 || record.kind == ORV_IVC_INDEX)
                break;
            if (record.kind == ORV_IVC_TUNNEL_PACKET && end != 0 && record.time > end)
                break;
            if (record.kind == ORV_IVC_EXTERNAL_PACKET && !configured) {
                decodeConferenceConfiguration(payload.data(), int(record.length));
                if (++messages == kConfigurationMessage) {
                    getConferenceConfiguration();
                    setBasePort(conference().basePort);
                    configured = true;
                }
                continue;
            }
            if (record.kind != ORV_IVC_TUNNEL_PACKET || !configured)
                continue;
            if (!opened) {
                const ORV_ConferenceSettings& c = conference();
                // Audio codec 7 carries no audio: nothing to write.
                if (output.FormatHasAudio() && c.HasAudio()) {
                    output.Open(c.AudioEncoderBitrate(), c.audioSampleRate,
                                c.audioFrameSamples);
                    mixer.emplace(c.audioCodec, c.audioBitrate, c.audioFrameSamples,
                                  c.audioSampleRate, output);
                    if (!mixer->createAudioBuffers())
                        throw exc_SessionTool(__FILE__, __LINE__, "Allocating audio decoders.");
                }
                opened = true;
            }
            int r = 0;
            if (!portOffset(record.value, r) || r < kFirstChannelOffset)
                continue;
            const unsigned k = unsigned(r / 10 - 1);
            if (k >= kAudioChannels || record.time < start || record.time > end)
                continue;
            printProgress(source, start, end, record.time);
            RTPHeaderData packet;
            if (RTPConnection::GetRTPData(reinterpret_cast<const unsigned char*>(payload.data()),
                                          record.length, packet) != 0)
                continue;
            if (mixer)
                mixer->writeAudioPacket(record.time, packet, k, true);
        }
        printFinalProgress(source);
        if (mixer)
            mixer->finish();
        output.Close();
    } catch (...) {
        output.Abandon();
        throw;
    }
    // A job that wrote no file did not succeed.
    if (!output.IsOpenedOnce())
        throw exc_SessionTool(__FILE__, __LINE__,
                              "No audio written: the recording holds no audio after its "
                              "conference configuration.");
    OnEnd(source, destination);
}
