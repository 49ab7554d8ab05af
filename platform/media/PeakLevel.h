// The highest sample of a raw audio stream, for a level meter: the
// streaming thread feeds it buffers (and the format they come in), and the
// UI thread reads and clears it. Reading is one atomic exchange, so neither
// side ever waits for the other.
#pragma once

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

// The highest absolute sample value in `bytes` of interleaved or planar
// samples of `format`, as a share of full scale (1.0 = 0 dBFS; a float
// stream may go above). Formats other than plain integers and floats give 0.
float SamplePeak(const GstAudioFormatInfo *format, const guint8 *data, std::size_t bytes);

class PeakLevel {
public:
    // Streaming thread: the stream's format from its caps; a format it
    // cannot read makes later buffers count as silence.
    void SetFormat(const GstCaps *caps);
    void Take(GstBuffer *buffer);

    // Any thread: the highest sample since the last call, 0.0 to 1.0. A
    // capture delivers a buffer every few tens of milliseconds, so a call
    // often falls between two: with nothing new, the last buffer's peak
    // still counts for kFreshUs, and then the stream is silent.
    float Read();

    // Any thread: calls `ring` once, from the streaming thread, when a
    // buffer's peak lies outside [low, high], so that a meter showing a
    // still picture need not keep asking. A later call replaces the request.
    void RingWhenOutside(float low, float high, std::function<void()> ring);

    static constexpr gint64 kFreshUs = 150000;

private:
    void Raise(float peak);
    void RingIfOutside(float peak);

    const GstAudioFormatInfo *m_format = nullptr; // streaming thread only
    std::atomic<float> m_peak{-1.0f};             // < 0: nothing since the last call
    std::atomic<float> m_last{0.0f};
    std::atomic<gint64> m_lastAt{0};
    // The ring's request; `m_armed` is what the streaming thread looks at
    // for each buffer, the rest is read and written under the mutex.
    std::atomic<bool> m_armed{false};
    std::mutex m_ringMutex;
    float m_low = 0.0f, m_high = 0.0f;
    std::function<void()> m_ring;
};
using PeakLevelPtr = std::shared_ptr<PeakLevel>;

// Feeds `level` from what passes `pad` (raw audio), from now until the pad
// goes. Costs one pass over each buffer's samples.
void AddPeakProbe(GstPad *pad, PeakLevelPtr level);
