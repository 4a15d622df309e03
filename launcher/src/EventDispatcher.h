#pragma once

#include "Event.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <memory>

namespace Jv {

// The plug-in's receiver table: one receiver object per event type, reached
// synchronously. Receivers are held by guarded pointers, so one destroyed
// without being unregistered is skipped rather than called.
class EventDispatcher : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit EventDispatcher(QObject* parent = nullptr);
    ~EventDispatcher() override;

    // A null receiver makes the type undeliverable again.
    Q_INVOKABLE void registerReceiver(Jv::Event::Type type, QObject* receiver);
    void dispatch(quint16 type, const QVariantList& payload);

private:
    std::unique_ptr<QHash<quint16, QPointer<QObject>>> m_receivers;
};

} // namespace Jv
