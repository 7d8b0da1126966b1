/*
 * Shows a microphone button as idle, recording or transcribing. present works out the look from
 * plain values, and refresh applies it when the recorder signals, the transcribing flag changes or
 * the spinner ticks. The button does not start or stop the recorder itself: a click emits a
 * request, and the recorder's own signals then bring the new look.
 */
#include "coach/capture/AskTaviMicButton.h"

#include "assistant/voice/VoiceMessageRecorder.h"
#include "coach/capture/CaptureIcons.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"

#include <QTimer>

#include <algorithm>

namespace tz {

// Transcribing wins over recording when both are set, and only it disables the button. With
// neither, the defaults of Presentation stand.
AskTaviMicButton::Presentation AskTaviMicButton::present(bool transcribing, bool recording, int elapsedSec,
                                                         double level) {
    Presentation p;
    if (transcribing) {
        p.state = State::Transcribing;
        p.enabled = false;
    } else if (recording) {
        p.state = State::Recording;
        const int seconds = std::max(elapsedSec, 0);
        p.time = QString::asprintf("%d:%02d", seconds / 60, seconds % 60);
        // The symbol brightens with the voice: level 0 gives 0.6, 0.5 gives 0.8, and 1 or more
        // gives full opacity.
        p.symbolOpacity = 0.6 + 0.4 * std::clamp(level, 0.0, 1.0);
    }
    p.toolTip = p.state == State::Recording ? QStringLiteral("Stop recording") : QStringLiteral("Dictate your message");
    return p;
}

AskTaviMicButton::AskTaviMicButton(VoiceMessageRecorder* recorder, bool matchesSendButton, QWidget* parent)
    : QPushButton(parent), recorder_(recorder), matchesSendButton_(matchesSendButton), spinner_(new QTimer(this)) {
    setButtonStyle(this, matchesSendButton ? TaviButtonStyle::PrimarySizedSecondary : TaviButtonStyle::Secondary);
    setCursor(Qt::ArrowCursor);
    spinner_->setInterval(90);
    connect(spinner_, &QTimer::timeout, this, [this] {
        // Runs from 0 to 11 and wraps, one round in about 1.1 s at 90 ms a step.
        spinnerStep_ = (spinnerStep_ + 1) % 12;
        refresh();
    });
    connect(this, &QPushButton::clicked, this, &AskTaviMicButton::onPressed);
    // Without a recorder the button still works: it shows idle and a click asks to begin
    // recording.
    if (recorder_) {
        connect(recorder_, &VoiceMessageRecorder::isRecordingChanged, this, &AskTaviMicButton::refresh);
        connect(recorder_, &VoiceMessageRecorder::elapsedSecChanged, this, &AskTaviMicButton::refresh);
        connect(recorder_, &VoiceMessageRecorder::levelChanged, this, &AskTaviMicButton::refresh);
    }
    refresh();
}

void AskTaviMicButton::setTranscribing(bool transcribing) {
    if (transcribing_ == transcribing) return;
    transcribing_ = transcribing;
    refresh();
}

void AskTaviMicButton::onPressed() {
    if (transcribing_) return;
    if (recorder_ && recorder_->isRecording())
        emit finishRecordingRequested();
    else
        emit beginRecordingRequested();
}

void AskTaviMicButton::refresh() {
    const bool recording = recorder_ && recorder_->isRecording();
    shown_ = present(transcribing_, recording, recorder_ ? recorder_->elapsedSec() : 0,
                     recorder_ ? recorder_->level() : 0.0);
    setEnabled(shown_.enabled);
    setToolTip(shown_.toolTip);
    const int iconSide = 16;
    setIconSize(QSize(iconSide, iconSide));
    switch (shown_.state) {
    case State::Idle:
        spinner_->stop();
        setText(QString());
        setIcon(CaptureIcons::microphone(iconSide, TaviTheme::text().current()));
        break;
    case State::Recording:
        spinner_->stop();
        setText(shown_.time);
        setFont(TaviTheme::font(11));
        setIcon(CaptureIcons::stopCircle(iconSide, shown_.symbolOpacity));
        break;
    case State::Transcribing:
        // Starting a running QTimer restarts its interval, so refreshes arriving faster than 90 ms
        // would keep the spinner from moving.
        if (!spinner_->isActive()) spinner_->start();
        setText(QString());
        setIcon(CaptureIcons::spinner(matchesSendButton_ ? 12 : iconSide, spinnerStep_, TaviTheme::secondary().current()));
        break;
    }
    // The transcribing button keeps a steady width while it waits.
    if (!matchesSendButton_) setMinimumWidth(shown_.state == State::Transcribing ? 40 + 16 : 0);
}

}  // namespace tz
