/*
 * Hands the parent to QObject, which ties the object's lifetime to it.
 */
#include "ErrorDialog.h"

namespace Jv {

ErrorDialog::ErrorDialog(QObject* parent)
    : QObject(parent)
{
    Q_UNUSED(m_shown);
    Q_UNUSED(m_fatal);
}

} // namespace Jv
