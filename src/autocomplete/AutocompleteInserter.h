#pragma once

#include "platform/SyntheticInput.h"

#include <QString>
#include <QStringList>

namespace tz::AutocompleteInserter {

// The text cut into chunks of at most `limit` UTF-16 units, never inside a
// character (grapheme cluster); a longer single character is a chunk of its
// own. An empty text gives no chunks.
QStringList chunks(const QString& text, int limit);

// Types `text` into the focused application in chunks of 16 units, marked as
// our own input. Returns whether every chunk was posted.
bool type(platform::SyntheticInput& input, const QString& text);

}  // namespace tz::AutocompleteInserter
