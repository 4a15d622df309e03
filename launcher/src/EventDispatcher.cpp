/*
 * Maps event types to receivers and delivers payloads synchronously; a type without a live
 * receiver is silently ignored.
 */
#include "EventDispatcher.h"

#include <QCoreApplication>

namespace Jv {

EventDispatcher::EventDispatcher(QObject* parent)
    : QObject(parent)
{
}

EventDispatcher::~EventDispatcher() = default;

void EventDispatcher::registerReceiver(Jv::Event::Type type, QObject* receiver)
{
    if (!m_receivers)
        m_receivers = std::make_unique<QHash<quint16, QPointer<QObject>>>();
    // Registering a type again replaces its earlier receiver.
    m_receivers->insert(quint16(type), receiver);
}

void EventDispatcher::dispatch(quint16 type, const QVariantList& payload)
{
    if (!m_receivers)
        return;
    QObject* receiver = m_receivers->value(type);
    if (!receiver)
        return;
    // The event can live on the stack because sendEvent() returns after delivery.
    Event event(type, payload);
    QCoreApplication::sendEvent(receiver, &event);
}

} // namespace Jv
