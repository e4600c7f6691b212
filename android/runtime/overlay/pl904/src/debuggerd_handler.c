/* The linker's crash handler, as a no-op: the platform's (debuggerd's
 * handler, with its unwinder and tombstone client) is not here, and no
 * crash report is wanted. The linker then installs no signal handlers of
 * its own, and a crash is the kernel's default action. */

#include <signal.h>
#include <stdbool.h>

void debuggerd_init(void* callbacks);
bool debuggerd_handle_signal(int signal_number, siginfo_t* info, void* context);

void debuggerd_init(void* callbacks) {
  (void)callbacks;
}

bool debuggerd_handle_signal(int signal_number, siginfo_t* info, void* context) {
  (void)signal_number;
  (void)info;
  (void)context;
  return false;
}
