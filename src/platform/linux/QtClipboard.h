#pragma once

#include "platform/Clipboard.h"

#include <QPointer>

class QMimeData;

namespace tz::platform {

// The CLIPBOARD selection through QClipboard (GUI thread). Whether another
// program changed it since our own entry is asked of the X server, not of
// Qt's view, which learns of a new owner only when its events are processed.
class QtClipboard final : public Clipboard {
public:
    ClipboardSnapshot snapshot() override;
    quint64 setText(const QString& text) override;
    bool holds(quint64 token) override;
    bool restore(const ClipboardSnapshot& snapshot, quint64 token) override;

private:
    quint64 owner() const;
    quint64 token_ = 0;
    quint64 nextToken_ = 1;
    quint64 ownerWindow_ = 0;
    const QMimeData* ours_ = nullptr;  // compared, never dereferenced
};

}  // namespace tz::platform
