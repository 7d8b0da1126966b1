// tavi-speech-worker: the on-device recognizer and diarizer in a process of
// their own, so that a crash in a model never takes the app or a recording with
// it, and whisper's ggml never meets the language model's in one process.
// Talks to the app over its standard input and output (see WorkerProtocol.h).

#include "speech-worker/WhisperLibrary.h"
#include "speech-worker/WorkerProtocol.h"
#include "speech-worker/diarization/SpeakerDiarizer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef TZ_WHISPER_LIBDIR
#define TZ_WHISPER_LIBDIR ""
#endif

using namespace tz::speech;

namespace {

// Where replies are written. It stays -1 until main has duplicated the standard output, so reply
// and fail may only be called after that.
int protocolOut = -1;
// The id of the request being answered; every reply carries it back.
QJsonValue requestId(QJsonValue::Undefined);

// Loops because a read from a pipe may deliver fewer bytes than asked for. Returns false both at
// the end of input and on a read error, and the buffer may then be partly filled. A signal only
// repeats the read.
bool readExactly(void* buffer, std::size_t size) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::read(STDIN_FILENO, p, size);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Sends one reply as a single line. Compact JSON holds no line breaks, so the newline marks where
// the reply ends. The object is taken by value because the id is added to it.
void reply(QJsonObject object) {
    // Inserting an undefined value removes the key, so a request without a numeric id gets a reply
    // without one.
    object.insert(QStringLiteral("id"), requestId);
    QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    line.append('\n');
    const char* p = line.constData();
    std::size_t left = static_cast<std::size_t>(line.size());
    while (left > 0) {
        const ssize_t n = ::write(protocolOut, p, left);
        if (n < 0 && errno == EINTR) continue;
        // Ends the process at once with code 3, without running destructors or exit handlers.
        if (n <= 0) std::_Exit(3);  // the app is gone
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void fail(const std::string& message) {
    reply(QJsonObject{{"ok", false}, {"error", QString::fromStdString(message)}});
}

// Each read passes the field's current value as the fallback, so a key that is absent or of the
// wrong type leaves the default from WhisperOptions in place.
WhisperOptions whisperOptions(const QJsonObject& o) {
    WhisperOptions w;
    if (o.value("language").isString()) w.language = o.value("language").toString().toStdString();
    w.temperature = static_cast<float>(o.value("temperature").toDouble(w.temperature));
    w.temperatureIncrement = static_cast<float>(o.value("temperatureIncrement").toDouble(w.temperatureIncrement));
    w.temperatureFallbackCount = o.value("temperatureFallbackCount").toInt(w.temperatureFallbackCount);
    w.sampleLength = o.value("sampleLength").toInt(w.sampleLength);
    w.topK = o.value("topK").toInt(w.topK);
    w.skipSpecialTokens = o.value("skipSpecialTokens").toBool(w.skipSpecialTokens);
    w.withoutTimestamps = o.value("withoutTimestamps").toBool(w.withoutTimestamps);
    w.wordTimestamps = o.value("wordTimestamps").toBool(w.wordTimestamps);
    w.suppressBlank = o.value("suppressBlank").toBool(w.suppressBlank);
    w.compressionRatioThreshold =
        static_cast<float>(o.value("compressionRatioThreshold").toDouble(w.compressionRatioThreshold));
    w.logProbThreshold = static_cast<float>(o.value("logProbThreshold").toDouble(w.logProbThreshold));
    w.noSpeechThreshold = static_cast<float>(o.value("noSpeechThreshold").toDouble(w.noSpeechThreshold));
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1. The
    // default then stops at 8: 4 cores give 4 threads, 16 give 8. A number in the request replaces
    // it without that cap.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    w.threads = o.value("threads").toInt(static_cast<int>(std::min(cores, 8u)));
    return w;
}

// Segments use the same keys, and words the same [text, start, end] arrays, that attach reads, so
// the app can send a transcript back unchanged.
QJsonObject resultJson(const WhisperResult& result) {
    QJsonArray segments;
    for (const auto& s : result.segments) {
        QJsonArray words;
        for (const auto& w : s.words) words.append(QJsonArray{QString::fromStdString(w.text), w.start, w.end});
        segments.append(QJsonObject{{"start", s.start},
                                    {"end", s.end},
                                    {"text", QString::fromStdString(s.text)},
                                    {"words", words}});
    }
    return QJsonObject{{"language", QString::fromStdString(result.language)}, {"segments", segments}};
}

// The type is tested first so that a missing setting stays an empty optional instead of becoming
// 0. The diarizer tells the two apart: without minActiveOffset it uses 0.25 s, while 0 would mean
// a single frame.
DiarizationOptions diarizationOptions(const QJsonObject& o) {
    DiarizationOptions d;
    if (o.value("numberOfSpeakers").isDouble()) d.numberOfSpeakers = o.value("numberOfSpeakers").toInt();
    if (o.value("minActiveOffset").isDouble())
        d.minActiveOffset = static_cast<float>(o.value("minActiveOffset").toDouble());
    if (o.value("clusterDistanceThreshold").isDouble())
        d.clusterDistanceThreshold = static_cast<float>(o.value("clusterDistanceThreshold").toDouble());
    if (o.value("minClusterSize").isDouble()) d.minClusterSize = o.value("minClusterSize").toInt();
    d.exclusiveReconciliation = o.value("exclusiveReconciliation").toBool(true);
    return d;
}

// Where libwhisper and its back ends are: beside an installed worker in
// <prefix>/lib/tavi-zorvik/speech-worker, else the build tree's copy.
std::string whisperLibraryDir() {
    char self[PATH_MAX];
    // readlink writes no terminating zero, so one byte is held back for the one added below.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        // Going up twice leaves the program's own directory: a worker in /usr/bin looks in
        // /usr/lib/tavi-zorvik/speech-worker.
        const std::filesystem::path installed =
            std::filesystem::path(self).parent_path().parent_path() / "lib" / "tavi-zorvik" / "speech-worker";
        // With an error code exists returns false instead of throwing. That matters because main
        // calls this function outside its try block.
        std::error_code error;
        if (std::filesystem::exists(installed / "libwhisper.so", error)) return installed.string();
    }
    return TZ_WHISPER_LIBDIR;
}

// Matches words to speakers from the request alone, with no audio or loaded model. Turns arrive as
// [start, end, speaker], the layout the diarize command returns. Numbers that are missing read as
// 0 and missing texts as empty. The answer keeps one list per segment, in the order of the
// request.
QJsonObject attach(const QJsonObject& request) {
    DiarizationResult diarization;
    for (const auto& t : request.value("turns").toArray()) {
        const QJsonArray turn = t.toArray();
        diarization.turns.push_back({static_cast<float>(turn.at(0).toDouble()),
                                     static_cast<float>(turn.at(1).toDouble()), turn.at(2).toInt()});
    }
    std::vector<RecognizedSegment> segments;
    for (const auto& s : request.value("segments").toArray()) {
        const QJsonObject o = s.toObject();
        RecognizedSegment segment;
        segment.start = static_cast<float>(o.value("start").toDouble());
        segment.end = static_cast<float>(o.value("end").toDouble());
        segment.text = o.value("text").toString().toStdString();
        for (const auto& w : o.value("words").toArray()) {
            const QJsonArray word = w.toArray();
            segment.words.push_back({word.at(0).toString().toStdString(), static_cast<float>(word.at(1).toDouble()),
                                     static_cast<float>(word.at(2).toDouble())});
        }
        segments.push_back(std::move(segment));
    }
    // The fallback equals the default of attachSpeakers and has to be changed together with it.
    const float threshold = static_cast<float>(request.value("threshold").toDouble(0.15));
    QJsonArray lists;
    for (const auto& list : attachSpeakers(diarization, segments, threshold)) {
        QJsonArray items;
        for (const auto& piece : list) {
            QJsonArray speakers;
            for (int id : piece.speakers) speakers.append(id);
            items.append(QJsonObject{{"start", piece.start},
                                     {"end", piece.end},
                                     {"speakers", speakers},
                                     {"text", QString::fromStdString(piece.text)}});
        }
        lists.append(items);
    }
    return QJsonObject{{"ok", true}, {"speakerSegments", lists}};
}

}  // namespace

int main(int argc, char** argv) {
    std::string libDir = whisperLibraryDir();
    // The bound i + 1 < argc guarantees that a value follows the option. If it is given more than
    // once, the last one counts.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--lib-dir") == 0) libDir = argv[i + 1];

    // Replies get a descriptor of their own; anything a library prints goes to the error output.
    protocolOut = ::dup(STDOUT_FILENO);
    // The order matters: the original output has to be duplicated before descriptor 1 is pointed
    // at the error output, or the way back to the app would be lost.
    if (protocolOut < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 2;

    // Created by the first load, so diarize and attach work without it. If its constructor throws,
    // the pointer stays empty and the next load tries again.
    std::unique_ptr<WhisperLibrary> whisper;
    std::vector<float> samples;
    for (;;) {
        // A request is a size in the machine's own byte order, a JSON header of that many bytes,
        // then the raw floats the header announces.
        std::uint32_t headerSize = 0;
        if (!readExactly(&headerSize, sizeof headerSize)) return 0;  // the app closed the pipe
        // With an impossible size there is no telling where the next request begins, so the worker
        // stops instead of answering.
        if (headerSize == 0 || headerSize > protocol::kMaxHeaderBytes) return 4;
        QByteArray header(static_cast<qsizetype>(headerSize), Qt::Uninitialized);
        if (!readExactly(header.data(), headerSize)) return 0;
        // A header that is not a JSON object becomes an empty one: no id, no samples, and an
        // "unknown command" reply.
        const QJsonObject request = QJsonDocument::fromJson(header).object();
        // Set again for every request, so an id from the previous one cannot end up on this reply.
        requestId = request.value("id").isDouble() ? request.value("id") : QJsonValue(QJsonValue::Undefined);
        const double count = request.value("samples").toDouble(0);
        // Checked while still a double, because converting a negative or too large value to size_t
        // is undefined.
        if (count < 0 || count > static_cast<double>(protocol::kMaxSamples)) return 4;
        samples.resize(static_cast<std::size_t>(count));
        // Samples are read before the command is looked at. Even a command that ignores them, or
        // fails, leaves the input at the start of the next request.
        if (!samples.empty() && !readExactly(samples.data(), samples.size() * sizeof(float))) return 0;

        const QString command = request.value("command").toString();
        // A failing command is answered with its error text and the loop goes on, so the worker
        // stays usable and a loaded model need not be loaded again.
        try {
            if (command == QLatin1String("load")) {
                if (!whisper) whisper = std::make_unique<WhisperLibrary>(libDir);
                whisper->loadModel(request.value("model").toString().toStdString());
                reply(QJsonObject{{"ok", true}, {"version", QString::fromStdString(whisper->version())}});
            } else if (command == QLatin1String("unload")) {
                // Unloading with nothing loaded also succeeds. The library object itself stays for
                // a later load.
                if (whisper) whisper->unloadModel();
                reply(QJsonObject{{"ok", true}});
            } else if (command == QLatin1String("transcribe")) {
                if (!whisper || !whisper->hasModel()) throw WhisperError("no speech model is loaded");
                const WhisperResult result = whisper->transcribe(samples.data(), samples.size(),
                                                                 whisperOptions(request.value("options").toObject()));
                QJsonArray results;
                // Without segments the results array stays empty; otherwise it holds exactly one
                // entry.
                if (!result.segments.empty()) results.append(resultJson(result));
                reply(QJsonObject{{"ok", true}, {"results", results}});
            } else if (command == QLatin1String("diarize")) {
                const DiarizationResult result =
                    diarize(samples.data(), samples.size(), diarizationOptions(request.value("options").toObject()));
                QJsonArray turns;
                for (const auto& t : result.turns) turns.append(QJsonArray{t.start, t.end, t.speaker});
                reply(QJsonObject{{"ok", true}, {"turns", turns}});
            } else if (command == QLatin1String("attach")) {
                reply(attach(request));
            } else {
                fail("unknown command");
            }
        } catch (const std::exception& e) {
            fail(e.what());
        }
        // Long audio is not kept between requests.
        if (samples.capacity() > 16000u * 60u) std::vector<float>().swap(samples);
    }
}
