// Keeps a file that a filesink writes durable while it streams: from the
// first buffer of each run on, a thread of its own makes the data written
// so far durable (fdatasync) once a period, and the end of the stream does
// it once more. A power loss then costs at most about one period of the
// take; the streaming thread itself never waits for the disk.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class PeriodicDataSync {
public:
    // Watches `filesink`'s input. The period is a second unless
    // TOMBRELLO_DATASYNC_MS says otherwise; 0 there turns the syncing off,
    // which is only for measuring what it costs.
    explicit PeriodicDataSync(GstElement *filesink);
    ~PeriodicDataSync();
    PeriodicDataSync(const PeriodicDataSync &) = delete;
    PeriodicDataSync &operator=(const PeriodicDataSync &) = delete;

    // How often the data was made durable so far.
    int Syncs() const { return m_syncs.load(); }
    static std::chrono::milliseconds Period();

private:
    static GstPadProbeReturn OnData(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    void Begin();
    void End(bool syncFirst);
    void Work();

    GstElement *m_sink;
    GstPad *m_pad = nullptr;
    gulong m_probe = 0;
    std::chrono::milliseconds m_period;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_worker;
    int m_fd = -1;
    bool m_written = false;
    bool m_openFailed = false;
    bool m_stopping = false;
    std::atomic<int> m_syncs{0};
};
