// Typing into a 1 MB HTML newsletter in the content page's editor, with the run's journal keeping
// the mail (it looks at the window every 250 ms and writes what changed on its own thread) and with
// the journal paused, in turns: each key goes to the editor's view as a QTest key event, and its
// time runs until the view has painted after the document reported the change. Rounds alternate
// on / off after one round that is not counted; per round the median and the worst key; the
// summary gives the medians and worsts of the rounds and the ratio on/off (target: at most 1.05).
//
//   bench_journal_typing [KB=1024] [keys per round=40] [rounds=6]
//
// Offscreen or under xvfb-run -a, QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu".
#include "app/ContentPage.h"
#include "app/MainForm.h"
#include "app/RunJournal.h"
#include "htmleditor/ORVHTMLEditor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

QString Newsletter(int kb)
{
    QString html = QStringLiteral("<html><head><title>Newsletter</title></head><body>");
    int n = 0;
    while (html.size() < kb * 1024)
        html += QStringLiteral("<p>Absatz %1: Liebe Leserinnen und Leser, hier steht der Text unseres Newsletters mit "
                               "<b>fetten</b> und <i>kursiven</i> Worten.</p>")
                    .arg(++n);
    return html + QStringLiteral("</body></html>");
}

// Paints of a widget counted.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint || e->type() == QEvent::UpdateRequest)
            ++paints;
        return false;
    }
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int kb = argc > 1 ? std::atoi(argv[1]) : 1024;
    const int keys = argc > 2 ? std::atoi(argv[2]) : 40;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 6;
    QTemporaryDir dir;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        qputenv(name, (dir.path() + "/" + QString::fromLatin1(name).toLower()).toUtf8());
    app::TMainFormSite site;
    site.programFolder = dir.path();
    site.appDataFolder = dir.path() + "/data";
    site.messageBox = [](const QString&, const QString&, QMessageBox::StandardButtons) { return QMessageBox::No; };
    app::TMainForm f(site);
    f.resize(1000, 700);
    f.show();
    if (!QTest::qWaitForWindowExposed(&f)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    f.RadioButtonHtmlMail->setChecked(true);
    f.SpeedButtonContentClick();
    TORVHTMLEditor* editor = f.ORVHTMLEditor1;
    editor->SetHTML(Newsletter(kb), false);
    if (!QTest::qWaitFor([&] { return editor->Browser && editor->Browser->focusProxy(); }, 60000)) {
        std::fprintf(stderr, "the editor's view did not come\n");
        return 1;
    }
    QWidget* view = editor->Browser->focusProxy();
    PaintCounter counter;
    view->installEventFilter(&counter);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(60, 30));
    QTest::qWait(500);
    if (!f.RunJournal() || !f.RunJournal()->Journal()) {
        std::fprintf(stderr, "no journal\n");
        return 1;
    }
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    const QByteArray load = loadavg.open(QIODevice::ReadOnly) ? loadavg.readAll().trimmed() : QByteArray();
    std::printf("newsletter %d KB (%lld characters), %d keys per round, load %s\n", kb,
                static_cast<long long>(editor->CurrentHTML().size()), keys, load.constData());
    std::vector<double> onMedians, offMedians, onWorst, offWorst;
    for (int round = 0; round <= rounds; ++round) {
        const bool on = round % 2 == 0;
        f.RunJournal()->SetCapturing(on);
        std::vector<double> times;
        for (int k = 0; k < keys; ++k) {
            const int reports = editor->HtmlReports();
            const int paints = counter.paints;
            QElapsedTimer t;
            t.start();
            QTest::keyClick(view, Qt::Key(Qt::Key_A + k % 26), Qt::NoModifier);
            while ((editor->HtmlReports() == reports || counter.paints == paints) && t.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            times.push_back(t.nsecsElapsed() / 1e6);
            // Keys come at a typist's pace: the journal's look at the window falls between them.
            QTest::qWait(60);
        }
        const int records = f.RunJournal()->Journal()->Records();
        std::printf("round %d journal %-3s  median %7.2f ms  worst %7.2f ms  (journal records so far %d)\n", round,
                    on ? "on" : "off", Median(times), *std::max_element(times.begin(), times.end()), records);
        std::fflush(stdout);
        if (round == 0)
            continue; // not counted: warms the engine
        (on ? onMedians : offMedians).push_back(Median(times));
        (on ? onWorst : offWorst).push_back(*std::max_element(times.begin(), times.end()));
    }
    const double mOn = Median(onMedians), mOff = Median(offMedians);
    const double wOn = *std::max_element(onWorst.begin(), onWorst.end()), wOff = *std::max_element(offWorst.begin(), offWorst.end());
    std::printf("journal on : median %.2f ms, worst %.2f ms\njournal off: median %.2f ms, worst %.2f ms\n"
                "ratio on/off: median %.3f, worst %.3f\n",
                mOn, wOn, mOff, wOff, mOn / mOff, wOn / wOff);
    f.RunJournal()->SetCapturing(true);
    return 0;
}
