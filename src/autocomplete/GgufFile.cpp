#include "autocomplete/GgufFile.h"

#include "autocomplete/LlamaRuntime.h"

#include <QFile>

#include <gguf.h>

#include <cstring>

namespace tz::GgufFile {

std::optional<QString> check(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("the file cannot be read");
    const qint64 size = file.size();
    const QByteArray head = file.read(8);
    file.close();
    if (head.size() < 8 || std::memcmp(head.constData(), "GGUF", 4) != 0) return QStringLiteral("not a GGUF file");
    uint32_t version = 0;
    std::memcpy(&version, head.constData() + 4, 4);
    if (version != 2 && version != 3) return QStringLiteral("unsupported GGUF version %1").arg(version);

    LlamaRuntime::ensureLogRouted();
    gguf_init_params params{};
    params.no_alloc = true;
    params.ctx = nullptr;
    const QByteArray nativePath = QFile::encodeName(path);
    gguf_context* gguf = gguf_init_from_file(nativePath.constData(), params);
    if (!gguf) return QStringLiteral("the GGUF header is damaged or incomplete");
    const uint64_t dataOffset = gguf_get_data_offset(gguf);
    uint64_t end = dataOffset;
    const int64_t tensors = gguf_get_n_tensors(gguf);
    for (int64_t i = 0; i < tensors; ++i) {
        const uint64_t tensorEnd = dataOffset + uint64_t(gguf_get_tensor_offset(gguf, i)) + gguf_get_tensor_size(gguf, i);
        end = std::max(end, tensorEnd);
    }
    gguf_free(gguf);
    if (tensors == 0) return QStringLiteral("the file holds no tensors");
    if (end > uint64_t(size)) {
        return QStringLiteral("the file is incomplete (%1 of %2 bytes)").arg(size).arg(qulonglong(end));
    }
    return std::nullopt;
}

}  // namespace tz::GgufFile
