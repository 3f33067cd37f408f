// libpq's functions, each forwarded to the library opened on demand. The code that talks to the
// server calls PQ* as usual; these definitions stand in for the ones a link against libpq gives.
#include "records/line/libpq_library.h"

#include <dlfcn.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>

namespace kv::records {

namespace {

// Every libpq function the line's database calls, with its parameters and how they are passed on.
// A function the code starts to call is added here, or the link fails on it.
#define KV_LIBPQ_FUNCTIONS(X)                                                                                     \
  X(PGconn*, PQconnectStartParams, (const char* const* keywords, const char* const* values, int expand_dbname), \
    (keywords, values, expand_dbname))                                                                           \
  X(PostgresPollingStatusType, PQconnectPoll, (PGconn * conn), (conn))                                           \
  X(ConnStatusType, PQstatus, (const PGconn* conn), (conn))                                                      \
  X(void, PQfinish, (PGconn * conn), (conn))                                                                     \
  X(PQconninfoOption*, PQconninfo, (PGconn * conn), (conn))                                                      \
  X(void, PQconninfoFree, (PQconninfoOption * options), (options))                                               \
  X(char*, PQerrorMessage, (const PGconn* conn), (conn))                                                         \
  X(char*, PQuser, (const PGconn* conn), (conn))                                                                 \
  X(int, PQsocket, (const PGconn* conn), (conn))                                                                 \
  X(int, PQsetnonblocking, (PGconn * conn, int arg), (conn, arg))                                                \
  X(int, PQconsumeInput, (PGconn * conn), (conn))                                                                \
  X(int, PQisBusy, (PGconn * conn), (conn))                                                                      \
  X(int, PQflush, (PGconn * conn), (conn))                                                                       \
  X(int, PQsendQuery, (PGconn * conn, const char* query), (conn, query))                                         \
  X(int, PQsendQueryParams,                                                                                      \
    (PGconn * conn, const char* command, int nParams, const Oid* paramTypes, const char* const* paramValues,    \
     const int* paramLengths, const int* paramFormats, int resultFormat),                                        \
    (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat))                 \
  X(PGresult*, PQgetResult, (PGconn * conn), (conn))                                                             \
  X(ExecStatusType, PQresultStatus, (const PGresult* res), (res))                                                \
  X(char*, PQresultErrorField, (const PGresult* res, int fieldcode), (res, fieldcode))                           \
  X(int, PQntuples, (const PGresult* res), (res))                                                                \
  X(int, PQnfields, (const PGresult* res), (res))                                                                \
  X(char*, PQgetvalue, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num))             \
  X(int, PQgetlength, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num))              \
  X(int, PQgetisnull, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num))              \
  X(char*, PQcmdTuples, (PGresult * res), (res))                                                                 \
  X(void, PQclear, (PGresult * res), (res))                                                                      \
  X(PGcancel*, PQgetCancel, (PGconn * conn), (conn))                                                             \
  X(int, PQcancel, (PGcancel * cancel, char* errbuf, int errbufsize), (cancel, errbuf, errbufsize))              \
  X(void, PQfreeCancel, (PGcancel * cancel), (cancel))                                                           \
  X(int, PQputCopyData, (PGconn * conn, const char* buffer, int nbytes), (conn, buffer, nbytes))                 \
  X(int, PQputCopyEnd, (PGconn * conn, const char* errormsg), (conn, errormsg))                                  \
  X(int, PQgetCopyData, (PGconn * conn, char** buffer, int async), (conn, buffer, async))                        \
  X(void, PQfreemem, (void* ptr), (ptr))

struct Functions {
#define KV_LIBPQ_POINTER(ret, name, params, args) ret(*name) params = nullptr;
  KV_LIBPQ_FUNCTIONS(KV_LIBPQ_POINTER)
#undef KV_LIBPQ_POINTER
};

// Opens `library` and resolves every function into `functions`; the handle, or null with `why`.
void* Open(const char* library, Functions& functions, std::string& why) {
  dlerror();
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    why = std::string("cannot load ") + library + ", which the line's database needs (install libpq5): " +
          (error != nullptr ? error : "unknown error");
    return nullptr;
  }
#define KV_LIBPQ_RESOLVE(ret, name, params, args)                                          \
  functions.name = reinterpret_cast<ret(*) params>(dlsym(handle, #name));                 \
  if (functions.name == nullptr) {                                                          \
    why = std::string(library) + " lacks " #name ", which the line's database calls";       \
    dlclose(handle);                                                                        \
    return nullptr;                                                                         \
  }
  KV_LIBPQ_FUNCTIONS(KV_LIBPQ_RESOLVE)
#undef KV_LIBPQ_RESOLVE
  return handle;
}

struct Loaded {
  Functions functions;
  std::string why;  // empty when loaded
};

const Loaded& Library() {
  // Opened once, on the first thread that needs it; the library stays for the process.
  static const Loaded loaded = [] {
    Loaded l;
    Open(kLibpqName, l.functions, l.why);
    return l;
  }();
  return loaded;
}

// A caller reaches a function only after LoadLibpq() said yes (PgConnection asks first).
const Functions& Resolved() {
  const Loaded& loaded = Library();
  if (!loaded.why.empty()) {
    std::fprintf(stderr, "%s\n", loaded.why.c_str());
    std::abort();
  }
  return loaded.functions;
}

}  // namespace

std::string LoadLibpq() { return Library().why; }

std::string CheckLibpq(const char* library) {
  Functions functions;
  std::string why;
  if (void* handle = Open(library, functions, why)) dlclose(handle);
  return why;
}

}  // namespace kv::records

// The stand-ins, local to the program: libpq's own calls inside it never land here.
extern "C" {
#define KV_LIBPQ_FORWARD(ret, name, params, args) \
  __attribute__((visibility("hidden"))) ret name params { return kv::records::Resolved().name args; }
KV_LIBPQ_FUNCTIONS(KV_LIBPQ_FORWARD)
#undef KV_LIBPQ_FORWARD
}
