/*
 * Encodes float samples to AAC and writes them to an m4a file in one of two forms. In both, add()
 * collects samples per channel until an encoder frame is full, encodePending() sends it off, and
 * drainPackets() passes the packets to the muxer. The ordinary form writes straight to the file
 * and needs its trailer. The fragmented form stages the muxer's bytes in memory and commits them
 * about once a second, so a failed write costs a fragment and not the file. `finished` and
 * `failed` close a writer to further samples. A writer has no lock of its own.
 */
#include "audio/AudioFileWriter.h"

#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Tells data that FFmpeg cannot make sense of from other failures; a missing file,
// AVERROR(ENOENT), gives false.
bool AudioFileError::isUnreadableFormat() const {
    return ffmpegCode_ == AVERROR_INVALIDDATA;
}

namespace {
// Folders thrown away on purpose, each ending in '/'; a process records few.
std::mutex& forgottenMutex() {
    static std::mutex mutex;
    return mutex;
}
std::vector<QString>& forgottenFolders() {
    static std::vector<QString> folders;
    return folders;
}
// The closing '/' keeps a folder from matching its neighbour: "/tmp/rec/" covers "/tmp/rec/a.m4a"
// but not "/tmp/rec2/a.m4a". The comparison is plain text, so both sides must spell the path the
// same way.
bool isForgotten(const QString& path) {
    const std::lock_guard lock(forgottenMutex());
    for (const QString& folder : forgottenFolders())
        if (path.startsWith(folder)) return true;
    return false;
}
}  // namespace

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
    // Fragmented files: the muxer writes into `staged`; each finished fragment
    // goes to `fd` in one piece, or not at all.
    int fd = -1;
    AVIOContext* staging = nullptr;
    std::vector<uint8_t> staged;
    // The file's length after the last good commit(), and so the point to cut back to when a write
    // fails.
    std::size_t committed = 0;
    int packetsInFragment = 0;
    int packetsPerFragment = 47;  // about one second of AAC frames
    // The first error met within an add() call, kept until the samples of that call have been
    // taken in.
    std::exception_ptr lostWrite;
    // Planar samples waiting for a full encoder frame.
    std::vector<std::vector<float>> pending;
    std::size_t pendingFrames = 0;
    std::size_t framesWritten = 0;
    int64_t nextPts = 0;

    // Frees whatever open() got to. The staging buffer is freed through its context, because
    // FFmpeg may have replaced the one it was given.
    ~Impl() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) {
            if (staging) {
                format->pb = nullptr;
                av_freep(&staging->buffer);
                avio_context_free(&staging);
            } else if (format->pb) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
        if (fd >= 0) ::close(fd);
    }

    // The muxer's write callback. It takes the whole block into memory, so a full disk shows up in
    // commit() and not inside the muxer.
    static int stage(void* opaque, uint8_t* data, int size) {
        auto* self = static_cast<Impl*>(opaque);
        self->staged.insert(self->staged.end(), data, data + size);
        return size;
    }

    // Writes the staged bytes to the file. On failure the file is cut back to
    // what it held before, the bytes are dropped and AudioFileError is thrown;
    // the writer itself stays usable.
    void commit() {
        // Bytes may still sit in FFmpeg's own buffer; the flush sends them through stage() into
        // `staged`.
        avio_flush(staging);
        if (staged.empty()) return;
        std::size_t done = 0;
        int error = 0;
        // write() may take just part of the bytes, so the rest is tried again. A result of 0 sets
        // no errno and is treated as a full disk.
        while (done < staged.size()) {
            const ssize_t n = ::write(fd, staged.data() + done, staged.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? errno : ENOSPC;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        const std::size_t size = staged.size();
        staged.clear();
        if (!error) {
            committed += size;
            return;
        }
        // With 5000 bytes committed and 3000 staged, a disk that fills up after 1000 leaves 6000;
        // the file is cut to 5000 and the next fragment starts there. The seek is needed because
        // ftruncate() does not move the write position, and the next write would leave a gap of
        // zeros.
        if (::ftruncate(fd, static_cast<off_t>(committed)) != 0 ||
            ::lseek(fd, static_cast<off_t>(committed), SEEK_SET) < 0) {
            failed = true;  // the file can no longer be kept consistent
        }
        // Thrown directly and not through fail(), which would set `failed` and shut the writer.
        throw AudioFileError("Could not write the audio file " + path.toStdString() + ": " + std::strerror(error),
                             AVERROR(error));
    }

    // When the file's name no longer leads to the open file (its folder was
    // deleted while it was written), writes the file out under its name again
    // from the open descriptor: nothing written is lost with the name.
    void restoreName() {
        // A folder thrown away on purpose must not be created again here.
        if (isForgotten(path)) return;
        struct stat opened {}, named {};
        if (::fstat(fd, &opened) != 0) return;
        const QByteArray file = QFile::encodeName(path);
        // Device and inode together identify a file, so a different file under the same name also
        // counts as a lost name.
        if (::stat(file.constData(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            return;
        qCWarning(lcAudioFile, "the audio file lost its name while it was written; writing it out again");
        // Hides the member fail() in this method: this one takes an errno value and leaves
        // `failed` alone.
        const auto fail = [this](const char* what, int error) {
            throw AudioFileError("Could not restore the audio file " + path.toStdString() + ": " + what + " (" +
                                 std::strerror(error) + ")");
        };
        const QString folder = QFileInfo(path).absolutePath();
        if (!QFileInfo::exists(folder)) {
            if (!QDir().mkpath(folder)) fail("cannot create its folder", errno ? errno : EACCES);
            ::chmod(QFile::encodeName(folder).constData(), 0700);
        }
        // Read through the process's own link to the open file: it reaches the
        // file also after its last name is gone.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        // `fd` is open for writing only. The new descriptor can read, and it starts at offset 0
        // without moving the position of `fd`.
        const int in = ::open(self.constData(), O_RDONLY | O_CLOEXEC);
        if (in < 0) fail("cannot read the open file", errno);
        // The copy is written and synced under this name first. rename() then puts it in place in
        // one step, so no half-written copy appears under the real name.
        const QByteArray partial = file + ".part";
        const int out = ::open(partial.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) {
            const int error = errno;
            ::close(in);
            fail("cannot create it", error);
        }
        std::vector<char> buffer(1 << 16);
        int error = 0;
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n <= 0) break;
            for (ssize_t done = 0; done < n && !error;) {
                const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) error = w < 0 ? errno : ENOSPC;
                else done += w;
            }
            if (error) break;
        }
        ::close(in);
        if (!error && ::fsync(out) != 0) error = errno;
        if (::close(out) != 0 && !error) error = errno;
        if (!error && ::rename(partial.constData(), file.constData()) != 0) error = errno;
        if (error) {
            ::unlink(partial.constData());
            fail("cannot write it", error);
        }
    }

    void openFragmentedOutput(const QByteArray& file) {
        // The mode given here applies to a newly created file; the fchmod() after it covers one
        // that already existed.
        fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) fail("cannot open the file", AVERROR(errno));
        ::fchmod(fd, 0600);
        constexpr int kBufferSize = 1 << 15;
        // Must come from av_malloc(), as FFmpeg may free or replace this buffer itself.
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        if (!buffer) fail("out of memory", AVERROR(ENOMEM));
        // The seek callback is null, so the muxer cannot go back and patch earlier bytes. The
        // context keeps `this`, so the Impl must stay at its address while it exists.
        staging = avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, &Impl::stage, nullptr);
        if (!staging) {
            av_free(buffer);
            fail("out of memory", AVERROR(ENOMEM));
        }
        format->pb = staging;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
    }

    [[noreturn]] void fail(const std::string& what, int code) {
        failed = true;
        throw AudioFileError("Could not write the audio file " + path.toStdString() + ": " + what +
                                 (code ? " (" + ffmpegErrorText(code) + ")" : std::string()),
                             code);
    }

    // The steps build on each other: the encoder must be open before its frame size and stream
    // parameters are read, and the header needs the finished stream.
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
        // One tick is one sample, so time stamps are plain sample counts.
        codec->time_base = AVRational{1, options.sampleRate};
        // A container with this flag keeps the codec's set-up data in its header, so the encoder
        // must provide it there and not within the packets.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* encoderOptions = nullptr;
        // Live tracks are encoded while the meeting runs: the fast coder costs a
        // fraction of the default search for the same bit rate, which at these
        // rates is transparent for voices; the final upload keeps the default.
        if (options.fragmented) av_dict_set(&encoderOptions, "aac_coder", "fast", 0);
        rc = avcodec_open2(codec, encoder, &encoderOptions);
        av_dict_free(&encoderOptions);
        if (rc < 0) fail("the AAC encoder did not open", rc);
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

        if (options.fragmented) {
            openFragmentedOutput(file);
            // Fragments are cut by us; each one is placed relative to itself,
            // so a fragment that could not be written leaves the rest intact.
            AVDictionary* muxerOptions = nullptr;
            // frag_custom leaves the end of a fragment to flushFragment(), and empty_moov writes a
            // header without samples at once, so reading the file does not depend on anything at
            // its end.
            av_dict_set(&muxerOptions, "movflags", "frag_custom+empty_moov+default_base_moof+skip_trailer", 0);
            rc = avformat_write_header(format, &muxerOptions);
            av_dict_free(&muxerOptions);
            if (rc < 0) fail("cannot write the header", rc);
            try {
                // Without the header the later fragments could not be read, so a failure here is
                // final, unlike in later commits.
                commit();
            } catch (const AudioFileError& e) {
                fail("cannot write the header", e.ffmpegCode());
            }
            // Rounded up to at least one second: at 44100 Hz with 1024 samples a frame, (44100 +
            // 1023) / 1024 gives 44 packets, about 1.02 s.
            packetsPerFragment = std::max(1, (options.sampleRate + frameSize - 1) / frameSize);
        } else {
            if ((rc = avio_open(&format->pb, file.constData(), AVIO_FLAG_WRITE)) < 0) fail("cannot open the file", rc);
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            if ((rc = avformat_write_header(format, nullptr)) < 0) fail("cannot write the header", rc);
        }
        headerWritten = true;
    }

    // Ends the current fragment and writes it to the file.
    void flushFragment() {
        // Reset before anything can throw, so that counting starts afresh after a lost fragment.
        packetsInFragment = 0;
        // A null packet asks the muxer to close the fragment it has gathered.
        const int rc = av_write_frame(format, nullptr);
        if (rc < 0) {
            staged.clear();
            throw AudioFileError("Could not write the audio file " + path.toStdString() + ": " + ffmpegErrorText(rc),
                                 rc);
        }
        commit();
    }

    void drainPackets() {
        for (;;) {
            int rc = avcodec_receive_packet(codec, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc < 0) fail("encoding failed", rc);
            // The muxer may have chosen another time base for the stream when the header was
            // written.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            rc = av_interleaved_write_frame(format, packet);  // takes the packet's reference
            if (rc < 0) fail("writing failed", rc);
            if (staging && ++packetsInFragment >= packetsPerFragment) flushFragment();
        }
    }

    void encodePending(int samples) {
        // The encoder may still refer to the previous frame's data; in that case this gives the
        // frame a new buffer, so the old samples are not overwritten.
        int rc = av_frame_make_writable(frame);
        if (rc < 0) fail("out of memory", rc);
        frame->nb_samples = samples;
        for (int c = 0; c < options.channels; ++c)
            std::memcpy(frame->data[c], pending[c].data(), sizeof(float) * samples);
        frame->pts = nextPts;
        nextPts += samples;
        if ((rc = avcodec_send_frame(codec, frame)) < 0) fail("encoding failed", rc);
        // Cleared before drainPackets(), which may throw for a lost fragment: the encoder has the
        // samples by then, and they must not be sent twice.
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
            // Takes what still fits into the encoder frame. With 1024 samples a frame, 600 pending
            // and 1000 new, the first round takes 424 and encodes, and the second leaves 576
            // pending.
            const std::size_t take = std::min<std::size_t>(frames - offset, frameSize - pendingFrames);
            for (int c = 0; c < channels; ++c) {
                float* out = pending[c].data() + pendingFrames;
                if (!samples) {
                    std::fill(out, out + take, 0.0f);
                } else if (channels == 1) {
                    std::memcpy(out, samples + offset, sizeof(float) * take);
                } else {
                    // Picks one channel out of the interleaved input: for the second of 2 channels
                    // it reads values 1, 3, 5 and so on from the current offset.
                    const float* in = samples + offset * channels + c;
                    for (std::size_t i = 0; i < take; ++i) out[i] = in[i * channels];
                }
            }
            pendingFrames += take;
            offset += take;
            // Counts accepted frames, including silence and those of a fragment that is lost
            // later. The silent frame that finishFile() may add is not counted.
            framesWritten += take;
            if (pendingFrames == static_cast<std::size_t>(frameSize)) {
                try {
                    encodePending(frameSize);
                } catch (const AudioFileError&) {
                    // A fragment that could not be written is lost; the samples
                    // after it still go into the next one.
                    if (!staging || failed) throw;
                    if (!lostWrite) lostWrite = std::current_exception();
                }
            }
        }
        // The whole block has been taken in by now, so a caller that catches this goes on with the
        // next samples and does not append these again. The exchange clears the error, so it is
        // reported once.
        if (lostWrite) std::rethrow_exception(std::exchange(lostWrite, nullptr));
    }

    void finishFile() {
        checkWritable();
        // The mp4 muxer leaves out a track without samples; one frame of silence keeps
        // an empty recording a readable audio file.
        if (nextPts == 0 && pendingFrames == 0) {
            for (auto& plane : pending) std::fill(plane.begin(), plane.end(), 0.0f);
            pendingFrames = static_cast<std::size_t>(frameSize);
        }
        if (!staging) {
            // The last frame may be short. The null frame after it makes the encoder give out what
            // it still holds, and the trailer has to follow the last packet.
            if (pendingFrames > 0) encodePending(static_cast<int>(pendingFrames));
            int rc = avcodec_send_frame(codec, nullptr);
            if (rc < 0 && rc != AVERROR_EOF) fail("encoding failed", rc);
            drainPackets();
            if ((rc = av_write_trailer(format)) < 0) fail("cannot write the trailer", rc);
            if ((rc = avio_closep(&format->pb)) < 0) fail("cannot close the file", rc);
            finished = true;
            return;
        }
        // A fragmented file is complete after every fragment: a last one that
        // cannot be written leaves what was written before.
        finished = true;
        std::exception_ptr lost;
        // Runs one step and notes the first failure, so that the later steps still get their turn
        // and the caller hears of it at the end.
        auto keepGoing = [&](auto step) {
            try {
                step();
            } catch (const AudioFileError&) {
                if (!lost) lost = std::current_exception();
            }
        };
        if (pendingFrames > 0) keepGoing([&] { encodePending(static_cast<int>(pendingFrames)); });
        keepGoing([&] {
            const int rc = avcodec_send_frame(codec, nullptr);
            if (rc < 0 && rc != AVERROR_EOF) fail("encoding failed", rc);
            drainPackets();
            flushFragment();
        });
        // Lets the muxer wind up. Bytes it stages here are dropped, because the file ends with its
        // last committed fragment.
        av_write_trailer(format);
        staged.clear();
        keepGoing([&] { restoreName(); });
        // The close comes after restoreName(), which reads through `fd`. Setting `fd` to -1 keeps
        // ~Impl() from closing the same number again.
        if (::close(std::exchange(fd, -1)) != 0 && !lost)
            lost = std::make_exception_ptr(
                AudioFileError("Could not close the audio file " + path.toStdString() + ": " + std::strerror(errno)));
        if (lost) std::rethrow_exception(lost);
    }
};

// Has to be called before finish() to take effect, as restoreName() looks at the list then.
// Entries stay for the life of the process.
void AudioFileWriter::forgetFolder(const QString& folder) {
    const std::lock_guard lock(forgottenMutex());
    forgottenFolders().push_back(QDir::cleanPath(folder) + QLatin1Char('/'));
}

AudioFileWriter::AudioFileWriter(const QString& filePath, Options options) : d_(std::make_unique<Impl>()) {
    d_->path = filePath;
    d_->options = options;
    d_->open();
}

// Finishes a file that its owner left open. An exception must not leave a destructor, so a failure
// goes to the log; call finish() to receive it.
AudioFileWriter::~AudioFileWriter() {
    if (d_->finished || d_->failed || !d_->headerWritten) return;
    try {
        d_->finishFile();
    } catch (const std::exception& e) {
        qCWarning(lcAudioFile) << e.what();
    }
}

// With 0 frames this returns before the state is checked, so it is accepted on a finished writer
// too, where appendSilence(0) throws.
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

// Closes the file as it stands, without the pending samples, a last fragment or a trailer, and
// leaves it on disk. `failed` keeps the destructor from finishing it and makes later appends
// throw.
void AudioFileWriter::abandon() {
    d_->failed = true;
    if (d_->staging) {
        d_->staged.clear();
        if (d_->fd >= 0) ::close(std::exchange(d_->fd, -1));
    } else if (d_->format && d_->format->pb) {
        avio_closep(&d_->format->pb);
    }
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
// The encoder's delay in frames, given for fragmented files; the ordinary form reports 0.
std::size_t AudioFileWriter::primingFrames() const {
    return d_->staging && d_->codec ? static_cast<std::size_t>(std::max(0, d_->codec->initial_padding)) : 0;
}
// Grows in commit(), so it stays 0 for an ordinary file.
std::size_t AudioFileWriter::bytesCommitted() const {
    return d_->committed;
}
bool AudioFileWriter::isFinished() const {
    return d_->finished;
}

}  // namespace tz
