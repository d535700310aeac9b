#pragma once
// A small RAII wrapper over the SQLite C API: one Database (connection), Statements prepared on it,
// a Transaction guard. Failures throw ov::DbError carrying SQLite's extended result code and its
// message; callers at an area's boundary turn that into their error value ("failed: " + what()).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ov::state {

class DbError : public std::runtime_error {
public:
    DbError(int extended_code, const std::string& message) : std::runtime_error(message), code_(extended_code) {}
    int code() const { return code_; }                 // extended result code
    int primary_code() const { return code_ & 0xff; }  // SQLITE_BUSY, SQLITE_CONSTRAINT, ...

private:
    int code_;
};

class Database;

class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1 (?1, ?2, ...). Text is bound as a copy.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::nullptr_t);
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bind_blob(int index, const void* data, std::size_t size);

    // Advances: true when a row is ready, false when the statement is done.
    bool step();
    // Steps to the end; returns the number of rows changed.
    std::int64_t run();
    void reset();

    int column_count() const;
    bool column_is_null(int col) const;
    int column_type(int col) const;  // SQLITE_INTEGER, SQLITE_TEXT, ...
    std::int64_t column_int64(int col) const;
    double column_double(int col) const;
    std::string column_text(int col) const;  // NULL reads as ""
    std::optional<std::string> column_optional_text(int col) const;

    sqlite3_stmt* handle() const { return stmt_; }

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    [[noreturn]] void fail(int rc) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

class Database {
public:
    struct OpenOptions {
        bool create = true;
        bool no_mutex = true;  // the program's own lock serialises every use
        bool uri = true;
        bool read_only = false;
    };

    Database() = default;  // closed
    ~Database();
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (by default read-write, creating) with extended result codes on.
    static Database open(const std::filesystem::path& file, OpenOptions options);
    static Database open(const std::filesystem::path& file) { return open(file, OpenOptions{}); }
    static Database open_memory();

    bool is_open() const { return db_ != nullptr; }
    void close() noexcept;

    // Runs one or more statements without parameters.
    void exec(std::string_view sql);
    Statement prepare(std::string_view sql);

    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;
    // One integer from a query such as "PRAGMA user_version".
    std::int64_t query_int(std::string_view sql);
    bool in_transaction() const;
    void set_busy_timeout(int ms);

    sqlite3* handle() const { return db_; }

private:
    explicit Database(sqlite3* db) : db_(db) {}
    [[noreturn]] void fail(int rc) const;

    sqlite3* db_ = nullptr;
};

// BEGIN on construction; rolls back in the destructor unless commit() succeeded. A failed COMMIT
// is rolled back explicitly before the error is thrown.
class Transaction {
public:
    explicit Transaction(Database& db, std::string_view begin_sql = "BEGIN DEFERRED");
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Database& db_;
    bool done_ = false;
};

}  // namespace ov::state
