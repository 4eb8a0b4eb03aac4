// A small X session manager (XSMP, through the X.Org SM and ICE libraries) for the session tests.
// Usage: qly_test_sm COMMAND-FIFO EVENT-FILE. It listens, writes "SESSION_MANAGER=<network ids>"
// to the event file and serves one client at a time. Commands come through the FIFO, one a line:
//   shutdown any|none   a save at logout (save type Both, shutdown True, the interaction style)
//   shutdown any refused  the same, and another client refuses the logout: it is cancelled
//                       after the client answered the save
//   checkpoint          a save without logout (save type Both, interaction Any)
// Interaction requests are granted at once. When the client has answered the save, a shutdown
// ends with Die, or with ShutdownCancelled when the client cancelled it. What happens is written
// to the event file line by line: "registered", "interact-request", "interact-done cancel=N",
// "save-done success=N", "die", "shutdown-cancelled", "closed".
#include <X11/ICE/ICElib.h>
#include <X11/ICE/ICEutil.h>
#include <X11/SM/SMlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Client {
    SmsConn sms = nullptr;
    IceConn ice = nullptr;
    bool shutdown = false;
    bool cancelled = false;
    bool refusedElsewhere = false;
};

Client g_client;
bool g_sentDie = false;
FILE* g_events = nullptr;

void Say(const std::string& line)
{
    std::fprintf(g_events, "%s\n", line.c_str());
    std::fflush(g_events);
}

Bool AllowAnyHost(char*) { return True; }

void FreeProps(int count, SmProp** props)
{
    for (int i = 0; i < count; ++i)
        SmFreeProperty(props[i]);
    std::free(props);
}

Status RegisterClient(SmsConn sms, SmPointer, char* previousId)
{
    std::free(previousId);
    char* id = SmsGenerateClientID(sms);
    SmsRegisterClientReply(sms, id);
    std::free(id);
    Say("registered");
    return 1;
}

void InteractRequest(SmsConn sms, SmPointer, int)
{
    Say("interact-request");
    SmsInteract(sms);
}

void InteractDone(SmsConn, SmPointer, Bool cancelShutdown)
{
    g_client.cancelled = g_client.cancelled || cancelShutdown;
    Say(std::string("interact-done cancel=") + (cancelShutdown ? "1" : "0"));
}

void SaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

void SaveYourselfPhase2Request(SmsConn sms, SmPointer) { SmsSaveYourselfPhase2(sms); }

void SaveYourselfDone(SmsConn sms, SmPointer, Bool success)
{
    Say(std::string("save-done success=") + (success ? "1" : "0"));
    if (!g_client.shutdown) {
        SmsSaveComplete(sms);
        return;
    }
    if (g_client.cancelled || g_client.refusedElsewhere) {
        SmsShutdownCancelled(sms);
        Say("shutdown-cancelled");
    } else {
        SmsDie(sms);
        g_sentDie = true;
        Say("die");
    }
    g_client.shutdown = false;
    g_client.cancelled = false;
    g_client.refusedElsewhere = false;
}

void CloseConnection(SmsConn sms, SmPointer, int count, char** reasons)
{
    SmFreeReasons(count, reasons);
    IceConn ice = SmsGetIceConnection(sms);
    SmsCleanUp(sms);
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    g_client = Client();
    Say("closed");
}

void SetProperties(SmsConn, SmPointer, int count, SmProp** props) { FreeProps(count, props); }
void DeleteProperties(SmsConn, SmPointer, int count, char** names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}
void GetProperties(SmsConn sms, SmPointer) { SmsReturnProperties(sms, 0, nullptr); }

Status NewClient(SmsConn sms, SmPointer, unsigned long* mask, SmsCallbacks* cb, char**)
{
    g_client = Client();
    g_client.sms = sms;
    g_client.ice = SmsGetIceConnection(sms);
    *mask = 0;
    cb->register_client.callback = RegisterClient;
    cb->interact_request.callback = InteractRequest;
    cb->interact_done.callback = InteractDone;
    cb->save_yourself_request.callback = SaveYourselfRequest;
    cb->save_yourself_phase2_request.callback = SaveYourselfPhase2Request;
    cb->save_yourself_done.callback = SaveYourselfDone;
    cb->close_connection.callback = CloseConnection;
    cb->set_properties.callback = SetProperties;
    cb->delete_properties.callback = DeleteProperties;
    cb->get_properties.callback = GetProperties;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask | SmsSaveYourselfRequestProcMask |
            SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask |
            SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    return 1;
}

void Command(const std::string& line)
{
    if (line == "quit")
        std::exit(0);
    if (!g_client.sms) {
        Say("no-client");
        return;
    }
    if (line == "shutdown any" || line == "shutdown none" || line == "shutdown any refused") {
        g_client.shutdown = true;
        g_client.cancelled = false;
        g_client.refusedElsewhere = line == "shutdown any refused";
        SmsSaveYourself(g_client.sms, SmSaveBoth, True, line == "shutdown none" ? SmInteractStyleNone : SmInteractStyleAny, False);
    } else if (line == "checkpoint") {
        g_client.shutdown = false;
        SmsSaveYourself(g_client.sms, SmSaveBoth, False, SmInteractStyleAny, False);
    } else if (line == "quit") {
        std::exit(0);
    } else {
        Say("unknown " + line);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s COMMAND-FIFO EVENT-FILE\n", argv[0]);
        return 2;
    }
    // Read and write: the FIFO never reports its end while the tests open and close it.
    const int commands = ::open(argv[1], O_RDWR | O_CLOEXEC);
    g_events = std::fopen(argv[2], "a");
    if (commands < 0 || !g_events) {
        std::perror("open");
        return 2;
    }
    char error[256] = {0};
    // A client that goes away is no reason to end (the library's own handler exits).
    IceSetIOErrorHandler([](IceConn) {});
    if (!SmsInitialize("QuilloryTest", "1.0", NewClient, nullptr, AllowAnyHost, sizeof error, error)) {
        std::fprintf(stderr, "SmsInitialize: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "IceListenForConnections: %s\n", error);
        return 1;
    }
    for (int i = 0; i < count; ++i)
        IceSetHostBasedAuthProc(listeners[i], AllowAnyHost);
    char* ids = IceComposeNetworkIdList(count, listeners);
    Say(std::string("SESSION_MANAGER=") + ids);
    std::free(ids);

    std::string input;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({commands, POLLIN, 0});
        for (int i = 0; i < count; ++i)
            fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        if (g_client.ice)
            fds.push_back({IceConnectionNumber(g_client.ice), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents) {
            char buf[256];
            const ssize_t n = ::read(commands, buf, sizeof buf);
            if (n <= 0)
                continue;
            input.append(buf, size_t(n));
            for (size_t nl; (nl = input.find('\n')) != std::string::npos;) {
                Command(input.substr(0, nl));
                input.erase(0, nl + 1);
            }
        }
        for (int i = 0; i < count; ++i) {
            if (!fds[size_t(i) + 1].revents)
                continue;
            IceAcceptStatus accepted;
            IceConn ice = IceAcceptConnection(listeners[i], &accepted);
            if (!ice)
                continue;
            IceConnectStatus status;
            while ((status = IceConnectionStatus(ice)) == IceConnectPending)
                IceProcessMessages(ice, nullptr, nullptr);
            if (status != IceConnectAccepted)
                IceCloseConnection(ice);
            else
                g_client.ice = ice; // the SM protocol is set up by the client's next messages
        }
        if (g_client.ice && fds.back().fd == IceConnectionNumber(g_client.ice) && fds.back().revents) {
            if (IceProcessMessages(g_client.ice, nullptr, nullptr) == IceProcessMessagesIOError) {
                IceSetShutdownNegotiation(g_client.ice, False);
                IceCloseConnection(g_client.ice);
                g_client = Client();
                Say(g_sentDie ? "closed" : "lost");
            }
        }
    }
}
