#pragma once

// What the server sends back for a statement: text in a character set, column types, the
// first result set as a data packet. Internal to the database session.

#include "data/DataPacket.h"

#include <QString>

#include <mysql.h>

#include <optional>

namespace DbSessionDetail {

enum class Charset { Utf8, Tis620, Latin1, Binary };

// A character set by the server's name for it ("utf8mb4", "tis620"); an unknown one is UTF-8.
Charset CharsetFromName(const char* name);

QString Decode(const char* data, unsigned long length, Charset charset);

// Reads every result of the statement just sent on mysql. The first fills *packet when given
// (emptied when the statement returns no rows); names of columns and tables are in
// namesCharset. Returns the rows the first one affected, or nothing when the client library
// failed (its error is left on mysql).
std::optional<quint64> ReadResults(MYSQL* mysql, TDataPacket* packet, Charset namesCharset);

} // namespace DbSessionDetail
