/*
 * Looks up writing models and their projectors by id, and lets go of the model a writer's engine
 * holds, either on request through release() or for good through shutdown().
 */
#include "autocomplete/LocalWriter.h"

#include "autocomplete/AutocompleteEngine.h"
#include "core/Log.h"

namespace tz {

TZ_LOGGING_CATEGORY(lcLocalWriting, "local-writing")

std::optional<AutocompleteModel> LocalWritingModelCatalog::model(const QString& id) {
    for (const auto& m : all()) {
        if (m.id == id) return m;
    }
    return std::nullopt;
}

// An unknown id falls back to the first model. The fallback is evaluated even when the id is
// found, so all() must never be empty.
AutocompleteModel LocalWritingModelCatalog::resolve(const QString& id) {
    return model(id).value_or(all().first());
}

std::optional<AutocompleteModel> LocalWritingModelCatalog::projector(const AutocompleteModel& model) {
    // Each writing model's projector is listed under the model's id + "-vision".
    if (!LocalWritingModelCatalog::model(model.id)) return std::nullopt;
    const QString id = model.id + QStringLiteral("-vision");
    for (const auto& p : projectors()) {
        if (p.id == id) return p;
    }
    return std::nullopt;
}

LocalWriter::LocalWriter() : LocalWriter(std::make_unique<AutocompleteEngine>(kContextTokens)) {}

// The default releaseOtherModel finishes at once, so it can be awaited before a real one is set.
LocalWriter::LocalWriter(std::unique_ptr<AutocompleteEngine> engine)
    : releaseOtherModel([]() -> QCoro::Task<void> { co_return; }), engine_(std::move(engine)) {}

LocalWriter::~LocalWriter() = default;

QCoro::Task<bool> LocalWriter::release() {
    // A refusal leaves both the model and a pending unload as they were.
    if (isWriting_) co_return false;
    if (unloadTask) unloadTask->request_stop();
    const std::optional<QString> loaded = co_await engine_->loadedModelPath();
    if (loaded) {
        qCInfo(lcLocalWriting) << "Writing model released for autocomplete";
        co_await engine_->unload();
    }
    co_return true;
}

void LocalWriter::shutdown() {
    if (unloadTask) unloadTask->request_stop();
    engine_->shutdown();
}

}  // namespace tz
