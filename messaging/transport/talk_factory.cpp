/*
 * Turns a requested transport number into a selector and builds the transport, which is an
 * AsioTalk whatever the selector says; any other selector only adds a log line.
 */
#include "talk_factory.h"

#include "asio_talk.h"

TalkImpl TalkFactory::Resolve(int requested, bool proxy)
{
    if (requested == 1 && proxy)
        return TalkImpl::Asio;
    return requested > 0 ? static_cast<TalkImpl>(requested) : TalkImpl::Asio;
}

std::unique_ptr<ITalk> TalkFactory::Create(TalkImpl impl, TTLSConfig* tls,
                                           const std::function<void(const std::string&)>& log)
{
    if (impl != TalkImpl::Asio && log)
        log("TalkFactory: implementation " + std::to_string(static_cast<int>(impl)) +
            " is not part of this build, using asio");
    return std::make_unique<AsioTalk>(tls);
}
