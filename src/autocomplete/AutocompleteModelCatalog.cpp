/*
 * Holds the built-in tables of downloadable model files and turns an entry into its download
 * address. Each table is built on first use and then stays unchanged, so references to it remain
 * valid while the program runs. Stored ids are looked up in the autocomplete table alone; the
 * writing models and their projectors are separate lists. The one piece of changeable state is the
 * hub address override, which is guarded by a mutex and read whenever an address is built.
 */
#include "autocomplete/AutocompleteModelCatalog.h"

#include "ModelHubConfig.h"

#include <mutex>

namespace tz {

namespace {

namespace cfg = deployment::models;

// A static inside a function is created on the first call, and C++ makes that creation
// thread-safe, so neither this mutex nor the string below depends on the initialization order of
// other files.
std::mutex& hubMutex() {
    static std::mutex m;
    return m;
}

// Returns a bare reference, so hubMutex must be held for as long as the string is read or written
// through it.
QString& hubOverride() {
    static QString value;
    return value;
}

// The initializers follow the field order of AutocompleteModel. Most fields are QString, so two
// swapped ones would still compile. Sizes are qint64 because some entries, such as 4977171584
// bytes, do not fit in 32 bits. Without a storedName, diskName() falls back to fileName.
AutocompleteModel entry(const char* id, const char* name, const char* summary, const QString& repository,
                        const char* revision, const char* fileName, const char* sha256, qint64 bytes, int memory,
                        std::optional<QString> storedName = std::nullopt) {
    return AutocompleteModel{QString::fromUtf8(id),       QString::fromUtf8(name),     QString::fromUtf8(summary),
                             repository,                  QString::fromUtf8(revision), QString::fromUtf8(fileName),
                             QString::fromUtf8(sha256),   bytes,                       memory,
                             std::move(storedName)};
}

QString ownedRepository(const char* owner, const char* name) {
    return QString::fromUtf8(owner) + QLatin1Char('/') + QString::fromUtf8(name);
}

}  // namespace

// The base is joined to the repository with no separator, so it must end in a slash. It is read at
// call time, so an override also applies to entries built earlier.
QUrl AutocompleteModel::downloadURL() const {
    return QUrl(AutocompleteModelCatalog::hubBaseURL() + repository + QStringLiteral("/resolve/") + revision +
                QLatin1Char('/') + fileName);
}

// Position matters: resolve() falls back to the first entry, so reordering the list changes which
// model an unknown id gets.
const QList<AutocompleteModel>& AutocompleteModelCatalog::all() {
    static const QList<AutocompleteModel> list{
        entry("qwen3.5-2b-base", "Qwen3.5 2B", "Recommended. Fast, good in German and English.",
              ownedRepository(cfg::kOwnerQwen35_2B, "Qwen3.5-2B-Base-GGUF"), cfg::kRevisionQwen35_2B,
              "Qwen3.5-2B-Base.Q4_K_M.gguf", cfg::kSha256Qwen35_2B, 1274396800, 8),
        entry("gemma-4-e2b-base", "Gemma 4 E2B Base", "Google's small model. Similar to Qwen 2B, larger download.",
              ownedRepository(cfg::kOwnerGemma4E2B, "gemma-4-E2B-i1-GGUF"), cfg::kRevisionGemma4E2B,
              "gemma-4-E2B.i1-Q4_K_M.gguf", cfg::kSha256Gemma4E2B, 3427862240, 16),
        entry("qwen3.5-4b-base", "Qwen3.5 4B",
              "More specific wording, about half as fast. For computers with 16 GB or more.",
              ownedRepository(cfg::kOwnerQwen35_4B, "Qwen3.5-4B-Base-GGUF"), cfg::kRevisionQwen35_4B,
              "Qwen3.5-4B-Base.Q4_K_M.gguf", cfg::kSha256Qwen35_4B, 2708804608, 16),
        entry("eurollm-1.7b", "EuroLLM 1.7B", "Fastest and smallest. Good in German, weaker in English.",
              ownedRepository(cfg::kOwnerEuroLlm17B, "EuroLLM-1.7B-GGUF"), cfg::kRevisionEuroLlm17B,
              "EuroLLM-1.7B.Q4_K_M.gguf", cfg::kSha256EuroLlm17B, 1045156608, 8),
    };
    return list;
}

// The comparison is exact and case-sensitive, and the result is a copy. An id from the writing
// list, such as "gemma-4-e2b-it", gives nullopt.
std::optional<AutocompleteModel> AutocompleteModelCatalog::model(const QString& id) {
    for (const auto& m : all()) {
        if (m.id == id) return m;
    }
    return std::nullopt;
}

// An empty or unknown id gives "qwen3.5-2b-base". The fallback is evaluated even when the id is
// found, so the list must never be empty.
AutocompleteModel AutocompleteModelCatalog::resolve(const QString& id) {
    return model(id).value_or(all().first());
}

// The test for empty and the copy happen under one lock, so no other thread can replace the
// override between them. The mutex is not recursive: a caller already holding it must not come
// here.
QString AutocompleteModelCatalog::hubBaseURL() {
    std::lock_guard lock(hubMutex());
    return hubOverride().isEmpty() ? QString::fromUtf8(cfg::kHubBaseUrl) : hubOverride();
}

void AutocompleteModelCatalog::setHubBaseURLForTesting(const QString& base) {
    std::lock_guard lock(hubMutex());
    hubOverride() = base;
}

const QList<AutocompleteModel>& LocalWritingModelCatalog::all() {
    static const QList<AutocompleteModel> list{
        entry("gemma-4-e4b-it", "Gemma 4 E4B Instruct",
              "Recommended for writing on this computer. Better drafts, larger download.",
              QStringLiteral("unsloth/gemma-4-E4B-it-GGUF"), cfg::kRevisionGemma4E4BIt, "gemma-4-E4B-it-Q4_K_M.gguf",
              cfg::kSha256Gemma4E4BIt, 4977171584, 16),
        entry("gemma-4-e2b-it", "Gemma 4 E2B Instruct", "Faster and smaller. Fine for short replies.",
              QStringLiteral("unsloth/gemma-4-E2B-it-GGUF"), cfg::kRevisionGemma4E2BIt, "gemma-4-E2B-it-Q4_K_M.gguf",
              cfg::kSha256Gemma4E2BIt, 3106738272, 8),
    };
    return list;
}

// Both files are called "mmproj-F16.gguf" in their repositories, so each entry has a storedName to
// keep one from taking the other's place on disk; downloadURL() still uses fileName. Repository
// and revision match the writing model's entry, and the id is that model's id plus "-vision".
const QList<AutocompleteModel>& LocalWritingModelCatalog::projectors() {
    static const QList<AutocompleteModel> list{
        entry("gemma-4-e4b-it-vision", "Image understanding for Gemma 4 E4B",
              "Lets the model see the screenshot, not only the text read from it.",
              QStringLiteral("unsloth/gemma-4-E4B-it-GGUF"), cfg::kRevisionGemma4E4BIt, "mmproj-F16.gguf",
              cfg::kSha256Gemma4E4BItVision, 990372672, 16, QStringLiteral("gemma-4-E4B-it-mmproj-F16.gguf")),
        entry("gemma-4-e2b-it-vision", "Image understanding for Gemma 4 E2B",
              "Lets the model see the screenshot, not only the text read from it.",
              QStringLiteral("unsloth/gemma-4-E2B-it-GGUF"), cfg::kRevisionGemma4E2BIt, "mmproj-F16.gguf",
              cfg::kSha256Gemma4E2BItVision, 985654080, 8, QStringLiteral("gemma-4-E2B-it-mmproj-F16.gguf")),
    };
    return list;
}

}  // namespace tz
