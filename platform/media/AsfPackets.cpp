#include "platform/media/AsfPackets.h"

#include <gst/audio/audio.h>

namespace {
// Reads one of a data packet's variable-width fields (width code 0-3: none, 1, 2 or 4 bytes).
bool ReadField(const guint8 *data, gsize size, gsize *pos, guint widthCode, guint32 *value)
{
    static constexpr gsize kWidths[4] = {0, 1, 2, 4};
    const gsize width = kWidths[widthCode & 3];
    if (*pos + width > size)
        return false;
    *value = 0;
    for (gsize i = 0; i < width; ++i)
        *value |= guint32(data[*pos + i]) << (8 * i);
    *pos += width;
    return true;
}

// Where the packet length of a padded, explicitly sized packet is, or 0.
gsize PacketLengthOffset(const guint8 *data, gsize size, guint packetSize, gsize *width)
{
    gsize pos = 0;
    if (size < 8)
        return 0;
    if (data[0] & 0x80) // error correction data comes first
        pos += 1 + (data[0] & 0x0f);
    if (pos + 2 > size)
        return 0;
    const guint flags = data[pos];
    pos += 2; // length type flags, property flags
    const guint lengthCode = (flags >> 5) & 3, sequenceCode = (flags >> 1) & 3, paddingCode = (flags >> 3) & 3;
    if (lengthCode < 2 || paddingCode == 0)
        return 0;
    const gsize lengthAt = pos;
    guint32 length = 0, sequence = 0, padding = 0;
    if (!ReadField(data, size, &pos, lengthCode, &length) || !ReadField(data, size, &pos, sequenceCode, &sequence) ||
        !ReadField(data, size, &pos, paddingCode, &padding) || length + padding != packetSize)
        return 0;
    *width = lengthCode == 2 ? 2 : 4;
    return lengthAt;
}

GstPadProbeReturn FixPaddedPacket(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    const guint packetSize = GPOINTER_TO_UINT(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (gst_buffer_get_size(buffer) != packetSize)
        return GST_PAD_PROBE_OK;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    gsize width = 0;
    const gsize at = PacketLengthOffset(map.data, map.size, packetSize, &width);
    gst_buffer_unmap(buffer, &map);
    if (at == 0)
        return GST_PAD_PROBE_OK;
    const guint8 length[4] = {guint8(packetSize), guint8(packetSize >> 8), guint8(packetSize >> 16),
                              guint8(packetSize >> 24)};
    buffer = gst_buffer_make_writable(buffer);
    gst_buffer_fill(buffer, at, length, width);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}
} // namespace

void FixPaddedPackets(GstElement *asfmux)
{
    guint packetSize = 0;
    g_object_get(asfmux, "packet-size", &packetSize, nullptr);
    GstPad *out = gst_element_get_static_pad(asfmux, "src");
    gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, FixPaddedPacket, GUINT_TO_POINTER(packetSize), nullptr);
    gst_object_unref(out);
}

namespace {

constexpr guint64 kWmaFrame = 2048;
constexpr guint64 kLeadFrames = kWmaFrame;

struct WmaPadding {
    GstAudioInfo info{};
    bool led = false;                       // the leading silence went in
    GstClockTime shift = 0;                 // by how much the stream's timestamps move
    GstClockTime end = GST_CLOCK_TIME_NONE; // where the last buffer in ends
    guint64 frames = 0;                     // how many went in
    bool inside = false;                    // chaining our own silence
};

GstBuffer *Silence(const GstAudioInfo &info, guint64 frames, GstClockTime pts)
{
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, frames * GST_AUDIO_INFO_BPF(&info), nullptr);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        gst_audio_format_info_fill_silence(info.finfo, map.data, map.size);
        gst_buffer_unmap(buffer, &map);
    }
    if (GST_AUDIO_INFO_LAYOUT(&info) == GST_AUDIO_LAYOUT_NON_INTERLEAVED)
        gst_buffer_add_audio_meta(buffer, &info, frames, nullptr);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(frames, GST_SECOND, GST_AUDIO_INFO_RATE(&info));
    return buffer;
}

void Chain(GstPad *pad, WmaPadding &padding, GstBuffer *buffer)
{
    padding.inside = true;
    gst_pad_chain(pad, buffer);
    padding.inside = false;
}

// The encoder leaves out a last frame that is not whole, and a frame decodes
// whole only with the next one overlapping it: silence completes the last
// frame and adds one more. (The encoder reads frames in place where a buffer
// holds a whole one, and its vector code needs them aligned, so silence
// never starts a frame in the middle of a buffer.)
void Finish(GstPad *pad, WmaPadding &padding)
{
    const guint64 under = padding.frames % kWmaFrame;
    guint64 left = (under ? kWmaFrame - under : 0) + kWmaFrame;
    while (left > 0) {
        const guint64 frames = left % kWmaFrame ? left % kWmaFrame : kWmaFrame;
        GstBuffer *silence = Silence(padding.info, frames, padding.end);
        padding.end += GST_BUFFER_DURATION(silence);
        padding.frames += frames;
        left -= frames;
        Chain(pad, padding, silence);
    }
}

void OnWmaBuffer(GstPad *pad, GstPadProbeInfo *info, WmaPadding &padding)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (GST_AUDIO_INFO_RATE(&padding.info) == 0 || !GST_BUFFER_PTS_IS_VALID(buffer))
        return;
    if (!padding.led) {
        padding.led = true;
        padding.shift = gst_util_uint64_scale(kLeadFrames, GST_SECOND, GST_AUDIO_INFO_RATE(&padding.info));
        Chain(pad, padding, Silence(padding.info, kLeadFrames, GST_BUFFER_PTS(buffer)));
        padding.frames = kLeadFrames;
    }
    padding.frames += gst_buffer_get_size(buffer) / GST_AUDIO_INFO_BPF(&padding.info);
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_PTS(buffer) += padding.shift;
    if (GST_BUFFER_DURATION_IS_VALID(buffer))
        padding.end = GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
}

void OnWmaEvent(GstPad *pad, GstEvent *event, WmaPadding &padding)
{
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_STREAM_START:
    case GST_EVENT_FLUSH_STOP:
        padding.led = false;
        padding.shift = 0;
        padding.end = GST_CLOCK_TIME_NONE;
        padding.frames = 0;
        break;
    case GST_EVENT_CAPS: {
        GstCaps *caps = nullptr;
        gst_event_parse_caps(event, &caps);
        if (!gst_audio_info_from_caps(&padding.info, caps))
            gst_audio_info_init(&padding.info);
        break;
    }
    case GST_EVENT_EOS:
        // Nothing went in, nothing to finish: an empty take stays empty.
        if (padding.led && GST_CLOCK_TIME_IS_VALID(padding.end))
            Finish(pad, padding);
        break;
    default:
        break;
    }
}

GstPadProbeReturn OnWmaData(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    WmaPadding &padding = *static_cast<WmaPadding *>(data);
    if (padding.inside)
        return GST_PAD_PROBE_OK;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
        OnWmaBuffer(pad, info, padding);
    else if (GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info))
        OnWmaEvent(pad, event, padding);
    return GST_PAD_PROBE_OK;
}

} // namespace

void PadWmaStream(GstElement *encoder)
{
    GstPad *pad = gst_element_get_static_pad(encoder, "sink");
    if (!pad)
        return;
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), OnWmaData,
                      new WmaPadding, [](gpointer data) { delete static_cast<WmaPadding *>(data); });
    gst_object_unref(pad);
}
