#include "platform/media/AsfPackets.h"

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
