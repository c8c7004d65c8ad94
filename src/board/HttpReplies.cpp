/*
 * Gives the board's listeners one form of reply. NoStore marks a response as never cached, and
 * Plain sets its status and its text with a trailing newline. SetPlainErrorHandlers installs both
 * handlers on a server, so refusals and exceptions come back as plain text.
 */
#include "board/HttpReplies.h"

#include "platform/Errors.h"

#include <cstdio>

void NoStore(httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
}

void Plain(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    NoStore(res);
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

void SetPlainErrorHandlers(httplib::Server& server, std::string logPrefix) {
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // A reply that already has a body, or streams one, keeps it. Only an empty reply is
        // filled: "not found" for 404 and "refused" for any other status.
        if (res.body.empty() && !res.is_chunked_content_provider_) {
            Plain(res, res.status, res.status == 404 ? "not found" : "refused");
        }
    });
    server.set_exception_handler([logPrefix = std::move(logPrefix)](const httplib::Request&,
                                                                    httplib::Response& res,
                                                                    std::exception_ptr error) {
        std::string text = "error";
        // An exception not derived from std::exception keeps the text "error"; a standard one is
        // turned into text by ErrorText.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            text = ErrorText(e).toStdString();
        } catch (...) {
        }
        std::fprintf(stderr, "%s%s\n", logPrefix.c_str(), text.c_str());
        Plain(res, 500, text);
    });
}
