// Encoding a finished WAV file into Windows Media Audio, as the encoder
// module does while recording (WMA v2, 128 kbit/s, the file's own rate and
// channels). Used to make a take out of what an interrupted recording left.
#pragma once

#include <QString>

// Runs to the end before it returns; false (with the reason logged) when
// the file could not be read or the result not written.
bool EncodeWavToWma(const QString &wavPath, const QString &wmaPath);
