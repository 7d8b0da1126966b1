/*
 * Draws the audio level meters. A new level becomes a target, a count of lit segments or a share
 * of the bar's width, and an animation moves shown_ towards it, repainting at its steps;
 * paintEvent reads shown_ and not the target. The two widgets that sit on AudioLevelModel objects
 * listen to their signals and pass level and mute state down to a LevelMeterBar. They keep
 * references to the models, so the models must outlive them.
 */
#include "popover/LevelMeters.h"

#include "audio/AudioLevelModel.h"
#include "core/TaviTheme.h"
#include "popover/LevelMeterPresenter.h"
#include "popover/PopoverIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tz::popover {

namespace Theme = TaviTheme;

LevelMeterBar::LevelMeterBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(7);
    animation_.setDuration(80);
    animation_.setEasingCurve(QEasingCurve::Linear);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        shown_ = v.toDouble();
        update();
    });
}

void LevelMeterBar::setLevel(double level, bool muted) {
    const int lit = LevelMeterPresenter::litSegments(level);
    const bool mutedChanged = muted != muted_;
    muted_ = muted;
    // The counts are compared, not the levels: 0.41 and 0.42 both light 8 segments, so going from
    // one to the other leaves the animation alone. A changed mute state still needs a repaint,
    // since it alters the colours.
    if (lit == lit_) {
        if (mutedChanged) update();
        return;
    }
    lit_ = lit;
    animation_.stop();
    // Out of sight there is nothing to slide, so shown_ jumps to the new count and the next slide
    // starts from it.
    if (!isVisible()) {
        shown_ = lit;
        update();
        return;
    }
    // Starting from shown_ and not the old count avoids a jump when a change comes mid-slide. The
    // end is made a double like the start because QVariantAnimation interpolates between values of
    // one type.
    animation_.setStartValue(shown_);
    animation_.setEndValue(double(lit));
    animation_.start();
}

void LevelMeterBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int n = LevelMeterPresenter::kSegments;
    const double gap = 2.0;
    const double w = (width() - gap * (n - 1)) / n;
    const double h = 7.0, y = (height() - h) / 2.0;
    const bool dark = Theme::isDark();
    for (int i = 0; i < n; ++i) {
        const QRectF r(i * (w + gap), y, w, h);
        // The segment that the animation is sweeping over fades in or out.
        const double litPart = std::clamp(shown_ - i, 0.0, 1.0);
        // At shown_ 7.25 the segments 0 to 6 get 1, segment 7 gets 0.25 and the rest 0. The unlit
        // colour goes down first so that a partly transparent lit colour blends with it.
        const QColor unlit = resolve(ColorToken::Unlit, dark);
        painter.setBrush(unlit);
        painter.drawRoundedRect(r, 1.5, 1.5);
        if (litPart > 0) {
            // Passing n as the lit count keeps segmentColor from answering Unlit; how bright the
            // segment is comes from litPart.
            QColor lit = resolve(LevelMeterPresenter::segmentColor(i, n, muted_), dark);
            lit.setAlphaF(lit.alphaF() * litPart);
            painter.setBrush(lit);
            painter.drawRoundedRect(r, 1.5, 1.5);
        }
    }
}

RecordingLevelMeter::RecordingLevelMeter(AudioLevelModel& mic, AudioLevelModel& system, QWidget* parent)
    : QWidget(parent), mic_(mic), system_(system) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setFixedWidth(12);
    bar_ = new LevelMeterBar(this);
    row->addWidget(icon_);
    row->addWidget(bar_, 1);
    column->addLayout(row);
    caption_ = new QLabel(this);
    caption_->setTextFormat(Qt::PlainText);  // a device name from the sound server
    caption_->setWordWrap(true);
    caption_->setFont(Theme::font(10));
    // 18 px is the icon's 12 plus the row's spacing of 6, which lines the caption up with the bar.
    caption_->setContentsMargins(18, 0, 0, 0);
    caption_->setMaximumHeight(QFontMetrics(caption_->font()).lineSpacing() * 2 + 2);
    column->addWidget(caption_);
    connect(&mic_, &AudioLevelModel::levelChanged, this, &RecordingLevelMeter::refresh);
    connect(&system_, &AudioLevelModel::levelChanged, this, &RecordingLevelMeter::refresh);
    connect(&mic_, &AudioLevelModel::inputDeviceNameChanged, this, &RecordingLevelMeter::refresh);
    connect(&system_, &AudioLevelModel::meteringChanged, this, &RecordingLevelMeter::refresh);
    connect(&mic_, &AudioLevelModel::meteringChanged, this, &RecordingLevelMeter::refresh);
    Theme::onAppearanceChange(this, [this] { refresh(); });
    refresh();
}

void RecordingLevelMeter::setMuted(bool muted) {
    if (muted == muted_) return;
    muted_ = muted;
    refresh();
}

void RecordingLevelMeter::refresh() {
    bar_->setLevel(LevelMeterPresenter::recordingLevel(mic_.level(), system_.level(), mic_.isMetering()), muted_);
    icon_->setPixmap(PopoverIcons::icon(LevelMeterPresenter::recordingIcon(muted_),
                                        LevelMeterPresenter::recordingIconColor(muted_), 12)
                         .pixmap(12, 12));
    const auto caption = LevelMeterPresenter::recordingCaption(muted_, mic_.inputDeviceName(), system_.isMetering());
    caption_->setVisible(caption.has_value());
    if (caption) caption_->setText(*caption);
    // The palette holds a resolved colour, so it is set again here to follow a change of
    // appearance, which also ends in refresh.
    QPalette palette = caption_->palette();
    palette.setColor(QPalette::WindowText, resolve(ColorToken::Secondary));
    caption_->setPalette(palette);
}

MicLevelMeter::MicLevelMeter(AudioLevelModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    bar_ = new LevelMeterBar(this);
    layout->addWidget(bar_);
    connect(&model_, &AudioLevelModel::levelChanged, this, [this] { bar_->setLevel(model_.level(), muted_); });
    bar_->setLevel(model_.level(), muted_);
}

void MicLevelMeter::setMuted(bool muted) {
    // No test for an unchanged value is needed: setLevel returns early when neither the lit count
    // nor the mute state differs.
    muted_ = muted;
    bar_->setLevel(model_.level(), muted_);
}

LevelBar::LevelBar(QColor tint, QWidget* parent) : QWidget(parent), tint_(std::move(tint)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(6);
    animation_.setDuration(150);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        shown_ = v.toDouble();
        update();
    });
}

void LevelBar::setTint(QColor tint) {
    if (tint == tint_) return;
    tint_ = tint;
    update();
}

void LevelBar::setLevel(double level) {
    level_ = level >= 0 ? std::min(level, 1.0) : 0.0;
    // Unlike in LevelMeterBar, a call with the same level starts the animation over, from wherever
    // shown_ stands.
    animation_.stop();
    if (!isVisible()) {
        shown_ = level_;
        update();
        return;
    }
    animation_.setStartValue(shown_);
    animation_.setEndValue(level_);
    animation_.start();
}

void LevelBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(0, 0, width(), height());
    painter.setBrush(resolve(ColorToken::Unlit));
    painter.drawRoundedRect(track, height() / 2.0, height() / 2.0);
    painter.setBrush(tint_);
    painter.drawRoundedRect(QRectF(0, 0, LevelMeterPresenter::levelBarFill(shown_, width()), height()), height() / 2.0,
                            height() / 2.0);
}

}  // namespace tz::popover
