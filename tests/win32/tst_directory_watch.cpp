/*
 * Exercises DirectoryWatch against real folders in a temporary tree. Each test builds a WatchRig,
 * whose two callbacks append every change or loss to a Recorder, then changes the file system and
 * polls the recorder until a matching record appears or a timeout passes. The tests cover entries
 * created, written, renamed and deleted, start failures, a buffer overflow, the watched folder or
 * a folder above it moved away, stop and restart, and short-name paths. Under Wine some checks
 * become notes, because fewer changes arrive there. seenText turns the records into the message of
 * each failing CHECK_SEEN.
 */
#include "platform/win32/directory_watch.h"
#include "win32_test.h"

#include <algorithm>
#include <future>

using namespace kn::win32;
using namespace kn::win32test;

namespace {

// One recorded callback. kind says which pair is meaningful: change and path for a change, loss
// and error for a loss; the other pair is left value-initialised.
struct Seen {
    enum Kind { changeEvent, lossEvent } kind;
    DirectoryChange change;
    DirectoryLoss loss;
    std::wstring path;
    unsigned long error;
};

// seen is declared before watch, so it is built first and destroyed last, and the callbacks, which
// capture this, find the recorder alive for as long as the watch exists.
struct WatchRig {
    Recorder<Seen> seen;
    DirectoryWatch watch;

    // bufferBytes goes straight to the watch. beforeEachChange runs inside the change callback
    // before the record is added, so a test can hold that callback back.
    explicit WatchRig(unsigned long bufferBytes = DirectoryWatch::kDefaultBufferBytes,
                      std::function<void()> beforeEachChange = {})
        : watch({[this, beforeEachChange](DirectoryChange change, const std::wstring& path) {
                     if (beforeEachChange)
                         beforeEachChange();
                     seen.add({Seen::changeEvent, change, {}, path, 0});
                 },
                 [this](DirectoryLoss loss, unsigned long error) {
                     seen.add({Seen::lossEvent, {}, loss, {}, error});
                 }},
                bufferBytes) {}

    // A record matches only on the exact change kind and the whole wide path, so a path in other
    // letter case or in short form is a miss. Returns false once the timeout passes without a
    // match.
    bool waitForChange(DirectoryChange change, const std::wstring& path,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return seen.waitFor(
            [&](const std::vector<Seen>& events) {
                return std::any_of(events.begin(), events.end(), [&](const Seen& e) {
                    return e.kind == Seen::changeEvent && e.change == change && e.path == path;
                });
            },
            timeout);
    }
    // No timeout is passed here, so the recorder's own default applies.
    bool waitForLoss(DirectoryLoss loss) {
        return seen.waitFor([&](const std::vector<Seen>& events) {
            return std::any_of(events.begin(), events.end(),
                               [&](const Seen& e) { return e.kind == Seen::lossEvent && e.loss == loss; });
        });
    }
    // What was seen, for a failure message.
    std::string seenText() {
        std::string text;
        // Each record becomes " change<n>:<path>" or " loss<n>:<error>", where n is the enum's
        // integer value and the path is converted to UTF-8.
        for (const Seen& e : seen.events())
            text += e.kind == Seen::changeEvent
                        ? " change" + std::to_string(int(e.change)) + ":" + utf8(e.path)
                        : " loss" + std::to_string(int(e.loss)) + ":" + std::to_string(e.error);
        // " nothing" keeps the failure message readable when no callback fired at all.
        return text.empty() ? " nothing" : text;
    }
    // Counts over a copy of the records, so tests can check that a loss came exactly once, or
    // never.
    int losses(DirectoryLoss loss) {
        const std::vector<Seen> events = seen.events();
        return int(std::count_if(events.begin(), events.end(),
                                 [&](const Seen& e) { return e.kind == Seen::lossEvent && e.loss == loss; }));
    }
};

} // namespace

// A plain write must show as added and then modified. A rename must show as removal of the old
// name and addition of the new name. A move into a subfolder must show as added.
KN_TEST(reportsFilesCreatedWrittenRenamedAndDeleted) {
    TempFolder root;
    const std::wstring results = root / L"Results";
    makeFolder(results);
    makeFolder(results + L"\\Sub");
    WatchRig rig;
    CHECK_EQ(rig.watch.start(results + L"\\"), 0ul); // a trailing separator is dropped
    CHECK(rig.watch.folder() == results);

    writeFile(results + L"\\2024_01_01_R1.xml", "<a/>");
    // Both the added and the modified records are awaited for the same file, because writeFile
    // creates the file and then writes to it.
    CHECK_SEEN(rig.waitForChange(DirectoryChange::added, results + L"\\2024_01_01_R1.xml"), rig.seenText());
    CHECK_SEEN(rig.waitForChange(DirectoryChange::modified, results + L"\\2024_01_01_R1.xml"),
               rig.seenText());

    // The contents are written under a temporary name and then renamed into place. The watch must
    // report both names, not only the final one.
    writeFile(results + L"\\race.tmp", "<b/>");
    CHECK(MoveFileW((results + L"\\race.tmp").c_str(), (results + L"\\2024_01_02_R1.xml").c_str()));
    CHECK_SEEN(rig.waitForChange(DirectoryChange::removed, results + L"\\race.tmp"), rig.seenText());
    CHECK_SEEN(rig.waitForChange(DirectoryChange::added, results + L"\\2024_01_02_R1.xml"), rig.seenText());

    // Moved in from outside the folder, into a folder below it: seen as added.
    writeFile(root / L"outside.xml", "<c/>");
    CHECK(MoveFileW((root / L"outside.xml").c_str(), (results + L"\\Sub\\moved_R1.xml").c_str()));
    // Under Wine the wait is cut to one second, since the change is not expected to arrive there.
    // The empty first branch means the change was seen.
    if (rig.waitForChange(DirectoryChange::added, results + L"\\Sub\\moved_R1.xml",
                          std::chrono::seconds(runningUnderWine() ? 1 : 10))) {
    } else if (runningUnderWine()) {
        note("Wine 8 reports no change in the folders below a watched folder (Windows does)");
    } else {
        CHECK_SEEN(false, rig.seenText());
    }

    CHECK(DeleteFileW((results + L"\\2024_01_01_R1.xml").c_str()));
    CHECK_SEEN(rig.waitForChange(DirectoryChange::removed, results + L"\\2024_01_01_R1.xml"), rig.seenText());
    // These few changes fit the default buffer, and the folder stays in place, so no loss of
    // either kind may have been reported.
    CHECK_EQ(rig.losses(DirectoryLoss::overflow) + rig.losses(DirectoryLoss::folderRemoved), 0);
}

// Each row lists every error code it accepts, because a missing folder or a missing parent may
// fail as either "file not found" or "path not found". stop is still called after the failed start
// and must leave nothing recorded.
KN_TEST(startFailsAtOnceForAMissingFolderOrAFile) {
    TempFolder root;
    writeFile(root / L"file.xml", "x");
    struct Row {
        std::wstring path;
        std::vector<unsigned long> errors;
    };
    const Row rows[] = {
        {root / L"missing", {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND}},
        {root / L"missing\\below", {ERROR_PATH_NOT_FOUND, ERROR_FILE_NOT_FOUND}},
        {root / L"file.xml", {ERROR_DIRECTORY}},
    };
    for (const Row& row : rows) {
        // A fresh rig for each row, so a record from one row cannot satisfy the next.
        WatchRig rig;
        const unsigned long error = rig.watch.start(row.path);
        if (std::find(row.errors.begin(), row.errors.end(), error) == row.errors.end())
            fail(__FILE__, __LINE__, "start(" + utf8(row.path) + ") gave " + std::to_string(error));
        rig.watch.stop();
        CHECK(rig.seen.events().empty());
    }
}

// The 1024-byte buffer and the held first callback mean that 200 creations pile up while no read
// is under way. The watch must then report an overflow and keep watching.
KN_TEST(aBurstThatOverflowsTheBufferReportsLostEventsAndGoesOn) {
    TempFolder root;
    // The first record holds the worker until the burst is written, so the
    // system has to keep the burst while no read is under way.
    std::promise<void> burstWritten;
    std::shared_future<void> release = burstWritten.get_future().share();
    // The shared_future is copied into the lambda, so the callback can wait on it after this
    // scope's temporaries are gone.
    WatchRig rig(1024, [release] { release.wait(); });
    CHECK_EQ(rig.watch.start(root.path()), 0ul);
    // Each name is 36 to 38 characters long, so 200 names alone far exceed 1024 bytes.
    for (int i = 0; i < 200; ++i)
        writeFile(root / (L"burst_file_with_a_long_name_" + std::to_wstring(i) + L"_R1.xml"), "x");
    // The held callback is released only after every file exists, so the whole burst is queued
    // outside a read.
    burstWritten.set_value();
    CHECK_SEEN(rig.waitForLoss(DirectoryLoss::overflow), rig.seenText());

    // The watch goes on after an overflow.
    writeFile(root / L"after_R1.xml", "y");
    CHECK_SEEN(rig.waitForChange(DirectoryChange::added, root / L"after_R1.xml"), rig.seenText());
    // The overflow must be the only kind of loss. It must not end the watch or count as the folder
    // going away.
    CHECK_EQ(rig.losses(DirectoryLoss::folderRemoved) + rig.losses(DirectoryLoss::watchFailed), 0);
}

// Three ways for the watched folder to disappear. Each must give exactly one folderRemoved. After
// it, the watch holds no handle, reports nothing from the moved folder, and does not pick up a new
// folder created under the old name.
KN_TEST(theWatchedFolderDeletedRenamedOrMovedAwayReportsFolderRemoved) {
    enum class How { deleted, renamed, movedToAnotherFolder };
    for (const How how : {How::deleted, How::renamed, How::movedToAnotherFolder}) {
        TempFolder root;
        const std::wstring results = root / L"Results";
        makeFolder(results);
        // The "Recycle Bin" folder is the destination for the movedToAnotherFolder case.
        makeFolder(root / L"Recycle Bin");
        writeFile(results + L"\\old_R1.xml", "x");
        WatchRig rig;
        CHECK_EQ(rig.watch.start(results), 0ul);

        std::wstring movedTo;
        switch (how) {
        case How::deleted:
            CHECK(DeleteFileW((results + L"\\old_R1.xml").c_str()));
            // The file was deleted first because RemoveDirectoryW removes only empty folders.
            CHECK(RemoveDirectoryW(results.c_str()));
            if (runningUnderWine()) {
                // Wine removes a folder only when its last handle closes, as
                // Windows does without POSIX delete, and then tells no watcher.
                note("Wine 8 neither ends the folder's read nor tells its parent of a deleted folder "
                     "while a handle is open; checked instead: it is gone once the watch stops");
                rig.watch.stop();
                CHECK(!exists(results));
                // continue skips the loss checks below, which this case cannot meet under Wine.
                continue;
            }
            break;
        case How::renamed:
            movedTo = root / L"Results.old";
            break;
        case How::movedToAnotherFolder: // what Explorer's delete does: a move into the Recycle Bin
            movedTo = root / L"Recycle Bin\\$R0AB12C";
            break;
        }
        // movedTo stays empty only in the deleted case, which removed the folder above.
        if (!movedTo.empty())
            CHECK(MoveFileW(results.c_str(), movedTo.c_str()));
        CHECK_SEEN(rig.waitForLoss(DirectoryLoss::folderRemoved), rig.seenText());
        // Exactly one loss is allowed, however many reads were pending when the folder went.
        CHECK_EQ(rig.losses(DirectoryLoss::folderRemoved), 1);

        // The handles are closed once the loss is reported: nobody keeps the
        // moved folder open, and a new folder under the old name is not watched.
        if (!movedTo.empty()) {
            // A share mode of 0 opens only if no other handle to the folder is open, so success
            // proves the watch closed its handle.
            const HANDLE exclusive = CreateFileW(movedTo.c_str(), FILE_LIST_DIRECTORY, 0, nullptr,
                                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            CHECK(exclusive != INVALID_HANDLE_VALUE);
            CloseHandle(exclusive);
            // The word "late" in this file's name is what the loop below searches for in reported
            // paths.
            writeFile(movedTo + L"\\late_R1.xml", "late");
        }
        makeFolder(results);
        writeFile(results + L"\\new_R1.xml", "x");
        // Nothing can be awaited for an event that must not happen, so a fixed 300 ms pause gives
        // any stray record time to arrive.
        Sleep(300);
        // Loss records pass. A change record fails if it names the new file at the old path or
        // contains "late" in its path.
        for (const Seen& e : rig.seen.events())
            CHECK(e.kind == Seen::lossEvent ||
                  (e.path != results + L"\\new_R1.xml" && e.path.find(L"late") == std::wstring::npos));
        rig.watch.stop();
    }
}

// The handle follows the folder when a folder above it is renamed or moved, so
// its changes would go on arriving under the old path while the path leads to
// a new folder or to none. A change above that leaves the path leading to the
// watched folder changes nothing.
KN_TEST(aFolderAboveRenamedOrMovedEndsTheWatchOnceThePathLeadsElsewhere) {
    // from and to are relative to the temporary root. reinstall rebuilds the old folder chain
    // after the move. ends says whether the watch must report folderRemoved.
    struct Row {
        const char* name;
        std::wstring from; // below the temporary folder
        std::wstring to;
        bool reinstall; // the game installed anew at the old place
        bool ends;
    };
    const std::wstring log = L"Game\\UserData\\Log";
    // The first three rows leave the old path leading to another folder or to none. The last three
    // leave it leading to the watched folder, including a change in letter case only.
    const Row rows[] = {
        {"Log renamed, the game makes it anew", log, log + L".old", true, true},
        {"game folder renamed, the game reinstalled", L"Game", L"Game.old", true, true},
        {"game folder moved into another folder", L"Game", L"Backup\\Game", false, true},
        {"a sibling of the game folder renamed", L"Other", L"Other.old", false, false},
        {"a sibling of Log renamed", L"Game\\UserData\\Other", L"Game\\UserData\\Else", false, false},
        {"game folder's letter case changed", L"Game", L"GAME", false, false},
    };
    for (const Row& row : rows) {
        TempFolder root;
        const std::wstring results = root / (log + L"\\Results");
        makeFolder(root / L"Game");
        makeFolder(root / L"Game\\UserData");
        makeFolder(root / log);
        makeFolder(results);
        makeFolder(root / L"Game\\UserData\\Other");
        makeFolder(root / L"Other");
        makeFolder(root / L"Backup");
        WatchRig rig;
        CHECK_EQ(rig.watch.start(results), 0ul);

        if (!MoveFileW((root / row.from).c_str(), (root / row.to).c_str())) {
            const DWORD error = GetLastError();
            // NTFS refuses to rename a folder while a file or folder below it
            // is open, and the watch holds the Results folder open.
            const bool onThePath = results.starts_with(root / row.from + L"\\");
            // Access denied is tolerated only off Wine and only when the moved folder lies above
            // Results. Any other failure fails the row.
            if (error == ERROR_ACCESS_DENIED && !runningUnderWine() && onThePath) {
                note(std::string(row.name) + ": this volume refuses to rename a folder above the watch");
                continue;
            }
            fail(__FILE__, __LINE__,
                 std::string(row.name) + ": the move failed with " + std::to_string(error));
        }
        // Rows that must not end: a new file in Results must still be reported, and no
        // folderRemoved may follow.
        if (!row.ends) {
            writeFile(results + L"\\after_R1.xml", "x");
            CHECK_SEEN(rig.waitForChange(DirectoryChange::added, results + L"\\after_R1.xml"),
                       std::string(row.name) + ":" + rig.seenText());
            Sleep(300); // the change above is looked at by now
            CHECK_SEEN(rig.losses(DirectoryLoss::folderRemoved) == 0,
                       std::string(row.name) + ":" + rig.seenText());
            rig.watch.stop();
            continue;
        }
        CHECK_SEEN(rig.waitForLoss(DirectoryLoss::folderRemoved),
                   std::string(row.name) + ":" + rig.seenText());
        CHECK_EQ(rig.losses(DirectoryLoss::folderRemoved), 1);

        // Nobody keeps the moved folder open any more, and neither its changes
        // nor those at the old path are reported.
        const std::wstring movedResults = root / (row.to + results.substr((root / row.from).size()));
        const HANDLE exclusive = CreateFileW(movedResults.c_str(), FILE_LIST_DIRECTORY, 0, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        CHECK(exclusive != INVALID_HANDLE_VALUE);
        CloseHandle(exclusive);
        writeFile(movedResults + L"\\moved_R1.xml", "x");
        // Reinstall rows rebuild the chain at the old path, creating only the missing folders; the
        // Log rename leaves Game and UserData in place. A file written there must not be reported
        // either.
        if (row.reinstall) {
            for (std::wstring folder : {root / L"Game", root / L"Game\\UserData", root / log, results})
                if (!exists(folder))
                    makeFolder(folder);
            writeFile(results + L"\\new_R1.xml", "x");
        }
        Sleep(300);
        // Once the watch has ended, only loss records may be present.
        for (const Seen& e : rig.seen.events())
            CHECK_SEEN(e.kind == Seen::lossEvent, std::string(row.name) + ":" + rig.seenText());
        rig.watch.stop();
    }
}

// stop must silence the watch completely. The same object must start again on the same folder, and
// a second stop must be accepted.
KN_TEST(stopEndsTheWatchAndAWatchCanStartAgain) {
    TempFolder root;
    WatchRig rig;
    CHECK_EQ(rig.watch.start(root.path()), 0ul);
    rig.watch.stop();
    writeFile(root / L"after_stop_R1.xml", "x");
    Sleep(300);
    // Nothing at all may be recorded after stop, not even a loss.
    CHECK(rig.seen.events().empty());

    CHECK_EQ(rig.watch.start(root.path()), 0ul);
    writeFile(root / L"restarted_R1.xml", "x");
    CHECK_SEEN(rig.waitForChange(DirectoryChange::added, root / L"restarted_R1.xml"), rig.seenText());
    rig.watch.stop();
    rig.watch.stop(); // twice is harmless
}

// The expected paths show how entryPath works: it joins a folder with an entry name from a record,
// expanding a short entry name that still exists to its long name, while keeping the folder
// exactly as given.
KN_TEST(shortNamesExpandOnlyTheEntryAndKeepTheFolderAsGiven) {
    TempFolder root;
    const std::wstring longFolder = root / L"A folder with a long name";
    makeFolder(longFolder);
    const std::wstring longFile = longFolder + L"\\2024_01_01_12_00_00-R1.xml";
    writeFile(longFile, "x");

    wchar_t buffer[MAX_PATH];
    // On success, GetShortPathNameW returns the length without the terminator, which gives the
    // wstring its exact size.
    const DWORD shortLength = GetShortPathNameW(longFolder.c_str(), buffer, MAX_PATH);
    CHECK(shortLength > 0);
    const std::wstring shortFolder(buffer, shortLength);
    const DWORD shortFileLength = GetShortPathNameW(longFile.c_str(), buffer, MAX_PATH);
    CHECK(shortFileLength > 0);
    const std::wstring shortFile(buffer, shortFileLength);
    const std::wstring shortEntry = shortFile.substr(shortFile.find_last_of(L'\\') + 1);
    // A volume with 8.3 names turned off hands back the long names unchanged. The tilde in both
    // the folder and the entry decides whether the short-name cases can run.
    if (shortFolder.find(L'~') == std::wstring::npos || shortEntry.find(L'~') == std::wstring::npos) {
        note("this file system gives no 8.3 names; only the plain cases are checked");
    } else {
        // The record names the entry by its short name; the folder was given short.
        CHECK_EQ(entryPath(shortFolder, shortEntry), shortFolder + L"\\2024_01_01_12_00_00-R1.xml");
        CHECK_EQ(entryPath(longFolder, shortEntry), longFile);
        // A short name that is gone already stays as reported.
        CHECK_EQ(entryPath(shortFolder, L"GONE~1.XML"), shortFolder + L"\\GONE~1.XML");

        // A watch on the short form reports paths below the short form.
        WatchRig rig;
        // A watch started on the short folder reports paths under that short form, not under the
        // long form.
        CHECK_EQ(rig.watch.start(shortFolder), 0ul);
        writeFile(longFolder + L"\\second_R1.xml", "y");
        CHECK_SEEN(rig.waitForChange(DirectoryChange::added, shortFolder + L"\\second_R1.xml"),
                   rig.seenText());
    }
    // A plain entry name is joined as it is, and the folder is kept even though it contains a
    // tilde.
    CHECK_EQ(entryPath(L"C:\\Users\\RUNNER~1\\Results", L"plain_R1.xml"),
             std::wstring(L"C:\\Users\\RUNNER~1\\Results\\plain_R1.xml"));
    // Forward slashes become backslashes and a trailing separator is dropped, but a drive root
    // keeps its backslash.
    CHECK_EQ(normalizeFolder(L"C:/Games/LMU/Results/"), std::wstring(L"C:\\Games\\LMU\\Results"));
    CHECK_EQ(normalizeFolder(L"C:\\"), std::wstring(L"C:\\"));
}
