#pragma once

// Large views dropped where the window does not wait for them, and the freed memory
// handed back to the system once nothing is left to drop.

#include <functional>

namespace ondrelxb {

// Runs drop on a worker thread, in the order given; drop must touch nothing the caller still
// uses. An empty drop only hands the memory back.
void ReleaseInBackground(std::function<void()> drop);
// Returns once every drop given so far has run and the memory went back.
void WaitForReleases();

}  // namespace ondrelxb
