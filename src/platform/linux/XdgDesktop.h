#pragma once

#include "platform/Desktop.h"

namespace tz::platform {

// Web pages and folders go to the desktop's default handlers (xdg-open through
// Qt); a file is shown selected through the org.freedesktop.FileManager1
// service of the session bus, or its folder is opened when no file manager answers.
class XdgDesktop final : public Desktop {
public:
    bool openUrl(const QUrl& url) override;
    bool revealFile(const QString& path) override;
};

}  // namespace tz::platform
