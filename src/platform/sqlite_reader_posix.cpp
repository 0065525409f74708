/*
 * Answers SQL queries on a database file through the SQLite library linked into the program. The
 * constructor opens one read-only connection; query() prepares a statement on it, steps through
 * the answer and shows the callback each row through a thin view of that statement. A failed open,
 * prepare or step throws a SqliteError with the connection's own message, which is read while the
 * connection is still open.
 */
#include "platform/sqlite_reader.hpp"

#include <sqlite3.h>

namespace tessary::platform {

namespace {

class StatementRow : public SqliteRow {
public:
    explicit StatementRow(sqlite3_stmt* statement) : statement_(statement) {}
    std::string text(int column) const override {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        if (!bytes) return {};
        // The length is asked for after sqlite3_column_text, which may convert the value: the
        // count then belongs to the converted text, and embedded zero bytes survive.
        return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    }
    std::int64_t integer(int column) const override { return sqlite3_column_int64(statement_, column); }

private:
    sqlite3_stmt* statement_;
};

}  // namespace

struct SqliteReader::Connection {
    sqlite3* database = nullptr;
    // SQLite usually hands out a connection even when opening fails, so it is closed here in that
    // case too; closing a null one does nothing.
    ~Connection() { sqlite3_close(database); }
    // A null database means SQLite could not even allocate the connection, so there is nothing to
    // ask for a message.
    [[noreturn]] void fail(const std::string& what) const {
        throw SqliteError(what + ": " + (database ? sqlite3_errmsg(database) : "out of memory"));
    }
};

SqliteReader::SqliteReader(const std::filesystem::path& database) : connection_(std::make_unique<Connection>()) {
    if (sqlite3_open_v2(database.c_str(), &connection_->database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        connection_->fail("The database cannot be opened");
}

SqliteReader::~SqliteReader() = default;

void SqliteReader::query(const std::string& sql, const std::function<bool(const SqliteRow&)>& on_row) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection_->database, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) !=
        SQLITE_OK)
        connection_->fail("The database cannot be read");
    // Finalizes the statement on every way out, also when on_row throws. A statement left open
    // would make sqlite3_close refuse to close the connection.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(statement, sqlite3_finalize);
    StatementRow row(statement);
    while (true) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_DONE) return;
        if (step != SQLITE_ROW) connection_->fail("The database cannot be read");
        if (!on_row(row)) return;
    }
}

}  // namespace tessary::platform
