#pragma once
// The program the start tests run. By default the build's own (QLY_PROGRAM); QLY_TEST_PROGRAM
// names another build of it, and QLY_TEST_PROGRAM_PLAIN=1 says that one links every library the
// usual way (tests/app/CMakeLists.txt runs the start tests so against the plain-linked program).

#include <QString>
#include <QtGlobal>

namespace qlytest {

inline QString ProgramUnderTest()
{
    const QString named = qEnvironmentVariable("QLY_TEST_PROGRAM");
    return named.isEmpty() ? QStringLiteral(QLY_PROGRAM) : named;
}

// Whether the program under test loads some of its libraries on first call.
inline bool ProgramLoadsLibrariesOnFirstCall()
{
#ifdef QLY_LAZY_LIBRARIES
    return qEnvironmentVariableIntValue("QLY_TEST_PROGRAM_PLAIN") == 0;
#else
    return false;
#endif
}

} // namespace qlytest
