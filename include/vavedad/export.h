/* Symbol export for the vavedad shared library.
 *
 * VAVEDAD_EXPORT marks the one exported class. Building the library defines
 * VAVEDAD_BUILDING; a host that links a static build defines VAVEDAD_STATIC.
 */
#ifndef VAVEDAD_EXPORT_H
#define VAVEDAD_EXPORT_H

#if defined(VAVEDAD_STATIC)
#define VAVEDAD_EXPORT
#elif defined(_WIN32)
#if defined(VAVEDAD_BUILDING)
#define VAVEDAD_EXPORT __declspec(dllexport)
#else
#define VAVEDAD_EXPORT __declspec(dllimport)
#endif
#else
#define VAVEDAD_EXPORT __attribute__((visibility("default")))
#endif

#endif /* VAVEDAD_EXPORT_H */
