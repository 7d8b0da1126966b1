#pragma once

#include <QString>

namespace tz::text {

// The first `limit` user-perceived characters (grapheme clusters) of `text`.
QString firstCharacters(const QString& text, int limit);

}  // namespace tz::text
