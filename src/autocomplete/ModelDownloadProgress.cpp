#include "autocomplete/ModelDownloadProgress.h"

#include <algorithm>
#include <cmath>

namespace tz {

QString ModelDownloadProgress::size(qint64 bytes) {
    if (bytes < 0) return QString::asprintf("%.0f KB", 0.0);
    if (bytes >= 1'000'000'000) return QString::asprintf("%.2f GB", double(bytes) / 1e9);
    if (bytes < 1'000'000) return QString::asprintf("%.0f KB", double(bytes / 1000));
    return QString::asprintf("%.0f MB", double(bytes / 1'000'000));
}

QString ModelDownloadProgress::label() const {
    if (written < 1) return QStringLiteral("Starting download…");
    if (!expected) return QStringLiteral("Downloading… ") + size(written) + QStringLiteral(" so far");
    const double ratio = std::min(double(written) / double(*expected), 1.0);
    const int percent = int(std::floor(100.0 * ratio));
    return QStringLiteral("Downloading ") + size(written) + QStringLiteral(" of ") + size(*expected) +
           QStringLiteral(" (") + QString::number(percent) + QStringLiteral("%)");
}

}  // namespace tz
