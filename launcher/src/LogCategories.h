#pragma once

#include <QLoggingCategory>

// The launcher's logging categories. Every level is enabled when a category is
// made; the rules set by setLogFilterLevel() decide what gets through.
Q_DECLARE_LOGGING_CATEGORY(lcDesktopLifecycle) // "orv.desktop.lifecycle": main
Q_DECLARE_LOGGING_CATEGORY(lcCoreLifecycle)    // "orv.core.lifecycle": application, events, logger
Q_DECLARE_LOGGING_CATEGORY(lcCoreIpc)          // "orv.core.ipc": records, sockets, heartbeats
Q_DECLARE_LOGGING_CATEGORY(lcCoreProcess)      // "orv.core.process": supervision
