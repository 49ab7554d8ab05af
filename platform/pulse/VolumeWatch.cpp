/*
 * Emits SourceChanged on the owner's thread whenever the sound server reports a change to a
 * source. A PulseAudio context runs on its own threaded mainloop, and Impl holds what the loop's
 * callbacks and the owner share. The owner touches the context only with the loop locked. Connect
 * builds a context when there is none or the last one failed, and the retry timer calls Connect
 * every kRetryMs, so a lost connection is replaced. When the mainloop cannot be made or started,
 * nothing is watched.
 */
#include "platform/pulse/VolumeWatch.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <pulse/pulseaudio.h>

namespace pulse {

struct VolumeWatch::Impl {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    // Callbacks on the loop thread use it to find the object to signal.
    QPointer<VolumeWatch> owner;
    bool failed = false; // read on the UI thread with the loop locked

    static void OnState(pa_context *c, void *data);
    static void OnEvent(pa_context *, pa_subscription_event_type_t type, uint32_t, void *data);
    void Drop();
};

namespace {
// Long enough not to load a machine without a server, short enough that a
// server started after the program is followed soon.
constexpr int kRetryMs = 3000;
} // namespace

void VolumeWatch::Impl::OnState(pa_context *c, void *data)
{
    auto *self = static_cast<Impl *>(data);
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
        // Only source events are asked for; nothing waits on the operation, so it is released at
        // once.
        if (pa_operation *op = pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr))
            pa_operation_unref(op);
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // Only flagged here; the next Connect on the owner's thread drops and replaces the
        // context.
        self->failed = true;
        break;
    default:
        break;
    }
}

// On the server's thread: only hands the news to the UI thread.
void VolumeWatch::Impl::OnEvent(pa_context *, pa_subscription_event_type_t type, uint32_t, void *data)
{
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // Sources added or removed are ignored; only changes pass.
    if (facility != PA_SUBSCRIPTION_EVENT_SOURCE || kind != PA_SUBSCRIPTION_EVENT_CHANGE)
        return;
    auto *self = static_cast<Impl *>(data);
    if (VolumeWatch *owner = self->owner.data())
        QMetaObject::invokeMethod(
            owner, [owner] { Q_EMIT owner->SourceChanged(); }, Qt::QueuedConnection);
}

void VolumeWatch::Impl::Drop()
{
    if (!context)
        return;
    // Callbacks are cleared first so disconnecting does not call back into Impl.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

VolumeWatch::VolumeWatch(QObject *parent) : QObject(parent), m_impl(new Impl), m_retry(new QTimer(this))
{
    m_impl->owner = this;
    m_impl->loop = pa_threaded_mainloop_new();
    // With no loop, Connect returns early, so the retry timer never starts.
    if (m_impl->loop && pa_threaded_mainloop_start(m_impl->loop) < 0) {
        pa_threaded_mainloop_free(m_impl->loop);
        m_impl->loop = nullptr;
    }
    m_retry->setInterval(kRetryMs);
    connect(m_retry, &QTimer::timeout, this, &VolumeWatch::Connect);
    Connect();
}

VolumeWatch::~VolumeWatch()
{
    if (m_impl->loop) {
        // The context is dropped under the lock, then the loop thread is stopped before it is
        // freed.
        pa_threaded_mainloop_lock(m_impl->loop);
        m_impl->Drop();
        pa_threaded_mainloop_unlock(m_impl->loop);
        pa_threaded_mainloop_stop(m_impl->loop);
        pa_threaded_mainloop_free(m_impl->loop);
    }
    delete m_impl;
}

// (Re)connects when there is no live connection; a failed one is checked
// again by the retry timer.
void VolumeWatch::Connect()
{
    if (!m_impl->loop)
        return;
    pa_threaded_mainloop_lock(m_impl->loop);
    // failed is written by OnState on the loop thread, so it is read only with the lock held.
    if (m_impl->context && m_impl->failed)
        m_impl->Drop();
    if (!m_impl->context) {
        m_impl->failed = false;
        m_impl->context = pa_context_new(pa_threaded_mainloop_get_api(m_impl->loop), "Tombrello volume");
        if (m_impl->context) {
            pa_context_set_state_callback(m_impl->context, &Impl::OnState, m_impl);
            pa_context_set_subscribe_callback(m_impl->context, &Impl::OnEvent, m_impl);
            // NOAUTOSPAWN leaves an absent server unstarted; a failed connect is retried on the
            // next tick.
            if (pa_context_connect(m_impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
                m_impl->failed = true;
        }
    }
    pa_threaded_mainloop_unlock(m_impl->loop);
    // The timer repeats, so every kRetryMs Connect runs again; with a live context it only locks
    // and unlocks.
    m_retry->start();
}

} // namespace pulse
