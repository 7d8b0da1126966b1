/*
 * Wraps one libswresample context that mixes interleaved float frames down to mono and changes
 * their rate. The constructor fixes both formats for the object's life. Each convert() feeds that
 * same context, so the buffers of a stream must come in order.
 */
#include "audio/PcmResampler.h"

#include "audio/AudioFileWriter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace tz {

struct PcmResampler::Impl {
    SwrContext* swr = nullptr;
    // Also runs when the constructor throws after the allocation, since d_ is complete by then;
    // swr_free() accepts a null context.
    ~Impl() { swr_free(&swr); }
};

PcmResampler::PcmResampler(int inputRate, int inputChannels, int outputRate)
    : d_(std::make_unique<Impl>()), inputRate_(inputRate), inputChannels_(inputChannels), outputRate_(outputRate) {
    if (inputRate <= 0 || outputRate <= 0 || inputChannels <= 0 || inputChannels > 8)
        throw AudioFileError("Unsupported audio format for conversion");
    AVChannelLayout in{}, out{};
    av_channel_layout_default(&in, inputChannels);
    av_channel_layout_default(&out, 1);
    int rc = swr_alloc_set_opts2(&d_->swr, &out, AV_SAMPLE_FMT_FLT, outputRate, &in, AV_SAMPLE_FMT_FLT, inputRate, 0,
                                 nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (rc >= 0) rc = swr_init(d_->swr);
    if (rc < 0) throw AudioFileError("Could not set up audio conversion (" + ffmpegErrorText(rc) + ")", rc);
}

PcmResampler::~PcmResampler() = default;

std::size_t PcmResampler::convert(const float* samples, std::size_t frames, std::vector<float>& out) {
    if (frames == 0) return 0;
    // An upper bound that includes samples held back earlier: 480 frames from 48 kHz to 16 kHz
    // make about 160, plus those.
    const int room = swr_get_out_samples(d_->swr, static_cast<int>(frames));
    if (room <= 0) return 0;
    const std::size_t old = out.size();
    out.resize(old + static_cast<std::size_t>(room));
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out.data() + old)};
    const uint8_t* inPlanes[1] = {reinterpret_cast<const uint8_t*>(samples)};
    const int got = swr_convert(d_->swr, outPlanes, room, inPlanes, static_cast<int>(frames));
    // Cuts the unused room off again. An error code is negative and counts as 0, so `out` keeps
    // just its earlier samples.
    out.resize(old + static_cast<std::size_t>(std::max(got, 0)));
    return static_cast<std::size_t>(std::max(got, 0));
}

}  // namespace tz
