/*
 * Checks the translation files and other files built into the program's Qt resources. Each
 * catalogue is flattened into a map from dotted key to text, and the English map is the measure
 * for all languages: same keys, no empty text, same placeholders. The second test checks that the
 * QML module descriptions and the icons can be found at their resource paths.
 */
#include "TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// English is listed too, so its own texts are also checked for being empty.
const QStringList kLanguages = {QStringLiteral("ar"), QStringLiteral("en"), QStringLiteral("es"), QStringLiteral("fr"),
                                QStringLiteral("it")};

// Every dotted key of a catalogue with its text.
QMap<QString, QString> catalogue(const QString& language)
{
    // A file that cannot be opened or parsed is noted here and yields an empty map, so the key
    // comparison in the caller fails as well.
    QFile file(QStringLiteral(":/engine_i18n/translations/%1/translation.json").arg(language));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << language.toStdString();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << language.toStdString();
    QMap<QString, QString> texts;
    const QJsonObject groups = document.object();
    // Two levels are read: key "label" in group "conference" becomes "conference.label". A value
    // that is not a string turns into an empty text, which the caller's emptiness check catches.
    for (auto group = groups.begin(); group != groups.end(); ++group) {
        const QJsonObject keys = group.value().toObject();
        for (auto key = keys.begin(); key != keys.end(); ++key)
            texts.insert(group.key() + QLatin1Char('.') + key.key(), key.value().toString());
    }
    return texts;
}

QStringList placeholders(const QString& text)
{
    // Matches names in double braces, such as {{name}}, and the literal $_HOST_$.
    static const QRegularExpression pattern(QStringLiteral(R"(\{\{\w+\}\}|\$_HOST_\$)"));
    QStringList found;
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    // Translations may order their placeholders differently, so order is dropped. Repeats are
    // kept: a placeholder used twice in English must appear twice everywhere.
    found.sort();
    return found;
}

} // namespace

TEST(MessageCatalogues, FiveLanguagesWithTheSameKeysAndPlaceholders)
{
    const QMap<QString, QString> english = catalogue(QStringLiteral("en"));
    // Fixes the number of messages; adding or removing one means changing it here.
    ASSERT_EQ(english.size(), 60);
    EXPECT_EQ(english.value(QStringLiteral("errGen.disconnected_by_server")),
              QStringLiteral("You have been disconnected by server"));
    EXPECT_EQ(english.value(QStringLiteral("conference.connection_established_with_template")),
              QStringLiteral("{{name}}: connection established with \"{{remoteName}}\""));

    for (const QString& language : kLanguages) {
        SCOPED_TRACE(language.toStdString());
        const QMap<QString, QString> texts = catalogue(language);
        // QMap returns its keys sorted, so the order inside the files does not matter.
        EXPECT_EQ(texts.keys(), english.keys());
        for (auto it = english.cbegin(); it != english.cend(); ++it) {
            EXPECT_FALSE(texts.value(it.key()).isEmpty()) << it.key().toStdString();
            EXPECT_EQ(placeholders(texts.value(it.key())), placeholders(it.value())) << it.key().toStdString();
        }
    }
    // Untranslated copies of the English file would pass the loop above; these samples would not.
    EXPECT_EQ(catalogue(QStringLiteral("es")).value(QStringLiteral("conference.label")), QStringLiteral("Conferencia"));
    EXPECT_EQ(catalogue(QStringLiteral("fr")).value(QStringLiteral("conference.label")), QStringLiteral("Conférence"));
    EXPECT_EQ(catalogue(QStringLiteral("it")).value(QStringLiteral("errGen.error_title")), QStringLiteral("Errore"));
}

TEST(MessageCatalogues, QmlModuleFilesAreAmongTheResources)
{
    QFile desktop(QStringLiteral(":/desktop/qmldir"));
    QFile root(QStringLiteral(":/qmldir"));
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    ASSERT_TRUE(root.open(QIODevice::ReadOnly));
    const QByteArray text = desktop.readAll();
    // The same module description has to be present at both paths, byte for byte.
    EXPECT_EQ(text, root.readAll());
    EXPECT_EQ(text, QByteArray("module desktop\ntypeinfo qt_client_desktop.qmltypes\ndepends QtQml\ndepends chat\nprefer :/\n"));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/qt/qml/core/qmldir")));
    for (const char* icon : {"macosMenuBarIcon.svg", "logo.light.svg", "logo.dark.svg", "calvane.png", "calvane.svg"})
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/FlavorAssets/icons/") + QLatin1String(icon))) << icon;
}
