// The C++ runtime's default terminate handler, replaced where the runtime is
// linked into the program. Both runtimes' defaults print the active
// exception's type by demangling its name, which links the whole demangler
// (about 30 KiB on 32-bit ARM) into a program that never reaches
// std::terminate: every failure of a run is an exception caught in main.
// Defining the handler variable here keeps the runtime's own definition,
// and with it the demangler, out of the link. Should terminate ever be
// reached, the process still ends as the default would end it, by abort.

#include <cstdlib>
#include <exception>

#if defined(__GLIBCXX__)
// libstdc++ keeps its default in an object of its own (eh_term_handler.o),
// which the linker then has no reason to take from libstdc++.a.
namespace __cxxabiv1 {
std::terminate_handler __terminate_handler = std::abort;
}  // namespace __cxxabiv1
#elif defined(_LIBCPP_VERSION)
// libc++abi keeps its three handler variables in one object with the
// demangling handlers (cxa_default_handlers.o): all three are defined here,
// so that nothing takes that object. The new handler keeps its default,
// none: operator new then raises std::bad_alloc as before.
#include <new>

extern "C" {
std::terminate_handler __cxa_terminate_handler = std::abort;
void (*__cxa_unexpected_handler)() = std::abort;
std::new_handler __cxa_new_handler = nullptr;
}
#endif
