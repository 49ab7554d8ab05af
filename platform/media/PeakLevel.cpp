/*
 * Measures the peak of raw audio for a level meter. AddPeakProbe puts a probe on a pad: caps
 * events set the format through SetFormat, and buffers go through Take. Take maps each buffer and
 * lets SamplePeak pick either a fast loop for native 16-bit or 32-bit float samples or a generic
 * byte-by-byte reader. Raise stores each peak as the latest with its time, lifts the peak held
 * since the last Read, and fires an armed ring. Read empties that held peak with one exchange.
 */
#include "platform/media/PeakLevel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The 16-bit and 32-bit float streams the sound servers deliver, read
// directly; every other layout goes through ReadInteger / ReadFloat.
float NativeS16Peak(const guint8 *data, std::size_t samples)
{
    int highest = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        std::int16_t s;
        // memcpy reads a sample whatever the buffer's alignment.
        std::memcpy(&s, data + 2 * i, 2);
        highest = std::max(highest, std::abs(int(s)));
    }
    // A sample of -32768 gives 32768, so full negative scale reads exactly 1.0, and 16384 reads
    // 0.5.
    return float(highest) / 32768.0f;
}

float NativeF32Peak(const guint8 *data, std::size_t samples)
{
    float highest = 0.0f;
    for (std::size_t i = 0; i < samples; ++i) {
        float s;
        std::memcpy(&s, data + 4 * i, 4);
        // A NaN compares false and is passed over.
        if (std::fabs(s) > highest)
            highest = std::fabs(s);
    }
    return highest;
}

std::uint64_t ReadBytes(const guint8 *p, int bytes, bool littleEndian)
{
    std::uint64_t raw = 0;
    for (int b = 0; b < bytes; ++b)
        raw |= std::uint64_t(p[b]) << (littleEndian ? 8 * b : 8 * (bytes - 1 - b));
    return raw;
}

float IntegerPeak(const GstAudioFormatInfo *f, const guint8 *data, std::size_t samples)
{
    const int bytes = f->width / 8;
    // A single byte has no byte order, so it is read as little-endian whatever the format says.
    const bool little = f->endianness == G_LITTLE_ENDIAN || bytes == 1;
    const std::uint64_t mask = (std::uint64_t(1) << f->depth) - 1;
    // Example: 24-bit samples in 32-bit containers keep the low 24 bits, and half is 8388608, so
    // raw 0xFFFFFF becomes -1. For U8, half is 128, so raw 0 becomes -128, a peak of 1.0.
    const std::int64_t half = std::int64_t(1) << (f->depth - 1);
    const bool isSigned = GST_AUDIO_FORMAT_INFO_IS_SIGNED(f);
    std::int64_t highest = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        const auto raw = std::int64_t(ReadBytes(data + i * bytes, bytes, little) & mask);
        // Signed samples are two's complement in `depth` bits; unsigned ones sit around the middle.
        const std::int64_t value = isSigned ? (raw >= half ? raw - 2 * half : raw) : raw - half;
        highest = std::max(highest, value < 0 ? -value : value);
    }
    // Dividing by half maps the most negative value to exactly 1.0.
    return float(double(highest) / double(half));
}

float FloatPeak(const GstAudioFormatInfo *f, const guint8 *data, std::size_t samples)
{
    const int bytes = f->width / 8;
    const bool little = f->endianness == G_LITTLE_ENDIAN;
    double highest = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        const std::uint64_t raw = ReadBytes(data + i * bytes, bytes, little);
        double value;
        // Readable admits only 32- and 64-bit floats, so the other branch always reads 8 bytes.
        if (bytes == 4) {
            const auto bits = std::uint32_t(raw);
            float s;
            std::memcpy(&s, &bits, 4);
            value = s;
        } else {
            std::memcpy(&value, &raw, 8);
        }
        if (std::fabs(value) > highest)
            highest = std::fabs(value);
    }
    return float(highest);
}

bool Readable(const GstAudioFormatInfo *f)
{
    // Whole-byte widths up to 64 and a depth no wider than its container keep ReadBytes and the
    // shifts by depth in IntegerPeak within 64 bits.
    if (!f || f->width % 8 != 0 || f->width == 0 || f->width > 64 || f->depth == 0 || f->depth > f->width)
        return false;
    if (GST_AUDIO_FORMAT_INFO_IS_FLOAT(f))
        return f->width == 32 || f->width == 64;
    return GST_AUDIO_FORMAT_INFO_IS_INTEGER(f) && f->depth <= 32;
}

GstPadProbeReturn OnPeakData(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    // `data` is the heap copy of the shared pointer made by AddPeakProbe, so the PeakLevel lives
    // as long as the probe.
    PeakLevel &level = **static_cast<PeakLevelPtr *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        level.Take(GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        // Each buffer of a list is measured on its own; Raise keeps the highest.
        gst_buffer_list_foreach(
            GST_PAD_PROBE_INFO_BUFFER_LIST(info),
            [](GstBuffer **buffer, guint, gpointer user) -> gboolean {
                static_cast<PeakLevel *>(user)->Take(*buffer);
                return TRUE;
            },
            &level);
    } else if (GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info); event && GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps *caps = nullptr;
        gst_event_parse_caps(event, &caps);
        level.SetFormat(caps);
    }
    // The probe only observes: every buffer and event goes on downstream unchanged.
    return GST_PAD_PROBE_OK;
}

} // namespace

float SamplePeak(const GstAudioFormatInfo *format, const guint8 *data, std::size_t bytes)
{
    if (!Readable(format) || !data)
        return 0.0f;
    // A trailing partial sample is ignored: 1001 bytes of S16 make 500 samples.
    const std::size_t samples = bytes / (format->width / 8);
    // The fast loops are used only when the stream's byte order matches the host's.
    const bool native = format->endianness == G_BYTE_ORDER;
    if (format->format == GST_AUDIO_FORMAT_S16 && native)
        return NativeS16Peak(data, samples);
    if (format->format == GST_AUDIO_FORMAT_F32 && native)
        return NativeF32Peak(data, samples);
    return GST_AUDIO_FORMAT_INFO_IS_FLOAT(format) ? FloatPeak(format, data, samples)
                                                  : IntegerPeak(format, data, samples);
}

// Only the sample format matters for a peak, not the channels' layout, so
// caps without a channel mask are read as well.
void PeakLevel::SetFormat(const GstCaps *caps)
{
    // Cleared first, so caps that are not raw audio, or that name an unknown format, leave Take
    // ignoring buffers, which reads as silence.
    m_format = nullptr;
    // Only the first structure of the caps is looked at.
    const GstStructure *s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    const char *name = s ? gst_structure_get_string(s, "format") : nullptr;
    if (!s || !gst_structure_has_name(s, "audio/x-raw") || !name)
        return;
    const GstAudioFormat format = gst_audio_format_from_string(name);
    if (format != GST_AUDIO_FORMAT_UNKNOWN)
        m_format = gst_audio_format_get_info(format);
}

void PeakLevel::Take(GstBuffer *buffer)
{
    if (!m_format || !buffer)
        return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    Raise(SamplePeak(m_format, map.data, map.size));
    gst_buffer_unmap(buffer, &map);
}

void PeakLevel::Raise(float peak)
{
    // A float stream may go above full scale; the clamp keeps Read within 0.0 to 1.0.
    peak = std::min(peak, 1.0f);
    m_last = peak;
    m_lastAt = g_get_monotonic_time();
    float seen = m_peak.load(std::memory_order_relaxed);
    // The loop only ever raises the value. A failed exchange reloads `seen`, and the loop ends
    // once another store is at least as high. After Read left -1, any peak of 0 or more replaces
    // it.
    while (peak > seen && !m_peak.compare_exchange_weak(seen, peak))
        ;
    // The atomic flag lets buffers skip the mutex while nothing is armed.
    if (m_armed.load())
        RingIfOutside(peak);
}

void PeakLevel::RingIfOutside(float peak)
{
    std::function<void()> ring;
    {
        const std::lock_guard lock(m_ringMutex);
        // Checking `m_armed` again under the lock lets only one buffer fire a request, even if
        // several saw the flag set.
        if (!m_armed || (peak >= m_low && peak <= m_high))
            return;
        m_armed = false;
        ring = std::move(m_ring);
    }
    // Called after the lock is released, so the callback can call RingWhenOutside to re-arm
    // without deadlocking on the non-recursive mutex.
    ring();
}

// A peak that came since the meter's last reading and already lies outside
// rings at once: the meter decided to rest on a reading older than it.
void PeakLevel::RingWhenOutside(float low, float high, std::function<void()> ring)
{
    {
        const std::lock_guard lock(m_ringMutex);
        m_low = low;
        m_high = high;
        m_ring = std::move(ring);
        // An empty function disarms, cancelling the earlier request.
        m_armed = bool(m_ring);
    }
    // The peak is only looked at, not cleared, so the next Read still returns it.
    if (const float since = m_peak.load(); since >= 0.0f)
        RingIfOutside(since);
}

float PeakLevel::Read()
{
    // -1 marks the peak as read, so the next call can tell whether any buffer came since.
    const float peak = m_peak.exchange(-1.0f);
    if (peak >= 0.0f)
        return peak;
    // Example: with kFreshUs at 150 ms, a call 100 ms after the last buffer returns that buffer's
    // peak, and one 200 ms after returns 0.
    return g_get_monotonic_time() - m_lastAt.load() < kFreshUs ? m_last.load() : 0.0f;
}

void AddPeakProbe(GstPad *pad, PeakLevelPtr level)
{
    // The destroy callback deletes the heap-held shared pointer when the probe goes, dropping its
    // reference to the PeakLevel.
    gst_pad_add_probe(pad,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                      GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      &OnPeakData, new PeakLevelPtr(std::move(level)),
                      [](gpointer data) { delete static_cast<PeakLevelPtr *>(data); });
}
