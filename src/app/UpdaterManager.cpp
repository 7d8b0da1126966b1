/*
 * Hands out the one process-wide updater holder, built on first use.
 */
#include "app/UpdaterManager.h"

namespace tz::app {

UpdaterManager& UpdaterManager::shared() {
    static UpdaterManager manager;
    return manager;
}

}  // namespace tz::app
