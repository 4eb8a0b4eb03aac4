#include "mailing/MailingLog.h"
#include "core/DialogFolder.h"

#include "core/OrvUtils.h"
#include "platform/grid/GridColors.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPrinter>
#include <QSaveFile>
#include "core/UserFile.h"
#include "platform/app/KnownError.h"
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The path still names the open file (nobody removed or replaced it meanwhile).
bool StillNames(int fd, const QByteArray& path)
{
    struct stat open {}, named {};
    return ::fstat(fd, &open) == 0 && ::stat(path.constData(), &named) == 0 && open.st_dev == named.st_dev
           && open.st_ino == named.st_ino;
}

// What the clipboard gets of a line: a plain-text edit's own plain text.
void ToPlainText(QString& text)
{
    for (QChar& c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = QLatin1Char('\n');
        else if (c == QChar::Nbsp)
            c = QLatin1Char(' ');
    }
}

constexpr qsizetype ArchiveChunk = 64 * 1024;

QLocale GermanLocale()
{
    QLocale l(QLocale::German, QLocale::Germany);
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l;
}
}

QString LogTime()
{
    // Asked for with every batch of log lines: the local time is looked up and written once a
    // second (each lookup reads the time zone file's state anew).
    thread_local qint64 second = -1;
    thread_local QString text;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != second) {
        second = now;
        text = GermanLocale().toString(QDateTime::fromSecsSinceEpoch(now).time(), QStringLiteral("hh:mm:ss"));
    }
    return text;
}

QString LogTime(qint64 msecsSinceEpoch)
{
    thread_local qint64 second = std::numeric_limits<qint64>::min();
    thread_local QString text;
    const qint64 s = msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : (msecsSinceEpoch - 999) / 1000;
    if (s != second) {
        second = s;
        text = GermanLocale().toString(QDateTime::fromSecsSinceEpoch(s).time(), QStringLiteral("hh:mm:ss"));
    }
    return text;
}

QString LogDate()
{
    return GermanLocale().toString(QDate::currentDate(), QStringLiteral("dd.MM.yyyy"));
}

QString LogNumber(double value)
{
    return GermanLocale().toString(value, 'g', 15);
}

TMailingLog::TMailingLog(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("MemoLogFile"));
    setReadOnly(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont f = font();
    f.setPointSize(8);
    setFont(f);
    // Nobody undoes in a read-only log: without the undo stack, no memory is held for every edit.
    document()->setUndoRedoEnabled(false);
    m_queueTimer = new QTimer(this);
    m_queueTimer->setSingleShot(true);
    connect(m_queueTimer, &QTimer::timeout, this, &TMailingLog::FlushQueuedLines);
}

TMailingLog::~TMailingLog()
{
    if (m_archiveFd < 0)
        return;
    const QByteArray path = QFile::encodeName(m_archivePath);
    if (StillNames(m_archiveFd, path))
        ::unlink(path.constData());
    ::close(m_archiveFd);
}

void TMailingLog::SetArchiveFolder(const QString& folder)
{
    m_archiveFolder = folder;
    if (folder.isEmpty())
        return;
    // A file no run holds is a crashed run's: its lines were that run's alone.
    // (Matched by hand: a name filter is a regular expression, whose library this start-up step
    // would bring into memory for a few file names.)
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        if (!name.startsWith(QLatin1String("mailinglog-"), Qt::CaseInsensitive) || !name.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive))
            continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        if (m_archiveFd >= 0 && path == QFile::encodeName(m_archivePath))
            continue;
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNames(fd, path))
            ::unlink(path.constData());
        ::close(fd);
    }
}

bool TMailingLog::OpenArchive(QString& error)
{
    if (m_archiveFd >= 0)
        return true;
    // A folder made here is the user's alone.
    if (!QFileInfo(m_archiveFolder).isDir()) {
        if (!QDir().mkpath(m_archiveFolder)) {
            error = QStringLiteral("Der Ordner kann nicht angelegt werden.");
            return false;
        }
        QFile::setPermissions(m_archiveFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const QByteArray base =
        QFile::encodeName(QDir(m_archiveFolder).filePath(QStringLiteral("mailinglog-%1-").arg(::getpid())));
    for (int n = 0; n < 100; ++n) {
        const QByteArray path = base + QByteArray::number(n) + ".txt";
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            error = SystemError(errno);
            return false;
        }
        // Held as long as the run has it. Another run that sets the same folder in the moment
        // between the file's making and its lock takes it for a crashed run's and removes it:
        // then the next name.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNames(fd, path)) {
            m_archiveFd = fd;
            m_archivePath = QFile::decodeName(path);
            return true;
        }
        ::close(fd);
    }
    error = SystemError(EEXIST);
    return false;
}

bool TMailingLog::MoveLinesToArchive()
{
    if (m_archiveFolder.isEmpty() || document()->blockCount() < 2)
        return false;
    QString error;
    bool ok = OpenArchive(error);
    qint64 at = m_archivedBytes;
    qsizetype moved = 0;
    QByteArray chunk;
    const auto write = [&] {
        const char* p = chunk.constData();
        qsizetype left = chunk.size();
        while (left > 0) {
            const ssize_t n = ::pwrite(m_archiveFd, p, size_t(left), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = SystemError(n < 0 ? errno : ENOSPC);
                return false;
            }
            p += n;
            left -= n;
            at += n;
        }
        chunk.clear();
        return true;
    };
    for (QTextBlock b = document()->begin().next(); ok && b.isValid(); b = b.next()) {
        chunk += b.text().toUtf8();
        chunk += '\n';
        ++moved;
        if (chunk.size() >= ArchiveChunk)
            ok = write();
    }
    ok = ok && write();
    if (!ok) {
        // The file keeps what it had; the lines stay in the control.
        if (m_archiveFd >= 0) {
            [[maybe_unused]] const int truncated = ::ftruncate(m_archiveFd, m_archivedBytes);
        }
        if (!m_archiveFailureTold) {
            m_archiveFailureTold = true;
            const QString file = m_archivePath.isEmpty() ? m_archiveFolder : m_archivePath;
            const QString message =
                QStringLiteral("Die Zeilen der früheren Mailings können nicht in die Datei \"%1\" ausgelagert werden: %2\n"
                               "Sie bleiben im Log und belegen weiter Arbeitsspeicher.")
                    .arg(file, error);
            // Told once the new mailing has started, not in its way.
            QTimer::singleShot(0, this, [this, message] { Tell(message); });
        }
        return false;
    }
    m_archivedBytes = at;
    m_archivedLines += moved;
    // The control starts again from its empty first line; a cleared document lets go of its
    // whole text and blocks.
    document()->clear();
    return true;
}

bool TMailingLog::ReadArchive(qint64 offset, QByteArray& chunk, qsizetype size, QString& error) const
{
    chunk.resize(size);
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_archiveFd, chunk.data() + done, size_t(size - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? SystemError(errno) : QStringLiteral("Die Datei %1 ist kürzer als erwartet.").arg(m_archivePath);
            return false;
        }
        done += n;
    }
    return true;
}

void TMailingLog::Tell(const QString& message)
{
    if (ShowMessage)
        ShowMessage(message);
    else
        QMessageBox::warning(window(), QApplication::applicationName(), message);
}

void TMailingLog::QueueLines(const QList<TTimedLine>& lines)
{
    if (lines.isEmpty())
        return;
    m_queued.append(lines);
    m_linesAdded += quint64(lines.size());
    if (!m_queueTimer->isActive())
        m_queueTimer->start(QueueMs);
}

void TMailingLog::FlushQueuedLines()
{
    m_queueTimer->stop();
    if (m_queued.isEmpty())
        return;
    QList<TTimedLine> timed = std::move(m_queued);
    m_queued.clear();
    InsertLines(timed);  // counted when queued
}

namespace {
// The colour a line was written in, kept beside the colour it is shown in.
constexpr int NamedColorProperty = QTextFormat::UserProperty + 1;
}

void TMailingLog::SetLineColor(QTextCharFormat& fmt, const QColor& color) const
{
    fmt.setProperty(NamedColorProperty, color);
    fmt.setForeground(tk::ReadableOn(color, palette()));
}

void TMailingLog::changeEvent(QEvent* e)
{
    QPlainTextEdit::changeEvent(e);
    if (e->type() != QEvent::PaletteChange)
        return;
    // Another colour scheme: every line shows its colour as the new one reads it.
    QTextCursor c(document());
    c.beginEditBlock();
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QVariant named = fragment.charFormat().property(NamedColorProperty);
            if (!named.isValid())
                continue;
            QTextCharFormat fmt;
            fmt.setForeground(tk::ReadableOn(named.value<QColor>(), palette()));
            c.setPosition(fragment.position());
            c.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            c.mergeCharFormat(fmt);
        }
    }
    c.endEditBlock();
}

namespace {
// Every line below the empty first one carries its moment's number as the user state of its
// block (of each of its blocks, when its text breaks it into several), cut to 32 bits: the
// lines of one mailing are never 2^31 moments apart, so the difference tells which came first.
int OrderState(quint64 seq) { return int(quint32(seq)); }

bool Before(quint64 seq, const QTextBlock& block)
{
    return qint32(quint32(seq) - quint32(block.userState())) < 0;
}

void Tag(QTextBlock from, const QTextBlock& to, quint64 seq)
{
    for (; from.isValid(); from = from.next()) {
        from.setUserState(OrderState(seq));
        if (from == to)
            break;
    }
}

// Whether the text goes into the document as one block (no block separator of its own: a line
// feed, a carriage return, a paragraph separator or a frame mark).
bool OneBlock(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == QChar::ParagraphSeparator || u == 0xFDD0 || u == 0xFDD1)
            return false;
    }
    return true;
}
}

void TMailingLog::InsertLines(const QList<TTimedLine>& unsorted)
{
    if (unsorted.isEmpty())
        return;
    QList<TTimedLine> lines = unsorted;
    std::stable_sort(lines.begin(), lines.end(), [](const TTimedLine& a, const TTimedLine& b) {
        return qint32(quint32(a.seq) - quint32(b.seq)) < 0;
    });
    QTextDocument* doc = document();
    QTextCursor c(doc);
    c.beginEditBlock();
    qsizetype i = 0;
    // The lines of moments before the last line's: each below the last line of its moment or an
    // earlier one (the empty first line at the latest). They are few, and near the end.
    for (; i < lines.size() && doc->blockCount() > 1 && Before(lines.at(i).seq, doc->lastBlock()); ++i) {
        const TTimedLine& line = lines.at(i);
        QTextBlock above = doc->lastBlock();
        while (above.blockNumber() > 0 && Before(line.seq, above))
            above = above.previous();
        const int aboveNumber = above.blockNumber();
        const int aboveState = above.userState();
        c.setPosition(above.position() + above.length() - 1);
        c.insertBlock();
        const QTextBlock first = c.block();
        QTextCharFormat fmt = c.charFormat();
        SetLineColor(fmt, line.color);
        c.setCharFormat(fmt);
        c.insertText(line.text, fmt);
        doc->findBlockByNumber(aboveNumber).setUserState(aboveState);
        Tag(first, c.block(), line.seq);
    }
    // The others at the end. A run of lines in one colour is inserted as one text with paragraph
    // separators between them: the same blocks and formats as line by line, for a fraction of
    // the cost.
    c.movePosition(QTextCursor::End);
    QString run;
    while (i < lines.size()) {
        const QColor& color = lines.at(i).color;
        c.insertBlock();
        const QTextBlock first = c.block();
        QTextCharFormat fmt = c.charFormat();
        SetLineColor(fmt, color);
        c.setCharFormat(fmt);
        qsizetype end = i + 1;
        if (OneBlock(lines.at(i).text))
            while (end < lines.size() && lines.at(end).color == color && OneBlock(lines.at(end).text))
                ++end;
        if (end == i + 1) {
            c.insertText(lines.at(i).text, fmt);
            Tag(first, c.block(), lines.at(i).seq);
        } else {
            run.clear();
            for (qsizetype j = i; j < end; ++j) {
                if (j > i)
                    run += QChar::ParagraphSeparator;
                run += lines.at(j).text;
            }
            c.insertText(run, fmt);
            QTextBlock b = first;
            for (qsizetype j = i; j < end && b.isValid(); ++j, b = b.next())
                b.setUserState(OrderState(lines.at(j).seq));
        }
        i = end;
    }
    c.endEditBlock();
    setTextCursor(c);
    ensureCursorVisible();
}

void TMailingLog::WriteToLog(const QString& text, const QColor& color)
{
    FlushQueuedLines();
    WriteLine({LogMoment().seq, text, color});
}

void TMailingLog::WriteLine(const TTimedLine& line)
{
    FlushQueuedLines();
    ++m_linesAdded;
    InsertLines({line});
}

void TMailingLog::WriteLinesToLog(const QList<std::pair<QString, QColor>>& lines)
{
    FlushQueuedLines();
    if (lines.isEmpty())
        return;
    m_linesAdded += quint64(lines.size());
    const quint64 seq = LogMoment().seq;
    QList<TTimedLine> timed;
    timed.reserve(lines.size());
    for (const auto& [text, color] : lines)
        timed.append({seq, text, color});
    InsertLines(timed);
}

void TMailingLog::AppendLine(const QString& text)
{
    FlushQueuedLines();
    ++m_linesAdded;
    const quint64 seq = LogMoment().seq;
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    const QTextCharFormat fmt = c.charFormat();
    c.insertBlock();
    const QTextBlock first = c.block();
    c.insertText(text, fmt);
    Tag(first, c.block(), seq);
    setTextCursor(c);
    ensureCursorVisible();
}

void TMailingLog::PrepareLogHeader(const QString& from, const QString& smtpServer)
{
    FlushQueuedLines();
    MoveLinesToArchive();
    WriteToLog(QString(62, QLatin1Char('-')), mailcolors::Black);
    AppendLine(QStringLiteral("Datum/Uhrzeit:  ") + LogDate() + QLatin1Char(' ') + LogTime());
    AppendLine(QStringLiteral("Benutzer:  ") + from);
    AppendLine(QStringLiteral("SMTP Server: ") + smtpServer);
    AppendLine(QString());
}

QStringList TMailingLog::Lines() const
{
    QStringList lines;
    AllLines(lines);
    return lines;
}

bool TMailingLog::AllLines(QStringList& lines, QString* error) const
{
    const_cast<TMailingLog*>(this)->FlushQueuedLines();
    lines.clear();
    lines.reserve(document()->blockCount() + m_archivedLines);
    QTextBlock b = document()->begin();
    lines.append(b.text());
    bool ok = true;
    QString why;
    if (m_archivedBytes > 0) {
        QByteArray chunk, partial;
        for (qint64 at = 0; ok && at < m_archivedBytes; at += chunk.size()) {
            ok = ReadArchive(at, chunk, qsizetype(std::min<qint64>(ArchiveChunk, m_archivedBytes - at)), why);
            qsizetype from = 0;
            for (qsizetype nl; ok && (nl = chunk.indexOf('\n', from)) >= 0; from = nl + 1) {
                if (partial.isEmpty()) {
                    lines.append(QString::fromUtf8(chunk.constData() + from, nl - from));
                } else {
                    partial.append(chunk.constData() + from, nl - from);
                    lines.append(QString::fromUtf8(partial));
                    partial.clear();
                }
            }
            if (ok)
                partial.append(chunk.constData() + from, chunk.size() - from);
        }
        if (!ok)
            lines.resize(1);
    }
    for (b = b.next(); b.isValid(); b = b.next())
        lines.append(b.text());
    if (!ok && error)
        *error = why;
    return ok;
}

QColor TMailingLog::LineColor(int line) const
{
    const_cast<TMailingLog*>(this)->FlushQueuedLines();
    if (line > 0 && line <= m_archivedLines)
        return {};
    const QTextBlock b = document()->findBlockByNumber(line > 0 ? int(line - m_archivedLines) : line);
    if (!b.isValid())
        return {};
    QTextCursor c(b);
    c.movePosition(QTextCursor::NextCharacter);
    const QVariant named = c.charFormat().property(NamedColorProperty);
    return named.isValid() ? named.value<QColor>() : mailcolors::Black;
}

bool TMailingLog::SaveToFile(const QString& fileName)
{
    FlushQueuedLines();
    QStringList shown;
    for (QTextBlock b = document()->begin().next(); b.isValid(); b = b.next())
        shown.append(b.text());
    // A trailing empty line is no line. Lines move out only when a header follows them: below
    // them the control always holds lines of its own.
    if (!shown.isEmpty() && shown.last().isEmpty())
        shown.removeLast();
    const qint64 archived = m_archivedBytes;
    QString error;  // the moved-out lines' failure: the message names the chosen file all the same
    QString why;    // why the file could not be written
    bool ok = !fileName.isEmpty();
    if (ok) {
        try {
            // Written beside the chosen file and put in its place whole; never into a pipe.
            core::TUserFileWriter file(fileName);
            QByteArray chunk;
            for (qint64 at = 0; ok && at < archived; at += chunk.size()) {
                ok = ReadArchive(at, chunk, qsizetype(std::min<qint64>(ArchiveChunk, archived - at)), error);
                if (ok) {
                    QByteArray crlf = chunk;
                    crlf.replace("\n", "\r\n");
                    file.Write(crlf);
                }
            }
            QByteArray data;
            for (const QString& line : std::as_const(shown)) {
                data += line.toUtf8() + "\r\n";
                if (ok && data.size() >= ArchiveChunk) {
                    file.Write(data);
                    data.clear();
                }
            }
            if (ok) {
                file.Write(data);
                file.Commit();
            }
        } catch (const platform::EKnownError& e) {
            ok = false;
            why = e.Text();
        }
    }
    if (!ok) {
        QString text = QStringLiteral("Datei kann nicht gespeichert werden: ") + fileName;
        if (!why.isEmpty())
            text += QStringLiteral("\n\n") + why;
        else if (!error.isEmpty())
            text += QStringLiteral("\n\n") + error;
        Tell(text);
    }
    return ok;
}

void TMailingLog::CopyToClipboard()
{
    QStringList lines;
    QString error;
    if (!AllLines(lines, &error)) {
        Tell(QStringLiteral("Das Log der früheren Mailings kann nicht gelesen werden: ") + error);
        return;
    }
    QString text = lines.join(QLatin1Char('\n'));
    ToPlainText(text);
    QApplication::clipboard()->setText(text);
}

void TMailingLog::PrintLog(QPrinter& printer)
{
    QStringList lines;
    QString error;
    if (!AllLines(lines, &error))
        throw core::EPrinter(QStringLiteral("Das Log der früheren Mailings kann nicht gelesen werden: ") + error);
    core::PrintStrings(lines, 34, printer);
}

void TMailingLog::SpeedButtonPrintLogFileClick()
{
    try {
        QStringList lines;
        QString error;
        if (!AllLines(lines, &error))
            throw core::EPrinter(QStringLiteral("Das Log der früheren Mailings kann nicht gelesen werden: ") + error);
        core::PrintStrings(lines, 34);
    } catch (const core::EPrinter& e) {
        Tell(e.message());
    }
}

void TMailingLog::SpeedButtonSaveLogFileClick()
{
    QFileDialog dialog(window());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({QStringLiteral("Text Dateien (*.txt)"), QStringLiteral("Alle Dateien (*.*)")});
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setDirectory(core::DialogStartFolder());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    core::RememberDialogFolder(dialog.selectedFiles().constFirst());
    SaveToFile(dialog.selectedFiles().constFirst());
}
