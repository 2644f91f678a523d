// AddPDF through vavedad.dll, against the DOSU stand-in, which "merges" by
// writing the opened file's bytes and then the added file's: the files in
// the target's folder are checked after every call.
#include <string.h>

#include "dosu_stand_in.h"
#include "harness.h"
#include "support.h"
#include "vavedad/vavedad.h"

namespace host {
namespace {

// Two different texts of 11 characters each, so a merged file shows which part came first.
const char kSourceBytes[] = "%PDF-source";
const char kTargetBytes[] = "%PDF-target";

struct Files {
  Path source = InCase("source.pdf");
  Path target = InCase("target.pdf");
};

// Both files written afresh, the stand-in reset and set up to answer.
Files Prepare(bool withSource, bool withTarget, int open = 0, int add = 0, int close = 0) {
  Files files;
  // A case may call this more than once in the same folder, so a file left by the previous round
  // must go, above all when the flag asks for it to be absent. A failed delete of a missing file
  // does no harm.
  DeleteFileA(files.source.text);
  DeleteFileA(files.target.text);
  // sizeof counts the ending zero; less 1, just the 11 characters are written.
  if (withSource) WriteBytes(files.source.text, kSourceBytes, sizeof kSourceBytes - 1);
  if (withTarget) WriteBytes(files.target.text, kTargetBytes, sizeof kTargetBytes - 1);
  DOSUStandIn_Reset();
  DOSUStandIn_SetResults(open, add, close);
  return files;
}

// The first `n` characters of `text`.
struct Short {
  char text[16];
};
Short Prefix(const char* text, int n) {
  Short prefix = {};
  // lstrcpynA counts the ending zero in its length, so n + 1 yields n characters. With room for
  // 16, n may be at most 15.
  lstrcpynA(prefix.text, text, n + 1);
  return prefix;
}

int Merge(Files& files) {
  CFileExporter exporter;
  return exporter.AddPDF(files.source.text, files.target.text);
}

// What every failure leaves: both files as they were, no file beside them.
void CheckNothingChanged(const Files& files) {
  CHECK(Holds(files.source.text, kSourceBytes));
  CHECK(Holds(files.target.text, kTargetBytes));
  // The first count looks for temporary files by their prefix, the second for strays under other
  // names. It expects 2, so this serves only cases that began with both files.
  CHECK_EQ(CountFiles("vak*"), 0);
  CHECK_EQ(CountFiles("*"), 2);
}

void MergesTheSourceThenTheFormerTarget() {
  Files files = Prepare(true, true);
  CHECK_EQ(Merge(files), 0);
  // The source was opened and the target added to it, so the source's 11 bytes lead and the former
  // target's follow.
  CHECK(Holds(files.target.text, "%PDF-source%PDF-target"));
  CHECK(Holds(files.source.text, kSourceBytes));
  CHECK_EQ(CountFiles("vak*.tmp"), 0);
  CHECK_EQ(CountFiles("*"), 2);

  DOSUStandInCalls calls;
  DOSUStandIn_GetCalls(&calls);
  CHECK_EQ(calls.opens, 1);
  // Taken after the merge, the record shows how the result came about, which the files alone
  // can't.
  CHECK_EQ(calls.lastMode, 0);
  // A copy of the source, under a new name in the target's folder, with
  // the target itself added where it stands.
  const size_t folder = strlen(CaseFolder());
  const size_t opened = strlen(calls.lastOpened);
  CHECK(strncmp(calls.lastOpened, CaseFolder(), folder) == 0);
  // CaseFolder() has no trailing separator, so the four characters after it are the backslash and
  // the prefix "vak".
  CHECK(lstrcmpiA(Prefix(calls.lastOpened + folder, 4).text, "\\vak") == 0);
  // The length is tested first, or the pointer could fall before the start of a short or empty
  // name.
  CHECK(opened > 4 && strcmp(calls.lastOpened + opened - 4, ".tmp") == 0);
  CHECK_EQ(calls.adds, 1);
  const size_t added = strlen(calls.lastAdded);
  // 11 is the length of "\target.pdf". Only the end is compared, ignoring case.
  CHECK(added > 11 && lstrcmpiA(calls.lastAdded + added - 11, "\\target.pdf") == 0);
  CHECK_EQ(calls.closes, 1);
  CHECK_EQ(calls.openDocuments, 0);
}

void AMissingTargetIsMinusOneAndTouchesNothing() {
  Files files = Prepare(true, false);
  CHECK_EQ(Merge(files), VAVEDAD_ADDPDF_NOTHING_TOUCHED);
  CHECK(Holds(files.source.text, kSourceBytes));
  CHECK(!Exists(files.target.text));
  // Only the source is left: no target was created and no temporary file stayed behind.
  CHECK_EQ(CountFiles("*"), 1);
  DOSUStandInCalls calls;
  DOSUStandIn_GetCalls(&calls);
  // The call gave up before it asked DOSU for anything.
  CHECK_EQ(calls.opens, 0);
}

void AMissingSourceIsTheCopysErrorAndTheTargetComesBack() {
  Files files = Prepare(false, true);
  // Here the result is a Windows error code, 2, and not one of DOSU's or AddPDF's own.
  CHECK_EQ(Merge(files), ERROR_FILE_NOT_FOUND);
  CHECK(Holds(files.target.text, kTargetBytes));
  CHECK(!Exists(files.source.text));
  CHECK_EQ(CountFiles("*"), 1);
  DOSUStandInCalls calls;
  DOSUStandIn_GetCalls(&calls);
  CHECK_EQ(calls.opens, 0);
}

void AFailedOpenIsDispExceptionAndTheTargetComesBack() {
  Files files = Prepare(true, true, DOSU_E_NOT_PDF);
  // The open's own code, DOSU_E_NOT_PDF, does not come through; the caller gets one fixed value
  // for a failed open.
  CHECK_EQ(Merge(files), VAVEDAD_ADDPDF_OPEN_FAILED);
  CheckNothingChanged(files);
  DOSUStandInCalls calls;
  DOSUStandIn_GetCalls(&calls);
  CHECK_EQ(calls.opens, 1);
  // No document came of the open, so there is nothing to add to and nothing to close.
  CHECK_EQ(calls.adds, 0);
  CHECK_EQ(calls.closes, 0);
}

void FailedAddsAndClosesComeBackAndTheTargetWithThem() {
  // When both steps fail, as in the second row, the add's code wins. The third row shows that a
  // failing close alone is enough to fail the merge and keep the former target.
  const int cases[][3] = {// add's code, close's code, the result
                          {DOSU_E_DAMAGED, DOSU_OK, DOSU_E_DAMAGED},
                          {DOSU_E_ENCRYPTED, DOSU_E_WRITE, DOSU_E_ENCRYPTED},
                          {DOSU_OK, DOSU_E_WRITE, DOSU_E_WRITE}};
  for (const auto& c : cases) {
    // Prepared anew for each row, so that the single close counted below belongs to this row.
    Files files = Prepare(true, true, DOSU_OK, c[0], c[1]);
    CHECK_EQ(Merge(files), c[2]);
    CheckNothingChanged(files);
    DOSUStandInCalls calls;
    DOSUStandIn_GetCalls(&calls);
    // The close is due even after a failed add, or the document would stay open.
    CHECK_EQ(calls.closes, 1);
    CHECK_EQ(calls.openDocuments, 0);
  }
}

void NullPathsAreRefused() {
  Files files = Prepare(true, true);
  CFileExporter exporter;
  // The other path is a good one each time, so only the null can be the cause of the refusal.
  CHECK_EQ(exporter.AddPDF(nullptr, files.target.text), VAVEDAD_ADDPDF_NOTHING_TOUCHED);
  CHECK_EQ(exporter.AddPDF(files.source.text, nullptr), VAVEDAD_ADDPDF_NOTHING_TOUCHED);
  CheckNothingChanged(files);
}

// main() runs these in order, each in its own folder, and prints the name after "ok" or "FAILED".
const Case kCases[] = {
    {"AddPDF: the source, then the former target, in the target's place",
     MergesTheSourceThenTheFormerTarget},
    {"AddPDF: a missing target gives -1 and touches nothing",
     AMissingTargetIsMinusOneAndTouchesNothing},
    {"AddPDF: a missing source gives 2 and the target back",
     AMissingSourceIsTheCopysErrorAndTheTargetComesBack},
    {"AddPDF: a failing open gives 0x80020009 and the target back",
     AFailedOpenIsDispExceptionAndTheTargetComesBack},
    {"AddPDF: a failing add or close gives its code and the target back",
     FailedAddsAndClosesComeBackAndTheTargetWithThem},
    {"AddPDF: null paths are refused", NullPathsAreRefused},
};

}  // namespace

// Outside the unnamed namespace, and extern by the macro, so that main.cc can link to it; a plain
// const would stay private to its source file.
HOST_SUITE(kAddPdfSuite, kCases);

}  // namespace host
