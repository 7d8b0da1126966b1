#pragma once

#include <QPointer>
#include <QPushButton>
#include <QString>

class QTimer;

namespace tz {

class VoiceMessageRecorder;

// The dictation button of the ask surfaces: one press starts recording a
// spoken question, the next stops it. It only shows the state: the owner
// (the composer) starts, finishes and transcribes on its signals.
class AskTaviMicButton final : public QPushButton {
    Q_OBJECT
public:
    enum class State { Idle, Recording, Transcribing };

    // What the button shows for a state, without widgets.
    struct Presentation {
        State state = State::Idle;
        bool enabled = true;
        QString toolTip;
        QString time;              // "m:ss" while recording
        double symbolOpacity = 1;  // the stop symbol pulses with the input level
    };
    static Presentation present(bool transcribing, bool recording, int elapsedSec, double level);

    // `matchesSendButton`: sized to pair with a primary send button, else a
    // standard bordered button. The button follows `recorder` by itself.
    AskTaviMicButton(VoiceMessageRecorder* recorder, bool matchesSendButton, QWidget* parent = nullptr);

    // The composer's transcription of a finished dictation is running.
    void setTranscribing(bool transcribing);
    State state() const { return shown_.state; }

signals:
    // A press while idle: start a dictation.
    void beginRecordingRequested();
    // A press while recording: stop and transcribe.
    void finishRecordingRequested();

private:
    void refresh();
    void onPressed();

    QPointer<VoiceMessageRecorder> recorder_;
    bool matchesSendButton_;
    bool transcribing_ = false;
    Presentation shown_;
    QTimer* spinner_;
    int spinnerStep_ = 0;
};

}  // namespace tz
