#include "vavedad/vavedad.h"

// The class holds no state, so there is nothing to set up, tear down or copy.
CFileExporter::CFileExporter() = default;
CFileExporter::~CFileExporter() = default;
CFileExporter& CFileExporter::operator=(const CFileExporter&) { return *this; }
