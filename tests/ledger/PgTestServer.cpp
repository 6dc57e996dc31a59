// The suite's PostgreSQL server, one for every test program of a ctest run (fixture ledger_pg):
//   ledger_pg_test_server start FILE   starts a server and writes its directory to FILE
//   ledger_pg_test_server stop FILE    stops that server and removes its directory and FILE
// A server left by a run that ended before its stop is stopped by the next start.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "PgServer.h"
#include "TempDir.h"

namespace {

void stopListed(const std::string& file) {
    if (::access(file.c_str(), F_OK) != 0) {
        return;
    }
    std::string dir = readFile(file);
    dir.erase(dir.find_last_not_of('\n') + 1);
    if (!dir.empty() && ::access(dir.c_str(), F_OK) == 0) {
        ledgertest::PgServer::attach(dir, true);
    }
    ::unlink(file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc == 3 ? argv[1] : "";
    if (command != "start" && command != "stop") {
        std::fprintf(stderr, "usage: ledger_pg_test_server start|stop FILE\n");
        return 2;
    }
    const std::string file = argv[2];
    try {
        stopListed(file);
        if (command == "start") {
            ledgertest::PgServer server;
            FILE* out = std::fopen(file.c_str(), "w");
            if (out == nullptr || std::fprintf(out, "%s\n", server.directory().c_str()) < 0 ||
                std::fclose(out) != 0) {
                std::fprintf(stderr, "ledger_pg_test_server: cannot write %s\n", file.c_str());
                return 1;
            }
            server.release();
            std::printf("PostgreSQL test server in %s\n", server.directory().c_str());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ledger_pg_test_server: %s\n", error.what());
        return 1;
    }
    return 0;
}
