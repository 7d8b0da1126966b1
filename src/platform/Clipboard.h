#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace tz::platform {

// The clipboard's contents at one moment: every MIME type with its data.
struct ClipboardSnapshot {
    QList<QPair<QString, QByteArray>> items;
    // The owner marked the entry as a password manager's secret
    // ("x-kde-passwordManagerHint": "secret"): its data is not kept, and it is
    // never put back.
    bool isSecret = false;
    bool isEmpty() const { return items.isEmpty() && !isSecret; }
};

// The desktop clipboard (CLIPBOARD selection), used on the GUI thread.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Every MIME type the current owner offers, with its data.
    virtual ClipboardSnapshot snapshot() = 0;
    // Puts `text` on the clipboard (as text/plain;charset=utf-8) and returns a
    // token for `restore`.
    virtual quint64 setText(const QString& text) = 0;
    // Whether the clipboard still holds what `setText` put there under `token`.
    virtual bool holds(quint64 token) = 0;
    // Puts `snapshot` back when the clipboard still holds our `token` entry
    // (nobody changed it meanwhile) and the snapshot is not a secret; an empty
    // snapshot clears the clipboard, and so does a secret one (our entry never
    // stays). Returns whether it put anything back.
    virtual bool restore(const ClipboardSnapshot& snapshot, quint64 token) = 0;
};

}  // namespace tz::platform
