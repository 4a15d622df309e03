// A stand-in for libjvmp's four exported functions in the session-tool
// tests. A recorded message whose text begins with "CFG:" becomes the media
// configuration, one beginning with "PART:" the participant text. Built
// once with every function and once with the decode function alone.
#include <cstring>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::string g_media;
std::string g_participants;
int g_decoded = 0;

[[maybe_unused]] void copyOut(const std::string& text, void* buffer, int* length)
{
    if (int(text.size()) > *length) {
        *length = 0;
        return;
    }
    std::memcpy(buffer, text.data(), text.size());
    *length = int(text.size());
}
} // namespace

FAKE_EXPORT void JvmpDecodeConferenceConfiguration(const void* data, int length)
{
    const std::string text(static_cast<const char*>(data), size_t(length));
    ++g_decoded;
    if (text.rfind("CFG:", 0) == 0)
        g_media = text.substr(4);
    else if (text.rfind("PART:", 0) == 0)
        g_participants = text.substr(5);
}

#ifndef FAKE_DECODE_ONLY
FAKE_EXPORT void JvmpGetConferenceConfiguration(void* buffer, int* length)
{
    copyOut(g_media, buffer, length);
}

FAKE_EXPORT void JvmpGetParticipantConfiguration(void* buffer, int* length)
{
    copyOut(g_participants, buffer, length);
}

FAKE_EXPORT void JvmpReset()
{
    g_media.clear();
    g_participants.clear();
    g_decoded = 0;
}
#endif
