// Only the host of the precompiled header that the suites share.
