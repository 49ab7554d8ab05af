/*
 * Turns a plain snapshot of the server's cards, sinks and sources into the ordered list of capture
 * devices, and maps server indexes and subscription events back to those devices.
 * GroupCaptureDevices builds every device's lines through the helpers below. DeviceKeys and
 * DeviceIndex both rest on its output, so DeviceIndex knows a key only when its device would be
 * listed. PresenceTracker turns repeated presence reports into single loss and return changes.
 */
#include "platform/pulse/DeviceCatalog.h"

#include <pulse/subscribe.h>

#include <algorithm>

namespace pulse {
namespace {

// By the server's name, not its index: a device that leaves and comes back
// gets a new index, and its place in the list must not change with it.
template <class Entry> std::vector<const Entry *> ByName(const std::vector<Entry> &entries)
{
    std::vector<const Entry *> sorted;
    for (const Entry &e : entries)
        sorted.push_back(&e);
    // The vector holds pointers into `entries`, valid only while that vector is unchanged; the
    // stable sort keeps snapshot order among equal names.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry *a, const Entry *b) { return a->name < b->name; });
    return sorted;
}

bool HasCard(const ServerSnapshot &server, std::uint32_t card)
{
    return std::any_of(server.cards.begin(), server.cards.end(),
                       [card](const CardEntry &c) { return c.index == card; });
}

// Sources and sinks whose card the snapshot does not hold (it went while the
// lists were read) are treated as card-less rather than dropped.
bool BelongsTo(const ServerSnapshot &server, std::uint32_t card, std::uint32_t wanted)
{
    // With wanted kNoIndex the caller asks for loose entries: a sink with card 7 while the
    // snapshot holds only card 3 counts as loose, like one whose card is kNoIndex.
    if (wanted == kNoIndex)
        return card == kNoIndex || !HasCard(server, card);
    return card == wanted;
}

void AddSourceLines(const SourceEntry &source, std::vector<InputLine> *lines)
{
    // A portless source gives one line with an empty port, so recording it changes no active port;
    // otherwise each port is a line reading the same source.
    if (source.ports.empty()) {
        lines->push_back({source.description, source.name, {}});
        return;
    }
    for (const PortEntry &port : source.ports)
        lines->push_back({port.description, source.name, port.name});
}

void AddMonitorLine(const ServerSnapshot &server, const SinkEntry &sink, std::vector<InputLine> *lines)
{
    // A sink whose monitor source is missing from the snapshot adds no line, and AddDevice then
    // leaves its device out.
    for (const SourceEntry &source : server.sources) {
        if (source.index == sink.monitorSource) {
            lines->push_back({source.description, source.name, {}});
            return;
        }
    }
}

std::vector<InputLine> CardLines(const ServerSnapshot &server, std::uint32_t card)
{
    std::vector<InputLine> lines;
    for (const SourceEntry *source : ByName(server.sources)) {
        // Monitor sources are skipped here and enter only through their sink, after all of the
        // card's own source lines.
        if (source->monitorOfSink == kNoIndex && source->card == card)
            AddSourceLines(*source, &lines);
    }
    for (const SinkEntry *sink : ByName(server.sinks)) {
        if (sink->card == card)
            AddMonitorLine(server, *sink, &lines);
    }
    return lines;
}

void AddDevice(std::vector<CaptureDevice> *devices, std::string key, std::string name, std::vector<InputLine> lines)
{
    if (!lines.empty())
        devices->push_back({std::move(key), std::move(name), std::move(lines)});
}

} // namespace

std::vector<CaptureDevice> GroupCaptureDevices(const ServerSnapshot &server)
{
    std::vector<CaptureDevice> devices;
    // DeviceIndex builds the same "card:" keys and keeps only those listed here, so the two
    // prefixes must match.
    for (const CardEntry *card : ByName(server.cards))
        AddDevice(&devices, "card:" + card->name, card->description, CardLines(server, card->index));
    // Card-less sinks and sources in one run by their server names, so that
    // loading a sink moves no source device that sorts before it.
    std::vector<std::pair<std::string, CaptureDevice>> loose;
    for (const SinkEntry &sink : server.sinks) {
        if (!BelongsTo(server, sink.card, kNoIndex))
            continue;
        std::vector<InputLine> lines;
        AddMonitorLine(server, sink, &lines);
        loose.push_back({sink.name, {"sink:" + sink.name, sink.description, std::move(lines)}});
    }
    for (const SourceEntry &source : server.sources) {
        if (source.monitorOfSink != kNoIndex || !BelongsTo(server, source.card, kNoIndex))
            continue;
        std::vector<InputLine> lines;
        AddSourceLines(source, &lines);
        loose.push_back({source.name, {"source:" + source.name, source.description, std::move(lines)}});
    }
    // Sinks were pushed first, so a sink and a source with the same server name keep that order;
    // for example, sinks "b" and sources "a" and "c" give a, b, c.
    std::stable_sort(loose.begin(), loose.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &[name, device] : loose)
        AddDevice(&devices, std::move(device.key), std::move(device.name), std::move(device.lines));
    return devices;
}

std::set<std::string> DeviceKeys(const ServerSnapshot &server)
{
    std::set<std::string> keys;
    for (const CaptureDevice &device : GroupCaptureDevices(server))
        keys.insert(device.key);
    return keys;
}

DeviceIndex::DeviceIndex(const ServerSnapshot &server)
{
    const std::set<std::string> listed = DeviceKeys(server);
    // Indexes whose key no listed device has are left out, so KeyOf returns empty for them, for
    // example for a card with neither sources nor sinks.
    auto keep = [&listed](std::map<std::uint32_t, std::string> &map, std::uint32_t index, const std::string &key) {
        if (listed.count(key))
            map[index] = key;
    };
    std::map<std::uint32_t, std::string> cardKeys;
    for (const CardEntry &card : server.cards)
        cardKeys[card.index] = "card:" + card.name;
    // A card index missing from the snapshot falls back to the entry's own key, matching how
    // BelongsTo treats such entries as loose.
    auto cardOr = [&](std::uint32_t card, const std::string &own) {
        const auto it = cardKeys.find(card);
        return it != cardKeys.end() ? it->second : own;
    };
    for (const auto &[index, key] : cardKeys)
        keep(m_cards, index, key);
    std::map<std::uint32_t, std::string> sinkKeys;
    for (const SinkEntry &sink : server.sinks) {
        // Every sink's key is kept here, listed or not, so its monitor source below maps to the
        // same device as the sink.
        sinkKeys[sink.index] = cardOr(sink.card, "sink:" + sink.name);
        keep(m_sinks, sink.index, sinkKeys[sink.index]);
    }
    for (const SourceEntry &source : server.sources) {
        if (source.monitorOfSink != kNoIndex) {
            if (const auto it = sinkKeys.find(source.monitorOfSink); it != sinkKeys.end())
                keep(m_sources, source.index, it->second);
        } else {
            keep(m_sources, source.index, cardOr(source.card, "source:" + source.name));
        }
    }
}

std::string DeviceIndex::KeyOf(std::uint32_t eventType, std::uint32_t index) const
{
    const std::map<std::uint32_t, std::string> *map = nullptr;
    // Only the facility bits choose the map; the event type is ignored, and other facilities give
    // an empty key.
    switch (eventType & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_CARD:
        map = &m_cards;
        break;
    case PA_SUBSCRIPTION_EVENT_SINK:
        map = &m_sinks;
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        map = &m_sources;
        break;
    default:
        return {};
    }
    const auto it = map->find(index);
    return it != map->end() ? it->second : std::string();
}

void DeviceIndex::Merge(const DeviceIndex &later)
{
    for (const auto &[index, key] : later.m_cards)
        m_cards[index] = key;
    for (const auto &[index, key] : later.m_sinks)
        m_sinks[index] = key;
    for (const auto &[index, key] : later.m_sources)
        m_sources[index] = key;
}

bool IsRemoval(std::uint32_t eventType)
{
    return (eventType & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
}

bool ChangesDevices(std::uint32_t eventType)
{
    const std::uint32_t facility = eventType & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const std::uint32_t kind = eventType & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const bool deviceFacility = facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE ||
                                facility == PA_SUBSCRIPTION_EVENT_CARD;
    return deviceFacility && (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE);
}

PresenceTracker::Change PresenceTracker::Observe(bool present)
{
    // Starting present and not lost: Observe(false) gives Lost, a second Observe(false) gives
    // None, then Observe(true) gives Returned and a further Observe(true) gives None.
    const bool wasPresent = m_present;
    m_present = present;
    if (!present && !m_lost) {
        m_lost = true;
        return Change::Lost;
    }
    if (present && !wasPresent && m_lost) {
        m_lost = false;
        return Change::Returned;
    }
    return Change::None;
}

} // namespace pulse
