#pragma once

#include <gtest/gtest.h>

#include <string>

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

    // A new empty database; returns its postgresql:// URL.
    std::string createDatabase();
    std::string urlOf(const std::string& database) const;
    const std::string& directory() const { return dir_; }

  private:
    void run(const std::string& program, const std::vector<std::string>& args) const;
    void stop() noexcept;

    std::string binDir_;
    std::string dir_;
    bool started_ = false;
    int databases_ = 0;
};

// The test binary's one server: started on first use, stopped by PgServerEnvironment (register
// it with ::testing::AddGlobalTestEnvironment) or at exit.
PgServer& sharedPgServer();

class PgServerEnvironment : public ::testing::Environment {
  public:
    void TearDown() override;
};

}  // namespace ledgertest
