/*
 * Builds CSV text in memory, row by row, behind a UTF-8 byte-order mark set when the writer is
 * made.
 */
#include "board/StatsCsv.h"

TCsvWriter::TCsvWriter() : text_("\xEF\xBB\xBF") {}

void TCsvWriter::Row(const QStringList& fields) {
    bool firstField = true;
    for (const QString& field : fields) {
        if (!firstField) {
            text_ += ',';
        }
        firstField = false;
        const std::string bytes = field.toStdString();
        // Quoting happens only when needed: say "hi" becomes "say ""hi""" in quotes; a plain field
        // is copied as it is.
        if (bytes.find_first_of(",\"\r\n") == std::string::npos) {
            text_ += bytes;
            continue;
        }
        text_ += '"';
        for (char c : bytes) {
            if (c == '"') {
                text_ += '"';
            }
            text_ += c;
        }
        text_ += '"';
    }
    text_ += "\r\n";
}
