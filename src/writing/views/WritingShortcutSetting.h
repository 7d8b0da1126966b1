#pragma once

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>

class QCheckBox;
class QPushButton;

namespace tz::writing {

class ThemedLabel;

// The settings row of the writing hotkey: the switch, the button that records
// a new combination (it shows the current one), and the sentence of a refused
// combination. While recording, the app's own hotkeys are paused and the row
// holds the keyboard, so every key press of the desktop comes to it, also a
// combination another program has taken.
class WritingShortcutSetting final : public QWidget {
public:
    // The central state's writing hotkey.
    struct Binding {
        std::function<bool()> enabled;
        std::function<void(bool)> setEnabled;
        std::function<QString()> label;
        std::function<QString()> error;  // null: none
        std::function<void(std::uint32_t keyCode, std::uint32_t modifiers, const QString& label)> setShortcut;
        // Pauses (true) and resumes (false) the app's global hotkeys.
        std::function<void(bool)> pauseHotkeys;
    };

    explicit WritingShortcutSetting(Binding binding, QWidget* parent = nullptr);
    ~WritingShortcutSetting() override;

    // The owner calls it when the hotkey's setting, label or error changes.
    void refresh();
    bool isRecording() const { return recording_; }
    // Whether the row holds the desktop's keyboard now.
    bool holdsKeyboard() const { return keyboardGrabbed_; }
    void startRecording();
    void stopRecording();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void takeKeyboard();

    Binding binding_;
    bool recording_ = false;
    bool keyboardGrabbed_ = false;
    QTimer grabRetry_;
    QCheckBox* toggle_ = nullptr;
    QPushButton* button_ = nullptr;
    ThemedLabel* error_ = nullptr;
};

}  // namespace tz::writing
