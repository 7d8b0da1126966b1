#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>

namespace tz::coach {

// One line of the call's transcript as the coach holds it.
struct CoachLine {
    double startSec = 0;  // seconds from the start of the recording
    QString text;
    bool operator==(const CoachLine&) const = default;
};

// The live note of a coached call: its title, its Markdown document with the
// status line and the timestamped transcript, and the minutes label of the
// coach's transcribing status.
namespace LiveNoteDocument {

// The document never grows beyond this many user-perceived characters.
inline constexpr qsizetype kMaxCharacters = 300'000;
inline constexpr const char16_t* kTruncatedMarker = u"_\u2026earlier transcript truncated\u2026_\n\n";

// "Meeting in progress — Mar 5, 2:04 PM" in the user's locale and time zone.
QString liveTitle(const QDateTime& startedAt);
// The note: title, status line, rule and one stamped paragraph per line; the
// oldest part of the transcript gives way when the whole would exceed the cap.
QString liveMarkdown(const QString& title, const QList<CoachLine>& lines, bool systemAudio, const QDateTime& updatedAt);
// "m:ss" below an hour, "h:mm:ss" from an hour on; negative times read 0:00.
QString stamp(double startSec);
// The whole minutes of 16 kHz audio, rounded up, at least "1 min".
QString minutesLabel(std::int64_t frames);

}  // namespace LiveNoteDocument

}  // namespace tz::coach
