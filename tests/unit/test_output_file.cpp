// The output file: its default at start-up, the existence test and Browse.
#include "support/DialogFixture.h"

#include "app/CaptureApp.h"
#include "app/Settings.h"
#include "platform/OsVersion.h"
#include "platform/Shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

namespace {

// The dialog on fake media with the music folder lookup and the save
// dialog answered by the test.
class OutputFileTest : public DialogFixture {
protected:
    // Installs both hooks before the base SetUp; each hook records its call in lookups or requests
    // and answers with whatever lookup or saveAnswer holds at the moment it is called, so a test
    // can change those fields between calls without reinstalling anything.
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        music = work.filePath(QStringLiteral("Music"));
        ASSERT_TRUE(QDir().mkpath(music));
        // By default the lookup reports a music folder that really exists, under the temporary
        // work directory.
        lookup = {FolderLookupStatus::Found, music};
        // The lambda captures this and returns the field itself, not a copy taken here, so later
        // assignments to lookup change the answer.
        SetFolderLookupHook([this](int folder) {
            lookups.push_back(folder);
            return lookup;
        });
        SetSaveFileHook([this](const SaveFileRequest &request) {
            requests.push_back(request);
            return saveAnswer;
        });
        DialogFixture::SetUp();
        // Tests that need another version set it again before Open; 6 is the lowest version the
        // start-up test expects to ask for the music folder.
        SetOsMajorVersionForTesting(6); // a system with a music folder to ask for
    }
    // The hooks capture this, so they are removed once the base teardown has run; otherwise they
    // would outlive this fixture object. The version goes back to 6 so the next test starts from
    // the same global state.
    void TearDown() override
    {
        DialogFixture::TearDown();
        SetFolderLookupHook(nullptr);
        SetSaveFileHook(nullptr);
        SetOsMajorVersionForTesting(6);
    }

    // Removed with the fixture, taking the music folder and any recorded files with it.
    QTemporaryDir work;
    QString music;
    // The answer the folder lookup hook gives; the status decides whether the path is used.
    FolderLookupResult lookup;
    std::vector<int> lookups;
    // Left empty, the save hook answers as a cancelled dialog does, and Browse then changes
    // nothing.
    QString saveAnswer;
    std::vector<SaveFileRequest> requests;
};

// The start-up default when no music folder is used: the home directory plus capture.wma.
QString HomeDefault()
{
    return QDir::homePath() + QStringLiteral("/capture.wma");
}

struct DefaultCase {
    const char *what;
    DWORD version;
    FolderLookupStatus status;
    // Whether an output path is written to the settings before the dialog opens.
    bool stored;
    // When set, exactly one owned error box with this text, caption "Error" and MB_OK is expected.
    const char *box; // expected message, or null
};

TEST_F(OutputFileTest, StartUpDefaultFollowsVersionLookupAndStoredPath)
{
    const QString stored = QStringLiteral("/srv/takes/stored.wma");
    const std::vector<DefaultCase> cases = {
        {"version 5, nothing stored", 5, FolderLookupStatus::Found, false, nullptr},
        {"version 5, stored", 5, FolderLookupStatus::Found, true, nullptr},
        {"version 6, music folder", 6, FolderLookupStatus::Found, false, nullptr},
        {"version 10, music folder", 10, FolderLookupStatus::Found, false, nullptr},
        {"version 6, stored wins over music", 6, FolderLookupStatus::Found, true, nullptr},
        {"no music folder", 6, FolderLookupStatus::Failed, false, "Can not get My Music directory!"},
        {"no music folder, stored", 6, FolderLookupStatus::Failed, true, "Can not get My Music directory!"},
        {"no lookup facility", 6, FolderLookupStatus::Unavailable, false, "Can not get SHGetFolderPathA!"},
        {"no lookup facility, stored", 6, FolderLookupStatus::Unavailable, true, "Can not get SHGetFolderPathA!"},
    };
    for (const DefaultCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the settings group the dialog reads, so a path stored by an earlier case cannot
        // leak into this one.
        QSettings(QStringLiteral("ZORBANE"), theApp.m_pszAppName).clear();
        if (c.stored)
            StoreString(kEntryOutputFile, stored);
        SetOsMajorVersionForTesting(c.version);
        // A failed or unavailable lookup gives an empty path, so the dialog cannot fall back on a
        // stale one.
        lookup = {c.status, c.status == FolderLookupStatus::Found ? music : QString()};
        lookups.clear();
        boxes.clear();

        ASSERT_TRUE(Open());
        // For example, version 10 with Found gives music + "/capture.wma", while version 5 with
        // Found still gives the home default, because below 6 the folder is never looked up.
        QString expected = c.status == FolderLookupStatus::Found && c.version >= 6
                               ? music + QStringLiteral("/capture.wma")
                               : HomeDefault();
        // A stored path wins, but the lookup and its error box still happen: the "no music folder,
        // stored" case expects both the stored path and the message.
        if (c.stored)
            expected = stored;
        EXPECT_EQ(dlg->m_strOutputFile, expected);
        EXPECT_EQ(dlg->m_editOutput->text(), expected);
        // The music folder is asked for exactly once at version 6 or above, and never below.
        EXPECT_EQ(lookups, c.version >= 6 ? std::vector<int>{CSIDL_MYMUSIC} : std::vector<int>{});
        if (c.box) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, QString::fromLatin1(c.box));
            EXPECT_EQ(boxes[0].caption, QStringLiteral("Error"));
            EXPECT_EQ(boxes[0].flags, MB_OK);
            EXPECT_TRUE(boxes[0].owned);
        } else {
            // The streamed message is built only when the check fails, and boxes[0] exists only
            // then.
            EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
        }
        // Each case opens a fresh dialog, so the start-up logic runs again with the new settings,
        // version and lookup.
        Destroy();
    }
}

TEST_F(OutputFileTest, MusicFolderWithTrailingSlashGivesOneSeparator)
{
    // A folder that ends in a slash must not give "//" before the file name.
    lookup = {FolderLookupStatus::Found, music + QStringLiteral("/")};
    ASSERT_TRUE(Open());
    EXPECT_EQ(dlg->m_strOutputFile, music + QStringLiteral("/capture.wma"));
    // The file name part of whatever default the caller gives is kept.
    EXPECT_EQ(dlg->GetDefaultOutputPath(kSectionOption, QStringLiteral("other"), QStringLiteral("/x/y/take.wma"),
                                        CSIDL_MYMUSIC),
              music + QStringLiteral("/take.wma"));
}

// The real lookup, through the XDG user folders file Qt reads: a missing
// music folder is made; only one that cannot be made fails.
TEST(MusicFolderLookup, MakesTheConfiguredFolderWhenItIsMissing)
{
    // Serves as XDG_CONFIG_HOME, so the user-dirs.dirs written below is the one the lookup reads.
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    // A plain file where a folder would be needed, so "a file/Music" can never be created and the
    // lookup must fail.
    QFile blocker(config.filePath(QStringLiteral("a file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Case {
        QString folder;
        FolderLookupStatus status;
    };
    // The same folder is listed twice: the first pass finds it missing and creates it, and the
    // second finds it already there. Both must report Found.
    const Case cases[] = {{config.filePath(QStringLiteral("My Tunes")), FolderLookupStatus::Found},
                          {config.filePath(QStringLiteral("My Tunes")), FolderLookupStatus::Found},
                          {config.filePath(QStringLiteral("a file/Music")), FolderLookupStatus::Failed}};
    // Saved so the variable can be put back; a null array here means it was not set at all.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    for (const Case &c : cases) {
        QFile dirs(config.filePath(QStringLiteral("user-dirs.dirs")));
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        dirs.write("XDG_MUSIC_DIR=\"" + QFile::encodeName(c.folder) + "\"\n");
        dirs.close();
        // With Found, the returned path equals the configured one and the folder exists on disk
        // afterwards.
        const FolderLookupResult result = LookUpFolder(CSIDL_MYMUSIC);
        EXPECT_EQ(result.status, c.status) << c.folder.toStdString();
        if (c.status == FolderLookupStatus::Found) {
            EXPECT_EQ(result.path, c.folder);
            EXPECT_TRUE(QFileInfo(c.folder).isDir());
        }
    }
    // Looked up while the test configuration is still in place; the test expects id 5 to fail.
    const FolderLookupResult unknown = LookUpFolder(5);
    // Unsets rather than setting it empty when the variable was not set before, so later tests see
    // the same environment.
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
    EXPECT_EQ(unknown.status, FolderLookupStatus::Failed);
}

// The name part keeps its leading slash and the folder part its trailing one, so joining them
// rebuilds the path. A path without a forward slash gives two empty parts, and a backslash does
// not count as a separator.
TEST(OutputPathParts, FileNameAndFolderPartsSplitAtTheLastSlash)
{
    struct Case {
        const char *path, *name, *folder;
    };
    const Case cases[] = {
        {"/home/ann/capture.wma", "/capture.wma", "/home/ann/"},
        {"/capture.wma", "/capture.wma", "/"},
        {"capture.wma", "", ""},
        {"", "", ""},
        {"/my.folder/", "/", "/my.folder/"},
        {"c:\\capture.wma", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CCaptureDlg::GetFileNamePart(QString::fromLatin1(c.path)), QString::fromLatin1(c.name));
        EXPECT_EQ(CCaptureDlg::GetFolderPart(QString::fromLatin1(c.path)), QString::fromLatin1(c.folder));
    }
}

// ---- FileExists ----

class FileExistsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Writes four bytes, then sets the permissions after closing, so a file made write-only is
    // still created. EXPECT is used rather than ASSERT because ASSERT can only be used in a
    // function returning void.
    QString Make(const QString &name, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
        f.close();
        EXPECT_TRUE(QFile::setPermissions(path, permissions));
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(FileExistsTest, OnlyAPlainReadableFileExists)
{
    const QString file = Make(QStringLiteral("take one.wma"));
    const QString fifo = dir.filePath(QStringLiteral("pipe.wma"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("link.wma"));
    // A link to a readable plain file counts as that file.
    ASSERT_TRUE(QFile::link(file, link));
    const QString dangling = dir.filePath(QStringLiteral("dangling.wma"));
    // Points at a file that is never created.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone.wma")), dangling));
    const QString folder = dir.filePath(QStringLiteral("folder.wma"));
    // A directory with a file-like name must not count.
    ASSERT_TRUE(QDir().mkpath(folder));

    const std::vector<std::pair<QString, bool>> cases = {
        {file, true},      {link, true},       {dir.filePath(QStringLiteral("missing.wma")), false},
        {folder, false},   {fifo, false},                            // a pipe would block the dialog on open
        {dangling, false}, {QString(), false}, {file + u'/', false}, // a file taken for a folder
    };
    // FileExists returns TRUE or FALSE, so the expectation is mapped to those values rather than
    // compared as a bool.
    for (const auto &[path, exists] : cases)
        EXPECT_EQ(CCaptureDlg::FileExists(path), exists ? TRUE : FALSE) << path.toStdString();
}

TEST_F(FileExistsTest, AFileWithoutReadPermissionDoesNotExist)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads any file; AFileWithoutReadPermissionDoesNotExistForAnotherUser covers this";
    // Write-only for the owner, so any user other than root cannot read it.
    const QString locked = Make(QStringLiteral("locked.wma"), QFile::WriteOwner);
    EXPECT_FALSE(CCaptureDlg::FileExists(locked));
}

// As root the permission check means something only for another user: a
// child drops to "nobody" and asks about a readable and a locked file.
TEST_F(FileExistsTest, AFileWithoutReadPermissionDoesNotExistForAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user; AFileWithoutReadPermissionDoesNotExist covers this";
    const QFile::Permissions everyoneReads = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    // Every user may enter the directory and read its listing, so for another user only the files'
    // own permissions decide.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), everyoneReads | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    const QString readable = Make(QStringLiteral("readable.wma"), everyoneReads);
    const QString locked = Make(QStringLiteral("locked.wma"), QFile::ReadOwner | QFile::WriteOwner);
    // As root, FileExists still answers yes, so any difference in the child's answer comes from
    // the user, not the file.
    ASSERT_TRUE(CCaptureDlg::FileExists(locked)) << "root itself still reads it";

    // Uses a child process so the test process itself never gives up root.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        // The group is changed first, because once the user id is no longer root the process may
        // not change its group. Exit code 9 cannot be confused with a result, which is at most 3.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(9);
        // Bit 1 is set when the readable file exists and bit 2 when the locked one does, so 1 is
        // the only passing answer. _exit ends the child without running the test framework's exit
        // handlers in the copied process.
        const int bits = (CCaptureDlg::FileExists(readable) ? 1 : 0) | (CCaptureDlg::FileExists(locked) ? 2 : 0);
        ::_exit(bits);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 9) << "could not become nobody";
    EXPECT_EQ(WEXITSTATUS(status), 1) << "readable exists (bit 1), locked does not (bit 2)";
}

// Linux has no share modes: a file another process is writing can be read.
TEST_F(FileExistsTest, AFileAnotherProgramIsWritingStillExists)
{
    const QString file = Make(QStringLiteral("being written.wma"));
    QProcess writer;
    // The shell opens the file on descriptor 3 for appending, prints "ready", then replaces itself
    // with sleep, which keeps the descriptor open. "sh" becomes $0 and the file becomes $1.
    writer.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec 3>>\"$1\"; echo ready; exec sleep 30"),
                  QStringLiteral("sh"), file});
    ASSERT_TRUE(writer.waitForStarted(5000));
    // Waiting for "ready" means the descriptor is already open when FileExists runs.
    ASSERT_TRUE(writer.waitForReadyRead(5000));
    // On Linux, /proc/<pid>/fd/3 is a link to the file the writer holds open.
    const QString fd = QStringLiteral("/proc/%1/fd/3").arg(writer.processId());
    EXPECT_EQ(QFileInfo(fd).symLinkTarget(), file) << "the writer holds the file open";

    EXPECT_TRUE(CCaptureDlg::FileExists(file));

    writer.kill(); // the process started above, by its pid
    writer.waitForFinished(5000);
}

// ---- Browse ----

TEST_F(OutputFileTest, BrowseGivesTheChosenFileTheWmaEnding)
{
    // Whatever ending the chosen name has is replaced by .wma, and .wma is added when there is
    // none. A dot inside a folder name is not taken for an ending, and "WMA" in capitals is
    // written in lower case.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("/rec/talk.mp3"), QStringLiteral("/rec/talk.wma")},
        {QStringLiteral("/rec/talk"), QStringLiteral("/rec/talk.wma")},
        {QStringLiteral("/rec/a.b.wma"), QStringLiteral("/rec/a.b.wma")},
        {QStringLiteral("/rec/talk."), QStringLiteral("/rec/talk.wma")},
        {QStringLiteral("/my.folder/talk"), QStringLiteral("/my.folder/talk.wma")},
        {QStringLiteral("/my.folder/talk.WMA"), QStringLiteral("/my.folder/talk.wma")},
        {QStringLiteral("/rec/take one.ogg"), QStringLiteral("/rec/take one.wma")},
        {QStringLiteral("/a.b/c.d/e"), QStringLiteral("/a.b/c.d/e.wma")},
    };
    ASSERT_TRUE(Open());
    for (const auto &[chosen, expected] : cases) {
        SCOPED_TRACE(chosen.toStdString());
        saveAnswer = chosen;
        dlg->OnBrowse();
        EXPECT_EQ(dlg->m_strOutputFile, expected);
        EXPECT_EQ(dlg->m_editOutput->text(), expected);
        // The chosen path goes to the settings during Browse itself, not only when the dialog
        // closes.
        EXPECT_EQ(ProfileString(kEntryOutputFile, QString()), expected) << "stored at once";
    }
}

TEST_F(OutputFileTest, BrowseOpensInTheSavedFilesFolderNotTheTypedOne)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("/rec/sub/take.wma"), QStringLiteral("/rec/sub")},
        {QStringLiteral("take.wma"), QStringLiteral(".")},
        {QString(), QStringLiteral(".")},
        {QStringLiteral("/take.wma"), QStringLiteral("/")},
    };
    ASSERT_TRUE(Open());
    for (const auto &[member, folder] : cases) {
        SCOPED_TRACE(member.toStdString());
        // The folder comes from this field, even though the edit box below holds another path.
        dlg->m_strOutputFile = member;
        dlg->m_editOutput->setText(QStringLiteral("/typed/elsewhere/x.wma"));
        requests.clear();
        dlg->OnBrowse();
        ASSERT_EQ(requests.size(), 1u);
        // For example, "/rec/sub/take.wma" opens "/rec/sub", and a path without a folder, or an
        // empty one, opens ".".
        EXPECT_EQ(requests[0].folder, folder);
        EXPECT_EQ(requests[0].caption, QStringLiteral("Select Output"));
        EXPECT_EQ(requests[0].filter, QStringLiteral("Windows Media Audio file(*.wma)"));
        // The dialog must not ask about overwriting the chosen file.
        EXPECT_TRUE(requests[0].options.testFlag(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(requests[0].parent, dlg.get());
    }
}

TEST_F(OutputFileTest, CancelledBrowseChangesNothing)
{
    StoreString(kEntryOutputFile, QStringLiteral("/rec/kept.wma"));
    ASSERT_TRUE(Open());
    dlg->m_editOutput->setText(QStringLiteral("/rec/typed.wma"));
    saveAnswer.clear();
    dlg->OnBrowse();
    // The save dialog was still shown once; only its empty answer is ignored.
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(dlg->m_strOutputFile, QStringLiteral("/rec/kept.wma"));
    // The text typed in the edit box stays, even though it differs from the member.
    EXPECT_EQ(dlg->m_editOutput->text(), QStringLiteral("/rec/typed.wma"));
    EXPECT_EQ(ProfileString(kEntryOutputFile, QString()), QStringLiteral("/rec/kept.wma"));
}

TEST_F(OutputFileTest, BrowseDuringARecordingLeavesTheRunningRecordingsPath)
{
    ASSERT_TRUE(Open());
    const QString first = work.filePath(QStringLiteral("first.wma"));
    dlg->m_editOutput->setText(first);
    // The recording takes its path from the edit box.
    dlg->OnRecord();
    ASSERT_EQ(dlg->m_bRecording, 1);

    saveAnswer = work.filePath(QStringLiteral("next.mp3"));
    dlg->OnBrowse();
    EXPECT_EQ(dlg->m_strOutputFile, work.filePath(QStringLiteral("next.wma")));
    EXPECT_EQ(dlg->m_bRecording, 1);
    // Browse updates the member, but the path already handed to the encoder stays the one the
    // recording started with.
    EXPECT_EQ(ReadHandOffKey(kHandOffOutputName), first) << "the encoder keeps the path it started with";

    dlg->OnStop();
    // The next recording picks up the path chosen while the previous one was running.
    dlg->OnRecord();
    EXPECT_EQ(ReadHandOffKey(kHandOffOutputName), work.filePath(QStringLiteral("next.wma")));
    dlg->OnStop();
}

} // namespace
