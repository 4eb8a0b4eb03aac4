/*
 * Downloads a URL into a local file behind a modal progress window. TOrvDownloadDialog::Execute
 * checks Source and Destination, asks before replacing an existing file, runs a
 * TDownloadProgressForm and, if asked, opens the finished file. The form starts 300 ms after it is
 * shown. It creates a fresh ".part" file beside the destination, writes each piece of the reply
 * body into it unbuffered, and on success syncs it and renames it over the destination; an error,
 * a short body or a cancel removes the part file. m_result guards the slots: once it is not
 * mrNone, later signals do nothing. TDownloadTexts supplies German or English texts, and
 * TCopyAnimation draws a sheet flying between two folders while the transfer runs.
 */
#include "app/OrvDownloadDialog.h"
#include "core/UserFile.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace app {

// ---- texts ------------------------------------------------------------------------------------

QString KiloBytes(qint64 bytes)
{
    // Cut, not rounded: 1023 bytes are 0,99 kByte.
    const qint64 hundredths = bytes * 100 / 1024;
    return QLocale().toString(double(hundredths) / 100.0, 'f', 2);
}

QString TDownloadTexts::SourceLabel(const QString& url) const
{
    // The text after the last slash. Without a slash, lastIndexOf gives -1, so the whole URL is
    // kept; a trailing slash gives an empty name.
    const QString name = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    return (German ? QStringLiteral("Quelle: ") : QStringLiteral("Source: ")) + name;
}

QString TDownloadTexts::DestinationLabel(const QString& path) const
{
    // The path is cut to 47 characters, and "..." is added even when the path is shorter.
    return (German ? QStringLiteral("Ziel: ") : QStringLiteral("Destination: ")) + path.left(47) + QStringLiteral("...");
}

QString TDownloadTexts::CancelCaption() const
{
    return German ? QStringLiteral("Abbrechen") : QStringLiteral("Cancel");
}

QString TDownloadTexts::Progress(qint64 received, qint64 total) const
{
    if (German)
        return QStringLiteral("Fortschritt: ") + KiloBytes(received) + QStringLiteral(" kByte von ") + KiloBytes(total)
               + QStringLiteral(" kByte heruntergeladen");
    return QStringLiteral("Progress : ") + KiloBytes(received) + QStringLiteral(" kBytes of ") + KiloBytes(total)
           + QStringLiteral(" kBytes received");
}

QString TDownloadTexts::ConnectError(const QString& responseText) const
{
    return (German ? QStringLiteral("Fehler beim Verbinden zum Webserver.\n\r") : QStringLiteral("Error while connecting to server.\n\r"))
           + responseText;
}

QString TDownloadTexts::CutShort(qint64 received, qint64 announced) const
{
    const QLocale locale;
    if (German)
        return QStringLiteral("Der Download wurde vorzeitig beendet: %1 von %2 Bytes empfangen.")
            .arg(locale.toString(received), locale.toString(announced));
    return QStringLiteral("The download was cut short: %1 of %2 bytes received.")
        .arg(locale.toString(received), locale.toString(announced));
}

// Turns an errno value into a sentence; the folder named is the absolute folder of the path. Codes
// not listed here use the system's strerror text.
QString TDownloadTexts::WriteError(const QString& path, const int error) const
{
    const QFileInfo info(path);
    const QString folder = QDir::toNativeSeparators(info.absolutePath());
    QString cause;
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        cause = German ? QStringLiteral("Der Datenträger ist voll.") : QStringLiteral("The disk is full.");
        break;
    case ENOENT:
    case ENOTDIR:
        cause = German ? QStringLiteral("Den Ordner „%1“ gibt es nicht.").arg(folder)
                       : QStringLiteral("The folder '%1' does not exist.").arg(folder);
        break;
    case EACCES:
    case EPERM:
        cause = German ? QStringLiteral("Im Ordner „%1“ darf nicht geschrieben werden.").arg(folder)
                       : QStringLiteral("The folder '%1' may not be written to.").arg(folder);
        break;
    case EROFS:
        cause = German ? QStringLiteral("Der Datenträger ist schreibgeschützt.") : QStringLiteral("The disk is read-only.");
        break;
    case EISDIR:
        cause = German ? QStringLiteral("An dieser Stelle steht ein Ordner.") : QStringLiteral("A folder is in its place.");
        break;
    // EEXIST is worded as something other than a regular file standing at the path.
    case EEXIST:
        cause = German ? QStringLiteral("An dieser Stelle steht keine Datei, sondern eine benannte Pipe, ein Gerät oder ein Socket.")
                       : QStringLiteral("Not a file but a named pipe, a device or a socket is in its place.");
        break;
    default:
        cause = QString::fromLocal8Bit(std::strerror(error));
        break;
    }
    if (German)
        return QStringLiteral("Die Datei „%1“ konnte nicht gespeichert werden.\n\r").arg(path) + cause;
    return QStringLiteral("The file '%1' could not be saved.\n\r").arg(path) + cause;
}

QString TDownloadTexts::ReplaceQuestion(const QString& path) const
{
    if (German)
        return QStringLiteral("Die Datei '") + path + QStringLiteral("' existiert bereits. Durch neue ersetzen?");
    return QStringLiteral("File '") + path + QStringLiteral("' already exists. Replace existing file?");
}

// ---- copy animation -----------------------------------------------------------------------------

TCopyAnimation::TCopyAnimation(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("avi_copy"));
    m_timer->setInterval(60);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // 20 frames at 60 ms each make one flight every 1.2 seconds; frame 19 wraps to 0.
        m_frame = (m_frame + 1) % 20;
        update();
    });
}

void TCopyAnimation::Start()
{
    m_timer->start();
}

void TCopyAnimation::Stop()
{
    m_timer->stop();
    // Resetting the frame makes the next Start begin at the left folder, and the repaint shows the
    // folders without a sheet.
    m_frame = 0;
    update();
}

bool TCopyAnimation::Active() const
{
    return m_timer->isActive();
}

void TCopyAnimation::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int h = height();
    auto folder = [&](int x) {
        const QColor yellow(240, 200, 80), edge(160, 120, 30);
        p.setPen(edge);
        p.setBrush(yellow);
        // The folder body is 40 by 28 pixels, with a 16 by 5 tab above it.
        p.drawRect(x, h / 2 - 10, 40, 28);
        p.drawRect(x, h / 2 - 14, 16, 5);
    };
    folder(10);
    folder(width() - 50);
    if (!Active())
        return;
    // The sheet flies in an arc from the left folder to the right one.
    const double t = m_frame / 19.0;
    const int x0 = 30, x1 = width() - 45;
    const int x = int(x0 + (x1 - x0) * t);
    // 4t(1-t) is 0 at both ends and 1 at t = 0.5, so the sheet rises 18 pixels above h/2 - 12
    // halfway across.
    const int y = int(h / 2 - 12 - 18 * 4 * t * (1 - t));
    p.setPen(QColor(90, 90, 90));
    p.setBrush(Qt::white);
    p.drawRect(x, y, 14, 18);
    p.drawLine(x + 3, y + 5, x + 11, y + 5);
    p.drawLine(x + 3, y + 9, x + 11, y + 9);
    p.drawLine(x + 3, y + 13, x + 9, y + 13);
}

// ---- progress window -----------------------------------------------------------------------------

TDownloadProgressForm::TDownloadProgressForm(const QString& source, const QString& destination, const TDownloadTexts& texts,
                                             QWidget* parent)
    : QDialog(parent), m_source(source), m_destination(destination), m_texts(texts)
{
    setObjectName(QStringLiteral("DownloadProgressForm"));
    setWindowTitle(QStringLiteral("Download"));
    // Fixed size, because every child below is placed at absolute pixel positions.
    setFixedSize(368, 217);
    setModal(true);
    avi_copy = new TCopyAnimation(this);
    avi_copy->setGeometry(48, 6, 272, 60);
    // A compact font, as the window is small and the destination line is long.
    QFont small = font();
    // One point smaller than the dialog font, but never below 7 points.
    small.setPointSizeF(std::max(7.0, small.pointSizeF() - 1.0));
    auto label = [this, &small](const char* name, int y, int height = 18) {
        auto* l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        l->setTextFormat(Qt::PlainText);
        l->setFont(small);
        l->setGeometry(8, y, 352, height);
        return l;
    };
    lab_speichern = label("lab_speichern", 70);
    pro_download = new QProgressBar(this);
    pro_download->setObjectName(QStringLiteral("pro_download"));
    pro_download->setGeometry(8, 92, 352, 18);
    pro_download->setTextVisible(false);
    pro_download->setRange(0, 100);
    pro_download->setValue(0);
    lab_pfad = label("lab_pfad", 116);
    lab_progress = label("lab_progress", 136, 34);
    lab_progress->setWordWrap(true);
    lab_progress->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    btn_abbrechen = new QPushButton(m_texts.CancelCaption(), this);
    btn_abbrechen->setObjectName(QStringLiteral("btn_abbrechen"));
    btn_abbrechen->setGeometry(141, 180, 86, 27);
    // The Cancel button and the Escape key both go through reject.
    connect(btn_abbrechen, &QPushButton::clicked, this, &TDownloadProgressForm::reject);
    StartTimer = new QTimer(this);
    StartTimer->setObjectName(QStringLiteral("StartTimer"));
    StartTimer->setSingleShot(true);
    // Fired once, 300 ms after the first show.
    StartTimer->setInterval(300);
    connect(StartTimer, &QTimer::timeout, this, &TDownloadProgressForm::StartTimerTimer);
    m_http = new QNetworkAccessManager(this);
}

TDownloadProgressForm::~TDownloadProgressForm()
{
    if (m_reply) {
        // A transfer still running at destruction counts as cancelled unless a result was already
        // set.
        m_result = m_result == mrNone ? mrCancel : m_result;
        m_reply->abort();
    }
    // A part file still open here is unfinished, so it is closed and removed.
    if (m_part.isOpen()) {
        m_part.close();
        QFile::remove(m_partPath);
    }
}

void TDownloadProgressForm::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Only a show before the transfer starts (re)starts the timer; later shows do nothing.
    if (!m_started)
        StartTimer->start();
}

void TDownloadProgressForm::StartTimerTimer()
{
    StartTimer->stop();
    // A cancel before the timer fired has already set m_result, so nothing is fetched.
    if (m_started || m_result != mrNone)
        return;
    m_started = true;
    lab_speichern->setText(m_texts.SourceLabel(m_source));
    lab_pfad->setText(m_texts.DestinationLabel(m_destination));
    btn_abbrechen->setText(m_texts.CancelCaption());
    avi_copy->Start();

    // Where the file goes is checked before anything is fetched: a folder in its place, a folder
    // that is missing or may not be written, are said as such (never as the web server's fault).
    const auto refuse = [this](int error, const QString& path) {
        avi_copy->Stop();
        if (ShowMessage)
            ShowMessage(m_texts.WriteError(path, error));
        Finish(mrAbort);
    };
    if (QFileInfo(m_destination).isDir())
        return refuse(EISDIR, m_destination);
    // The part file lies in the destination's folder, so the final rename stays within that
    // folder.
    m_partPath = m_destination + QStringLiteral(".part");
    // The part file is made anew: never opened as it stands (a named pipe there would block the
    // window and take the data), never written through a link.
    const int fd = core::CreateOwnFile(m_partPath);
    if (fd < 0) {
        // What stands in the part file's place is named by that place.
        const int error = errno;
        // EEXIST and EISDIR concern the part file's place; other errors, such as a missing or
        // write-protected folder, are named by the destination in the same folder.
        return refuse(error, error == EEXIST || error == EISDIR ? m_partPath : m_destination);
    }
    // Unbuffered: each piece is written as it comes, so a full disk is met at the piece that
    // fills it, with its cause.
    m_part.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
    QNetworkRequest request{QUrl(m_source)};
    request.setRawHeader("Accept", "text/html, */*");
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Mozilla/3.0 (compatible; Indy Library)"));
    // Redirects are followed, but never from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_reply = m_http->get(request);
    // 1 MiB caps what the reply holds before ReadBody drains it.
    m_reply->setReadBufferSize(1 << 20);
    connect(m_reply, &QNetworkReply::readyRead, this, &TDownloadProgressForm::ReadBody);
    // The reply's own signals are connected by name: the network library is loaded on first
    // need, and a connection by member pointer would need its metaobject at start.
    connect(m_reply, SIGNAL(metaDataChanged()), this, SLOT(MetaDataChanged()));
    connect(m_reply, SIGNAL(downloadProgress(qint64, qint64)), this, SLOT(DownloadProgress(qint64, qint64)));
    connect(m_reply, SIGNAL(finished()), this, SLOT(Done()));
}

// The start of the transfer: the size the server announces (0 when it announces none).
void TDownloadProgressForm::MetaDataChanged()
{
    if (m_result != mrNone || !m_reply)
        return;
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // A missing or negative length counts as 0, meaning unknown.
    m_total = length.isValid() ? std::max<qint64>(length.toLongLong(), 0) : 0;
    pro_download->setValue(0);
    if (m_total != 0)
        pro_download->setMaximum(int(std::min<qint64>(m_total / (m_total > INT_MAX ? 1024 : 1), INT_MAX)));
}

void TDownloadProgressForm::DownloadProgress(qint64 received, qint64)
{
    if (m_result != mrNone)
        return;
    if (m_total > 0)
        pro_download->setValue(int(std::min<qint64>(received / (m_total > INT_MAX ? 1024 : 1), pro_download->maximum())));
    lab_progress->setText(m_texts.Progress(received, m_total));
}

void TDownloadProgressForm::ReadBody()
{
    if (!m_reply || m_result != mrNone)
        return;
    // The status is checked for each piece. readAll still drains the body of a status of 300 or
    // above, but those bytes are neither counted nor written.
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray chunk = m_reply->readAll();
    if (status.isValid() && status.toInt() >= 300)
        return; // an error page or a redirect's body is not the file
    // Counted before the write, so a failed write still counts what arrived; Done compares this
    // with the announced size.
    m_received += chunk.size();
    if (m_writeFailed || chunk.isEmpty())
        return;
    const char* data = chunk.constData();
    qint64 left = chunk.size();
    while (left > 0) {
        // Written straight to the descriptor. A partial write moves on and writes the rest, EINTR
        // repeats the call, and a result of 0 counts as a full disk.
        const ssize_t n = ::write(m_part.handle(), data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_writeFailed = true;
            m_writeError = n < 0 ? errno : ENOSPC;
            // Nothing more can be kept: the transfer stops here.
            if (m_reply)
                QTimer::singleShot(0, this, &TDownloadProgressForm::Done);
            return;
        }
        data += n;
        left -= n;
    }
}

void TDownloadProgressForm::Done()
{
    if (!m_reply || m_result != mrNone)
        return;
    // Takes any data still waiting before the outcome is judged.
    ReadBody();
    QNetworkReply* reply = m_reply;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool httpError = status.isValid() && status.toInt() >= 400;
    // The body ended before the size the server announced (a body the library decompressed
    // has another size than announced and is judged by the library alone).
    const bool fileBody = status.isValid() && status.toInt() < 300;
    const bool decoded = !reply->rawHeader("Content-Encoding").isEmpty()
                         && reply->rawHeader("Content-Encoding").compare("identity", Qt::CaseInsensitive) != 0;
    // Example: 1000 bytes announced, 600 received, a status of 200 and no Content-Encoding give
    // cut = true.
    const bool cut = fileBody && !decoded && m_total > 0 && m_received < m_total;
    // EINVAL means the descriptor does not support syncing, so it is not taken as a failure.
    if (!m_writeFailed && ::fsync(m_part.handle()) != 0 && errno != EINVAL) {
        m_writeFailed = true;   // the disk took the data only into its cache
        m_writeError = errno;
    }
    // The reply is disconnected before abort, so the signals that abort raises reach none of this
    // dialog's slots. The message is a write error first, then a short body, then the status code
    // and reason phrase (empty when there was no status).
    if (reply->error() != QNetworkReply::NoError || httpError || cut || m_writeFailed) {
        QString response;
        if (status.isValid())
            response = QString::number(status.toInt()) + QLatin1Char(' ')
                       + QString::fromLatin1(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
        m_part.close();
        QFile::remove(m_partPath);
        // A transfer ended early (the disk full) is stopped, not read on.
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        avi_copy->Stop();
        if (ShowMessage)
            ShowMessage(m_writeFailed ? m_texts.WriteError(m_destination, m_writeError)
                        : cut         ? m_texts.CutShort(m_received, m_total)
                                      : m_texts.ConnectError(response));
        Finish(mrAbort);
        return;
    }
    m_part.close();
    reply->deleteLater();
    m_reply = nullptr;
    // Only a complete file replaces the destination.
    if (std::rename(QFile::encodeName(m_partPath).constData(), QFile::encodeName(m_destination).constData()) != 0) {
        const int error = errno;
        QFile::remove(m_partPath);
        if (ShowMessage)
            ShowMessage(m_texts.WriteError(m_destination, error));
        Finish(mrAbort);
        return;
    }
    Finish(mrOk);
}

void TDownloadProgressForm::reject()
{
    // m_result makes a second cancel, or a cancel after the outcome, do nothing.
    if (m_result != mrNone)
        return;
    // Stopping the timer keeps a cancel before the start from fetching anything.
    StartTimer->stop();
    m_result = mrCancel;
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        // m_reply is cleared before the abort, so slots reached during the abort return at once.
        m_reply = nullptr;
        reply->abort();
        reply->deleteLater();
    }
    if (m_part.isOpen()) {
        m_part.close();
        QFile::remove(m_partPath);
    }
    Finish(mrCancel);
}

void TDownloadProgressForm::Finish(TModalResult result)
{
    m_result = result;
    avi_copy->Stop();
    // done closes the modal loop that exec is running, with the result as its code.
    done(int(result));
}

// ---- the component --------------------------------------------------------------------------------

TOrvDownloadDialog::TOrvDownloadDialog(QObject* owner) : QObject(owner)
{
    // The language is chosen once, from the default locale at construction.
    Texts.German = QLocale().language() == QLocale::German;
    Ask = [this](const QString& text) {
        return QMessageBox::question(FormHandle, Texts.German ? QStringLiteral("Bestätigung") : QStringLiteral("Confirm"), text,
                                     QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    };
    ShowMessage = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, FormHandle);
        box.exec();
    };
    // Opens the file with the desktop's default handler for its type.
    Launcher = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
}

void TOrvDownloadDialog::Execute()
{
    // Reset on each call, so an early return leaves mrNone and not cancelled.
    m_cancelled = false;
    m_result = mrNone;
    if (Source.isEmpty() || Destination.isEmpty())
        return;
    // With no Ask callback set, an existing destination is never replaced; Execute just returns.
    if (!AlwaysOverwrite && QFileInfo::exists(Destination) && !(Ask && Ask(Texts.ReplaceQuestion(Destination))))
        return;
    TDownloadProgressForm form(Source, Destination, Texts, FormHandle);
    form.ShowMessage = ShowMessage;
    if (OnFormShown)
        QTimer::singleShot(0, &form, [this, &form] { OnFormShown(form); });
    form.exec();
    m_result = form.ModalResult();
    // Only a cancel counts as cancelled; an error ends with mrAbort, which is not.
    m_cancelled = m_result == mrCancel;
    // Opened only after a complete download; a std::exception from the launcher becomes a message.
    if (ExecFile && m_result == mrOk && Launcher) {
        try {
            Launcher(Destination);
        } catch (const std::exception& e) {
            if (ShowMessage)
                ShowMessage(QString::fromUtf8(e.what()));
        }
    }
}

} // namespace app
