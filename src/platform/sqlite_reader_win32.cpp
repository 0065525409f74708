/*
 * Answers SQL queries on a database file through winsqlite3.dll, whose functions are looked up at
 * run time. The first Connection makes api() load the library and fill a table of function
 * pointers, which the connection, the statement and the rows then share. query() prepares a
 * statement, steps through its answer and shows the callback each row through a view of that
 * statement. Failures of SQLite itself become SqliteError; a library or function that cannot be
 * found becomes SqliteUnavailable.
 */
#include "platform/sqlite_reader.hpp"

#include <windows.h>

#include <cstdint>

#include "platform/win32_text.hpp"

namespace tessary::platform {

namespace {

// The few functions of SQLite's C interface this reader calls, as Windows'
// winsqlite3.dll exports them (the standard C interface, declared here
// since the Windows build has no SQLite header).
struct Api {
    // The void pointers stand for SQLite's opaque sqlite3 and sqlite3_stmt types. The signatures
    // must match the DLL's exports exactly, because find() casts the addresses and the compiler
    // cannot check them.
    int (*open_v2)(const char*, void**, int, const char*) = nullptr;
    int (*close)(void*) = nullptr;
    const char* (*errmsg)(void*) = nullptr;
    int (*prepare_v2)(void*, const char*, int, void**, const char**) = nullptr;
    int (*step)(void*) = nullptr;
    int (*finalize)(void*) = nullptr;
    const unsigned char* (*column_text)(void*, int) = nullptr;
    int (*column_bytes)(void*, int) = nullptr;
    long long (*column_int64)(void*, int) = nullptr;
};

constexpr int sqlite_ok = 0;
constexpr int sqlite_row = 100;
constexpr int sqlite_done = 101;
constexpr int sqlite_open_readonly = 0x00000001;

// Function is deduced from the table's field, so each address is cast to the type declared there.
// False means that the library does not export the name.
template <typename Function>
bool find(HMODULE library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
    return function != nullptr;
}

// Loaded once, on first use, and kept for the program's life.
const Api& api() {
    // A function-local static is initialized once, even when several threads arrive together. A
    // failed load is kept as well: later calls throw again without another attempt.
    static const Api loaded = [] {
        Api api;
        // Searches only the system directory, so a DLL of the same name beside the program or in
        // the current folder is not picked up.
        HMODULE library = ::LoadLibraryExW(L"winsqlite3.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        const bool complete = library && find(library, "sqlite3_open_v2", api.open_v2) &&
                              find(library, "sqlite3_close", api.close) &&
                              find(library, "sqlite3_errmsg", api.errmsg) &&
                              find(library, "sqlite3_prepare_v2", api.prepare_v2) &&
                              find(library, "sqlite3_step", api.step) &&
                              find(library, "sqlite3_finalize", api.finalize) &&
                              find(library, "sqlite3_column_text", api.column_text) &&
                              find(library, "sqlite3_column_bytes", api.column_bytes) &&
                              find(library, "sqlite3_column_int64", api.column_int64);
        // All or nothing: if a single function is missing, the whole table is emptied. That is why
        // the test of open_v2 below is enough to vouch for every other pointer.
        return complete ? api : Api{};
    }();
    if (!loaded.open_v2)
        throw SqliteUnavailable(
            "Reading a Firefox profile needs Windows 10 or later: this system has no winsqlite3.dll.");
    return loaded;
}

class StatementRow : public SqliteRow {
public:
    StatementRow(const Api& api, void* statement) : api_(api), statement_(statement) {}
    std::string text(int column) const override {
        const auto* bytes = reinterpret_cast<const char*>(api_.column_text(statement_, column));
        if (!bytes) return {};
        // Asked for after column_text, which may convert the value; the byte count then fits the
        // text just returned.
        return std::string(bytes, static_cast<std::size_t>(api_.column_bytes(statement_, column)));
    }
    std::int64_t integer(int column) const override { return api_.column_int64(statement_, column); }

private:
    const Api& api_;
    void* statement_;
};

}  // namespace

struct SqliteReader::Connection {
    // Initialized before anything is opened, so on a system without the library, constructing the
    // Connection already throws SqliteUnavailable.
    const Api& api = platform::api();
    void* database = nullptr;
    ~Connection() {
        if (database) api.close(database);
    }
    // The message is copied into the exception before unwinding can close the connection that owns
    // it. A null database means that SQLite could not allocate one.
    [[noreturn]] void fail(const std::string& what) const {
        throw SqliteError(what + ": " + (database ? api.errmsg(database) : "out of memory"));
    }
};

SqliteReader::SqliteReader(const std::filesystem::path& database) : connection_(std::make_unique<Connection>()) {
    // SQLite takes UTF-8 file names on Windows.
    const std::string name = win32::narrow(database.native());
    // When this fails, connection_ is already a complete member, so its destructor still runs and
    // closes whatever handle SQLite gave out.
    if (connection_->api.open_v2(name.c_str(), &connection_->database, sqlite_open_readonly, nullptr) != sqlite_ok)
        connection_->fail("The database cannot be opened");
}

SqliteReader::~SqliteReader() = default;

void SqliteReader::query(const std::string& sql, const std::function<bool(const SqliteRow&)>& on_row) {
    const Api& api = connection_->api;
    void* statement = nullptr;
    if (api.prepare_v2(connection_->database, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) !=
        sqlite_ok)
        connection_->fail("The database cannot be read");
    // Finalizes the statement on return, on a failed step and when on_row throws, so that no
    // statement is left open when the connection is closed.
    struct Finalize {
        const Api& api;
        void* statement;
        ~Finalize() { api.finalize(statement); }
    } finalize{api, statement};
    StatementRow row(api, statement);
    while (true) {
        const int step = api.step(statement);
        if (step == sqlite_done) return;
        if (step != sqlite_row) connection_->fail("The database cannot be read");
        if (!on_row(row)) return;
    }
}

}  // namespace tessary::platform
