/*
 * Builds and tears down the engine, passes log lines and notices to the host's sink, and answers
 * questions about the conference and the configuration. A notice raised while no sink is bound is
 * dropped. Model getters work under FConferenceLock and return copies, so a caller holds no
 * reference into guarded state. Questions about the own rights go through serverConfig, which
 * merges the kept reply with the exchanged key under FConfigLock. The default password has to be
 * set before an engine is constructed, because the constructor copies it.
 */
#include "core_engine.h"

#include <algorithm>

#include "TMessageM2M_CONFIG_REPLY_4.h"
#include "jvmp_utilities.h"
#include "lang_i18n.h"
#include "wire_conversion.h"

#ifndef JVMP_DEFAULT_PASSWORD
#define JVMP_DEFAULT_PASSWORD "InitialCode"
#endif

namespace orv::settings {
namespace {

std::mutex& password_lock()
{
    static std::mutex m;
    return m;
}

std::string& password_value()
{
    // Being local to the function, the value is built on first use, so static initialisers in
    // other files can already call the two functions below. The returned reference may be used
    // only while password_lock is held.
    static std::string value = JVMP_DEFAULT_PASSWORD;
    return value;
}

}  // namespace

std::string DefaultPassword()
{
    std::lock_guard lock(password_lock());
    // The returned copy is made before the lock guard is destroyed, so a concurrent
    // SetDefaultPassword cannot change it halfway.
    return password_value();
}

void SetDefaultPassword(const std::string& password)
{
    std::lock_guard lock(password_lock());
    password_value() = password;
}

}  // namespace orv::settings

TCoreEngine::TCoreEngine()
{
    FCredentials.userName = "DefaultUser";
    FCredentials.password = orv::settings::DefaultPassword();
}

TCoreEngine::~TCoreEngine()
{
    // The transport first: its events stop before the members they reach go.
    // FTalk keeps naming it meanwhile, for the event under way that sends.
    if (FTalk) {
        // reset() would clear the pointer before running the deleter. Here the object is deleted
        // first, and release() then empties the pointer so that the member's own destructor does
        // not delete it again.
        std::default_delete<ITalk>()(FTalk.get());
        (void)FTalk.release();
    }
    FConfigReply.reset();
}

// ---- Logging and host notices ------------------------------------------------------

void TCoreEngine::LogMsg(const std::string& text) const
{
    // Level 1 lies below the default FLogLevel of 2, so lines logged through this short form stay
    // hidden until the host lowers the threshold.
    LogMsg(text, 1, kOriginEngine);
}

void TCoreEngine::LogMsg(const std::string& text, int level) const
{
    LogMsg(text, level, kOriginEngine);
}

void TCoreEngine::LogMsg(const std::string& text, int level, int originTag) const
{
    // With the default threshold of 2, level 1 is dropped while 2 and 6 pass.
    if (level < FLogLevel || FEvents == nullptr)
        return;
    FEvents->OnLog(text, level, originTag);
}

void TCoreEngine::ShowMessageToUser(const std::string& text) const
{
    if (FEvents != nullptr)
        FEvents->OnUserMessage(text);
}

void TCoreEngine::ShowMessageToUserInDialog(const std::string& text) const
{
    if (FEvents != nullptr)
        FEvents->OnShowMessageToUserInDialog(text);
}

void TCoreEngine::ShowError(const std::string& title, const std::string& text) const
{
    if (FEvents != nullptr)
        FEvents->OnShowError(title, text);
}

void TCoreEngine::CriticalError(const std::string& text) const
{
    if (FEvents != nullptr)
        FEvents->OnCriticalError(text);
}

void TCoreEngine::SetLanguage(int index)
{
    // Stored before the locale is switched, so FLanguage holds the new index even when the switch
    // throws.
    FLanguage = index;
    try {
        SetLangI18nLocale(index);
    } catch (const Exception& e) {
        LogMsg(std::string("TCoreEngine::SetLanguage => raised: ") + e.what(), 6);
    }
}

// ---- Conference model ---------------------------------------------------------------

std::vector<orv::Participant> TCoreEngine::participants() const
{
    std::lock_guard lock(FConferenceLock);
    return FConference.participants();
}

int TCoreEngine::get_DelegateScreenShare() const
{
    std::lock_guard lock(FConferenceLock);
    return FConference.delegateScreenShare;
}

void TCoreEngine::ResetConference()
{
    std::lock_guard lock(FConferenceLock);
    // The model and the flag change under one lock, so conference() cannot return an emptied model
    // as a running one. FPendingDelegate and FUserChannel are not touched here.
    FConference = orv::Conference();
    FInConference = false;
}

std::optional<orv::ServerConfig> TCoreEngine::serverConfig() const
{
    std::lock_guard lock(FConfigLock);
    if (!FConfigReply)
        return std::nullopt;
    orv::ServerConfig config = orv::wire::fromWire(*FConfigReply);
    // The six values are replaced together, so fields of two keys are not mixed. A key that is
    // present without a reply still yields nothing, because the reply is tested first.
    if (FExchangedKey) {
        config.mki = FExchangedKey->mki;
        config.mk = FExchangedKey->mk;
        config.ms = FExchangedKey->ms;
        config.mkOld = FExchangedKey->mk_old;
        config.msOld = FExchangedKey->ms_old;
        config.kd = FExchangedKey->kd;
    }
    return config;
}

std::optional<orv::Participant> TCoreEngine::participantOnChannel(int channel) const
{
    std::lock_guard lock(FConferenceLock);
    return FConference.participantOnChannel(channel);
}

std::optional<orv::Conference> TCoreEngine::conference() const
{
    std::lock_guard lock(FConferenceLock);
    if (!FInConference)
        return std::nullopt;
    return FConference;
}

int TCoreEngine::get_DelegateMousePointer() const
{
    std::lock_guard lock(FConferenceLock);
    return FConference.delegateMousePointer;
}

int TCoreEngine::get_DelegateTakeDesktopControl() const
{
    std::lock_guard lock(FConferenceLock);
    return FConference.delegateTakeDesktopControl;
}

bool TCoreEngine::IsO2M() const
{
    std::lock_guard lock(FConferenceLock);
    return FConference.o2m;
}

bool TCoreEngine::IsO2W() const
{
    std::lock_guard lock(FConferenceLock);
    return FConference.roomKind == 5;
}

bool TCoreEngine::IsInterruptor() const
{
    // Each call converts the whole kept reply anew; code that needs several flags does better to
    // call serverConfig once. Before the first reply the answer is false.
    const auto config = serverConfig();
    return config && config->flagInt;
}

bool TCoreEngine::CanRecordSession() const
{
    const auto config = serverConfig();
    return config && config->flagSr;
}

bool TCoreEngine::IsOAS(int userId) const
{
    // The own id is answered from the configuration and other ids from the model. The first branch
    // returns before FConferenceLock is taken, so the two locks are not nested. An id that the
    // model does not know gives false.
    if (userId == FUserId) {
        const auto config = serverConfig();
        return config && config->flagOas;
    }
    std::lock_guard lock(FConferenceLock);
    const auto it = FConference.find(userId);
    return it != FConference.participantsByChannel.end() && it->second.flagOas;
}

bool TCoreEngine::IsMenuFixed() const
{
    return orv::userflags::isSet(orv::userflags::UF_SPK, FPermission);
}
