/*
 * Builds, inside a BinFilter, a live GStreamer chain of audiotestsrc and a capsfilter fixing S16LE
 * interleaved at the spec's rate and channels. When firstBufferMs is set, a queue that holds
 * everything back follows. The chain's last pad becomes the filter's single output pin "Capture".
 * MakeToneFilter wraps the chain as an IBaseFilter for the graph, and InnerFileSink searches any
 * filter's bin, recursively, for a GstFileSink.
 */
#include "support/ToneFilter.h"

namespace {
class ToneFilter final : public BinFilter<> {
public:
    explicit ToneFilter(const ToneSpec &spec)
    {
        GstElement *source = AddElement(Element(), "audiotestsrc");
        GstElement *format = AddElement(Element(), "capsfilter");
        // 44100 Hz with 10 ms buffers gives 441 samples per buffer; buffers = -1 is passed
        // straight to num-buffers.
        g_object_set(source, "is-live", TRUE, "freq", spec.frequency, "volume", 0.5, "samplesperbuffer",
                     spec.rate * spec.bufferMs / 1000, "num-buffers", spec.buffers, nullptr);
        GstCaps *caps =
            gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, spec.rate,
                                "channels", G_TYPE_INT, spec.channels, "layout", G_TYPE_STRING, "interleaved", nullptr);
        g_object_set(format, "caps", caps, nullptr);
        gst_caps_unref(caps);
        gst_element_link(source, format);
        GstElement *last = format;
        if (spec.firstBufferMs > 0) {
            // Holds everything back, the stream's start and format included,
            // until that much audio has come.
            GstElement *hold = AddElement(Element(), "queue");
            // The time threshold is set and every size limit is 0, so the queue keeps filling
            // until firstBufferMs of audio is held.
            g_object_set(hold, "min-threshold-time", guint64(spec.firstBufferMs) * GST_MSECOND, "max-size-time",
                         guint64(0), "max-size-buffers", 0u, "max-size-bytes", 0u, nullptr);
            gst_element_link(format, hold);
            last = hold;
        }
        GstObjectPtr<GstPad> out(gst_element_get_static_pad(last, "src"));
        // The pin is built on whichever element comes last, so the optional queue is part of the
        // output.
        AddPin(PINDIR_OUTPUT, "Capture", out.get());
    }
};
} // namespace

ComPtr<IBaseFilter> MakeToneFilter(const ToneSpec &spec)
{
    ComPtr<IBaseFilter> filter;
    // If creation fails, the returned pointer is empty.
    CreateComObject<ToneFilter>(IID_IBaseFilter, filter.put_void(), spec);
    return filter;
}

GstElement *InnerFileSink(IBaseFilter *filter)
{
    ComPtr<IGstFilter> gst;
    if (!filter || FAILED(filter->QueryInterface(IGstFilter::iid, gst.put_void())))
        return nullptr;
    GstElement *found = nullptr;
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(gst->Element()));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        // When several file sinks exist, the last one iterated is returned.
        if (g_str_equal(G_OBJECT_TYPE_NAME(element), "GstFileSink"))
            found = element;
        // Resetting drops the iterator's reference, so the returned pointer stays valid only while
        // the bin holds the element.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}
