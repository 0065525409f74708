#pragma once
// Reading an SQLite database another program wrote (a Firefox profile's
// cookies), read-only. sqlite_reader_posix.cpp links the system's SQLite;
// sqlite_reader_win32.cpp loads Windows' own winsqlite3.dll (Windows 10 and
// later) at run time, since no SQLite library is built for the Windows
// program.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace tessary::platform {

// Why a database could not be read, in SQLite's words or ours.
class SqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// This system has no SQLite to read with (Windows before 10).
class SqliteUnavailable : public SqliteError {
public:
    using SqliteError::SqliteError;
};

// One row of a query's answer, valid during the callback only.
class SqliteRow {
public:
    virtual ~SqliteRow() = default;
    // The column as text (NULL: empty), as bytes the database holds.
    virtual std::string text(int column) const = 0;
    virtual std::int64_t integer(int column) const = 0;
};

class SqliteReader {
public:
    // Opens `database` read-only. Throws SqliteError, SqliteUnavailable
    // when there is no SQLite.
    explicit SqliteReader(const std::filesystem::path& database);
    ~SqliteReader();
    SqliteReader(const SqliteReader&) = delete;
    SqliteReader& operator=(const SqliteReader&) = delete;

    // Runs one statement and hands `on_row` each row of its answer until it
    // returns false. Throws SqliteError (a corrupt file, an unknown table or
    // column, a locked database).
    void query(const std::string& sql, const std::function<bool(const SqliteRow&)>& on_row);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tessary::platform
