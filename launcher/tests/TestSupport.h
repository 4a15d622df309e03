#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <functional>

namespace calvane_test {

// The QCoreApplication of a test program, made on first use (offscreen).
QCoreApplication* coreApp();

// Runs the event loop until `done` holds or the time is up; returns `done()`.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Collects what is logged while it lives ("<category> <type letter> <text>").
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    int count(const QString& fragment) const;
    bool contains(const QString& fragment) const { return count(fragment) > 0; }
    void clear();
};

// A private home: HOME and the XDG folders point into a fresh temporary folder.
class TestHome
{
public:
    TestHome();
    QString path() const { return m_dir.path(); }
    QString dataFolder() const;   // the launcher's data folder
    QString configFolder() const;
    QString runtimeFolder() const;

private:
    QTemporaryDir m_dir;
};

} // namespace calvane_test
