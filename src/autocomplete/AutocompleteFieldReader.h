#pragma once

#include "autocomplete/AutocompleteFieldSnapshot.h"
#include "platform/AccessibilitySwitch.h"
#include "platform/TextFields.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tz {

// Reads the focused text field of the frontmost application and turns it into
// an AutocompleteFieldSnapshot: text before the caret, the caret on screen, the
// field's font, empty and end-of-line. Every accessibility call runs on the
// platform layer's own thread under a time limit. Having no field is never an
// error: the answer is nothing. Field text is never logged.
class AutocompleteFieldReader final {
public:
    // The application whose focused field is read (the active window's).
    struct Application {
        qint64 pid = 0;
        std::optional<QString> bundleID;  // WM_CLASS class
        QString appName;  // the desktop's name for it; "" when unknown
        // The screen position of its active window's top left corner, which
        // places the rectangles of a toolkit that reports them window-relative.
        std::optional<QPointF> windowOrigin;
    };
    // How the caret was found.
    struct CaretAndFont {
        std::optional<QRectF> caret;
        std::optional<AutocompleteFieldFont> font;
        QString method;  // "range", "collapsed", "line" (a box of no height on its line) or "none"
    };

    AutocompleteFieldReader(std::shared_ptr<platform::TextFields> fields,
                            std::shared_ptr<platform::AccessibilitySwitch> accessibility);

    // Reads the focused field of `application`; nothing when it has no
    // readable, non-secure text field with a collapsed caret.
    QCoro::Task<std::optional<AutocompleteFieldSnapshot>> read(Application application,
                                                               bool improveBrowserCompatibility);
    // Forgets which applications the accessibility switch was tried for, so
    // that each is tried afresh. The session's switch itself stays on.
    void restoreApplications();

    // WM_CLASS classes (lower case) of the Chromium-based browsers.
    static const QSet<QString>& chromiumBundleIDs();

    // The reading's rectangles on the screen: moved by the window's origin where
    // the toolkit reports them window-relative, dropped when that origin is unknown.
    static platform::TextFieldReading placed(const platform::TextFieldReading& reading,
                                             const std::optional<QPointF>& windowOrigin);
    // The snapshot of one reading; nothing where the reading is not completed.
    std::optional<AutocompleteFieldSnapshot> snapshot(const Application& application,
                                                      const platform::TextFieldReading& reading,
                                                      bool improveBrowserCompatibility);

    static bool isPlausible(const QRectF& caret, const std::optional<QRectF>& field);
    static std::optional<AutocompleteFieldFont> font(const std::optional<platform::TextFontAttributes>& attributes);
    static CaretAndFont caretAndFont(const platform::TextFieldReading& reading, int location,
                                     const QString& text);

private:
    // Switches the session's accessibility on once per browser process that
    // shows no text field yet.
    void enableBrowserAccessibility(const Application& application, bool improve);

    std::shared_ptr<platform::TextFields> fields_;
    std::shared_ptr<platform::AccessibilitySwitch> accessibility_;
    std::mutex mutex_;  // guards the fields below
    QHash<qint64, QString> touched_;  // pid → the switch turned on for it
    std::optional<platform::TextElement> lastLoggedElement_;
    QString lastSkippedRole_;
};

}  // namespace tz
