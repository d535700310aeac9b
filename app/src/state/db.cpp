/*
 * Wraps a SQLite connection, the statements prepared on it and a transaction guard, so that
 * destructors release the handles and error codes from opening, preparing, binding and stepping
 * become DbError. A Database prepares Statements, which keep the raw connection pointer for error
 * texts; a Statement is bound, stepped, and its columns read while a row is current. Transaction
 * works through exec on the same connection. Nothing here takes a lock, so callers must serialise
 * use of a connection opened with no_mutex.
 */
#include "state/db.h"

#include <sqlite3.h>

#include <utility>

namespace ov::state {

namespace {
std::string message_of(sqlite3* db, int rc) {
    if (db) {
        const char* msg = sqlite3_errmsg(db);
        // The connection's text belongs to its latest failing call, so it is used only when that
        // call's extended code equals rc; otherwise the generic text for rc is returned.
        if (msg && *msg && sqlite3_extended_errcode(db) == rc) return msg;
    }
    return sqlite3_errstr(rc);
}
}  // namespace

// ---- Statement --------------------------------------------------------------------------------

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), stmt_(std::exchange(o.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
    // Without this check a self-move would finalize the very statement the object is meant to
    // keep.
    if (this != &o) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = std::exchange(o.db_, nullptr);
        stmt_ = std::exchange(o.stmt_, nullptr);
    }
    return *this;
}

void Statement::fail(int rc) const { throw DbError(rc, message_of(db_, rc)); }

Statement& Statement::bind(int index, std::string_view text) {
    const int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    const int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
    // No value binds SQL NULL, while an empty string binds as empty text, so the two stay distinct
    // in the table.
    return text ? bind(index, std::string_view(*text)) : bind(index, nullptr);
}

Statement& Statement::bind_blob(int index, const void* data, std::size_t size) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller may free them
    // right afterwards.
    const int rc = sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(rc);
}

std::int64_t Statement::run() {
    while (step()) {
    }
    // SQLite updates this count only for INSERT, UPDATE and DELETE; after another kind of
    // statement it still holds the earlier figure.
    return sqlite3_changes64(db_);
}

void Statement::reset() {
    // The result is ignored because sqlite3_reset repeats the error of the last step, which step()
    // has already thrown. Resetting keeps the bound values, so they are cleared separately and
    // read as NULL until bound again.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
bool Statement::column_is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }
std::int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::column_text(int col) const {
    // The type is asked first, as SQLite leaves it undefined once a column has been converted.
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return {};
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (!p) {
        // A value that is there but could not be converted: out of memory.
        const int size = sqlite3_column_bytes(stmt_, col);
        if (size == 0) return {};
        fail(SQLITE_NOMEM);
    }
    // The byte count is read after sqlite3_column_text so that it measures the UTF-8 form; using
    // it rather than a terminator keeps embedded zero bytes.
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Statement::column_optional_text(int col) const {
    if (column_is_null(col)) return std::nullopt;
    return column_text(col);
}

// ---- Database ---------------------------------------------------------------------------------

Database::~Database() { close(); }

Database::Database(Database&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}

Database& Database::operator=(Database&& o) noexcept {
    if (this != &o) {
        close();
        db_ = std::exchange(o.db_, nullptr);
    }
    return *this;
}

void Database::close() noexcept {
    if (db_) {
        // The v2 close succeeds even with statements not yet finalized: SQLite keeps the
        // connection's memory until the last one goes, so a Statement destroyed later can still
        // finalize.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void Database::fail(int rc) const { throw DbError(rc, message_of(db_, rc)); }

Database Database::open(const std::filesystem::path& file, OpenOptions o) {
    int flags = o.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    // SQLite does not accept the create flag together with read-only, so create is dropped in that
    // case.
    if (o.create && !o.read_only) flags |= SQLITE_OPEN_CREATE;
    if (o.uri) flags |= SQLITE_OPEN_URI;
    flags |= o.no_mutex ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX;
    flags |= SQLITE_OPEN_EXRESCODE;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open normally still yields a handle. Its text and code are copied out before
        // the close below, which frees them; without a handle, rc alone supplies both.
        const std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        const int code = raw ? sqlite3_extended_errcode(raw) : rc;
        sqlite3_close_v2(raw);
        throw DbError(code, msg);
    }
    sqlite3_extended_result_codes(raw, 1);
    return Database(raw);
}

Database Database::open_memory() { return open(":memory:"); }

void Database::exec(std::string_view sql) {
    // sqlite3_exec needs a terminated string.
    const std::string text(sql);
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // SQLite allocated err, so the text is copied before it is freed.
        std::string msg = err ? err : message_of(db_, rc);
        sqlite3_free(err);
        throw DbError(sqlite3_extended_errcode(db_) ? sqlite3_extended_errcode(db_) : rc, msg);
    }
}

Statement Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so sql needs no terminator. Only the first statement in the text is
    // compiled.
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        fail(rc);
    }
    // Blank text or a lone comment compiles successfully to no statement at all.
    if (!stmt) throw DbError(SQLITE_MISUSE, "empty statement");
    return Statement(db_, stmt);
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }
std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
// Autocommit is off exactly while a transaction is open.
bool Database::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Database::set_busy_timeout(int ms) {
    const int rc = sqlite3_busy_timeout(db_, ms);
    if (rc != SQLITE_OK) fail(rc);
}

std::int64_t Database::query_int(std::string_view sql) {
    Statement st = prepare(sql);
    if (!st.step()) throw DbError(SQLITE_ERROR, "query returned no row");
    return st.column_int64(0);
}

// ---- Transaction ------------------------------------------------------------------------------

Transaction::Transaction(Database& db, std::string_view begin_sql) : db_(db) { db_.exec(begin_sql); }

Transaction::~Transaction() {
    // SQLite may already have rolled back by itself after some errors, such as a full disk, and a
    // ROLLBACK would then fail. Errors are swallowed because one leaving a destructor would end
    // the program.
    if (!done_ && db_.is_open() && db_.in_transaction()) {
        try {
            db_.exec("ROLLBACK");
        } catch (const DbError&) {
        }
    }
}

void Transaction::commit() {
    try {
        db_.exec("COMMIT");
        done_ = true;
    } catch (const DbError&) {
        // A failed COMMIT can leave the transaction open; end it before reporting.
        if (db_.in_transaction()) {
            // The inner handler keeps a failing ROLLBACK from replacing the COMMIT error, which
            // the final throw passes on.
            try {
                db_.exec("ROLLBACK");
            } catch (const DbError&) {
            }
        }
        done_ = true;
        throw;
    }
}

}  // namespace ov::state
