#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

class QCheckBox;
class QPushButton;

namespace tz::writing {

class ThemedLabel;

// The settings row of the writing hotkey: the switch, the button that records
// a new combination (it shows the current one), and the sentence of a refused
// combination. While recording, every key press of the app goes to the row.
class WritingShortcutSetting final : public QWidget {
public:
    // The central state's writing hotkey.
    struct Binding {
        std::function<bool()> enabled;
        std::function<void(bool)> setEnabled;
        std::function<QString()> label;
        std::function<QString()> error;  // null: none
        std::function<void(std::uint32_t keyCode, std::uint32_t modifiers, const QString& label)> setShortcut;
    };

    explicit WritingShortcutSetting(Binding binding, QWidget* parent = nullptr);
    ~WritingShortcutSetting() override;

    // The owner calls it when the hotkey's setting, label or error changes.
    void refresh();
    bool isRecording() const { return recording_; }
    void startRecording();
    void stopRecording();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Binding binding_;
    bool recording_ = false;
    QCheckBox* toggle_ = nullptr;
    QPushButton* button_ = nullptr;
    ThemedLabel* error_ = nullptr;
};

}  // namespace tz::writing
