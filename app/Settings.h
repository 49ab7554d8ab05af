// Names, defaults and writers of everything the program keeps between
// runs, and the process-wide values shared by the engine and the dialog.
#pragma once

#include <QString>

// Profile section and values (in ~/.config/ZORBANE/<application name>.conf).
inline const QString kSectionOption = QStringLiteral("Option");
inline const QString kEntrySoundCaptureIndex = QStringLiteral("nSoundCaptureIndex");
inline const QString kEntryCapturePinIndex = QStringLiteral("nCapturePinIndex");
// The chosen device's identity on the sound server, kept beside its index:
// indexes shift when devices come and go, the identity does not.
inline const QString kEntrySoundCaptureDevice = QStringLiteral("strSoundCaptureDevice");
inline const QString kEntrySearchFlag = QStringLiteral("nSearchFlag");
inline const QString kEntryOutputFile = QStringLiteral("output_wav_file");
inline const QString kEntryOnlyOnce = QStringLiteral("b_only_once");
// The player Play prefers over the desktop's association (a program name or path).
inline const QString kEntryPlayer = QStringLiteral("player");

// Hand-off to the encoder filter: QSettings("ZORBANE", "TOMBRELLO"), each
// subkey's "Default" value.
inline const QString kHandOffOrganization = QStringLiteral("ZORBANE");
inline const QString kHandOffApplication = QStringLiteral("TOMBRELLO");
inline const QString kHandOffOutputName = QStringLiteral("OutputWMAName");
inline const QString kHandOffOutputWave = QStringLiteral("OUTPUTWAVE");

extern int g_nSoundCaptureIndex;
extern int g_nCapturePinIndex;
extern int g_nSearchFlag;
// Identity of the chosen capture device; empty when none was ever chosen by it.
extern QString g_strSoundCaptureDevice;

// Writes one hand-off key's default value; false when it could not be written.
bool WriteHandOffKey(const QString &subkey, const QString &value);
QString ReadHandOffKey(const QString &subkey);

// The temporary recording file: "zephtemp.wav" in a folder only this user
// can enter ($XDG_CACHE_HOME/tombrello, else ~/.cache/tombrello, mode 0700),
// on disk: an hour of 44.1 kHz 16-bit stereo takes 635 MB.
// A fixed name in a shared temporary folder could be planted as a link by
// another user and the recording would then overwrite that link's target.
//
// Each recorder claims its file for as long as it lives, by a lock on a
// companion ".lock" file: a second recorder running at the same time gets
// "zephtemp-1.wav" (then -2, ...) instead of writing into the first one's
// take. The lock goes with the process, so a crashed recorder frees its name.
// The folder TempRecordingFile claims its names in, made or not.
QString TempRecordingFolder();

class TempRecordingFile {
public:
    TempRecordingFile() = default;
    ~TempRecordingFile() { Release(); }
    TempRecordingFile(const TempRecordingFile &) = delete;
    TempRecordingFile &operator=(const TempRecordingFile &) = delete;

    // Gives up any earlier claim and claims a free name; empty when no
    // private folder can be made or every name is taken.
    QString Claim();
    // Claims the name of `wavPath` (a file Claim could hand out) when no
    // running recorder holds it; false while one does.
    bool ClaimExisting(const QString &wavPath);
    void Release();

private:
    int m_lockFd = -1;
};

// A running take's claim on its output file, shared by every recorder of
// this account: a lock named after the file's full path in the private
// folder. A second recorder aimed at the same file cannot take it, and so
// neither deletes nor writes the first one's take.
class OutputFileClaim {
public:
    OutputFileClaim() = default;
    ~OutputFileClaim() { Release(); }
    OutputFileClaim(const OutputFileClaim &) = delete;
    OutputFileClaim &operator=(const OutputFileClaim &) = delete;

    // False when another recorder holds the file (or no lock can be made).
    bool Claim(const QString &outputPath);
    void Release();
    bool Held() const { return m_lockFd >= 0; }

private:
    int m_lockFd = -1;
};
