#pragma once

#include <libpq-fe.h>

namespace factory::ledger {

// The libpq functions the PostgreSQL ledger uses, loaded at its first use: factoryhost starts
// without libpq and its dependencies unless a PostgreSQL ledger is opened.
struct LibPq {
    decltype(&PQconnectdbParams) connectdbParams;
    decltype(&PQfinish) finish;
    decltype(&PQstatus) status;
    decltype(&PQerrorMessage) errorMessage;
    decltype(&PQsetNoticeProcessor) setNoticeProcessor;
    decltype(&PQsetnonblocking) setnonblocking;
    decltype(&PQsocket) socket;
    decltype(&PQsendQueryParams) sendQueryParams;
    decltype(&PQflush) flush;
    decltype(&PQconsumeInput) consumeInput;
    decltype(&PQisBusy) isBusy;
    decltype(&PQgetResult) getResult;
    decltype(&PQresultStatus) resultStatus;
    decltype(&PQresultErrorMessage) resultErrorMessage;
    decltype(&PQntuples) ntuples;
    decltype(&PQnfields) nfields;
    decltype(&PQgetvalue) getvalue;
    decltype(&PQgetlength) getlength;
    decltype(&PQclear) clear;
};

// Loads libpq.so.5 on the first call; throws LedgerUnavailable naming the library when it
// cannot be loaded or lacks a function (the next call tries again).
const LibPq& libPq();

}  // namespace factory::ledger
