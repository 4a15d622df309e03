// The "audio" operation: every participant channel's audio, decoded and
// mixed into one mono track of an audio file.
#include "SessionTool.h"
#include "SessionToolAudio.h"
#include "SessionToolAudioFile.h"

extern "C" {
#include <libavutil/log.h>
}

#include <optional>

// Reads the recording once, in order. Conference messages are fed to the tool until it is
// configured; the first tunnel packet after that opens the output and the mixer, and the channel
// packets within the range are mixed. OnEnd is reached only on success, since the handler below
// rethrows.
void ORV_SaveAudio(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                   const ORV_SessionToolRange& range)
{
    const char* source = settings.sourceFile.c_str();
    const char* destination = settings.destinationFile.c_str();
    CORV_SessionRecording& recording = tool.recording();
    tool.SetCurrentName(settings.sourceFile);
    tool.OnStart(source);
    // FFmpeg's log level is global to the process, so this also silences its other users.
    av_log_set_level(AV_LOG_QUIET);

    CORV_AudioFileOutput output;
    output.Prepare(destination);

    CORV_RecordingSource in(recording, settings.sourceFile);
    const long long start = range.start;
    // An end of -1 stands for the whole recording, so the header's duration is used.
    const long long end = range.end == -1 ? in.Header().duration : range.end;
    in.SetEnd(end);

    // Created only once the conference settings are known. It writes to output, which is declared
    // earlier and so outlives it.
    std::optional<CORV_SessionAudioMixer> mixer;
    bool opened = false;
    ORV_IVCPacket record;
    try {
        while (in.Next(record)) {
            const char* payload = in.Payload();
            // Once the tool is configured, further external packets fall through to the next test
            // and are skipped there.
            if (record.kind == ORV_IVC_EXTERNAL_PACKET && !tool.configured()) {
                tool.takeConferenceMessage(payload, int(record.length));
                continue;
            }
            if (record.kind != ORV_IVC_TUNNEL_PACKET || !tool.configured())
                continue;
            // This comes before the port and time tests, so a packet outside the range can open
            // the output too.
            if (!opened) {
                const ORV_ConferenceSettings& c = tool.conferenceData().conference();
                // Audio codec 7 carries no audio: nothing to write.
                if (output.FormatHasAudio() && c.HasAudio()) {
                    output.Open(c.AudioEncoderBitrate(), c.audioSampleRate,
                                c.audioFrameSamples);
                    mixer.emplace(c.audioCodec, c.audioBitrate, c.audioFrameSamples,
                                  c.audioSampleRate, output);
                    if (!mixer->createAudioBuffers())
                        throw exc_SessionTool(__FILE__, __LINE__, "Allocating audio decoders.");
                    mixer->setEndTime(uint64_t(end));
                }
                // Set even if no mixer was made, so that the audio test runs once and not for each
                // packet.
                opened = true;
            }
            // Both ends of the range are included: with 5000 to 9000, packets at 5000 and at 9000
            // are mixed.
            const CORV_RtpReassembly::PortRoute route = tool.rtp().routeOfPort(record.value);
            if (route.kind != CORV_RtpReassembly::PortKind::Channel || record.time < start ||
                record.time > end)
                continue;
            recording.printProgress(source, start, end, record.time);
            RTPHeaderData packet;
            // A record whose RTP header cannot be read is skipped and does not end the job.
            if (RTPConnection::GetRTPData(reinterpret_cast<const unsigned char*>(payload),
                                          record.length, packet) != 0)
                continue;
            if (mixer)
                mixer->writeAudioPacket(record.time, packet, unsigned(route.buffer), true);
        }
        recording.printFinalProgress(source);
        // Without a packet of sound the file would hold no audio frame, which
        // no player reads: the job fails and leaves no file, as a conversion
        // to video without a picture does.
        if (!mixer || mixer->decodedPackets() == 0)
            throw exc_SessionTool(__FILE__, __LINE__,
                                  "No audio written: the recording holds no audio after its "
                                  "conference configuration.");
        // The mixer must finish before Close, after which the output's Drain does nothing.
        mixer->finish();
        output.Close();
    } catch (...) {
        // A failure of Close itself also comes here. Abandon may follow it, since the file's
        // cleanup can run twice.
        output.Abandon();
        throw;
    }
    tool.OnEnd(source, destination);
}
