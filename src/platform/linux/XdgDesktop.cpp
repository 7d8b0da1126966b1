/*
 * Opens addresses and shows files in the file manager, each only after gate() has allowed it.
 * Showing a file goes over the session bus without blocking, and falls back to opening its folder
 * when there is no bus or the call fails.
 */
#include "platform/linux/XdgDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLoggingCategory>

namespace tz::platform {

Q_LOGGING_CATEGORY(lcDesktop, "team.zorvik.corvalis.desktop")

namespace {

// A file manager silent for this long makes the call end in an error, which triggers the folder
// fallback.
constexpr int kFileManagerLimitMs = 5000;

void openFolderOf(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace

bool XdgDesktop::openUrl(const QUrl& url) {
    if (!gate().allows(url)) {
        // Only the scheme: the address itself may carry a token.
        qCWarning(lcDesktop).noquote() << "refused to open an address with the scheme" << url.scheme().left(20);
        return false;
    }
    QDesktopServices::openUrl(url);
    return true;
}

// True means the request was accepted, not that a window appeared: the reply comes after the
// return.
bool XdgDesktop::revealFile(const QString& path) {
    if (!gate().allowsFile(path)) {
        qCWarning(lcDesktop) << "refused to reveal a file the app did not write";
        return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOf(path);
        return true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerLimitMs));
    // Runs later from the event loop, so the path is captured by value. The watcher has no parent
    // and must delete itself here, on success as well.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (!w->isError()) return;
        qCInfo(lcDesktop).noquote() << "file manager did not answer:" << w->error().name()
                                    << "- opening the folder instead";
        openFolderOf(path);
    });
    return true;
}

}  // namespace tz::platform
