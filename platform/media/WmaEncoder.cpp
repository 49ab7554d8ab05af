/*
 * A GStreamer audio encoder element, registered at run time as a GstAudioEncoder subclass, that
 * feeds raw audio to libavcodec's WMA v2 encoder and pushes out its packets. When caps arrive, the
 * base class calls SetFormat, which uses Open to create the codec context, frame and packet and
 * then announces the output caps. HandleFrame then gets one codec frame of input per call,
 * converts it through Fill, and drains every ready packet through Receive. A call without a buffer
 * drains the codec and reopens it. Stop and finalize release the codec state through Close.
 */
#include "platform/media/WmaEncoder.h"

#include <gst/audio/audio.h>
#include <gst/audio/gstaudioencoder.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>

namespace {

constexpr char kTypeName[] = "TombrelloWmaEncoder";
constexpr gint kDefaultBitrate = 128000;

// The base instance must come first, because Self and the GObject casts read the same pointer as
// either type. context, frame and packet are owned here and are null whenever the codec is closed.
struct WmaEncoder {
    GstAudioEncoder parent;
    gint bitrate;
    GstAudioInfo info;
    AVCodecContext *context;
    AVFrame *frame;
    AVPacket *packet;
};

struct WmaEncoderClass {
    GstAudioEncoderClass parent;
};

enum { kPropBitrate = 1 };

// The input side accepts only what Fill can convert: interleaved 16-bit or float samples, one or
// two channels, up to 48000 Hz.
GstStaticPadTemplate g_sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("audio/x-raw, format=(string){ S16LE, F32LE }, layout=(string)interleaved, "
                                            "rate=(int)[ 1, 48000 ], channels=(int)[ 1, 2 ]"));
GstStaticPadTemplate g_srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-wma, wmaversion=(int)2"));

GObjectClass *g_parentClass = nullptr;

WmaEncoder *Self(gpointer object)
{
    return reinterpret_cast<WmaEncoder *>(object);
}

void Close(WmaEncoder *self)
{
    // The libavcodec free functions accept null and set the pointer to null, so Close does no harm
    // before Open or when it is called twice.
    avcodec_free_context(&self->context);
    av_frame_free(&self->frame);
    av_packet_free(&self->packet);
}

// What the muxer needs to write the stream's header: the encoder's own
// header bytes among them.
GstCaps *OutputCaps(const AVCodecContext *c)
{
    GstCaps *caps =
        gst_caps_new_simple("audio/x-wma", "wmaversion", G_TYPE_INT, 2, "rate", G_TYPE_INT, c->sample_rate, "channels",
                            G_TYPE_INT, c->ch_layout.nb_channels, "bitrate", G_TYPE_INT, static_cast<int>(c->bit_rate),
                            "block_align", G_TYPE_INT, c->block_align, nullptr);
    if (c->extradata && c->extradata_size > 0) {
        // The buffer holds a copy of the extradata; the caps take their own reference to it, so
        // this reference is dropped right away.
        GstBuffer *header = gst_buffer_new_memdup(c->extradata, static_cast<gsize>(c->extradata_size));
        gst_caps_set_simple(caps, "codec_data", GST_TYPE_BUFFER, header, nullptr);
        gst_buffer_unref(header);
    }
    return caps;
}

bool Open(WmaEncoder *self)
{
    // Any previous codec state is released first, so a format change or the restart after a drain
    // does not keep the old context.
    Close(self);
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    self->context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!self->context)
        return false;
    AVCodecContext *c = self->context;
    c->sample_rate = GST_AUDIO_INFO_RATE(&self->info);
    av_channel_layout_default(&c->ch_layout, GST_AUDIO_INFO_CHANNELS(&self->info));
    // Planar float is the input that libavcodec's WMA v2 encoder takes, which is why Fill converts
    // into it.
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->bit_rate = self->bitrate;
    // A time base of one over the rate makes pts count samples, which matches HandleFrame adding
    // nb_samples for each frame.
    c->time_base = AVRational{1, c->sample_rate};
    if (avcodec_open2(c, codec, nullptr) < 0)
        return false;
    self->frame = av_frame_alloc();
    self->packet = av_packet_alloc();
    if (!self->frame || !self->packet)
        return false;
    self->frame->format = c->sample_fmt;
    self->frame->nb_samples = c->frame_size;
    self->frame->sample_rate = c->sample_rate;
    self->frame->pts = 0;
    return av_channel_layout_copy(&self->frame->ch_layout, &c->ch_layout) == 0 &&
           av_frame_get_buffer(self->frame, 0) == 0;
}

gboolean SetFormat(GstAudioEncoder *encoder, GstAudioInfo *info)
{
    WmaEncoder *self = Self(encoder);
    self->info = *info;
    if (!Open(self)) {
        Close(self);
        GST_ELEMENT_ERROR(encoder, LIBRARY, SETTINGS, ("The WMA encoder does not take this format."), (nullptr));
        return FALSE;
    }
    // The encoder takes whole frames only: a shorter last one is completed
    // with silence (see Fill). One frame a call: left to itself, the base
    // class hands over as many whole frames as it holds (a buffer longer
    // than a frame brings two), and all but the first would be lost.
    gst_audio_encoder_set_frame_samples_min(encoder, self->context->frame_size);
    gst_audio_encoder_set_frame_samples_max(encoder, self->context->frame_size);
    gst_audio_encoder_set_frame_max(encoder, 1);
    gst_audio_encoder_set_hard_min(encoder, TRUE);
    GstCaps *caps = OutputCaps(self->context);
    const gboolean set = gst_audio_encoder_set_output_format(encoder, caps);
    gst_caps_unref(caps);
    return set;
}

// One frame of input into the encoder's planar float frame.
bool Fill(WmaEncoder *self, GstBuffer *buffer)
{
    GstMapInfo map;
    // The codec may still hold a reference to the frame it was sent last, so the frame is made
    // writable before it is overwritten.
    if (av_frame_make_writable(self->frame) < 0 || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return false;
    const int channels = GST_AUDIO_INFO_CHANNELS(&self->info);
    const bool s16 = GST_AUDIO_INFO_FORMAT(&self->info) == GST_AUDIO_FORMAT_S16LE;
    // A buffer shorter than a frame fills only its own samples: with 1024-sample frames and a
    // 300-frame buffer, 300 samples are copied and 724 zeros follow.
    const int frames = std::min(static_cast<int>(map.size / GST_AUDIO_INFO_BPF(&self->info)), self->frame->nb_samples);
    for (int ch = 0; ch < channels; ++ch) {
        auto *out = reinterpret_cast<float *>(self->frame->extended_data[ch]);
        if (s16) {
            // In interleaved input, channel ch of frame i is at element i * channels + ch, so
            // stereo channel 1 reads elements 1, 3, 5 and so on.
            const auto *in = reinterpret_cast<const gint16 *>(map.data) + ch;
            for (int i = 0; i < frames; ++i)
                out[i] = static_cast<float>(in[i * channels]) * (1.0f / 32768.0f);
        } else {
            const auto *in = reinterpret_cast<const float *>(map.data) + ch;
            for (int i = 0; i < frames; ++i)
                out[i] = in[i * channels];
        }
        std::fill(out + frames, out + self->frame->nb_samples, 0.0f);
    }
    gst_buffer_unmap(buffer, &map);
    return true;
}

GstFlowReturn Receive(WmaEncoder *self)
{
    for (;;) {
        // Loops until the codec wants more input (EAGAIN) or is fully drained (EOF); each packet
        // is copied out, because the packet is unreffed and reused on the next turn.
        const int got = avcodec_receive_packet(self->context, self->packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return GST_FLOW_OK;
        if (got < 0)
            return GST_FLOW_ERROR;
        GstBuffer *out = gst_buffer_new_memdup(self->packet->data, static_cast<gsize>(self->packet->size));
        av_packet_unref(self->packet);
        const GstFlowReturn flow =
            gst_audio_encoder_finish_frame(GST_AUDIO_ENCODER(self), out, self->context->frame_size);
        if (flow != GST_FLOW_OK)
            return flow;
    }
}

// Without a buffer: the end of a stream, after which the encoder starts
// afresh for the next.
GstFlowReturn HandleFrame(GstAudioEncoder *encoder, GstBuffer *buffer)
{
    WmaEncoder *self = Self(encoder);
    if (!self->context)
        return GST_FLOW_NOT_NEGOTIATED;
    if (buffer && !Fill(self, buffer))
        return GST_FLOW_ERROR;
    if (buffer)
        self->frame->pts += self->frame->nb_samples;
    if (avcodec_send_frame(self->context, buffer ? self->frame : nullptr) < 0)
        return GST_FLOW_ERROR;
    const GstFlowReturn flow = Receive(self);
    // A drained libavcodec context takes no more frames, so after a successful drain it is rebuilt
    // from the stored info for the next stream.
    if (!buffer && flow == GST_FLOW_OK && !Open(self))
        return GST_FLOW_ERROR;
    return flow;
}

gboolean StopEncoding(GstAudioEncoder *encoder)
{
    Close(Self(encoder));
    return TRUE;
}

void SetProperty(GObject *object, guint id, const GValue *value, GParamSpec *spec)
{
    if (id == kPropBitrate)
        Self(object)->bitrate = g_value_get_int(value);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

void GetProperty(GObject *object, guint id, GValue *value, GParamSpec *spec)
{
    if (id == kPropBitrate)
        g_value_set_int(value, Self(object)->bitrate);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

void Finalize(GObject *object)
{
    Close(Self(object));
    g_parentClass->finalize(object);
}

void ClassInit(gpointer klass, gpointer)
{
    g_parentClass = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    GObjectClass *object = G_OBJECT_CLASS(klass);
    object->set_property = SetProperty;
    object->get_property = GetProperty;
    object->finalize = Finalize;
    g_object_class_install_property(object, kPropBitrate,
                                    g_param_spec_int("bitrate", "Bitrate", "Bits a second", 8000, 384000,
                                                     kDefaultBitrate,
                                                     GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &g_sinkTemplate);
    gst_element_class_add_static_pad_template(element, &g_srcTemplate);
    gst_element_class_set_static_metadata(element, "WMA v2 encoder", "Codec/Encoder/Audio",
                                          "Windows Media Audio v2 by libavcodec", "Tombrello");
    GstAudioEncoderClass *audio = GST_AUDIO_ENCODER_CLASS(klass);
    audio->stop = StopEncoding;
    audio->set_format = SetFormat;
    audio->handle_frame = HandleFrame;
}

void InstanceInit(GTypeInstance *instance, gpointer)
{
    WmaEncoder *self = Self(instance);
    self->bitrate = kDefaultBitrate;
    gst_audio_info_init(&self->info);
    self->context = nullptr;
    self->frame = nullptr;
    self->packet = nullptr;
}

// The program and its encoder module each carry this code: whichever
// comes first registers the type, and both use it (modules stay loaded).
GType WmaEncoderType()
{
    // The function-local static runs its initializer only once for each copy of this code, even
    // when several threads call it.
    static const GType type = [] {
        if (const GType known = g_type_from_name(kTypeName))
            return known;
        return g_type_register_static_simple(GST_TYPE_AUDIO_ENCODER, kTypeName, sizeof(WmaEncoderClass), ClassInit,
                                             sizeof(WmaEncoder), InstanceInit, GTypeFlags(0));
    }();
    return type;
}

} // namespace

GstElement *AddWmaEncoder(GstElement *bin)
{
    if (!avcodec_find_encoder(AV_CODEC_ID_WMAV2)) {
        g_warning("libavcodec has no WMA v2 encoder");
        return nullptr;
    }
    // g_object_new returns a floating reference that gst_bin_add takes over, so the bin owns the
    // element and the pointer returned here is borrowed.
    GstElement *encoder = GST_ELEMENT(g_object_new(WmaEncoderType(), nullptr));
    gst_bin_add(GST_BIN(bin), encoder);
    return encoder;
}
