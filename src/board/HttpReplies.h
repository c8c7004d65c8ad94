#pragma once

#include <httplib.h>

#include <string>

// What the board server's listeners answer alike: plain-text replies that are never cached,
// and the handlers for a request that failed or threw.

void NoStore(httplib::Response& res);
// A plain-text answer with its status, never cached.
void Plain(httplib::Response& res, int status, const std::string& text);
// Refusals and errors answered as plain text; an exception's text is also written to standard
// error after logPrefix ("varnel-board: " and the listener's own words).
void SetPlainErrorHandlers(httplib::Server& server, std::string logPrefix);
