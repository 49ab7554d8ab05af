// Tells the UI thread when a capture source changed on the sound server (its
// volume set by a mixer, pactl or another program). It keeps a connection
// of its own, so it does not depend on whoever else talks to the server, and
// tries again every few seconds while no server answers.
#pragma once

#include <QObject>

class QTimer;

namespace pulse {

class VolumeWatch : public QObject {
    Q_OBJECT
public:
    explicit VolumeWatch(QObject *parent = nullptr);
    ~VolumeWatch() override;
    VolumeWatch(const VolumeWatch &) = delete;
    VolumeWatch &operator=(const VolumeWatch &) = delete;

    struct Impl;

Q_SIGNALS:
    // A source's settings changed; the receiver reads what it needs.
    void SourceChanged();

private:
    void Connect();

    Impl *m_impl;
    QTimer *m_retry;
};

} // namespace pulse
