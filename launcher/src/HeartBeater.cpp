/*
 * Keeps two tables of repeating timers keyed by instance name, with at most one timer per name in
 * each. A ping timer emits heartBeated() until stopPing(), while a watch timer has to be restarted
 * by further watch() calls, or it fires, is dropped from its table and ends in heartStopped().
 */
#include "HeartBeater.h"

#include "LogCategories.h"

#include <QTimer>

HeartBeater::HeartBeater(QObject* parent)
    : QObject(parent)
{
}

HeartBeater::~HeartBeater()
{
    qDeleteAll(m_pingTimers);
    qDeleteAll(m_watchTimers);
}

void HeartBeater::startPing(const QString& name, int intervalMs)
{
    if (m_pingTimers.contains(name)) {
        qCWarning(lcCoreIpc) << "already running for" << name;
        return;
    }
    auto* timer = new QTimer(this);
    timer->setInterval(intervalMs);
    connect(timer, &QTimer::timeout, this, [this, name] { emit heartBeated(name); });
    m_pingTimers.insert(name, timer);
    timer->start();
}

void HeartBeater::stopPing(const QString& name)
{
    QTimer* timer = m_pingTimers.take(name);
    if (!timer) {
        qCWarning(lcCoreIpc) << "nothing to stop for" << name;
        return;
    }
    timer->stop();
    timer->deleteLater();
}

void HeartBeater::watch(const QString& name, int intervalMs)
{
    if (QTimer* timer = m_watchTimers.value(name)) {
        timer->start(); // keeps its own interval
        return;
    }
    auto* timer = new QTimer(this);
    // Twice the interval tolerates a late heartbeat: with 1000 ms the watch fires after 2000 ms
    // without a refresh.
    timer->setInterval(2 * intervalMs);
    connect(timer, &QTimer::timeout, this, [this, name] { onWatchTimeout(name); });
    m_watchTimers.insert(name, timer);
    timer->start();
}

void HeartBeater::stopWatching(const QString& name)
{
    QTimer* timer = m_watchTimers.take(name);
    if (!timer) {
        qCWarning(lcCoreIpc) << "no watcher for" << name;
        return;
    }
    timer->stop();
    timer->deleteLater();
}

void HeartBeater::onWatchTimeout(const QString& name)
{
    qCWarning(lcCoreIpc) << "HeartBeater: lost heartbeat from" << name;
    // The entry goes before the signal, so a slot may watch the name again. Deletion is deferred
    // because name refers to the copy inside this timer's own lambda.
    if (QTimer* timer = m_watchTimers.take(name)) {
        timer->stop();
        timer->deleteLater();
    }
    emit heartStopped(name);
}
