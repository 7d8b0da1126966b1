/*
 * Turns one accessibility reading of the focused field into a snapshot for the suggestion cycle,
 * or into nothing. read() awaits the raw reading; snapshot() then places its rectangles on the
 * screen, turns down what cannot be completed, cuts the text at the caret and lets caretAndFont()
 * pick a caret that isPlausible() accepts. When a Chromium-based browser gives no reading, or
 * shows web content in place of a text field, the accessibility switch is tried once for its
 * process. mutex_ guards the record of tried processes and the two values that keep the log from
 * repeating itself.
 */
#include "autocomplete/AutocompleteFieldReader.h"

#include "autocomplete/AutocompleteText.h"
#include "core/Log.h"

#include <cmath>

namespace tz {

TZ_LOGGING_CATEGORY(lcField, "autocomplete-field")

namespace {

// Used both as the limit asked of the platform and as the cut-off in snapshot(): a field whose
// length is 100,001 gives no snapshot at all, not one of a part of its text.
constexpr int kMaxLength = 100'000;
// The text after the caret serves just the end-of-line test, so a slice of it will do and a long
// document is not copied.
constexpr int kTextAfterCaret = 400;
// How far outside the field's frame a caret may lie on each side. For a field from x 100 to 500, a
// caret at x 80 passes and one at x 70 does not.
constexpr double kFieldSlack = 24;

// Roles of the web content a browser shows before its text fields are exposed.
bool isWebContentRole(const QString& role) {
    return role == QLatin1String("document web") || role == QLatin1String("frame") ||
           role == QLatin1String("panel") || role == QLatin1String("section") ||
           role == QLatin1String("internal frame");
}

}  // namespace

AutocompleteFieldReader::AutocompleteFieldReader(std::shared_ptr<platform::TextFields> fields,
                                                 std::shared_ptr<platform::AccessibilitySwitch> accessibility)
    : fields_(std::move(fields)), accessibility_(std::move(accessibility)) {}

const QSet<QString>& AutocompleteFieldReader::chromiumBundleIDs() {
    // Built at the first call and shared from then on. Entries have to be lower case, because the
    // caller lowers the id before looking it up.
    static const QSet<QString> ids{
        QStringLiteral("google-chrome"),  QStringLiteral("google-chrome-beta"), QStringLiteral("google-chrome-unstable"),
        QStringLiteral("brave-browser"),  QStringLiteral("microsoft-edge"),     QStringLiteral("vivaldi-stable"),
        QStringLiteral("opera"),          QStringLiteral("chromium"),           QStringLiteral("chromium-browser"),
    };
    return ids;
}

QCoro::Task<std::optional<AutocompleteFieldSnapshot>> AutocompleteFieldReader::read(Application application,
                                                                                    bool improveBrowserCompatibility) {
    if (!fields_) co_return std::nullopt;
    platform::TextFieldReadOptions options;
    options.maxLength = kMaxLength;
    const auto reading = co_await fields_->readFocused(application.pid, options);
    if (!reading) {
        // A browser started without its accessibility shows no focused
        // element at all: that is where the switch helps.
        enableBrowserAccessibility(application, improveBrowserCompatibility);
        co_return std::nullopt;
    }
    co_return snapshot(application, *reading, improveBrowserCompatibility);
}

void AutocompleteFieldReader::enableBrowserAccessibility(const Application& application, bool improve) {
    // These returns come before the process is recorded, so a browser met while the setting is off
    // can still be tried once it is on.
    if (!improve || !application.bundleID || !accessibility_) return;
    const QString id = application.bundleID->toLower();
    if (!chromiumBundleIDs().contains(id)) return;
    std::lock_guard lock(mutex_);
    // The process is recorded before the switch is looked at. An enable() that fails is therefore
    // not repeated at the next reading; restoreApplications() allows another try.
    if (touched_.contains(application.pid)) return;
    // Linux has one switch for the whole session; a browser reads it only at
    // its start (and shows its pages only with its renderer-accessibility flag).
    touched_.insert(application.pid, QStringLiteral("IsEnabled"));
    if (accessibility_->isEnabled()) return;
    if (accessibility_->enable()) qCInfo(lcField, "Enabled browser accessibility: %s", qUtf8Printable(id));
}

void AutocompleteFieldReader::restoreApplications() {
    // The session's switch stays on: other applications (Qt's, the browser
    // after its restart) rely on it, and it only makes them describe their
    // windows. Every application is tried afresh.
    std::lock_guard lock(mutex_);
    touched_.clear();
}

platform::TextFieldReading AutocompleteFieldReader::placed(const platform::TextFieldReading& reading,
                                                           const std::optional<QPointF>& windowOrigin) {
    platform::TextFieldReading r = reading;
    if (!reading.windowRelative) return r;
    // With the origin (200, 100), a character box at (10, 20) moves to (210, 120). An absent
    // rectangle stays absent.
    for (std::optional<QRectF>* rect : {&r.frame, &r.windowFrame, &r.previousCharacterBox, &r.caretCharacterBox}) {
        if (!*rect) continue;
        if (windowOrigin) {
            (*rect)->translate(*windowOrigin);
        } else {
            rect->reset();  // nowhere known on the screen
        }
    }
    return r;
}

std::optional<AutocompleteFieldSnapshot> AutocompleteFieldReader::snapshot(const Application& application,
                                                                           const platform::TextFieldReading& raw,
                                                                           bool improveBrowserCompatibility) {
    // Comes first, so that the plausibility test compares the caret and the field's frame in the
    // same screen coordinates.
    const platform::TextFieldReading reading = placed(raw, application.windowOrigin);
    const QString app = application.bundleID.value_or(QStringLiteral("?"));
    // Password fields, and any field while another program holds the
    // keyboard, are never read.
    if (reading.isSecure()) return std::nullopt;

    if (!reading.isEditable || !reading.hasText) {
        {
            // The lock has to end with this block: enableBrowserAccessibility() below takes the
            // same mutex, which is not recursive, and would wait for itself.
            std::lock_guard lock(mutex_);
            const QString key = QStringLiteral("%1 %2").arg(reading.pid).arg(reading.role);
            // Logged when the process or the role differs from the last one skipped; otherwise
            // each pass over the same element would add a line.
            if (key != lastSkippedRole_) {
                lastSkippedRole_ = key;
                qCInfo(lcField, "Not a text field: app=%s role=%s", qUtf8Printable(app), qUtf8Printable(reading.role));
            }
        }
        if (isWebContentRole(reading.role)) enableBrowserAccessibility(application, improveBrowserCompatibility);
        return std::nullopt;
    }

    if (reading.length > kMaxLength || !reading.textRead) return std::nullopt;
    const QString& value = reading.text;
    if (reading.selection && reading.selection->length() != 0) return std::nullopt;  // only a collapsed caret
    const int location = reading.caret;
    // A caret equal to the text's size is valid and stands for its end. A negative one, or one
    // past the text that was read, would make the slices below wrong.
    if (location < 0 || location > value.size()) return std::nullopt;

    AutocompleteFieldSnapshot s;
    s.element = reading.element;
    s.pid = application.pid;
    s.bundleID = application.bundleID;
    // The desktop's name for the application, else its own accessible name, else its window class.
    s.appName = !application.appName.isEmpty() ? application.appName
                : !reading.appName.isEmpty()    ? reading.appName
                                                : application.bundleID.value_or(QString());
    s.windowTitle = reading.windowTitle;
    s.windowFrame = reading.windowFrame;
    s.fieldFrame = reading.frame;
    s.isEmpty = AutocompleteText::isEffectivelyEmpty(value, reading.placeholder);
    // Kept for the window's lines, which are read later and need the same shift.
    if (reading.windowRelative && application.windowOrigin) s.windowOffset = *application.windowOrigin;
    // With "Dear Bob" and the caret at 5, "Dear " is kept as the text before it and "Bob" goes to
    // the end-of-line test.
    s.textBeforeCaret = value.left(location);
    const QString after = value.mid(location, std::min<qsizetype>(value.size() - location, kTextAfterCaret));
    s.caretAtLineEnd = AutocompleteText::caretIsAtLineEnd(after);

    const auto found = caretAndFont(reading, location, value);
    s.caret = found.caret;
    s.font = found.font;
    // Just the "range" way takes both place and height from the preceding character. The "line"
    // way may use that character's position, but its height comes from the font.
    s.caretIsCharacterBox = found.method == QLatin1String("range");

    std::lock_guard lock(mutex_);
    // Readings of the same element in a row log one line. In it, -1 stands for a missing caret or
    // font.
    if (!lastLoggedElement_ || !(*lastLoggedElement_ == reading.element)) {
        lastLoggedElement_ = reading.element;
        const QString fontName = s.font ? s.font->name.value_or(s.font->family.value_or(QStringLiteral("-")))
                                        : QStringLiteral("-");
        qCInfo(lcField, "Field: app=%s role=%s caret=%s h=%ld font=%s size=%f", qUtf8Printable(app),
               qUtf8Printable(reading.role), qUtf8Printable(found.method),
               s.caret ? long(s.caret->height()) : -1L, qUtf8Printable(fontName), s.font ? s.font->size : -1.0);
    }
    return s;
}

bool AutocompleteFieldReader::isPlausible(const QRectF& c, const std::optional<QRectF>& field) {
    // A box of height 0 fails here, which sends caretAndFont() on to its "line" way.
    if (c.height() < 6 || c.height() > 120) return false;
    if (!std::isfinite(c.x()) || !std::isfinite(c.y())) return false;
    if (c.x() == 0 && c.y() == 0) return false;
    // Without a usable frame there is nothing to compare with, so the tests above decide alone.
    if (!field || field->width() <= 0 || field->height() <= 0) return true;
    const QRectF grown = field->adjusted(-kFieldSlack, -kFieldSlack, kFieldSlack, kFieldSlack);
    // The line's vertical centre is tested rather than its top, so a line partly scrolled out of
    // the field counts by its middle.
    const QPointF p(c.x(), c.center().y());
    return p.x() >= grown.left() && p.x() <= grown.right() && p.y() >= grown.top() && p.y() <= grown.bottom();
}

std::optional<AutocompleteFieldFont> AutocompleteFieldReader::font(
    const std::optional<platform::TextFontAttributes>& attributes) {
    if (!attributes || !attributes->size) return std::nullopt;
    const double size = *attributes->size;
    // Written as a negated range so that a NaN size is turned down too: comparisons with NaN are
    // false.
    if (!(size >= 6 && size <= 96)) return std::nullopt;
    return AutocompleteFieldFont{attributes->name, attributes->family, size};
}

// Tries three places in turn and returns the first plausible one: the right edge of the character
// before the caret, the left edge of the box at the caret, then a box of no height given the
// height of a line.
AutocompleteFieldReader::CaretAndFont AutocompleteFieldReader::caretAndFont(const platform::TextFieldReading& reading,
                                                                            int location, const QString& text) {
    // After a line break the previous character belongs to the line above, so its right edge would
    // put the caret there. The range test comes before at(), which needs a valid index.
    const bool afterCharacter = location >= 1 && location <= text.size() && text.at(location - 1) != u'\n' &&
                                text.at(location - 1) != u'\r';
    if (afterCharacter && reading.previousCharacterBox) {
        const QRectF& b = *reading.previousCharacterBox;
        const QRectF candidate(b.right(), b.top(), 1, b.height());
        if (isPlausible(candidate, reading.frame)) return {candidate, font(reading.font), QStringLiteral("range")};
    }
    if (reading.caretCharacterBox) {
        const QRectF& b = *reading.caretCharacterBox;
        const QRectF candidate(b.left(), b.top(), 1, b.height());
        if (isPlausible(candidate, reading.frame)) return {candidate, std::nullopt, QStringLiteral("collapsed")};
    }
    // Boxes of no height (KTextEditor) still tell where the caret's line begins:
    // the line is as tall as the field's font makes it (a font of f points on a
    // line of f / 0.78 points, at 96 pixels per inch).
    const auto fieldFont = font(reading.font);
    if (fieldFont) {
        // A 12 point font gives 12 × 96 / 72 = 16 pixels, and 16 / 0.78 = 20.5 is rounded to a
        // line of 21.
        const double line = std::round(fieldFont->size * 96.0 / 72.0 / 0.78);
        std::optional<QRectF> candidate;
        if (afterCharacter && reading.previousCharacterBox && reading.previousCharacterBox->height() == 0) {
            candidate = QRectF(reading.previousCharacterBox->right(), reading.previousCharacterBox->top(), 1, line);
        } else if (reading.caretCharacterBox && reading.caretCharacterBox->height() == 0) {
            candidate = QRectF(reading.caretCharacterBox->left(), reading.caretCharacterBox->top(), 1, line);
        }
        if (candidate && isPlausible(*candidate, reading.frame)) return {candidate, fieldFont, QStringLiteral("line")};
    }
    // The snapshot is still made in this case, without a caret and without a font; the overlay is
    // then left with the field's frame.
    return {std::nullopt, std::nullopt, QStringLiteral("none")};
}

}  // namespace tz
