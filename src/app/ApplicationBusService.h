#pragma once

#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace tz::app {

// The app's org.freedesktop.Application object on the session bus, under the
// app id (the desktop entry's name). A desktop that activates the entry over
// D-Bus hands opened links (the sign-in callback) to Open, so they never travel
// on a process's command line. The session bus admits only this user.
class ApplicationBusService final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    static constexpr char kAppId[] = "team.zorvik.TaviZorvik";
    static constexpr char kObjectPath[] = "/team/zorvik/TaviZorvik";

    explicit ApplicationBusService(QObject* parent = nullptr);
    ~ApplicationBusService() override;

    // Takes the app id on the session bus and exports the object; false when
    // there is no session bus or another process owns the name.
    bool registerOnSessionBus();

    // Each opened link, on the main thread.
    std::function<void(const QString&)> onOpen;
    // The entry was activated without links.
    std::function<void()> onActivate;

public slots:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& actionName, const QVariantList& parameter, const QVariantMap& platformData);

private:
    bool registered_ = false;
};

}  // namespace tz::app
