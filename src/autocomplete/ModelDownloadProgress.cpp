/*
 * Turns a transfer's raw byte counters into progress reports and the text line that goes with
 * them. Each poll, on construction and then on the timer's ticks, normalises the counters into a
 * ModelDownloadProgress and hands it on only when the reader would see a difference.
 */
#include "autocomplete/ModelDownloadProgress.h"

#include <algorithm>
#include <cmath>

namespace tz {

QString ModelDownloadProgress::size(qint64 bytes) {
    if (bytes < 0) return QString::asprintf("%.0f KB", 0.0);
    if (bytes >= 1'000'000'000) return QString::asprintf("%.2f GB", double(bytes) / 1e9);
    // Integer division drops the remainder before printing, so 999,999 bytes read 999 KB, never
    // 1000 KB.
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

ModelDownloadMonitor::ModelDownloadMonitor(qint64 pinnedBytes, Seconds interval, Counters counters, Report report,
                                           Clock& clock)
    : pinnedBytes_(pinnedBytes), counters_(std::move(counters)), report_(std::move(report)) {
    // report_ can run here, before the constructor has returned.
    poll();
    timer_ = clock.repeating(interval, [this] { poll(); });
}

void ModelDownloadMonitor::poll() {
    const auto counts = counters_();
    if (!counts) return;
    ModelDownloadProgress progress;
    progress.written = std::max<qint64>(counts->first, 0);
    const qint64 expected = counts->second >= 1 ? counts->second : pinnedBytes_;
    // A total below the bytes already written is dropped, so no percentage is shown.
    if (expected >= 1 && expected >= progress.written) progress.expected = expected;
    // Without the second test, a total that arrives while written is 0 would go unreported, as
    // both labels are the same.
    if (last_ && last_->label() == progress.label() && last_->expected.has_value() == progress.expected.has_value()) {
        return;
    }
    last_ = progress;
    report_(progress);
}

}  // namespace tz
