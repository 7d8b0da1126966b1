#pragma once

#include <QString>

#include <stdexcept>

namespace tz {

class TempRootError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The private folders for transient files, created 0700 and used only when
// owned by this user and closed to everyone else:
// - path(): meeting work folders, recordings in progress, job folders and
//   spools, on disk under $XDG_CACHE_HOME/tavi-zorvik. Not the runtime
//   directory: that is a small RAM-backed tmpfs, wiped at logout, which a long
//   meeting could fill.
// - runtimePath(): small runtime files such as the instance socket, in
//   $XDG_RUNTIME_DIR/tavi-zorvik (else a per-user folder in the temp directory).
namespace TempRoot {

// The root folder on disk; throws TempRootError when it cannot be made private.
QString path();

// The folder for small runtime files; throws TempRootError like path().
QString runtimePath();

// A new folder "<prefix><UUID>" under the root, mode 0700.
QString makeWorkFolder(const QString& prefix);

// A path "<prefix><UUID><suffix>" under the root; nothing is created.
QString uniqueFilePath(const QString& prefix, const QString& suffix);

// Creates (or truncates) a file readable and writable by this user only.
bool createPrivateFile(const QString& filePath);

// Test hook: use `root` instead of both default locations ("" restores them).
void setOverrideForTesting(const QString& root);

}  // namespace TempRoot
}  // namespace tz
