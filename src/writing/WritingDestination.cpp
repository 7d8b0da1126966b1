/*
 * Gives each failure kind its user-facing sentence and does the text arithmetic of an insertion.
 * replacing builds the text a field should hold once the draft is in; accepts calls it with the
 * same arguments and compares the result with what was read back. Both count in UTF-16 units and
 * keep no state.
 */
#include "writing/WritingDestination.h"

#include <QGuiApplication>

namespace tz::writing {

QString WritingDestinationError::text(Kind kind) {
    switch (kind) {
        case Kind::Accessibility:
            return QStringLiteral(
                "Turn on the desktop's accessibility support for Tavi Zorvik, then trigger Write with Tavi again.");
        case Kind::NoTextbox:
            return QStringLiteral("Click into an editable textbox, then trigger Write with Tavi again.");
        case Kind::Changed:
            return QStringLiteral(
                "The original textbox changed. Your draft is saved; copy it or start a new writing session.");
        case Kind::Focus:
            return QStringLiteral("Tavi could not restore the original textbox. Your draft is saved and ready to copy.");
        case Kind::BrowserTabUnavailable:
            return QStringLiteral(
                "The original browser tab is no longer available. Your draft is saved and ready to copy.");
        case Kind::InsertionUnverified:
            return QStringLiteral(
                "Tavi could not confirm insertion. Check the textbox before pasting again; your draft is saved.");
    }
    // Reached only by a value outside the enumerators. Without a default label, compiler switch
    // warnings can point out a new Kind that has no sentence.
    return {};
}

WritingDestinationError::WritingDestinationError(Kind kind) : std::runtime_error(text(kind).toStdString()), kind_(kind) {}

QScreen* WritingDestination::screen() const {
    if (screenName.isEmpty()) return nullptr;
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == screenName) return s;
    return nullptr;
}

namespace WritingInsertionPolicy {

std::optional<QString> replacing(const QString& text, WritingRange range, const QString& replacement) {
    const qint64 size = text.size();
    // Comparing the length with what is left after location avoids a sum that could overflow. In 5
    // units, location 5 with length 0 fits as a caret at the end; location 3 with length 3 fails,
    // as 3 > 2.
    if (range.location < 0 || range.length < 0 || range.location > size || range.length > size - range.location)
        return std::nullopt;
    QString result = text;
    result.replace(range.location, range.length, replacement);
    return result;
}

bool accepts(const QString& original, WritingRange range, const QString& draft, const QString& value) {
    const std::optional<QString> expected = replacing(original, range, draft);
    if (!expected) return false;
    if (value == *expected) return true;
    // An empty editor that reports its content as one line feed.
    if (original == QLatin1String("\n") && range.length == 0 && value == draft) return true;
    // One line feed swallowed right after the draft, or else right before it.
    if (value.size() + 1 != expected->size()) return false;
    const auto without = [&](qint64 index) {
        if (index < 0 || index >= expected->size() || expected->at(index) != QLatin1Char('\n')) return false;
        QString shorter = *expected;
        shorter.remove(index, 1);
        return shorter == value;
    };
    // This index is the unit just past the draft. Original "ab\ncd", caret 2 and draft "X" expect
    // "abX\ncd"; dropping index 3 matches a field that shows "abXcd".
    if (without(range.location + draft.size())) return true;
    // With the caret at 3, "ab\nXcd" is expected and index 2 is dropped instead.
    return range.location > 0 && range.location <= expected->size() && without(range.location - 1);
}

}  // namespace WritingInsertionPolicy

}  // namespace tz::writing
