/* DOSU: the PDF library that vavedad calls to merge documents.
 *
 * On Windows the host supplies its own DOSU.dll; on Linux siblings/dosu builds
 * our own implementation on qpdf.
 *
 * A document is opened, pages of other PDF files are appended to it, and
 * closing it writes it back to the path it came from:
 *
 *   DOSU_HANDLE doc = 0;
 *   int rc = DOSU_open("merged.pdf", 0, &doc);
 *   if (rc == DOSU_OK) {
 *     rc = DOSU_addPDF(doc, "more.pdf");
 *     int closed = DOSU_close(&doc);   (always releases the document)
 *     if (rc == DOSU_OK) rc = closed;
 *   }
 *
 * Every function returns DOSU_OK (0) or one of the negative codes below. The
 * codes are negative so that a caller can pass them on beside positive system
 * error codes without the two meeting.
 *
 * Files are read lazily: the opened file and every added file must stay in
 * place, unchanged, until DOSU_close returns. DOSU_close has closed all of
 * them by the time it returns.
 *
 * The library keeps no global state. A handle may be used by one thread at a
 * time; separate handles may be used from separate threads at once.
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

/* None of the functions lets an exception out; in C++ they say so. */
#if defined(__cplusplus)
#define DOSU_NOEXCEPT noexcept
#else
#define DOSU_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define DOSU_OK 0
/* A null pointer or an empty path was passed. */
#define DOSU_E_ARGUMENT (-1001)
/* DOSU_open was given a mode other than DOSU_MODE_CHANGE with at most one
 * DOSU_BASE_ flag. */
#define DOSU_E_MODE (-1002)
/* The handle is 0. */
#define DOSU_E_HANDLE (-1003)
/* The file cannot be opened or read: it does not exist, is not a regular
 * file, or may not be read. */
#define DOSU_E_OPEN (-1004)
/* The file is not a PDF: no "%PDF-" header in its first 1024 bytes, and
 * qpdf cannot read it as one either. */
#define DOSU_E_NOT_PDF (-1005)
/* The file is a PDF damaged beyond repair: no readable cross-reference data
 * or catalog, or a page tree that cannot be read: a node or page whose bytes
 * do not parse, a tree deeper than 1000 levels or of more than 2^24 entries
 * (DOSU walks a tree without recursion, and refuses one past those bounds),
 * or, in a file qpdf repaired, a tree whose bytes do not read as qpdf reads
 * it. Damage that can be repaired (a wrong offset, a lost cross-reference
 * table, a wrong page count or parent, a loop, a node or page listed twice,
 * an entry naming nothing, a trailer /ID of the wrong kind) is repaired
 * silently, as the common readers read it. */
#define DOSU_E_DAMAGED (-1006)
/* The file is encrypted and needs a user password to be opened. */
#define DOSU_E_ENCRYPTED (-1007)
/* The pages could not be appended for a reason other than the above. */
#define DOSU_E_ADD (-1008)
/* The document could not be written back: no new file could be made beside
 * it, a read of an input failed while writing (damaged stream data), the disk
 * was full, the new file did not read back as the merge, written either way
 * (below), or it could not be renamed over the old one. The file at the
 * opened path is then untouched. */
#define DOSU_E_WRITE (-1009)
/* Memory ran out, or a stream DOSU or qpdf decodes whole (an object stream,
 * a cross-reference stream) would inflate past its bounds: 64 MiB a stream,
 * and 256 MiB and 16 times the file's size for one file's streams in all. */
#define DOSU_E_MEMORY (-1010)
/* An unexpected internal failure. */
#define DOSU_E_INTERNAL (-1011)

/* The one mode of DOSU_open: open the document for changing. */
#define DOSU_MODE_CHANGE 0
/* Flags the mode may add: which file's bytes an update builds on. By
 * default DOSU_close writes its update on the larger file's bytes (a file
 * added once, larger than the document, is the base: the document's pages
 * and catalog entries are written on top of it), and on a signed file's
 * before that: a signed document keeps its bytes, and so does a signed file
 * added to a document that is not signed. Where both are signed, the
 * document's signature is the one kept. DOSU_BASE_DOCUMENT keeps the
 * document's bytes; DOSU_BASE_ADDED takes the added file's wherever the pair
 * allows it. The merged document reads the same either way. */
#define DOSU_BASE_DOCUMENT 0x100
#define DOSU_BASE_ADDED 0x200

/* An open document; 0 means none. */
typedef void* DOSU_HANDLE;

/* Every file DOSU has open (the document, and each file added to it) is
 * held until DOSU_close as a Windows process holds a file it reads without
 * FILE_SHARE_DELETE: on Linux, a shared flock in the Win32 layer's share-mode
 * scheme, so that the layer's MoveFileA and DeleteFileA refuse it with
 * ERROR_SHARING_VIOLATION, and a file that a layer opener holds without
 * sharing is not opened (DOSU_E_OPEN). */

/* Opens the PDF at path for changing (mode DOSU_MODE_CHANGE, 0, with at
 * most one of the flags above). Returns
 * DOSU_OK and stores a handle in *handle, or a code and stores 0:
 * DOSU_E_ARGUMENT, DOSU_E_MODE, DOSU_E_OPEN, DOSU_E_NOT_PDF, DOSU_E_DAMAGED,
 * DOSU_E_ENCRYPTED, DOSU_E_MEMORY. A file encrypted with an empty user
 * password opens, and is written back encrypted as before. */
DOSU_EXPORT int DOSU_open(const char* path, int mode, DOSU_HANDLE* handle) DOSU_NOEXCEPT;

/* Appends every page of the PDF at path, in order, after the open document's
 * pages, with their contents, resources, annotations and appearances, every
 * reference between them kept. The added file's named destinations, outline,
 * page labels, form fields, structure tree, optional content, embedded files,
 * scripts and other name trees are merged into the document's; a name the
 * document uses is renamed, `name` to `name+1` (or +2, ...), with every
 * reference to it in the added file. The document's own data stays as it
 * is; the added file's document information, metadata and other
 * document-level entries are not taken over.
 * Returns DOSU_OK or DOSU_E_HANDLE, DOSU_E_ARGUMENT, DOSU_E_OPEN,
 * DOSU_E_NOT_PDF, DOSU_E_DAMAGED, DOSU_E_ENCRYPTED, DOSU_E_ADD,
 * DOSU_E_MEMORY. After a failure the open document is as it was before the
 * call. The file at path is read again while DOSU_close writes. */
DOSU_EXPORT int DOSU_addPDF(DOSU_HANDLE handle, const char* path) DOSU_NOEXCEPT;

/* Writes the document back to the path it was opened from, if pages were
 * added to it, through a new file in the same directory that is renamed over
 * the old one only once complete, with the old file's permissions and, as
 * far as the process may give them, its owner and group. Where the document
 * can take one (read without repair, its encryption one DOSU applies, at
 * most 16 cross-reference sections, one file added), the new file is an
 * incremental update: the old file's bytes as they are (padding a signer
 * left after the last %%EOF included), then the objects the merge made or
 * changed (in object streams where the old file's last cross-reference
 * section is a stream; encrypted with the document's key where it is
 * encrypted) and a cross-reference section pointing back at the old ones,
 * so that a signature over the old bytes stays valid. New objects take
 * numbers above every number the document defines or refers to.
 * Otherwise the document is written whole, its objects in object streams
 * where the document or a file added to it had them. Stream data is passed
 * through as stored either way. A merge that changed no object (a file of
 * no pages added to an update) leaves the file as it is.
 * Before the new file takes the old one's place it is read back from its
 * bytes: its cross-reference chain, page tree and every page added, which
 * must be the document's pages, then each added file's, in order, each with
 * its own contents and attributes. An update that does not read back so is
 * written whole instead, and read back in turn; a merge that reads back
 * neither way is not written (DOSU_E_WRITE).
 * Releases the document and every file it read, whatever the result, and
 * sets *handle to 0. Returns DOSU_OK, DOSU_E_ARGUMENT (handle is null),
 * DOSU_E_HANDLE (*handle is 0), DOSU_E_WRITE or DOSU_E_MEMORY; on a failure
 * the file at the path is as it was when opened. */
DOSU_EXPORT int DOSU_close(DOSU_HANDLE* handle) DOSU_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DOSU_H */
