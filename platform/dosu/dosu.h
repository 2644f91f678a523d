/* DOSU: the PDF library that vavedad calls to merge documents.
 *
 * On Windows the host supplies its own DOSU.dll; on Linux platform/dosu builds
 * our own implementation on qpdf.
 */
#ifndef DOSU_H
#define DOSU_H

#if defined(DOSU_STATIC)
#define DOSU_EXPORT
#elif defined(_WIN32)
#if defined(DOSU_BUILDING)
#define DOSU_EXPORT __declspec(dllexport)
#else
#define DOSU_EXPORT __declspec(dllimport)
#endif
#else
#define DOSU_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open document; 0 means none. */
typedef void* DOSU_HANDLE;

/* Opens the PDF at path for changing. Returns 0 and stores a handle, or a
 * non-zero code and stores 0. */
DOSU_EXPORT int DOSU_open(const char* path, int mode, DOSU_HANDLE* handle);

/* Appends every page of the PDF at path after the open document's pages.
 * Returns 0 or a non-zero code. */
DOSU_EXPORT int DOSU_addPDF(DOSU_HANDLE handle, const char* path);

/* Writes the document back to the path it was opened from, releases it and
 * sets *handle to 0. Returns 0 or a non-zero code. */
DOSU_EXPORT int DOSU_close(DOSU_HANDLE* handle);

#ifdef __cplusplus
}
#endif

#endif /* DOSU_H */
