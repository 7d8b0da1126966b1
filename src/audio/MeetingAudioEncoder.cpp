#include "audio/MeetingAudioEncoder.h"

#include "audio/AudioDecoder.h"
#include "audio/AudioFileWriter.h"
#include "core/Cancellation.h"
#include "core/Log.h"
#include "core/SerialQueue.h"
#include "core/Timeout.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

TZ_LOGGING_CATEGORY(lcMeetingEncoder, "meeting-audio-encoder")

namespace tz {

namespace {

const char* const kQueueName = "team.zorvik.meeting-audio-encoder";

std::string describe(const QString& message, const QStringList& kept) {
    if (kept.isEmpty()) return message.toStdString();
    // The encoder's own sentences carry no full stop; the note on the kept files
    // is a sentence of its own.
    QString text = message.trimmed();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char('!')) &&
        !text.endsWith(QLatin1Char('?')))
        text += QLatin1Char('.');
    if (!text.isEmpty()) text += QLatin1Char(' ');
    return (text + QStringLiteral("The recorded audio is kept at: ") + kept.join(QStringLiteral(", ")) +
            QStringLiteral("."))
        .toStdString();
}

struct Input {
    QString path;
    std::size_t samples = std::numeric_limits<std::size_t>::max();  // length to take, at 16 kHz
};

struct Plan {
    std::vector<Input> inputs;
    double seconds = 0;  // the longest input
};

// Opens every file's header; files without audio are skipped.
Plan makePlan(const QStringList& tracks) {
    Plan plan;
    for (const QString& path : tracks) {
        const AudioDecoder::Probe probe = AudioDecoder::probe(path);
        if (!probe.hasAudio) {
            qCInfo(lcMeetingEncoder) << "skipping a file without audio";
            continue;
        }
        Input input{path};
        if (std::isfinite(probe.durationSeconds) && probe.durationSeconds > 0)
            input.samples =
                static_cast<std::size_t>(std::llround(probe.durationSeconds * MeetingAudioEncoder::kSampleRate));
        plan.seconds = std::max(plan.seconds, probe.durationSeconds);
        plan.inputs.push_back(input);
    }
    return plan;
}

struct Source {
    std::unique_ptr<AudioDecoder> decoder;
    std::size_t left;  // samples still to take
};

// Decodes, resamples and sums all inputs block by block into the writer.
void mixInto(std::vector<Source>& sources, AudioFileWriter& writer, const std::atomic_bool& stop) {
    constexpr std::size_t kBlock = 1 << 16;  // about 4 s at 16 kHz
    std::vector<float> mix(kBlock), piece(kBlock);
    for (;;) {
        if (stop.load(std::memory_order_relaxed)) throw CancelledError();
        std::size_t produced = 0;
        bool first = true;
        for (Source& source : sources) {
            if (source.left == 0) continue;
            const std::size_t want = std::min(kBlock, source.left);
            float* target = first ? mix.data() : piece.data();
            std::size_t got = 0;
            while (got < want) {
                const std::size_t n = source.decoder->read(target + got, want - got);
                if (n == 0) break;
                got += n;
            }
            source.left = got < want ? 0 : source.left - got;
            if (first) {
                std::fill(mix.begin() + static_cast<std::ptrdiff_t>(got), mix.end(), 0.0f);
                first = false;
            } else {
                for (std::size_t i = 0; i < got; ++i) mix[i] += piece[i];
            }
            produced = std::max(produced, got);
        }
        if (produced == 0) break;
        if (sources.size() > 1)
            for (std::size_t i = 0; i < produced; ++i) mix[i] = std::clamp(mix[i], -1.0f, 1.0f);
        writer.append(mix.data(), produced);
    }
    writer.finish();
}

// `replacing` is set once every input has opened and the older output file is removed.
void mixAndEncode(const Plan& plan, const QString& output, const std::atomic_bool& stop, std::atomic_bool& replacing) {
    std::vector<Source> sources;
    for (const Input& input : plan.inputs)
        sources.push_back(
            {std::make_unique<AudioDecoder>(input.path, MeetingAudioEncoder::kSampleRate, 1), input.samples});

    replacing = true;
    QFile::remove(output);  // an older file there is replaced; a failure shows when writing
    AudioFileWriter writer(output, {MeetingAudioEncoder::kSampleRate, 1, MeetingAudioEncoder::kBitRate});
    try {
        mixInto(sources, writer, stop);
    } catch (...) {
        writer.abandon();
        QFile::remove(output);
        throw;
    }
}

QStringList existingFiles(const QStringList& paths) {
    QStringList kept;
    for (const QString& path : paths)
        if (QFileInfo(path).isFile()) kept << QFileInfo(path).absoluteFilePath();
    return kept;
}

// Mixes and encodes on `queue`; a stop request makes the mix give up.
QCoro::Task<void> mixOnQueue(std::shared_ptr<SerialQueue> queue, Plan plan, QString output,
                             std::shared_ptr<std::atomic_bool> stop, std::shared_ptr<std::atomic_bool> replacing,
                             std::stop_token token) {
    std::stop_callback onStop(token, [stop] { stop->store(true); });
    auto job = [plan, output, stop, replacing] { mixAndEncode(plan, output, *stop, *replacing); };
    co_await queue->run(std::move(job));
}

}  // namespace

MeetingAudioEncoderError::MeetingAudioEncoderError(const QString& message, const QStringList& keptFiles)
    : std::runtime_error(describe(message, keptFiles)), message_(message), keptFiles_(keptFiles) {}

double MeetingAudioEncoder::timeLimitFor(double durationSeconds) {
    if (!std::isfinite(durationSeconds)) return 120;
    return std::max(120.0, durationSeconds);
}

// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters): the clock outlives every wait on it
QCoro::Task<void> MeetingAudioEncoder::encode(QStringList tracks, QString output, Clock& clock) {
    auto queue = std::make_shared<SerialQueue>(QString::fromLatin1(kQueueName));
    // Until the inputs contributed audio, an older file at `output` stays as it is.
    auto replacing = std::make_shared<std::atomic_bool>(false);
    try {
        auto planJob = [tracks] { return makePlan(tracks); };
        const Plan plan = co_await queue->run(std::move(planJob));
        if (plan.inputs.empty())
            throw MeetingAudioEncoderError(QStringLiteral("No audio track was available for encoding"));

        auto stop = std::make_shared<std::atomic_bool>(false);
        TimedOperation<void> operation = [queue, plan, output, stop, replacing](std::stop_token token) {
            return mixOnQueue(queue, plan, output, stop, replacing, std::move(token));
        };
        const double limit = timeLimitFor(plan.seconds);
        co_await withTimeout<void>(limit, std::move(operation), {}, clock);
    } catch (const MeetingAudioEncoderError& error) {
        if (!error.keptFiles().isEmpty() || tracks.isEmpty()) throw;
        throw MeetingAudioEncoderError(error.message(), existingFiles(tracks));
    } catch (const std::exception& error) {
        // The partial upload file is useless; the inputs stay where they are.
        if (replacing->load()) QFile::remove(output);
        qCWarning(lcMeetingEncoder) << "encoding failed:" << error.what();
        throw MeetingAudioEncoderError(QString::fromStdString(error.what()), existingFiles(tracks));
    }
}

QCoro::Task<int> MeetingAudioEncoder::durationSec(QString filePath) {
    SerialQueue queue(QString::fromLatin1(kQueueName));
    auto job = [filePath]() -> int {
        AudioDecoder::Probe probe;
        try {
            probe = AudioDecoder::probe(filePath);
        } catch (const AudioFileError& error) {
            // A picture or text file is not media at all: it has no audio.
            if (!error.isUnreadableFormat()) throw;
        }
        if (!probe.hasAudio)
            throw MeetingAudioEncoderError(QStringLiteral("The selected file does not contain an audio track"));
        const double seconds = probe.durationSeconds;
        if (!std::isfinite(seconds) || seconds <= 0)
            throw MeetingAudioEncoderError(QStringLiteral("The selected file has no usable duration"));
        return static_cast<int>(std::ceil(seconds - 1e-9));
    };
    co_return co_await queue.run(std::move(job));
}

}  // namespace tz
