// A stand-in for the "chat" and "conf" user-interface plug-ins, for tests only.
// It reaches the launcher the way a real plug-in must: as the process's
// application instance, through the meta-object (nothing of the launcher is
// linked). Steered by environment variables:
//
//   CALVANE_TEST_LOG_DIR       folder; each instance appends to "<instance>.log"
//   CALVANE_TEST_REFUSE        "1": start() returns false
//   CALVANE_TEST_QUIT_AFTER_MS quit the application after this many ms
//   CALVANE_TEST_RECEIVE       comma-separated event types to register receivers for
//   CALVANE_TEST_SEND          "peer:type:text,text;..." events sent to the other instance on start
//   CALVANE_TEST_POST          "type:text,text;..." events posted to the application on start
//   CALVANE_TEST_STARTED_FD    file descriptor to write "started\n" to (benchmarks)
//
// CALVANE_TEST_CHAT_<NAME> and CALVANE_TEST_CONF_<NAME> apply to one instance
// only and win over CALVANE_TEST_<NAME>; instances started by the launcher
// inherit the environment.

#include "JVPlugin.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QMetaType>
#include <QObject>
#include <QTextStream>
#include <QTimer>
#include <QVariant>

#include <unistd.h>

namespace {

// The name stays empty if the application object has no such method; log() would then write to
// ".log".
QString instanceName()
{
    QString name;
    QMetaObject::invokeMethod(qApp, "appName", Qt::DirectConnection, Q_RETURN_ARG(QString, name));
    return name;
}

// For the instance "chat", setting("SEND") looks at CALVANE_TEST_CHAT_SEND first and then at
// CALVANE_TEST_SEND. An instance variable that is set but empty still wins, which switches a
// general setting off for that one instance.
QString setting(const char* name)
{
    const QByteArray own = "CALVANE_TEST_" + instanceName().toUpper().toLatin1() + '_' + name;
    if (qEnvironmentVariableIsSet(own.constData()))
        return qEnvironmentVariable(own.constData());
    return qEnvironmentVariable(QByteArray(QByteArray("CALVANE_TEST_") + name).constData());
}

void log(const QString& line)
{
    const QString dir = qEnvironmentVariable("CALVANE_TEST_LOG_DIR");
    if (dir.isEmpty())
        return;
    QFile file(QDir(dir).filePath(instanceName() + QStringLiteral(".log")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    // The temporary stream flushes at the end of this statement, while the file is still open, so
    // a test can read each line as soon as log() returns.
    QTextStream(&file) << line << '\n';
}

// The launcher's event record is reached through the meta-object of its
// registered enumeration type.
QString payloadText(QEvent* event)
{
    const QMetaObject* meta = QMetaType::fromName("Jv::Event::Type").metaObject();
    if (!meta)
        return QStringLiteral("<no Jv::Event meta-object>");
    const int index = meta->indexOfMethod("payloadText()");
    QString text;
    // The gadget call does not check what the pointer really refers to; the type range in
    // Receiver::event() is the only filter before it.
    if (index < 0 || !meta->method(index).invokeOnGadget(event, Q_RETURN_ARG(QString, text)))
        return QStringLiteral("<payloadText failed>");
    return text;
}

struct EventSpec
{
    quint16 type = 0;
    QVariantList payload;
};

// "1001" with "a,b" becomes type 1001 and the strings "a" and "b". An empty text gives an empty
// payload, where split() alone would give one empty string. A type that is not a number becomes 0.
EventSpec parseEvent(const QString& typeText, const QString& payloadText)
{
    EventSpec spec;
    spec.type = quint16(typeText.toUInt());
    if (!payloadText.isEmpty()) {
        for (const QString& word : payloadText.split(QLatin1Char(',')))
            spec.payload.append(word);
    }
    return spec;
}

// Logs and consumes events of type 1001 to 4001, both included; the rest must go on to QObject,
// which handles its own events such as deferred deletion.
class Receiver : public QObject
{
public:
    bool event(QEvent* e) override
    {
        const auto type = quint16(e->type());
        if (type >= 1001 && type <= 4001) {
            log(QStringLiteral("event %1 %2").arg(type).arg(payloadText(e)));
            return true;
        }
        return QObject::event(e);
    }
};

} // namespace

// Logs what it sees of the launcher and then does what the environment asks. The dispatcher and
// the receiver are its children, so they are deleted with it, after the destructor has logged its
// line.
class TestPlugin : public QObject, public JVPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID JVPlugin_iid)
    Q_INTERFACES(JVPlugin)

public:
    ~TestPlugin() override { log(QStringLiteral("plugin deleted")); }

    // The start line is logged before a refusal, so a test sees the start state in both cases.
    // After a refusal nothing is connected, sent or posted. The dispatcher goes in before events
    // are sent or posted, so that receivers are already registered for them.
    bool start() override
    {
        QString argument;
        quint8 mode = 0;
        QMetaObject::invokeMethod(qApp, "argument", Qt::DirectConnection, Q_RETURN_ARG(QString, argument));
        QMetaObject::invokeMethod(qApp, "mode", Qt::DirectConnection, Q_RETURN_ARG(quint8, mode));
        QObject* settings = qApp->property("settings").value<QObject*>();
        // -1 in the log tells a missing settings object from a stored scale.
        const float storedScale = settings ? settings->property("scaleFactor").toFloat() : -1.0f;

        log(QStringLiteral("start pid=%1 mode=%2 argument=%3 args=%4 QT_SCALE_FACTOR=%5 dpr=%6 settingsScale=%7")
                .arg(QCoreApplication::applicationPid())
                .arg(mode)
                .arg(argument, QCoreApplication::arguments().join(QLatin1Char(' ')),
                     qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("<unset>")))
                .arg(qGuiApp ? qGuiApp->devicePixelRatio() : 0.0)
                .arg(storedScale));

        // Read without setting(), so it has no form for a single instance; it is written even when
        // start() then refuses.
        if (const QByteArray fd = qgetenv("CALVANE_TEST_STARTED_FD"); !fd.isEmpty())
            (void)::write(fd.toInt(), "started\n", 8);

        if (setting("REFUSE") == QLatin1String("1")) {
            log(QStringLiteral("refusing to start"));
            return false;
        }

        // The launcher's class is not known here, so the signal is named as text and checked only
        // at run time.
        QObject::connect(qApp, SIGNAL(showMainWindowRequested()), this, SLOT(onShowRequested()));
        installDispatcher();
        sendEvents();
        postEvents();

        bool ok = false;
        const int quitAfter = setting("QUIT_AFTER_MS").toInt(&ok);
        // An unset or non-numeric value leaves ok false and no timer is made; "0" quits once the
        // event loop runs.
        if (ok)
            QTimer::singleShot(quitAfter, qApp, [] {
                log(QStringLiteral("quitting"));
                QCoreApplication::quit();
            });
        return true;
    }

private slots:
    void onShowRequested() { log(QStringLiteral("show requested")); }

private:
    void installDispatcher()
    {
        const QMetaObject* meta = QMetaType::fromName("Jv::EventDispatcher*").metaObject();
        // newInstance() gives null unless the class has an invokable constructor without
        // arguments.
        QObject* dispatcher = meta ? meta->newInstance() : nullptr;
        if (!dispatcher) {
            log(QStringLiteral("no dispatcher"));
            return;
        }
        dispatcher->setParent(this);
        // Q_ARG would need the type declared here. The type name is therefore given as text, which
        // must match the method's signature, with the address of the pointer as the value.
        const bool set = QMetaObject::invokeMethod(qApp, "setEventDispatcher", Qt::DirectConnection,
                                                   QGenericArgument("Jv::EventDispatcher*", &dispatcher));
        auto* receiver = new Receiver;
        receiver->setParent(this);
        const QString types = setting("RECEIVE");
        int registered = 0;
        for (const QString& word : types.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            // The address is handed over raw as an enumeration value, so this variable must have
            // the size of that enumeration.
            quint16 type = quint16(word.toUInt());
            QObject* target = receiver;
            // Counts the calls that reached the method, whatever it did with them.
            if (QMetaObject::invokeMethod(dispatcher, "registerReceiver", Qt::DirectConnection,
                                          QGenericArgument("Jv::Event::Type", &type), Q_ARG(QObject*, target)))
                ++registered;
        }
        log(QStringLiteral("dispatcher installed=%1 receivers=%2").arg(set ? "true" : "false").arg(registered));
    }

    // "2:1001:a,b" sends type 1001 with "a" and "b" to peer 2. Missing fields read as 0 or as no
    // payload, and text after a further colon is dropped. The log says false both when the
    // launcher answers false and when the call cannot be made.
    void sendEvents()
    {
        for (const QString& item : setting("SEND").split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QStringList parts = item.split(QLatin1Char(':'));
            quint8 peer = quint8(parts.value(0).toUInt());
            EventSpec spec = parseEvent(parts.value(1), parts.value(2));
            bool sent = false;
            QMetaObject::invokeMethod(qApp, "sendEvent", Qt::DirectConnection, Q_RETURN_ARG(bool, sent),
                                      Q_ARG(quint8, peer), QGenericArgument("Jv::Event::Type", &spec.type),
                                      Q_ARG(QVariantList, spec.payload));
            log(QStringLiteral("sent %1 to %2: %3").arg(spec.type).arg(peer).arg(sent ? "true" : "false"));
        }
    }

    // Items have no peer field here, so the type comes first, as in "1001:a,b".
    void postEvents()
    {
        for (const QString& item : setting("POST").split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QStringList parts = item.split(QLatin1Char(':'));
            EventSpec spec = parseEvent(parts.value(0), parts.value(1));
            QMetaObject::invokeMethod(qApp, "post", Qt::DirectConnection,
                                      QGenericArgument("Jv::Event::Type", &spec.type),
                                      Q_ARG(QVariantList, spec.payload));
        }
    }
};

#include "TestPlugin.moc"
