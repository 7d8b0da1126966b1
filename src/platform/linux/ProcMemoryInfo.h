#pragma once

#include "platform/MemoryInfo.h"

#include <QString>

namespace tz::platform {

// Reads Pss_Anon + Pss_File from /proc/self/smaps_rollup (proportional set size,
// the closest Linux has to a physical footprint).
class ProcMemoryInfo final : public MemoryInfo {
public:
    explicit ProcMemoryInfo(QString rollupPath = QStringLiteral("/proc/self/smaps_rollup"));
    std::optional<std::uint64_t> physicalFootprint() const override;

    // Parses the text of an smaps_rollup file; nothing when neither field is present.
    static std::optional<std::uint64_t> parseRollup(const QByteArray& text);

private:
    QString path_;
};

}  // namespace tz::platform
