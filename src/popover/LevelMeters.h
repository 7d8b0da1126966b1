#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

class QLabel;

namespace tz {
class AudioLevelModel;
}

namespace tz::popover {

// 20 rounded segments, green, yellow and red like a mixing desk; all red
// while muted. A change of the lit count slides in over 80 ms.
class LevelMeterBar final : public QWidget {
    Q_OBJECT
public:
    explicit LevelMeterBar(QWidget* parent = nullptr);
    void setLevel(double level, bool muted);
    int litSegments() const { return lit_; }
    bool muted() const { return muted_; }
    QSize sizeHint() const override { return {200, 7}; }
    QSize minimumSizeHint() const override { return {60, 7}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int lit_ = 0;
    bool muted_ = false;
    double shown_ = 0;  // the lit count drawn now, between the old and the new one
    QVariantAnimation animation_;
};

// A running recording's meter: the louder of the microphone and the meeting
// audio, an icon that tells whether the microphone is muted, and a caption
// naming the input.
class RecordingLevelMeter final : public QWidget {
    Q_OBJECT
public:
    RecordingLevelMeter(AudioLevelModel& mic, AudioLevelModel& system, QWidget* parent = nullptr);
    void setMuted(bool muted);
    LevelMeterBar* bar() const { return bar_; }
    QLabel* caption() const { return caption_; }

private:
    void refresh();

    AudioLevelModel& mic_;
    AudioLevelModel& system_;
    bool muted_ = false;
    QLabel* icon_;
    LevelMeterBar* bar_;
    QLabel* caption_;
};

// The bare meter of one level model.
class MicLevelMeter final : public QWidget {
    Q_OBJECT
public:
    MicLevelMeter(AudioLevelModel& model, QWidget* parent = nullptr);
    void setMuted(bool muted);
    LevelMeterBar* bar() const { return bar_; }

private:
    AudioLevelModel& model_;
    bool muted_ = false;
    LevelMeterBar* bar_;
};

// A continuous capsule in a given tint, 6 px tall, for a participant's level.
class LevelBar final : public QWidget {
    Q_OBJECT
public:
    explicit LevelBar(QColor tint, QWidget* parent = nullptr);
    void setLevel(double level);
    void setTint(QColor tint);
    QSize sizeHint() const override { return {120, 6}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor tint_;
    double level_ = 0;
    double shown_ = 0;
    QVariantAnimation animation_;
};

}  // namespace tz::popover
