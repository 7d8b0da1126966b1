#pragma once

#include "writing/views/WritingViewState.h"

#include <QDate>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

namespace tz::writing {

// The texts of the history page for the manager's history state.
struct WritingHistoryPresentation {
    struct SessionRow {
        QString id;
        QString title;
        QString project;  // "Choosing project…" while the service has none
        QDate date;       // of updatedAt, in local time
        QString dateText;
    };
    struct PickerEntry {
        QString id;  // "" for "Select revision"
        QString label;
    };
    struct Revision {
        QString source;  // "<project> · <assistant>"
        std::optional<QString> reasoning;
        QString instructions;
        QString body;  // the draft, else the error, else "Writing…"
        bool copyEnabled = false;
        QImage image;  // null when there is none or it does not decode
    };

    QList<SessionRow> sessions;
    bool showsSpinner = false;
    bool showsLoadMore = false;
    bool loadMoreEnabled = false;
    bool refreshEnabled = true;
    bool showsEmptyNote = false;
    bool showsPicker = false;
    QList<PickerEntry> picker;
    QString pickedId;  // the selected revision's id, "" when none
    std::optional<Revision> revision;

    static WritingHistoryPresentation of(const WritingViewState& state);

    static QDateTime dateTimeOf(double millisecondsSince1970);
    // The saved screenshot, when its data decodes to an image.
    static QImage decodeImage(const std::optional<AssistantMessageImage>& image);
};

}  // namespace tz::writing
