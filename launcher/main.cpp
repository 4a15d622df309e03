#include "Application.h"
#include "FileLogger.h"
#include "JVPlugin.h"
#include "LogCategories.h"
#include "Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPluginLoader>
#include <QTimer>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define CALVANE_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define CALVANE_LEAK_CHECK 1
#endif
#endif

namespace {

constexpr int kExitDelayMs = 100;

// Lets pending events (a duplicate request on its way out) go, then quits.
int exitSoon(Jv::Application& app)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(kExitDelayMs);
    QObject::connect(&timer, &QTimer::timeout, &app, &QCoreApplication::quit);
    timer.start();
    return app.exec();
}

int runPlugin(Jv::Application& app)
{
    QPluginLoader loader;
    QStringList paths = app.libraryPaths();
    paths.append(QFileInfo(app.applicationDirPath() + QStringLiteral("/../Frameworks")).absoluteFilePath());
    app.setLibraryPaths(paths);
    loader.setFileName(app.appName());

    QObject* root = loader.instance();
    if (!root) {
        qCCritical(lcDesktopLifecycle) << "Failed to load plugin:" << loader.errorString();
        return exitSoon(app);
    }
    auto* plugin = qobject_cast<JVPlugin*>(root);
    if (!plugin) {
        qCCritical(lcDesktopLifecycle) << "Couldn't load" << app.appName() << "plugin.";
        return exitSoon(app);
    }
    if (!plugin->start())
        return exitSoon(app);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, root, &QObject::deleteLater);
    return app.exec();
}

int run(int& argc, char** argv)
{
    Jv::Application app(argc, argv);
    qCInfo(lcDesktopLifecycle) << "Started.";

    switch (Jv::Application::StartupState(app.startupState())) {
    case Jv::Application::StartupState::AlreadyRunning:
        qCWarning(lcDesktopLifecycle) << "Another instance running, exit";
        return exitSoon(app);
    case Jv::Application::StartupState::Fatal:
        QMessageBox::critical(nullptr, QStringLiteral("Fatal Error"), app.errorText(), QMessageBox::Ok,
                              QMessageBox::NoButton);
        return 1;
    case Jv::Application::StartupState::Ok:
        break;
    }
    return runPlugin(app);
}

} // namespace

int main(int argc, char** argv)
{
    Jv::applyScaleFactorEnvironment();
    const int status = run(argc, argv);
    FileLogger::uninstall();
#ifdef CALVANE_LEAK_CHECK
    // Everything of the program has been released: check for leaks now, not
    // at exit. At exit Qt stops its D-Bus thread (started by the
    // accessibility bridge) and, later, deletes the key whose destructor frees
    // a thread's data; when that thread ends after the key is gone, its data
    // is never freed and the check at exit would count it against us. This is
    // the process's one leak check.
    __lsan_do_leak_check();
#endif
    return status;
}
