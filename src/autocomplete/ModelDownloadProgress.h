#pragma once

#include "core/Clock.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>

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

// Polls a transfer's byte counters at a fixed interval (the first reading at
// once) and reports a progress only when its line, or whether it has a total,
// differs from the last one reported. Stops when cancelled or destroyed.
class ModelDownloadMonitor {
public:
    // (received, expected) bytes, or nothing while there is no transfer yet.
    using Counters = std::function<std::optional<std::pair<qint64, qint64>>()>;
    using Report = std::function<void(const ModelDownloadProgress&)>;

    // `pinnedBytes`: the size assumed when the transfer reports none.
    ModelDownloadMonitor(qint64 pinnedBytes, Seconds interval, Counters counters, Report report,
                         Clock& clock = Clock::system());
    ModelDownloadMonitor(const ModelDownloadMonitor&) = delete;
    ModelDownloadMonitor& operator=(const ModelDownloadMonitor&) = delete;

    void cancel() { timer_.cancel(); }

private:
    void poll();

    qint64 pinnedBytes_;
    Counters counters_;
    Report report_;
    std::optional<ModelDownloadProgress> last_;
    TimerHandle timer_;
};

}  // namespace tz
