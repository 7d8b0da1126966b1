#include "audio/AudioFileWriter.h"

#include "core/Log.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

TZ_LOGGING_CATEGORY(lcAudioFile, "audio-file")

namespace tz {

std::string ffmpegErrorText(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return buffer;
}

bool AudioFileError::isUnreadableFormat() const {
    return ffmpegCode_ == AVERROR_INVALIDDATA;
}

void quietFfmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

struct AudioFileWriter::Impl {
    QString path;
    Options options;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool headerWritten = false;
    bool finished = false;
    bool failed = false;
    int frameSize = 1024;
    // Planar samples waiting for a full encoder frame.
    std::vector<std::vector<float>> pending;
    std::size_t pendingFrames = 0;
    std::size_t framesWritten = 0;
    int64_t nextPts = 0;

    ~Impl() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    [[noreturn]] void fail(const std::string& what, int code) {
        failed = true;
        throw AudioFileError("Could not write the audio file " + path.toStdString() + ": " + what +
                                 (code ? " (" + ffmpegErrorText(code) + ")" : std::string()),
                             code);
    }

    void open() {
        quietFfmpegLog();
        if (options.sampleRate <= 0 || options.channels <= 0 || options.channels > 8)
            fail("unsupported sample rate or channel count", 0);
        const QByteArray file = QFile::encodeName(path);
        int rc = avformat_alloc_output_context2(&format, nullptr, "ipod", file.constData());
        if (rc < 0 || !format) fail("no m4a muxer", rc);
        const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!encoder) fail("no AAC encoder", 0);
        codec = avcodec_alloc_context3(encoder);
        if (!codec) fail("out of memory", AVERROR(ENOMEM));
        codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec->sample_rate = options.sampleRate;
        av_channel_layout_default(&codec->ch_layout, options.channels);
        codec->bit_rate = options.bitRate;
        codec->time_base = AVRational{1, options.sampleRate};
        if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((rc = avcodec_open2(codec, encoder, nullptr)) < 0) fail("the AAC encoder did not open", rc);
        frameSize = codec->frame_size > 0 ? codec->frame_size : 1024;

        stream = avformat_new_stream(format, nullptr);
        if (!stream) fail("out of memory", AVERROR(ENOMEM));
        stream->time_base = codec->time_base;
        if ((rc = avcodec_parameters_from_context(stream->codecpar, codec)) < 0) fail("bad stream parameters", rc);

        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!frame || !packet) fail("out of memory", AVERROR(ENOMEM));
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = options.sampleRate;
        if ((rc = av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout)) < 0) fail("bad layout", rc);
        frame->nb_samples = frameSize;
        if ((rc = av_frame_get_buffer(frame, 0)) < 0) fail("out of memory", rc);

        pending.assign(options.channels, std::vector<float>(frameSize, 0.0f));

        if ((rc = avio_open(&format->pb, file.constData(), AVIO_FLAG_WRITE)) < 0) fail("cannot open the file", rc);
        if ((rc = avformat_write_header(format, nullptr)) < 0) fail("cannot write the header", rc);
        headerWritten = true;
    }

    void drainPackets() {
        for (;;) {
            int rc = avcodec_receive_packet(codec, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc < 0) fail("encoding failed", rc);
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            rc = av_interleaved_write_frame(format, packet);  // takes the packet's reference
            if (rc < 0) fail("writing failed", rc);
        }
    }

    void encodePending(int samples) {
        int rc = av_frame_make_writable(frame);
        if (rc < 0) fail("out of memory", rc);
        frame->nb_samples = samples;
        for (int c = 0; c < options.channels; ++c)
            std::memcpy(frame->data[c], pending[c].data(), sizeof(float) * samples);
        frame->pts = nextPts;
        nextPts += samples;
        if ((rc = avcodec_send_frame(codec, frame)) < 0) fail("encoding failed", rc);
        pendingFrames = 0;
        drainPackets();
    }

    void checkWritable() {
        if (finished) throw AudioFileError("The audio file " + path.toStdString() + " is already finished");
        if (failed) throw AudioFileError("The audio file " + path.toStdString() + " failed earlier");
    }

    // Adds frames from `samples` (interleaved), or silence when null.
    void add(const float* samples, std::size_t frames) {
        checkWritable();
        const int channels = options.channels;
        std::size_t offset = 0;
        while (offset < frames) {
            const std::size_t take = std::min<std::size_t>(frames - offset, frameSize - pendingFrames);
            for (int c = 0; c < channels; ++c) {
                float* out = pending[c].data() + pendingFrames;
                if (!samples) {
                    std::fill(out, out + take, 0.0f);
                } else if (channels == 1) {
                    std::memcpy(out, samples + offset, sizeof(float) * take);
                } else {
                    const float* in = samples + offset * channels + c;
                    for (std::size_t i = 0; i < take; ++i) out[i] = in[i * channels];
                }
            }
            pendingFrames += take;
            offset += take;
            if (pendingFrames == static_cast<std::size_t>(frameSize)) encodePending(frameSize);
        }
        framesWritten += frames;
    }

    void finishFile() {
        checkWritable();
        // The mp4 muxer leaves out a track without samples; one frame of silence keeps
        // an empty recording a readable audio file.
        if (nextPts == 0 && pendingFrames == 0) {
            for (auto& plane : pending) std::fill(plane.begin(), plane.end(), 0.0f);
            pendingFrames = static_cast<std::size_t>(frameSize);
        }
        if (pendingFrames > 0) encodePending(static_cast<int>(pendingFrames));
        int rc = avcodec_send_frame(codec, nullptr);
        if (rc < 0 && rc != AVERROR_EOF) fail("encoding failed", rc);
        drainPackets();
        if ((rc = av_write_trailer(format)) < 0) fail("cannot write the trailer", rc);
        if ((rc = avio_closep(&format->pb)) < 0) fail("cannot close the file", rc);
        finished = true;
    }
};

AudioFileWriter::AudioFileWriter(const QString& filePath, Options options) : d_(std::make_unique<Impl>()) {
    d_->path = filePath;
    d_->options = options;
    d_->open();
}

AudioFileWriter::~AudioFileWriter() {
    if (d_->finished || d_->failed || !d_->headerWritten) return;
    try {
        d_->finishFile();
    } catch (const std::exception& e) {
        qCWarning(lcAudioFile) << e.what();
    }
}

void AudioFileWriter::append(const float* samples, std::size_t frames) {
    if (frames == 0) return;
    if (!samples) throw AudioFileError("No samples to append to " + d_->path.toStdString());
    d_->add(samples, frames);
}

void AudioFileWriter::appendSilence(std::size_t frames) {
    d_->add(nullptr, frames);
}

void AudioFileWriter::finish() {
    d_->finishFile();
}

void AudioFileWriter::abandon() {
    d_->failed = true;
    if (d_->format && d_->format->pb) avio_closep(&d_->format->pb);
}

QString AudioFileWriter::filePath() const {
    return d_->path;
}
int AudioFileWriter::sampleRate() const {
    return d_->options.sampleRate;
}
int AudioFileWriter::channels() const {
    return d_->options.channels;
}
std::size_t AudioFileWriter::framesWritten() const {
    return d_->framesWritten;
}
bool AudioFileWriter::isFinished() const {
    return d_->finished;
}

}  // namespace tz
