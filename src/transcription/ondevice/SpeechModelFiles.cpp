/*
 * Adapts the static queries of the speech model store, and its download, to the callbacks the
 * transcriber works with.
 */
#include "transcription/ondevice/SpeechModelFiles.h"

#include "transcription/models/SpeechModelStore.h"

namespace tz::ondevice {

LocalTranscriber::ModelFiles speechModelFiles() {
    auto store = std::make_shared<SpeechModelStore>();
    LocalTranscriber::ModelFiles files;
    files.isInstalled = [] { return SpeechModelStore::isModelInstalled(); };
    files.modelFilePath = [] { return SpeechModelStore::modelFilePath(); };
    files.modelsFolder = [] { return SpeechModelStore::modelsFolder(); };
    files.readyMarkerPath = [] { return SpeechModelStore::readyMarkerPath(); };
    // The callback shares ownership of the store, so the store lives as long as some copy of it
    // does.
    files.download = [store](std::function<void(double)> onProgress) { return store->download(std::move(onProgress)); };
    return files;
}

}  // namespace tz::ondevice
