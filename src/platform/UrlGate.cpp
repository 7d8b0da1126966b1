/*
 * Decides whether an address or path may be opened. Web addresses pass at once; local file
 * addresses go on to a check that resolves links and compares the real path with the recorded
 * files and folders. One mutex guards both sets, so recording and checking may run on different
 * threads.
 */
#include "platform/UrlGate.h"

#include <QDir>
#include <QFileInfo>

namespace tz::platform {

namespace {

QString absoluteClean(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The real path of an existing file or folder (links resolved); empty otherwise.
QString real(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

}  // namespace

bool UrlGate::isWebAddress(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty();
}

bool UrlGate::allows(const QUrl& url) const {
    if (isWebAddress(url)) return true;
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("file")) return false;
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) return false;
    return allowsFile(url.path());
}

bool UrlGate::allowsFile(const QString& path) const {
    if (path.isEmpty() || !QFileInfo(path).isAbsolute()) return false;
    const QString target = real(path);
    if (target.isEmpty()) return false;  // only files that exist
    QMutexLocker lock(&mutex_);
    for (const QString& file : files_)
        if (real(file) == target) return true;
    for (const QString& folder : folders_) {
        const QString root = real(folder);
        // A recorded folder that is gone resolves to an empty string; without this skip the prefix
        // below would become "/" and match every absolute path.
        if (root.isEmpty()) continue;
        // The added slash keeps a recorded /a/notes from admitting /a/notes-old/x.
        if (target == root || target.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/')))
            return true;
    }
    return false;
}

void UrlGate::allowFile(const QString& path) {
    QMutexLocker lock(&mutex_);
    // Stored unresolved, so a path can be recorded before it exists; links are resolved at each
    // check.
    files_.insert(absoluteClean(path));
}

void UrlGate::allowFolder(const QString& path) {
    QMutexLocker lock(&mutex_);
    folders_.insert(absoluteClean(path));
}

}  // namespace tz::platform
