#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace tz {

// A level meter's state for the user interface: the level 0…1, whether the
// source is being measured, and the input device's name. Main thread only.
class AudioLevelModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(double level READ level NOTIFY levelChanged)
    Q_PROPERTY(bool isMetering READ isMetering NOTIFY meteringChanged)
public:
    explicit AudioLevelModel(QObject* parent = nullptr);

    double level() const { return level_; }
    bool isMetering() const { return metering_; }
    std::optional<QString> inputDeviceName() const { return inputDeviceName_; }
    void setInputDeviceName(std::optional<QString> name);

    // Switching metering off also shows level 0.
    void setMetering(bool on);
    // Publishes only visible moves (at least 0.005) and a drop to exactly 0.
    void report(double level);

signals:
    void levelChanged(double level);
    void meteringChanged(bool on);
    void inputDeviceNameChanged();

private:
    double level_ = 0.0;
    bool metering_ = false;
    std::optional<QString> inputDeviceName_;
};

}  // namespace tz
