/*
 * Reads the process's memory footprint from a replaceable source and writes it to the log as
 * readable sizes. The logging functions build their text with format() and signedDifference();
 * only log() takes a reading itself, and the others print the values they are given. The source is
 * the one piece of shared state, guarded by a mutex.
 */
#include "core/MemoryFootprint.h"

#include "core/Log.h"
#include "platform/linux/ProcMemoryInfo.h"

#include <QMutex>

TZ_LOGGING_CATEGORY(lcMemory, "memory")

namespace tz::MemoryFootprint {
namespace {

QMutex sourceMutex;

// Access only with sourceMutex held; the function does not lock.
std::shared_ptr<platform::MemoryInfo>& sourceSlot() {
    static std::shared_ptr<platform::MemoryInfo> slot;
    return slot;
}

// Returns a shared pointer by value, so a reader keeps its source alive even if setSource()
// replaces it meanwhile, and the measurement itself runs outside the lock.
std::shared_ptr<platform::MemoryInfo> source() {
    QMutexLocker guard(&sourceMutex);
    auto& slot = sourceSlot();
    if (!slot) slot = std::make_shared<platform::ProcMemoryInfo>();
    return slot;
}

}  // namespace

// Passing nullptr empties the slot, and the next source() call fills it with the default.
void setSource(std::shared_ptr<platform::MemoryInfo> newSource) {
    QMutexLocker guard(&sourceMutex);
    sourceSlot() = std::move(newSource);
}

std::uint64_t currentBytes() {
    return source()->physicalFootprint().value_or(0);
}

QString format(std::uint64_t bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 1;
    // Stops at the last unit, so larger values just grow in TB. 3145728 bytes start as 3072 KB and
    // become "3.00 MB".
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    return QString::number(value, 'f', 2) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

// The values are unsigned, so the smaller is always subtracted from the larger and the sign
// written separately; equal values give "+0 B".
QString signedDifference(std::uint64_t earlier, std::uint64_t later) {
    if (later < earlier) return QLatin1Char('-') + format(earlier - later);
    return QLatin1Char('+') + format(later - earlier);
}

// The returned reading can serve as `before` in logRelease() or as a heartbeat's baseline.
std::uint64_t log(const QString& label) {
    const std::uint64_t bytes = currentBytes();
    qCInfo(lcMemory).noquote().nospace() << "footprint @ " << label << ": " << format(bytes);
    return bytes;
}

void logRelease(const QString& label, std::uint64_t before, std::uint64_t after) {
    qCInfo(lcMemory).noquote().nospace() << "footprint @ " << label << ": " << format(before) << " \u2192 "
                                         << format(after) << " (" << signedDifference(before, after) << ")";
}

QString heartbeatMessage(qint64 elapsedSec, std::uint64_t bytes, std::uint64_t baseline) {
    return QStringLiteral("footprint @ recording+") + QString::number(elapsedSec) + QStringLiteral("s: ") +
           format(bytes) + QStringLiteral(" (") + signedDifference(baseline, bytes) + QStringLiteral(" since start)");
}

void logHeartbeat(qint64 elapsedSec, std::uint64_t bytes, std::uint64_t baseline) {
    qCInfo(lcMemory).noquote() << heartbeatMessage(elapsedSec, bytes, baseline);
}

}  // namespace tz::MemoryFootprint
