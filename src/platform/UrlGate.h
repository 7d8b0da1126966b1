#pragma once

#include <QMutex>
#include <QSet>
#include <QString>
#include <QUrl>

namespace tz::platform {

// The one rule for what the app may hand to the desktop to open: web
// addresses (http or https with a host) and local files the app wrote itself,
// that is files it recorded here or files inside a folder it recorded (the
// notes folder). Everything else (other schemes, other local files, paths
// that leave a recorded folder through ".." or a link) is refused.
class UrlGate final {
public:
    bool allows(const QUrl& url) const;
    bool allowsFile(const QString& path) const;

    // Records a file the app wrote, or a folder whose files it writes.
    void allowFile(const QString& path);
    void allowFolder(const QString& path);

    // Whether `url` is an http(s) address with a host (any case of the scheme).
    static bool isWebAddress(const QUrl& url);

private:
    mutable QMutex mutex_;
    QSet<QString> files_;
    QSet<QString> folders_;
};

}  // namespace tz::platform
