#pragma once

#include <QString>

namespace tz::writing {

// The number of user-perceived characters (grapheme clusters) of `text`.
int characterCount(const QString& text);

// The one-line summary of the screen context that on-device writing would use.
namespace LocalContextSummary {

enum class Source { WindowText, TextRecognition, Nothing };

// "Uses <n> characters of window text, the field, your profile, the screenshot".
QString summary(Source source, const QString& text, bool hasProfile, bool imageIncluded);

// The expanded content: the text, or a note when it is empty.
QString content(const QString& text);

}  // namespace LocalContextSummary
}  // namespace tz::writing
