/*
 * Records a new writing hotkey from the keyboard and shows the current one, holding no copy of the
 * setting: refresh() reads it through the binding each time. Recording starts with the button,
 * pauses the app's hotkeys, filters the whole application's events and tries to grab the keyboard.
 * It ends on Escape, an accepted combination, hiding or destruction, all through stopRecording(),
 * which undoes these steps. A grab that fails is retried by a timer, and until it succeeds only
 * presses that reach the app's own windows are seen.
 */
#include "writing/views/WritingShortcutSetting.h"

#include "core/TaviTheme.h"
#include "platform/KeyboardLayout.h"
#include "platform/WindowHints.h"
#include "writing/views/WritingShortcutKeys.h"
#include "writing/views/WritingWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace tz::writing {

WritingShortcutSetting::WritingShortcutSetting(Binding binding, QWidget* parent)
    : QWidget(parent), binding_(std::move(binding)) {
    setObjectName(QStringLiteral("writingShortcutSetting"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    toggle_ = new QCheckBox(QStringLiteral("Write with Tavi hotkey"), this);
    toggle_->setObjectName(QStringLiteral("writingHotkeyEnabled"));
    row->addWidget(toggle_);
    row->addStretch(1);
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("writingHotkeyRecord"));
    row->addWidget(button_);
    column->addLayout(row);
    error_ = new ThemedLabel(QString(), 11, systemRed(), this);
    error_->setObjectName(QStringLiteral("writingHotkeyError"));
    error_->setWordWrap(true);
    column->addWidget(error_);

    // The refresh afterwards reads the setting back, so the box shows what the binding now holds
    // even if the switch did not take effect.
    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) {
        if (binding_.setEnabled) binding_.setEnabled(on);
        refresh();
    });
    connect(button_, &QPushButton::clicked, this, [this] { startRecording(); });
    // The keyboard is refused while another client holds it (a menu, a window manager
    // gesture) or before the window is mapped: asked again until it is free.
    grabRetry_.setInterval(100);
    connect(&grabRetry_, &QTimer::timeout, this, [this] { takeKeyboard(); });
    refresh();
}

WritingShortcutSetting::~WritingShortcutSetting() {
    // Destroyed while recording, the row would otherwise leave the keyboard held and the app's
    // hotkeys paused.
    stopRecording();
}

void WritingShortcutSetting::refresh() {
    const bool enabled = binding_.enabled && binding_.enabled();
    {
        // setChecked() would emit toggled(), whose handler writes the setting back and calls
        // refresh() again.
        const QSignalBlocker blocker(toggle_);
        toggle_->setChecked(enabled);
    }
    QString label = binding_.label ? binding_.label() : QString();
    // A button takes a single "&" as the mark of its access key, so it is doubled: "Ctrl+&" is set
    // as "Ctrl+&&" and shown with one.
    button_->setText(recording_ ? QStringLiteral("Press shortcut…") : label.replace(QLatin1Char('&'), QStringLiteral("&&")));
    button_->setEnabled(enabled);
    const QString error = binding_.error ? binding_.error() : QString();
    error_->setVisible(!error.isNull());
    error_->setText(error);
}

void WritingShortcutSetting::startRecording() {
    // A second press starts afresh.
    stopRecording();
    // Must be set before takeKeyboard(), which gives up at once when not recording.
    recording_ = true;
    // A press of one of the app's own hotkeys is a combination to record, not its action.
    if (binding_.pauseHotkeys) binding_.pauseHotkeys(true);
    qApp->installEventFilter(this);
    takeKeyboard();
    refresh();
}

void WritingShortcutSetting::takeKeyboard() {
    // Also reached from the timer, so a retry that is no longer needed ends here.
    if (!recording_ || keyboardGrabbed_) {
        grabRetry_.stop();
        return;
    }
    // Held, the keyboard sends every press here, also those another program's
    // hotkey would take; the desktop's hotkeys are not triggered meanwhile.
    keyboardGrabbed_ = platform::grabKeyboard(window()->winId());
    if (keyboardGrabbed_)
        grabRetry_.stop();
    else if (!grabRetry_.isActive())
        grabRetry_.start();
}

void WritingShortcutSetting::stopRecording() {
    // This test lets every caller stop without asking first, and gives each pause of the hotkeys
    // exactly one resume.
    if (!recording_) return;
    qApp->removeEventFilter(this);
    grabRetry_.stop();
    if (keyboardGrabbed_) {
        platform::releaseKeyboard();
        keyboardGrabbed_ = false;
    }
    // Cleared before refresh(), so that the button goes back from the prompt to the label.
    recording_ = false;
    if (binding_.pauseHotkeys) binding_.pauseHotkeys(false);
    refresh();
}

bool WritingShortcutSetting::eventFilter(QObject* watched, QEvent* event) {
    if (!recording_ || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
        return QWidget::eventFilter(watched, event);
    // Every key of the app's windows comes here while recording; none reaches a control.
    if (event->type() == QEvent::ShortcutOverride) {
        // Qt sends this before the key press to ask whether a widget wants the key; accepting it
        // keeps a shortcut of the window from firing, and the key then arrives as a normal press.
        event->accept();
        return true;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const auto outcome = WritingShortcutKeys::interpret(key->key(), key->modifiers(),
                                                        platform::keysymWithoutModifiers(key->nativeScanCode()));
    if (std::holds_alternative<WritingShortcutKeys::Cancel>(outcome)) {
        stopRecording();
    } else if (const auto* accepted = std::get_if<WritingShortcutKeys::Accept>(&outcome)) {
        const WritingShortcutKeys::Accept combination = *accepted;
        // Recording ends first, so setShortcut() runs with the keyboard released and the app's
        // hotkeys resumed.
        stopRecording();
        if (binding_.setShortcut) binding_.setShortcut(combination.keyCode, combination.modifiers, combination.label);
        // The refresh inside stopRecording() ran before the new combination was stored and still
        // showed the old label.
        refresh();
    }
    // An ignored press, such as Shift+K, is swallowed too, and recording goes on.
    return true;
}

void WritingShortcutSetting::hideEvent(QHideEvent* event) {
    // A hidden row could not show that it is still recording while it kept the keyboard from
    // everything else.
    stopRecording();
    QWidget::hideEvent(event);
}

}  // namespace tz::writing
