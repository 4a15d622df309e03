#pragma once

#include <QObject>
#include <QPointer>

namespace Jv {

// Offered to plug-ins; the launcher itself neither creates nor shows one.
class ErrorDialog : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit ErrorDialog(QObject* parent = nullptr);

signals:
    void fatalDismissed();

private:
    QPointer<QObject> m_dialog;
    bool m_shown = false;
    bool m_fatal = false;
};

} // namespace Jv
