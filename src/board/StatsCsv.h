#pragma once

#include <QStringList>

#include <string>

// A CSV file as RFC 4180 has it, in UTF-8 with a byte-order mark (so that a spreadsheet reads
// Thai right): lines end in CRLF; a field holding a comma, a quote or a line end is quoted, its
// quotes doubled.
class TCsvWriter {
public:
    TCsvWriter();
    void Row(const QStringList& fields);
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};
