#pragma once

#include <functional>

// Runs work that may take long (connecting, speaking, a web request) on a worker thread. To
// its caller the call stays synchronous; on the user-interface thread the caller waits in a
// local event loop, so the window keeps painting and timers keep running meanwhile. An
// exception thrown by the work reaches the caller. Off the user-interface thread, or without
// an application object, the work simply runs here.
void RunOffUiThread(const std::function<void()>& work);
