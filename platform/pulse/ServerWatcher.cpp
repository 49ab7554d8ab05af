/*
 * Tracks which devices the sound server has and tells each listener whether its device is present,
 * gone, or went and came back. Server reports arrive through Connection's event handler and are
 * queued onto this object's thread. There they start a settled look that snapshots the server,
 * merges the device index and applies the key set to listeners and to devicewatch. Removals
 * reported before a look are remembered, so a device that leaves and returns in between is still
 * seen to have gone. While disconnected, a retry timer asks for a new connection as long as
 * anything is watched.
 */
#include "platform/pulse/ServerWatcher.h"

#include "platform/pulse/DeviceWatch.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <utility>
#include <vector>

namespace pulse {
namespace {
// Set once, when Instance builds the watcher, so PostStreamMoved can reach it from any thread
// without building it.
std::atomic<ServerWatcher *> g_watcher{nullptr};
}

ServerWatcher &ServerWatcher::Instance()
{
    // Built once on first call and never deleted.
    static ServerWatcher *watcher = [] {
        auto *w = new ServerWatcher;
        g_watcher = w;
        return w;
    }();
    return *watcher;
}

ServerWatcher::ServerWatcher() : m_settle(new QTimer(this)), m_retry(new QTimer(this))
{
    // Queued calls and timers must run where the graphs live.
    if (QCoreApplication *app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleMs);
    connect(m_settle, &QTimer::timeout, this, &ServerWatcher::Look);
    m_retry->setInterval(kRetryMs);
    connect(m_retry, &QTimer::timeout, this, &ServerWatcher::Retry);
    // The handler may run off this thread; the copied report is queued so OnServerReport runs
    // here.
    Connection::Instance().SetEventHandler([this](const ServerReport &report) {
        QMetaObject::invokeMethod(
            this, [this, report] { OnServerReport(report); }, Qt::QueuedConnection);
    });
    Look();
}

std::uint64_t ServerWatcher::AddListener(PresenceListener *listener)
{
    // Ids only grow, so a removed listener's id is not handed to a new one.
    const std::uint64_t id = m_nextId++;
    m_listeners[id] = listener;
    // Bound devices were on the server a moment ago; when this look predates
    // one, catch up so that its removal is recognised.
    if (m_known.count(listener->DeviceKey()) == 0)
        Look();
    if (!m_connected)
        RetryLater();
    return id;
}

void ServerWatcher::RemoveListener(std::uint64_t id)
{
    m_listeners.erase(id);
}

void ServerWatcher::PostStreamMoved(std::uint64_t id)
{
    // Dropped when Instance has not run yet; the listener may be gone by the time the queued call
    // runs, which OnStreamMoved checks.
    if (ServerWatcher *w = g_watcher.load())
        QMetaObject::invokeMethod(
            w, [w, id] { w->OnStreamMoved(id); }, Qt::QueuedConnection);
}

void ServerWatcher::OnStreamMoved(std::uint64_t id)
{
    if (auto it = m_listeners.find(id); it != m_listeners.end())
        it->second->StreamMoved();
}

void ServerWatcher::OnServerReport(const ServerReport &report)
{
    switch (report.event) {
    case ServerEvent::Connected:
        m_connected = true;
        m_retry->stop();
        ScheduleLook();
        break;
    case ServerEvent::Disconnected:
        m_connected = false;
        // Looks at once rather than after the settle delay, so listeners hear of the loss now.
        m_settle->stop();
        Look();
        break;
    case ServerEvent::DevicesChanged:
        // The device may be back before the look: remember that it went.
        if (IsRemoval(report.type) && report.connection == m_indexConnection) {
            if (std::string key = m_index.KeyOf(report.type, report.index); !key.empty())
                m_removed.insert(std::move(key));
        }
        ScheduleLook();
        break;
    }
}

void ServerWatcher::ScheduleLook()
{
    // The timer is not restarted, so a burst of reports gives one look, kSettleMs after the first.
    if (!m_settle->isActive())
        m_settle->start();
}

void ServerWatcher::Look()
{
    ServerSnapshot server;
    std::uint64_t connection = 0;
    if (!Connection::Instance().Snapshot(&server, &connection)) {
        m_connected = false;
        // An empty set reports every listener's device as absent.
        Apply({});
        RetryLater();
        return;
    }
    m_connected = true;
    if (connection != m_indexConnection) {
        // A new connection numbers devices afresh, so the old index is thrown away.
        m_index = DeviceIndex();
        m_indexConnection = connection;
    }
    m_index.Merge(DeviceIndex(server));
    Apply(DeviceKeys(server));
}

void ServerWatcher::Apply(const std::set<std::string> &keys)
{
    // A device removed and added again between two looks went and came back.
    const std::set<std::string> blinked = std::exchange(m_removed, {});
    std::vector<std::string> appeared;
    for (const std::string &key : keys) {
        // With known {a,b}, removed {b} and keys {a,b,c}, appeared is b and c, and a listener on b
        // hears false then true.
        if (m_known.count(key) == 0 || blinked.count(key) > 0)
            appeared.push_back(key);
    }
    // A blink counts as a change even when the set is the same.
    const bool changed = keys != m_known || !blinked.empty();
    m_known = keys;
    // A listener's report may end another listener: look each one up again.
    std::vector<std::uint64_t> ids;
    for (const auto &entry : m_listeners)
        ids.push_back(entry.first);
    for (std::uint64_t id : ids) {
        auto it = m_listeners.find(id);
        if (it == m_listeners.end())
            continue;
        const std::string key = it->second->DeviceKey();
        const bool present = keys.count(key) > 0;
        if (present && blinked.count(key) > 0) {
            it->second->DevicePresence(false);
            it = m_listeners.find(id);
            if (it == m_listeners.end())
                continue;
        }
        it->second->DevicePresence(present);
    }
    for (const std::string &key : appeared)
        devicewatch::DeviceAppeared(key);
    if (changed)
        devicewatch::DevicesChanged();
}

void ServerWatcher::RetryLater()
{
    if (!m_retry->isActive())
        m_retry->start();
}

void ServerWatcher::Retry()
{
    // AddListener starts the timer again when needed.
    if (m_connected || (m_listeners.empty() && !devicewatch::HasWatchedDevices())) {
        m_retry->stop();
        return;
    }
    // The answer comes back as a Connected or Disconnected report.
    Connection::Instance().ConnectAsync();
}

} // namespace pulse
