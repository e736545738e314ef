/*
 * Keeps one process-wide flag that starts as console and can only be switched to windowed.
 */
#include "platform/AppKind.h"

#include <atomic>

namespace ondrelxb {

namespace {
std::atomic<bool> g_console{true};
}

bool IsConsoleProgram() noexcept { return g_console.load(std::memory_order_acquire); }

void DeclareWindowedProgram() noexcept { g_console.store(false, std::memory_order_release); }

}  // namespace ondrelxb
