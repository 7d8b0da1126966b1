#pragma once

#include "writing/WritingDestination.h"

#include "core/Clock.h"
#include "platform/ActiveWindow.h"
#include "platform/BrowserTabs.h"
#include "platform/Clipboard.h"
#include "platform/SyntheticInput.h"
#include "platform/TextFields.h"

#include <QPoint>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QScreen;

namespace tz::writing {

// Other applications' text fields on this desktop, through the platform's
// accessibility, window, keyboard and clipboard services.
//
// Insertion pastes the draft through the clipboard and a synthetic Ctrl+V, or
// inserts it through the field's editable text where the toolkit offers that
// at a caret (and pastes when that insertion does not show while the field
// still holds its captured text). Keys go to whatever window has the focus, so right before the
// paste it checks that the active window is still the destination's and its
// focused element is the captured one; otherwise the draft is kept and nothing
// is pasted. Terminals never get a paste. The clipboard is put back unless
// another program changed it meanwhile, and never when it held a password
// manager's secret.
//
// In a window with tabs, capture remembers the tab that showed; insertion
// shows that tab again before it pastes (the draft is kept when the tab was
// closed) and, while the user still looks at the destination, switches back
// to the tab the user had chosen meanwhile.
class WritingDesktopTextboxes final : public WritingTextboxes {
public:
    struct Services {
        std::shared_ptr<platform::TextFields> fields;
        std::shared_ptr<platform::ActiveWindow> windows;
        std::shared_ptr<platform::SyntheticInput> input;
        std::shared_ptr<platform::Clipboard> clipboard;
        std::shared_ptr<platform::BrowserTabs> tabs;  // no tab is remembered without it
        Clock* clock = nullptr;  // the waits of insertion; the system clock when absent
        // Whether the accessibility bus is on (the desktop's switch by default).
        std::function<bool()> accessibilityEnabled;
        // Whether a process still runs (/proc by default).
        std::function<bool(qint64 pid)> isRunning;
        // The screen that contains a point of the X screen; the screen under the pointer, else the primary one, by default.
        std::function<QScreen*(QPoint point)> screenAt;
        qint64 ownPid = 0;  // this process; the application's own pid when 0
    };

    static constexpr double kActivationSeconds = 0.3;
    static constexpr double kConfirmSeconds = 0.1;
    static constexpr int kConfirmReads = 20;
    // Reads of an insertion through the field's editable text (it shows within
    // milliseconds where the toolkit does it), 0.1 s apart, before the paste.
    static constexpr int kInsertConfirmReads = 5;
    static constexpr int kSelectionReads = 5;  // reads of the restored selection, 0.1 s apart
    static constexpr double kTabPollSeconds = 0.1;
    static constexpr int kTabPolls = 15;
    static constexpr double kTabSettleSeconds = 0.15;
    // A capture that finds no field looks again this often, for this long.
    static constexpr double kLookupIntervalSeconds = 0.1;
    static constexpr double kLookupRetrySeconds = 1.0;

    explicit WritingDesktopTextboxes(Services services);
    ~WritingDesktopTextboxes() override;

    void trackApplications() override;
    QCoro::Task<WritingDestination> capture() override;
    QCoro::Task<void> insert(WritingDestination destination, QString draft, std::stop_token stop) override;

    // Whether a window of this WM_CLASS class is a terminal (compared in lower case).
    static bool isTerminal(const QString& windowClass);

private:
    struct Handle;
    // One lookup of the destination's field: the reading of a usable field, or
    // why there is none ("none", the element's role, or the role followed by
    // " without text"), for the log.
    struct FieldLookup {
        std::optional<platform::TextFieldReading> reading;
        QString role;
    };
    QCoro::Task<FieldLookup> lookUp(qint64 pid, bool ownWindowInFront, platform::TextFieldReadOptions options);
    QCoro::Task<void> paste(std::shared_ptr<const Handle> handle, WritingDestination destination, QString draft,
                            std::stop_token stop);
    QCoro::Task<bool> stillTheDestination(std::shared_ptr<const Handle> handle);
    QCoro::Task<bool> originalTabShows(std::shared_ptr<const Handle> handle);
    QCoro::Task<void> restoreOriginalTab(std::shared_ptr<const Handle> handle, std::stop_token stop);
    QCoro::Task<void> restorePreviousTab(std::shared_ptr<const Handle> handle);
    QCoro::Task<bool> confirmed(std::shared_ptr<const Handle> handle, WritingDestination destination, QString draft,
                                std::stop_token stop, int reads);

    Services services_;
    Clock& clock_;
    qint64 ownPid_;
    int subscription_ = 0;
    // The last other application whose field took the focus, with its window.
    // Shared with the focus listener, which may be called once more after this object is gone.
    std::shared_ptr<std::optional<platform::WindowInfo>> lastExternal_ =
        std::make_shared<std::optional<platform::WindowInfo>>();
};

}  // namespace tz::writing
