#pragma once

#include "app/HotkeyManager.h"

#include <QObject>
#include <QString>

#include <memory>

namespace tz::app {

// The app's three global hotkeys and the policy that keeps their registration
// in line with the settings: capture-and-ask (id 1), call coach (id 2) and
// writing (id 3). It publishes the capture-and-ask label while that hotkey is
// registered and the sentence shown when the writing shortcut is refused.
// Main thread only.
class HotkeyCoordinator final : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 kCaptureAskHotkeyId = 1;
    static constexpr quint32 kCoachHotkeyId = 2;
    static constexpr quint32 kWritingHotkeyId = 3;

    explicit HotkeyCoordinator(std::shared_ptr<platform::GlobalHotkeys> hotkeys, QObject* parent = nullptr);
    ~HotkeyCoordinator() override;

    HotkeyManager& captureAsk() { return captureAsk_; }
    HotkeyManager& writing() { return writing_; }
    HotkeyManager& coach() { return coach_; }

    // Each brings its hotkey's registration in line with the stored settings.
    void updateCaptureAsk();
    void updateCoach();
    // The writing hotkey follows the published flag and the stored label.
    void updateWriting(bool enabled, const QString& label);

    // While paused (the shortcut recorder listens), presses of the hotkeys do nothing.
    void setPaused(bool paused);
    bool isPaused() const { return paused_; }

    QString activeCaptureAskLabel() const { return activeCaptureAskLabel_; }  // null: none
    QString writingError() const { return writingError_; }                    // null: none

    // The sentences of a refused shortcut.
    static QString takenText(const QString& label);
    static QString noX11Text(const QString& label);

signals:
    void activeCaptureAskLabelChanged();
    void writingErrorChanged();

private:
    void setActiveCaptureAskLabel(const QString& value);
    void setWritingError(const QString& value);
    void dispatch(quint32 id);

    std::shared_ptr<platform::GlobalHotkeys> hotkeys_;
    HotkeyManager captureAsk_;
    HotkeyManager writing_;
    HotkeyManager coach_;
    QString activeCaptureAskLabel_;
    QString writingError_;
    bool paused_ = false;
};

}  // namespace tz::app
