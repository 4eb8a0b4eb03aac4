// Probe program for the reporter's data block: each routine calls Mark from a marked line; Mark
// prints its return address relative to the program's load base. The test looks these up in the
// program's debug block.
#include "ReporterProbeHeader.h"
#include <cstdint>
#include <cstdio>
#include <functional>

extern "C" const char __ehdr_start[];
volatile int ProbeSink = 0;

__attribute__((noinline)) void Mark(const char* what)
{
    const auto ret = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    std::printf("%s %llx\n", what, static_cast<unsigned long long>(ret - reinterpret_cast<uintptr_t>(__ehdr_start)));
    ProbeSink = ProbeSink + 1;
}

namespace probe {

__attribute__((noinline)) void FreeFunction()
{
    Mark("free"); // MARK:free
    ProbeSink = ProbeSink + 1;
}

class Widget {
public:
    __attribute__((noinline)) void Method();
    int value = 0;
};

void Widget::Method()
{
    Mark("method"); // MARK:method
    value = ProbeSink + 1;
}

__attribute__((always_inline)) inline void InlinedHelper()
{
    Mark("inlined"); // MARK:inlined
    ProbeSink = ProbeSink + 2;
}

__attribute__((noinline)) void CallsInlined()
{
    ProbeSink = ProbeSink + 3;
    InlinedHelper();
    ProbeSink = ProbeSink + 4;
}

// The name of a function template's instance starts with its return type.
template <typename T>
__attribute__((noinline)) T Make()
{
    Mark("template"); // MARK:template
    return T{ProbeSink};
}

namespace {

// A class of internal linkage: at -g1 the DWARF names neither it nor its routine's linkage.
class Hidden {
public:
    __attribute__((noinline)) void Run();
};

void Hidden::Run()
{
    Mark("hidden"); // MARK:hidden
    ProbeSink = ProbeSink + 1;
}

} // namespace

__attribute__((noinline)) void KeepsLocal()
{
    struct Kept {
        __attribute__((noinline)) ~Kept() { Mark("local"); } // MARK:local
    } kept;
    ProbeSink = ProbeSink + 1;
}

// Calls through a routine of the standard library inlined here, one line after the other.
__attribute__((noinline)) void CallsThrough()
{
    std::invoke(Mark, "through1"); // MARK:through1
    std::invoke(Mark, "through2"); // MARK:through2
    std::invoke(Mark, "through3"); // MARK:through3
    ProbeSink = ProbeSink + 1;
}

class Base {
public:
    __attribute__((noinline)) explicit Base(int v) : value(v) { ProbeSink = ProbeSink + v; }
    int value;
};

// Its constructor is inherited from its base.
class Derived : public Base {
public:
    using Base::Base;
};

__attribute__((noinline)) int Constructs()
{
    const Derived derived(ProbeSink);
    return derived.value;
}

} // namespace probe

int main()
{
    probe::FreeFunction();
    probe::Widget w;
    w.Method();
    auto lambda = []() __attribute__((noinline)) {
        Mark("lambda"); // MARK:lambda
        ProbeSink = ProbeSink + 1;
    };
    lambda();
    probe::CallsInlined();
    HeaderFunction();
    const probe::Widget made = probe::Make<probe::Widget>();
    probe::Hidden().Run();
    probe::KeepsLocal();
    probe::CallsThrough();
    return w.value > 0 && made.value >= 0 && probe::Constructs() >= 0 ? 0 : 1;
}
