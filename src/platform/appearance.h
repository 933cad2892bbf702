// The desktop's light or dark appearance, and its change notification.
#pragma once

#include <QObject>
#include <QString>
#include <QDBusVariant>

#include <optional>

class AppearanceSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // "Dark" or "Light"; no value when the desktop gives no answer.
    virtual std::optional<QString> current() = 0;
    // Starts delivering changed(); safe to call more than once.
    virtual void startListening() {}
    // Opens what current() and startListening() use, so that they do not
    // wait for it later; any thread.
    virtual void prepare() {}
Q_SIGNALS:
    void changed(const QString &appearance);
};

// The freedesktop Settings portal over the session bus.
class PortalAppearance : public AppearanceSource {
    Q_OBJECT
public:
    using AppearanceSource::AppearanceSource;
    std::optional<QString> current() override;
    void startListening() override;
    void prepare() override;
private Q_SLOTS:
    void onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);
private:
    bool m_listening = false;
};

// A source whose answer is set by hand (tests, desktops without a portal).
class FixedAppearance : public AppearanceSource {
    Q_OBJECT
public:
    using AppearanceSource::AppearanceSource;
    std::optional<QString> current() override { return m_value; }
    void set(std::optional<QString> value)
    {
        m_value = std::move(value);
        if (m_value)
            Q_EMIT changed(*m_value);
    }
private:
    std::optional<QString> m_value;
};

// Process-wide source; the portal unless replaced. Not owned by the caller.
AppearanceSource *appearanceSource();
void setAppearanceSource(AppearanceSource *source);
// Maps the portal's color-scheme value to "Dark" / "Light".
QString appearanceFromColorScheme(uint value);
