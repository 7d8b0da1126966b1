#pragma once

#include <QString>

#include <stdexcept>

namespace tz {

class TempRootError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one private folder for transient files: $XDG_RUNTIME_DIR/tavi-zorvik, else
// a per-user folder in the temp directory. It is created 0700 and used only when
// it is owned by this user and closed to everyone else.
namespace TempRoot {

// The root folder; throws TempRootError when it cannot be made private.
QString path();

// A new folder "<prefix><UUID>" under the root, mode 0700.
QString makeWorkFolder(const QString& prefix);

// A path "<prefix><UUID><suffix>" under the root; nothing is created.
QString uniqueFilePath(const QString& prefix, const QString& suffix);

// Creates (or truncates) a file readable and writable by this user only.
bool createPrivateFile(const QString& filePath);

// Test hook: use `root` instead of the default location ("" restores it).
void setOverrideForTesting(const QString& root);

}  // namespace TempRoot
}  // namespace tz
