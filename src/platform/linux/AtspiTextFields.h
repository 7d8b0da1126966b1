#pragma once

#include "platform/TextFields.h"

#include <memory>

namespace tz::platform {

// Other applications' text fields over the accessibility bus (libatspi). All
// accessibility traffic runs on one thread of its own with its own GLib main
// context; every call there has a short D-Bus time limit, and a walk stops at
// the first call that runs out of time. Made on first use of the bus. Every
// connection libatspi opens, the direct ones to applications included, runs
// on that context alone; nothing of the library is called from another thread.
class AtspiTextFields final : public TextFields {
public:
    AtspiTextFields();
    ~AtspiTextFields() override;

    QCoro::Task<std::optional<TextFieldReading>> readFocused(qint64 pid, TextFieldReadOptions options) override;
    QCoro::Task<std::optional<TextFieldReading>> readLastFocused(qint64 pid, TextFieldReadOptions options) override;
    QCoro::Task<std::optional<TextFieldReading>> read(TextElement element, TextFieldReadOptions options) override;
    QCoro::Task<QList<WindowTextLine>> readWindowLines(qint64 pid, TextElement excluded, int maxLength) override;
    QCoro::Task<bool> focus(TextElement element) override;
    QCoro::Task<bool> select(TextElement element, TextRange range) override;
    QCoro::Task<bool> insertText(TextElement element, int position, QString text) override;
    int subscribe(TextFieldListener listener) override;
    quint64 focusChanges() const override;
    void unsubscribe(int id) override;

    // Whether the accessibility connections of this process run on the
    // layer's thread alone (libatspi's set-up was taken over): true once the
    // bus was reached.
    static bool connectionsConfined();

    // Offsets of a toolkit that counts code points, as UTF-16 units, and back.
    static int toUtf16(const QString& text, int codePoints);
    static int fromUtf16(const QString& text, int units);

private:
    struct Worker;
    std::shared_ptr<Worker> worker_;
};

}  // namespace tz::platform
