/*
 * Sums two fields of a memory summary file into bytes, with parsing kept apart from file access.
 */
#include "platform/linux/ProcMemoryInfo.h"

#include <QFile>
#include <QList>

namespace tz::platform {

ProcMemoryInfo::ProcMemoryInfo(QString rollupPath) : path_(std::move(rollupPath)) {}

std::optional<std::uint64_t> ProcMemoryInfo::physicalFootprint() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return parseRollup(file.readAll());
}

std::optional<std::uint64_t> ProcMemoryInfo::parseRollup(const QByteArray& text) {
    std::uint64_t totalKb = 0;
    bool found = false;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith("Pss_Anon:") && !line.startsWith("Pss_File:")) continue;
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2) continue;
        bool ok = false;
        // "Pss_Anon:  1200 kB" splits into three parts and gives 1200; with 300 from Pss_File the
        // result is 1500 * 1024 = 1536000.
        const qulonglong kb = parts[1].toULongLong(&ok);
        if (!ok) continue;
        totalKb += kb;
        found = true;
    }
    // Keeps "no usable field" distinct from a real total of zero.
    if (!found) return std::nullopt;
    return totalKb * 1024;
}

}  // namespace tz::platform
