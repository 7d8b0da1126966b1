#pragma once

#include "platform/UrlGate.h"

#include <QString>
#include <QUrl>

namespace tz::platform {

// What the app hands to the desktop to show: web pages in the browser, files
// and folders in the file manager. Every request passes the one UrlGate.
class Desktop {
public:
    virtual ~Desktop() = default;

    // Opens `url` when the gate allows it; returns whether it was handed over.
    virtual bool openUrl(const QUrl& url) = 0;
    // Shows `path` selected in the file manager; when no file manager answers,
    // opens the folder holding it. Returns whether the gate allowed it; the
    // file manager's own failures are not reported.
    virtual bool revealFile(const QString& path) = 0;

    UrlGate& gate() { return gate_; }

private:
    UrlGate gate_;
};

}  // namespace tz::platform
