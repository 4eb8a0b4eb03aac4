#include "platform/grid/WinCompat.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <dlfcn.h>

namespace tk {

namespace {
std::atomic<int> g_oleCount{0};

QMutex g_formatLock;
QStringList& formatNames()
{
    static QStringList names;
    return names;
}

// The file of the loaded Qt Widgets library, with its links followed.
QString widgetsLibraryFile()
{
    Dl_info info{};
    if (dladdr(static_cast<const void*>(&QWidget::staticMetaObject), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath();
}
} // namespace

uint32_t OleInitialize()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return CO_E_NOTINITIALIZED;
    if (QThread::currentThread() != app->thread())
        return RPC_E_WRONG_THREAD;
    return g_oleCount.fetch_add(1) == 0 ? S_OK_ : S_FALSE_;
}

void OleUninitialize()
{
    int n = g_oleCount.load();
    while (n > 0 && !g_oleCount.compare_exchange_weak(n, n - 1)) {
    }
}

int OleInitCount() { return g_oleCount.load(); }

namespace {
// A run of ASCII digits at the start of s; its length.
qsizetype DigitRun(QStringView s)
{
    qsizetype n = 0;
    while (n < s.size() && s[n] >= u'0' && s[n] <= u'9')
        ++n;
    return n;
}
} // namespace

int32_t VersionFromLibraryName(const QString& fileName)
{
    // The first ".so." that only numbers separated by dots follow ("lib.so.6.4.2": 6 and 4).
    // Read by hand: this runs at every start, and a regular expression there would bring the
    // expression library's code in for this one name.
    const QString name = QFileInfo(fileName).fileName();
    const QStringView view(name);
    for (qsizetype at = view.indexOf(u".so."); at >= 0; at = view.indexOf(u".so.", at + 1)) {
        const QStringView rest = view.mid(at + 4);
        QList<QStringView> numbers;
        qsizetype i = 0;
        bool wellFormed = true;
        while (true) {
            const qsizetype n = DigitRun(rest.mid(i));
            if (n == 0) {
                wellFormed = false;
                break;
            }
            numbers.append(rest.mid(i, n));
            i += n;
            if (i == rest.size())
                break;
            if (rest[i] != u'.') {
                wellFormed = false;
                break;
            }
            ++i;
        }
        if (!wellFormed)
            continue;
        bool ok1 = false, ok2 = true;
        const uint major = numbers[0].toUInt(&ok1);
        const uint minor = numbers.size() > 1 ? numbers[1].toUInt(&ok2) : 0;
        if (!ok1 || !ok2 || major > 0xFFFF || minor > 0xFFFF)
            return -1;
        return int32_t((major << 16) | minor);
    }
    return -1;
}

int32_t GetFileVersion(const QString& fileName)
{
    QString path = fileName;
    if (fileName.compare(QLatin1String("comctl32.dll"), Qt::CaseInsensitive) == 0)
        path = widgetsLibraryFile();
    else
        path = QFileInfo(fileName).canonicalFilePath();
    if (path.isEmpty())
        return -1;
    return VersionFromLibraryName(path);
}

uint16_t RegisterClipboardFormat(const QString& name)
{
    QMutexLocker lock(&g_formatLock);
    QStringList& names = formatNames();
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(name, Qt::CaseInsensitive) == 0)
            return uint16_t(0xC000 + i);
    names.append(name);
    return uint16_t(0xC000 + names.size() - 1);
}

QString ClipboardFormatMimeType(uint16_t format)
{
    QMutexLocker lock(&g_formatLock);
    const int i = int(format) - 0xC000;
    if (i < 0 || i >= formatNames().size())
        return QString();
    return QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(formatNames()[i]);
}

void SetWindowTransparent(QWidget* window)
{
    if (!window)
        return;
    window->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // The toolkit gives the window system an empty input region only when the flag changes while
    // the native window exists: so it is cleared and set again.
    if (QWindow* w = window->windowHandle()) {
        const Qt::WindowFlags flags = w->flags();
        w->setFlags(flags & ~Qt::WindowTransparentForInput);
        w->setFlags(flags | Qt::WindowTransparentForInput);
    }
}

bool SetLayeredWindowAlpha(QWidget* window, int alpha)
{
    if (!window)
        return false;
    window->setWindowOpacity(std::clamp(alpha, 0, 255) / 255.0);
    return true;
}

} // namespace tk
