#pragma once

#include <QList>

#include <map>
#include <mutex>

namespace tz::platform {

// The keys this process takes with passive grabs (global hotkeys, the keys
// autocomplete takes while a suggestion shows). While one of them is down, the
// keyboard grab the X server holds may be our own: the secure-input test must
// not take it for another program's.
class OwnKeyGrabs {
public:
    static OwnKeyGrabs& shared();

    // The keycodes `owner` grabs now (an empty list when it grabs none).
    void set(const void* owner, QList<quint32> keycodes);
    // Whether one of the grabbed keys is down in `keymap` (XQueryKeymap's 32 bytes).
    bool anyDown(const char (&keymap)[32]) const;

private:
    mutable std::mutex mutex_;
    std::map<const void*, QList<quint32>> keys_;
};

}  // namespace tz::platform
