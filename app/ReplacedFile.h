// The file a new take replaces: moved out of the way before the take starts,
// put back when the take does not start or gets no audio, and left in the
// desktop's Trash when it has some, so a take replaced by mistake can be had
// back.
#pragma once

#include <QString>

class ReplacedFile {
public:
    ReplacedFile() = default;
    ~ReplacedFile() = default;
    ReplacedFile(const ReplacedFile &) = delete;
    ReplacedFile &operator=(const ReplacedFile &) = delete;

    // Moves `path` to the Trash, or where there is none to a hidden name in
    // its folder. True when nothing is left at `path` (nothing was there, or
    // it was moved); false when it could not be moved.
    bool SetAside(const QString &path);
    // The take did not start, or got no audio: the file goes back to its
    // name, replacing whatever the failed start left there.
    bool Restore();
    // The take holds audio: a file under a hidden name is deleted; one in
    // the Trash stays there.
    void Commit();
    // A file is set aside and waits to be put back or let go.
    bool Pending() const { return !m_aside.isEmpty(); }
    // The last file set aside went back to its name.
    bool PutBack() const { return m_putBack; }

private:
    QString m_path;
    QString m_aside;
    bool m_inTrash = false;
    bool m_existed = false;
    bool m_putBack = false;
};
