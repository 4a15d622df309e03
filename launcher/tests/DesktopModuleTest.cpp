/*
 * Loads three small QML documents through one engine to pin down what the import of "desktop"
 * offers: version 1.0 resolves, version 2.0 doesn't, and JVApp is no usable name.
 */
#include "TestSupport.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>


// Plug-ins import the module "desktop" 1.0; the launcher registers it, with no types.
TEST(DesktopModule, ImportsAsVersionOneWithoutTypes)
{
    // Must come before the application object, which picks its platform plug-in when it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps references to argc and argv, so they have to outlive it.
    static int argc = 1;
    static char name[] = "calvane_test";
    static char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    QQmlEngine engine;

    QQmlComponent good(&engine);
    good.setData("import QtQml\nimport desktop 1.0\nQtObject { objectName: \"plug-in\" }\n", QUrl());
    std::unique_ptr<QObject> object(good.create());
    ASSERT_TRUE(object) << good.errorString().toStdString();
    EXPECT_EQ(object->objectName(), QStringLiteral("plug-in"));

    QQmlComponent singleton(&engine);
    singleton.setData("import QtQml\nimport desktop 1.0\nQtObject { property var app: JVApp }\n", QUrl());
    std::unique_ptr<QObject> withSingleton(singleton.create());
    // Passes if creation fails or if the unresolved name leaves the property undefined.
    EXPECT_FALSE(withSingleton && withSingleton->property("app").isValid())
        << "JVApp is declared, not registered";

    QQmlComponent later(&engine);
    later.setData("import desktop 2.0\nimport QtQml\nQtObject {}\n", QUrl());
    EXPECT_FALSE(later.isReady());
}
