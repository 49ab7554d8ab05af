#include "platform/media/FileWriter.h"

#include "platform/media/DataSync.h"
#include "platform/media/GstFilter.h"

#include <memory>

namespace {
// What the writer takes: finished byte streams. Raw samples are refused so
// that Render looks for an encoder in front of the writer instead of storing
// headerless audio.
constexpr const char *kStreamCaps = "audio/x-wav; audio/x-ms-asf; video/x-ms-asf; application/octet-stream; "
                                    "audio/mpeg; audio/x-flac; audio/ogg; application/ogg; video/quicktime";

class FileWriter final : public BinFilter<IFileSinkFilter2> {
public:
    FileWriter()
    {
        GstElement *filter = AddElement(Element(), "capsfilter");
        m_sink = AddElement(Element(), "filesink");
        if (!filter || !m_sink)
            return;
        GstCaps *caps = gst_caps_from_string(kStreamCaps);
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        g_object_set(m_sink, "append", FALSE, nullptr);
        // Each buffer goes to the disk as it comes: a recorder that is
        // killed or crashes leaves the take up to that moment, not a file
        // that stopped at the last filled 64 KiB block.
        gst_util_set_object_arg(G_OBJECT(m_sink), "buffer-mode", "unbuffered");
        // Started while the capture already runs (see StartCapture), a sink
        // that waited for its first buffer would take the running pipeline
        // back to paused and restart its clock under the capture's audio.
        g_object_set(m_sink, "async", FALSE, nullptr);
        gst_element_link(filter, m_sink);
        m_sync = std::make_unique<PeriodicDataSync>(m_sink);
        GstObjectPtr<GstPad> target(gst_element_get_static_pad(filter, "sink"));
        AddPin(PINDIR_INPUT, "in", target.get());
    }

    bool Ok() const { return m_sink != nullptr; }

    HRESULT SetFileName(const char *fileName, const void *) override
    {
        if (!fileName)
            return E_POINTER;
        if (!*fileName)
            return E_INVALIDARG;
        // filesink opens its file on the way to READY; a new name only
        // counts for the next run.
        if (GST_STATE(Element()) > GST_STATE_READY)
            return VFW_E_WRONG_STATE;
        g_object_set(m_sink, "location", fileName, nullptr);
        return S_OK;
    }

    HRESULT SetMode(DWORD flags) override { return flags == 0 || flags == AM_FILE_OVERWRITE ? S_OK : E_INVALIDARG; }

private:
    GstElement *m_sink = nullptr;
    // A power loss costs at most about a second of the take.
    std::unique_ptr<PeriodicDataSync> m_sync;
};
} // namespace

HRESULT CreateFileWriter(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    ComPtr<FileWriter> writer = ComPtr<FileWriter>::Attach(new FileWriter);
    if (!writer->Ok())
        return E_FAIL;
    return writer->QueryInterface(riid, ppv);
}
