#include "WavDest.h"

#include "platform/media/AsfPackets.h"
#include "platform/media/DataSync.h"
#include "platform/media/GstFilter.h"
#include "platform/media/WmaEncoder.h"

#include <QSettings>
#include <QString>

#include <sys/stat.h>

#include <memory>

namespace {
constexpr int kWmaBitrate = 128000;

struct Output {
    QByteArray path; // empty: no file named, the filter cannot start
    bool wave = false;
};

// The program names the recording before it creates the filter:
// "OutputWMAName/Default" is the file to write; "OUTPUTWAVE/Default" other
// than "0" asks for a plain WAV file there instead of Windows Media Audio.
Output ReadHandOff()
{
    const QSettings settings(QStringLiteral("ZORBANE"), QStringLiteral("TOMBRELLO"));
    Output out;
    out.path = settings.value(QStringLiteral("OutputWMAName/Default")).toString().toUtf8();
    out.wave =
        settings.value(QStringLiteral("OUTPUTWAVE/Default"), QStringLiteral("0")).toString() != QLatin1String("0");
    return out;
}

// A named pipe is no file to record into: opening it for writing waits for
// a reader, which would hold the program at Record, and a Windows Media file
// is finished by rewriting its header, which a pipe cannot take. Such an
// output is left unnamed, so the filter fails to start like any file that
// cannot be created.
bool IsPipe(const QByteArray &path)
{
    struct stat st;
    return stat(path.constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// asfmux keeps what it learnt of its input's first timestamps from one run
// to the next, so a second take in the same graph would begin far before
// its first one. The filter's bin tells the filter when it is back in NULL,
// and the filter then puts in a fresh muxer.
struct StoppingBin {
    GstBin bin;
    void (*stopped)(gpointer owner);
    gpointer owner;
};
struct StoppingBinClass {
    GstBinClass parent;
};
GstElementClass *g_binParentClass = nullptr;

GstStateChangeReturn StoppingBinChangeState(GstElement *element, GstStateChange transition)
{
    const GstStateChangeReturn result = g_binParentClass->change_state(element, transition);
    auto *self = reinterpret_cast<StoppingBin *>(element);
    if (transition == GST_STATE_CHANGE_READY_TO_NULL && result != GST_STATE_CHANGE_FAILURE && self->stopped)
        self->stopped(self->owner);
    return result;
}

GType StoppingBinType()
{
    static const GType type = g_type_register_static_simple(
        GST_TYPE_BIN, "TombrelloWavDestBin", sizeof(StoppingBinClass),
        [](gpointer klass, gpointer) {
            g_binParentClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
            GST_ELEMENT_CLASS(klass)->change_state = StoppingBinChangeState;
        },
        sizeof(StoppingBin), nullptr, GTypeFlags(0));
    return type;
}

// Inside: tee, then the capture passed on as WAV to "Out", and the same
// capture encoded into the output file at its own rate and channels. Both
// branches run in the capture's streaming thread, one after the other: a
// thread of its own for each would wake twice more for every buffer, for
// work that takes a fraction of a buffer's time. A write that stalls holds
// that thread back, and the capture's own buffer keeps the audio meanwhile.
class WavDest final : public BinFilter<> {
public:
    explicit WavDest(const Output &output) : BinFilter(GST_ELEMENT(g_object_new(StoppingBinType(), nullptr)))
    {
        GstElement *tee = AddElement(Element(), "tee");
        m_ok = tee && BuildPassOn(tee) && BuildRecording(tee, output);
        if (!m_ok)
            return;
        GstObjectPtr<GstPad> in(gst_element_get_static_pad(tee, "sink"));
        AddPin(PINDIR_INPUT, "In", in.get());
        GstObjectPtr<GstPad> out(gst_element_get_static_pad(m_wavOut, "src"));
        AddPin(PINDIR_OUTPUT, "Out", out.get());
        auto *bin = reinterpret_cast<StoppingBin *>(Element());
        bin->owner = this;
        bin->stopped = [](gpointer owner) { static_cast<WavDest *>(owner)->RenewMuxer(); };
    }
    ~WavDest() override { reinterpret_cast<StoppingBin *>(Element())->stopped = nullptr; }

    bool Ok() const { return m_ok; }

private:
    // The WAV passed on is 16-bit PCM, as a capture is: a float WAV would
    // take twice the disk for nothing.
    bool BuildPassOn(GstElement *tee)
    {
        GstElement *convert = AddElement(Element(), "audioconvert");
        m_wavOut = AddElement(Element(), "wavenc");
        if (!convert || !m_wavOut || !gst_element_link(tee, convert))
            return false;
        GstCaps *pcm = gst_caps_from_string("audio/x-raw,format=S16LE");
        const bool linked = gst_element_link_filtered(convert, m_wavOut, pcm);
        gst_caps_unref(pcm);
        return linked;
    }

    bool BuildRecording(GstElement *tee, const Output &output)
    {
        GstElement *convert = AddElement(Element(), "audioconvert");
        m_sink = AddElement(Element(), "filesink");
        m_encoder = output.wave ? AddElement(Element(), "wavenc") : AddWmaEncoder(Element());
        if (!convert || !m_sink || !m_encoder)
            return false;
        if (!output.path.isEmpty() && !IsPipe(output.path))
            g_object_set(m_sink, "location", output.path.constData(), nullptr);
        g_object_set(m_sink, "append", FALSE, nullptr);
        // Written as it comes, so that a killed recorder leaves a .wma that
        // plays up to that moment; buffered, a take of a few seconds would
        // still be all in memory.
        gst_util_set_object_arg(G_OBJECT(m_sink), "buffer-mode", "unbuffered");
        // Joins a pipeline whose capture may run already: no waiting for a
        // first buffer, which would take the pipeline back to paused.
        g_object_set(m_sink, "async", FALSE, nullptr);
        m_sync = std::make_unique<PeriodicDataSync>(m_sink);
        if (!gst_element_link_many(tee, convert, m_encoder, nullptr))
            return false;
        if (output.wave)
            return gst_element_link(m_encoder, m_sink);
        g_object_set(m_encoder, "bitrate", kWmaBitrate, nullptr);
        PadWmaStream(m_encoder);
        return AddMuxer();
    }

    bool AddMuxer()
    {
        m_mux = AddElement(Element(), "asfmux");
        if (!m_mux)
            return false;
        // The default preroll (5 s) is longer than a short take and would be
        // announced as part of its duration.
        g_object_set(m_mux, "preroll", guint64(0), nullptr);
        FixPaddedPackets(m_mux);
        return gst_element_link_many(m_encoder, m_mux, m_sink, nullptr);
    }

    void RenewMuxer()
    {
        if (!m_mux)
            return;
        gst_element_unlink_many(m_encoder, m_mux, m_sink, nullptr);
        gst_bin_remove(Bin(), m_mux);
        if (!AddMuxer())
            g_warning("cannot renew the WMA muxer");
    }

    GstElement *m_wavOut = nullptr;
    GstElement *m_encoder = nullptr;
    GstElement *m_mux = nullptr;
    GstElement *m_sink = nullptr;
    // A power loss costs at most about a second of the take.
    std::unique_ptr<PeriodicDataSync> m_sync;
    bool m_ok = false;
};
} // namespace

HRESULT CreateWavDest(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    ComPtr<WavDest> filter = ComPtr<WavDest>::Attach(new WavDest(ReadHandOff()));
    if (!filter->Ok())
        return E_FAIL;
    return filter->QueryInterface(riid, ppv);
}
