#include "Settings.h"

#include <QSettings>

#include <cmath>

namespace Jv {

namespace {
const QString kGroup = QStringLiteral("rendering");
const QString kScaleKey = QStringLiteral("scale");
constexpr float kDefaultScale = 100.0f;
} // namespace

// The store is named explicitly: at program start no organisation or
// application name is set yet, and an unnamed store would be another file than
// the one the running application writes to.
Settings::Settings(QObject* parent)
    : QObject(parent)
    , m_store(new QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvanta"),
                            QStringLiteral("Calvane"), this))
{
    load();
}

Settings::~Settings() = default;

void Settings::load()
{
    m_scale = readValue(kGroup, kScaleKey, kDefaultScale).toFloat();
}

QVariant Settings::readValue(const QString& group, const QString& key, const QVariant& defaultValue) const
{
    if (group.isEmpty() || key.isEmpty())
        return QVariant();
    return m_store->value(QStringLiteral("%1/%2").arg(group, key), defaultValue);
}

void Settings::writeValue(const QString& group, const QString& key, const QVariant& value)
{
    if (!group.isEmpty())
        m_store->beginGroup(group);
    m_store->setValue(key, value);
    if (!group.isEmpty())
        m_store->endGroup();
    m_store->sync();
}

void Settings::setScaleFactor(float value)
{
    if (value == m_scale)
        return;
    m_store->beginGroup(kGroup);
    m_store->setValue(kScaleKey, value);
    m_store->endGroup();
    m_store->sync();
    m_scale = value;
    emit scaleFactorChanged();
}

QString Settings::storePath() const
{
    return m_store->fileName();
}

void applyScaleFactorEnvironment()
{
    const Settings settings;
    const float scale = settings.scaleFactor();
    if (scale == kDefaultScale && !qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        return;
    // A value that is not a number, NaN or absurd would make the process
    // unusable (0.0 or nan); the environment is left as it is then.
    if (!std::isfinite(scale) || scale < kMinSaneScale || scale > kMaxSaneScale)
        return;
    const double factor = double(scale / 100.0f);
    qputenv("QT_SCALE_FACTOR", QByteArray::number(factor, 'f', 1));
}

} // namespace Jv
