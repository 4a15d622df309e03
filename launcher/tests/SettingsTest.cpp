#include "Settings.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

namespace {

// QSettings reads the configuration folder once per process: one home for all cases.
calvane_test::TestHome& home()
{
    static calvane_test::TestHome h;
    return h;
}

QString storePath()
{
    return home().configFolder() + QStringLiteral("/Orvanta/Calvane.conf");
}

// Written through QSettings, whose per-process cache would not notice a file
// rewritten behind its back within the same second.
void store(const std::optional<QByteArray>& scale)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvanta"), QStringLiteral("Calvane"));
    settings.clear();
    if (scale)
        settings.setValue(QStringLiteral("rendering/scale"), QString::fromLatin1(*scale));
    settings.sync();
}

} // namespace

TEST(Settings, BothSettingsObjectsOpenOneStore)
{
    home();
    calvane_test::coreApp();
    store(std::nullopt);
    // As at program start: no organisation or application name yet.
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("calvane_test"));
    const QString early = Jv::Settings().storePath();

    QCoreApplication::setOrganizationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("Calvane"));
    Jv::Settings late;
    EXPECT_EQ(early, late.storePath());
    EXPECT_EQ(early, QSettings().fileName());
    EXPECT_EQ(early, storePath());

    QSignalSpy changed(&late, &Jv::Settings::scaleFactorChanged);
    late.setScaleFactor(125.0f);
    EXPECT_EQ(changed.size(), 1);
    // Written out at once, and read back by the next start's early object.
    EXPECT_FLOAT_EQ(Jv::Settings().scaleFactor(), 125.0f);
    EXPECT_FLOAT_EQ(late.property("scaleFactor").toFloat(), 125.0f);

    // The same value again: no write, no signal.
    QFile::remove(storePath());
    late.setScaleFactor(125.0f);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_FALSE(QFile::exists(storePath()));
}

TEST(Settings, AppliesTheStoredScaleToTheEnvironment)
{
    home();
    struct Case
    {
        const char* what;
        std::optional<QByteArray> stored;
        std::optional<QByteArray> before;
        std::optional<QByteArray> after;
    };
    const Case cases[] = {
        {"nothing stored, nothing set", std::nullopt, std::nullopt, std::nullopt},
        {"nothing stored replaces a set value", std::nullopt, "2", "1.0"},
        {"stored 150 replaces a set value", "150", "2", "1.5"},
        {"stored 200", "200", std::nullopt, "2.0"},
        {"stored 100", "100", std::nullopt, std::nullopt},
        {"not a number is ignored", "abc", std::nullopt, std::nullopt},
        {"NaN is ignored", "nan", "1.25", "1.25"},
        {"too large is ignored", "1000", "2", "2"},
        {"too small is ignored", "10", std::nullopt, std::nullopt},
        {"near the lower bound", "30", std::nullopt, "0.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store(c.stored);
        if (c.before)
            qputenv("QT_SCALE_FACTOR", *c.before);
        else
            qunsetenv("QT_SCALE_FACTOR");
        Jv::applyScaleFactorEnvironment();
        if (c.after) {
            EXPECT_EQ(qgetenv("QT_SCALE_FACTOR"), *c.after);
        } else {
            EXPECT_FALSE(qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) << qgetenv("QT_SCALE_FACTOR").constData();
        }
    }
    qunsetenv("QT_SCALE_FACTOR");
}
