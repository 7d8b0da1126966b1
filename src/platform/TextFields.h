#pragma once

#include <QList>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tz::platform {

// Identity of one element of another application's accessibility tree. Two
// readings of the same element carry equal identities; an element that is
// gone never comes back with the same identity in the same session.
struct TextElement {
    QString bus;   // the application's connection on the accessibility bus
    QString path;  // the element's object path there
    bool isNull() const { return bus.isEmpty() || path.isEmpty(); }
    bool operator==(const TextElement&) const = default;
};

// A range of text in UTF-16 code units; start == end is a caret.
struct TextRange {
    int start = 0;
    int end = 0;
    int length() const { return end - start; }
    bool operator==(const TextRange&) const = default;
};

// What the toolkit reports of the font at a place in the text.
struct TextFontAttributes {
    std::optional<QString> name;    // full font name, where reported
    std::optional<QString> family;  // family name
    std::optional<double> size;     // points
    bool operator==(const TextFontAttributes&) const = default;
};

// What to read besides identity, role and state.
struct TextFieldReadOptions {
    // Text longer than this (UTF-16 units) is not copied: `text` stays empty
    // and `length` tells the size.
    int maxLength = 100'000;
    // Caret boxes, field and window frames.
    bool geometry = true;
    // Font at the character before the caret.
    bool font = true;
};

// One reading of a focused element of another application. Positions and
// lengths are UTF-16 code units whatever the toolkit counts in; rectangles are
// screen coordinates (origin top left of the X screen, y down).
struct TextFieldReading {
    TextElement element;
    qint64 pid = 0;            // process id of the application
    QString appName;           // the application's accessible name ("" when none)
    QString toolkit;           // the toolkit's name as it reports it ("GTK", "Qt", "Chromium", …)
    QString role;              // role name, e.g. "text", "entry", "password text", "document web"
    QString name;              // the element's accessible name
    QString description;       // the element's accessible description
    std::optional<QString> placeholder;  // placeholder text, where the toolkit reports it

    bool isEditable = false;       // the EDITABLE state
    bool isMultiLine = false;      // the MULTI_LINE state
    bool isPasswordRole = false;   // the password-text role
    bool keyboardGrabbed = false;  // another client held a keyboard grab when read
    // Secure input: a password field, or any field while another client
    // holds the keyboard. Its text is never read (`text` stays empty).
    bool isSecure() const { return isPasswordRole || keyboardGrabbed; }
    bool hasText = false;          // the element offers text at all
    bool canInsertText = false;    // the element takes editable-text insertion

    int length = 0;                      // whole text, UTF-16 units
    bool textRead = false;               // `text` holds the whole text
    QString text;                        // empty unless `textRead`
    int caret = -1;                      // caret offset, -1 when unknown
    std::optional<TextRange> selection;  // the first selection, none when nothing is selected

    std::optional<QRectF> frame;                 // the element
    // The character before the caret, and the one at the caret (its left edge is
    // the caret); a toolkit may report them 0 high, at the top of their line.
    std::optional<QRectF> previousCharacterBox;
    std::optional<QRectF> caretCharacterBox;
    std::optional<TextFontAttributes> font;      // font at the character before the caret

    QString windowTitle;                // the element's window (frame) name, "" when none
    std::optional<QRectF> windowFrame;  // that window's frame
    // GTK 4 reports every rectangle above relative to the top left of the
    // element's window, not of the screen: the reader places them.
    bool windowRelative = false;
};

// One text-bearing element of a window: its text as read (untrimmed) and
// where it stands on screen.
struct WindowTextLine {
    QString text;
    QRectF frame;
    bool operator==(const WindowTextLine&) const = default;
};

// Something changed in the focused application; the listener reads again.
// Focus: an element took the focus, or a window of the application became the
// active one.
enum class TextFieldChange { Focus, Text, Caret };
using TextFieldListener = std::function<void(TextFieldChange change, qint64 pid, quint64 focusChanges)>;

// Other applications' text fields through the desktop's accessibility bus.
// Every call runs on the layer's own thread under a time limit, so a hung
// application never blocks the caller; a call that runs out of time answers
// as if the element were missing. Field text and typed text are never logged.
class TextFields {
public:
    virtual ~TextFields() = default;

    // The focused element of the application `pid` (the element with the
    // FOCUSED state in its active window); nothing when there is none or
    // the application does not answer in time.
    virtual QCoro::Task<std::optional<TextFieldReading>> readFocused(qint64 pid, TextFieldReadOptions options) = 0;
    // The editable text element of the application `pid` that last took the
    // focus (seen since this layer was made), read whether or not it still
    // has the focus: the field of a window that is no longer active. Nothing
    // when none is known, it is gone, or it does not answer.
    virtual QCoro::Task<std::optional<TextFieldReading>> readLastFocused(qint64 pid, TextFieldReadOptions options) {
        Q_UNUSED(pid);
        Q_UNUSED(options);
        co_return std::nullopt;
    }
    // The same element read again; nothing when it is gone or does not answer.
    virtual QCoro::Task<std::optional<TextFieldReading>> read(TextElement element, TextFieldReadOptions options) = 0;

    // Gives the element the keyboard focus; whether the toolkit accepted.
    virtual QCoro::Task<bool> focus(TextElement element) = 0;
    // Selects `range` (a caret when empty); whether the toolkit accepted.
    virtual QCoro::Task<bool> select(TextElement element, TextRange range) = 0;
    // Inserts `text` at `position` through the element's editable text.
    // False when the element has none or refused. A true answer is no proof:
    // read the element again to confirm.
    virtual QCoro::Task<bool> insertText(TextElement element, int position, QString text) = 0;

    // The text-bearing elements (labels, text fields and areas, paragraphs,
    // headings) of the application's active window, breadth first, in walk
    // order; `excluded` (the focused field) and password fields give nothing.
    // An element's text is cut at `maxLength` units. The walk ends after 6,000
    // elements or 0.8 s; empty when nothing is readable.
    virtual QCoro::Task<QList<WindowTextLine>> readWindowLines(qint64 pid, TextElement excluded, int maxLength) {
        Q_UNUSED(pid);
        Q_UNUSED(excluded);
        Q_UNUSED(maxLength);
        co_return QList<WindowTextLine>{};
    }

    // Focus, text and caret changes in any application, delivered on the
    // thread that subscribed (which must run an event loop), with the number
    // of focus changes announced up to this one. Returns an id.
    virtual int subscribe(TextFieldListener listener) = 0;
    virtual void unsubscribe(int id) = 0;
    // How many focus changes were announced so far, counted the moment each is
    // read, before its listeners hear of it; safe on any thread. A count ahead
    // of the last one a listener got means a focus change is on its way to it.
    virtual quint64 focusChanges() const = 0;
};

}  // namespace tz::platform
