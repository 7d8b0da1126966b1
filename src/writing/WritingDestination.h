#pragma once

#include <QPointer>
#include <QScreen>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz::writing {

// A span of a field's text in UTF-16 units; length 0 is a caret.
struct WritingRange {
    qint64 location = 0;
    qint64 length = 0;
    bool operator==(const WritingRange&) const = default;
};

// The failures of capture and insertion; what() is the sentence shown to the user.
class WritingDestinationError : public std::runtime_error {
public:
    enum class Kind { Accessibility, NoTextbox, Changed, Focus, BrowserTabUnavailable, InsertionUnverified };
    explicit WritingDestinationError(Kind kind);
    Kind kind() const { return kind_; }
    static QString text(Kind kind);
    bool operator==(const WritingDestinationError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

// The text layer's own reference to the captured field and window (their
// identity on the accessibility bus and the window system). Only the text
// layer that made it reads it.
class WritingFieldHandle {
public:
    virtual ~WritingFieldHandle() = default;
};

// The browser tab that showed when the field was captured, as the browser's
// accessibility tree names it (Chromium exposes its tab strip and the page's
// address; other browsers may give neither).
struct WritingBrowserTab {
    QString title;
    std::optional<QString> address;
};

// The captured text field of another application, for one writing session.
struct WritingDestination {
    QString appName;       // the application's name as the desktop shows it; empty when unknown
    qint64 pid = 0;        // the application's process
    QString windowClass;   // the window's WM_CLASS class
    QString windowTitle;   // empty when unreadable
    QString label;         // what the field is called; "Textbox" when it has no name
    QString originalText;  // the field's text at capture
    WritingRange range;    // the selection at capture
    QString selectedText;  // originalText inside range; empty for a caret
    QPointer<QScreen> screen;
    std::optional<WritingBrowserTab> browserTab;
    std::shared_ptr<WritingFieldHandle> handle;

    // The application's name, or `fallback` when it has none.
    QString appNameOr(const QString& fallback) const { return appName.isEmpty() ? fallback : appName; }
};

// The range-checked replacement that capture and insertion share.
namespace WritingInsertionPolicy {

// `text` with `range` replaced by `replacement`, or nothing when the range does not fit the text.
std::optional<QString> replacing(const QString& text, WritingRange range, const QString& replacement);

// Whether `value`, read back from the field after the paste, shows `draft` in
// place of `range` of `original` (allowing for an empty editor that reports a
// lone line feed, and for one line feed swallowed right after or before the draft).
bool accepts(const QString& original, WritingRange range, const QString& draft, const QString& value);

}  // namespace WritingInsertionPolicy

// Reads the focused field of the application the user works in and puts a
// draft back into it: the desktop's side of the writing assistant.
class WritingTextboxes {
public:
    virtual ~WritingTextboxes() = default;
    // Starts remembering the last active application other than this one.
    virtual void trackApplications() = 0;
    // The focused editable field of that application, with its text and
    // selection. Throws WritingDestinationError (Accessibility, NoTextbox).
    virtual QCoro::Task<WritingDestination> capture() = 0;
    // Replaces the captured selection with `draft` and confirms it in the field.
    // Throws WritingDestinationError, or CancelledError when `stop` is requested.
    virtual QCoro::Task<void> insert(WritingDestination destination, QString draft, std::stop_token stop) = 0;
};

}  // namespace tz::writing
