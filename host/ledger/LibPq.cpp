/*
 * Loads libpq at run time and hands out a table of its function pointers, so that callers need no
 * link against the library. One lookup fills each field, and a lookup that fails throws, so a
 * partly filled table never leaves load(). Later callers share the one table.
 */
#include "LibPq.h"

#include <dlfcn.h>

#include <string>

#include "Ledger.h"

namespace factory::ledger {

namespace {

constexpr const char* kLibPq = "libpq.so.5";

[[noreturn]] void missing(const char* why) {
    // dlerror() can return null, and a std::string must not be built from null, hence the fallback
    // text.
    throw LedgerUnavailable(std::string("the PostgreSQL ledger needs ") + kLibPq + ": " +
                            (why != nullptr ? why : "cannot be loaded"));
}

// Function is deduced from the field, so the pointer takes the type that libpq-fe.h declares. The
// compiler cannot check that the name belongs to the field: a mismatched pair would compile and
// then call the wrong function.
template <typename Function>
void resolve(void* library, const char* name, Function& function) {
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) {
        missing(::dlerror());
    }
    function = reinterpret_cast<Function>(symbol);
}

LibPq load() {
    // Never closed: the connections live until the process ends.
    void* library = ::dlopen(kLibPq, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        missing(::dlerror());
    }
    LibPq api{};
    resolve(library, "PQconnectdbParams", api.connectdbParams);
    resolve(library, "PQfinish", api.finish);
    resolve(library, "PQstatus", api.status);
    resolve(library, "PQerrorMessage", api.errorMessage);
    resolve(library, "PQsetNoticeProcessor", api.setNoticeProcessor);
    resolve(library, "PQsetnonblocking", api.setnonblocking);
    resolve(library, "PQsocket", api.socket);
    resolve(library, "PQsendQueryParams", api.sendQueryParams);
    resolve(library, "PQflush", api.flush);
    resolve(library, "PQconsumeInput", api.consumeInput);
    resolve(library, "PQisBusy", api.isBusy);
    resolve(library, "PQgetResult", api.getResult);
    resolve(library, "PQresultStatus", api.resultStatus);
    resolve(library, "PQresultErrorMessage", api.resultErrorMessage);
    resolve(library, "PQntuples", api.ntuples);
    resolve(library, "PQnfields", api.nfields);
    resolve(library, "PQgetvalue", api.getvalue);
    resolve(library, "PQgetlength", api.getlength);
    resolve(library, "PQclear", api.clear);
    return api;
}

}  // namespace

const LibPq& libPq() {
    // A throwing initialiser leaves it uninitialised: the next call loads again.
    static const LibPq api = load();
    return api;
}

}  // namespace factory::ledger
