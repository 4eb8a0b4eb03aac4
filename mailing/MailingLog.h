#pragma once
// The mailing log of the mailing page: a coloured, read-only text in which every mailing writes
// its header, its events, one line per sent or failed mail and its totals. Its first line is
// empty. It can be printed, copied to the clipboard and saved as a text file. It is a plain-text
// edit: that lays out only the lines in view, where a rich-text edit lays out every line a
// mailing adds.
//
// The log lasts the whole run, but the control holds the current mailing only: when the next
// mailing writes its header, the lines above it move into a file of this run (see
// SetArchiveFolder), so the memory a session of many mailings takes stays flat. Lines(), Print,
// Copy and Save read that file and the control together: the user reads back the whole log.
#include "mailing/LogMoment.h"

#include <QColor>
#include <QStringList>
#include <QPlainTextEdit>
#include <QTimer>
#include <functional>
#include <utility>

class QPrinter;
class QTextCharFormat;

namespace mailcolors {
inline const QColor Black(0, 0, 0);
inline const QColor Blue(0, 0, 255);
inline const QColor Red(255, 0, 0);
inline const QColor Green(14, 144, 4);
}

// Log times, dates and numbers are German whatever the process locale.
QString LogTime();                 // hh:mm:ss, now
QString LogTime(qint64 msecsSinceEpoch);  // hh:mm:ss of that moment
QString LogDate();                 // dd.MM.yyyy
QString LogNumber(double value);   // decimal comma, no grouping

class TMailingLog : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMailingLog(QWidget* parent = nullptr);

    // Every line stands in the order of the moment it tells of (LogMoment's number; lines of one
    // moment in the order they came): a line that comes after lines of later moments (a worker's
    // outcome that reached the window late) goes in above them, wherever the log is read (the
    // control, Lines, Print, Copy, Save and the moved-out lines). The lines below are told now.
    struct TTimedLine {
        quint64 seq;  // TLogMoment::seq
        QString text;
        QColor color;
    };
    // Starts a new line at the end, writes the text in the colour and scrolls it into view.
    void WriteToLog(const QString& text, const QColor& color);
    // A line of that moment, written at once: at the end unless lines of later moments are there.
    void WriteLine(const TTimedLine& line);
    // Writes several lines as WriteToLog does, in one edit and one scroll.
    void WriteLinesToLog(const QList<std::pair<QString, QColor>>& lines);
    // Lines of their moments written a little later, together with the lines queued in the
    // meantime: a shown log lays out and paints what each edit adds, which would cost a mailing
    // more than its mails. Every other write and every read of the log writes the queued lines
    // first, so colours stay.
    void QueueLines(const QList<TTimedLine>& lines);
    void FlushQueuedLines();
    static constexpr int QueueMs = 100;
    // Appends a plain line that keeps the colour of the line before.
    void AppendLine(const QString& text);
    // The header of a mailing: 62 hyphens, date and time, sender, server, an empty line.
    void PrepareLogHeader(const QString& from, const QString& smtpServer);

    // Every line of the run's log, the moved-out ones included; nothing of them when their file
    // cannot be read (AllLines says why).
    QStringList Lines() const;
    bool AllLines(QStringList& lines, QString* error = nullptr) const;
    // How many lines were written or queued since the log was made (grows only).
    quint64 LinesAdded() const { return m_linesAdded; }
    // Colour the line was written in (at its first character); the line counted as in Lines().
    // Lines moved out of the control have none (an invalid colour). A dark colour scheme shows
    // the colours lighter, as far as its base needs to keep them readable (tk::ReadableOn).
    QColor LineColor(int line) const;

    // The folder of the file that takes the earlier mailings' lines: a file of this run,
    // "mailinglog-<pid>-<n>.txt", 0600 (a folder made for it 0700), made when lines first move,
    // held locked by the run and removed with the log. A
    // file of such a name that no run holds (its run crashed) is removed when the folder is set.
    // No folder (the default): every line stays in the control. When the file cannot be made or
    // written the lines stay in the control (the next mailing tries again) and the user is told
    // once.
    void SetArchiveFolder(const QString& folder);
    QString ArchiveFile() const { return m_archivePath; }
    qsizetype ArchivedLines() const { return m_archivedLines; }
    ~TMailingLog() override;

    // Writes the lines below the empty first one as UTF-8 with CR LF, the moved-out ones
    // included; on failure (the moved-out lines unreadable too) shows
    // "Datei kann nicht gespeichert werden: " + file name and returns false.
    bool SaveToFile(const QString& fileName);
    // The whole log's plain text; when the moved-out lines cannot be read, nothing is copied
    // and the user is told why.
    void CopyToClipboard();
    // Every line, the empty first one included, with a font 3.4 mm high; core::EPrinter when
    // the moved-out lines cannot be read.
    void PrintLog(QPrinter& printer);

    // The three buttons of the log group.
    void SpeedButtonPrintLogFileClick();
    void SpeedButtonCopyLogToClipboardClick() { CopyToClipboard(); }
    void SpeedButtonSaveLogFileClick();

    // Notice to the user (a message box unless replaced).
    std::function<void(const QString&)> ShowMessage;

protected:
    void changeEvent(QEvent* e) override;

private:
    void SetLineColor(QTextCharFormat& fmt, const QColor& color) const;
    // Puts the lines (in the order of their moments) where their moments belong, in one edit,
    // and scrolls the end into view.
    void InsertLines(const QList<TTimedLine>& lines);
    // Moves every line below the empty first one into the file; false when they stay.
    bool MoveLinesToArchive();
    bool OpenArchive(QString& error);
    bool ReadArchive(qint64 offset, QByteArray& chunk, qsizetype size, QString& error) const;
    void Tell(const QString& message);

    QString m_archiveFolder;
    QString m_archivePath;
    int m_archiveFd = -1;
    qint64 m_archivedBytes = 0;
    qsizetype m_archivedLines = 0;
    bool m_archiveFailureTold = false;
    QList<TTimedLine> m_queued;
    QTimer* m_queueTimer = nullptr;
    quint64 m_linesAdded = 0;
};
