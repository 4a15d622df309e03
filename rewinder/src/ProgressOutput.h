// What Rewinder prints about its operations: log lines through Qt's logging,
// or, for a calling program (--ipc), one JSON event per line on the standard
// error stream after the marker "@JVST ".
#pragma once

#include <QJsonObject>

class QCoreApplication;
class SessionTool;

// Writes "@JVST ", the event as compact JSON and a line feed in one write,
// and flushes.
void emitEvent(const QJsonObject& event);

// Connects the handlers of the queue's signals. The operation handlers run on
// the emitting thread; the finished handler runs on the application's thread,
// prints the finished event in machine-readable mode and ends the program.
void connectProgressOutput(SessionTool* tool, QCoreApplication* application,
                           bool machineReadable);
