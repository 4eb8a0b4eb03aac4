// The fair floor for a window a user sees, for the start benchmark to compare with: a window with
// a menu bar (German entries), a table with column titles and rows of German text, labels and
// buttons, and Qt's German translations loaded (as a German program loads them for its dialogs).
// With QLY_QUIT_AFTER_SHOW set it reports the shown window and ends, as the program does.
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTranslator translator;
    if (translator.load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&translator);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Empfängerliste"));
    window.resize(900, 650);
    auto* v = new QVBoxLayout(&window);
    auto* menus = new QMenuBar(&window);
    for (const char* title : {"Datei", "Bearbeiten", "Ansicht", "Hilfe"}) {
        QMenu* m = menus->addMenu(QString::fromUtf8(title));
        for (const char* item : {"Öffnen", "Speichern", "Schließen"})
            m->addAction(QString::fromUtf8(item));
    }
    v->setMenuBar(menus);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Empfängerliste:"), &window));
    for (const char* b : {"Neu", "Speichern", "Löschen", "Suche"})
        row->addWidget(new QPushButton(QString::fromUtf8(b), &window));
    row->addStretch(1);
    v->addLayout(row);
    auto* table = new QTableWidget(40, 4, &window);
    table->setHorizontalHeaderLabels({QStringLiteral("Status"), QStringLiteral("Email"), QStringLiteral("Last Name"),
                                      QStringLiteral("First Name")});
    for (int r = 0; r < 40; ++r) {
        table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("zu senden")));
        table->setItem(r, 1, new QTableWidgetItem(QStringLiteral("jörg.müller%1@beispiel.de").arg(r)));
        table->setItem(r, 2, new QTableWidgetItem(QStringLiteral("Müller-Lüdenscheidt")));
        table->setItem(r, 3, new QTableWidgetItem(QStringLiteral("Jörg")));
    }
    table->horizontalHeader()->setStretchLastSection(true);
    v->addWidget(table, 1);
    v->addWidget(new QLabel(QStringLiteral("Größe der Liste: 40 Empfänger, davon keiner gesendet."), &window));
    window.show();
    if (qEnvironmentVariableIsSet("QLY_QUIT_AFTER_SHOW")) {
        QTimer::singleShot(0, &app, [&] {
            std::printf("shown=%s visible=%d\n", qPrintable(window.windowTitle()), window.isVisible() ? 1 : 0);
            std::fflush(stdout);
            app.quit();
        });
    }
    return app.exec();
}
