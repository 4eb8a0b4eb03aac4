// The SMTP connection test of the sender page.
#include "MailTestUtil.h"
#include "mailing/ConnectionTestThreads.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using namespace mailtest;

namespace {
// Holds the four widgets TSmtpConnectionTest writes into. Members are built in declaration order,
// so the labels and the button exist before test's initializer takes their addresses; test has to
// stay declared after them.
struct TestPage {
    QLabel header, description, result;
    QPushButton button;
    QStringList messages;
    TSmtpConnectionTest test{&header, &description, &result, &button};
    TestPage()
    {
        // Collects every message the test would otherwise show, so each case can compare them. The
        // lambda captures this, so a TestPage has to stay where it was built and must not be
        // copied or moved.
        test.ShowMessage = [this](const QString& m) { messages.append(m); };
    }
    // The result label's text color: Green after a successful test, Red after any failure.
    QColor color() const { return result.palette().color(QPalette::WindowText); }
};
const QColor Green(0, 128, 0);
const QColor Red(255, 0, 0);
}

// Each case has exactly one bad input: the bare name "smtp", a port above 65535, a port that is
// not a number, an empty user with authentication on, or an empty password with authentication on.
// Each case has to produce exactly one message, a red hint, and the filled header and description.
TEST(ConnectionTest, FieldChecks)
{
    struct Case { QString server, user, password; bool auth; QString message, label; };
    const Case cases[] = {
        {"smtp", "", "", false, QString::fromUtf8("Bitte geben Sie einen gültigen SMTP Server an!"),
         QString::fromUtf8("Bitte überprüfen Sie den SMTP Servernamen.")},
        {"localhost:70000", "", "", false, QString::fromUtf8("Bitte geben Sie einen gültigen SMTP Server an!"),
         QString::fromUtf8("Bitte überprüfen Sie den SMTP Servernamen.")},
        {"localhost:abc", "", "", false, QString::fromUtf8("Bitte geben Sie einen gültigen SMTP Server an!"),
         QString::fromUtf8("Bitte überprüfen Sie den SMTP Servernamen.")},
        {"localhost:25", "", "pw", true, QString::fromUtf8("Bitte geben Sie einen gültigen SMTP Benutzer an!"),
         QString::fromUtf8("Bitte überprüfen Sie den SMTP Benutzernamen.")},
        {"localhost:25", "hans", "", true, QString::fromUtf8("Bitte geben Sie ein gültiges SMTP Kennwort ein!"),
         QString::fromUtf8("Bitte überprüfen Sie das angegebene SMTP Kennwort.")},
    };
    for (const Case& c : cases) {
        // A fresh page for each case, so messages and label texts from the previous case cannot
        // carry over.
        TestPage page;
        page.test.OrvRollOverSpeedBtn1Click(c.server, c.user, c.password, c.auth);
        // Streaming the server name into the failure output shows which case failed, since the
        // loop has no SCOPED_TRACE.
        EXPECT_EQ(page.messages, QStringList{c.message}) << c.server.toStdString();
        EXPECT_EQ(page.result.text(), c.label);
        EXPECT_EQ(page.color(), Red);
        EXPECT_EQ(page.header.text(), "Testen der Verbindung:");
        // Only the end of the description is fixed. It names the 30-second bound that
        // AServerThatGreetsLateIsTestedAsWorking holds the test to.
        EXPECT_TRUE(page.description.text().endsWith("Dieser Test kann bis zu 30 Sekunden dauern.\n\n"));
    }
}

// Three independent scopes, each with its own peer or none, so the counters and logins of one
// server cannot affect the next.
TEST(ConnectionTest, SuccessBadCredentialsAndClosedPort)
{
    {
        SmtpPeer peer({QStringLiteral("hans:geheim")});
        TestPage page;
        page.test.OrvRollOverSpeedBtn1Click(peer.server(), "hans", "geheim", true);
        EXPECT_EQ(page.result.text(), "Verbindung erfolgreich getestet.");
        EXPECT_EQ(page.color(), Green);
        EXPECT_TRUE(page.messages.isEmpty());
        EXPECT_TRUE(page.button.isEnabled());

        // The same page and peer are used again. The second click has to turn the earlier green
        // success red and append the server's 535 reply after the fixed German lead.
        page.test.OrvRollOverSpeedBtn1Click(peer.server(), "hans", "falsch", true);
        EXPECT_EQ(page.color(), Red);
        EXPECT_TRUE(page.result.text().startsWith(
            "Authentifizierung fehlgeschlagen. Bitte überprüfen Sie SMTP Benutzernamen und Kennwort. \n\n"
            "Der Server antwortet:\n535 "))
            << page.result.text().toStdString();
    }
    {
        SmtpPeer peer;
        TestPage page;
        page.test.OrvRollOverSpeedBtn1Click(peer.server(), "", "", false);
        EXPECT_EQ(page.result.text(), "Verbindung erfolgreich getestet.");
        // Without authentication the client must send no AUTH at all; the peer counts such
        // commands under "auth_cmd".
        EXPECT_EQ(peer.count("auth_cmd"), 0);
    }
    {
        TestPage page;
        page.test.OrvRollOverSpeedBtn1Click(QStringLiteral("127.0.0.1:%1").arg(ClosedPort()), "", "", false);
        EXPECT_EQ(page.color(), Red);
        // a refused port is no matter of the Internet connection
        const QString head = "Die Verbindung zum Server ist fehlgeschlagen. Der Server hat die Verbindung abgelehnt: An "
                             "diesem Port nimmt er keine Verbindungen an. Bitte überprüfen Sie den SMTP Server und den "
                             "Port.\n\n";
        EXPECT_TRUE(page.result.text().startsWith(head)) << page.result.text().toStdString();
        // More than ten characters beyond the fixed head: the socket's own error text has to
        // follow it.
        EXPECT_GT(page.result.text().size(), head.size() + 10) << "the library's text follows";
    }
}

// A server that refuses the login for now (a 4xx reply at AUTH, as a provider's limit of logins
// gives it) is told so: to try again later, not to check user name and password.
TEST(ConnectionTest, ALoginRefusedForNowIsNoMatterOfThePassword)
{
    // With authOk set to 0, no login succeeds. As the expected text shows, the peer answers AUTH
    // with a 450 instead.
    SmtpPeer peer(PeerOptions{.auth = QStringLiteral("hans:geheim"), .authOk = 0});
    TestPage page;
    page.test.OrvRollOverSpeedBtn1Click(peer.server(), "hans", "geheim", true);
    EXPECT_EQ(page.color(), Red);
    EXPECT_EQ(page.result.text(), QString::fromUtf8("Der Server hat die Anmeldung vorübergehend abgelehnt. Bitte versuchen "
                                                    "Sie es später erneut. \n\nDer Server antwortet:\n450 4.7.1 Error: "
                                                    "too many AUTH commands from 127.0.0.1"));
    // One refusal counted: the client did not retry the login after the temporary refusal.
    EXPECT_EQ(peer.count("auth_refused"), 1);
}

TEST(ConnectionTest, SilentServerFailsAfterTheLimitWhileTheWindowKeepsWorking)
{
    PeerOptions options;
    options.stall = true;
    SmtpPeer peer(options);
    TestPage page;
    // Shortens the wait so the test ends quickly. The result still has to be the timeout text, not
    // a hang.
    page.test.WaitLimitMs = 700;
    int ticks = 0;
    bool buttonDisabledMeanwhile = false;
    // Fires every 20 ms, but only while the event loop runs during the click. It also records
    // whether the button was disabled at any tick.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        buttonDisabledMeanwhile = buttonDisabledMeanwhile || !page.button.isEnabled();
    });
    timer.start(20);
    {
        // The server never answers: only the test's own limit ends the wait.
        qlytest::HangGuard guard("the connection test waited for a silent server beyond its limit");
        page.test.OrvRollOverSpeedBtn1Click(peer.server(), "", "", false);
    }
    EXPECT_EQ(page.result.text(), QString::fromUtf8("Verbindungstest fehlgeschlagen. Der Server hat nicht innerhalb von "
                                                    "einer Sekunde geantwortet. Bitte überprüfen Sie den SMTP Server und "
                                                    "den Port und stellen Sie sicher, dass eine Verbindung zum Internet "
                                                    "besteht."));
    EXPECT_EQ(page.color(), Red);
    // Worked example: a 700 ms wait at 20 ms per tick allows about 35 ticks. Requiring only 3
    // leaves room for slow machines.
    EXPECT_GE(ticks, 3) << "the event loop ran during the wait"; // a blocked one counts none
    // The button is disabled during the wait and enabled again once the click returns.
    EXPECT_TRUE(buttonDisabledMeanwhile);
    EXPECT_TRUE(page.button.isEnabled());
}

// A working server that greets only after a few seconds (a greet pause, as servers against
// spammers keep): the test waits as long as the page says it may take, and says it works.
TEST(ConnectionTest, AServerThatGreetsLateIsTestedAsWorking)
{
    // A 4000 ms greeting pause, with WaitLimitMs left at its default. The test has to wait longer
    // than that and still report success.
    SmtpPeer peer(PeerOptions{.auth = QStringLiteral("hans:geheim"), .greetDelayMs = 4000});
    TestPage page;
    page.test.OrvRollOverSpeedBtn1Click(peer.server(), "hans", "geheim", true);
    EXPECT_EQ(page.result.text(), "Verbindung erfolgreich getestet.");
    EXPECT_EQ(page.color(), Green);
    // The peer records exactly one auth event: the login happened once, after the late greeting.
    EXPECT_EQ(peer.count("auth"), 1);
}
