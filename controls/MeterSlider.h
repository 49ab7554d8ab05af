// The recording-level slider with a live peak meter drawn in its groove,
// behind the thumb, as mixing desks show it: a bar from -60 dBFS (left) to
// 0 dBFS (right), green up to -6 dB and amber above, a thin peak-hold mark
// that stays for a moment, and the whole bar red for a while after a
// sample reached full scale. While metering, the meter reads its source 25
// times a second; otherwise it shows nothing and no timer runs, so an idle
// window costs no CPU. A picture that holds still (silence, a steady tone)
// lets the meter rest: it asks its source to ring when the line's peak
// leaves what the bar shows, and looks only a few times a second meanwhile,
// for what no new audio announces (a stream that stopped delivering).
#pragma once

#include <QBasicTimer>
#include <QSlider>

#include <functional>
#include <memory>

class CMeterSlider : public QSlider {
    Q_OBJECT
public:
    // Answers the highest sample (0..1) since it was last asked, or a
    // negative value when there is nothing to meter.
    using PeakSource = std::function<float()>;
    // Asks the source to call `ring` once, from any thread, when a peak
    // outside [low, high] comes; false when it cannot (the meter then
    // keeps ticking).
    using RingRequest = std::function<bool(float low, float high, std::function<void()> ring)>;

    static constexpr int kIntervalMs = 40;
    static constexpr double kFloorDb = -60.0;
    static constexpr double kClipDb = -0.1;
    static constexpr int kHoldMs = 1500;
    static constexpr double kFallDbPerSecond = 24.0;
    static constexpr int kRestingIntervalMs = 250;

    explicit CMeterSlider(PeakSource source, RingRequest ring = {}, QWidget *parent = nullptr);
    ~CMeterSlider() override;

    // Starts reading the source, or stops and clears the bar, the hold
    // mark and the red of a clip at once.
    void SetMetering(bool on);
    bool Metering() const { return m_timer.isActive(); }
    // Metering with a still picture, waiting for the source's ring.
    bool Resting() const { return m_resting; }

    // What the meter shows now, in dBFS (kFloorDb for silence).
    double LevelDb() const { return m_levelDb; }
    double HoldDb() const { return m_holdDb; }
    bool Clipped() const { return m_clipMs > 0; }

    // One reading of `peak` (0..1), as a tick does; for the tick and tests.
    void Show(float peak);
    // Where `db` lies across `width` pixels of the groove (0 at the floor).
    static int Position(double db, int width);
    static double ToDb(float peak);

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Bell;

    void Tick();
    // `at`: where the bar ends, in pixels of the groove's `width`.
    void Rest(int at, int width);
    void Wake();
    QRect MeterRect() const;

    PeakSource m_source;
    RingRequest m_ring;
    std::shared_ptr<Bell> m_bell;
    QBasicTimer m_timer;
    bool m_resting = false;
    double m_levelDb = kFloorDb;
    double m_holdDb = kFloorDb;
    int m_holdLeftMs = 0;
    int m_clipMs = 0;
    // The groove's place follows only the size and the style; the style
    // was asked for it on every tick, a tenth of what the meter cost.
    mutable QRect m_meterRect;
    mutable QSize m_meterRectFor;
};
