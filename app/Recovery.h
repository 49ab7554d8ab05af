// Takes that did not end: a recorder that is killed, crashes or loses its
// power leaves its temporary WAV without a finished header and its .wma cut
// off. While a take runs, a marker beside the temporary WAV names the take's
// output file and start; Stop removes it. A marker whose temporary file no
// running recorder holds is an interrupted take, and the next start makes a
// complete .wma of it beside the output file, never overwriting anything.
#pragma once

#include "app/Settings.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <vector>

// "zephtemp.wav" -> "zephtemp.take"
QString TakeMarkerPath(const QString &tempWav);
// Written (durably, whole or not at all) when a take starts.
bool WriteTakeMarker(const QString &tempWav, const QString &outputPath, const QDateTime &started);
// Removed when the take is finished.
void RemoveTakeMarker(const QString &tempWav);

struct InterruptedTake {
    QString marker;
    QString wav;
    // Holds the temporary file's name while the take is recovered, so that
    // a recorder starting meanwhile takes another one.
    std::unique_ptr<TempRecordingFile> claim;
};

// The interrupted takes in the folder of `ownWav`, the temporary file this
// recorder has claimed and not yet used: its own marker is a leftover, and
// other markers count when no running recorder holds their file.
std::vector<InterruptedTake> FindInterruptedTakes(const QString &ownWav);

struct RecoveredTake {
    QDateTime started;
    QString saved; // the new take, empty when nothing could be saved
    double seconds = 0;
    QString kept;        // a damaged temporary file, kept under this name
    bool silent = false; // no sound had reached the disk
    bool failed = false; // nothing could be written: the marker stays for the next start
};

// Mends the temporary WAV's header to the audio on disk, encodes it beside
// the take's output file as "<name> (recovered <start>).wma" and removes the
// marker.
RecoveredTake RecoverTake(const InterruptedTake &take);

// The text of the one box that tells the user what was recovered.
QString RecoveryMessage(const std::vector<RecoveredTake> &takes);
