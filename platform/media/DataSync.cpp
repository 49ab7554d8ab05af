#include "platform/media/DataSync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

std::chrono::milliseconds PeriodicDataSync::Period()
{
    const char *text = std::getenv("TOMBRELLO_DATASYNC_MS");
    return std::chrono::milliseconds(text && *text ? std::max(0L, std::strtol(text, nullptr, 10)) : 1000L);
}

PeriodicDataSync::PeriodicDataSync(GstElement *filesink) : m_sink(filesink), m_period(Period())
{
    if (!m_sink || m_period.count() == 0)
        return;
    m_pad = gst_element_get_static_pad(m_sink, "sink");
    if (m_pad)
        m_probe = gst_pad_add_probe(m_pad,
                                    GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                                    GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                                    OnData, this, nullptr);
}

PeriodicDataSync::~PeriodicDataSync()
{
    if (m_pad) {
        gst_pad_remove_probe(m_pad, m_probe);
        gst_object_unref(m_pad);
    }
    End(true);
}

// Runs in the streaming thread, before the filesink writes what it sees.
GstPadProbeReturn PeriodicDataSync::OnData(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<PeriodicDataSync *>(data);
    if (info->type & (GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST)) {
        self->Begin();
        return GST_PAD_PROBE_OK;
    }
    switch (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info))) {
    case GST_EVENT_STREAM_START:
        // A new run: the file may be a new one of the same name.
        self->End(false);
        break;
    case GST_EVENT_EOS:
        // An unbuffered filesink has written everything before this.
        self->End(true);
        break;
    default:
        break;
    }
    return GST_PAD_PROBE_OK;
}

void PeriodicDataSync::Begin()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_written = true;
    if (m_worker.joinable() || m_openFailed)
        return;
    gchar *location = nullptr;
    g_object_get(m_sink, "location", &location, nullptr);
    // The filesink opened the file on its way to this run; a descriptor of
    // our own on the same file makes the same data durable.
    // A pipe or a device has nothing on a disk to keep, and is not opened.
    struct stat st {};
    const bool regular = location && ::stat(location, &st) == 0 && S_ISREG(st.st_mode);
    m_fd = regular ? ::open(location, O_WRONLY | O_CLOEXEC) : -1;
    g_free(location);
    m_openFailed = m_fd < 0;
    if (m_openFailed)
        return;
    m_stopping = false;
    m_worker = std::thread([this] { Work(); });
}

void PeriodicDataSync::End(bool syncFirst)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_openFailed = false;
    if (!m_worker.joinable())
        return;
    m_stopping = true;
    lock.unlock();
    m_wake.notify_all();
    m_worker.join();
    lock.lock();
    if (syncFirst && ::fdatasync(m_fd) == 0)
        ++m_syncs;
    ::close(m_fd);
    m_fd = -1;
}

void PeriodicDataSync::Work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_wake.wait_for(lock, m_period, [this] { return m_stopping; })) {
        if (!m_written)
            continue;
        m_written = false;
        const int fd = m_fd;
        lock.unlock();
        if (::fdatasync(fd) == 0)
            ++m_syncs;
        lock.lock();
    }
}
