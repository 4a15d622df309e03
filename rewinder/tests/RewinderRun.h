// Runs the Rewinder program in a temporary folder, over the stand-in engine
// (or the real libjovira), and collects what it printed, its exit code and
// the property strings the engine received.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>
#include <vector>

struct RewinderResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QStringList properties; // as the engine received them, in order

    // The text after each "@JVST " marker, up to its line feed.
    QStringList events() const
    {
        QStringList found;
        for (const QByteArray& line : err.split('\n')) {
            const qsizetype marker = line.indexOf("@JVST ");
            if (marker >= 0)
                found << QString::fromUtf8(line.mid(marker + 6));
        }
        return found;
    }

    QStringList errLines() const
    {
        QStringList lines = QString::fromUtf8(err).split(u'\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
};

enum class Engine { Fake, Real };

class RewinderRun : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // An empty file (and its folders) under the temporary folder.
    QString makeFile(const QString& name) const
    {
        const QString file = path(name);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile(file).open(QIODevice::WriteOnly);
        return file;
    }

    QString makeFolder(const QString& name) const
    {
        QDir().mkpath(path(name));
        return path(name);
    }

    // jobs: the stand-in engine's scripts (see fake_jovira.cpp), empty for its
    // default of one successful job each.
    RewinderResult run(const QStringList& arguments, const QString& jobs = QString(),
                       Engine engine = Engine::Fake,
                       const std::vector<std::pair<QString, QString>>& extraEnvironment = {})
    {
        const QString log = path(QStringLiteral("engine-properties.log"));
        QFile::remove(log);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The log lines must come in Qt's default form.
        environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
        if (engine == Engine::Fake) {
            const QString libraryPath = environment.value(QStringLiteral("LD_LIBRARY_PATH"));
            environment.insert(QStringLiteral("LD_LIBRARY_PATH"),
                               QStringLiteral(FAKE_JOVIRA_DIR) +
                                   (libraryPath.isEmpty() ? QString() : u':' + libraryPath));
            environment.insert(QStringLiteral("FAKE_JOVIRA_LOG"), log);
            if (!jobs.isEmpty())
                environment.insert(QStringLiteral("FAKE_JOVIRA_JOBS"), jobs);
        }
        for (const auto& [name, value] : extraEnvironment)
            environment.insert(name, value);

        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(m_dir.path());
        process.start(QStringLiteral(REWINDER_PROGRAM), arguments);
        RewinderResult result;
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "Rewinder did not end: " << arguments.join(u' ').toStdString();
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        QFile file(log);
        if (file.open(QIODevice::ReadOnly)) {
            result.properties = QString::fromUtf8(file.readAll()).split(u'\n');
            result.properties.removeAll(QString());
        }
        return result;
    }

    QTemporaryDir m_dir;
};

// A path as it stands inside a JSON string.
inline QString jsonPath(QString path)
{
    return path.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
}
