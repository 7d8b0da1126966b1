#include "assistant/ui/AskTaviMicButton.h"

#include "assistant/ui/ActivityIndicator.h"
#include "assistant/ui/AskSymbols.h"
#include "assistant/ui/AskTaviComposer.h"
#include "assistant/ui/AskVoiceRecorder.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"

#include <QHBoxLayout>

namespace tz {

QString AskTaviMicButton::elapsedText(int seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

AskTaviMicButton::AskTaviMicButton(AskTaviComposer& composer, bool matchesSendButton, QWidget* parent)
    : QPushButton(parent), composer_(composer), matchesSendButton_(matchesSendButton) {
    if (matchesSendButton_) setButtonStyle(this, TaviButtonStyle::PrimarySizedSecondary);
    spinner_ = new ActivityIndicator(matchesSendButton_ ? 12 : 16, this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(spinner_, 0, Qt::AlignCenter);
    spinner_->hide();
    connect(this, &QPushButton::clicked, this, [this] {
        if (composer_.recorder().isRecording()) composer_.finishRecording();
        else composer_.beginRecording();
    });
    connect(&composer_, &AskTaviComposer::changed, this, &AskTaviMicButton::refresh);
    connect(&composer_.recorder(), &AskVoiceRecorder::changed, this, &AskTaviMicButton::refresh);
    refresh();
}

bool AskTaviMicButton::showsSpinner() const { return !spinner_->isHidden(); }

void AskTaviMicButton::refresh() {
    const bool transcribing = composer_.isTranscribing();
    const AskVoiceRecorder& recorder = composer_.recorder();
    setEnabled(!transcribing);
    spinner_->setVisible(transcribing);
    setToolTip(recorder.isRecording() ? QStringLiteral("Stop recording") : QStringLiteral("Dictate your message"));
    if (transcribing) {
        setIcon(QIcon());
        setText(QString());
    } else if (recorder.isRecording()) {
        QColor red(0xE5, 0x48, 0x4D);
        red.setAlphaF(std::clamp(0.6 + 0.4 * recorder.level(), 0.0, 1.0));
        setIcon(askSymbol(QStringLiteral("stop.circle.fill"), red, 16));
        QFont f = TaviTheme::font(11);
        f.setStyleHint(QFont::Monospace);
        setFont(f);
        setText(elapsedText(recorder.elapsedSec()));
    } else {
        setIcon(askSymbol(QStringLiteral("mic.fill"), TaviTheme::text().current(), 16));
        setText(QString());
    }
    setIconSize(QSize(16, 16));
}

}  // namespace tz
