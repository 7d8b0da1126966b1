/*
 * Asks the desktop's file manager over D-Bus to select a note, and falls back to opening its
 * parent directory through QDesktopServices. The fallback runs at once when there is no session
 * bus, or later from the reply handler, which needs a running event loop.
 */
#include "core/NoteReveal.h"

#include "core/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

TZ_LOGGING_CATEGORY(lcNoteReveal, "notes-folder")

namespace tz::NoteReveal {
namespace {

void openFolderOf(const QString& notePath) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(notePath).absolutePath()));
}

}  // namespace

void reveal(const QString& notePath) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOf(notePath);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(notePath).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    // The path is captured by value because reveal() has returned long before the reply or the
    // 5000 ms timeout arrives.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [notePath](QDBusPendingCallWatcher* w) {
        // The watcher has no parent, so the handler frees it, deferred because it is still
        // emitting this signal.
        w->deleteLater();
        if (!w->isError()) return;
        qCInfo(lcNoteReveal).noquote() << "file manager did not answer:" << w->error().name()
                                       << "- opening the folder instead";
        openFolderOf(notePath);
    });
}

}  // namespace tz::NoteReveal
