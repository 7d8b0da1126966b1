#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tz {

// One stretch of speech of a transcript, as both engines produce it.
struct TranscriptSegment {
    QString speaker;
    double start = 0;  // seconds from the beginning of the audio
    double end = 0;
    QString text;

    // Every key is required: "speaker" and "text" strings, "start" and "end" numbers.
    static std::optional<TranscriptSegment> fromJson(const QJsonValue& value);
    bool operator==(const TranscriptSegment&) const = default;
};

using Transcript = QList<TranscriptSegment>;

}  // namespace tz
