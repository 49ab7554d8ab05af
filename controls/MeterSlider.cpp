#include "controls/MeterSlider.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QStyleOptionSlider>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {
const QColor kBackground(0x20, 0x20, 0x20);
const QColor kGreen(0x2e, 0xc4, 0x40);
const QColor kAmber(0xf0, 0xb4, 0x20);
const QColor kRed(0xe8, 0x20, 0x20);
const QColor kHold(0xf4, 0xf4, 0xf4);
const QColor kTick(0x70, 0x70, 0x70);
constexpr double kAmberDb = -6.0;
constexpr int kMeterHeight = 8;
} // namespace

// Carries a ring from the streaming thread to the meter, and outlives it:
// a ring that comes after the meter is gone finds no one to wake.
struct CMeterSlider::Bell {
    std::mutex mutex;
    CMeterSlider *meter = nullptr;

    void Ring()
    {
        const std::lock_guard lock(mutex);
        if (CMeterSlider *m = meter)
            QMetaObject::invokeMethod(
                m, [m] { m->Wake(); }, Qt::QueuedConnection);
    }
};

CMeterSlider::CMeterSlider(PeakSource source, RingRequest ring, QWidget *parent)
    : QSlider(Qt::Horizontal, parent), m_source(std::move(source)), m_ring(std::move(ring)),
      m_bell(std::make_shared<Bell>())
{
    m_bell->meter = this;
    setTickPosition(QSlider::NoTicks);
}

CMeterSlider::~CMeterSlider()
{
    const std::lock_guard lock(m_bell->mutex);
    m_bell->meter = nullptr;
}

void CMeterSlider::SetMetering(bool on)
{
    if (on) {
        if (!m_timer.isActive() || m_resting)
            m_timer.start(kIntervalMs, Qt::CoarseTimer, this);
        m_resting = false;
        return;
    }
    m_timer.stop();
    m_resting = false;
    const bool lit = m_levelDb > kFloorDb || m_holdDb > kFloorDb || Clipped();
    m_levelDb = m_holdDb = kFloorDb;
    m_holdLeftMs = m_clipMs = 0;
    if (lit)
        update(MeterRect());
}

double CMeterSlider::ToDb(float peak)
{
    if (!(peak > 0.0f))
        return kFloorDb;
    return std::clamp(20.0 * std::log10(double(peak)), kFloorDb, 0.0);
}

int CMeterSlider::Position(double db, int width)
{
    const double share = (std::clamp(db, kFloorDb, 0.0) - kFloorDb) / -kFloorDb;
    return int(std::lround(share * width));
}

void CMeterSlider::Show(float peak)
{
    const double db = ToDb(peak);
    const double fall = kFallDbPerSecond * kIntervalMs / 1000.0;
    const QRect meter = MeterRect();
    const int levelBefore = Position(m_levelDb, meter.width()), holdBefore = Position(m_holdDb, meter.width());
    const bool clippedBefore = Clipped();

    m_levelDb = std::max(db, m_levelDb - fall);
    if (db >= m_holdDb) {
        m_holdDb = db;
        m_holdLeftMs = kHoldMs;
    } else if ((m_holdLeftMs -= kIntervalMs) <= 0) {
        m_holdDb = std::max(m_levelDb, m_holdDb - fall);
    }
    m_clipMs = peak > 0.0f && db >= kClipDb ? kHoldMs : std::max(0, m_clipMs - kIntervalMs);

    // Repaint only the strips a person could see change: an idle meter
    // costs nothing to draw, a busy one a few columns of the groove.
    if (Clipped() != clippedBefore) {
        update(meter);
        return;
    }
    QRegion changed;
    auto strip = [&](int from, int to) {
        if (from != to)
            changed +=
                QRect(meter.left() + std::min(from, to) - 2, meter.top(), std::abs(to - from) + 4, meter.height());
    };
    strip(levelBefore, Position(m_levelDb, meter.width()));
    strip(holdBefore, Position(m_holdDb, meter.width()));
    if (!changed.isEmpty())
        update(changed);
}

void CMeterSlider::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        QSlider::timerEvent(event);
        return;
    }
    Tick();
}

// One reading; then the meter rests while its picture holds still, and
// ticks again as soon as it moves.
void CMeterSlider::Tick()
{
    const float peak = std::max(m_source ? m_source() : -1.0f, 0.0f);
    Show(peak);
    const double db = ToDb(peak);
    const int width = MeterRect().width();
    const int at = Position(db, width);
    const bool still = width > 0 && !Clipped() && Position(m_levelDb, width) == at && Position(m_holdDb, width) == at;
    if (still) {
        Rest(at, width);
    } else if (m_resting) {
        m_resting = false;
        m_timer.start(kIntervalMs, Qt::CoarseTimer, this);
    }
}

// Asks for a ring when a peak would move the bar by more than a pixel or
// light the red; asked again on every resting look, since the source may
// have changed (a device plugged back in brings a new stream).
void CMeterSlider::Rest(int at, int width)
{
    auto amplitude = [&](double pixels) {
        return float(std::pow(10.0, (kFloorDb + pixels / width * -kFloorDb) / 20.0));
    };
    const float low = at < 2 ? 0.0f : amplitude(at - 1.5);
    const float high = std::min(amplitude(at + 1.5), float(std::pow(10.0, kClipDb / 20.0)) * 0.9999f);
    if (!m_ring || !m_ring(low, high, [bell = m_bell] { bell->Ring(); }))
        return;
    if (!m_resting)
        m_timer.start(kRestingIntervalMs, Qt::CoarseTimer, this);
    m_resting = true;
}

void CMeterSlider::Wake()
{
    if (!m_resting)
        return;
    m_resting = false;
    m_timer.start(kIntervalMs, Qt::CoarseTimer, this);
    Tick();
}

void CMeterSlider::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::StyleChange)
        m_meterRectFor = QSize();
    QSlider::changeEvent(event);
}

QRect CMeterSlider::MeterRect() const
{
    if (m_meterRectFor == size())
        return m_meterRect;
    m_meterRectFor = size();
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const int height = std::min(kMeterHeight, groove.height() + 4);
    m_meterRect = QRect(groove.left(), groove.center().y() - height / 2, groove.width(), height);
    return m_meterRect;
}

void CMeterSlider::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect meter = MeterRect();
    painter.fillRect(meter, kBackground);
    const int level = Position(m_levelDb, meter.width());
    const int amber = Position(kAmberDb, meter.width());
    if (Clipped()) {
        painter.fillRect(QRect(meter.left(), meter.top(), level, meter.height()), kRed);
    } else {
        painter.fillRect(QRect(meter.left(), meter.top(), std::min(level, amber), meter.height()), kGreen);
        if (level > amber)
            painter.fillRect(QRect(meter.left() + amber, meter.top(), level - amber, meter.height()), kAmber);
    }
    // A mark every 12 dB, so that the scale reads at a glance.
    for (double db = kFloorDb + 12.0; db < 0.0; db += 12.0) {
        const int x = meter.left() + Position(db, meter.width());
        painter.fillRect(QRect(x, meter.top(), 1, 2), kTick);
        painter.fillRect(QRect(x, meter.bottom() - 1, 1, 2), kTick);
    }
    if (m_holdDb > kFloorDb) {
        const int x = meter.left() + std::min(Position(m_holdDb, meter.width()), meter.width() - 2);
        painter.fillRect(QRect(x, meter.top(), 2, meter.height()), kHold);
    }

    // The thumb lies over the groove; it is drawn only when part of it is
    // to be painted again.
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_SliderHandle;
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    if (event->region().intersects(handle))
        style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}
