/*
 * Builds the writing window's page once, with three alternative forms stacked in one column, and
 * then keeps it in step with the model. Each change of the model runs refresh(), which derives a
 * WritingComposePresentation from the model's state and the composer's dictation and writes it
 * into the existing widgets. User input goes the other way, through the model's actions or
 * straight to the composer, which holds the instructions. The composer can be absent, so it is
 * fetched and tested at each use. The forms must exist before the first refresh(), which uses
 * their widgets unchecked.
 */
#include "writing/views/WritingComposeView.h"

#include "assistant/ui/ActivityIndicator.h"
#include "assistant/ui/AskTaviComposer.h"
#include "assistant/ui/AskVoiceRecorder.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "writing/views/TitledPicker.h"
#include "writing/views/WritingInstructionsEditor.h"
#include "writing/views/WritingModeBadge.h"
#include "writing/views/WritingViewModel.h"
#include "writing/views/WritingWidgets.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QtMath>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

namespace tz::writing {

namespace {

// The rounded paper behind the instructions, outlined in the accent while the field has the focus.
class EditorFrame final : public QWidget {
public:
    // The height limits sit on the frame and not on the editor, whose layout has no margins and
    // fills it. The colours are read while painting, so a change of appearance needs no more than
    // a repaint.
    explicit EditorFrame(QWidget* parent) : QWidget(parent) {
        setMinimumHeight(110);
        setMaximumHeight(200);
        TaviTheme::onAppearanceChange(this, [this] { update(); });
    }
    void setFocused(bool focused) {
        focused_ = focused;
        update();
    }
    bool focused() const { return focused_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // A pen 1 px wide is centred on its path; moving the path in by half a pixel keeps the
        // whole line inside the widget and on full pixels.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.fillPath(path, TaviTheme::paper().current());
        QColor line = focused_ ? TaviTheme::accent().current() : TaviTheme::border().current();
        if (focused_) line.setAlphaF(0.55f);
        p.strokePath(path, QPen(line, 1));
    }

private:
    bool focused_ = false;
};

// The screenshot fitted into a 150 × 76 box on the canvas colour, with rounded corners.
class Thumbnail final : public QLabel {
public:
    explicit Thumbnail(QWidget* parent) : QLabel(parent) {
        setFixedSize(150, 76);
        setAccessibleName(QStringLiteral("Screenshot captured for this writing session"));
    }
    void setImage(const QImage& image) {
        image_ = image;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 10, 10);
        p.setClipPath(clip);
        p.fillRect(rect(), TaviTheme::canvas().current());
        // Without an image the box still shows the canvas colour, already clipped to the rounded
        // corners.
        if (image_.isNull()) return;
        // Scales by the tighter side and centres the rest: a 1920 × 1080 screenshot becomes 135 ×
        // 76 and starts at x = (150 - 135) / 2 = 7.
        const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        p.drawImage(target, image_);
    }

private:
    QImage image_;
};

// The draft kept after a failure, as high as its text at its width (within
// 90 to 240 px; a longer draft scrolls), so a window fitted to its page shows
// all of a short draft and no empty box.
class DraftText final : public QPlainTextEdit {
public:
    explicit DraftText(QWidget* parent) : QPlainTextEdit(parent) {
        QSizePolicy policy = sizePolicy();
        // Layouts ask heightForWidth() only when the size policy carries this flag; without it the
        // height would not follow the wrapped text.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // Estimates the height from font metrics instead of the laid-out document, so it can answer
    // for a width the widget does not have yet. With no frame and a document margin of 4, chrome
    // is 14; at a line spacing of 16, 10 lines give 174 px, 3 lines give 62 and are raised to 90,
    // and 20 lines give 334 and are cut to 240.
    int heightForWidth(int width) const override {
        const int margin = qCeil(document()->documentMargin());
        // The frame, the document margins, and a little room for the last line to show whole.
        const int chrome = 2 * frameWidth() + 2 * margin + 6;
        // The scroll bar's width is taken off whether or not it shows, so the result does not
        // depend on its visibility. The lower bound of 1 keeps the wrapping width positive in a
        // very narrow widget.
        const int textWidth = std::max(1, width - chrome - verticalScrollBar()->sizeHint().width());
        const QFontMetrics metrics(document()->defaultFont());
        // Each paragraph's wrapped lines (an empty one is a line too), placed at the font's line spacing.
        int lines = 0;
        for (const QString& paragraph : toPlainText().split(QLatin1Char('\n'))) {
            // The rectangle is 1 << 20 px high so that the width alone limits the wrapping.
            const int height = paragraph.isEmpty() ? metrics.height()
                                                   : metrics.boundingRect(QRect(0, 0, textWidth, 1 << 20),
                                                                          Qt::TextWordWrap, paragraph).height();
            // Rounds up to whole lines: a height of 46 px at 15 px a line gives (46 + 14) / 15 =
            // 4.
            lines += std::max(1, (height + metrics.height() - 1) / metrics.height());
        }
        return std::clamp(lines * metrics.lineSpacing() + chrome, 90, 240);
    }
    QSize sizeHint() const override {
        // A widget no wider than 1 px has no useful width to wrap at, so 560 px stands in for it.
        return {QPlainTextEdit::sizeHint().width(), heightForWidth(width() > 1 ? width() : 560)};
    }
};

// With a parent the layout is installed on that widget, which then owns it. The margins are
// cleared because Qt's style defaults would add to the spacing chosen by the caller.
QHBoxLayout* row(QWidget* parent = nullptr, int spacing = 8) {
    auto* layout = new QHBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* column(QWidget* parent, int spacing) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Hands back the same label, so it can be created, set to wrap and added to a layout in one
// expression.
ThemedLabel* wrapping(ThemedLabel* label) {
    label->setWordWrap(true);
    return label;
}

}  // namespace

// Keeps a reference to the model, which must outlive this view. The signal is connected and the
// first refresh() run at the very end, when the member widgets it writes to have been created.
WritingComposeView::WritingComposeView(WritingViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("writingComposeView"));
    QVBoxLayout* page = column(this, 14);

    // Header card: where the text goes now, and where the draft is written.
    auto* header = new TaviCard(true, 10, this);
    QHBoxLayout* headerRow = row(header);
    headerRow->addWidget(symbolLabel(QStringLiteral("text.cursor"), TaviTheme::accent(), 14, header));
    status_ = new ThemedLabel(QString(), 11, TaviTheme::secondary(), header);
    status_->setObjectName(QStringLiteral("writingStatus"));
    // Ignoring the label's own width stops a long status from widening the window; the stretch
    // factor gives it the space that is left. refresh() puts the full text in the tooltip.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    headerRow->addWidget(status_, 1);
    headerRow->addWidget(new WritingModeBadge(false, [this] { call(model_.actions.openWritingModeSettings); }, header));
    page->addWidget(header);

    composeForm_ = buildComposeForm();
    progressForm_ = buildProgressForm();
    resultForm_ = buildResultForm();
    // The three forms share the column and refresh() shows at most one of them, so the hidden ones
    // take no space.
    page->addWidget(composeForm_);
    page->addWidget(progressForm_);
    page->addWidget(resultForm_);
    // Takes up spare height below the visible form, which keeps the page at the top.
    page->addStretch(1);

    // "Generate & Insert" from anywhere in the window, the instructions field included.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        // Return and the keypad's Enter are different keys in Qt, so each needs a shortcut. They
        // stay active on the other forms too, where generate() turns them away by the phase.
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { generate(); });
    }

    // The view is the receiver, so Qt drops the connection when the view is destroyed.
    connect(&model_, &WritingViewModel::changed, this, &WritingComposeView::refresh);
    refresh();
}

// Creates the widgets with their fixed texts and connections; the screenshot, project list,
// instructions and button states come from refresh(). The caller adds the returned form to the
// page.
QWidget* WritingComposeView::buildComposeForm() {
    auto* form = new QWidget(this);
    QVBoxLayout* layout = column(form, 14);

    auto* card = new TaviCard(false, 12, form);
    QHBoxLayout* cardRow = row(card, 14);
    screenshotColumn_ = new QWidget(card);
    QVBoxLayout* shotColumn = column(screenshotColumn_, 6);
    // The member is a plain QLabel pointer because Thumbnail is local to this source file.
    // refresh() casts it back without a check, so no other type may be stored here.
    screenshot_ = new Thumbnail(screenshotColumn_);
    shotColumn->addWidget(screenshot_, 0, Qt::AlignHCenter);
    auto* included = new QWidget(screenshotColumn_);
    QHBoxLayout* includedRow = row(included, 4);
    includedRow->addWidget(symbolLabel(QStringLiteral("photo"), accentText(), 12, included));
    auto* includedText = new ThemedLabel(QStringLiteral("Screenshot included"), 11, accentText(), included);
    includedText->setObjectName(QStringLiteral("writingScreenshotIncluded"));
    includedRow->addWidget(includedText);
    shotColumn->addWidget(included, 0, Qt::AlignHCenter);
    screenshotColumn_->setToolTip(
        QStringLiteral("Tavi uses this screenshot together with your Zorvik context to write the draft."));
    cardRow->addWidget(screenshotColumn_);

    auto* projectColumn = new QWidget(card);
    QVBoxLayout* projectLayout = column(projectColumn, 8);
    auto* projectTitle = new QWidget(projectColumn);
    QHBoxLayout* projectTitleRow = row(projectTitle, 6);
    projectTitleRow->addWidget(symbolLabel(QStringLiteral("folder"), TaviTheme::text(), 14, projectTitle));
    projectTitleRow->addWidget(
        new ThemedLabel(QStringLiteral("Project context"), 13, TaviTheme::text(), projectTitle, QFont::Medium));
    projectTitleRow->addStretch(1);
    projectLayout->addWidget(projectTitle);
    projects_ = new TitledPicker(QStringLiteral("Project"), projectColumn);
    projects_->setObjectName(QStringLiteral("writingProject"));
    // Sizes the box for 16 characters instead of its longest entry, so a long project name does
    // not stretch the form.
    projects_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    projects_->setMinimumContentsLength(16);
    projectLayout->addWidget(projects_, 0, Qt::AlignLeft);
    projectLayout->addWidget(wrapping(new ThemedLabel(QStringLiteral("Uses the project’s assistant and your usual context."),
                                                      10, TaviTheme::secondary(), projectColumn)));
    cardRow->addWidget(projectColumn, 1);
    // activated fires when the user picks an entry and not when refresh() sets the index, so
    // filling the list does not report a choice. The entry's data holds the project id, or
    // "automatic" for the first entry.
    connect(projects_, &QComboBox::activated, this,
            [this](int index) { call(model_.actions.setProjectChoice, projects_->itemData(index).toString()); });
    layout->addWidget(card);

    layout->addWidget(new ThemedLabel(QStringLiteral("What would you like to write? (optional)"), 14,
                                      TaviTheme::text(), form, QFont::Medium));

    auto* frame = new EditorFrame(form);
    editorFrame_ = frame;
    auto* frameLayout = column(frame, 0);
    editor_ = new WritingInstructionsEditor(frame);
    frameLayout->addWidget(editor_);
    layout->addWidget(frame);
    // The text is kept in the composer and not in this view, so typing and dictation work on one
    // draft. Without a composer the edit is not stored.
    editor_->onTextChanged = [this](const QString& text) {
        if (AskTaviComposer* composer = model_.composer()) composer->setDraft(text);
    };
    // One callback serves two readers: the flag behind instructionFocused() and the outline of the
    // frame. Both have to change together.
    editor_->onFocusChanged = [this, frame](bool focused) {
        instructionFocused_ = focused;
        frame->setFocused(focused);
    };

    voiceError_ = wrapping(new ThemedLabel(QString(), 11, systemRed(), form));
    voiceError_->setObjectName(QStringLiteral("writingVoiceError"));
    layout->addWidget(voiceError_);

    auto* controls = new QWidget(form);
    QHBoxLayout* controlsRow = row(controls, 8);
    dictation_ = textButton(QStringLiteral("Speak instructions"), "writingDictation", controls);
    controlsRow->addWidget(dictation_);
    transcribing_ = new ActivityIndicator(14, controls);
    controlsRow->addWidget(transcribing_);
    controlsRow->addStretch(1);
    auto* cancel = textButton(QStringLiteral("Cancel"), "writingCancel", controls);
    controlsRow->addWidget(cancel);
    generate_ = textButton(QStringLiteral("Generate & Insert"), "writing-generate", controls);
    setButtonStyle(generate_, TaviButtonStyle::Primary);
    generate_->setToolTip(QStringLiteral("Ctrl+Return"));
    controlsRow->addWidget(generate_);
    layout->addWidget(controls);
    // The choice between stopping and starting follows the recorder at the time of the click, not
    // the button's title, which is only as recent as the last refresh().
    connect(dictation_, &QPushButton::clicked, this, [this] {
        AskTaviComposer* composer = model_.composer();
        if (!composer) return;
        if (composer->recorder().isRecording())
            composer->finishRecording();
        else
            composer->beginRecording();
    });
    connect(cancel, &QPushButton::clicked, this, [this] { call(model_.actions.cancel); });
    // Goes through the same generate() as the shortcuts, so both routes meet the same checks.
    connect(generate_, &QPushButton::clicked, this, [this] { generate(); });

    layout->addWidget(wrapping(new ThemedLabel(QStringLiteral("Inserts at your cursor or replaces selected text. The "
                                                              "screenshot and draft are saved privately in Zorvik."),
                                               10, TaviTheme::secondary(), form)));
    return form;
}

// The spinner and the note never change; refresh() updates just the status text. Cancel calls the
// same action as on the compose form.
QWidget* WritingComposeView::buildProgressForm() {
    auto* form = new QWidget(this);
    QVBoxLayout* layout = column(form, 12);
    auto* statusRow = new QWidget(form);
    QHBoxLayout* statusLayout = row(statusRow, 8);
    statusLayout->addWidget(new ActivityIndicator(16, statusRow));
    progressStatus_ = new ThemedLabel(QString(), 13, TaviTheme::text(), statusRow);
    progressStatus_->setObjectName(QStringLiteral("writingProgressStatus"));
    statusLayout->addWidget(progressStatus_, 1);
    layout->addWidget(statusRow);
    layout->addWidget(wrapping(new ThemedLabel(
        QStringLiteral("You can keep working in other apps. Closing this window leaves Tavi running."), 11,
        TaviTheme::secondary(), form)));
    auto* cancel = textButton(QStringLiteral("Cancel writing"), "writingCancelRun", form);
    layout->addWidget(cancel, 0, Qt::AlignLeft);
    connect(cancel, &QPushButton::clicked, this, [this] { call(model_.actions.cancel); });
    return form;
}

// Builds the parts for each outcome at once: the permission button, the notice, the instructions
// and the draft. refresh() then shows those that apply, while the two buttons at the bottom stay
// visible with the form.
QWidget* WritingComposeView::buildResultForm() {
    auto* form = new QWidget(this);
    QVBoxLayout* layout = column(form, 12);
    permission_ = textButton(QStringLiteral("Turn On Accessibility"), "writingOpenSettings", form);
    setButtonStyle(permission_, TaviButtonStyle::Primary);
    layout->addWidget(permission_, 0, Qt::AlignLeft);
    connect(permission_, &QPushButton::clicked, this, [this] {
        // Tests the state again at the click, so the settings are opened only if the permission is
        // still marked as needed.
        if (model_.state().permissionNeeded) call(model_.actions.openPermissionSettings);
    });
    notice_ = wrapping(new ThemedLabel(QString(), 12, TaviTheme::text(), form));
    notice_->setObjectName(QStringLiteral("writingNotice"));
    layout->addWidget(notice_);

    instructions_ = wrapping(new ThemedLabel(QString(), 12, TaviTheme::text(), form));
    instructions_->setObjectName(QStringLiteral("writingInstructionsShown"));
    instructions_->makeSelectable();
    // Long instructions scroll, all of them there to copy.
    auto* instructionsScroll = new FittedScrollArea(instructions_, 40, 180, form);
    instructionsScroll->setObjectName(QStringLiteral("writingInstructionsScroll"));
    layout->addWidget(instructionsScroll);
    // Kept beside the label inside it because refresh() has to hide the whole scroll area; hiding
    // the label alone would leave an empty box.
    instructionsScroll_ = instructionsScroll;

    draftCard_ = new QWidget(form);
    QVBoxLayout* draftColumn = column(draftCard_, 8);
    auto* card = new TaviCard(false, 12, draftCard_);
    QVBoxLayout* cardLayout = column(card, 0);
    draft_ = new DraftText(card);
    draft_->setObjectName(QStringLiteral("writingDraft"));
    draft_->setReadOnly(true);
    draft_->setFrameShape(QFrame::NoFrame);
    // The draft can be selected and copied by mouse and keyboard but not edited, so it stays equal
    // to the text in the model's state.
    draft_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    draft_->viewport()->setAutoFillBackground(false);
    // The transparent base lets the card show through. A palette holds fixed colours and does not
    // follow the theme, so the same function runs once now and again at each change of appearance.
    auto colorDraft = [this] {
        QPalette p = draft_->palette();
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::Text, TaviTheme::text().current());
        draft_->setPalette(p);
    };
    colorDraft();
    TaviTheme::onAppearanceChange(draft_, colorDraft);
    cardLayout->addWidget(draft_);
    draftColumn->addWidget(card, 1);
    copyDraft_ = textButton(QStringLiteral("Copy draft"), "writingCopyDraft", draftCard_);
    draftColumn->addWidget(copyDraft_, 0, Qt::AlignLeft);
    layout->addWidget(draftCard_, 1);
    connect(copyDraft_, &QPushButton::clicked, this, [this] {
        // Copies from the model's state and not from the text widget, so a selection there has no
        // effect and the whole draft is copied.
        QGuiApplication::clipboard()->setText(model_.state().draftText);
    });

    auto* buttons = new QWidget(form);
    QHBoxLayout* buttonRow = row(buttons, 8);
    auto* again = textButton(QStringLiteral("Try again in focused textbox"), "writingTryAgain", buttons);
    auto* sessions = textButton(QStringLiteral("Writing sessions"), "writingSessions", buttons);
    buttonRow->addWidget(again);
    buttonRow->addWidget(sessions);
    buttonRow->addStretch(1);
    layout->addWidget(buttons);
    connect(again, &QPushButton::clicked, this, [this] { tryAgain(); });
    connect(sessions, &QPushButton::clicked, this, [this] { call(model_.actions.openHistory); });
    return form;
}

// Reads the model and the composer anew at each call, so generate() decides on present values and
// not on those of the last refresh(). Without a composer the dictation counts as empty and idle.
WritingComposePresentation WritingComposeView::presentation() const {
    WritingComposePresentation::Dictation dictation;
    if (AskTaviComposer* composer = model_.composer()) {
        dictation.draft = composer->draft();
        dictation.recording = composer->recorder().isRecording();
        dictation.transcribing = composer->isTranscribing();
    }
    return WritingComposePresentation::of(model_.state(), dictation);
}

void WritingComposeView::generate() {
    // The shortcuts bypass the button's enabled state, so its condition is tested here as well.
    // The phase test limits the action to the compose form, since generateEnabled knows nothing of
    // the phase.
    if (!presentation().generateEnabled || model_.state().phase != WritingPhase::Composing) return;
    call(model_.actions.generate);
}

void WritingComposeView::tryAgain() {
    AskTaviComposer* composer = model_.composer();
    // The text has to be copied before the trigger action runs, because afterwards the composer's
    // draft is gone.
    const QString kept = composer ? composer->draft() : QString();
    // Starting a session clears the instructions; they carry over to the new attempt.
    call(model_.actions.trigger, model_.state().sessionId);
    // The composer is fetched again, as the pointer taken before the action may no longer be the
    // current one.
    if ((composer = model_.composer())) composer->setDraft(kept);
}

// Writes every varying part of the three forms, hidden ones included, so a form is up to date
// whenever it becomes visible. It may run at any time and as often as needed, since it sets values
// and adds no widgets.
void WritingComposeView::refresh() {
    const WritingViewState& s = model_.state();
    const WritingComposePresentation p = presentation();
    status_->setText(s.status);
    // The <p> makes Qt treat the tooltip as rich text, which wraps long lines. Escaping keeps a <
    // or & in the status readable as text. An empty status clears the tooltip instead of leaving
    // an empty paragraph.
    status_->setToolTip(s.status.isEmpty() ? QString() : QStringLiteral("<p>") + s.status.toHtmlEscaped() + "</p>");

    // For Form::History none of the three comparisons holds, so just the header card remains on
    // this page.
    composeForm_->setVisible(p.form == WritingComposePresentation::Form::Compose);
    progressForm_->setVisible(p.form == WritingComposePresentation::Form::Progress);
    resultForm_->setVisible(p.form == WritingComposePresentation::Form::Result);

    // Compose form.
    screenshotColumn_->setVisible(!s.screenshot.isNull());
    static_cast<Thumbnail*>(screenshot_)->setImage(s.screenshot);
    {
        // Clearing and refilling moves the current index several times; the blocker holds the
        // box's signals back until the right entry is set again.
        const QSignalBlocker blocker(projects_);
        projects_->clear();
        projects_->addItem(QStringLiteral("Automatic"), QStringLiteral("automatic"));
        for (const ZorvikProject& project : s.projects) projects_->addItem(project.name, project.id);
        const int chosen = projects_->findData(s.projectChoice);
        // findData() returns -1 for a choice that is not in the list, for example a project that
        // is no longer there; the box then shows "Automatic" at index 0. The choice in the model
        // is left as it is.
        projects_->setCurrentIndex(chosen < 0 ? 0 : chosen);
    }
    AskTaviComposer* composer = model_.composer();
    // The way back from onTextChanged: a draft set outside the editor, as in tryAgain(), reaches
    // the field here.
    editor_->setInstructions(composer ? composer->draft() : QString());
    const std::optional<QString> voiceError = composer ? composer->voiceError() : std::nullopt;
    voiceError_->setVisible(voiceError.has_value());
    voiceError_->setText(voiceError.value_or(QString()));
    dictation_->setText(p.dictationTitle);
    // The microphone takes the normal text colour; the stop symbol shown while recording is red.
    setThemedIcon(dictation_, p.dictationSymbol,
                  p.dictationSymbol == QLatin1String("mic") ? TaviTheme::text() : systemRed(), 14);
    // Dictation needs a composer as well, since the click handler does nothing without one.
    dictation_->setEnabled(p.dictationEnabled && composer);
    transcribing_->setVisible(p.showsTranscribing);
    generate_->setEnabled(p.generateEnabled);

    // Progress form.
    progressStatus_->setText(s.status);

    // Result form.
    permission_->setVisible(p.showsPermission);
    // Text and visibility are set together, so a notice that has gone leaves neither a gap nor its
    // old words.
    notice_->setVisible(s.notice.has_value());
    notice_->setText(s.notice.value_or(QString()));
    instructionsScroll_->setVisible(p.showsInstructions);
    instructions_->setText(composer ? composer->draft() : QString());
    draftCard_->setVisible(p.showsDraft);
    // Setting the text drops the selection and the scroll position, so equal text is left alone
    // and a refresh does not disturb someone copying. After a change, updateGeometry() makes the
    // layout ask for the height again, as that depends on the text.
    if (draft_->toPlainText() != s.draftText) {
        draft_->setPlainText(s.draftText);
        draft_->updateGeometry();
    }
}

}  // namespace tz::writing
