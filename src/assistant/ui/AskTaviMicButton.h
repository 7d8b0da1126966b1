#pragma once

#include <QPushButton>

namespace tz {

class ActivityIndicator;
class AskTaviComposer;

// The dictation button: starts a dictation, or finishes it while recording;
// disabled while the last one is transcribed. While recording it shows a red
// stop symbol that follows the input level and the elapsed time.
class AskTaviMicButton final : public QPushButton {
public:
    AskTaviMicButton(AskTaviComposer& composer, bool matchesSendButton, QWidget* parent = nullptr);

    // "m:ss" of whole seconds.
    static QString elapsedText(int seconds);
    void refresh();
    bool showsSpinner() const;

    // One size in every state, that of the widest label: the stop symbol with the
    // widest time, the spinner in its frame (40 wide beside a field, its own size
    // beside a send button) or the microphone. The button never changes width.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    AskTaviComposer& composer_;
    bool matchesSendButton_;
    ActivityIndicator* spinner_ = nullptr;
};

}  // namespace tz
