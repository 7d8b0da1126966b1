#include "autocomplete/LlamaRuntime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QString>

#include <ggml-backend.h>
#include <llama.h>

#include <mutex>
#include <string>

// The library's own lines, under the engine's category; its step-by-step detail only when asked for.
Q_LOGGING_CATEGORY(lcLlama, "team.zorvik.corvalis.autocomplete-engine.llama", QtInfoMsg)

namespace tz::LlamaRuntime {

namespace {

// The library writes a line in pieces (GGML_LOG_LEVEL_CONT); each thread
// collects its pieces until the line ends.
void logToCategory(ggml_log_level level, const char* text, void*) {
    thread_local std::string line;
    thread_local ggml_log_level lineLevel = GGML_LOG_LEVEL_DEBUG;
    if (level != GGML_LOG_LEVEL_CONT) {
        if (!line.empty()) line.push_back('\n');
        lineLevel = level;
    }
    line += text ? text : "";
    if (line.empty() || line.back() != '\n') return;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    const QString message = QString::fromUtf8(line.data(), qsizetype(line.size()));
    line.clear();
    if (message.isEmpty()) return;
    switch (lineLevel) {
    case GGML_LOG_LEVEL_ERROR:
        qCWarning(lcLlama).noquote() << message;
        break;
    case GGML_LOG_LEVEL_WARN:
        qCInfo(lcLlama).noquote() << message;
        break;
    default:
        qCDebug(lcLlama).noquote() << message;
        break;
    }
}

// Folders that may hold the CPU back ends: beside an installed program, then
// the folder the build linked against.
QStringList backendFolders() {
    QStringList folders;
    const QString exeDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                        : QFileInfo(QFile::symLinkTarget("/proc/self/exe")).path();
    folders << QDir(exeDir).filePath(QStringLiteral("../lib/tavi-zorvik")) << exeDir;
#ifdef TZ_LLAMA_BACKEND_DIR
    folders << QStringLiteral(TZ_LLAMA_BACKEND_DIR);
#endif
    return folders;
}

}  // namespace

void ensureLogRouted() {
    static std::once_flag once;
    std::call_once(once, [] { llama_log_set(logToCategory, nullptr); });
}

bool ensureStarted() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        ensureLogRouted();
        for (const QString& folder : backendFolders()) {
            if (ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU)) break;
            QDir dir(folder);
            if (!dir.exists() || dir.entryList({QStringLiteral("libggml-cpu-*.so")}, QDir::Files).isEmpty()) continue;
            ggml_backend_load_all_from_path(QFile::encodeName(dir.canonicalPath()).constData());
        }
        if (!ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU)) return;
        llama_backend_init();
        started = true;
    });
    return started;
}

}  // namespace tz::LlamaRuntime
