/* The data-flash definition library: test-loads a device's data-flash definition file. C interface. */
#ifndef DFLAYOUT_H
#define DFLAYOUT_H

#include <stdint.h>

/* Marks the entry points exported when the library is built with hidden visibility. */
#ifndef DFLAYOUT_EXPORT
#define DFLAYOUT_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* First line of every definition file. */
#define DFLAYOUT_HEADER "DFLAYOUT 1"

/* Result codes of LoadCfgFile. */
#define DFLAYOUT_OK 0
#define DFLAYOUT_NOT_FOUND 1   /* no path, or not a regular file */
#define DFLAYOUT_UNREADABLE 2  /* cannot be opened or read */
#define DFLAYOUT_BAD_HEADER 3  /* does not start with DFLAYOUT_HEADER */

/* Non-zero: the library writes the reason of a refused file to standard error (the default). 0: silent. */
DFLAYOUT_EXPORT void ShowErrorMsgs(int32_t flag);

/* Loads the definition file at `path` (zero-terminated). DFLAYOUT_OK when it exists, is readable and starts
   with the header line; another code otherwise. Whatever was loaded before is released first. */
DFLAYOUT_EXPORT int32_t LoadCfgFile(const char* path);

/* Releases what LoadCfgFile loaded; always 0. */
DFLAYOUT_EXPORT int32_t UnloadCfgFile(void);

#ifdef __cplusplus
}
#endif

#endif
