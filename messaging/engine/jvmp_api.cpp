/*
 * Keeps one engine behind the C functions. Decoding creates it when needed, tries to set up the
 * secret store and hands over the frame; the Get functions use deliver to copy out a text built
 * from it; a reset destroys it. Without an engine the Get functions report length 0 and do not
 * create one.
 */
#include "jvmp_api.h"

#include <cstring>
#include <memory>
#include <string>

#include "core_engine.h"
#include "orv_log.h"
#include "secret_store.h"

namespace {

std::unique_ptr<TCoreEngine> g_engine;
// Until the secret store is installed, each decode tries again: a failed
// set-up leaves the engine working on texts that need no secret.
bool g_secrets_ready = false;

void ensure_secrets()
{
    if (g_secrets_ready)
        return;
    try {
        orv::crypto::initSecretStore();
        // This outlives JvmpReset, so a new engine does not install the store again.
        g_secrets_ready = true;
    } catch (const std::exception& e) {
        orv_log::debug("JVMP::DecodeConferenceConfiguration secrets : %s\n", e.what());
    }
}

// Runs `build` on the engine and copies its text out. The size is compared before the copy: a text
// exactly as long as the capacity fits, and a longer one leaves the buffer untouched.
template <class Build>
void deliver(void* buffer, int* length, const char* failure_format, Build build) noexcept
{
    if (length == nullptr)
        return;
    try {
        if (!g_engine || buffer == nullptr || *length < 0) {
            *length = 0;
            return;
        }
        const std::string text = build(*g_engine);
        if (text.size() > static_cast<std::size_t>(*length)) {
            *length = 0;
            return;
        }
        std::memcpy(buffer, text.data(), text.size());
        *length = static_cast<int>(text.size());
    } catch (const std::exception& e) {
        orv_log::debug(failure_format, e.what());
        *length = 0;
    } catch (...) {
        *length = 0;
    }
}

}  // namespace

namespace jvmp {

// The engine stays owned here, so the pointer is dead after JvmpReset.
TCoreEngine* ProcessEngine()
{
    return g_engine.get();
}

}  // namespace jvmp

extern "C" {

void JvmpDecodeConferenceConfiguration(const void* data, int length)
{
    try {
        if (!g_engine)
            g_engine = std::make_unique<TCoreEngine>();
        ensure_secrets();
        if (data == nullptr || length < 0)
            return;
        // Copied by length, so zero bytes inside the frame are kept.
        const std::string frame(static_cast<const char*>(data), static_cast<std::size_t>(length));
        g_engine->ManageSessPlayerMessage(frame);
    } catch (const std::exception& e) {
        orv_log::debug("JVMP::DecodeConferenceConfiguration error : %s\n", e.what());
    } catch (...) {
    }
}

void JvmpGetConferenceConfiguration(void* buffer, int* length)
{
    deliver(buffer, length, "JVMP::GetConferenceConfiguration error : %s\n",
            [](const TCoreEngine& engine) { return engine.mediaConfigString(0, 0, 0); });
}

void JvmpGetParticipantConfiguration(void* buffer, int* length)
{
    deliver(buffer, length, "JVMP::GetParticipantConfiguration error : %s\n",
            [](const TCoreEngine& engine) { return engine.participantConfigString(); });
}

void JvmpReset()
{
    try {
        g_engine.reset();
    } catch (...) {
    }
}

}  // extern "C"
