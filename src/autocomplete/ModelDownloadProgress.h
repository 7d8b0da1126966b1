#pragma once

#include <QString>

#include <optional>

namespace tz {

// Bytes written so far of a model download and the size expected, with the
// progress line shown under the bar.
struct ModelDownloadProgress {
    qint64 written = 0;
    std::optional<qint64> expected;

    QString label() const;
    // "2.10 GB", "640 MB", "12 KB" (negative sizes count as 0 KB).
    static QString size(qint64 bytes);
    bool operator==(const ModelDownloadProgress&) const = default;
};

}  // namespace tz
