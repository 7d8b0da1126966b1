/*
 * Turns clicks into dictation calls on the composer and draws whatever state results. A click
 * changes nothing on the button itself: the composer and its recorder emit `changed`, and
 * refresh() then reads both again, so the button keeps no copy of the state that could go stale.
 * The size is worked out apart from that state, so the row around the button does not shift.
 */
#include "assistant/ui/AskTaviMicButton.h"

#include "assistant/ui/ActivityIndicator.h"
#include "assistant/ui/AskSymbols.h"
#include "assistant/ui/AskTaviComposer.h"
#include "assistant/ui/AskVoiceRecorder.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QStyleOptionButton>

namespace tz {

namespace {
constexpr int kSymbolSize = 16;
constexpr int kSpinnerFrameWidth = 40;
}  // namespace

QString AskTaviMicButton::elapsedText(int seconds) {
    // 65 seconds give 65 / 60 = 1 and 65 % 60 = 5, padded to "1:05". There is no hours part: 3600
    // gives "60:00".
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

AskTaviMicButton::AskTaviMicButton(AskTaviComposer& composer, bool matchesSendButton, QWidget* parent)
    : QPushButton(parent), composer_(composer), matchesSendButton_(matchesSendButton) {
    if (matchesSendButton_) setButtonStyle(this, TaviButtonStyle::PrimarySizedSecondary);
    // The elapsed time's font, set once: the size must not follow the state.
    QFont font = TaviTheme::font(11);
    font.setStyleHint(QFont::Monospace);
    setFont(font);
    setIconSize(QSize(kSymbolSize, kSymbolSize));
    spinner_ = new ActivityIndicator(matchesSendButton_ ? 12 : 16, this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(spinner_, 0, Qt::AlignCenter);
    spinner_->hide();
    // Asks the recorder at the moment of the click, so a recording that has ended by itself leads
    // to a new start and not to a second finish.
    connect(this, &QPushButton::clicked, this, [this] {
        if (composer_.recorder().isRecording()) composer_.finishRecording();
        else composer_.beginRecording();
    });
    connect(&composer_, &AskTaviComposer::changed, this, &AskTaviMicButton::refresh);
    connect(&composer_.recorder(), &AskVoiceRecorder::changed, this, &AskTaviMicButton::refresh);
    refresh();
}

// isHidden() reads the spinner's own flag. isVisible() would also be false while the window around
// it is not shown.
bool AskTaviMicButton::showsSpinner() const { return !spinner_->isHidden(); }

void AskTaviMicButton::refresh() {
    const bool transcribing = composer_.isTranscribing();
    const AskVoiceRecorder& recorder = composer_.recorder();
    // A disabled button emits no clicks, so no new dictation can start from here during a
    // transcription.
    setEnabled(!transcribing);
    spinner_->setVisible(transcribing);
    setToolTip(recorder.isRecording() ? QStringLiteral("Stop recording") : QStringLiteral("Dictate your message"));
    // Tested first, so transcribing wins over recording. Icon and text are emptied because the
    // spinner sits in the middle of the same area.
    if (transcribing) {
        setIcon(QIcon());
        setText(QString());
    } else if (recorder.isRecording()) {
        QColor red(0xE5, 0x48, 0x4D);
        // Level 0 gives 0.6, 0.5 gives 0.8 and 1 gives full opacity. The clamp keeps the alpha
        // valid if the level leaves its range.
        red.setAlphaF(std::clamp(0.6 + 0.4 * recorder.level(), 0.0, 1.0));
        setIcon(askSymbol(QStringLiteral("stop.circle.fill"), red, kSymbolSize));
        setText(elapsedText(recorder.elapsedSec()));
    } else {
        setIcon(askSymbol(QStringLiteral("mic.fill"), TaviTheme::text().current(), kSymbolSize));
        setText(QString());
    }
}

QSize AskTaviMicButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // The widest time of "m:ss", whatever the font's digits.
    QString widestTime;
    // The empty start text has width 0, so "0:00" is taken first and later digits replace it only
    // when wider.
    for (char digit = '0'; digit <= '9'; ++digit) {
        const QString time = QStringLiteral("%1:%1%1").arg(QLatin1Char(digit));
        if (metrics.horizontalAdvance(time) > metrics.horizontalAdvance(widestTime)) widestTime = time;
    }
    const int spinnerFrame = matchesSendButton_ ? spinner_->sizeHint().width() : kSpinnerFrameWidth;
    // The symbol and the time lie 6 apart, as the button style draws them.
    const int labelWidth = std::max({kSymbolSize + 6 + metrics.horizontalAdvance(widestTime), spinnerFrame, kSymbolSize});
    const int labelHeight = std::max({kSymbolSize, metrics.height(), spinner_->sizeHint().height()});
    // The same option in every state (a style may size a button with a text differently).
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = widestTime;
    option.icon = QIcon();
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(labelWidth, labelHeight), this);
}

}  // namespace tz
