/*
 * Defines the logging categories, each enabled from debug upwards until filter rules change that.
 */
#include "LogCategories.h"

Q_LOGGING_CATEGORY(lcDesktopLifecycle, "orv.desktop.lifecycle", QtDebugMsg)
Q_LOGGING_CATEGORY(lcCoreLifecycle, "orv.core.lifecycle", QtDebugMsg)
Q_LOGGING_CATEGORY(lcCoreIpc, "orv.core.ipc", QtDebugMsg)
Q_LOGGING_CATEGORY(lcCoreProcess, "orv.core.process", QtDebugMsg)
