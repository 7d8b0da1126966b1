/*
 * Encodes synthetic recordings into one 16 kHz mono file and decodes the result to check what
 * arrived. Clicks show whether the tracks kept their timing, and tones at different frequencies
 * show which input contributed where. The helpers add such signals to sample buffers, write the
 * input files and turn a failure into text that can be compared. Other tests feed pictures,
 * damaged files and a run that exceeds its time limit, and check the reported error, the untouched
 * inputs and the fate of an older output file. The last tests cover the time limit and the
 * rounding of durations.
 */
#include "../AudioFileTestSignals.h"
#include "audio/AudioDecoder.h"
#include "audio/AudioFileWriter.h"
#include "audio/MeetingAudioEncoder.h"
#include "core/Timeout.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace tz;
using namespace tz::test;

namespace {

constexpr int kIn = 48000;
constexpr int kOut = 16000;

// Adds a short loud burst (a "click") centred at `at` seconds.
void addClick(std::vector<float>& samples, double at, int rate) {
    // The burst lasts 20 ms and starts 10 ms early, so that its middle lies at the given time: for
    // 1.0 s at 48 kHz it covers about 960 samples from 47,520 on. The time must be at least 0.01
    // s, because a negative start does not fit the unsigned index.
    const auto start = static_cast<std::size_t>((at - 0.01) * rate);
    for (std::size_t i = 0; i < std::size_t(0.02 * rate) && start + i < samples.size(); ++i)
        samples[start + i] += 0.8f * float(std::sin(2 * std::numbers::pi * 2000 * double(i) / rate));
}

// Places a tone over [from, to) seconds.
void addTone(std::vector<float>& samples, double frequency, double from, double to, int rate) {
    // The tone is added to what the buffer already holds, so clicks and tones can share one track;
    // the part beyond the end of the buffer is left out.
    for (auto i = std::size_t(from * rate); i < std::size_t(to * rate) && i < samples.size(); ++i)
        samples[i] += 0.3f * float(std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
}

// The time (s) of the loudest 5 ms window within `around` ± 0.3 s.
double loudestAround(const std::vector<float>& samples, double around, int rate) {
    // At 16 kHz the window is 80 samples. It moves by half its length, and the returned time is
    // the window's middle, hence the added 2.5 ms. The search begins 0.3 s before the expected
    // time, which must therefore not be less than 0.3 s.
    const std::size_t window = rate / 200;
    double best = -1, bestAt = -1;
    for (double t = around - 0.3; t < around + 0.3; t += 0.0025) {
        const double level = rms(samples, std::size_t(t * rate), window);
        if (level > best) {
            best = level;
            bestAt = t + 0.0025;
        }
    }
    return bestAt;
}

// Blocks until the encoding ends and rethrows its error, which the callers catch or compare; 120 s
// bounds a run that hangs.
void runEncode(const QStringList& tracks, const QString& output) {
    runTask(MeetingAudioEncoder::encode(tracks, output), std::chrono::seconds(120));
}

// An error of another type gets a prefix, so a comparison with the exact message also checks that
// the encoder's own error type was thrown.
QString messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const MeetingAudioEncoderError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString("other error: ") + e.what();
    }
    return "no error";
}

// An m4a file with one AAC stream per signal (48 kHz mono), in the given order.
void writeMultiStreamM4a(const QString& path, const std::vector<std::vector<float>>& tracksToWrite) {
    // The streams must exist before the header is written, and the header before the first packet.
    // An ASSERT that fails here leaves only this helper, not the test that called it.
    AVFormatContext* format = nullptr;
    const QByteArray file = QFile::encodeName(path);
    ASSERT_GE(avformat_alloc_output_context2(&format, nullptr, "ipod", file.constData()), 0);
    std::vector<AVCodecContext*> codecs;
    for (std::size_t i = 0; i < tracksToWrite.size(); ++i) {
        const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
        AVCodecContext* codec = avcodec_alloc_context3(encoder);
        codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec->sample_rate = kIn;
        codec->ch_layout = AV_CHANNEL_LAYOUT_MONO;
        codec->bit_rate = 64000;
        codec->time_base = {1, kIn};
        // MP4-type files keep the AAC configuration in the header instead of in the packets, so
        // the encoder has to provide it when it is opened.
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ASSERT_GE(avcodec_open2(codec, encoder, nullptr), 0);
        AVStream* stream = avformat_new_stream(format, nullptr);
        stream->time_base = codec->time_base;
        avcodec_parameters_from_context(stream->codecpar, codec);
        codecs.push_back(codec);
    }
    ASSERT_GE(avio_open(&format->pb, file.constData(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(format, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    // Takes out the packets the encoder has ready; one frame sent in may give none or several.
    // Writing the header can change a stream's time base, so the times are converted from the
    // encoder's 1/48000 s units first.
    auto drain = [&](std::size_t index) {
        while (avcodec_receive_packet(codecs[index], packet) == 0) {
            av_packet_rescale_ts(packet, codecs[index]->time_base, format->streams[index]->time_base);
            packet->stream_index = static_cast<int>(index);
            av_interleaved_write_frame(format, packet);
        }
    };
    // One track is encoded completely before the next; the interleaved write puts the packets of
    // both into time order.
    for (std::size_t index = 0; index < tracksToWrite.size(); ++index) {
        // Only full frames of 1024 samples are sent. Of the 96,000 samples in a 2 s tone, 93
        // frames take 95,232 and the last 768 are left out, which the tests do not notice.
        for (std::size_t at = 0; at + 1024 <= tracksToWrite[index].size(); at += 1024) {
            AVFrame* frame = av_frame_alloc();
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = kIn;
            frame->ch_layout = AV_CHANNEL_LAYOUT_MONO;
            frame->nb_samples = 1024;
            // The buffer is sized from the format, the channel layout and the sample count, so
            // those are set before it.
            av_frame_get_buffer(frame, 0);
            std::memcpy(frame->data[0], tracksToWrite[index].data() + at, 1024 * sizeof(float));
            frame->pts = static_cast<int64_t>(at);
            avcodec_send_frame(codecs[index], frame);
            av_frame_free(&frame);
            drain(index);
        }
        // A null frame tells the encoder that no more input follows; the drain after it collects
        // the packets still held back. Without it the end of the track would be missing.
        avcodec_send_frame(codecs[index], nullptr);
        drain(index);
    }
    av_write_trailer(format);
    av_packet_free(&packet);
    for (AVCodecContext*& codec : codecs) avcodec_free_context(&codec);
    // The trailer still writes to the file, so the file is closed only after it, and the context
    // that holds the handle is freed last.
    avio_closep(&format->pb);
    avformat_free_context(format);
}

class MeetingAudioEncoderTest : public ::testing::Test {
protected:
    TempDir dir;
    // These are only paths; each test creates the files it needs. They are built from the folder,
    // so the folder has to be declared first.
    QString mic = dir.file("mic.m4a");
    QString system = dir.file("system.m4a");
    QString upload = dir.file("upload.m4a");
};

TEST_F(MeetingAudioEncoderTest, MixesBothTracksInStepAndAsLongAsTheLongest) {
    // Microphone: a click at 1.0 s and 440 Hz over 2.5-4 s (4 s long).
    std::vector<float> micSamples(4 * kIn, 0.0f);
    addClick(micSamples, 1.0, kIn);
    addTone(micSamples, 440, 2.5, 4.0, kIn);
    // System audio: a click at 1.6 s and 1000 Hz over 2.5-6 s (6 s long).
    std::vector<float> systemSamples(6 * kIn, 0.0f);
    addClick(systemSamples, 1.6, kIn);
    addTone(systemSamples, 1000, 2.5, 6.0, kIn);
    writeM4a(mic, micSamples, kIn);
    writeM4a(system, systemSamples, kIn);
    // An older upload file is replaced.
    QFile old(upload);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents");
    old.close();

    runEncode({mic, system}, upload);

    AudioDecoder decoder(upload, kOut);
    EXPECT_EQ(decoder.sourceSampleRate(), kOut);
    EXPECT_EQ(decoder.sourceChannels(), 1);
    EXPECT_NEAR(decoder.declaredDuration(), 6.0, 0.05);
    const auto out = AudioDecoder::readAll(upload, kOut);
    EXPECT_NEAR(double(out.size()) / kOut, 6.0, 0.1);
    // 32 kbit/s for 6 s is about 24 kB.
    EXPECT_GT(QFileInfo(upload).size(), 12000);
    EXPECT_LT(QFileInfo(upload).size(), 40000);

    // Both clicks where they were recorded, each within 50 ms.
    EXPECT_NEAR(loudestAround(out, 1.0, kOut), 1.0, 0.05);
    // The clicks lie 0.6 s apart and each search reaches 0.3 s to either side, so one click cannot
    // be mistaken for the other.
    EXPECT_NEAR(loudestAround(out, 1.6, kOut), 1.6, 0.05);
    // Both tones while both tracks run, only the system tone after the microphone ends.
    const std::size_t both = std::size_t(2.7 * kOut), bothLength = std::size_t(1.1 * kOut);
    EXPECT_GT(tonePower(out, 440, kOut, both, bothLength), 0.01);
    EXPECT_GT(tonePower(out, 1000, kOut, both, bothLength), 0.01);
    // No track holds 700 Hz: this shows that the power found at 440 and 1000 Hz comes from the
    // tones and not from noise across the spectrum.
    EXPECT_LT(tonePower(out, 700, kOut, both, bothLength), 1e-4);
    // From 4.3 s to 5.8 s: clear of the microphone's end at 4 s and of the end of the file at 6 s.
    const std::size_t late = std::size_t(4.3 * kOut), lateLength = std::size_t(1.5 * kOut);
    EXPECT_LT(tonePower(out, 440, kOut, late, lateLength), 1e-4);
    EXPECT_GT(tonePower(out, 1000, kOut, late, lateLength), 0.01);
    // The inputs are untouched.
    EXPECT_TRUE(QFile::exists(mic));
    EXPECT_TRUE(QFile::exists(system));
}

TEST_F(MeetingAudioEncoderTest, ImportedStereoFileBecomesSixteenKilohertzMono) {
    const QString imported = dir.file("talk.m4a");
    {
        AudioFileWriter writer(imported, {44100, 2, 128000});
        const auto left = tone(440, 2.0, 44100);
        std::vector<float> interleaved(left.size() * 2);
        // Both channels carry the same samples, so mixing them down to mono cannot cancel the
        // tone. The writer is given the number of sample pairs, not the length of the interleaved
        // array.
        for (std::size_t i = 0; i < left.size(); ++i) interleaved[2 * i] = interleaved[2 * i + 1] = left[i];
        writer.append(interleaved.data(), left.size());
        writer.finish();
    }
    EXPECT_EQ(runTask(MeetingAudioEncoder::durationSec(imported)), 2);
    runEncode({imported}, upload);
    const auto out = AudioDecoder::readAll(upload, kOut);
    EXPECT_NEAR(double(out.size()) / kOut, 2.0, 0.1);
    // The measured second starts at 0.25 s, away from the edges of the 2 s file.
    EXPECT_GT(tonePower(out, 440, kOut, kOut / 4, kOut), 0.02);
}

TEST_F(MeetingAudioEncoderTest, OnlyTheFirstAudioStreamOfAFileIsUsed) {
    const QString twoStreams = dir.file("two-streams.m4a");
    writeMultiStreamM4a(twoStreams, {tone(440, 2.0, kIn), tone(1000, 2.0, kIn)});
    runEncode({twoStreams}, upload);
    const auto out = AudioDecoder::readAll(upload, kOut);
    EXPECT_GT(tonePower(out, 440, kOut, kOut / 4, kOut), 0.02);
    // A missing 1000 Hz tone shows that the second stream was neither mixed in nor taken instead
    // of the first.
    EXPECT_LT(tonePower(out, 1000, kOut, kOut / 4, kOut), 1e-4);
}

TEST_F(MeetingAudioEncoderTest, FilesWithoutAudioAreSkipped) {
    const QString picture = dir.file("slide.png");
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    writeM4a(mic, tone(440, 1.0, kIn), kIn);

    // The picture comes first, so leaving it out must not end the run before the microphone file
    // is read.
    runEncode({picture, mic}, upload);
    EXPECT_GT(tonePower(AudioDecoder::readAll(upload, kOut), 440, kOut, kOut / 4, kOut / 2), 0.02);

    // Nothing with audio at all: the older output is not touched.
    QFile::remove(upload);
    QFile old(upload);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("older upload");
    old.close();
    EXPECT_EQ(messageOf([&] { runEncode({picture}, upload); }), "No audio track was available for encoding");
    // An empty list fails in the same way as a list in which no file has audio.
    EXPECT_EQ(messageOf([&] { runEncode({}, upload); }), "No audio track was available for encoding");
    QFile kept(upload);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("older upload"));
}

TEST_F(MeetingAudioEncoderTest, BrokenInputFailsAndKeepsEveryInput) {
    writeM4a(mic, tone(440, 2.0, kIn), kIn);
    QByteArray micBytes;
    {
        QFile f(mic);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        micBytes = f.readAll();
    }
    // The cases run in order on the same path, and opening for writing empties the file, so each
    // one replaces what the case before it left.
    struct Case {
        const char* name;
        std::function<void()> makeSystem;
    };
    const std::vector<Case> cases = {
        {"missing", [&] { QFile::remove(system); }},
        {"garbage",
         [&] {
             QFile f(system);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray(5000, '\x5a'));
         }},
        {"cut short",
         [&] {
             QFile f(system);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // The first third of a real recording: it begins like a valid file but lacks the
             // rest.
             f.write(micBytes.left(micBytes.size() / 3));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.makeSystem();
        try {
            runEncode({mic, system}, upload);
            ADD_FAILURE() << "expected a failure";
        } catch (const MeetingAudioEncoderError& e) {
            EXPECT_EQ(e.code(), 6);
            // The error names the input that failed, while the list of kept files holds the
            // microphone file, which was readable.
            EXPECT_TRUE(e.message().contains(system)) << e.what();
            EXPECT_TRUE(e.keptFiles().contains(QFileInfo(mic).absoluteFilePath())) << e.what();
            EXPECT_TRUE(QString(e.what()).contains("kept at")) << e.what();
        }
        QFile f(mic);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), micBytes);
        // The microphone file is readable and comes first, yet no partly written output may
        // remain.
        EXPECT_FALSE(QFile::exists(upload));
    }
}

// An older output file is removed only once an input contributed audio: an
// input that cannot be read before that leaves it as it was.
TEST_F(MeetingAudioEncoderTest, AnOlderOutputStaysUntilAnInputContributedAudio) {
    writeM4a(mic, tone(440, 1.0, kIn), kIn);
    {
        QFile garbage(system);
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(5000, '\x5a'));
    }
    // The second list begins with a readable file, and the old output must survive there too: a
    // good first input is not enough while a later one cannot be opened.
    for (const QStringList& tracks : {QStringList{system}, QStringList{mic, system}}) {
        SCOPED_TRACE(tracks.join(", ").toStdString());
        QFile old(upload);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("older upload");
        old.close();
        EXPECT_THROW(runEncode(tracks, upload), MeetingAudioEncoderError);
        QFile kept(upload);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("older upload"));
    }
    // With the damaged input left out, the same old file is replaced.
    runEncode({mic}, upload);
    EXPECT_GT(tonePower(AudioDecoder::readAll(upload, kOut), 440, kOut, kOut / 4, kOut / 2), 0.02);
}

TEST_F(MeetingAudioEncoderTest, TimeOutStopsTheWorkAndKeepsTheInputs) {
    // Ten minutes at a low rate: long enough to still be working when time runs out.
    writeM4a(mic, std::vector<float>(600 * 8000, 0.1f), 8000);
    ManualClock clock;
    TaskProbe<void> probe(MeetingAudioEncoder::encode({mic}, upload, clock));
    // The time limit counts only once its timer is on the clock; advancing the clock earlier would
    // not reach it. An encoding that is already done would leave nothing to stop, hence the check
    // after this.
    ASSERT_TRUE(processEventsUntil([&] { return clock.pendingTimers() > 0 || probe.done(); }));
    ASSERT_FALSE(probe.done());
    clock.advance(Seconds(601));  // the limit follows the length of the audio
    ASSERT_TRUE(probe.waitDone());
    try {
        std::rethrow_exception(probe.error());
    } catch (const MeetingAudioEncoderError& e) {
        EXPECT_EQ(e.message().toStdString(), TimeoutError::describe(600.0)) << e.what();
        EXPECT_EQ(e.keptFiles(), QStringList{QFileInfo(mic).absoluteFilePath()});
        EXPECT_EQ(QString(e.what()), QString::fromStdString(TimeoutError::describe(600.0)) +
                                         ". The recorded audio is kept at: " + QFileInfo(mic).absoluteFilePath() + ".");
    }
    EXPECT_TRUE(QFile::exists(mic));
    // The partly written output may disappear shortly after the error arrives, so its removal is
    // awaited instead of checked at once.
    EXPECT_TRUE(processEventsUntil([&] { return !QFile::exists(upload); }));
}

TEST(MeetingAudioEncoderLimits, TimeLimitGrowsWithTheAudio) {
    EXPECT_EQ(MeetingAudioEncoder::timeLimitFor(10), 120);
    EXPECT_EQ(MeetingAudioEncoder::timeLimitFor(0), 120);
    EXPECT_EQ(MeetingAudioEncoder::timeLimitFor(10800), 10800);
    // NaN compares false with every number, so a plain maximum can hand it through; an unknown
    // length must still give the minimum of 120 s.
    EXPECT_EQ(MeetingAudioEncoder::timeLimitFor(std::nan("")), 120);
}

TEST(MeetingAudioEncoderDuration, RoundsUpAndRefusesFilesWithoutAudio) {
    TempDir dir;
    struct Case {
        double seconds;
        int expected;
    };
    // The 3.0 s case guards against counting the encoder's padding: 141 AAC frames of 1024 samples
    // are needed to cover it, which is 3.008 s, and simply rounding that up would give 4.
    for (const Case c : {Case{0.4, 1}, Case{2.5, 3}, Case{3.0, 3}}) {
        const QString file = dir.file(QString("tone-%1.m4a").arg(c.seconds));
        writeM4a(file, tone(440, c.seconds, kIn), kIn);
        EXPECT_EQ(runTask(MeetingAudioEncoder::durationSec(file)), c.expected) << c.seconds;
    }
    const QString text = dir.file("notes.txt");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("just some words, not audio\n");
    }
    const QString picture = dir.file("slide.png");
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(picture));
    // One file is no media at all and the other is a readable image; both must give the same
    // message.
    for (const QString& file : {text, picture})
        EXPECT_EQ(messageOf([&] { runTask(MeetingAudioEncoder::durationSec(file)); }),
                  "The selected file does not contain an audio track")
            << file.toStdString();
    // A file that does not exist is a different error from one that has no audio.
    EXPECT_THROW(runTask(MeetingAudioEncoder::durationSec(dir.file("gone.m4a"))), AudioFileError);
}

}  // namespace
