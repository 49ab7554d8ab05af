/*
 * Converts a WAV file to WMA by building a one-off GStreamer pipeline (file source, WAV parser,
 * converter, this program's WMA encoder, ASF muxer, file sink) and blocking until it reaches the
 * end of the stream or reports an error. The pipeline is set back to NULL and released in every
 * case. That also frees any elements that Build had added before it failed.
 */
#include "platform/media/WmaEncode.h"

#include "platform/media/AsfPackets.h"
#include "platform/media/WmaEncoder.h"

#include <QFile>
#include <QLoggingCategory>

#include <gst/gst.h>

namespace {
Q_LOGGING_CATEGORY(lcEncode, "tombrello.encode")

constexpr int kWmaBitrate = 128000;

GstElement *Make(GstElement *pipeline, const char *factory)
{
    GstElement *e = gst_element_factory_make(factory, nullptr);
    if (!e) {
        qCWarning(lcEncode) << "missing GStreamer element" << factory;
        return nullptr;
    }
    // The element is added at once, so the pipeline owns it and releases it along with itself,
    // even when a later element is missing.
    gst_bin_add(GST_BIN(pipeline), e);
    return e;
}

// filesrc ! wavparse ! audioconvert ! (WMA encoder) ! asfmux ! filesink
bool Build(GstElement *pipeline, const QString &wavPath, const QString &wmaPath)
{
    GstElement *src = Make(pipeline, "filesrc");
    GstElement *parse = Make(pipeline, "wavparse");
    GstElement *convert = Make(pipeline, "audioconvert");
    GstElement *encoder = AddWmaEncoder(pipeline);
    GstElement *mux = Make(pipeline, "asfmux");
    GstElement *sink = Make(pipeline, "filesink");
    if (!src || !parse || !convert || !encoder || !mux || !sink)
        return false;
    g_object_set(src, "location", QFile::encodeName(wavPath).constData(), nullptr);
    g_object_set(sink, "location", QFile::encodeName(wmaPath).constData(), nullptr);
    g_object_set(encoder, "bitrate", kWmaBitrate, nullptr);
    PadWmaStream(encoder);
    // The default preroll (5 s) would be announced as part of a short take.
    g_object_set(mux, "preroll", guint64(0), nullptr);
    FixPaddedPackets(mux);
    // audioconvert turns whatever wavparse emits into one of the encoder's input formats; a rate
    // outside the encoder's template leaves no common format, and that ends as an error on the
    // bus.
    return gst_element_link_many(src, parse, convert, encoder, mux, sink, nullptr);
}

bool RunToEnd(GstElement *pipeline)
{
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return false;
    GstBus *bus = gst_element_get_bus(pipeline);
    // There is no timeout: only the end of the stream or an error ends the wait, and only the end
    // of the stream counts as success.
    GstMessage *message =
        gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message && !ended) {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        qCWarning(lcEncode) << "encoding failed:" << (error ? error->message : "unknown error");
        g_clear_error(&error);
    }
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    return ended;
}
} // namespace

bool EncodeWavToWma(const QString &wavPath, const QString &wmaPath)
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    GstElement *pipeline = gst_pipeline_new("tombrello-recovery");
    const bool ok = Build(pipeline, wavPath, wmaPath) && RunToEnd(pipeline);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}
