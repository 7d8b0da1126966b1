/*
 * Turns one JSON object into a transcript segment, or into nothing when it does not fit; unknown
 * keys are ignored.
 */
#include "transcription/TranscriptSegment.h"

#include <QJsonObject>

namespace tz {

std::optional<TranscriptSegment> TranscriptSegment::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue speaker = o.value(QStringLiteral("speaker"));
    const QJsonValue start = o.value(QStringLiteral("start"));
    const QJsonValue end = o.value(QStringLiteral("end"));
    const QJsonValue text = o.value(QStringLiteral("text"));
    // A missing key reads as undefined and fails these checks like a wrong type. The times are not
    // checked for range or order.
    if (!speaker.isString() || !start.isDouble() || !end.isDouble() || !text.isString()) return std::nullopt;
    return TranscriptSegment{speaker.toString(), start.toDouble(), end.toDouble(), text.toString()};
}

}  // namespace tz
