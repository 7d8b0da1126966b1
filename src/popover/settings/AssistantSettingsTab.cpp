/*
 * Fills the assistant page of the settings with the writing shortcut, the capture hotkey, the
 * follow-up prompt and the call coach, in that order. The controls keep no settings themselves:
 * they write to AppState through its setters and take its values back when its change signals
 * arrive. The sections share one pattern, a local sync lambda that is run once for the first state
 * and then connected to the signals that can alter it. The last two sections are built for any
 * account and merely shown or hidden as the user changes.
 */
#include "popover/settings/SettingsTabs.h"

#include "app/AppState.h"
#include "core/Settings.h"
#include "core/TaviTheme.h"
#include "popover/PopoverWidgets.h"
#include "popover/settings/SettingsWidgets.h"
#include "writing/views/WritingShortcutSetting.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tz::popover {

namespace {

// A prompt editor: a fixed-height plain text editor in the 10 px theme font,
// 4 px inside a rounded outline, bound two-way to one prompt of the state.
class PromptEditorFrame final : public QWidget {
public:
    PromptEditorFrame(int height, QWidget* parent) : QWidget(parent), editor_(new QPlainTextEdit(this)) {
        // The height includes the margins: a frame of 92 px leaves 92 - 4 - 4 = 84 px for the
        // editor.
        setFixedHeight(height);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->addWidget(editor_);
        editor_->setFrameShape(QFrame::NoFrame);
        editor_->setFont(TaviTheme::font(10));
        editor_->viewport()->setAutoFillBackground(false);
        // The outline's inside shows the page; the text keeps the theme's colour.
        QPalette palette = editor_->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        editor_->setPalette(palette);
        // The document's own margin would add to the 4 px that the layout already leaves inside
        // the outline.
        editor_->document()->setDocumentMargin(0);
        editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // Lines wrap at the widget's width, so there is nothing to scroll to sideways.
        editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    QPlainTextEdit* editor() const { return editor_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Taken from the palette at each paint, so the outline follows the text colour of the
        // current appearance at 15 percent strength.
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.15f);
        painter.setPen(QPen(line, 1));
        painter.setBrush(Qt::NoBrush);
        // Half a pixel inwards, the 1 px line falls on whole pixels and is not cut off at the
        // widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }

private:
    QPlainTextEdit* editor_;
};

// Ties an editor to one prompt through a change signal, a getter and a setter, which must all
// belong to the same prompt. Typing goes through textChanged to the setter; a change made
// elsewhere, such as a reset, comes back through the signal and sync. The signal is a template
// parameter so that its exact member pointer type reaches connect(). The state is captured by
// reference and must outlive the frame.
template <typename Signal>
PromptEditorFrame* promptEditor(app::AppState& state, int height, const char* name, Signal changed,
                                QString (app::AppState::*read)() const,
                                void (app::AppState::*write)(const QString&), QWidget* parent) {
    auto* frame = new PromptEditorFrame(height, parent);
    QPlainTextEdit* editor = frame->editor();
    editor->setObjectName(QString::fromLatin1(name));
    auto sync = [&state, editor, read] {
        const QString text = (state.*read)();
        // Also ends the round trip of a keystroke: the setter's change signal leads back here,
        // finds the text already equal and stops.
        if (editor->toPlainText() == text) return;  // keeps the caret while typing
        // setPlainText() emits textChanged, which would write the text just read straight back to
        // the state. The blocker silences the editor until the lambda returns.
        const QSignalBlocker blocker(editor);
        editor->setPlainText(text);
    };
    sync();
    // The frame is the context of this connection, so it ends when the frame is destroyed,
    // although the state lives on. Without that, a later change would reach a deleted editor.
    QObject::connect(&state, changed, frame, sync);
    QObject::connect(editor, &QPlainTextEdit::textChanged, frame,
                     [&state, editor, write] { (state.*write)(editor->toPlainText()); });
    return frame;
}

QPushButton* resetButton(const QString& title, const char* name, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFont(TaviTheme::font(10));
    return button;
}

// The stretch takes all the spare width and pushes the widget to the right edge. The row has no
// owner until the caller adds it to another layout.
QHBoxLayout* trailing(QWidget* widget) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(widget);
    return row;
}

// The follow-up prompt posted after a note is saved to the service.
QWidget* followUpPromptSetting(app::AppState& state, QWidget* page) {
    using S = app::AppState;
    auto* widget = new QWidget(page);
    widget->setObjectName(QStringLiteral("followUpPromptSetting"));
    QVBoxLayout* column = settingsStack(widget, 4);
    QCheckBox* enabled = settingsCheckBox(QStringLiteral("Follow-up prompt after sync"), "followUpPromptEnabled", widget);
    column->addWidget(enabled);
    column->addWidget(settingsCaption(QStringLiteral("After a note is saved to Zorvik, Tavi posts this prompt in that "
                                                     "note's chat and answers it. Only runs the first time a note is "
                                                     "created."),
                                      widget));
    // The editor and its reset button share one container, so a single setVisible() hides both
    // while the follow-up prompt is off.
    auto* details = new QWidget(widget);
    QVBoxLayout* detailsColumn = settingsStack(details, 4);
    detailsColumn->addWidget(promptEditor(state, 92, "followUpPrompt", &S::followUpPromptChanged, &S::followUpPrompt,
                                          &S::setFollowUpPrompt, details));
    auto* reset = resetButton(QStringLiteral("Reset to default"), "resetFollowUpPrompt", details);
    detailsColumn->addLayout(trailing(reset));
    column->addWidget(details);

    bindCheckBox(
        enabled, &state, &S::followUpPromptEnabledChanged, [&state] { return state.followUpPromptEnabled(); },
        [&state](bool on) { state.setFollowUpPromptEnabled(on); });
    // A prompt that is not the built-in one (also one left blank) can always go back to it.
    auto sync = [&state, details, reset] {
        details->setVisible(state.followUpPromptEnabled());
        reset->setEnabled(state.followUpPrompt() != Settings::builtInFollowUpPrompt());
    };
    // The signals report later changes only, so the first state has to be applied by hand.
    sync();
    QObject::connect(&state, &S::followUpPromptEnabledChanged, widget, sync);
    QObject::connect(&state, &S::followUpPromptChanged, widget, sync);
    // Touches nothing but the state. The editor's text and the button's enabled state are brought
    // up to date when followUpPromptChanged arrives.
    QObject::connect(reset, &QPushButton::clicked, widget, [&state] { state.resetFollowUpPromptToDefault(); });
    return widget;
}

// The live call coach: its hotkey and its two prompts.
QWidget* coachSettings(app::AppState& state, QWidget* page) {
    using S = app::AppState;
    auto* widget = new QWidget(page);
    widget->setObjectName(QStringLiteral("coachSettings"));
    QVBoxLayout* column = settingsStack(widget, 4);
    // The key combination is plain text in this label, unlike the capture hotkey's, which is read
    // from Settings. If the combination changes, this text must change with it.
    QCheckBox* hotkey = settingsCheckBox(QStringLiteral("Live call coach hotkey (Alt+Shift+C)"), "coachHotkeyEnabled", widget);
    // The box governs the hotkey alone. The prompts below stay available when it is off, since the
    // Coach button uses the coach as well.
    bindCheckBox(
        hotkey, &state, &S::coachHotkeyEnabledChanged, [&state] { return state.coachHotkeyEnabled(); },
        [&state](bool on) { state.setCoachHotkeyEnabled(on); });
    column->addWidget(hotkey);
    column->addWidget(settingsCaption(QStringLiteral("While a meeting is recording, the Coach button (or this hotkey) "
                                                     "sends the transcript so far to Zorvik and opens a chat where "
                                                     "Tavi coaches you live."),
                                      widget));

    // "Customize coach prompts", collapsed at first.
    auto* disclosure = new QToolButton(widget);
    disclosure->setObjectName(QStringLiteral("customizeCoachPrompts"));
    disclosure->setText(QStringLiteral("Customize coach prompts"));
    disclosure->setAutoRaise(true);
    disclosure->setCursor(Qt::PointingHandCursor);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setFont(TaviTheme::font(10));
    // This chevron and the setVisible(false) on the prompts further down describe the same closed
    // state and have to agree.
    setIcon(disclosure, QStringLiteral("chevron.right"), ColorToken::Secondary, 10);
    column->addWidget(disclosure, 0, Qt::AlignLeft);

    auto* prompts = new QWidget(widget);
    QVBoxLayout* promptsColumn = settingsStack(prompts, 4);
    promptsColumn->setContentsMargins(0, 4, 0, 0);
    promptsColumn->addWidget(plainLabel(QStringLiteral("First coach press"), 10, ColorToken::Secondary, prompts,
                                        QFont::Medium));
    promptsColumn->addWidget(promptEditor(state, 76, "coachPrompt", &S::coachPromptChanged, &S::coachPrompt,
                                          &S::setCoachPrompt, prompts));
    promptsColumn->addWidget(plainLabel(QStringLiteral("Later presses (transcript updated)"), 10,
                                        ColorToken::Secondary, prompts, QFont::Medium));
    promptsColumn->addWidget(promptEditor(state, 60, "coachUpdatePrompt", &S::coachUpdatePromptChanged,
                                          &S::coachUpdatePrompt, &S::setCoachUpdatePrompt, prompts));
    auto* reset = resetButton(QStringLiteral("Reset to defaults"), "resetCoachPrompts", prompts);
    promptsColumn->addLayout(trailing(reset));
    // Hidden explicitly, so the first click finds isHidden() true and opens the panel.
    prompts->setVisible(false);
    column->addWidget(prompts);
    QObject::connect(disclosure, &QToolButton::clicked, widget, [disclosure, prompts] {
        // isHidden() tells whether the panel itself was hidden, whereas isVisible() would also be
        // false because of a hidden ancestor. The value is read before the change and then used
        // for both the panel and the chevron, which keeps the two in step.
        const bool open = prompts->isHidden();
        prompts->setVisible(open);
        setIcon(disclosure, open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                ColorToken::Secondary, 10);
    });

    auto sync = [&state, reset] {
        // One button restores both prompts, so a change to either is enough to enable it: with the
        // first prompt built in and the second edited, it can still be pressed.
        reset->setEnabled(state.coachPrompt() != Settings::builtInCoachPrompt() ||
                          state.coachUpdatePrompt() != Settings::builtInCoachUpdatePrompt());
    };
    sync();
    QObject::connect(&state, &S::coachPromptChanged, widget, sync);
    QObject::connect(&state, &S::coachUpdatePromptChanged, widget, sync);
    // As with the follow-up prompt, only the state is reset; each editor takes its text from its
    // own change signal.
    QObject::connect(reset, &QPushButton::clicked, widget, [&state] { state.resetCoachPromptsToDefaults(); });
    return widget;
}

}  // namespace

QWidget* buildAssistantSettingsTab(app::AppState& state, QWidget* page) {
    using S = app::AppState;
    // The page must come with a QVBoxLayout already set. The cast gives null for a page without a
    // layout or with another kind, and the rows below are added through this pointer.
    auto* column = qobject_cast<QVBoxLayout*>(page->layout());
    // The writing assistant's shortcut row comes first.
    auto* writingSlot = new QWidget(page);
    writingSlot->setObjectName(QStringLiteral("writingShortcutSlot"));
    auto* writingColumn = new QVBoxLayout(writingSlot);
    writingColumn->setContentsMargins(0, 0, 0, 0);
    // The shortcut widget reaches the state only through these callbacks. They are matched by
    // position: read and set enabled, read the label, read the error, store a shortcut, pause the
    // hotkeys. A new one must be put in the place the widget's type expects.
    auto* writingShortcut = new writing::WritingShortcutSetting(
        {[&state] { return state.writingHotkeyEnabled(); }, [&state](bool on) { state.setWritingHotkeyEnabled(on); },
         [&state] { return state.writingHotkeyLabel(); }, [&state] { return state.writingHotkeyError(); },
         [&state](quint32 keyCode, quint32 modifiers, const QString& label) {
             // Key code, modifiers and label travel in one call, so the shown label is stored
             // along with the keys it stands for.
             state.setWritingShortcut(keyCode, modifiers, label);
         },
         [&state](bool paused) { state.setHotkeysPaused(paused); }},
        writingSlot);
    writingColumn->addWidget(writingShortcut);
    // The braced list needs all its signals to have the same type; one with other parameters would
    // have to be connected on its own. The widget copies nothing by itself from these signals, it
    // is told to refresh and reads through its getters.
    for (auto changed : {&S::writingHotkeyEnabledChanged, &S::writingHotkeyLabelChanged, &S::writingHotkeyErrorChanged})
        QObject::connect(&state, changed, writingShortcut, &writing::WritingShortcutSetting::refresh);
    column->addWidget(writingSlot);

    QWidget* captureAsk = settingRow(
        QStringLiteral("Capture & Ask hotkey (") + Settings::captureAskHotkeyLabel() + QLatin1Char(')'),
        QStringLiteral("Freeze the screen, select an area, and send it with a comment to your Tavi assistant on Zorvik."),
        page);
    // The row comes back as a plain widget, so its check box is looked up by type. This relies on
    // settingRow() putting a QCheckBox in the row, and a second one there would make the choice
    // unclear.
    auto* captureAskBox = captureAsk->findChild<QCheckBox*>();
    captureAskBox->setObjectName(QStringLiteral("captureAskHotkeyEnabled"));
    bindCheckBox(
        captureAskBox, &state, &S::captureAskHotkeyEnabledChanged, [&state] { return state.captureAskHotkeyEnabled(); },
        [&state](bool on) { state.setCaptureAskHotkeyEnabled(on); });
    column->addWidget(captureAsk);

    // The follow-up and coach settings exist for an app-edition account only.
    QWidget* followUp = followUpPromptSetting(state, page);
    // Both sections are created whatever the account is, so signing in or out later needs no
    // rebuilding and keeps their bindings.
    QWidget* coach = coachSettings(state, page);
    column->addWidget(followUp);
    column->addWidget(coach);
    auto sync = [&state, followUp, coach] {
        const AuthManager* auth = state.auth();
        // Tested from left to right, so a missing account manager or user ends the check before it
        // is dereferenced. In either case, as for an account of another edition, both sections are
        // hidden.
        const bool appEdition = auth && auth->user() && auth->user()->isAppEdition();
        followUp->setVisible(appEdition);
        coach->setVisible(appEdition);
    };
    sync();
    // Without an account manager there is nothing to listen to, and the sections stay hidden as
    // the call above left them. The page as context ends the connection when the page goes.
    if (AuthManager* auth = state.auth()) QObject::connect(auth, &AuthManager::userChanged, page, sync);
    return page;
}

}  // namespace tz::popover
