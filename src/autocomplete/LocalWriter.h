#pragma once

#include "autocomplete/AutocompleteModelCatalog.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz {

class AutocompleteEngine;

namespace LocalWritingModelCatalog {
// The writing model with exactly this id, or none.
std::optional<AutocompleteModel> model(const QString& id);
// The entry for a stored setting: model(id), else the first writing model.
AutocompleteModel resolve(const QString& id);
// The image projector that belongs to a writing model, or none.
std::optional<AutocompleteModel> projector(const AutocompleteModel& model);
}  // namespace LocalWritingModelCatalog

// The writing assistant's own user of a local model. Only one local model is
// loaded at a time: before loading, each party asks the other to give its
// model back. The writer answers autocomplete's request with release(), which
// refuses while a local draft is being written. Main thread.
class LocalWriter final {
public:
    static constexpr int kContextTokens = 8192;

    LocalWriter();
    // For tests: a writer over a given engine.
    explicit LocalWriter(std::unique_ptr<AutocompleteEngine> engine);
    ~LocalWriter();
    LocalWriter(const LocalWriter&) = delete;
    LocalWriter& operator=(const LocalWriter&) = delete;

    AutocompleteEngine& engine() { return *engine_; }

    // True when the writer's model is released (or none was loaded); false,
    // touching nothing, while a draft is being written.
    QCoro::Task<bool> release();

    // Asks autocomplete to give its model back before the writer loads one.
    // The default does nothing; the central state object replaces it.
    std::function<QCoro::Task<void>()> releaseOtherModel;

    bool isWriting() const { return isWriting_; }
    void setWriting(bool writing) { isWriting_ = writing; }

    // A pending delayed unload of the writing model, if one was scheduled:
    // release() and shutdown() request its stop.
    std::optional<std::stop_source> unloadTask;

    // At quit: stops a pending unload and shuts the engine down (waits for it).
    void shutdown();

private:
    std::unique_ptr<AutocompleteEngine> engine_;
    bool isWriting_ = false;
};

}  // namespace tz
