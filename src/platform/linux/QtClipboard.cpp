/*
 * Puts a text on the CLIPBOARD selection under a token and later brings the earlier contents back,
 * but only while that text is still there. The caller takes snapshot() first, since setText()
 * replaces what it reads, and then hands snapshot and token to restore(). holds() makes the
 * decision by comparing the selection's owner window and Qt's data pointer with what setText()
 * recorded.
 */
#include "platform/linux/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <X11/Xlib.h>

namespace tz::platform {

namespace {

const QString kPasswordHint = QStringLiteral("x-kde-passwordManagerHint");

// Selection targets that describe the transfer, not the contents.
bool isTransferTarget(const QString& format) {
    return format == QLatin1String("TARGETS") || format == QLatin1String("MULTIPLE") ||
           format == QLatin1String("TIMESTAMP") || format == QLatin1String("SAVE_TARGETS");
}

}  // namespace

quint64 QtClipboard::owner() const {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* d = x11 ? x11->display() : nullptr;
    if (!d) return 0;
    return XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False));
}

ClipboardSnapshot QtClipboard::snapshot() {
    ClipboardSnapshot s;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data) return s;
    const QStringList formats = data->formats();
    if (formats.contains(kPasswordHint) && data->data(kPasswordHint).trimmed() == "secret") {
        s.isSecret = true;  // its data is not copied
        return s;
    }
    for (const QString& format : formats) {
        if (isTransferTarget(format)) continue;
        s.items.append({format, data->data(format)});
    }
    return s;
}

quint64 QtClipboard::setText(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    ours_ = data;
    // Asked after setMimeData(), which makes this process the owner. Without an X11 connection it
    // is 0, and holds() then refuses the token.
    ownerWindow_ = owner();
    token_ = nextToken_++;
    return token_;
}

bool QtClipboard::holds(quint64 token) {
    // Only the newest entry counts: once tokens 1 and 2 are given out, 1 is refused. Zero is the
    // spent state, and numbering starts at 1.
    if (token == 0 || token != token_) return false;
    // Another program took the selection, or this process put something else there.
    return ownerWindow_ != 0 && owner() == ownerWindow_ &&
           QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard) == ours_;
}

bool QtClipboard::restore(const ClipboardSnapshot& snapshot, quint64 token) {
    if (!holds(token)) return false;
    // Spent before the clipboard is written, so a second restore() with this token changes nothing
    // and returns false.
    token_ = 0;
    ours_ = nullptr;
    // A password manager's entry is not put back, and the draft does not stay either.
    if (snapshot.isSecret) {
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        return false;
    }
    if (snapshot.items.isEmpty()) {
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        return true;
    }
    auto* data = new QMimeData;
    for (const auto& item : snapshot.items) data->setData(item.first, item.second);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    return true;
}

}  // namespace tz::platform
