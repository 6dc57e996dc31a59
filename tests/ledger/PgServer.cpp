#include "PgServer.h"

#include <fcntl.h>
#include <glob.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "TempDir.h"

namespace ledgertest {

namespace {

const char kSuperuser[] = "ledger";
const char kServerUser[] = "postgres";
// A fixed port is safe: the server listens on no TCP address, only in its own directory.
const char kPort[] = "5432";
// SQLSTATE of CREATE DATABASE for a name in use.
const char kDuplicateDatabase[] = "42P04";

// The bin directory of the newest installed server version.
std::string findBinDir() {
    glob_t found{};
    std::vector<std::string> dirs;
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            dirs.push_back(std::filesystem::path(found.gl_pathv[i]).parent_path().string());
        }
    }
    globfree(&found);
    if (dirs.empty()) {
        throw std::runtime_error(
            "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb); "
            "scripts/ensure-deps.sh installs the postgresql package");
    }
    auto version = [](const std::string& dir) {
        return std::stoi(std::filesystem::path(dir).parent_path().filename().string());
    };
    return *std::max_element(dirs.begin(), dirs.end(),
                             [&](const auto& a, const auto& b) { return version(a) < version(b); });
}

std::unique_ptr<PgServer>& sharedSlot() {
    static std::unique_ptr<PgServer> server;
    return server;
}

}  // namespace

PgServer::PgServer(bool durable) : binDir_(findBinDir()) {
    // Not a TempDir: it goes to the postgres user, lives as long as the shared server, and stays
    // under /tmp to keep the socket path within the length of sun_path.
    char name[] = "/tmp/ledger-pg-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        throw std::runtime_error("PostgreSQL test server: cannot make a temporary directory");
    }
    dir_ = name;
    if (geteuid() == 0) {
        const passwd* user = getpwnam(kServerUser);
        if (user == nullptr || chown(dir_.c_str(), user->pw_uid, user->pw_gid) != 0) {
            std::filesystem::remove_all(dir_);
            throw std::runtime_error("PostgreSQL test server: no `postgres` user to run it as");
        }
    }
    try {
        run("initdb", {"-D", dir_ + "/data", "-U", kSuperuser, "-A", "trust", "-E", "UTF8",
                       "--locale=C", "--no-sync"});
        std::string options = "-k " + dir_ + " -c listen_addresses= -p " + kPort;
        if (!durable) {
            options += " -F";
        }
        started_ = true;
        run("pg_ctl", {"-D", dir_ + "/data", "-l", dir_ + "/server.log", "-w", "-t", "120", "-o",
                       options, "start"});
    } catch (...) {
        stop();
        throw;
    }
}

PgServer::PgServer(const std::string& dir, bool owned)
    : binDir_(findBinDir()), dir_(dir), started_(owned), owned_(owned) {}

std::unique_ptr<PgServer> PgServer::attach(const std::string& dir, bool owned) {
    return std::unique_ptr<PgServer>(new PgServer(dir, owned));
}

PgServer::~PgServer() {
    stop();
}

void PgServer::stop() noexcept {
    if (!owned_) {
        return;
    }
    if (started_) {
        started_ = false;
        // Immediate: no shutdown checkpoint, the data goes with the directory.
        try {
            run("pg_ctl", {"-D", dir_ + "/data", "-m", "immediate", "-w", "stop"});
        } catch (const std::exception&) {
            // Removing its directory below takes the socket away all the same.
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Runs a server program as the server's user; its output goes to a log shown on failure.
void PgServer::run(const std::string& program, const std::vector<std::string>& args) const {
    std::vector<std::string> argv;
    if (geteuid() == 0) {
        argv = {"runuser", "-u", kServerUser, "--"};
    }
    argv.push_back(binDir_ + "/" + program);
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = dir_ + "/" + program + ".out";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir_.c_str()) != 0) {
            _exit(126);
        }
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> raw;
        for (std::string& a : argv) {
            raw.push_back(a.data());
        }
        raw.push_back(nullptr);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        throw std::runtime_error("PostgreSQL test server: " + program + " failed:\n" +
                                 readFile(log) + readFile(dir_ + "/server.log"));
    }
}

std::string PgServer::urlOf(const std::string& database) const {
    return "postgresql:///" + database + "?host=" + dir_ + "&port=" + kPort + "&user=" + kSuperuser;
}

// Test programs share the suite's server: a database is named by the process and its count. A
// name left by an earlier process of the same id is skipped.
std::string PgServer::createDatabase() {
    PGconn* conn = PQconnectdb(urlOf("postgres").c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string why = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error("PostgreSQL test server in " + dir_ + ": cannot connect: " + why);
    }
    for (;;) {
        const std::string name =
            "ledger_" + std::to_string(::getpid()) + "_" + std::to_string(++databases_);
        PGresult* result = PQexec(conn, ("CREATE DATABASE " + name).c_str());
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        const bool taken = state != nullptr && std::string(state) == kDuplicateDatabase;
        const std::string why = PQresultErrorMessage(result);
        PQclear(result);
        if (ok) {
            PQfinish(conn);
            return urlOf(name);
        }
        if (!taken) {
            PQfinish(conn);
            throw std::runtime_error("PostgreSQL test server: CREATE DATABASE " + name + ": " +
                                     why);
        }
    }
}

PgServer& sharedPgServer() {
    static std::mutex starting;
    std::lock_guard<std::mutex> lock(starting);
    std::unique_ptr<PgServer>& server = sharedSlot();
    if (!server) {
        const char* file = std::getenv(kSuiteServerVariable);
        std::string dir;
        if (file != nullptr && ::access(file, F_OK) == 0) {
            dir = readFile(file);
            dir.erase(dir.find_last_not_of("\n") + 1);
        }
        server = dir.empty() ? std::make_unique<PgServer>() : PgServer::attach(dir, false);
    }
    return *server;
}

void PgServerEnvironment::TearDown() {
    sharedSlot().reset();
}

}  // namespace ledgertest
