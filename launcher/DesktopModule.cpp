// The QML module "desktop" 1.0, which plug-ins import. The launcher registers
// the module itself and no type; JVAppForeign declares the application object
// as the singleton JVApp for the module's type information.

#include "Application.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlmoduleregistration.h>

struct JVAppForeign
{
    Q_GADGET
    QML_FOREIGN(Jv::Application)
    QML_SINGLETON
    QML_NAMED_ELEMENT(JVApp)
};

// The launcher's only exported symbol (see desktop.dynlist).
Q_DECL_EXPORT void qml_register_types_desktop()
{
    qmlRegisterModule("desktop", 1, 0);
}

static const QQmlModuleRegistration desktopRegistration("desktop", qml_register_types_desktop);

#include "DesktopModule.moc"
