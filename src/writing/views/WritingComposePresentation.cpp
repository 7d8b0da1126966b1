/*
 * Maps the writing phase, the error and draft, and the dictation's condition to what the writing
 * window shows and which controls are enabled. Nothing is stored between calls, so the caller asks
 * again after a change.
 */
#include "writing/views/WritingComposePresentation.h"

#include "writing/views/LocalContextSummary.h"

namespace tz::writing {

int WritingComposePresentation::instructionsLength(const QString& draft) {
    return characterCount(draft.trimmed());
}

WritingComposePresentation WritingComposePresentation::of(const WritingViewState& state, const Dictation& dictation) {
    WritingComposePresentation p;
    const bool history = state.phase == WritingPhase::History;
    p.windowTitle = history ? QStringLiteral("Writing sessions") : QStringLiteral("Write with Tavi");
    p.heading = p.windowTitle;
    p.subheading = history ? QStringLiteral("Your private drafts, screenshots and revisions.")
                           : QStringLiteral("The right words, with your Zorvik context.");
    // The phase decides before isBusy() is asked, so History and Composing keep their own pages
    // whatever it returns. A state that matches none of the three tests gets the result page.
    if (history)
        p.form = Form::History;
    else if (state.phase == WritingPhase::Composing)
        p.form = Form::Compose;
    else if (state.isBusy())
        p.form = Form::Progress;
    else
        p.form = Form::Result;

    // Blank instructions count as 0 and may be sent; 4000 characters still pass and 4001 do not.
    p.generateEnabled = instructionsLength(dictation.draft) <= kInstructionsLimit && !dictation.recording &&
                        !dictation.transcribing;
    p.dictationTitle = dictation.recording ? QStringLiteral("Stop recording") : QStringLiteral("Speak instructions");
    p.dictationSymbol = dictation.recording ? QStringLiteral("stop.circle.fill") : QStringLiteral("mic");
    p.dictationEnabled = !dictation.transcribing;
    p.showsTranscribing = dictation.transcribing;

    p.showsPermission = state.permissionNeeded;
    p.showsInstructions = state.error.has_value() && !dictation.draft.isEmpty();
    p.showsDraft = !state.draftText.isEmpty();
    return p;
}

}  // namespace tz::writing
