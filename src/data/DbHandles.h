#pragma once

// Owners of the client library's handles: each frees its handle however its scope is left.
// Internal to the database session; keeps mysql.h out of the public headers.

#include <mysql.h>

#include <memory>

struct TMysqlClose {
    void operator()(MYSQL* handle) const { mysql_close(handle); }
};
// A connection handle from mysql_init, open or not.
using TMysqlHandle = std::unique_ptr<MYSQL, TMysqlClose>;

struct TMysqlFreeResult {
    void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
// A result set from mysql_store_result.
using TMysqlResult = std::unique_ptr<MYSQL_RES, TMysqlFreeResult>;
