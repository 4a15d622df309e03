#pragma once

#include <QMap>
#include <QObject>
#include <QString>

class QTimer;

// Ping timers announce that a heartbeat is due for an instance; watch timers
// report an instance lost when it has not been refreshed for twice the interval.
class HeartBeater : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit HeartBeater(QObject* parent = nullptr);
    ~HeartBeater() override;

    void startPing(const QString& name, int intervalMs);
    void stopPing(const QString& name);
    void watch(const QString& name, int intervalMs);
    void stopWatching(const QString& name);

    bool isPinging(const QString& name) const { return m_pingTimers.contains(name); }
    bool isWatching(const QString& name) const { return m_watchTimers.contains(name); }

signals:
    void heartBeated(QString aTargetApp);
    void heartStopped(QString aDeadApp);

private:
    void onWatchTimeout(const QString& name);

    QMap<QString, QTimer*> m_pingTimers;
    QMap<QString, QTimer*> m_watchTimers;
};
