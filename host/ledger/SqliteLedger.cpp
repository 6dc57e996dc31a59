#include "SqliteLedger.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>
#include <utility>

#include "SqlLedger.h"

namespace factory::ledger {

namespace {

// How long a writer waits for another process's transaction on the same file.
constexpr int kBusyTimeoutMs = 30000;
// The page cache of a connection, 64 MiB at most: a large import's index pages stay in it.
const char kCacheSize[] = "PRAGMA cache_size = -65536";

const SqlDialect kSqliteDialect = {
    "INTEGER PRIMARY KEY",
    "BEGIN IMMEDIATE",
    "BEGIN",
    "",
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = $1",
    "SELECT count(*) FROM sqlite_master WHERE type = 'table'",
};

// "$N" (the shared statements' form) as "?N": SQLite numbers "$N" by order of appearance.
std::string numberedParameters(const std::string& sql) {
    std::string out = sql;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] == '$' && std::isdigit(static_cast<unsigned char>(out[i + 1])) != 0) {
            out[i] = '?';
        }
    }
    return out;
}

LedgerUnavailable cannotOpen(const std::string& path, const std::string& why) {
    return LedgerUnavailable("cannot open the ledger " + path + ": " + why);
}

// SQLite's own busy timeout sleeps up to 100 ms between tries, so a writer that keeps taking
// the lock back at once (an import between its chunks) starves it: tries a millisecond apart
// instead, for kBusyTimeoutMs in all.
int waitForLock(void* since, int tries) {
    auto& start = *static_cast<std::chrono::steady_clock::time_point*>(since);
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0) {
        start = now;
    }
    if (now - start > std::chrono::milliseconds(kBusyTimeoutMs)) {
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

class SqliteConnection : public SqlConnection {
  public:
    SqliteConnection(const std::string& path, Ledger::Access access) : path_(path) {
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
        if (access == Ledger::Access::CreateFile) {
            flags |= SQLITE_OPEN_CREATE;
            // The ledger holds every write ID: a new file is its owner's only, whatever the
            // umask (SQLite gives its -wal and -shm files the same mode).
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
            }
        }
        const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            struct stat st {};
            if (access == Ledger::Access::Existing && ::stat(path.c_str(), &st) != 0 &&
                errno == ENOENT) {
                why = "no such file (make the ledger first: factoryhost ledger init --ledger " +
                      path + ")";
            }
            sqlite3_close(db_);
            db_ = nullptr;
            throw cannotOpen(path, why);
        }
        sqlite3_busy_handler(db_, waitForLock, &busySince_);
        // A file that is not a database fails here, at its first read.
        for (const char* setting :
             {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON", kCacheSize}) {
            if (sqlite3_exec(db_, setting, nullptr, nullptr, nullptr) != SQLITE_OK) {
                const std::string why = sqlite3_errmsg(db_);
                close();
                throw cannotOpen(path, why);
            }
        }
    }
    ~SqliteConnection() override { close(); }
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    const SqlDialect& dialect() const override { return kSqliteDialect; }

    SqlRows query(const std::string& sql, const std::vector<std::string>& params) override {
        sqlite3_stmt* statement = prepared(sql);
        if (sqlite3_bind_parameter_count(statement) != static_cast<int>(params.size())) {
            throw LedgerUnavailable("statement and parameters do not match: " + sql);
        }
        for (size_t i = 0; i < params.size(); ++i) {
            sqlite3_bind_text(statement, static_cast<int>(i + 1), params[i].data(),
                              static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
        }
        SqlRows rows;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            SqlRow row;
            const int columns = sqlite3_column_count(statement);
            for (int c = 0; c < columns; ++c) {
                const unsigned char* text = sqlite3_column_text(statement, c);
                const int size = sqlite3_column_bytes(statement, c);
                row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "",
                                 text != nullptr ? static_cast<size_t>(size) : 0);
            }
            rows.push_back(std::move(row));
        }
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (rc != SQLITE_DONE) {
            throw LedgerUnavailable("the ledger " + path_ + ": " + sqlite3_errmsg(db_));
        }
        return rows;
    }

  private:
    sqlite3_stmt* prepared(const std::string& sql) {
        auto found = statements_.find(sql);
        if (found != statements_.end()) {
            return found->second;
        }
        sqlite3_stmt* statement = nullptr;
        const std::string text = numberedParameters(sql);
        if (sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()),
                               SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
            throw LedgerUnavailable("the ledger " + path_ + ": " + sqlite3_errmsg(db_));
        }
        statements_.emplace(sql, statement);
        return statement;
    }

    void close() {
        for (auto& entry : statements_) {
            sqlite3_finalize(entry.second);
        }
        statements_.clear();
        sqlite3_close(db_);
        db_ = nullptr;
    }

    std::string path_;
    std::chrono::steady_clock::time_point busySince_;
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace

std::unique_ptr<SqlConnection> openSqliteConnection(const std::string& path,
                                                    Ledger::Access access) {
    return std::make_unique<SqliteConnection>(path, access);
}

std::unique_ptr<Ledger> openSqliteLedger(const std::string& path, Ledger::Access access) {
    return makeSqlLedger(openSqliteConnection(path, access));
}

}  // namespace factory::ledger
