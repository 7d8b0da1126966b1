// A stand-in for tavi-speech-worker that speaks its pipe protocol and answers
// each request with the next line of a script: the file named by
// TZ_FAKE_WORKER_SCRIPT, one line per request. In a line, "$ID" stands for the
// request's id and "$OTHER" for an id of no request; a tab separates several
// reply lines written for one request.
#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

bool readExactly(void* buffer, std::size_t size) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::read(STDIN_FILENO, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main() {
    QFile script(QString::fromLocal8Bit(qgetenv("TZ_FAKE_WORKER_SCRIPT")));
    if (!script.open(QIODevice::ReadOnly)) return 2;
    const QList<QByteArray> lines = script.readAll().split('\n');
    for (const QByteArray& line : lines) {
        std::uint32_t size = 0;
        if (!readExactly(&size, sizeof size)) return 0;
        QByteArray header(static_cast<qsizetype>(size), Qt::Uninitialized);
        if (!readExactly(header.data(), size)) return 0;
        const QJsonObject request = QJsonDocument::fromJson(header).object();
        std::vector<float> samples(static_cast<std::size_t>(request.value("samples").toDouble(0)));
        if (!samples.empty() && !readExactly(samples.data(), samples.size() * sizeof(float))) return 0;
        const qint64 id = request.value("id").toInteger(-1);
        QByteArray out = line;
        out.replace("$ID", QByteArray::number(id)).replace("$OTHER", QByteArray::number(id + 1000));
        out.replace('\t', '\n');
        out.append('\n');
        std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), stdout);
        std::fflush(stdout);
    }
    // Out of script: wait for the input to close.
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}
