#pragma once
// The web engine's start. The engine starts with the first web view of the process, which the
// HTML editor and the preview create only when they are first needed; the program's window
// comes up without it. The views come from the web-engine module (WebViewModule.h), which is
// loaded at that moment: the program itself does not link the engine.
#include "htmleditor/WebViewModule.h"

#include <QtGlobal>

namespace htmleditor {

// Runs before the first web view is made. The engine draws in software, with its GPU off, on
// every platform: the program never makes an OpenGL context, so its window keeps the kind it was
// shown with. From here on the engine's own diagnostics go to the logging category
// qly.webengine (debug) instead of standard error. Run as root, the engine starts without its
// sandbox (QTWEBENGINE_DISABLE_SANDBOX set here, unless the variable or --no-sandbox in
// QTWEBENGINE_CHROMIUM_FLAGS was set by whoever started the program): the engine refuses its
// sandbox to root by ending the whole process.
void PrepareWebEngine();

// The web-engine module, loaded (after PrepareWebEngine) on the first call: beside the program
// first, then where the build put it. What would end the process in the engine's start (its
// helper program or its resource files missing, a sandbox the system cannot set up) is looked
// at first: that, and a module missing or of another version, raise a platform::EKnownError
// with the German reason, and the engine is not started (the call may be made again).
const TWebViewModule& WebEngineModule();

// The module's file name.
constexpr const char* kWebEngineModuleName = "quillory-webengine.so";

// True once this process made a web view (the engine and its helper processes started).
bool WebEngineStarted();

// How long a load of a document of this many characters is waited for: the base wait, and 15 s
// more for each million characters. The engine lays a whole document out before the load ends;
// a 10 MB newsletter takes 10-30 s on a busy machine, which a fixed wait cut off.
inline qint64 DocumentLoadWaitMs(qint64 baseMs, qsizetype characters)
{
    return baseMs + qint64(characters) * 15000 / 1000000;
}

} // namespace htmleditor
