#pragma once
// The log file: the last reports of a module, each stored with its text and four CR LF.
// The logs are the user's alone: made 0600 in a folder that is 0700, and never written through a
// link (a new file is renamed into the log's place; a stand-in is made with O_EXCL).
#include "excreport/SivrelTypes.h"
#include <QString>
#include <QStringList>

namespace excreport {

class TSivrelModuleOptions;
struct TSivrelReportTexts;

// The log's folder stayed locked by another process for the whole wait.
class ELogFolderLocked : public ESivrelError {
public:
    using ESivrelError::ESivrelError;
};

enum class TLogKind {
    // The log that the program's runs share: its folder is locked while one of them reads,
    // changes and writes it.
    Shared,
    // A log of this process alone (StandInLogFileName): made on first use, then held open and
    // locked until the process ends, so that a later start tells it from a stand-in of a run
    // that is gone.
    StandIn,
};

class TLogFile {
public:
    // Shared: makes the log's folder when missing, narrows it to 0700 when it is the user's, locks
    // it and reads the file when it exists. StandIn: opens (or makes) this process's stand-in.
    // Raises ESivrelError when the folder or the file cannot be used, also when anything but a
    // regular file (a link, a pipe, a folder) stands in the log's place; ELogFolderLocked when
    // another process holds the folder's lock longer than LockWaitMs.
    explicit TLogFile(const QString& fileName, TLogKind kind = TLogKind::Shared);
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    const QString& FileName() const { return m_fileName; }
    const QStringList& Entries() const { return m_entries; }
    // Drops the oldest entries until fewer than Maximum remain, then appends the text.
    void Add(const QString& text, int maximum);
    // The same with an entry as read from a log (its line ends kept).
    void AddStored(const QString& entry, int maximum);
    // Replaces the last entry with the text Before by the text After (added when none has it).
    void Replace(const QString& before, const QString& after, int maximum);
    // Writes every entry and CR LF: the shared log into a new file (0600) beside it that is then
    // renamed into its place, a stand-in in place. Raises ESivrelError on failure.
    void Save();
    QString GetText() const;
    // Some entry holds, for every pair, the item of that number with exactly that value.
    bool Contains(const QStringList& names, const QStringList& values) const;

    // How long the folder's lock is waited for (5000 ms unless set).
    static void SetLockWaitMs(int ms);
    static int LockWaitMs();

    // The entries of a log's content: each up to the first three CR LF of the next
    // "\r\n\r\n\r\n\r\n"; a tail without that separator is not an entry.
    static QStringList ParseEntries(const QString& content);

private:
    void OpenShared();
    void OpenStandIn();

    QString m_fileName;
    TLogKind m_kind;
    QStringList m_entries;
    int m_lock = -1;
    int m_standIn = -1; // held by the process, not by this object
};

// The log of this process alone, beside the shared one, for when the shared one cannot take a
// report: "<name>-<process id>.<suffix>".
QString StandInLogFileName(const QString& fileName);

// Runs of more than two line ends become two, the text is trimmed: four CR LF would split a log
// entry when it is read back.
QString NormalizeRequestText(const QString& text);

// The duplicate test (LogFlags bit 0): the log holds an entry with the report's items 2.2-2.5. A
// log that cannot be read records the warning "[Log] ..." and the report counts as new.
bool IsDuplicateReport(const TSivrelModuleOptions& options, const TSivrelReportTexts& texts);

// Where the log step put a report.
struct TSivrelLogPlace {
    enum Kind {
        Log,     // the shared log (a duplicate: its twin is there)
        StandIn, // this process's stand-in
        Nowhere, // no file took it
    };
    Kind Where = Nowhere;
    QString File;    // the file that holds the report
    QString Failure; // why the shared log (and the stand-in) did not take it
};

// The log step: the request section (when there are words already) joins the report once (a
// repeated step does not add it again), the report enters the log, the mailed text becomes the
// whole log with MailWholeLog, and the log is saved. A duplicate report is not logged. When the
// shared log cannot take the report (its folder locked by another process past the wait, the
// folder or the file unusable, a full disk), the stand-in does, and the warning "[Log] ..." names
// both; when neither can, nothing is written and the place says why.
TSivrelLogPlace WriteReportToLog(const TSivrelModuleOptions& options, TSivrelReportTexts& texts, bool duplicate,
                                 bool& requestAppended);
// After the request dialog, for a report logged before it: the request section joins the report,
// and the report's entry in the file that took it is replaced by the completed text (or added when
// it is gone). False when the text changed and the file could not be written (then the place's
// failure says why); true otherwise.
bool CompleteReportInLog(const TSivrelModuleOptions& options, TSivrelReportTexts& texts, bool duplicate,
                         bool& requestAppended, TSivrelLogPlace& place);

// At a start: the stand-ins that runs now gone left beside the log (no process holds them) join
// the shared log, without the reports it holds already, and are removed; empty ones are removed;
// files that an interrupted save left beside the log are removed. Stand-ins stay when the shared
// log cannot be written. The number of stand-ins merged or removed.
int MergeGoneStandIns(const QString& logFileName, int maximum);

} // namespace excreport
