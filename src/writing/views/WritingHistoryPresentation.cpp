/*
 * Prepares the session list, the revision picker and the chosen revision for display, with dates
 * in the user's locale and local time. of() builds everything anew from the state and uses
 * dateTimeOf() and decodeImage() on the way. Missing values are replaced by readable texts here,
 * so a view can show the result as it is.
 */
#include "writing/views/WritingHistoryPresentation.h"

#include "writing/WritingImage.h"

#include <QLocale>

namespace tz::writing {

// The cast drops fractions of a millisecond. Local time decides the day: 1700000000000 is 22:13
// UTC on 14 November 2023, but already 15 November at UTC+2.
QDateTime WritingHistoryPresentation::dateTimeOf(double millisecondsSince1970) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(millisecondsSince1970)).toLocalTime();
}

QImage WritingHistoryPresentation::decodeImage(const std::optional<AssistantMessageImage>& image) {
    return image ? decodeWritingImage(*image) : QImage();
}

WritingHistoryPresentation WritingHistoryPresentation::of(const WritingViewState& state) {
    WritingHistoryPresentation p;
    const QLocale locale;
    for (const WritingSessionSummary& session : state.sessions) {
        const QDate date = dateTimeOf(session.updatedAt).date();
        p.sessions << SessionRow{session.id, session.title,
                                 session.projectName.value_or(QStringLiteral("Choosing project…")), date,
                                 locale.toString(date, QLocale::ShortFormat)};
    }
    p.showsSpinner = state.historyLoading;
    p.showsLoadMore = state.nextCursor.has_value();
    p.loadMoreEnabled = !state.historyLoading;
    p.refreshEnabled = !state.historyLoading;
    // The note waits until loading has ended, so an empty list is not reported while sessions may
    // still arrive.
    p.showsEmptyNote = state.sessions.isEmpty() && !state.historyLoading;

    p.showsPicker = !state.revisions.isEmpty();
    // The locale's short time, without seconds where it has them.
    QString shortTime = locale.timeFormat(QLocale::ShortFormat);
    // Turns a pattern such as HH:mm:ss into HH:mm; a pattern without ":ss" stays unchanged.
    shortTime.remove(QStringLiteral(":ss"));
    if (p.showsPicker) {
        // The prompt carries an empty id, the same value pickedId gets when no revision is
        // selected, so the two match.
        p.picker << PickerEntry{QString(), QStringLiteral("Select revision")};
        for (const WritingRevision& revision : state.revisions) {
            const QDateTime at = dateTimeOf(revision.createdAt);
            p.picker << PickerEntry{revision.id, locale.toString(at.date(), QStringLiteral("d MMM yyyy")) +
                                                     QStringLiteral(", ") +
                                                     locale.toString(at.time(), shortTime)};
        }
    }
    p.pickedId = state.selectedRevision ? state.selectedRevision->id : QString();

    if (const auto& selected = state.selectedRevision) {
        Revision r;
        r.source = selected->projectName.value_or(QStringLiteral("Zorvik")) + QStringLiteral(" · ") +
                   selected->assistantName.value_or(QStringLiteral("assistant"));
        r.reasoning = selected->reasoning;
        r.instructions = selected->instructions.isEmpty()
                             ? QStringLiteral("Generated from screenshot and Zorvik context")
                             : selected->instructions;
        // The draft comes first, then the error; a revision with neither is shown as still being
        // written. Copying is enabled for a draft alone, so an error or the "Writing…" text cannot
        // be copied as one.
        r.body = selected->draftText.value_or(selected->error.value_or(QStringLiteral("Writing…")));
        r.copyEnabled = selected->draftText.has_value();
        r.image = decodeImage(selected->image);
        p.revision = r;
    }
    return p;
}

}  // namespace tz::writing
