/*
 * Binds libwhisper at run time and turns one buffer of audio samples into segments of text, with
 * word timings when asked. The constructor must get through three steps in order: map the library,
 * fill the function table, then load the CPU back ends, which a model needs. After that, loadModel
 * puts a context in context_, transcribe runs the recognizer on it and copies the results out, and
 * unloadModel frees it. Failures surface as WhisperError, and transcribe refuses to run without a
 * model.
 */
#include "speech-worker/WhisperLibrary.h"

#include "whisper.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace tz::speech {

// The library's functions the worker calls, resolved once when it loads.
#define WHISPER_FUNCTIONS(X) \
    X(whisper_version) \
    X(whisper_log_set) \
    X(whisper_context_default_params) \
    X(whisper_init_from_file_with_params) \
    X(whisper_free) \
    X(whisper_full_default_params) \
    X(whisper_full) \
    X(whisper_full_n_segments) \
    X(whisper_full_lang_id) \
    X(whisper_lang_str) \
    X(whisper_full_get_segment_t0) \
    X(whisper_full_get_segment_t1) \
    X(whisper_full_get_segment_text) \
    X(whisper_full_n_tokens) \
    X(whisper_full_get_token_text) \
    X(whisper_full_get_token_data) \
    X(whisper_token_eot)

// Each pointer takes its type from the declaration in whisper.h, so calls through the table are
// checked like direct calls. A function added to the list gets both its slot here and its lookup
// in the constructor.
struct WhisperLibrary::Api {
#define WAPI(name) decltype(&::name) name = nullptr;
    WHISPER_FUNCTIONS(WAPI)
#undef WAPI
};

namespace {
// whisper and ggml report through this; only warnings and errors reach the worker's error output.
void logToStderr(enum ggml_log_level level, const char* text, void*) {
    if (level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
}

// F is deduced from the slot, so the untyped address gets the type that slot was declared with. A
// missing symbol throws here, while the library loads, and not at the first call through a null
// pointer.
template <typename F>
void resolve(void* handle, F& slot, const char* name) {
    slot = reinterpret_cast<F>(dlsym(handle, name));
    if (!slot) throw WhisperError(std::string("libwhisper lacks ") + name);
}
}  // namespace

WhisperLibrary::WhisperLibrary(const std::string& libDir) : api_(std::make_unique<Api>()) {
    const std::string path = libDir + "/libwhisper.so";
    // RTLD_NOW binds undefined functions at once, so an incomplete library fails here and not in
    // the middle of a transcription. RTLD_LOCAL keeps its symbols, ggml's included, from resolving
    // references in libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw WhisperError(std::string("cannot load ") + path + ": " + dlerror());
#define WAPI(name) resolve(handle_, api_->name, #name);
    WHISPER_FUNCTIONS(WAPI)
#undef WAPI
    api_->whisper_log_set(logToStderr, nullptr);
    // This build does not load its CPU back end itself: its own loader must run before a model loads.
    using LoadAll = void (*)(const char*);
    // This signature is written by hand, so the compiler can't check it against the library as it
    // does for the table. dlsym on a handle also searches the library's dependencies, so the
    // loader may live in a separate ggml library.
    auto loadAll = reinterpret_cast<LoadAll>(dlsym(handle_, "ggml_backend_load_all_from_path"));
    if (!loadAll) throw WhisperError("libwhisper's ggml lacks its back-end loader");
    loadAll(libDir.c_str());
}

WhisperLibrary::~WhisperLibrary() {
    unloadModel();
    // The library stays mapped: ggml's back ends keep threads and registries until exit.
}

std::string WhisperLibrary::version() const {
    return api_->whisper_version();
}

void WhisperLibrary::loadModel(const std::string& path) {
    // The old model goes first, so two models are not held in memory together. If the new one then
    // fails to load, no model is left and hasModel returns false.
    unloadModel();
    whisper_context_params params = api_->whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    context_ = api_->whisper_init_from_file_with_params(path.c_str(), params);
    if (!context_) throw WhisperError("the speech model could not be loaded from " + path);
}

void WhisperLibrary::unloadModel() {
    if (context_) api_->whisper_free(static_cast<whisper_context*>(context_));
    // Clearing the pointer makes a second call do nothing, which loadModel and the destructor rely
    // on.
    context_ = nullptr;
}

bool WhisperLibrary::hasModel() const {
    return context_ != nullptr;
}

WhisperResult WhisperLibrary::transcribe(const float* samples, std::size_t count, const WhisperOptions& o) {
    auto* ctx = static_cast<whisper_context*>(context_);
    if (!ctx) throw WhisperError("no speech model is loaded");
    // whisper_full takes the sample count as an int, so a larger value would not survive the cast
    // below.
    if (count > static_cast<std::size_t>(INT_MAX)) throw WhisperError("the audio is too long for one call");
    whisper_full_params p = api_->whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.n_threads = std::max(1, o.threads);
    p.translate = false;
    p.no_timestamps = o.withoutTimestamps;
    p.print_special = !o.skipSpecialTokens;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.token_timestamps = o.wordTimestamps;
    // Zero means no limit to whisper. A sampleLength of 100 passes as 100, 224 or more becomes 0,
    // and 0 or less becomes 1 so that it does not lift the limit by accident.
    p.max_tokens = o.sampleLength < 224 ? std::max(1, o.sampleLength) : 0;
    // The pointer borrows the string inside the caller's options, which outlives the whisper_full
    // call.
    p.language = o.language ? o.language->c_str() : "auto";
    p.detect_language = false;  // true would only detect, not transcribe
    p.suppress_blank = o.suppressBlank;
    p.temperature = o.temperature;
    // Only whether the count is above zero matters here. An increment of 0 turns off whisper's
    // retries at higher temperatures.
    p.temperature_inc = o.temperatureFallbackCount > 0 ? o.temperatureIncrement : 0.0f;
    p.entropy_thold = o.compressionRatioThreshold;
    p.logprob_thold = o.logProbThreshold;
    p.no_speech_thold = o.noSpeechThreshold;
    p.greedy.best_of = std::max(1, o.topK);
    if (api_->whisper_full(ctx, p, samples, static_cast<int>(count)) != 0)
        throw WhisperError("the recognizer failed on this audio");

    WhisperResult result;
    if (o.language) {
        result.language = *o.language;
    } else {
        // The id is negative when there is no language to report, and it must not be used for a
        // lookup then.
        const int lang = api_->whisper_full_lang_id(ctx);
        const char* langName = lang >= 0 ? api_->whisper_lang_str(lang) : nullptr;
        result.language = langName ? langName : "unknown";
    }
    const whisper_token eot = api_->whisper_token_eot(ctx);
    const int n = api_->whisper_full_n_segments(ctx);
    for (int i = 0; i < n; ++i) {
        WhisperSegment segment;
        // Whisper counts time in hundredths of a second, so 150 becomes 1.5 seconds.
        segment.start = static_cast<float>(api_->whisper_full_get_segment_t0(ctx, i)) / 100.0f;
        segment.end = static_cast<float>(api_->whisper_full_get_segment_t1(ctx, i)) / 100.0f;
        segment.text = api_->whisper_full_get_segment_text(ctx, i);
        if (o.wordTimestamps) {
            const int tokens = api_->whisper_full_n_tokens(ctx, i);
            for (int t = 0; t < tokens; ++t) {
                const whisper_token_data data = api_->whisper_full_get_token_data(ctx, i, t);
                if (data.id >= eot) continue;  // special and timestamp tokens carry no word
                const std::string piece = api_->whisper_full_get_token_text(ctx, i, t);
                if (piece.empty()) continue;
                const float t0 = static_cast<float>(data.t0) / 100.0f;
                const float t1 = static_cast<float>(data.t1) / 100.0f;
                // A piece that starts with a space begins a word; others continue it.
                if (segment.words.empty() || piece.front() == ' ') {
                    // The first piece opens a word even without a leading space, since there is
                    // nothing to continue. The pieces " hel", "lo" and " you" give the words "
                    // hello" and " you".
                    segment.words.push_back({piece, t0, t1});
                } else {
                    segment.words.back().text += piece;
                    // The maximum keeps a word's end from moving backwards when a later piece
                    // carries an earlier time.
                    segment.words.back().end = std::max(segment.words.back().end, t1);
                }
            }
        }
        result.segments.push_back(std::move(segment));
    }
    return result;
}

}  // namespace tz::speech
