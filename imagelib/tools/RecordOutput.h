#pragma once

#include <cstdio>

#include "vexlo/ImageObjList.h"

namespace vexlo::tool {

// Prints the records as a table with aligned columns: file, image name,
// family, version, media, feature description, size.
void PrintTable(std::FILE* out, const CImageObjList& records);

// Prints the records as a JSON array of objects.
void PrintJson(std::FILE* out, const CImageObjList& records);

}  // namespace vexlo::tool
