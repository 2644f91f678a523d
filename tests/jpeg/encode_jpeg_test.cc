// EncodeJPEG_Main against a double of the picture library: what reaches
// ConvFile, what comes back, and the library object's lifetime.
#include <climits>

#include <gtest/gtest.h>

#include "testing/doubles/picture_library_double.h"
#include "vavedad/vavedad.h"

namespace {

namespace pld = picture_library_double;

// Writable arrays, as EncodeJPEG_Main takes char*, and each with one fixed address, so a test can
// compare the pointers themselves.
char source_name[] = "in.bmp";
char dest_name[] = "out.jpg";

// Four different numbers make a swap visible: the first, 11, ends up last in args[3], while 22, 33
// and 44 each move up one place.
TEST(EncodeJPEGTest, IntegersReachConvFileAsTenI2I3I4I1) {
  pld::Reset(0);
  CFileExporter exporter;
  exporter.EncodeJPEG_Main(source_name, dest_name, 11, 22, 33, 44);
  const auto calls = pld::Recorded().conv_file_calls;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].source, source_name);  // the very pointers
  EXPECT_EQ(calls[0].dest, dest_name);
  EXPECT_EQ(calls[0].conversion, 10);
  EXPECT_EQ(calls[0].args[0], 22);
  EXPECT_EQ(calls[0].args[1], 33);
  EXPECT_EQ(calls[0].args[2], 44);
  EXPECT_EQ(calls[0].args[3], 11);
}

// Null paths and the limits of int go through too: the call neither checks nor clamps what it
// hands on.
TEST(EncodeJPEGTest, ExtremeIntegersPassUnchanged) {
  pld::Reset(0);
  CFileExporter exporter;
  exporter.EncodeJPEG_Main(nullptr, nullptr, INT_MIN, INT_MAX, -1, 0);
  const auto calls = pld::Recorded().conv_file_calls;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].source, nullptr);
  EXPECT_EQ(calls[0].dest, nullptr);
  EXPECT_EQ(calls[0].conversion, 10);
  EXPECT_EQ(calls[0].args[0], INT_MAX);
  EXPECT_EQ(calls[0].args[1], -1);
  EXPECT_EQ(calls[0].args[2], 0);
  EXPECT_EQ(calls[0].args[3], INT_MIN);
}

TEST(EncodeJPEGTest, ResultComesBackUnchanged) {
  CFileExporter exporter;
  for (int result : {0, 1, -1, -2, -6, -7, 42, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(result);
    pld::Reset(result);
    long got = exporter.EncodeJPEG_Main(source_name, dest_name, 90, 0, 0, 0);
    // The int must widen with its sign: where long has 64 bits, a detour through unsigned would
    // turn -1 into 4294967295.
    EXPECT_EQ(got, static_cast<long>(result));
  }
}

TEST(EncodeJPEGTest, OneLibraryObjectPerCall) {
  // A failing result, so the object's destruction is checked after an error code as well.
  pld::Reset(-3);
  CFileExporter exporter;
  for (int i = 0; i < 3; ++i) exporter.EncodeJPEG_Main(source_name, dest_name, 90, 0, 0, 0);
  const pld::Record r = pld::Recorded();
  // The counts matter beside the addresses below, since objects that live one after another may
  // share an address.
  ASSERT_EQ(r.constructed.size(), 3u);
  ASSERT_EQ(r.destroyed.size(), 3u);
  ASSERT_EQ(r.conv_file_calls.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // ConvFile was called on the object made for that call, which was then
    // destroyed.
    EXPECT_EQ(r.conv_file_calls[i].object, r.constructed[i]);
    EXPECT_EQ(r.destroyed[i], r.constructed[i]);
  }
}

TEST(EncodeJPEGTest, ExceptionPassesThroughAfterTheObjectIsDestroyed) {
  pld::Reset(0);
  pld::ThrowFromConvFile(1234);
  CFileExporter exporter;
  try {
    exporter.EncodeJPEG_Main(source_name, dest_name, 90, 0, 0, 0);
    // Without this, a call that returned normally would skip the handler and pass unchecked.
    ADD_FAILURE() << "no exception";
  } catch (const pld::Failure& failure) {
    EXPECT_EQ(failure.id, 1234);
    // By now unwinding has left EncodeJPEG_Main, so its local objects must already be destroyed.
    const pld::Record r = pld::Recorded();
    ASSERT_EQ(r.constructed.size(), 1u);
    ASSERT_EQ(r.destroyed.size(), 1u);
    EXPECT_EQ(r.destroyed[0], r.constructed[0]);
    EXPECT_EQ(r.conv_file_calls.size(), 1u);
  }
}

}  // namespace
