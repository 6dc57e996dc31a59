#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace ledgertest {

// A PostgreSQL server of the test's own: initdb and pg_ctl of the installed postgresql package
// in a temporary directory, listening only on a Unix socket in that directory, run as the
// `postgres` user when the test runs as root (the server refuses root). Stopped and removed by
// the destructor. Throws std::runtime_error saying what is missing when it cannot start.
class PgServer {
  public:
    // durable: keep fsync on (benchmarks); tests run without it.
    explicit PgServer(bool durable = false);
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // The server another program started in dir. owned: this object stops it and removes dir.
    static std::unique_ptr<PgServer> attach(const std::string& dir, bool owned);
    // Leaves the server running and its directory in place when this object goes.
    void release() { owned_ = false; }

    // A new empty database of a name no other client of the server uses (threads may call it
    // at once); returns its postgresql:// URL.
    std::string createDatabase();
    std::string urlOf(const std::string& database) const;
    const std::string& directory() const { return dir_; }

  private:
    PgServer(const std::string& dir, bool owned);
    void run(const std::string& program, const std::vector<std::string>& args) const;
    void stop() noexcept;

    std::string binDir_;
    std::string dir_;
    bool started_ = false;
    bool owned_ = true;
    std::atomic<int> databases_{0};
};

// Names the file that holds the directory of the suite's server (ctest's fixture ledger_pg
// starts it, see PgTestServer.cpp): test programs of the suite share that one server.
inline const char kSuiteServerVariable[] = "LEDGER_TEST_PG_SERVER";

// The test binary's one server: the suite's when kSuiteServerVariable names a server file, else
// its own, started on first use and stopped by PgServerEnvironment (register it with
// ::testing::AddGlobalTestEnvironment) or at exit.
PgServer& sharedPgServer();

class PgServerEnvironment : public ::testing::Environment {
  public:
    void TearDown() override;
};

}  // namespace ledgertest
