#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

class QSettings;

namespace Jv {

// The launcher's user settings: the display scale in percent, group
// "rendering", key "scale", 100 when absent.
class Settings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(float scaleFactor READ scaleFactor WRITE setScaleFactor NOTIFY scaleFactorChanged)

public:
    Q_INVOKABLE explicit Settings(QObject* parent = nullptr);
    ~Settings() override;

    void load();
    QVariant readValue(const QString& group, const QString& key, const QVariant& defaultValue) const;
    void writeValue(const QString& group, const QString& key, const QVariant& value);

    float scaleFactor() const { return m_scale; }
    void setScaleFactor(float value);

    // The store's file, for tests and diagnostics.
    QString storePath() const;

signals:
    void scaleFactorChanged();

private:
    QSettings* m_store;
    float m_scale = 100.0f;
};

// Scales outside this range (percent) are not applied to the environment.
inline constexpr float kMinSaneScale = 25.0f;
inline constexpr float kMaxSaneScale = 400.0f;

// Puts the stored scale into QT_SCALE_FACTOR; runs before any application object.
void applyScaleFactorEnvironment();

} // namespace Jv
