/*
 * Turns the first audio stream of a local media file into interleaved float samples at the
 * requested rate and channel count. open() sets up the demuxer, decoder and resampler; read() then
 * calls decodeMore() until the buffer holds enough, while convert() resamples each decoded frame
 * and appends it there. Separate flags mark the end of the packets, of the decoder and of the
 * resampler, because each stage still holds samples when the one before it has run out. probe()
 * opens files the same way but sets up no decoder, and readAll() loops over read().
 */
#include "audio/AudioDecoder.h"

#include <QFile>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace tz {

namespace {
// The first audio stream in the file's order (not FFmpeg's "best" one).
int firstAudioStream(const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return static_cast<int>(i);
    return -1;
}
// The demuxers of ordinary audio and video files. Playlists, file lists and
// other demuxers that open further files or addresses are refused, and only
// the file protocol is allowed, so a crafted file cannot make us read other
// files or the network.
constexpr const char* kMediaDemuxers =
    "mov,matroska,wav,w64,mp3,aac,flac,ogg,avi,asf,mpegts,mpeg,aiff,caf,amr,au,flv,ac3,eac3,wv,ape,dts,mxf,nut,rm,"
    "dv,tta,voc";

bool isListOfFiles(const char* demuxer) {
    for (const char* name : {"hls", "concat", "dash", "imf"})
        if (std::strcmp(demuxer, name) == 0) return true;
    return false;
}

// Opens a local media file under those limits; returns FFmpeg's result. A
// playlist throws AudioFileError with a sentence that says so; any other
// refused format (a picture, for one) sets `withoutAudio`.
int openLocalMedia(AVFormatContext** format, const QString& path, bool& withoutAudio) {
    withoutAudio = false;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kMediaDemuxers, 0);
    const QByteArray file = QFile::encodeName(path);
    // On failure avformat_open_input() frees the context and sets the pointer to null, so callers
    // have nothing to close.
    int rc = avformat_open_input(format, file.constData(), nullptr, &options);
    av_dict_free(&options);
    // FFmpeg answers EINVAL for a format outside the whitelist. The head of the file is then
    // probed without that list, just to choose the right message.
    if (rc == AVERROR(EINVAL)) {
        QFile probeFile(path);
        QByteArray head;
        if (probeFile.open(QIODevice::ReadOnly)) head = probeFile.read(4096);
        // Taken before the zero padding that FFmpeg needs behind probe data, so the padding does
        // not count as content.
        const int size = static_cast<int>(head.size());
        head.append(QByteArray(AVPROBE_PADDING_SIZE, '\0'));
        AVProbeData probe{file.constData(), reinterpret_cast<unsigned char*>(head.data()), size, nullptr};
        const AVInputFormat* found = av_probe_input_format(&probe, 1);
        if (found && isListOfFiles(found->name))
            throw AudioFileError("The file " + path.toStdString() +
                                     " is a playlist or a list of other files, not audio or video. Choose the media "
                                     "file itself.",
                                 AVERROR(EPERM));
        // A format that is recognised but refused counts as a file without audio. An unrecognised
        // one leaves the flag false, and the caller reports rc.
        withoutAudio = found != nullptr;
    }
    return rc;
}
}  // namespace

struct AudioDecoder::Impl {
    QString path;
    int rate = 0;
    int channels = 1;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    double duration = 0;
    // Converted samples not yet handed out: buffer[readPos, buffer.size()).
    std::vector<float> buffer;
    // Counts values, not frames: with 2 channels, handing out 100 frames moves it by 200.
    std::size_t readPos = 0;
    bool demuxDone = false;    // no more packets
    bool decoderDone = false;  // decoder drained
    bool swrFlushed = false;

    // Also runs when open() throws halfway, with some of these pointers still null; FFmpeg's free
    // functions accept that.
    ~Impl() {
        av_channel_layout_uninit(&inLayout);
        swr_free(&swr);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format) avformat_close_input(&format);
    }

    [[noreturn]] void fail(const std::string& what, int code) const {
        throw AudioFileError("Could not read the audio file " + path.toStdString() + ": " + what +
                                 (code ? " (" + ffmpegErrorText(code) + ")" : std::string()),
                             code);
    }

    void open() {
        quietFfmpegLog();
        // Checked first, because the channel count is a divisor in available() and both numbers
        // shape the resampler's output.
        if (rate <= 0 || channels <= 0 || channels > 8) fail("unsupported output format", 0);
        bool withoutAudio = false;
        int rc = openLocalMedia(&format, path, withoutAudio);
        if (withoutAudio) fail("it has no audio", AVERROR_STREAM_NOT_FOUND);
        if (rc < 0) fail("cannot open it", rc);
        if ((rc = avformat_find_stream_info(format, nullptr)) < 0) fail("cannot read its streams", rc);
        streamIndex = firstAudioStream(format);
        if (streamIndex < 0) fail("it has no audio", AVERROR_STREAM_NOT_FOUND);
        const AVCodec* decoder = avcodec_find_decoder(format->streams[streamIndex]->codecpar->codec_id);
        if (!decoder) fail("its audio format is not supported", AVERROR_DECODER_NOT_FOUND);
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (static_cast<int>(i) != streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
        AVStream* stream = format->streams[streamIndex];
        codec = avcodec_alloc_context3(decoder);
        if (!codec) fail("out of memory", AVERROR(ENOMEM));
        if ((rc = avcodec_parameters_to_context(codec, stream->codecpar)) < 0) fail("bad stream parameters", rc);
        if ((rc = avcodec_open2(codec, decoder, nullptr)) < 0) fail("the decoder did not open", rc);
        if (codec->sample_rate <= 0) fail("it has no sample rate", 0);
        if (codec->ch_layout.nb_channels <= 0) av_channel_layout_default(&codec->ch_layout, 1);
        // The stream's own length goes first, in its time base: 441000 ticks of 1/44100 s are 10
        // s. The container's length, in microseconds, is the fallback; with neither, the duration
        // stays 0.
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            duration = stream->duration * av_q2d(stream->time_base);
        else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            duration = format->duration / double(AV_TIME_BASE);

        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!packet || !frame) fail("out of memory", AVERROR(ENOMEM));
        setUpResampler(codec->ch_layout, codec->sample_fmt, codec->sample_rate);
    }

    AVChannelLayout inLayout{};
    AVSampleFormat inFormat = AV_SAMPLE_FMT_NONE;
    int inRate = 0;

    // Replaces the resampler together with any samples it still holds, so convert() empties it
    // before a switch. The layout is copied because the one passed in belongs to the codec or to a
    // frame.
    void setUpResampler(const AVChannelLayout& layout, AVSampleFormat fmt, int sourceRate) {
        swr_free(&swr);
        AVChannelLayout out{};
        av_channel_layout_default(&out, channels);
        AVChannelLayout source{};
        av_channel_layout_copy(&source, &layout);
        int rc = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, rate, &source, fmt, sourceRate, 0, nullptr);
        av_channel_layout_uninit(&out);
        av_channel_layout_uninit(&inLayout);
        // A plain struct copy, so `source` must not be released as well: both would free the same
        // memory.
        inLayout = source;  // takes over the copy
        if (rc < 0 || !swr) fail("cannot convert its samples", rc);
        if ((rc = swr_init(swr)) < 0) fail("cannot convert its samples", rc);
        inFormat = fmt;
        inRate = sourceRate;
    }

    // Converts `frame` (or flushes when null) and appends to the buffer.
    void convert(const AVFrame* in) {
        // A null frame skips this test, so the flush inside goes no deeper than one further call.
        if (in && (in->format != inFormat || in->sample_rate != inRate ||
                   av_channel_layout_compare(&in->ch_layout, &inLayout) != 0)) {
            // The stream changed format midway: keep what the old resampler holds, then switch.
            convert(nullptr);
            setUpResampler(in->ch_layout, static_cast<AVSampleFormat>(in->format), in->sample_rate);
        }
        const int inSamples = in ? in->nb_samples : 0;
        // An upper bound that counts samples held from earlier calls. The buffer grows by it and
        // is then cut to what came: with 2 channels, room 1100 and got 1000, 2200 values are added
        // and 200 taken off again.
        const int room = swr_get_out_samples(swr, inSamples);
        if (room < 0) fail("cannot convert its samples", room);
        if (room == 0) return;
        // Must run before `old` is taken, as it shifts the buffer's content.
        compact();
        const std::size_t old = buffer.size();
        buffer.resize(old + std::size_t(room) * channels);
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(buffer.data() + old)};
        const int got =
            swr_convert(swr, outPlanes, room, in ? const_cast<const uint8_t**>(in->extended_data) : nullptr, inSamples);
        if (got < 0) fail("cannot convert its samples", got);
        buffer.resize(old + std::size_t(got) * channels);
    }

    // Drops the samples already handed out. It runs when new ones are about to be appended and not
    // on each read(), so many small reads do not move the buffer each time.
    void compact() {
        if (readPos == 0) return;
        if (readPos >= buffer.size()) {
            buffer.clear();
        } else {
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(readPos));
        }
        readPos = 0;
    }

    // Decodes until at least one more frame was produced or the end was reached.
    void decodeMore() {
        // The decoder is asked for output first and gets a packet when it answers EAGAIN. A packet
        // may yield no frame or several, so the two calls do not pair up.
        for (;;) {
            int rc = avcodec_receive_frame(codec, frame);
            if (rc == 0) {
                convert(frame);
                av_frame_unref(frame);
                return;
            }
            if (rc == AVERROR_EOF) {
                decoderDone = true;
                // The resampler can hold back some samples for its filter; this brings them out
                // once, after the last frame.
                if (!swrFlushed) {
                    convert(nullptr);
                    swrFlushed = true;
                }
                return;
            }
            if (rc != AVERROR(EAGAIN)) fail("decoding failed", rc);
            // After the null packet the decoder should give frames or EOF. Without this check, a
            // request for more input would repeat for ever.
            if (demuxDone) fail("decoding stalled", 0);
            // Feed the next packet of our stream.
            for (;;) {
                rc = av_read_frame(format, packet);
                if (rc == AVERROR_EOF) {
                    demuxDone = true;
                    // A null packet switches the decoder to draining, so that it gives out the
                    // frames it still holds.
                    avcodec_send_packet(codec, nullptr);
                    break;
                }
                if (rc < 0) fail("reading failed", rc);
                if (packet->stream_index != streamIndex) {
                    av_packet_unref(packet);
                    continue;
                }
                rc = avcodec_send_packet(codec, packet);
                av_packet_unref(packet);
                // A damaged packet is skipped, as players do; the rest of the file still counts.
                if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) fail("decoding failed", rc);
                break;
            }
        }
    }

    std::size_t available() const { return (buffer.size() - readPos) / channels; }
};

AudioDecoder::AudioDecoder(const QString& filePath, int sampleRate, int channels) : d_(std::make_unique<Impl>()) {
    d_->path = filePath;
    d_->rate = sampleRate;
    d_->channels = channels;
    d_->open();
}

AudioDecoder::~AudioDecoder() = default;

// Returns fewer frames than asked for just at the end of the file. One decodeMore() may add little
// or nothing, so the loop goes by the frames available and not by the calls made.
std::size_t AudioDecoder::read(float* out, std::size_t maxFrames) {
    while (d_->available() < maxFrames && !d_->decoderDone) d_->decodeMore();
    const std::size_t frames = std::min(maxFrames, d_->available());
    const std::size_t values = frames * d_->channels;
    // An empty buffer may have a null pointer, which memcpy() does not allow even for 0 bytes.
    if (values) std::memcpy(out, d_->buffer.data() + d_->readPos, values * sizeof(float));
    d_->readPos += values;
    return frames;
}

bool AudioDecoder::atEnd() const {
    // Can still be false after a read() that took exactly the last samples: the end shows when the
    // next read() asks for more and gets 0.
    return d_->decoderDone && d_->available() == 0;
}
int AudioDecoder::sampleRate() const {
    return d_->rate;
}
int AudioDecoder::channels() const {
    return d_->channels;
}
double AudioDecoder::declaredDuration() const {
    return d_->duration;
}
int AudioDecoder::sourceChannels() const {
    return d_->codec->ch_layout.nb_channels;
}
int AudioDecoder::sourceSampleRate() const {
    return d_->codec->sample_rate;
}

// hasAudio says that an audio stream exists, not that there is a decoder for it, so the
// constructor may still refuse the file. The context is a plain pointer here, which is why `fail`
// closes it before throwing.
AudioDecoder::Probe AudioDecoder::probe(const QString& filePath) {
    quietFfmpegLog();
    AVFormatContext* format = nullptr;
    auto fail = [&](const std::string& what, int code) {
        if (format) avformat_close_input(&format);
        throw AudioFileError("Could not read the audio file " + filePath.toStdString() + ": " + what + " (" +
                                 ffmpegErrorText(code) + ")",
                             code);
    };
    bool withoutAudio = false;
    int rc = openLocalMedia(&format, filePath, withoutAudio);
    if (withoutAudio) return Probe{};
    if (rc < 0) fail("cannot open it", rc);
    if ((rc = avformat_find_stream_info(format, nullptr)) < 0) fail("cannot read its streams", rc);
    Probe result;
    const int index = firstAudioStream(format);
    result.hasAudio = index >= 0;
    // The container's length goes first here, unlike in open(), because the question is about the
    // whole file and not one stream.
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        result.durationSeconds = format->duration / double(AV_TIME_BASE);
    else if (index >= 0 && format->streams[index]->duration != AV_NOPTS_VALUE)
        result.durationSeconds = format->streams[index]->duration * av_q2d(format->streams[index]->time_base);
    avformat_close_input(&format);
    return result;
}

// The whole result sits in memory: one hour at 16000 Hz mono is 57.6 million floats, about 230 MB.
std::vector<float> AudioDecoder::readAll(const QString& filePath, int sampleRate, int channels) {
    AudioDecoder decoder(filePath, sampleRate, channels);
    std::vector<float> all;
    // Sized after the constructor has refused channel counts outside 1 to 8, so the product stays
    // small.
    std::vector<float> block(16384 * static_cast<std::size_t>(channels));
    while (std::size_t got = decoder.read(block.data(), 16384))
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * channels));
    return all;
}

}  // namespace tz
