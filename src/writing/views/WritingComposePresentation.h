#pragma once

#include "writing/views/WritingViewState.h"

#include <QString>

namespace tz::writing {

// What the writing window shows for the manager's state and the dictation's.
struct WritingComposePresentation {
    // The page below the header card.
    enum class Form { Compose, Progress, Result, History };

    static constexpr int kInstructionsLimit = 4000;

    Form form = Form::Result;
    QString windowTitle;
    QString heading;
    QString subheading;

    // Compose form.
    bool generateEnabled = true;
    QString dictationTitle;
    QString dictationSymbol;
    bool dictationEnabled = true;
    bool showsTranscribing = false;

    // Result form.
    bool showsPermission = false;
    bool showsInstructions = false;  // the typed instructions after a failure, for copying
    bool showsDraft = false;

    struct Dictation {
        QString draft;
        bool recording = false;
        bool transcribing = false;
    };
    static WritingComposePresentation of(const WritingViewState& state, const Dictation& dictation);

    // User-perceived characters of the instructions as the run sends them (trimmed).
    static int instructionsLength(const QString& draft);
};

}  // namespace tz::writing
